// Two devices (two data folders, each with the product's cloud client and
// its own request frame) syncing through one reference service.

#include "../CloudSyncClient/SyncDeviceFixture.h"
#include "CloudServiceFixture.h"
#include "Support/TestSupport.h"

#include <gtest/gtest.h>

namespace
{
using td::test::CloudServiceProcess;
using td::test::SyncDevice;

class CloudTwoDevicesTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(service.IsRunning()) << service.Errors();
        std::string userId;
        const auto key = service.CreateUserAndLogOn("duo", "secret-1", &userId);
        ASSERT_FALSE(key.empty());
        const juce::String url(service.BaseUrl());
        a = std::make_unique<SyncDevice>(temp.GetChild("A"), url, key, userId, td::test::FastClientOptions());
        b = std::make_unique<SyncDevice>(temp.GetChild("B"), url, key, userId, td::test::FastClientOptions());
    }

    // B learns of the idea by a library pass and fetches it whole by a pass
    // of its own (as opening it does).
    void FetchOnB(const juce::Uuid& uuid)
    {
        ASSERT_EQ(b->SyncAndWait(), td::Ok);
        ASSERT_EQ(b->SyncAndWait(uuid), td::Ok);
    }

    static std::string Text(const juce::File& f)
    {
        const auto bytes = td::test::ReadBytes(f);
        return std::string(static_cast<const char*>(bytes.getData()), bytes.getSize());
    }

    static int CountIdeaFolders(SyncDevice& device)
    {
        return device.IdeasFolder().getNumberOfChildFiles(juce::File::findDirectories);
    }

    td::test::TempFolder temp;
    CloudServiceProcess service;
    std::unique_ptr<SyncDevice> a;
    std::unique_ptr<SyncDevice> b;
};

TEST_F(CloudTwoDevicesTest, AnIdeaMadeOnOneDeviceArrivesWholeOnTheOther)
{
    const auto uuid = a->CreateIdea("Blue Harbour", 440.0);
    ASSERT_EQ(a->SyncAndWait(), td::Ok);
    EXPECT_FALSE(a->Sync().IsIdeaPendingSync(uuid));
    EXPECT_EQ(static_cast<int>(a->ReadSummary(uuid).getProperty("Revision", 0)), 1);

    FetchOnB(uuid);
    ASSERT_TRUE(b->DocumentOf(uuid).existsAsFile());
    EXPECT_EQ(Text(b->DocumentOf(uuid)), Text(a->DocumentOf(uuid)));
    const auto samplesA = td::test::ReadSamples(a->AudioOf(uuid, "take1.wav"));
    const auto samplesB = td::test::ReadSamples(b->AudioOf(uuid, "take1.wav"));
    ASSERT_FALSE(samplesA.empty());
    EXPECT_EQ(samplesA, samplesB);
    const auto summaryB = b->ReadSummary(uuid);
    EXPECT_EQ(summaryB.getProperty("Name", "").toString(), "Blue Harbour");
    EXPECT_EQ(static_cast<int>(summaryB.getProperty("Revision", 0)), 1);
    EXPECT_FALSE(static_cast<bool>(summaryB.getProperty("Modified", true)));
    EXPECT_TRUE(b->Host().Notices().empty());

    // A change on B comes back to A.
    b->ChangeIdea(uuid, "Blue Harbour II", 660.0);
    ASSERT_EQ(b->SyncAndWait(), td::Ok);
    ASSERT_EQ(a->SyncAndWait(), td::Ok);
    ASSERT_EQ(a->SyncAndWait(uuid), td::Ok);
    EXPECT_EQ(td::test::ReadSamples(a->AudioOf(uuid, "take1.wav")), td::test::ReadSamples(b->AudioOf(uuid, "take1.wav")));
    EXPECT_EQ(Text(a->DocumentOf(uuid)), Text(b->DocumentOf(uuid)));
    EXPECT_EQ(a->ReadSummary(uuid).getProperty("Name", "").toString(), "Blue Harbour II");
    EXPECT_EQ(static_cast<int>(a->ReadSummary(uuid).getProperty("Revision", 0)), 2);
    EXPECT_TRUE(a->Host().Notices().empty());
}

TEST_F(CloudTwoDevicesTest, BothChangedMakesOneConflictCopyAndLosesNothing)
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
    ASSERT_EQ(b->SyncAndWait(uuid), td::Ok);

    // B kept its version as a copy and took A's for the idea.
    const auto notices = b->Host().Notices();
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_TRUE(notices[0].startsWith("Idea Sync Conflict"));
    EXPECT_EQ(Text(b->DocumentOf(uuid)), versionA);
    ASSERT_EQ(CountIdeaFolders(*b), 2);

    // The copy reaches A whole; further passes change nothing more.
    ASSERT_EQ(a->SyncAndWait(), td::Ok);
    ASSERT_EQ(b->SyncAndWait(), td::Ok);
    ASSERT_EQ(a->SyncAndWait(), td::Ok);
    EXPECT_EQ(CountIdeaFolders(*a), 2);
    EXPECT_EQ(CountIdeaFolders(*b), 2);
    EXPECT_EQ(b->Host().Notices().size(), 1u);
    EXPECT_EQ(Text(a->DocumentOf(uuid)), versionA);
    bool copyFound = false;
    for (const auto& folder : a->IdeasFolder().findChildFiles(juce::File::findDirectories, false))
    {
        const juce::Uuid copy(folder.getFileName());
        if (copy == uuid)
            continue;
        ASSERT_EQ(a->SyncAndWait(copy), td::Ok);
        EXPECT_EQ(Text(a->DocumentOf(copy)), versionB);
        EXPECT_EQ(a->ReadSummary(copy).getProperty("Name", "").toString(), "Paper Moon (B) (copy)");
        copyFound = true;
    }
    EXPECT_TRUE(copyFound);
}

TEST_F(CloudTwoDevicesTest, AnIdeaDeletedOnOneDeviceGoesFromTheOtherButANeverUploadedOneStays)
{
    const auto uuid = a->CreateIdea("Old Song", 250.0);
    ASSERT_EQ(a->SyncAndWait(), td::Ok);
    FetchOnB(uuid);
    ASSERT_TRUE(b->DocumentOf(uuid).existsAsFile());

    // B has an idea of its own that never reached the service, and is not
    // even on the pending list any more.
    const auto local = b->CreateIdea("Only Here", 200.0);
    ASSERT_EQ(b->Sync().SetIdeaPendingSync(local, false), td::Ok);

    ASSERT_EQ(a->Sync().DeleteIdeaOnCloud(uuid, false), td::Ok);
    ASSERT_EQ(b->SyncAndWait(), td::Ok);
    EXPECT_FALSE(b->DocumentOf(uuid).getParentDirectory().exists());
    EXPECT_FALSE(b->CacheFolder().getChildFile(uuid.toString() + ".json").exists());
    EXPECT_FALSE(b->CacheFolder().getChildFile(uuid.toString() + "_cloud.json").exists());
    EXPECT_TRUE(b->DocumentOf(local).existsAsFile());
    EXPECT_TRUE(b->CacheFolder().getChildFile(local.toString() + ".json").existsAsFile());
}
} // namespace
