// A cancel (the user leaving, a download held back, the client closing) that
// comes while the download stage registers a file and starts it: the cancel
// never takes (and frees) a download that has not started, and the stage
// never starts one the cancel took. The stage is held right after the file's
// registration (a test hook) while another thread cancels: the cancel either
// finishes there or waits for the stage, and the stage goes on only then. No
// file's end is handled before the cancel has returned.

#include "SyncDeviceFixture.h"
#include "Support/TestSupport.h"

#include "CloudSync/CloudFileTransfer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace
{
using td::test::FakeCloudService;
using td::test::SyncDevice;

// What the hooks see. `cancelled` is set once the cancel has returned.
struct Gap
{
    std::mutex mutex;
    std::condition_variable changed;
    td::CloudIdeaSync* sync = nullptr;
    juce::Uuid cancelWhat;
    bool held = false;
    bool cancelWaits = false;
    bool cancelled = false;
    int starts = 0;
    int startsAfterCancel = 0;
    std::thread canceller;
};
Gap g_gap;

void AtTestPoint(td::CloudIdeaSync::TestPoint point, const juce::Uuid&)
{
    std::unique_lock<std::mutex> lock(g_gap.mutex);
    if (point == td::CloudIdeaSync::TestPoint::CancelWaits)
    {
        g_gap.cancelWaits = true;
        g_gap.changed.notify_all();
        return;
    }
    // A file that has ended is handled only once the cancel has returned:
    // however slowly the cancel's thread runs, it takes the idea's downloads
    // before any of them can complete it.
    if (point == td::CloudIdeaSync::TestPoint::DownloadEnds)
    {
        g_gap.changed.wait(lock, [] { return g_gap.cancelled; });
        return;
    }
    if (point != td::CloudIdeaSync::TestPoint::DownloadRegistered)
        return;
    // The first file registered: another thread cancels now, and the stage
    // goes on once the cancel has returned or waits for it.
    if (g_gap.held)
        return;
    g_gap.held = true;
    g_gap.canceller = std::thread([] {
        g_gap.sync->CancelIdeaSync(g_gap.cancelWhat);
        std::lock_guard<std::mutex> done(g_gap.mutex);
        g_gap.cancelled = true;
        g_gap.changed.notify_all();
    });
    g_gap.changed.wait(lock, [] { return g_gap.cancelled || g_gap.cancelWaits; });
}

bool AtThreadStart(const td::CloudFileDownload&)
{
    std::lock_guard<std::mutex> lock(g_gap.mutex);
    ++g_gap.starts;
    if (g_gap.cancelled)
        ++g_gap.startsAfterCancel;
    return true;
}

enum class Cancel
{
    EveryIdea, // the wait overlay's Cancel, quitting
    TheIdea    // a download the controller held back
};

void PrintTo(Cancel cancel, std::ostream* out)
{
    *out << (cancel == Cancel::EveryIdea ? "EveryIdea" : "TheIdea");
}

class CloudSyncCancelThreads : public ::testing::TestWithParam<Cancel>
{
protected:
    void SetUp() override
    {
        std::lock_guard<std::mutex> lock(g_gap.mutex);
        g_gap.held = g_gap.cancelWaits = g_gap.cancelled = false;
        g_gap.starts = g_gap.startsAfterCancel = 0;
    }

    void TearDown() override
    {
        td::CloudIdeaSync::SetTestHook(nullptr);
        td::CloudFileDownload::SetThreadStartHookForTests(nullptr);
        if (g_gap.canceller.joinable())
            g_gap.canceller.join();
    }

    td::test::TempFolder temp;
    FakeCloudService service;
};

TEST_P(CloudSyncCancelThreads, ACancelWhileAFileIsRegisteredNeverFreesItBeforeItStarts)
{
    SyncDevice a(temp.GetChild("A"), service.GetBaseUrl());
    SyncDevice b(temp.GetChild("B"), service.GetBaseUrl());
    const auto uuid = a.CreateIdea("Slack Water", 440.0);
    ASSERT_EQ(a.SyncAndWait(), td::Ok);

    g_gap.sync = &b.Sync();
    g_gap.cancelWhat = GetParam() == Cancel::EveryIdea ? juce::Uuid::null() : uuid;
    td::CloudIdeaSync::SetTestHook(&AtTestPoint);
    td::CloudFileDownload::SetThreadStartHookForTests(&AtThreadStart);

    // The user opens the idea on B; its first file is registered, and the
    // cancel comes.
    ASSERT_EQ(b.Sync().SyncIdeasWithCloud(uuid, true, true, 0), td::Ok);
    {
        std::unique_lock<std::mutex> lock(g_gap.mutex);
        ASSERT_TRUE(g_gap.changed.wait_for(lock, std::chrono::seconds(30), [] { return g_gap.cancelled; }))
            << "the cancel did not return";
    }
    g_gap.canceller.join();
    EXPECT_TRUE(b.Sync().WaitForSyncCompletion(uuid, 30000));
    EXPECT_TRUE(b.WaitForDownloads(30000));
    td::CloudIdeaSync::SetTestHook(nullptr);
    td::CloudFileDownload::SetThreadStartHookForTests(nullptr);

    std::lock_guard<std::mutex> lock(g_gap.mutex);
    EXPECT_GE(g_gap.starts, 1);
    EXPECT_EQ(g_gap.startsAfterCancel, 0) << "a download was started after the cancel had taken it";
    // The idea was cancelled: it is not taken for the cloud's revision, and
    // its end was told, as cancelled (the musician hears nothing more).
    EXPECT_EQ(static_cast<int>(b.ReadSummary(uuid).getProperty("Revision", 0)), 0);
    EXPECT_GE(b.Host().CountEnds(uuid, td::IIdeaSyncHost::Download), 1);
    EXPECT_EQ(b.Host().LastEnd(uuid, td::IIdeaSyncHost::Download), td::IIdeaSyncHost::SyncEnd::Cancelled);
}

INSTANTIATE_TEST_SUITE_P(Cases, CloudSyncCancelThreads, ::testing::Values(Cancel::EveryIdea, Cancel::TheIdea),
                         [](const ::testing::TestParamInfo<Cancel>& info) {
                             return std::string(info.param == Cancel::EveryIdea ? "EveryIdea" : "TheIdea");
                         });
} // namespace
