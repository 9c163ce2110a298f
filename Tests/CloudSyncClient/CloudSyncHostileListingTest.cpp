// The listing as the sync passes read it: entries with hostile file names,
// file entries or download addresses are dropped by a real library pass and
// the single-idea passes after it, over the product's request frame, and
// nothing lands outside the idea's own folder.

#include "SyncDeviceFixture.h"
#include "Support/TestSupport.h"

#include <gtest/gtest.h>

namespace
{
using td::test::FakeCloudService;
using td::test::SyncDevice;

struct ListedIdea
{
    const char* what;
    juce::String uuid;          // empty: a fresh valid uuid
    juce::String fileName;      // "{uuid}" stands for "<uuid>.td"
    juce::String fileEntryName;
    juce::String url;           // "{ok}" stands for the service's address of the file
    bool summaryKept;           // the cloud summary is stored
    bool fileFetched;           // the listed file arrives (in the idea's Audio folder)
};

TEST(CloudSyncHostileListingTest, PassesDropHostileEntriesAndWriteOnlyInsideTheIdea)
{
    td::test::TempFolder temp;
    FakeCloudService service;
    const ListedIdea table[] = {
        {"good", {}, "{uuid}", "take.flac", "{ok}", true, true},
        {"no file name (the uuid names the document)", {}, "", "take.flac", "{ok}", true, true},
        {"parent file name", {}, "../x.td", "take.flac", "{ok}", false, false},
        {"absolute file name", {}, "/tmp/x.td", "take.flac", "{ok}", false, false},
        {"dots file name", {}, "...td", "take.flac", "{ok}", false, false},
        {"parent file entry", {}, "{uuid}", "../../../x", "{ok}", true, false},
        {"home file entry", {}, "{uuid}", "~/x", "{ok}", true, false},
        {"sub-folder file entry", {}, "{uuid}", "a/b.wav", "{ok}", true, false},
        {"hidden file entry", {}, "{uuid}", ".hidden", "{ok}", true, false},
        {"local file address", {}, "{uuid}", "take.flac", "file:///etc/hostname", true, false},
        {"another host", {}, "{uuid}", "take.flac", "https://elsewhere.invalid/x", true, false},
        {"uuid with a path", "../../x", "{uuid}", "take.flac", "{ok}", false, false},
    };

    std::vector<juce::String> uuids;
    juce::Array<juce::var> entries;
    for (const auto& row : table)
    {
        const auto uuid = row.uuid.isNotEmpty() ? row.uuid : juce::Uuid().toString();
        uuids.push_back(uuid);
        if (row.uuid.isEmpty())
        {
            FakeCloudService::StoredIdea stored;
            stored.ideaJson = "{\"UUID\":\"" + uuid + "\",\"Revision\":3}";
            stored.revision = 3;
            stored.files["take.flac"] = {"take bytes", 5, 3};
            service.Seed(uuid.toStdString(), stored);
        }
        const auto fileName = row.fileName.replace("{uuid}", uuid + ".td");
        const auto url = row.url.replace("{ok}", service.GetFileUrl(uuid, "take.flac"));
        const auto summary = "{\"UUID\":\"" + uuid + "\",\"FileName\":\"" + fileName + "\",\"Revision\":3}";
        entries.add(juce::JSON::parse("{\"State\":0,\"IdeaJson\":" + juce::JSON::toString(summary)
                                      + ",\"Files\":[{\"Name\":\"" + row.fileEntryName + "\",\"DownloadUrl\":\""
                                      + url + "\",\"ModificationTime\":5,\"Revision\":3}]}"));
    }
    // Set before the first request: the service's thread reads it.
    service.listingFilter = [entries](juce::var& listing) {
        if (auto* object = listing.getDynamicObject())
            object->setProperty("Ideas", entries);
    };

    td::CloudSync::Options options;
    options.web.connectTimeoutMs = 20000;
    options.web.requestLimitMs = 60000;
    const auto root = temp.GetChild("device");
    const auto outside = temp.GetChild("outside");
    outside.getChildFile("untouched.txt").create();
    SyncDevice device(root, service.GetBaseUrl(), "key", "user-1", options);

    ASSERT_EQ(device.SyncAndWait(), td::Ok);
    for (size_t i = 0; i < std::size(table); ++i)
        if (table[i].uuid.isEmpty())
            ASSERT_EQ(device.SyncAndWait(juce::Uuid(uuids[i])), td::Ok) << table[i].what;

    int refusedRows = 0;
    std::set<std::string> expectedIdeaFiles;
    for (size_t i = 0; i < std::size(table); ++i)
    {
        const auto& row = table[i];
        const auto summary = device.CacheFolder().getChildFile(uuids[i] + "_cloud.json");
        if (row.uuid.isEmpty())
            EXPECT_EQ(summary.existsAsFile(), row.summaryKept) << row.what;
        if (!row.summaryKept || !row.fileFetched)
            ++refusedRows;
        if (row.fileFetched)
        {
            const auto take = device.IdeasFolder().getChildFile(uuids[i]).getChildFile("Audio").getChildFile("take.flac");
            EXPECT_TRUE(take.existsAsFile()) << row.what;
            expectedIdeaFiles.insert(take.getRelativePathFrom(device.IdeasFolder()).toStdString());
        }
    }
    // Only the fetched files are in the ideas folder, only summaries named
    // after listed uuids in the cache, and nothing was written beside the
    // device.
    std::set<std::string> ideaFiles;
    for (const auto& [path, bytes] : td::test::SnapshotTree(device.IdeasFolder()))
        ideaFiles.insert(path);
    EXPECT_EQ(ideaFiles, expectedIdeaFiles);
    std::set<std::string> summaryNames;
    for (size_t i = 0; i < std::size(table); ++i)
        if (table[i].uuid.isEmpty())
            for (const auto* suffix : {"_cloud.json", ".json"})
                summaryNames.insert((uuids[i] + suffix).toStdString());
    for (const auto& [path, bytes] : td::test::SnapshotTree(device.CacheFolder()))
        EXPECT_EQ(summaryNames.count(path), 1u) << path;
    const auto beside = td::test::SnapshotTree(temp.GetFolder());
    for (const auto& [path, bytes] : beside)
        EXPECT_TRUE(juce::String(path).startsWith("device/") || path == "outside/untouched.txt") << path;
    EXPECT_GE(device.Sync().GetRefusedServiceValues(), refusedRows);
}
} // namespace
