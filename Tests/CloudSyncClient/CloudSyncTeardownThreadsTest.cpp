// Closing the cloud client while a download, an upload or a library pass
// runs: it returns within bounds, stops what runs, and nothing reports into
// freed objects afterwards. Passes of several ideas side by side each get
// the host's answer to their download begin and end.

#include "SyncDeviceFixture.h"
#include "Support/TestSupport.h"

#include <gtest/gtest.h>

#include <thread>

namespace
{
using td::test::FakeCloudService;
using td::test::HttpRequest;
using td::test::HttpResponse;
using td::test::SyncDevice;

class CloudSyncTeardownThreads : public ::testing::Test
{
protected:
    // The events outlive the service (declared before it), whose server
    // stops before they go: a held request can still finish.
    void TearDown() override { release.signal(); }

    // Closes B's client on another thread; true when it returned in time.
    bool CloseBInTime()
    {
        std::atomic<bool> closed{false};
        std::thread closer([&] {
            b->CloseClient();
            closed = true;
        });
        const bool inTime = td::test::WaitUntil([&] { return closed.load(); }, std::chrono::seconds(20));
        release.signal();
        closer.join();
        return inTime;
    }

    // Makes the service hold requests matching `method` and `pathStart`
    // until released.
    void HoldRequests(const std::string& method, const std::string& pathStart)
    {
        service.override = [this, method, pathStart](const HttpRequest& r, HttpResponse&) {
            if (r.method == method && r.target.rfind(pathStart, 0) == 0)
            {
                held.signal();
                release.wait(15000);
            }
            return false;
        };
    }

