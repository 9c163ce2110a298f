// What a sync pass must never do: delete an idea the service never had or
// one that still waits, or overwrite a newer cloud version.

#include "SyncDeviceFixture.h"
#include "Model/IdeaJsonFiles.h"
#include "Support/TestSupport.h"

#include <gtest/gtest.h>

namespace
{
using td::test::FakeCloudService;
using td::test::SyncDevice;

class CloudSyncSafeguardsTest : public ::testing::Test
{
protected:
    td::test::TempFolder temp;
    FakeCloudService service;
    std::unique_ptr<SyncDevice> a = std::make_unique<SyncDevice>(temp.GetChild("A"), service.GetBaseUrl());
};

TEST_F(CloudSyncSafeguardsTest, IdeasGoneFromTheServiceAreDeletedOnlyWhenThatIsSafe)
{
    // Four uploaded ideas, then the service loses all of them.
    const auto plain = a->CreateIdea("Plain", 200.0);
    const auto pending = a->CreateIdea("Pending", 210.0);
    const auto open = a->CreateIdea("Open", 220.0);
    const auto stranger = a->CreateIdea("Someone Else's", 230.0);
    ASSERT_EQ(a->SyncAndWait(), td::Ok);
    for (const auto& uuid : {plain, pending, open, stranger})
        ASSERT_EQ(a->Sync().DeleteIdeaOnCloud(uuid, false), td::Ok);

    ASSERT_EQ(a->Sync().SetIdeaPendingSync(pending, true), td::Ok); // saved again here
    a->Host().openIdea = open;                                        // open with unsaved changes
    a->Host().openChanged = true;
    auto json = a->ReadSummary(stranger);
    json.getDynamicObject()->setProperty("UserId", "user-2");
    td::WriteIdeaJsonFile(a->CacheFolder().getChildFile(stranger.toString() + ".json"), td::IdeaJsonToText(json));
    auto cloud = a->ReadSummary(stranger, true);
    cloud.getDynamicObject()->setProperty("UserId", "user-2");
    td::WriteIdeaJsonFile(a->CacheFolder().getChildFile(stranger.toString() + "_cloud.json"), td::IdeaJsonToText(cloud));
    // A summary whose uuid names a folder that is not its own idea's.
    const auto decoy = a->IdeasFolder().getChildFile("keep");
    decoy.createDirectory();
    decoy.getChildFile("keep.td").replaceWithText("not an idea of the service");
    auto forged = a->ReadSummary(plain, true);
    forged.getDynamicObject()->setProperty("UUID", "keep");
    td::WriteIdeaJsonFile(a->CacheFolder().getChildFile("keep_cloud.json"), td::IdeaJsonToText(forged));

    service.override = [](const td::test::HttpRequest& r, td::test::HttpResponse& out) {
        if (r.method != "POST")
            return false;
        out = {200, "{\"Result\":1}", "application/json"}; // nothing gets uploaded again
        return true;
    };
    ASSERT_EQ(a->SyncAndWait(), td::Ok);

    EXPECT_FALSE(a->DocumentOf(plain).getParentDirectory().exists());
    EXPECT_FALSE(a->CacheFolder().getChildFile(plain.toString() + ".json").exists());
    // Saved again here: the save is kept as a new idea, sent by a later
    // pass; the idea itself goes, as the service did.
    EXPECT_FALSE(a->DocumentOf(pending).existsAsFile());
    juce::StringArray copies;
    for (const auto& folder : a->IdeasFolder().findChildFiles(juce::File::findDirectories, false))
        if (!juce::StringArray{plain.toString(), pending.toString(), open.toString(), stranger.toString(), "keep"}
                 .contains(folder.getFileName()))
            copies.add(folder.getFileName());
    ASSERT_EQ(copies.size(), 1) << copies.joinIntoString(", ");
    const juce::Uuid copy(copies[0]);
    EXPECT_TRUE(a->DocumentOf(copy).existsAsFile());
    EXPECT_TRUE(a->ReadSummary(copy).getProperty("Name", "").toString().startsWith("Pending"));
    EXPECT_TRUE(a->Sync().IsIdeaPendingSync(copy));
    EXPECT_TRUE(a->DocumentOf(open).existsAsFile());
    EXPECT_TRUE(a->DocumentOf(stranger).existsAsFile());
    EXPECT_TRUE(decoy.getChildFile("keep.td").existsAsFile());
    EXPECT_TRUE(a->IdeasFolder().isDirectory());
}

TEST_F(CloudSyncSafeguardsTest, AConflictFoundWhileUploadingKeepsTheNewerCloudVersion)
{
    const auto uuid = a->CreateIdea("Two Minds", 300.0);
    ASSERT_EQ(a->SyncAndWait(), td::Ok);
    // Another device has posted revision 5, and the service still gathers
    // its files (state 6): the download stage leaves the idea alone.
    auto ideas = service.Ideas();
    auto stored = ideas[uuid.toString().toStdString()];
    auto cloudJson = juce::JSON::parse(stored.ideaJson);
    cloudJson.getDynamicObject()->setProperty("Revision", 5);
    stored.ideaJson = td::IdeaJsonToText(cloudJson);
    stored.revision = 5;
    stored.files[(uuid.toString() + ".td").toStdString()].bytes = "the other device's version";
    service.Seed(uuid.toString().toStdString(), stored);
    service.listingFilter = [](juce::var& listing) {
        if (auto* entries = listing.getProperty("Ideas", juce::var()).getArray())
            for (auto& e : *entries)
                e.getDynamicObject()->setProperty("State", 6);
    };
    a->ChangeIdea(uuid, "Two Minds (here)", 600.0);
    ASSERT_EQ(a->SyncAndWait(), td::Ok);

    // The cloud version is untouched; the device version went up as a copy.
    ideas = service.Ideas();
    EXPECT_EQ(ideas[uuid.toString().toStdString()].revision, 5);
    EXPECT_EQ(ideas[uuid.toString().toStdString()].files[(uuid.toString() + ".td").toStdString()].bytes,
              "the other device's version");
    // The copy is a new idea here, pending, and goes up with the next pass.
    EXPECT_EQ(a->IdeasFolder().getNumberOfChildFiles(juce::File::findDirectories), 2);
    ASSERT_EQ(a->SyncAndWait(), td::Ok);
    ideas = service.Ideas();
    EXPECT_EQ(ideas.size(), 2u);
    EXPECT_EQ(ideas[uuid.toString().toStdString()].revision, 5);
    // The source is no longer marked modified: a later pass fetches the
    // cloud version into it.
    EXPECT_FALSE(static_cast<bool>(a->ReadSummary(uuid).getProperty("Modified", true)));
    EXPECT_EQ(a->LastSyncTime(), 0);
}
} // namespace
