// Values the client shares between threads: the update information is read
// on the message thread while a sync thread refreshes it, the account status
// is kept for the whole process, the longest request time grows from many
// threads. Readers always see a whole, consistent value.

#include "CloudServiceFixture.h"

#include <gtest/gtest.h>

#include <thread>

namespace
{
using namespace td::test;
using td::CloudSync;

TEST(CloudSharedState, UpdateInformationIsReadWholeWhileItIsRefreshed)
{
    CloudServiceProcess service;
    ASSERT_TRUE(service.IsRunning()) << service.Errors();
    CloudTestConfig config(service.BaseUrl());
    config.SetApiSessionKey(service.CreateUserAndLogOn("reader", "secret-1"));
    auto options = FastClientOptions();
    options.runningVersion = "1.0";
    CloudSync client(&config, options);

    // Each entry's link and text name the same version.
    ASSERT_TRUE(service.SetUpdates(R"([{"IsLatest":true,"Version":"2.0","MoreInfoUrl":"https://127.0.0.1/v2",)"
                                   R"("FriendlyVersionDisplayString":"v2"}])"));
    std::atomic<bool> stop{false};
    std::atomic<int> reads{0}, mismatches{0};
    std::thread reader([&] {
        while (!stop.load())
        {
            juce::String url, text;
            if (client.GetProductUpdateInfo(url, text) == td::Ok)
            {
                ++reads;
                if (url.fromLastOccurrenceOf("/", false, false) != text)
                    ++mismatches;
            }
        }
    });
    for (int i = 0; i < 40; ++i)
    {
        const auto v = "v" + juce::String(2 + i % 3);
        ASSERT_TRUE(service.SetUpdates(("[{\"IsLatest\":true,\"Version\":\"" + juce::String(2 + i % 3)
                                        + ".0\",\"MoreInfoUrl\":\"https://127.0.0.1/" + v
                                        + "\",\"FriendlyVersionDisplayString\":\"" + v + "\"}]")
                                           .toStdString()));
        client.cacheProductUpdateInfo();
    }
    EXPECT_TRUE(WaitUntil([&] { return reads.load() > 0; }));
    stop = true;
    reader.join();
    EXPECT_EQ(mismatches.load(), 0);
}

TEST(CloudSharedState, AccountStatusIsSharedAndCopied)
{
    CloudServiceProcess service;
    ASSERT_TRUE(service.IsRunning()) << service.Errors();
    CloudTestConfig config(service.BaseUrl());
    std::string userId;
    config.SetApiSessionKey(service.CreateUserAndLogOn("sharer", "secret-1", &userId));
    config.SetUserId(userId);
    CloudSync first(&config, FastClientOptions());
    CloudSync second(&config, FastClientOptions());

    juce::var status;
    ASSERT_EQ(first.GetAccountStatus(status, true), td::Ok);
    // A caller changing its copy changes nothing kept.
    status.getDynamicObject()->setProperty("UserName", "changed");

    std::vector<std::thread> threads;
    std::atomic<int> good{0};
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 50; ++i)
            {
                juce::var mine;
                auto& client = t % 2 == 0 ? first : second;
                if (client.GetAccountStatus(mine, false) == td::Ok && mine["UserName"].toString() == "sharer")
                    ++good;
            }
        });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(good.load(), 200); // every client of the process reads the kept status
    CloudSync::OnShutdownApp();
}

TEST(CloudSharedState, LongestRequestOnlyGrows)
{
    CloudTestConfig config("http://127.0.0.1:1/api");
    config.SetApiSessionKey("some-key");
    CloudSync client(&config, FastClientOptions());
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            std::set<juce::String> ids;
            for (int i = 0; i < 5; ++i)
                EXPECT_EQ(client.GetIdeasModifiedAfter(0, ids), td::Unavailable);
        });
    for (auto& t : threads)
        t.join();
    EXPECT_LT(client.GetLongestRequestMs(), 20000);
    client.SetLongestRequestMs(20000);
    std::set<juce::String> ids;
    client.GetIdeasModifiedAfter(0, ids); // a quick refusal does not lower it
    EXPECT_EQ(client.GetLongestRequestMs(), 20000);
}
} // namespace
