// Closing the cloud client while a download, an upload or a library pass
// runs: it returns within bounds, stops what runs, and nothing reports into
// freed objects afterwards. Passes of several ideas side by side each get
// the host's answer to their download begin and end.

#include "SyncDeviceFixture.h"
#include "Support/TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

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
    b->Host().onBegin = [&](const juce::Uuid&, td::IIdeaSyncHost::SyncType, juce::uint64) { begun = true; };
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
    b->Host().onBegin = [&](const juce::Uuid&, td::IIdeaSyncHost::SyncType type, juce::uint64 token) {
        if (type != td::IIdeaSyncHost::Download)
            return;
        const int n = ++begins;
        b->Sync().SignalSyncBegin(token);
        if (n == 1)
            secondBegan.wait(2000); // the other stage begins meanwhile (bounded, should it be kept from it)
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

// A stage gives up waiting for the host's answer (its idea was cancelled);
// the answer arrives late, while another idea's stage waits for its own. The
// late answer names the stage it was meant for and releases nothing: the
// second stage goes on only with its own answer, and only then asks for its
// files.
TEST_F(CloudSyncTeardownThreads, ALateAnswerToAStageThatGaveUpReleasesNoOtherStage)
{
    const auto given = a->CreateIdea("Low Water", 240.0);
    const auto waiting = a->CreateIdea("High Water", 360.0);
    ASSERT_EQ(a->SyncAndWait(), td::Ok);

    // What the test sees, in order: the begins the host is told of (with
    // their tokens), the answers the test gives, and the file requests of
    // the second idea that reach the service.
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> events;
    std::map<std::string, juce::uint64> tokens;
    auto note = [&](const std::string& event) {
        std::lock_guard<std::mutex> lock(mutex);
        events.push_back(event);
        changed.notify_all();
    };
    auto waitFor = [&](const std::function<bool()>& seen) {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(20), seen);
    };
    b->Host().answerBegins = false;
    b->Host().onBegin = [&](const juce::Uuid& uuid, td::IIdeaSyncHost::SyncType type, juce::uint64 token) {
        if (type != td::IIdeaSyncHost::Download)
            return;
        std::lock_guard<std::mutex> lock(mutex);
        tokens[uuid == given ? "given up" : "waiting"] = token;
        changed.notify_all();
    };
    const auto waitingFiles = "/files/" + waiting.toString().toStdString() + "/";
    service.override = [&](const HttpRequest& r, HttpResponse&) {
        if (r.target.rfind(waitingFiles, 0) == 0)
            note("file of the waiting idea");
        return false;
    };

    // The first stage reports its begin and gives up when its idea is
    // cancelled; its pass ends.
    ASSERT_EQ(b->Sync().SyncIdeasWithCloud(given, true, true, 0), td::Ok);
    ASSERT_TRUE(waitFor([&] { return tokens.count("given up") != 0; }));
    ASSERT_EQ(b->Sync().CancelIdeaSync(given), td::Ok);
    ASSERT_TRUE(b->Sync().WaitForSyncCompletion(given, 20000));
    EXPECT_FALSE(b->Sync().IsAwaitingSyncBegin(tokens["given up"]));

    // The second idea's stage reports its begin and waits.
    ASSERT_EQ(b->Sync().SyncIdeasWithCloud(waiting, true, true, 0), td::Ok);
    ASSERT_TRUE(waitFor([&] { return tokens.count("waiting") != 0; }));
    EXPECT_NE(tokens["given up"], tokens["waiting"]);
    ASSERT_TRUE(b->Sync().IsAwaitingSyncBegin(tokens["waiting"]));

    // The first begin's answer arrives now: the second stage still waits.
    note("late answer");
    b->Sync().SignalSyncBegin(tokens["given up"]);
    EXPECT_TRUE(b->Sync().IsAwaitingSyncBegin(tokens["waiting"])) << "a late answer released another stage";
    EXPECT_TRUE(b->Sync().IsSyncing(waiting));

    // Its own answer lets it go on: its files come, and only after it.
    note("own answer");
    b->Sync().SignalSyncBegin(tokens["waiting"]);
    EXPECT_TRUE(b->Sync().WaitForSyncCompletion(waiting, 20000));
    EXPECT_TRUE(b->WaitForDownloads());
    EXPECT_TRUE(b->DocumentOf(waiting).existsAsFile());
    EXPECT_FALSE(b->DocumentOf(given).existsAsFile());
    service.override = nullptr;
    b->Host().onBegin = nullptr;
    std::lock_guard<std::mutex> lock(mutex);
    ASSERT_GE(events.size(), 3u);
    EXPECT_EQ(events[0], "late answer");
    EXPECT_EQ(events[1], "own answer") << "the waiting idea's files were asked for before its own answer";
    EXPECT_EQ(events[2], "file of the waiting idea");
}
// A caller that waits for its pass (not `async`) does not hold the request
// lock meanwhile: the pass waits for the host's answer to its download
// begin, and the host, asked for another sync before it answers (the open
// idea's copy taking its place asks for the idea it closes), gets its
// answer at once. Told as waited for: the pass runs for its idea until it
// has ended.
TEST_F(CloudSyncTeardownThreads, APassItsCallerWaitsForLetsOtherRequestsThrough)
{
    const auto waited = a->CreateIdea("Slack Water", 300.0);
    const auto other = a->CreateIdea("Neap Tide", 520.0);
    ASSERT_EQ(a->SyncAndWait(), td::Ok);

    std::mutex mutex;
    std::condition_variable changed;
    juce::uint64 token = 0;
    b->Host().answerBegins = false;
    b->Host().onBegin = [&](const juce::Uuid& uuid, td::IIdeaSyncHost::SyncType type, juce::uint64 t) {
        if (type != td::IIdeaSyncHost::Download || uuid != waited)
            return;
        std::lock_guard<std::mutex> lock(mutex);
        token = t;
        changed.notify_all();
    };
    std::atomic<int> waitedResult{-1};
    std::thread caller([&] { waitedResult = b->Sync().SyncIdeasWithCloud(waited, true, false, 0); });
    {
        std::unique_lock<std::mutex> lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(20), [&] { return token != 0; }));
    }
    EXPECT_TRUE(b->Sync().IsSyncing(waited)) << "a pass its caller waits for is not told as running";

    // Another request, while the waited pass waits for the answer.
    std::atomic<bool> answered{false};
    std::atomic<int> otherResult{-1};
    std::thread asker([&] {
        otherResult = b->Sync().SyncIdeasWithCloud(other, false, true, 0);
        answered = true;
    });
    const bool inTime = td::test::WaitUntil([&] { return answered.load(); }, std::chrono::seconds(20));
    EXPECT_TRUE(inTime) << "a request waited for the lock a waited pass held";
    // A request for the waited pass's own idea is turned away meanwhile.
    if (inTime)
        EXPECT_EQ(td::InUse, b->Sync().SyncIdeasWithCloud(waited, true, true, 0));

    b->Host().answerBegins = true;
    b->Sync().SignalSyncBegin(token);
    caller.join();
    asker.join();
    EXPECT_EQ(td::Ok, waitedResult.load());
    EXPECT_EQ(td::Ok, otherResult.load());
    EXPECT_TRUE(b->Sync().WaitForSyncCompletion(juce::Uuid::null(), 20000));
    EXPECT_TRUE(b->WaitForDownloads());
    EXPECT_TRUE(b->DocumentOf(waited).existsAsFile());
    b->Host().onBegin = nullptr;
}
} // namespace
