// How often a delete the service cannot take goes out: once at once, then
// once more with each library pass, up to its last try; then it is given up
// and the user is told. A delete of every idea answered at once is the one
// request for the whole account.

#include "CloudSync/CloudDeleteQueue.h"
#include "SyncDeviceFixture.h"
#include "Support/TestSupport.h"

#include <gtest/gtest.h>

namespace
{
using td::test::FakeCloudService;
using td::test::SyncDevice;

class CloudDeleteRetryTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Set before the first request: the service's thread reads it.
        service.override = [this](const td::test::HttpRequest& r, td::test::HttpResponse& out) {
            if (r.method != "DELETE" || !busy.load())
                return false;
            out = {503, "<html><body>Service Unavailable</body></html>", "text/html"};
            return true;
        };
        device = std::make_unique<SyncDevice>(temp.GetChild("A"), service.GetBaseUrl());
    }

    int CountNotices(const juce::String& text)
    {
        int n = 0;
        for (const auto& notice : device->Host().Notices())
            if (notice.contains(text))
                ++n;
        return n;
    }

    td::test::TempFolder temp;
    FakeCloudService service;
    std::atomic<bool> busy{false};
    std::unique_ptr<SyncDevice> device;
};

TEST_F(CloudDeleteRetryTest, AfterItsLastTryADeleteIsGivenUpAndTheUserIsTold)
{
    const auto idea = device->CreateIdea("Never Gone", 300.0);
    const auto other = device->CreateIdea("Other", 400.0);
    ASSERT_EQ(device->SyncAndWait(), td::Ok);

    busy = true;
    ASSERT_EQ(device->Sync().DeleteIdeaOnCloud(idea, false), td::Ok);
    EXPECT_EQ(service.CountRequests("DELETE", "/api/Tidemark/Idea"), 1);
    for (int tries = 2; tries <= td::CloudDeleteQueue::kMaxAttempts; ++tries)
    {
        EXPECT_EQ(CountNotices("Never Gone"), 0) << tries;
        ASSERT_EQ(device->SyncAndWait(), td::Ok);
        device->Sync().WaitForDeletes();
        EXPECT_EQ(service.CountRequests("DELETE", "/api/Tidemark/Idea"), tries);
    }
    // The last try is spent: the user learns the cloud still holds it.
    EXPECT_EQ(CountNotices("Never Gone"), 1);
    EXPECT_EQ(CountNotices(juce::String(td::CloudDeleteQueue::kMaxAttempts) + " tries"), 1);
    EXPECT_TRUE(device->Sync().WaitForDeletes());
    EXPECT_TRUE(service.HasIdea(idea.toString()));
    EXPECT_TRUE(service.HasIdea(other.toString()));

    // Nothing goes out any more, nor is the user told again.
    ASSERT_EQ(device->SyncAndWait(), td::Ok);
    device->Sync().WaitForDeletes();
    EXPECT_EQ(service.CountRequests("DELETE", "/api/Tidemark/Idea"), td::CloudDeleteQueue::kMaxAttempts);
    EXPECT_EQ(CountNotices("Never Gone"), 1);
}

TEST_F(CloudDeleteRetryTest, ADeleteOfEveryIdeaAnsweredAtOnceIsOneRequest)
{
    device->CreateIdea("One", 300.0);
    device->CreateIdea("Two", 400.0);
    ASSERT_EQ(device->SyncAndWait(), td::Ok);
    const int listings = service.CountRequests("GET", "/api/Tidemark/Idea");

    ASSERT_EQ(device->Sync().DeleteIdeaOnCloud(juce::Uuid::null(), false), td::Ok);
    EXPECT_TRUE(device->Sync().WaitForDeletes());
    EXPECT_EQ(service.CountRequests("DELETE", "/api/Tidemark/Ideas"), 1);
    EXPECT_EQ(service.CountRequests("DELETE", "/api/Tidemark/Idea"), 1);
    EXPECT_EQ(service.CountRequests("GET", "/api/Tidemark/Idea"), listings);
    EXPECT_TRUE(service.Ideas().empty());
    EXPECT_TRUE(device->Host().Notices().empty());
}

// A client whose delete thread (or both of its delete threads) could not
// start keeps nobody waiting for a delete and sends none: what was asked is
// recorded and goes out when a client starts again.
TEST_F(CloudDeleteRetryTest, AClientWhoseDeleteThreadCouldNotStartWaitsForNoneAndLeavesItsDeletesForTheNextStart)
{
    struct Case
    {
        const char* what;
        td::CloudDeleteQueue::StartHook hook;
    };
    const Case cases[] = {
        {"sender", [](const juce::String& name) { return name != "DeleteIdeaOnCloud"; }},
        {"sender and writer", [](const juce::String&) { return false; }},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        const auto idea = device->CreateIdea(juce::String("Gone Later ") + c.what, 300.0);
        ASSERT_EQ(device->SyncAndWait(), td::Ok);
        const int deletes = service.CountRequests("DELETE", "/api/Tidemark/Idea");
        device.reset();

        td::CloudDeleteQueue::startHookForTests.store(c.hook);
        device = std::make_unique<SyncDevice>(temp.GetChild("A"), service.GetBaseUrl());
        td::CloudDeleteQueue::startHookForTests.store(nullptr);
        // Off the message thread the asking waits for the first try: here
        // there is none to wait for.
        EXPECT_EQ(device->Sync().DeleteIdeaOnCloud(idea, false), td::Ok);
        EXPECT_FALSE(device->Sync().WaitForDeletes());
        device->RemoveHere(idea);
        device.reset();
        EXPECT_TRUE(service.HasIdea(idea.toString()));
        EXPECT_EQ(service.CountRequests("DELETE", "/api/Tidemark/Idea"), deletes);
        const auto records = temp.GetChild("A").getChildFile("AppData").getChildFile("PendingCloudDeletes.json");
        EXPECT_TRUE(records.loadFileAsString().contains(idea.toString()));

        device = std::make_unique<SyncDevice>(temp.GetChild("A"), service.GetBaseUrl());
        EXPECT_TRUE(device->Sync().WaitForDeletes());
        EXPECT_FALSE(service.HasIdea(idea.toString()));
        EXPECT_FALSE(records.loadFileAsString().contains(idea.toString()));
        EXPECT_EQ(CountNotices("Gone Later"), 0);
    }
}
} // namespace
