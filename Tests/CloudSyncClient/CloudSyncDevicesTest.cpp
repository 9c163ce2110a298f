// Two devices (two data folders) against one service.

#include "CloudSync/CloudPendingList.h"
#include "SyncDeviceFixture.h"
#include "Support/TestSupport.h"

#include <gtest/gtest.h>

namespace
{
using td::test::FakeCloudService;
using td::test::SyncDevice;

class CloudSyncDevicesTest : public ::testing::Test
{
protected:
    td::test::TempFolder temp;
    FakeCloudService service;
    std::unique_ptr<SyncDevice> a = std::make_unique<SyncDevice>(temp.GetChild("A"), service.GetBaseUrl());
    std::unique_ptr<SyncDevice> b = std::make_unique<SyncDevice>(temp.GetChild("B"), service.GetBaseUrl());

    // B learns of the idea by a library pass and fetches it whole by a pass
    // of its own (as opening it does).
    void FetchOnB(const juce::Uuid& uuid)
    {
        ASSERT_EQ(b->SyncAndWait(), td::Ok);
        ASSERT_EQ(b->SyncAndWait(uuid), td::Ok);
    }

    static juce::String ReadSummaryName(const juce::String& ideaJson)
    {
        return juce::JSON::parse(ideaJson).getProperty("Name", "").toString();
    }

