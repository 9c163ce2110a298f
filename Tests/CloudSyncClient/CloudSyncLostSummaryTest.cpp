// An idea whose device summary was lost (the document is still there) is
// given a summary again from its document by the next pass, and uploaded.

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
} // namespace
