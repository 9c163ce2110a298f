// Deleting ideas on the service through the product's cloud client: the
// message thread never waits for the service nor writes the record of a
// delete, the delete still reaches it, no pass waits for it (a pass leaves
// out just the idea on its way), and closing the client cancels one the
// service holds.

#include "CloudSync/CloudPendingList.h"
#include "SyncDeviceFixture.h"
#include "Support/TestSupport.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

namespace
{
using td::test::FakeCloudService;
using td::test::SyncDevice;

td::CloudSync::Options ClientOptions()
{
    td::CloudSync::Options options;
    options.web.connectTimeoutMs = 20000;
    options.web.requestLimitMs = 60000;
    options.questionLimitMs = 1000;
    return options;
}

class CloudSyncDeleteThreadsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Set before the first request: the service's thread reads it.
        service.override = [this](const td::test::HttpRequest& r, td::test::HttpResponse&) {
            if (r.method == "DELETE" && hold.load())
            {
                std::unique_lock<std::mutex> lock(mutex);
                held = true;
                changed.notify_all();
                changed.wait(lock, [this] { return released; });
            }
            return false;
        };
        device = std::make_unique<SyncDevice>(temp.GetChild("A"), service.GetBaseUrl(), "key", "user-1",
                                              ClientOptions());
    }

    void TearDown() override
    {
        Release();
        device.reset();
    }

    void Release()
    {
        std::lock_guard<std::mutex> lock(mutex);
        released = true;
        changed.notify_all();
    }

    bool WaitUntilHeld()
    {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(60), [this] { return held; });
    }

    td::test::TempFolder temp;
    FakeCloudService service;
    std::atomic<bool> hold{false};
    std::mutex mutex;
    std::condition_variable changed;
    bool held = false;
    bool released = false;
    std::unique_ptr<SyncDevice> device;
};

TEST_F(CloudSyncDeleteThreadsTest, TheMessageThreadReturnsAtOnceAndTheDeleteStillArrives)
{
    const auto uuid = device->CreateIdea("Short Lived", 440.0);
    ASSERT_EQ(device->SyncAndWait(), td::Ok);
    ASSERT_TRUE(service.HasIdea(uuid.toString()));

    hold = true;
    std::atomic<int> result{-1};
    juce::MessageManager::callAsync([&] { result = device->Sync().DeleteIdeaOnCloud(uuid, false); });
    ASSERT_TRUE(WaitUntilHeld());
    // The service holds the request; the message thread is already free.
    EXPECT_TRUE(td::test::WaitUntil([&] { return result.load() != -1; }, std::chrono::milliseconds(20000)));
    {
        std::lock_guard<std::mutex> lock(mutex);
        EXPECT_FALSE(released);
    }
    EXPECT_EQ(result.load(), static_cast<int>(td::Ok));
    EXPECT_TRUE(td::test::WaitUntil([&] { return !device->Sync().IsIdeaPendingSync(uuid); }));

    // Once the service answers, the idea is gone and a pass finds it so.
    Release();
    device->Sync().WaitForDeletes();
    ASSERT_EQ(device->SyncAndWait(), td::Ok);
    EXPECT_FALSE(service.HasIdea(uuid.toString()));
    EXPECT_EQ(service.CountRequests("DELETE", "/api/Tidemark/Idea"), 1);
}

TEST_F(CloudSyncDeleteThreadsTest, ClosingTheClientCancelsADeleteTheServiceHolds)
{
    const auto uuid = device->CreateIdea("Held", 330.0);
    ASSERT_EQ(device->SyncAndWait(), td::Ok);

    hold = true;
    td::test::RunOnMessageThread([&] { EXPECT_EQ(device->Sync().DeleteIdeaOnCloud(uuid, false), td::Ok); });
    ASSERT_TRUE(WaitUntilHeld());
    // The service still holds the request: closing does not wait for it.
    device->CloseClient();
    std::lock_guard<std::mutex> lock(mutex);
    EXPECT_FALSE(released);
}
// A save made right after "delete all" keeps its pending mark: the marks a
// delete clears are cleared before the asking returns, never one set after
// it. (The pending list's lock is held across the asking and the save, so a
// clearing done on another thread could only come after the save.)
TEST_F(CloudSyncDeleteThreadsTest, ASaveRightAfterDeleteAllKeepsItsPendingMark)
{
    const auto old = device->CreateIdea("Old", 300.0);
    ASSERT_EQ(device->SyncAndWait(), td::Ok);
    const auto unsent = device->CreateIdea("Never Sent", 350.0);
    ASSERT_TRUE(device->Sync().IsIdeaPendingSync(unsent));
    juce::Uuid made;
    {
        std::lock_guard<std::recursive_mutex> pendingList(td::CloudPendingList::GetMutex());
        ASSERT_EQ(device->Sync().DeleteIdeaOnCloud(juce::Uuid::null(), false), td::Ok);
        for (const auto& uuid : {old, unsent})
            device->RemoveHere(uuid);
        made = device->CreateIdea("Made Right After", 500.0);
        EXPECT_TRUE(device->Sync().IsIdeaPendingSync(made));
    }
    // Closing lets every thread of the client finish what it had to do.
    device->CloseClient();
    td::CloudPendingList::ForgetCache();
    const auto pending = temp.GetChild("A").getChildFile("AppData").getChildFile("PendingCloudSync.json");
    EXPECT_TRUE(td::CloudPendingList::IsPending(pending, made));
    EXPECT_FALSE(td::CloudPendingList::IsPending(pending, unsent));
    EXPECT_TRUE(service.Ideas().empty());
}

