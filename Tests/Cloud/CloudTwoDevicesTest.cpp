// Two devices (two data folders, each with the product's cloud client and
// its own request frame) syncing through one reference service.

#include "../CloudSyncClient/SyncDeviceFixture.h"
#include "CloudServiceFixture.h"
#include "Support/TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>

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

TEST_F(CloudTwoDevicesTest, AnIdeaEditedOnTwoDevicesInTurnKeepsEveryVersion)
{
    const auto uuid = a->CreateIdea("Tide", 200.0);
    ASSERT_EQ(a->SyncAndWait(), td::Ok);
    FetchOnB(uuid);

    SyncDevice* devices[] = {a.get(), b.get()};
    for (int round = 0; round < 4; ++round)
    {
        SCOPED_TRACE("round " + std::to_string(round));
        auto& editor = *devices[round % 2];
        auto& other = *devices[1 - round % 2];
        const auto name = "Tide " + juce::String(round);
        editor.ChangeIdea(uuid, name, 300.0 + 100.0 * round);
        ASSERT_EQ(editor.SyncAndWait(), td::Ok);
        ASSERT_EQ(other.SyncAndWait(), td::Ok);
        ASSERT_EQ(other.SyncAndWait(uuid), td::Ok);

        // The other device holds the version just made, at its revision.
        EXPECT_EQ(Text(other.DocumentOf(uuid)), Text(editor.DocumentOf(uuid)));
        EXPECT_EQ(td::test::ReadSamples(other.AudioOf(uuid, "take1.wav")),
                  td::test::ReadSamples(editor.AudioOf(uuid, "take1.wav")));
        for (auto* device : devices)
        {
            const auto summary = device->ReadSummary(uuid);
            EXPECT_EQ(static_cast<int>(summary.getProperty("Revision", 0)), round + 2);
            EXPECT_FALSE(static_cast<bool>(summary.getProperty("Modified", true)));
            EXPECT_EQ(summary.getProperty("Name", "").toString(), name);
            EXPECT_FALSE(device->Sync().IsIdeaPendingSync(uuid));
            EXPECT_TRUE(device->Host().Notices().empty());
            EXPECT_EQ(CountIdeaFolders(*device), 1);
        }
    }
}

// The open idea saved while a pass uploads it (the sync button saves it and
// then asks for a sync, also while a library pass runs; quitting saves too):
// the save is kept and sent by the next pass, and the other device gets the
// take it names.
TEST_F(CloudTwoDevicesTest, ASaveWhileItsIdeaIsUploadedIsSentByTheNextPass)
{
    const auto uuid = a->CreateIdea("Night Train", 440.0);
    std::atomic<int> saves{0};
    a->Host().onBegin = [&](const juce::Uuid& begun, td::IIdeaSyncHost::SyncType type, juce::uint64) {
        if (begun == uuid && type == td::IIdeaSyncHost::Upload && saves.fetch_add(1) == 0)
            a->SaveWithNewTake(uuid, "Night Train II", "take2.wav", 880.0);
    };
    ASSERT_EQ(a->SyncAndWait(), td::Ok);
    a->Host().onBegin = nullptr;
    ASSERT_EQ(saves.load(), 1);

    // Revision 1 is on the service; the save is still to be sent.
    const auto summary = a->ReadSummary(uuid);
    EXPECT_TRUE(a->Sync().IsIdeaPendingSync(uuid));
    EXPECT_TRUE(static_cast<bool>(summary.getProperty("Modified", false)));
    EXPECT_EQ(static_cast<int>(summary.getProperty("Revision", 0)), 1);
    EXPECT_EQ(summary.getProperty("Name", "").toString(), "Night Train II");

    ASSERT_EQ(a->SyncAndWait(), td::Ok);
    EXPECT_FALSE(a->Sync().IsIdeaPendingSync(uuid));
    EXPECT_EQ(static_cast<int>(a->ReadSummary(uuid).getProperty("Revision", 0)), 2);
    EXPECT_FALSE(static_cast<bool>(a->ReadSummary(uuid).getProperty("Modified", true)));

    FetchOnB(uuid);
    EXPECT_EQ(Text(b->DocumentOf(uuid)), Text(a->DocumentOf(uuid)));
    const auto take2 = td::test::ReadSamples(a->AudioOf(uuid, "take2.wav"));
    ASSERT_FALSE(take2.empty());
    EXPECT_EQ(td::test::ReadSamples(b->AudioOf(uuid, "take2.wav")), take2);
    EXPECT_EQ(b->ReadSummary(uuid).getProperty("Name", "").toString(), "Night Train II");
    EXPECT_TRUE(a->Host().Notices().empty());
    EXPECT_TRUE(b->Host().Notices().empty());
}

// Opening an idea asks for a pass of its own. Opened a second time there is
// nothing to fetch nor to send: the idea does not stay pending, and its
// deletion on the other device reaches this one.
TEST_F(CloudTwoDevicesTest, AnIdeaOpenedTwiceIsNotLeftPendingAndItsDeletionElsewhereArrives)
{
    const auto uuid = a->CreateIdea("Echo Valley", 220.0);
    ASSERT_EQ(a->SyncAndWait(), td::Ok);
    FetchOnB(uuid);
    EXPECT_FALSE(b->Sync().IsIdeaPendingSync(uuid));
    ASSERT_EQ(b->SyncAndWait(uuid), td::Ok);
    EXPECT_FALSE(b->Sync().IsIdeaPendingSync(uuid));

    ASSERT_EQ(a->Sync().DeleteIdeaOnCloud(uuid, false), td::Ok);
    ASSERT_EQ(b->SyncAndWait(), td::Ok);
    EXPECT_FALSE(b->DocumentOf(uuid).getParentDirectory().exists());
    EXPECT_FALSE(b->CacheFolder().getChildFile(uuid.toString() + ".json").exists());
    EXPECT_FALSE(b->CacheFolder().getChildFile(uuid.toString() + "_cloud.json").exists());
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
