// Copies of ideas that cannot be completed: on a full disk the idea being
// copied stays exactly as it was and a download that would overwrite its
// edits is held back, with the user told why; a copy killed at any point
// leaves no idea folder without its document, and what it left is removed
// when the plug-in next starts.

#include "ControllerFixture.h"

#include "Controller/ControllerMessages.h"
#include "Controller/IdeaFolders.h"
#include "Model/TDDocument.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace
{
// Renames left before this process kills itself; 0: never.
std::atomic<int> g_renamesBeforeKill{0};
} // namespace

// The child process of the kill test dies at a chosen rename: the points
// where a copy's files are put in place.
extern "C" int rename(const char* from, const char* to)
{
    if (g_renamesBeforeKill.load() > 0 && g_renamesBeforeKill.fetch_sub(1) == 1)
        ::raise(SIGKILL);
    return ::renameat(AT_FDCWD, from, AT_FDCWD, to);
}

namespace td::test
{
namespace
{
constexpr const char* kChildIdeas = "TD_COPY_CHILD_IDEAS";
constexpr const char* kChildSource = "TD_COPY_CHILD_SOURCE";
constexpr const char* kChildKillAt = "TD_COPY_CHILD_KILL_AT";

juce::Uuid UuidInFile(const juce::File& file)
{
    juce::String json;
    if (TDDocument::LoadIdeaAttributesJSONString(nullptr, file, json) != Ok)
        return juce::Uuid::null();
    return juce::Uuid(juce::JSON::parse(json).getProperty("UUID", "").toString());
}

std::vector<bool> TracksHeld(TDController& controller)
{
    std::vector<bool> held;
    for (int i = 0; i < controller.GetTrackCount(); ++i)
        held.push_back(!controller.IsTrackEmpty(i));
    return held;
}

class CopyFailures : public ControllerTest
{
protected:
    void TearDown() override
    {
        Drain();
        if (m_mounted != juce::File())
            ::umount2(m_mounted.getFullPathName().toRawUTF8(), MNT_DETACH);
        ControllerTest::TearDown();
    }

    // A folder of `bytes` on a file system of its own; false when this
    // machine refuses the mount.
    bool MountSmallDisk(const juce::File& folder, const char* size)
    {
        folder.createDirectory();
        if (::mount("tmpfs", folder.getFullPathName().toRawUTF8(), "tmpfs", 0, size) != 0)
            return false;
        m_mounted = folder;
        return true;
    }

    // Fills the disk under `folder` until only `left` bytes are free.
    static bool FillDisk(const juce::File& folder, juce::int64 left)
    {
        struct statvfs info {};
        if (::statvfs(folder.getFullPathName().toRawUTF8(), &info) != 0)
            return false;
        const juce::int64 free = juce::int64(info.f_bavail) * juce::int64(info.f_frsize);
        if (free <= left)
            return true;
        juce::MemoryBlock filler(size_t(free - left), true);
        juce::FileOutputStream out(folder.getChildFile("filler"));
        return out.openedOk() && out.write(filler.getData(), filler.getSize()) && (out.flush(), out.getStatus().wasOk());
    }

