// A process killed while it saves leaves a document that opens with either
// the content saved before or the content it was saving, and never an edit
// under a summary that calls the idea synced.

#include "ModelFixture.h"
#include "RenameFixture.h"

#include "Model/IdeaJsonFiles.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <poll.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

namespace td::test
{
namespace
{
class CrashSaveTest : public ModelTest
{
};

TEST_F(CrashSaveTest, AKilledSaveLeavesTheOldOrTheNewDocument)
{
    auto document = NewIdea();
    ASSERT_EQ(0, document->GetIdea()->GetTrack(0)->AddAudioClip(
                     WriteConstantWav(m_scratch.GetChild("take.wav"), 4410, 44100.0, 0.5f), true, 0, 0, -1));
    // Large enough that a save takes a while and a kill lands inside it.
    const std::string first(300000, 'a');
    const std::string second(200000, 'b');
    Idea::IdeaAttributes& attributes = document->GetIdea()->GetAttributes();
    attributes.SetNotes(first);
    ASSERT_EQ(Ok, document->SaveToFile());
    const juce::File file = document->getFile();
    // saveDocument leaves the changed flag set, so every save in the child
    // writes (and the child posts no messages).
    document->changed();

    juce::Random random(20261212);
    int sawFirst = 0;
    int sawSecond = 0;
    int hungChildren = 0;
    constexpr int kKills = 120;
    for (int kill = 0; kill < kKills; ++kill)
    {
        // The child reports each completed save through a pipe. The kill is
        // drawn after the first report, so that every round has a save
        // behind it and kills land in a later one, however slow the machine.
        int reports[2] = {-1, -1};
        ASSERT_EQ(0, ::pipe(reports));
        std::fflush(stdout);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0)
        {
            ::close(reports[0]);
            for (int i = 0;; ++i)
            {
                attributes.SetNotes(i % 2 == 0 ? second : first);
                document->saveDocument(file);
                const char saved = 's';
                if (::write(reports[1], &saved, 1) != 1)
                    ::_exit(1);
            }
        }
        ::close(reports[1]);
        // A child forked from this many-threaded process can hang before its
        // first save (a lock another thread held at the fork stays taken in
        // the child). Such a child is killed where it stands, like any other:
        // the document must still open with one of the two contents.
        pollfd firstReport{reports[0], POLLIN, 0};
        int ready = -1;
        do
            ready = ::poll(&firstReport, 1, 60000);
        while (ready < 0 && errno == EINTR);
        if (ready > 0)
        {
            char report = 0;
            ssize_t got = -1;
            do
                got = ::read(reports[0], &report, 1);
            while (got < 0 && errno == EINTR);
            ASSERT_EQ(1, got) << "the child ended before its first save, round " << kill;
        }
        else
        {
            ++hungChildren;
            ASSERT_LT(hungChildren, 5) << "children keep hanging before their first save";
        }
        // Spread the kills over the next saves; where it lands does not
        // decide the outcome, which must hold at any point.
        std::this_thread::sleep_for(std::chrono::microseconds(random.nextInt(15000)));
        ::kill(child, SIGKILL);
        ::close(reports[0]);
        int status = 0;
        ::waitpid(child, &status, 0);

        auto loaded = MakeDocument();
        loaded->Initialize(file.getFullPathName().toStdString());
        ASSERT_EQ(Ok, loaded->LoadFromFile(file)) << "after kill " << kill;
        const std::string notes = loaded->GetIdea()->GetAttributes().GetNotes();
        ASSERT_TRUE(notes == first || notes == second) << "after kill " << kill << ": " << notes.size() << " bytes";
        ++(notes == first ? sawFirst : sawSecond);
        EXPECT_EQ(1, loaded->GetIdea()->GetTrack(0)->GetAudioClips().GetNumClips());
    }
    EXPECT_GT(sawSecond, 0); // the children did get saves through
    EXPECT_EQ(kKills, sawFirst + sawSecond);

    // What the killed saves left half-written is hidden beside the document.
    for (const auto& entry : juce::RangedDirectoryIterator(file.getParentDirectory(), false, ".*", juce::File::findFiles))
        entry.getFile().deleteFile();
}

// The document and its summary are renamed one after the other. A save
// killed right after the first rename must err toward "modified": the
// summary of an idea the cloud had in step says "Modified" 1 whenever the
// document holds the edit, so the next pass uploads it instead of
// overwriting it.
TEST_F(CrashSaveTest, ASaveKilledBetweenItsRenamesNeverLeavesTheEditUnderASyncedSummary)
{
    for (const int renames : {1, 2})
    {
        SCOPED_TRACE(renames);
        auto document = NewIdea();
        ASSERT_EQ(Ok, document->SaveToFile());
        const juce::File file = document->getFile();
        const juce::File summary = GetIdeaJsonFile(file, false);
        juce::var json;
        ASSERT_EQ(Ok, ReadIdeaJsonFile(summary, json));
        ASSERT_NE(nullptr, json.getDynamicObject());
        json.getDynamicObject()->setProperty("Modified", 0); // as a finished upload leaves it
        ASSERT_EQ(Ok, WriteIdeaJsonFile(summary, IdeaJsonToText(json)));
        const juce::MemoryBlock before = ReadBytes(file);

        document->GetIdea()->GetAttributes().SetNotes("the edit");
        document->changed();
        // A child forked from this many-threaded process can hang before it
        // saves (a lock another thread held at the fork stays taken there):
        // such a child is killed and another one tried.
        int status = 0;
        bool saved = false;
        for (int attempt = 0; attempt < 3 && !saved; ++attempt)
        {
            int ends[2] = {-1, -1};
            ASSERT_EQ(0, ::pipe(ends));
            std::fflush(stdout);
            const pid_t child = ::fork();
            ASSERT_GE(child, 0);
            if (child == 0)
            {
                ::close(ends[0]);
                g_renamesBeforeKill = renames;
                document->SaveToFile();
                ::_exit(0); // not reached: the last rename kills it
            }
            ::close(ends[1]);
            // The pipe's end closes when the child ends, however it ends.
            pollfd end{ends[0], POLLIN, 0};
            int ready = -1;
            do
                ready = ::poll(&end, 1, 60000);
            while (ready < 0 && errno == EINTR);
            if (ready == 0)
                ::kill(child, SIGKILL);
            ::close(ends[0]);
            ASSERT_EQ(child, ::waitpid(child, &status, 0));
            saved = ready > 0;
        }
        ASSERT_TRUE(saved) << "the children kept hanging before their save";
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the save ended without its kill";

        const bool documentHasTheEdit = ReadBytes(file) != before;
        ASSERT_EQ(Ok, ReadIdeaJsonFile(summary, json));
        const bool summarySaysModified = static_cast<int>(json["Modified"]) == 1;
        EXPECT_TRUE(!documentHasTheEdit || summarySaysModified);
        if (renames == 1)
            EXPECT_NE(documentHasTheEdit, summarySaysModified); // the kill fell between the two
        else
            EXPECT_TRUE(documentHasTheEdit && summarySaysModified);
    }
}
} // namespace
} // namespace td::test
