// Files of a group whose sync starts early (while the caller makes the next
// file): the helper thread that syncs them, the commit that waits for them,
// and a group dropped while a sync is under way.

#include "Core/FileHelpers.h"
#include "Support/SyscallCounter.h"
#include "Support/TestSupport.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace
{
using td::test::TempFolder;

// The temporary files of writes of `target` in its folder.
juce::Array<juce::File> Temporaries(const juce::File& target)
{
    return target.getParentDirectory().findChildFiles(juce::File::findFiles, false,
                                                      "." + target.getFileName() + ".tmp-*");
}

// Holds every sync of files whose path contains `part` until Release(), and
// fails them with `error` (0: they go on) once let go.
class SyncGate : public td::test::ScopedSyncHook
{
public:
    SyncGate(std::string part, int error) : m_part(std::move(part)), m_error(error) {}

    int Before(const std::string& path) override
    {
        if (path.find(m_part) == std::string::npos)
            return 0;
        std::unique_lock<std::mutex> lock(m_mutex);
        m_heldOn.push_back(std::this_thread::get_id());
        m_changed.notify_all();
        m_changed.wait(lock, [this] { return m_released; });
        return m_error;
    }

    // Waits until a sync of the file is held; the thread that makes it.
    std::thread::id WaitUntilHeld()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_changed.wait(lock, [this] { return !m_heldOn.empty(); });
        return m_heldOn.front();
    }

    void Release()
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_released = true;
        }
        m_changed.notify_all();
    }

private:
    const std::string m_part;
    const int m_error;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<std::thread::id> m_heldOn;
    bool m_released = false;
};

TEST(AtomicReplacement, ASyncStartedEarlyRunsBesideTheCallerAndTheCommitWaitsForItsOutcome)
{
    TempFolder temp;
    const auto document = temp.GetChild("idea.td");
    const auto summary = temp.GetChild("idea.json");
    struct Case
    {
        const char* name;
        int error;      // what the early sync fails with
        bool commit;    // or the group is dropped while the sync is held
        bool replaced;
    };
    for (const Case& c : {Case{"synced", 0, true, true}, Case{"the sync fails", EIO, true, false},
                          Case{"dropped while syncing", 0, false, false}})
    {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(document.replaceWithText("old document"));
        ASSERT_TRUE(summary.replaceWithText("old summary"));
        {
            SyncGate gate(".idea.td.tmp-", c.error);
            td::AtomicFileReplacement first(document);
            ASSERT_EQ(first.WriteContent("new document", 12), td::Ok);
            first.StartSync();
            // The document's sync is under way on another thread while this
            // one goes on to make the summary.
            EXPECT_NE(gate.WaitUntilHeld(), std::this_thread::get_id());
            auto second = std::make_unique<td::AtomicFileReplacement>(summary);
            ASSERT_EQ(second->WriteContent("new summary", 11), td::Ok);
            EXPECT_EQ(document.loadFileAsString(), "old document");

            // Whatever finishes the group waits for the held sync.
            std::thread finisher([&] {
                if (c.commit)
                {
                    EXPECT_EQ(td::CommitAtomicFileReplacements({&first, second.get()}),
                              c.replaced ? td::Ok : td::WriteFailed);
                    return;
                }
                first.Abandon();
                second.reset();
            });
            gate.Release();
            finisher.join();
        }
        EXPECT_EQ(document.loadFileAsString(), c.replaced ? "new document" : "old document");
        EXPECT_EQ(summary.loadFileAsString(), c.replaced ? "new summary" : "old summary");
        EXPECT_EQ(Temporaries(document).size(), 0);
        EXPECT_EQ(Temporaries(summary).size(), 0);
    }
}

TEST(AtomicReplacement, ASyncStartedEarlyIsCountedOnceAndTheGroupStillSyncsEachFolderOnce)
{
    TempFolder temp;
    const auto document = temp.GetChild("idea.td");
    const auto summary = temp.GetChild("idea.json");
    td::test::ScopedSyscallCounter count;
    {
        td::AtomicFileReplacement first(document);
        td::AtomicFileReplacement second(summary);
        ASSERT_EQ(first.WriteContent("new document", 12), td::Ok);
        first.StartSync();
        first.StartSync(); // a second start changes nothing
        ASSERT_EQ(second.WriteContent("new summary", 11), td::Ok);
        ASSERT_EQ(td::CommitAtomicFileReplacements({&first, &second}), td::Ok);
    }
    EXPECT_EQ(count.Syncs(), 3) << "two contents and their one folder";
    EXPECT_EQ(document.loadFileAsString(), "new document");
    EXPECT_EQ(summary.loadFileAsString(), "new summary");

    // Before any content, or once finished, there is nothing to start.
    td::AtomicFileReplacement empty(document);
    empty.StartSync();
    empty.Abandon();
    empty.StartSync();
    EXPECT_EQ(document.loadFileAsString(), "new document");
    EXPECT_EQ(Temporaries(document).size(), 0);
}
} // namespace
