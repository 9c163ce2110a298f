// The system sets the wall clock while the client works (it was wrong, or a
// time service corrects it): the client's own measures of how long its
// requests take do not move with it. Linked with td_wall_clock, whose offset
// changes the whole process's wall clock while the test runs.

#include "SyncDeviceFixture.h"
#include "Support/TestSupport.h"
#include "Support/WallClock.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace
{
using td::test::FakeCloudService;
using td::test::SyncDevice;

// Records the titles of the client's message boxes and answers each No.
class BoxTitles : public td::ICloudSyncHost
{
public:
    bool BWAccountLogIn(std::string, std::string, bool) override { return false; }
    void OnLogIn(bool) override {}
    void OnAccountCreated(td::AccountStatus) override {}
    void OnLanguageAndCountriesUpdated(const std::map<int, std::string>&,
                                       const std::map<std::string, std::string>&) override
    {
    }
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

    bool Asked(const juce::String& title)
    {
        std::lock_guard<std::mutex> lock(mutex);
        return std::find(titles.begin(), titles.end(), title) != titles.end();
    }

private:
    std::mutex mutex;
    std::vector<juce::String> titles;
};

// The clock set three days forward while the library listing is answered:
// the listing took no time to speak of, and the next automatic pass asks no
// slow-network question.
TEST(CloudSyncClockJumpTest, AClockSetForwardDuringARequestIsNoSlowNetwork)
{
    struct ClockBack
    {
        ~ClockBack() { td::test::SetWallClockOffset(0); }
    } clockBack;
    td::test::TempFolder temp;
    FakeCloudService service;
    std::atomic<bool> jump{false};
    service.override = [&](const td::test::HttpRequest& r, td::test::HttpResponse&) {
        if (jump.load() && r.method == "GET" && r.target.rfind("/api/Tidemark/Ideas?", 0) == 0)
            td::test::SetWallClockOffset(3 * 24 * 60 * 60);
        return false;
    };
    td::CloudSync::Options options;
    options.web.connectTimeoutMs = 20000;
    options.web.requestLimitMs = 60000;
    options.questionLimitMs = 20000;
    options.slowRequestMs = 15000;
    BoxTitles boxes; // outlives the device
    SyncDevice device(temp.GetChild("A"), service.GetBaseUrl(), "key", "user-1", options);
    ASSERT_NE(device.Client(), nullptr);
    device.Client()->SetHost(&boxes, false);

    jump = true;
    ASSERT_EQ(device.SyncAndWait(), td::Ok);
    jump = false;
    ASSERT_EQ(td::test::WallClockOffset(), 3 * 24 * 60 * 60) << "the listing was not asked for";
    EXPECT_LE(device.Client()->GetLongestRequestMs(), options.slowRequestMs);

    // The next automatic pass.
    ASSERT_EQ(device.Sync().SyncIdeasWithCloud(juce::Uuid::null(), true, true, 0), td::Ok);
    ASSERT_TRUE(device.WaitForDownloads());
    ASSERT_TRUE(device.Sync().WaitForSyncCompletion(juce::Uuid::null(), 20000));
    EXPECT_FALSE(boxes.Asked("Slow Network"));
    device.Client()->SetHost(nullptr, true);
}
} // namespace
