// Deleting ideas on the service through the product's cloud client: the
// message thread never waits for the service, the delete still reaches it,
// a pass waits for it, and closing the client cancels one the service holds.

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
    EXPECT_FALSE(device->Sync().IsIdeaPendingSync(uuid));

    // A pass waits for the delete, then finds the idea gone.
    Release();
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
} // namespace
