// Two devices syncing through the reference service while the service fails
// one file of an idea once: the next pass of the device that fetched it
// brings the missing file, and both devices end with the same audio.

#include "../CloudSyncClient/SyncDeviceFixture.h"
#include "CloudServiceFixture.h"
#include "Support/TestSupport.h"

#include <gtest/gtest.h>

namespace
{
using td::test::CloudServiceProcess;
using td::test::SyncDevice;

struct FailedFetch
{
    const char* kind;    // the service's fault for the one download
    long long arg;       // its argument
    const char* notice;  // how the failure notice reports it
};

void PrintTo(const FailedFetch& fetch, std::ostream* out)
{
    *out << fetch.kind;
}

class CloudTwoDevicesRetryTest : public ::testing::TestWithParam<FailedFetch>
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(service.IsRunning()) << service.Errors();
        std::string userId;
        key = service.CreateUserAndLogOn("retry", "secret-1", &userId);
        ASSERT_FALSE(key.empty());
        const juce::String url(service.BaseUrl());
        a = std::make_unique<SyncDevice>(temp.GetChild("A"), url, key, userId, td::test::FastClientOptions());
        b = std::make_unique<SyncDevice>(temp.GetChild("B"), url, key, userId, td::test::FastClientOptions());
    }

    // The path of a file's download address as the service lists it.
    std::string DownloadPathOf(const juce::Uuid& uuid, const juce::String& name) const
    {
        const auto listing = juce::JSON::parse(juce::String(
            service.Request("GET", "/api/Tidemark/Idea?sessionKey=" + key + "&ideaId=" + uuid.toString().toStdString())));
        if (auto* ideas = listing.getProperty("Ideas", juce::var()).getArray())
            for (const auto& idea : *ideas)
                if (auto* files = idea.getProperty("Files", juce::var()).getArray())
                    for (const auto& file : *files)
                        if (file.getProperty("Name", "").toString() == name)
                        {
                            const auto address = file.getProperty("DownloadUrl", "").toString();
                            const auto afterHost = address.fromFirstOccurrenceOf("://", false, false)
                                                       .fromFirstOccurrenceOf("/", true, false);
                            return afterHost.upToFirstOccurrenceOf("?", false, false).toStdString();
                        }
        return {};
    }

    td::test::TempFolder temp;
    CloudServiceProcess service;
    std::string key;
    std::unique_ptr<SyncDevice> a;
    std::unique_ptr<SyncDevice> b;
};

TEST_P(CloudTwoDevicesRetryTest, AFileThatFailedOnceArrivesWithTheNextPass)
{
    const auto& fault = GetParam();
    const auto uuid = a->CreateIdea("Harbour Lights", 440.0);
    ASSERT_EQ(a->SyncAndWait(), td::Ok);
    ASSERT_FALSE(a->Sync().IsIdeaPendingSync(uuid));

    const auto takePath = DownloadPathOf(uuid, "take1.wav");
    ASSERT_FALSE(takePath.empty());
    ASSERT_TRUE(service.AddFault(takePath, fault.kind, fault.arg, {}, 1));

    // B learns of the idea, then fetches it whole (as opening it does); the
    // take fails once.
    ASSERT_EQ(b->SyncAndWait(), td::Ok);
    ASSERT_EQ(b->SyncAndWait(uuid), td::Ok);
    ASSERT_TRUE(b->DocumentOf(uuid).existsAsFile());
    ASSERT_FALSE(b->AudioOf(uuid, "take1.wav").existsAsFile());
    auto notices = b->Host().Notices();
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_TRUE(notices[0].startsWith("Idea Sync Failed")) << notices[0];
    EXPECT_TRUE(notices[0].contains(fault.notice)) << notices[0];
    EXPECT_TRUE(b->Sync().IsIdeaPendingSync(uuid));

    // The next pass of B brings what is missing.
    ASSERT_EQ(b->SyncAndWait(), td::Ok);
    const auto samplesA = td::test::ReadSamples(a->AudioOf(uuid, "take1.wav"));
    const auto samplesB = td::test::ReadSamples(b->AudioOf(uuid, "take1.wav"));
    ASSERT_FALSE(samplesA.empty());
    EXPECT_EQ(samplesA, samplesB);
    EXPECT_EQ(td::test::ReadSamples(a->AudioOf(uuid, uuid.toString() + ".wav")),
              td::test::ReadSamples(b->AudioOf(uuid, uuid.toString() + ".wav")));
    EXPECT_EQ(td::test::ReadBytes(a->DocumentOf(uuid)), td::test::ReadBytes(b->DocumentOf(uuid)));
    const auto summaryB = b->ReadSummary(uuid);
    EXPECT_EQ(static_cast<int>(summaryB.getProperty("Revision", 0)), 1);
    EXPECT_FALSE(static_cast<bool>(summaryB.getProperty("Modified", true)));
    EXPECT_FALSE(b->Sync().IsIdeaPendingSync(uuid));
    EXPECT_EQ(b->Host().Notices().size(), 1u);

    // In step now: a further pass fetches nothing and A is unchanged.
    const int fetches = b->Host().CountBegins(uuid, td::IIdeaSyncHost::Download);
    ASSERT_EQ(b->SyncAndWait(), td::Ok);
    ASSERT_EQ(a->SyncAndWait(), td::Ok);
    EXPECT_EQ(b->Host().CountBegins(uuid, td::IIdeaSyncHost::Download), fetches);
    EXPECT_EQ(td::test::ReadSamples(a->AudioOf(uuid, "take1.wav")), samplesA);
    EXPECT_EQ(b->Host().Notices().size(), 1u);
    EXPECT_TRUE(a->Host().Notices().empty());
}

INSTANTIATE_TEST_SUITE_P(OneFailure, CloudTwoDevicesRetryTest,
                         // (A busy service's 503 is not a failure: the
                         // download is simply left for the next pass.)
                         ::testing::Values(FailedFetch{"status", 500, "err = 1,500"},
                                           // The service dies after the headers: the
                                           // notice reports no HTTP status.
                                           FailedFetch{"truncated", 0, "err = 1,0\n"}),
                         [](const ::testing::TestParamInfo<FailedFetch>& info) { return std::string(info.param.kind); });
} // namespace
