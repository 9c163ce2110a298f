// The download's commit never replaces a file a writer holds under its lock
// (a take being recorded under that name, which would go on being written
// into a file no path names): the download fails with a log line and the
// file stays as it is; once the writer lets go, the same download replaces
// it. And the commit of an idea whose files are all here already (nothing
// to fetch) writes its summary holding the idea's lock.

#include "CloudSync/CloudFileTransfer.h"
#include "CloudSync/CloudIdeaFiles.h"
#include "LocalHttpFixture.h"
#include "SyncDeviceFixture.h"
#include "Support/TestSupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <mutex>
#include <vector>

namespace
{
using td::test::HttpRequest;
using td::test::HttpResponse;
using td::test::LocalHttpServer;

std::string FileText(const juce::File& f)
{
    const auto block = td::test::ReadBytes(f);
    return std::string(static_cast<const char*>(block.getData()), block.getSize());
}

ino_t InodeOf(const juce::File& f)
{
    struct stat st
    {
    };
    return ::stat(f.getFullPathName().toRawUTF8(), &st) == 0 ? st.st_ino : 0;
}

TEST(CloudDownloadCommit, AFileAWriterHoldsIsNeverReplaced)
{
    const std::string body(200000, 'd');
    LocalHttpServer server([&](const HttpRequest&) { return HttpResponse{200, body}; });
    const struct
    {
        const char* what;
        bool held;
    } cases[] = {{"a writer holds the destination", true}, {"nobody holds it", false}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        td::test::TempFolder temp;
        const auto dest = temp.GetChild("Track 2.flac");
        ASSERT_TRUE(dest.replaceWithText("being recorded"));
        const ino_t before = InodeOf(dest);
        td::test::FileLockHolder writer(dest);
        ASSERT_TRUE(writer.Held());
        if (!c.held)
            writer.Release();

        td::CloudFileDownload download(juce::URL(server.GetBaseAddress() + "/file"), dest, nullptr);
        download.Start();
        ASSERT_TRUE(download.WaitForEnd(20000));
        const auto outcome = download.GetOutcome();
        EXPECT_EQ(!c.held, outcome.ok) << outcome.error;
        if (c.held)
        {
            EXPECT_TRUE(FileText(dest) == "being recorded") << "the file the writer holds was written over";
            EXPECT_EQ(before, InodeOf(dest)) << "the file the writer holds was replaced";
        }
        else
        {
            EXPECT_TRUE(FileText(dest) == body);
        }
        // No temporary file is left beside it.
        EXPECT_EQ(temp.GetFolder().getNumberOfChildFiles(juce::File::findFiles, ".*"), 0);
    }
}

// The changes of an idea's files the client makes, each with whether the
// idea's lock was held by someone then (nobody else could take it).
std::mutex g_changesMutex;
std::vector<std::pair<juce::String, bool>> g_changes;

void NoteChange(const juce::File& ideaFolder, const juce::File& changed)
{
    const bool held = !ideaFolder.isDirectory() || !td::TakeIdeaLock(ideaFolder).has_value();
    std::lock_guard<std::mutex> lock(g_changesMutex);
    g_changes.emplace_back(changed.getFileName(), held);
}

// An idea whose newer revision in the cloud changed none of its files: the
// pass decides to fetch it, finds every file here, and only its summary
// takes the cloud's revision, holding the idea's lock until it is written.
TEST(CloudDownloadCommit, NothingToFetchWritesTheSummaryHoldingTheIdeasLock)
{
    td::test::TempFolder temp;
    td::test::FakeCloudService service;
    td::test::SyncDevice a(temp.GetChild("A"), service.GetBaseUrl());
    td::test::SyncDevice b(temp.GetChild("B"), service.GetBaseUrl());
    const auto uuid = a.CreateIdea("Still Water", 440.0);
    ASSERT_EQ(a.SyncAndWait(), td::Ok);
    ASSERT_EQ(b.SyncAndWait(), td::Ok);
    ASSERT_EQ(b.SyncAndWait(uuid), td::Ok);
    ASSERT_EQ(b.SavedRevision(uuid), 1);

    // Revision 2 renames the idea and changes no file.
    auto ideas = service.Ideas();
    auto stored = ideas[uuid.toString().toStdString()];
    auto json = juce::JSON::parse(stored.ideaJson);
    json.getDynamicObject()->setProperty("Revision", 2);
    json.getDynamicObject()->setProperty("Name", "Still Water, renamed");
    stored.ideaJson = td::IdeaJsonToText(json);
    stored.revision = 2;
    service.Seed(uuid.toString().toStdString(), stored);

    {
        std::lock_guard<std::mutex> lock(g_changesMutex);
        g_changes.clear();
    }
    const int begins = b.Host().CountBegins(uuid, td::IIdeaSyncHost::Download);
    td::cloud::SetIdeaChangeHookForTests(&NoteChange);
    const auto result = b.SyncAndWait(uuid);
    td::cloud::SetIdeaChangeHookForTests(nullptr);
    ASSERT_EQ(result, td::Ok);
    EXPECT_EQ(b.Host().CountBegins(uuid, td::IIdeaSyncHost::Download), begins + 1)
        << "the pass did not decide to fetch it";

    const auto summary = b.ReadSummary(uuid);
    EXPECT_EQ(static_cast<int>(summary.getProperty("Revision", 0)), 2);
    EXPECT_EQ(summary.getProperty("Name", "").toString(), "Still Water, renamed");
    std::lock_guard<std::mutex> lock(g_changesMutex);
    bool written = false;
    for (const auto& [name, held] : g_changes)
        if (name == uuid.toString() + ".json")
        {
            written = true;
            EXPECT_TRUE(held) << "the summary was written without the idea's lock";
        }
    EXPECT_TRUE(written) << "the summary was not written by the client's change of it";
}
} // namespace
