// Ideas whose device summary was lost while the document is still there.
// One the service never had is given a summary again from its document by
// the next pass, and uploaded; for one the service holds, nothing tells which
// revision the document was made on, so a save over the cloud's version is
// kept as a copy.

#include "CloudSync/CloudSyncDecision.h"
#include "Model/IdeaJsonFiles.h"
#include "Model/TDDocument.h"
#include "SyncDeviceFixture.h"
#include "Support/TestSupport.h"

#include <gtest/gtest.h>

namespace
{
using td::test::FakeCloudService;
using td::test::SyncDevice;

TEST(CloudSyncLostSummaryTest, AnIdeaWithoutItsSummaryIsUploadedWithARebuiltOne)
{
    td::test::TempFolder temp;
    FakeCloudService service;
    td::CloudSync::Options options;
    options.web.connectTimeoutMs = 20000;
    options.web.requestLimitMs = 60000;
    SyncDevice device(temp.GetChild("A"), service.GetBaseUrl(), "key", "user-1", options);

    // A real idea document, saved, then placed in the device's ideas folder.
    juce::File saved;
    {
        td::TDDocument document(".td", "*.td", "Open Idea", "Save Idea", "TidemarkPlugin", "1.0.0");
        ASSERT_EQ(document.Initialize({}), td::Ok);
        ASSERT_EQ(document.SaveToFile(), td::Ok);
        saved = document.getFile();
    }
    const juce::Uuid uuid(saved.getFileNameWithoutExtension());
    ASSERT_FALSE(uuid.isNull());
    const auto folder = device.IdeasFolder().getChildFile(uuid.toString());
    ASSERT_TRUE(saved.getParentDirectory().copyDirectoryTo(folder));
    ASSERT_TRUE(device.DocumentOf(uuid).existsAsFile());
    const auto summary = device.CacheFolder().getChildFile(uuid.toString() + ".json");
    ASSERT_FALSE(summary.exists());
    ASSERT_EQ(device.Sync().SetIdeaPendingSync(uuid, true), td::Ok);

    ASSERT_EQ(device.SyncAndWait(), td::Ok);
    ASSERT_TRUE(service.HasIdea(uuid.toString()));
    const auto stored = service.Ideas()[uuid.toString().toStdString()];
    EXPECT_EQ(stored.files.count((uuid.toString() + ".td").toStdString()), 1u);
    EXPECT_EQ(stored.files.at((uuid.toString() + ".td").toStdString()).bytes,
              [&] {
                  const auto bytes = td::test::ReadBytes(device.DocumentOf(uuid));
                  return std::string(static_cast<const char*>(bytes.getData()), bytes.getSize());
              }());
    const auto rebuilt = device.ReadSummary(uuid);
    EXPECT_EQ(rebuilt.getProperty("UUID", "").toString(), uuid.toString());
    EXPECT_EQ(static_cast<int>(rebuilt.getProperty("Revision", 0)), 1);
    EXPECT_FALSE(static_cast<bool>(rebuilt.getProperty("Modified", true)));
    EXPECT_FALSE(device.Sync().IsIdeaPendingSync(uuid));
}

// A save asks, before it writes, whether its edit may go up as the next
// revision (when the cloud's version changed since the last sync). With the
// summary lost, the edit counts as made on no revision the cloud has: it is
// kept as a copy, and the notice names the idea as its document does.
TEST(CloudSyncLostSummaryTest, ASaveWithoutItsSummaryOverTheCloudsVersionIsACopy)
{
    td::test::TempFolder temp;
    FakeCloudService service;
    td::CloudSync::Options options;
    options.web.connectTimeoutMs = 20000;
    options.web.requestLimitMs = 60000;
    SyncDevice device(temp.GetChild("A"), service.GetBaseUrl(), "key", "user-1", options);

    juce::File saved;
    {
        td::TDDocument document(".td", "*.td", "Open Idea", "Save Idea", "TidemarkPlugin", "1.0.0");
        ASSERT_EQ(document.Initialize({}), td::Ok);
        document.GetIdea()->GetAttributes().SetName("Sea Glass");
        document.changed();
        ASSERT_EQ(document.SaveToFile(), td::Ok);
        saved = document.getFile();
    }
    const juce::Uuid uuid(saved.getFileNameWithoutExtension());
    ASSERT_TRUE(saved.getParentDirectory().copyDirectoryTo(device.IdeasFolder().getChildFile(uuid.toString())));
    ASSERT_EQ(device.Sync().SetIdeaPendingSync(uuid, true), td::Ok);
    ASSERT_EQ(device.SyncAndWait(), td::Ok);
    ASSERT_TRUE(service.HasIdea(uuid.toString()));
    ASSERT_EQ(static_cast<int>(device.ReadSummary(uuid, true).getProperty("Revision", 0)), 1);

    // The document renamed here; then its summary is lost.
    const auto document = device.DocumentOf(uuid);
    {
        td::TDDocument edit(".td", "*.td", "Open Idea", "Save Idea", "TidemarkPlugin", "1.0.0");
        ASSERT_EQ(edit.Initialize(document.getFullPathName().toStdString()), td::Ok);
        ASSERT_EQ(edit.LoadFromFile(document), td::Ok);
        edit.GetIdea()->GetAttributes().SetName("Sea Glass, edited here");
        edit.changed();
        ASSERT_EQ(edit.SaveToFile(), td::Ok);
    }
    ASSERT_TRUE(device.CacheFolder().getChildFile(uuid.toString() + ".json").deleteFile());

    const struct
    {
        const char* what;
        bool save;           // asked by a save (the device copy counts as modified)
        bool loseCloudCopy;  // the cloud copy is lost as well
        int action;
    } cases[] = {
        {"a save, the cloud copy there", true, false, td::SyncDecision::kConflict},
        {"no save", false, false, td::SyncDecision::kInSync},
        {"a save, the cloud copy lost too", true, true, td::SyncDecision::kInSync},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        if (c.loseCloudCopy)
            device.CacheFolder().getChildFile(uuid.toString() + "_cloud.json").deleteFile();
        const auto before = device.Host().Notices().size();
        EXPECT_EQ(device.Sync().GetSyncAction(document, nullptr, true, c.save), c.action);
        const auto notices = device.Host().Notices();
        if (c.action == td::SyncDecision::kConflict)
        {
            ASSERT_EQ(notices.size(), before + 1);
            EXPECT_TRUE(notices.back().startsWith("Idea Sync Conflict")) << notices.back();
            EXPECT_TRUE(notices.back().contains("'Sea Glass, edited here'")) << notices.back();
        }
        else
        {
            EXPECT_EQ(notices.size(), before);
        }
        // Deciding writes nothing.
        EXPECT_FALSE(device.CacheFolder().getChildFile(uuid.toString() + ".json").exists());
    }
}
} // namespace