// A device whose delete requests wait in the request frame until released,
// while the service answers everything else (it serves one connection at a
// time: a request held there would hold every other).
class CloudSyncHeldDeleteThreadsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        device = std::make_unique<SyncDevice>(temp.GetChild("A"), service.GetBaseUrl());
        device->SetDeleteHook([this] {
            std::unique_lock<std::mutex> lock(mutex);
            held = true;
            changed.notify_all();
            changed.wait(lock, [this] { return released; });
        });
    }

    void TearDown() override
    {
        Release();
        device.reset();
    }

    void Release()
    {
        std::lock_guard<std::mutex> lock(mutex);
        released = true;
        changed.notify_all();
    }

    bool WaitUntilHeld()
    {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(60), [this] { return held; });
    }

    bool IsReleased()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return released;
    }

    juce::File RecordedDeletes() const
    {
        return temp.GetChild("A").getChildFile("AppData").getChildFile("PendingCloudDeletes.json");
    }

    // Starts a pass on the message thread, as a save starts its JSON pass;
    // true when it returned within the time given.
    bool PassOnTheMessageThreadReturns(const juce::Uuid& uuid)
    {
        auto result = std::make_shared<std::atomic<int>>(-1);
        auto* sync = &device->Sync();
        juce::MessageManager::callAsync([result, sync, uuid] { *result = sync->SyncIdeasWithCloud(uuid, false, false, 0); });
        return td::test::WaitUntil([&] { return result->load() != -1; }, std::chrono::seconds(20));
    }

    td::test::TempFolder temp;
    FakeCloudService service;
    std::mutex mutex;
    std::condition_variable changed;
    bool held = false;
    bool released = false;
    std::unique_ptr<SyncDevice> device;
};

TEST_F(CloudSyncHeldDeleteThreadsTest, NoPassWaitsForADeleteTheServiceHoldsAndEachLeavesOutTheIdeasOnTheirWay)
{
    const auto first = device->CreateIdea("First Gone", 440.0);
    const auto second = device->CreateIdea("Second Gone", 550.0);
    const auto kept = device->CreateIdea("Kept", 660.0);
    ASSERT_EQ(device->SyncAndWait(), td::Ok);

    td::test::RunOnMessageThread([&] { EXPECT_EQ(device->Sync().DeleteIdeaOnCloud(first, false), td::Ok); });
    ASSERT_TRUE(WaitUntilHeld());
    device->RemoveHere(first);

    {
        // Another process is writing the record file (it holds the file's
        // lock): asked on the message thread meanwhile, a delete returns at
        // once, the message thread writing nothing; the record lives in
        // memory until the delete thread can write it.
        td::test::FileLockHolder otherProcess(RecordedDeletes().getSiblingFile("PendingCloudDeletes.json.lock"));
        ASSERT_TRUE(otherProcess.Held());
        auto asked = std::make_shared<std::atomic<int>>(-1);
        auto* sync = &device->Sync();
        juce::MessageManager::callAsync([asked, sync, second] { *asked = sync->DeleteIdeaOnCloud(second, false); });
        ASSERT_TRUE(td::test::WaitUntil([&] { return asked->load() != -1; }, std::chrono::seconds(20)));
        EXPECT_EQ(asked->load(), static_cast<int>(td::Ok));
        device->RemoveHere(second);
        const auto recorded = RecordedDeletes().loadFileAsString();
        EXPECT_FALSE(recorded.contains(second.toString())) << recorded;

        // A save's pass on the message thread returns while the delete is held.
        ASSERT_TRUE(PassOnTheMessageThreadReturns(kept));
        EXPECT_FALSE(IsReleased());
        // So does a library pass, and it leaves out both ideas on their way.
        EXPECT_EQ(device->Sync().SyncIdeasWithCloud(juce::Uuid::null(), false, false, 0), td::Ok);
        EXPECT_FALSE(IsReleased());
        EXPECT_TRUE(device->ReadSummary(kept, true).isObject());
        EXPECT_FALSE(device->ReadSummary(first, true).isObject());
        EXPECT_FALSE(device->ReadSummary(second, true).isObject());
    }
    // The lock released, the record is written.
    EXPECT_TRUE(td::test::WaitUntil(
        [&] { return RecordedDeletes().loadFileAsString().contains(second.toString()); }, std::chrono::seconds(20)));

    Release();
    device->Sync().WaitForDeletes();
    EXPECT_FALSE(service.HasIdea(first.toString()));
    EXPECT_FALSE(service.HasIdea(second.toString()));
    EXPECT_TRUE(service.HasIdea(kept.toString()));
}