    juce::File m_mounted;
};

TEST_F(CopyFailures, OnAFullDiskTheIdeaStaysAsItWasAndADownloadIsHeldBack)
{
    const juce::File disk = m_scratch.GetChild("disk");
    if (!MountSmallDisk(disk, "size=1m"))
        GTEST_SKIP() << "tmpfs cannot be mounted here: " << std::strerror(errno);
    ASSERT_FALSE(IAppConfig::GetInstance()->SetIdeasFolder(disk.getFullPathName().toStdString()));

    enum class Ask
    {
        DownloadBegins,  // the message thread, before a download of the open idea
        CloudConflictCopy // the cloud client's conflict copy, on its thread
    };
    const struct
    {
        const char* what;
        Ask ask;
    } cases[] = {{"a download of the open idea begins", Ask::DownloadBegins},
                 {"the cloud asks for a conflict copy", Ask::CloudConflictCopy}};
    const juce::File tone = WriteToneWav(m_scratch.GetChild("tone.wav"), 48000, 48000.0);
    const juce::File take = WriteToneWav(m_scratch.GetChild("take.wav"), 48000, 48000.0, 0.5f);
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        MessageKeepingView view;
        // No idle pass saves the idea behind the test (its save on the full
        // disk would be told too); the cloud client is still there.
        IAppConfig::GetInstance()->SetIdleTimerFrequency(24 * 60 * 60 * 1000);
        auto controller = Make(&view, true);
        juce::Uuid uuid;
        juce::String path;
        std::string name;
        OnMessageThread([&] {
            controller->StartupController();
            controller->GetEngineController()->SetAudioFormat(MakeFormat(48000.0, 480));
            ASSERT_EQ(Ok, controller->NewModel(true));
            ASSERT_EQ(Ok, controller->AddTrackAudioClip(0, tone.getFullPathName(), false, 0));
            ASSERT_EQ(Ok, controller->SaveModel());
            // The unsaved edit: a take on track 2.
            ASSERT_EQ(Ok, controller->AddTrackAudioClip(1, take.getFullPathName(), false, 0));
            controller->ModelChanged(true);
            controller->GetIdeaUuid(uuid);
            path = controller->GetModelPath();
            controller->GetIdeaName(name);
        });
        ASSERT_TRUE(controller->HasModelChanged());
        // Less room than the idea's audio: its copy fails part way.
        ASSERT_TRUE(FillDisk(disk, 32 * 1024));
        const int released = m_cloud.GetSignalSyncBeginCalls();

        if (c.ask == Ask::DownloadBegins)
        {
            OnMessageThread([&] { controller->HandleIdeaSync(IdeaSyncMessage::DownloadBegins, uuid); });
            Drain();
            EXPECT_EQ(released, m_cloud.GetSignalSyncBeginCalls()) << "the download went ahead";
            EXPECT_TRUE(m_cloud.IsIdeaSyncCancelled(uuid)) << "the download was not held back";
            EXPECT_FALSE(view.Has("StartIdeaSync"));
            const auto texts = view.Texts();
            EXPECT_EQ(1u, texts.size()) << "the user is not told";
            for (const auto& text : texts)
            {
                EXPECT_TRUE(text.startsWith("Idea Sync: ")) << text;
                EXPECT_TRUE(text.contains(juce::String::fromUTF8(name.c_str()))) << text;
            }
        }
        else
        {
            Result r = Ok;
            juce::File copy;
            std::thread cloud([&] { r = controller->DuplicateIdea(juce::File(path), copy); });
            cloud.join();
            Drain();
            EXPECT_NE(Ok, r);
        }

        // The open idea is exactly as it was, edit and all.
        juce::Uuid open;
        controller->GetIdeaUuid(open);
        EXPECT_EQ(uuid, open);
        EXPECT_EQ(path, controller->GetModelPath());
        std::string nameNow;
        controller->GetIdeaName(nameNow);
        EXPECT_EQ(name, nameNow);
        EXPECT_TRUE(controller->HasModelChanged());
        EXPECT_EQ((std::vector<bool>{true, true, false, false}), TracksHeld(*controller));
        // No half copy is left: only the idea's own folder and the filler.
        for (const auto& entry : juce::RangedDirectoryIterator(disk, false, "*", juce::File::findDirectories))
            EXPECT_EQ(juce::File(path).getParentDirectory(), entry.getFile()) << entry.getFile().getFullPathName();

        // Once there is room again, the edit is saved with the idea.
        ASSERT_TRUE(disk.getChildFile("filler").deleteFile());
        Result saved = Failed;
        OnMessageThread([&] { saved = controller->SaveModel(); });
        EXPECT_EQ(Ok, saved);
        Destroy(controller);
        auto reader = Make(nullptr, false);
        OnMessageThread([&] {
            reader->StartupController();
            ASSERT_EQ(Ok, reader->CreateOrLoadModel(path, true, uuid, false));
            EXPECT_EQ((std::vector<bool>{true, true, false, false}), TracksHeld(*reader));
        });
        Destroy(reader);
        for (const auto& entry : juce::RangedDirectoryIterator(disk, false, "*", juce::File::findDirectories))
            entry.getFile().deleteRecursively();
    }
}

// The child process of the next test: copies the idea named in its
// environment, as the cloud client does for an idea that is not open, and
// dies at the chosen rename.
TEST_F(CopyFailures, DISABLED_ChildCopiesAnIdea)
{
    const char* ideas = std::getenv(kChildIdeas);
    const char* source = std::getenv(kChildSource);
    const char* killAt = std::getenv(kChildKillAt);
    ASSERT_TRUE(ideas != nullptr && source != nullptr && killAt != nullptr);
    ASSERT_FALSE(IAppConfig::GetInstance()->SetIdeasFolder(ideas));
    auto controller = Make(nullptr, false);
    juce::File copy;
    g_renamesBeforeKill.store(std::atoi(killAt));
    const Result r = controller->DuplicateIdea(juce::File(juce::String::fromUTF8(source)), copy);
    g_renamesBeforeKill.store(0);
    EXPECT_EQ(Ok, r);
    Destroy(controller);
}

TEST_F(CopyFailures, ACopyKilledAtAnyPointLeavesNoIdeaFolderWithoutItsDocument)
{
    // The idea, saved and closed: the copy is made from its file.
    juce::File source;
    {
        auto controller = Make(nullptr, false);
        const juce::File tone = WriteToneWav(m_scratch.GetChild("tone.wav"), 48000, 48000.0);
        OnMessageThread([&] {
            controller->StartupController();
            controller->GetEngineController()->SetAudioFormat(MakeFormat(48000.0, 480));
            ASSERT_EQ(Ok, controller->NewModel(true));
            for (int track = 0; track < 3; ++track)
                ASSERT_EQ(Ok, controller->AddTrackAudioClip(track, tone.getFullPathName(), false, 0));
            ASSERT_EQ(Ok, controller->SaveModel());
            source = juce::File(controller->GetModelPath());
        });
        Destroy(controller);
    }
    const juce::MemoryBlock sourceBytes = ReadBytes(source);

    int killed = 0;
    bool completed = false;
    for (int killAt = 1; killAt <= 16 && !completed; ++killAt)
    {
        SCOPED_TRACE("killed at rename " + std::to_string(killAt));
        std::vector<std::string> env;
        for (char** e = environ; *e != nullptr; ++e)
            env.emplace_back(*e);
        env.push_back(std::string(kChildIdeas) + "=" + IdeasFolder().getFullPathName().toStdString());
        env.push_back(std::string(kChildSource) + "=" + source.getFullPathName().toStdString());
        env.push_back(std::string(kChildKillAt) + "=" + std::to_string(killAt));
        std::vector<char*> envp;
        for (auto& e : env)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        std::string self = juce::File::getSpecialLocation(juce::File::currentExecutableFile).getFullPathName().toStdString();
        std::string also = "--gtest_also_run_disabled_tests";
        std::string filter = "--gtest_filter=CopyFailures.DISABLED_ChildCopiesAnIdea";
        char* argv[] = {self.data(), also.data(), filter.data(), nullptr};

        std::fflush(stdout);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0)
        {
            const int quiet = ::open("/dev/null", O_WRONLY);
            if (quiet >= 0)
                ::dup2(quiet, STDOUT_FILENO);
            ::execve(argv[0], argv, envp.data());
            ::_exit(127);
        }
        int status = 0;
        ASSERT_EQ(child, ::waitpid(child, &status, 0));
        if (WIFSIGNALED(status))
        {
            ASSERT_EQ(SIGKILL, WTERMSIG(status));
            ++killed;
        }
        else
        {
            ASSERT_TRUE(WIFEXITED(status));
            ASSERT_EQ(0, WEXITSTATUS(status)) << "the copy failed in the child";
            completed = true;
        }

        // Every idea folder holds its document.
        for (const auto& entry : juce::RangedDirectoryIterator(IdeasFolder(), false, "*", juce::File::findDirectories))
        {
            const juce::String stem = entry.getFile().getFileName();
            if (!IsIdeaFolderName(stem))
                continue;
            const juce::File document = entry.getFile().getChildFile(stem + ".td");
            EXPECT_TRUE(document.existsAsFile()) << "an idea folder without its document: " << stem;
            EXPECT_EQ(juce::Uuid(stem), UuidInFile(document)) << stem;
        }
        // The next start removes what the killed copy left.
        auto next = Make(nullptr, false);
        OnMessageThread([&] { next->StartupController(); });
        Destroy(next);
        for (const auto& entry : juce::RangedDirectoryIterator(IdeasFolder(), false, "*", juce::File::findDirectories))
            EXPECT_TRUE(IsIdeaFolderName(entry.getFile().getFileName()))
                << "left behind: " << entry.getFile().getFullPathName();
    }
    EXPECT_TRUE(completed);
    EXPECT_GE(killed, 2);
    EXPECT_TRUE(sourceBytes == ReadBytes(source));
}
} // namespace
} // namespace td::test
