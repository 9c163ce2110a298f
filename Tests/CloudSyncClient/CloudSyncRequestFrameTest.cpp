// The product's request frame as the sync passes use it: listings are timed
// like every other request, and revisions that do not fit are refused on the
// way out and on the way in.

#include "SyncDeviceFixture.h"
#include "Model/IdeaJsonFiles.h"
#include "Support/TestSupport.h"

#include <gtest/gtest.h>

#include <limits>

namespace
{
using td::test::FakeCloudService;
using td::test::SyncDevice;

// Builds the client's timing options. The slow-request threshold defaults to 15000 ms; the
// slow-listing test passes half its listing delay (3000 / 2 = 1500 ms), so a single delayed
// listing already counts as slow.
td::CloudSync::Options ClientOptions(juce::int64 slowRequestMs = 15000)
{
    td::CloudSync::Options options;
    options.web.connectTimeoutMs = 20000;
    options.web.requestLimitMs = 60000;
    options.questionLimitMs = 20000;
    options.slowRequestMs = slowRequestMs;
    return options;
}

// Records the message boxes of the client and answers each with No.
class BoxRecorder : public td::ICloudSyncHost
{
public:
    bool BWAccountLogIn(std::string, std::string, bool) override { return false; }
    void OnLogIn(bool) override {}
    void OnAccountCreated(td::AccountStatus) override {}
    void OnLanguageAndCountriesUpdated(const std::map<int, std::string>&,
                                       const std::map<std::string, std::string>&) override
    {
    }
    // The title is pushed inside its own scope, so the mutex is released before the callback runs
    // and the callback never executes under the lock.
    void ShowMessageBox(td::ITDController::MessageBoxType, juce::MessageBoxIconType, const juce::String& title,
                        const juce::String&, std::function<void(int)> callback) override
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            titles.push_back(title);
        }
        if (callback)
            callback(0);
    }
    void OnJsonCloudSyncComplete(const std::set<juce::File>&) override {}

    // Returns a copy taken under the lock, so the test can read the titles while client threads
    // may still be adding to them.
    std::vector<juce::String> Titles()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return titles;
    }

private:
    std::mutex mutex;
    std::vector<juce::String> titles;
};

TEST(CloudSyncRequestFrameTest, ASlowListingRaisesTheSlowNetworkQuestion)
{
    td::test::TempFolder temp;
    FakeCloudService service;
    constexpr int kListingDelayMs = 3000;
    std::atomic<bool> slow{false};
    // Returning false after the sleep lets the service answer the listing as usual; only its
    // timing changes.
    service.override = [&](const td::test::HttpRequest& r, td::test::HttpResponse&) {
        // The service stands for a slow network on the library listing only.
        if (slow.load() && r.method == "GET" && r.target.rfind("/api/Tidemark/Ideas?", 0) == 0)
            juce::Thread::sleep(kListingDelayMs);
        return false;
    };
    BoxRecorder boxes; // outlives the device
    // The recorder is declared before the device so it is still alive for as long as the client
    // can call it.
    SyncDevice device(temp.GetChild("A"), service.GetBaseUrl(), "key", "user-1", ClientOptions(kListingDelayMs / 2));
    ASSERT_NE(device.Client(), nullptr);
    device.Client()->SetHost(&boxes, false);

    slow = true;
    ASSERT_EQ(device.SyncAndWait(), td::Ok);
    // The longest recorded request must be at least the 3000 ms delay, which shows the listing was
    // timed like any other request.
    EXPECT_GE(device.Client()->GetLongestRequestMs(), kListingDelayMs);

    // The next automatic pass asks first.
    slow = false;
    // The null uuid asks for a library pass, which is the automatic kind that raises the question.
    ASSERT_EQ(device.Sync().SyncIdeasWithCloud(juce::Uuid::null(), true, true, 0), td::Ok);
    ASSERT_TRUE(device.WaitForDownloads());
    ASSERT_TRUE(device.Sync().WaitForSyncCompletion(juce::Uuid::null(), 20000));
    const auto titles = boxes.Titles();
    EXPECT_NE(std::find(titles.begin(), titles.end(), juce::String("Slow Network")), titles.end());
    // Detaches the recorder from the client before the test ends.
    device.Client()->SetHost(nullptr, true);
}

TEST(CloudSyncRequestFrameTest, ARevisionThatCannotBeRaisedIsNotPosted)
{
    td::test::TempFolder temp;
    FakeCloudService service;
    SyncDevice device(temp.GetChild("A"), service.GetBaseUrl(), "key", "user-1", ClientOptions());
    const auto uuid = device.CreateIdea("Last Revision");
    const auto copy = device.CacheFolder().getChildFile(uuid.toString() + ".json");

    // Both values fail: int max cannot be raised by one without overflow, and 4294967298 does not
    // fit an int at all.
    for (const juce::int64 revision : {juce::int64(std::numeric_limits<int>::max()), juce::int64(4294967298LL)})
    {
        auto json = device.ReadSummary(uuid);
        json.getDynamicObject()->setProperty("Revision", revision);
        const auto before = td::IdeaJsonToText(json);
        EXPECT_NE(device.Client()->postIdeaJson(json, copy, false), td::Ok) << revision;
        // A refused post must leave the caller's summary byte-for-byte as it was, with no
        // half-applied revision.
        EXPECT_EQ(td::IdeaJsonToText(json), before) << revision;
    }
    EXPECT_EQ(service.CountRequests("POST", "/api/Tidemark/Idea"), 0);
    EXPECT_FALSE(service.HasIdea(uuid.toString()));

    // One below the limit still goes.
    auto json = device.ReadSummary(uuid);
    // 2147483646 raised by one gives 2147483647, which still fits, so the post goes through and
    // the summary carries the raised revision.
    json.getDynamicObject()->setProperty("Revision", std::numeric_limits<int>::max() - 1);
    EXPECT_EQ(device.Client()->postIdeaJson(json, copy, false), td::Ok);
    EXPECT_EQ(static_cast<int>(json.getProperty("Revision", 0)), std::numeric_limits<int>::max());
}

TEST(CloudSyncRequestFrameTest, AListedRevisionThatDoesNotFitIsRefused)
{
    td::test::TempFolder temp;
    FakeCloudService service;
    SyncDevice a(temp.GetChild("A"), service.GetBaseUrl(), "key", "user-1", ClientOptions());
    SyncDevice b(temp.GetChild("B"), service.GetBaseUrl(), "key", "user-1", ClientOptions());
    const auto uuid = a.CreateIdea("Wrapped");
    ASSERT_EQ(a.SyncAndWait(), td::Ok);

    // The idea's summary on the service claims revision 2^32 + 2, which an
    // int would read as 2.
    auto idea = service.Ideas()[uuid.toString().toStdString()];
    auto json = juce::JSON::parse(idea.ideaJson);
    json.getDynamicObject()->setProperty("Revision", juce::int64(4294967298LL));
    idea.ideaJson = juce::JSON::toString(json);
    service.Seed(uuid.toString().toStdString(), idea);

    // The first call is the library pass and the second is the idea's own pass; neither may write
    // the document or the cached summary from a revision that does not fit.
    ASSERT_EQ(b.SyncAndWait(), td::Ok);
    ASSERT_EQ(b.SyncAndWait(uuid), td::Ok);
    EXPECT_FALSE(b.DocumentOf(uuid).existsAsFile());
    EXPECT_FALSE(b.CacheFolder().getChildFile(uuid.toString() + ".json").existsAsFile());
    EXPECT_GT(b.Sync().GetRefusedServiceValues(), 0);
}
} // namespace