    static std::string Text(const juce::File& f)
    {
        const auto bytes = td::test::ReadBytes(f);
        return std::string(static_cast<const char*>(bytes.getData()), bytes.getSize());
    }
};

TEST_F(CloudSyncDevicesTest, AnIdeaCreatedOnOneDeviceAppearsWholeOnTheOther)
{
    const auto uuid = a->CreateIdea("Blue Harbour", 440.0);
    ASSERT_EQ(a->SyncAndWait(), td::Ok);
    EXPECT_TRUE(service.HasIdea(uuid.toString()));
    EXPECT_FALSE(a->Sync().IsIdeaPendingSync(uuid));
    EXPECT_EQ(a->Host().CountEnds(uuid, td::IIdeaSyncHost::Upload), 1);
    EXPECT_EQ(static_cast<int>(a->ReadSummary(uuid).getProperty("Revision", 0)), 1);
    EXPECT_FALSE(static_cast<bool>(a->ReadSummary(uuid).getProperty("Modified", true)));

    FetchOnB(uuid);
    ASSERT_TRUE(b->DocumentOf(uuid).existsAsFile());
    EXPECT_EQ(Text(b->DocumentOf(uuid)), Text(a->DocumentOf(uuid)));
    const auto samplesA = td::test::ReadSamples(a->AudioOf(uuid, "take1.wav"));
    const auto samplesB = td::test::ReadSamples(b->AudioOf(uuid, "take1.wav"));
    ASSERT_FALSE(samplesA.empty());
    EXPECT_EQ(samplesA, samplesB);
    // The preview arrives as the rendered file.
    EXPECT_TRUE(b->AudioOf(uuid, uuid.toString() + ".wav").existsAsFile());
    EXPECT_FALSE(b->AudioOf(uuid, uuid.toString() + ".flac").existsAsFile());
    // The summary on B is A's, at A's revision, not modified.
    const auto summaryB = b->ReadSummary(uuid);
    EXPECT_EQ(summaryB.getProperty("Name", "").toString(), "Blue Harbour");
    EXPECT_EQ(static_cast<int>(summaryB.getProperty("Revision", 0)), 1);
    EXPECT_FALSE(static_cast<bool>(summaryB.getProperty("Modified", true)));
    EXPECT_TRUE(b->Host().Notices().empty());
    EXPECT_GE(b->Host().CountEnds(uuid, td::IIdeaSyncHost::Download), 1);
}

TEST_F(CloudSyncDevicesTest, AChangeOnOneDeviceIsDownloadedByTheOther)
{
    const auto uuid = a->CreateIdea("Night Train", 330.0);
    ASSERT_EQ(a->SyncAndWait(), td::Ok);
    FetchOnB(uuid);

    b->ChangeIdea(uuid, "Night Train II", 660.0);
    ASSERT_EQ(b->SyncAndWait(), td::Ok);
    EXPECT_EQ(service.Ideas()[uuid.toString().toStdString()].revision, 2);

    ASSERT_EQ(a->SyncAndWait(), td::Ok);
    EXPECT_EQ(td::test::ReadSamples(a->AudioOf(uuid, "take1.wav")), td::test::ReadSamples(b->AudioOf(uuid, "take1.wav")));
    EXPECT_EQ(Text(a->DocumentOf(uuid)), Text(b->DocumentOf(uuid)));
    EXPECT_EQ(a->ReadSummary(uuid).getProperty("Name", "").toString(), "Night Train II");
    EXPECT_EQ(static_cast<int>(a->ReadSummary(uuid).getProperty("Revision", 0)), 2);
    EXPECT_TRUE(a->Host().Notices().empty());
}

TEST_F(CloudSyncDevicesTest, BothChangedMakesOneConflictCopyAndLosesNothing)
{
    const auto uuid = a->CreateIdea("Paper Moon", 300.0);
    ASSERT_EQ(a->SyncAndWait(), td::Ok);
    FetchOnB(uuid);

    a->ChangeIdea(uuid, "Paper Moon (A)", 500.0);
    b->ChangeIdea(uuid, "Paper Moon (B)", 700.0);
    const auto versionA = Text(a->DocumentOf(uuid));
    const auto versionB = Text(b->DocumentOf(uuid));
    ASSERT_EQ(a->SyncAndWait(), td::Ok);
    ASSERT_EQ(b->SyncAndWait(), td::Ok);

    // B kept its version as a copy and took A's for the idea.
    const auto notices = b->Host().Notices();
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_TRUE(notices[0].startsWith("Idea Sync Conflict"));
    EXPECT_TRUE(Text(b->DocumentOf(uuid)) == versionA);
    auto ideas = service.Ideas();
    ASSERT_EQ(ideas.size(), 2u);
    EXPECT_EQ(ideas[uuid.toString().toStdString()].files[(uuid.toString() + ".td").toStdString()].bytes, versionA);
    std::string copyUuid;
    for (const auto& [id, idea] : ideas)
        if (id != uuid.toString().toStdString())
            copyUuid = id;
    ASSERT_FALSE(copyUuid.empty());
    EXPECT_EQ(ideas[copyUuid].files[copyUuid + ".td"].bytes, versionB);
    EXPECT_EQ(ReadSummaryName(ideas[copyUuid].ideaJson), "Paper Moon (B) (copy)");

    // A further pass on each side changes nothing more.
    ASSERT_EQ(a->SyncAndWait(), td::Ok);
    ASSERT_EQ(b->SyncAndWait(), td::Ok);
    EXPECT_EQ(service.Ideas().size(), 2u);
    EXPECT_EQ(b->Host().Notices().size(), 1u);
    EXPECT_EQ(Text(a->DocumentOf(uuid)), versionA);
}

TEST_F(CloudSyncDevicesTest, AnIdeaDeletedOnOneDeviceGoesFromTheOtherButANeverUploadedOneStays)
{
    const auto uuid = a->CreateIdea("Old Song", 250.0);
    ASSERT_EQ(a->SyncAndWait(), td::Ok);
    FetchOnB(uuid);
    ASSERT_TRUE(b->DocumentOf(uuid).existsAsFile());

    // B has an idea of its own that never reached the service, and is not
    // even on the pending list any more.
    const auto local = b->CreateIdea("Only Here", 200.0);
    ASSERT_EQ(b->Sync().SetIdeaPendingSync(local, false), td::Ok);
    service.override = [&](const td::test::HttpRequest& r, td::test::HttpResponse& out) {
        if (r.method == "POST")
        {
            out = {200, "{\"Result\":1}", "application/json"};
            return true;
        }
        return false;
    };

    ASSERT_EQ(a->Sync().DeleteIdeaOnCloud(uuid, false), td::Ok);
    EXPECT_FALSE(service.HasIdea(uuid.toString()));

    ASSERT_EQ(b->SyncAndWait(), td::Ok);
    EXPECT_FALSE(b->DocumentOf(uuid).getParentDirectory().exists());
    EXPECT_FALSE(b->CacheFolder().getChildFile(uuid.toString() + ".json").exists());
    EXPECT_FALSE(b->CacheFolder().getChildFile(uuid.toString() + "_cloud.json").exists());
    EXPECT_TRUE(b->DocumentOf(local).existsAsFile());
    EXPECT_TRUE(b->CacheFolder().getChildFile(local.toString() + ".json").existsAsFile());
}

TEST_F(CloudSyncDevicesTest, ADownloadCutShortKeepsThePreviousFilesAndTheNextPassCompletes)
{
    const auto uuid = a->CreateIdea("Long Road", 320.0);
    ASSERT_EQ(a->SyncAndWait(), td::Ok);
    FetchOnB(uuid);
    const auto before = td::test::SnapshotTree(a->IdeasFolder());
    const auto summaryBefore = a->ReadSummary(uuid);

    b->ChangeIdea(uuid, "Long Road II", 640.0);
    ASSERT_EQ(b->SyncAndWait(), td::Ok);

    service.cutDownloadsBy = 100;
    ASSERT_EQ(a->SyncAndWait(), td::Ok);
    EXPECT_EQ(td::test::TreeDifferences(before, td::test::SnapshotTree(a->IdeasFolder())), std::vector<std::string>{});
    EXPECT_EQ(static_cast<int>(a->ReadSummary(uuid).getProperty("Revision", 0)),
              static_cast<int>(summaryBefore.getProperty("Revision", 0)));
    ASSERT_FALSE(a->Host().Notices().empty());
    EXPECT_TRUE(a->Host().Notices().back().startsWith("Idea Sync Failed"));

    service.cutDownloadsBy = 0;
    ASSERT_EQ(a->SyncAndWait(), td::Ok);
    EXPECT_EQ(Text(a->DocumentOf(uuid)), Text(b->DocumentOf(uuid)));
    EXPECT_EQ(td::test::ReadSamples(a->AudioOf(uuid, "take1.wav")), td::test::ReadSamples(b->AudioOf(uuid, "take1.wav")));
    EXPECT_EQ(static_cast<int>(a->ReadSummary(uuid).getProperty("Revision", 0)), 2);
}

TEST_F(CloudSyncDevicesTest, ASummaryThatNamesTheServiceStateIsNotPostedAgainOnEveryPass)
{
    // The service's state of an idea is told by its listing. A summary the
    // service holds whose own text names a state (a device's summary that
    // took one from a cloud copy stored while the idea was held in part, and
    // was posted so) is, once fetched, an idea in step on both devices: no
    // pass posts it again and again with nothing changed.
    const auto uuid = a->CreateIdea("Low Tide", 440.0);
    ASSERT_EQ(a->SyncAndWait(), td::Ok);
    const auto key = uuid.toString().toStdString();
    auto stored = service.Ideas()[key];
    auto summary = juce::JSON::parse(stored.ideaJson);
    ASSERT_TRUE(summary.isObject());
    summary.getDynamicObject()->setProperty("WebApiIdeaState", 1);
    stored.ideaJson = juce::JSON::toString(summary, true);
    service.Seed(key, stored);
    FetchOnB(uuid);

    // Passes on both devices, then two more rounds that must find nothing
    // to send.
    for (int round = 0; round < 2; ++round)
    {
        ASSERT_EQ(b->SyncAndWait(), td::Ok);
        ASSERT_EQ(a->SyncAndWait(), td::Ok);
    }
    const int settled = service.Ideas()[key].revision;
    EXPECT_LE(settled, stored.revision + 1);
    for (int round = 0; round < 2; ++round)
    {
        ASSERT_EQ(b->SyncAndWait(), td::Ok);
        ASSERT_EQ(a->SyncAndWait(), td::Ok);
    }
    EXPECT_EQ(service.Ideas()[key].revision, settled);
    EXPECT_FALSE(service.Ideas()[key].ideaJson.contains("WebApiIdeaState"));
    EXPECT_EQ(a->ReadSummary(uuid).getProperty("Name", "").toString(), "Low Tide");
    EXPECT_EQ(b->ReadSummary(uuid).getProperty("Name", "").toString(), "Low Tide");
}
} // namespace