// A service that does not check the revision a delete names (an older
// service): a "delete all" sent later than asked looks each idea up again
// right before its own delete, so an idea changed elsewhere while the deletes
// before it went out stays, and the user is told.
class CloudSyncOldServiceDeleteThreadsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Set before the first request: the service's thread reads it.
        service.override = [this](const td::test::HttpRequest& r, td::test::HttpResponse& out) {
            if (r.method != "DELETE" || r.target.rfind("/api/Tidemark/Ideas", 0) != 0 || !busy.load())
                return false;
            out = {503, "<html><body>Service Unavailable</body></html>", "text/html"};
            return true;
        };
        device = std::make_unique<SyncDevice>(temp.GetChild("A"), service.GetBaseUrl());
        other = std::make_unique<SyncDevice>(temp.GetChild("B"), service.GetBaseUrl());
        device->SetDeleteHook([this](const juce::URL& url) {
            std::unique_lock<std::mutex> lock(mutex);
            if (!armed || !heldUrl.isEmpty())
                return;
            heldUrl = url.toString(true);
            changed.notify_all();
            changed.wait(lock, [this] { return released; });
        });
    }

    void TearDown() override
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            released = true;
            changed.notify_all();
        }
        device.reset();
        other.reset();
    }

    td::test::TempFolder temp;
    FakeCloudService service;
    std::atomic<bool> busy{false};
    std::mutex mutex;
    std::condition_variable changed;
    bool armed = false;
    juce::String heldUrl;
    bool released = false;
    std::unique_ptr<SyncDevice> device;
    std::unique_ptr<SyncDevice> other;
};

TEST_F(CloudSyncOldServiceDeleteThreadsTest, ALateDeleteAllLooksEachIdeaUpAgainRightBeforeItsDelete)
{
    const auto first = device->CreateIdea("Idea One", 300.0);
    const auto second = device->CreateIdea("Idea Two", 400.0);
    ASSERT_EQ(device->SyncAndWait(), td::Ok);
    ASSERT_EQ(other->SyncAndWait(), td::Ok);
    for (const auto& uuid : {first, second})
        ASSERT_EQ(other->SyncAndWait(uuid), td::Ok);

    // "Delete all" finds the service busy; the next library pass sends it
    // idea by idea, and the first of those deletes is held on its way.
    busy = true;
    ASSERT_EQ(device->Sync().DeleteIdeaOnCloud(juce::Uuid::null(), false), td::Ok);
    for (const auto& uuid : {first, second})
        device->RemoveHere(uuid);
    busy = false;
    {
        std::lock_guard<std::mutex> lock(mutex);
        armed = true;
    }
    ASSERT_EQ(device->SyncAndWait(), td::Ok);
    juce::String held;
    {
        std::unique_lock<std::mutex> lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(60), [this] { return heldUrl.isNotEmpty(); }));
        held = heldUrl;
    }
    const bool firstHeld = held.contains(first.toString());
    ASSERT_NE(firstHeld, held.contains(second.toString())) << held;
    const auto later = firstHeld ? second : first;
    const auto laterName = firstHeld ? juce::String("Idea Two") : juce::String("Idea One");

    // Meanwhile the other device changes the idea whose delete comes later.
    other->ChangeIdea(later, laterName + " (B)", 450.0);
    ASSERT_EQ(other->SyncAndWait(), td::Ok);
    ASSERT_EQ(service.Ideas()[later.toString().toStdString()].revision, 2);

    {
        std::lock_guard<std::mutex> lock(mutex);
        released = true;
        changed.notify_all();
    }
    EXPECT_TRUE(device->Sync().WaitForDeletes());
    EXPECT_FALSE(service.HasIdea((firstHeld ? first : second).toString()));
    ASSERT_TRUE(service.HasIdea(later.toString()));
    EXPECT_EQ(service.Ideas()[later.toString().toStdString()].revision, 2);
    int told = 0;
    for (const auto& notice : device->Host().Notices())
        if (notice.contains("'" + laterName + "'"))
            ++told;
    EXPECT_EQ(told, 1);
    ASSERT_EQ(other->SyncAndWait(), td::Ok);
    EXPECT_TRUE(other->DocumentOf(later).existsAsFile());
}

} // namespace