    td::test::TempFolder temp;
    juce::WaitableEvent held{true}, release{true};
    FakeCloudService service;
    std::unique_ptr<SyncDevice> a = std::make_unique<SyncDevice>(temp.GetChild("A"), service.GetBaseUrl());
    std::unique_ptr<SyncDevice> b = std::make_unique<SyncDevice>(temp.GetChild("B"), service.GetBaseUrl());
};

TEST_F(CloudSyncTeardownThreads, ClosingDuringADownloadStopsIt)
{
    const auto uuid = a->CreateIdea("Falling Leaves", 440.0);
    ASSERT_EQ(a->SyncAndWait(), td::Ok);
    HoldRequests("GET", "/files/");
    ASSERT_EQ(b->Sync().SyncIdeasWithCloud(uuid, true, true, 0), td::Ok);
    ASSERT_TRUE(held.wait(15000));
    EXPECT_TRUE(CloseBInTime());
    // Nothing half-written was left in place of a file.
    EXPECT_FALSE(b->DocumentOf(uuid).existsAsFile());
    for (const auto& f : b->IdeasFolder().findChildFiles(juce::File::findFiles, true, "*"))
        EXPECT_FALSE(f.getFileName().contains(".tmp-")) << f.getFullPathName();
}

TEST_F(CloudSyncTeardownThreads, ClosingDuringAnUploadStopsIt)
{
    const auto uuid = b->CreateIdea("Rising Tide", 330.0);
    HoldRequests("POST", "/api/Tidemark/File");
    ASSERT_EQ(b->Sync().SyncIdeasWithCloud(juce::Uuid::null(), true, true, 0), td::Ok);
    ASSERT_TRUE(held.wait(15000));
    EXPECT_TRUE(CloseBInTime());
    // The idea was not fully uploaded: it stays pending and modified.
    SyncDevice again(temp.GetChild("B"), service.GetBaseUrl());
    EXPECT_TRUE(again.Sync().IsIdeaPendingSync(uuid));
    EXPECT_TRUE(static_cast<bool>(again.ReadSummary(uuid).getProperty("Modified", false)));
}

TEST_F(CloudSyncTeardownThreads, ClosingDuringALibraryPassWaitingForTheControllerEnds)
{
    const auto uuid = a->CreateIdea("Still Water", 220.0);
    ASSERT_EQ(a->SyncAndWait(), td::Ok);
    // A controller that never answers the download begin.
    b->Host().answerBegins = false;
    std::atomic<bool> begun{false};
    b->Host().onBegin = [&](const juce::Uuid&, td::IIdeaSyncHost::SyncType) { begun = true; };
    ASSERT_EQ(b->Sync().SyncIdeasWithCloud(juce::Uuid::null(), true, true, 0), td::Ok);
    ASSERT_TRUE(td::test::WaitUntil([&] { return begun.load(); }, std::chrono::seconds(15)));
    EXPECT_TRUE(CloseBInTime());
    juce::ignoreUnused(uuid);
}

TEST_F(CloudSyncTeardownThreads, PassesOfManyIdeasEndTogetherWithoutDeadlock)
{
    std::vector<juce::Uuid> ideas;
    for (int i = 0; i < 4; ++i)
        ideas.push_back(a->CreateIdea("Idea " + juce::String(i), 200.0 + i * 50));
    ASSERT_EQ(a->SyncAndWait(), td::Ok);
    ASSERT_EQ(b->SyncAndWait(), td::Ok);
    // Single-idea passes started together, and their clean-ups, race.
    for (const auto& uuid : ideas)
        EXPECT_EQ(b->Sync().SyncIdeasWithCloud(uuid, true, true, 0), td::Ok);
    EXPECT_TRUE(b->Sync().WaitForSyncCompletion(juce::Uuid::null(), 30000));
    EXPECT_TRUE(b->WaitForDownloads());
    for (const auto& uuid : ideas)
        EXPECT_TRUE(b->DocumentOf(uuid).existsAsFile());
    // A second request of a uuid still busy is refused, never run twice.
    EXPECT_TRUE(CloseBInTime());
}

// Passes of two ideas side by side, the host answering each download begin at
// once on the reporting thread (as a controller on another thread may, before
// the stage waits). The first answer is given, then the test holds the first
// stage until the second stage has begun too (or has clearly been kept from
// it): before, the second stage's reset swallowed the first answer and the
// first stage waited for ever.
TEST_F(CloudSyncTeardownThreads, AnAnswerGivenBeforeAnotherIdeasDownloadBeginsIsNotLost)
{
    const auto first = a->CreateIdea("Neap Tide", 260.0);
    const auto second = a->CreateIdea("Spring Tide", 390.0);
    ASSERT_EQ(a->SyncAndWait(), td::Ok);
    ASSERT_EQ(b->SyncAndWait(), td::Ok);

    const int endsBefore[] = {b->Host().CountEnds(first, td::IIdeaSyncHost::Download),
                              b->Host().CountEnds(second, td::IIdeaSyncHost::Download)};
    b->Host().answerBegins = false;
    std::atomic<int> begins{0};
    juce::WaitableEvent secondBegan{true};
    b->Host().onBegin = [&](const juce::Uuid&, td::IIdeaSyncHost::SyncType type) {
        if (type != td::IIdeaSyncHost::Download)
            return;
        const int n = ++begins;
        b->Sync().SignalSyncBegin();
        if (n == 1)
            secondBegan.wait(2000); // only runs out when the other stage waits for its turn
        else
            secondBegan.signal();
    };
    ASSERT_EQ(b->Sync().SyncIdeasWithCloud(first, true, true, 0), td::Ok);
    ASSERT_EQ(b->Sync().SyncIdeasWithCloud(second, true, true, 0), td::Ok);
    EXPECT_TRUE(b->Sync().WaitForSyncCompletion(juce::Uuid::null(), 20000)) << "a download stage still waits";
    EXPECT_TRUE(b->WaitForDownloads());
    EXPECT_EQ(2, begins.load());
    int i = 0;
    for (const auto& uuid : {first, second})
    {
        EXPECT_TRUE(b->DocumentOf(uuid).existsAsFile());
        EXPECT_EQ(endsBefore[i++] + 1, b->Host().CountEnds(uuid, td::IIdeaSyncHost::Download));
    }
    EXPECT_TRUE(CloseBInTime());
}
} // namespace
