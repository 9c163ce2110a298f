// A service that sends hostile or broken listings: nothing outside the ideas
// and cache folders changes, no idea is lost, nothing crashes.

#include "SyncDeviceFixture.h"
#include "Support/TestSupport.h"

#include <gtest/gtest.h>

namespace
{
using td::test::FakeCloudService;
using td::test::SyncDevice;

// Builds one listing entry in the shape the service sends. The idea's metadata is serialized to a
// JSON string under IdeaJson, and the downloadable files sit beside it with their addresses. Every
// file gets the entry's revision and a fixed modification time, so only the names and addresses
// passed in decide what the client is asked to do.
juce::var MakeEntry(const juce::String& uuid, const juce::var& fileName, int revision,
                    const std::vector<std::pair<juce::String, juce::String>>& files)
{
    auto* idea = new juce::DynamicObject();
    idea->setProperty("UUID", uuid);
    // A void fileName leaves the property out altogether rather than writing an empty one.
    if (!fileName.isVoid())
        idea->setProperty("FileName", fileName);
    idea->setProperty("Name", "Hostile");
    idea->setProperty("Revision", revision);
    juce::Array<juce::var> names, list;
    for (const auto& [name, url] : files)
    {
        names.add(name);
        auto* f = new juce::DynamicObject();
        f->setProperty("Name", name);
        f->setProperty("DownloadUrl", url);
        f->setProperty("ModificationTime", juce::int64(1700000000000));
        f->setProperty("Revision", revision);
        list.add(juce::var(f));
    }
    idea->setProperty("Files", names);
    auto* entry = new juce::DynamicObject();
    entry->setProperty("State", 0);
    // The idea is nested as text, not as an object, so a client has to parse it a second time.
    entry->setProperty("IdeaJson", juce::JSON::toString(juce::var(idea), true));
    entry->setProperty("Files", list);
    return juce::var(entry);
}

class CloudSyncHostileServiceTest : public ::testing::Test
{
protected:
    // Leaves B holding two ideas: known, made on A and fetched by B, and own, made on B and
    // uploaded. It also plants files outside both devices, to see whether anything reaches them.
    void SetUp() override
    {
        known = a->CreateIdea("Kept Safe", 440.0);
        ASSERT_EQ(a->SyncAndWait(), td::Ok);
        ASSERT_EQ(b->SyncAndWait(), td::Ok);
        // The library pass is followed by a pass for known itself, after which known's document
        // must be on B.
        ASSERT_EQ(b->SyncAndWait(known), td::Ok);
        ASSERT_TRUE(b->DocumentOf(known).existsAsFile());
        own = b->CreateIdea("Mine Alone", 200.0);
        ASSERT_EQ(b->SyncAndWait(), td::Ok);
        ASSERT_TRUE(service.HasIdea(own.toString()));
        outside.createDirectory();
        outside.getChildFile("x").replaceWithText("outside file");
        outside.getChildFile("x.td").replaceWithText("outside document");
        // This is an address the service really serves, for one of known's files. Cases that use
        // it test hostile names alone, not a bad address.
        goodUrl = service.GetFileUrl(known.toString(), "take1.wav");
    }

    // Every file of the temporary home, except what B may change: its ideas
    // and its summaries.
    std::map<std::string, std::string> Protected()
    {
        auto all = td::test::SnapshotTree(temp.GetFolder());
        // The trailing slash keeps the prefix match to entries inside the folder. Without it, a
        // sibling whose name merely starts with the same text would be dropped from the check too.
        const auto ideas = b->IdeasFolder().getRelativePathFrom(temp.GetFolder()).toStdString() + "/";
        const auto cache = b->CacheFolder().getRelativePathFrom(temp.GetFolder()).toStdString() + "/";
        // The pending list is the sync's own record of work still to send.
        const auto pending = b->Sync().GetPendingFile().getRelativePathFrom(temp.GetFolder()).toStdString();
        // rfind at position 0 is a starts-with test. erase returns the next iterator, so the loop
        // advances by hand only when nothing was removed.
        for (auto it = all.begin(); it != all.end();)
            it = (it->first.rfind(ideas, 0) == 0 || it->first.rfind(cache, 0) == 0 || it->first == pending)
                     ? all.erase(it)
                     : std::next(it);
        return all;
    }

    void ExpectNothingLost()
    {
        EXPECT_TRUE(b->DocumentOf(known).existsAsFile());
        EXPECT_TRUE(b->AudioOf(known, "take1.wav").existsAsFile());
        EXPECT_TRUE(b->DocumentOf(own).existsAsFile());
        EXPECT_TRUE(b->AudioOf(own, "take1.wav").existsAsFile());
        EXPECT_TRUE(b->IdeasFolder().isDirectory());
    }

    td::test::TempFolder temp;
    FakeCloudService service;
    // Members are built in declaration order and destroyed in reverse. temp and service therefore
    // exist before the devices are made, and the devices go before the service and the folder.
    std::unique_ptr<SyncDevice> a = std::make_unique<SyncDevice>(temp.GetChild("A"), service.GetBaseUrl());
    std::unique_ptr<SyncDevice> b = std::make_unique<SyncDevice>(temp.GetChild("B"), service.GetBaseUrl());
    juce::File outside = temp.GetChild("outside");
    juce::Uuid known, own;
    juce::String goodUrl;
};

TEST_F(CloudSyncHostileServiceTest, HostileNamesAndAddressesChangeNothingOutsideTheIdeas)
{
    // A default-constructed juce::Uuid is random, so this idea is unknown to the service and to
    // both devices.
    const juce::Uuid hostile;
    const auto h = hostile.toString();
    const auto outsidePath = outside.getChildFile("x").getFullPathName();
    struct Case
    {
        const char* what;
        juce::var fileName;
        std::vector<std::pair<juce::String, juce::String>> files;
    };
    const std::vector<Case> cases = {
        {"traversal file names", h + ".td", {{"../../../outside/x", goodUrl}, {"../" + h + ".td", goodUrl}, {"a/b.wav", goodUrl}}},
        {"absolute file names", h + ".td", {{outsidePath, goodUrl}, {"/tmp/x.wav", goodUrl}, {"~/x", goodUrl}}},
        {"file addresses", h + ".td", {{"take1.wav", "file://" + outsidePath}, {h + ".td", "file:///etc/hostname"}}},
        {"another host", h + ".td", {{"take1.wav", "http://127.0.0.2:1/x"}, {h + ".td", "https://example.invalid/x"}}},
        {"hostile idea file name", "../../outside/x.td", {{h + ".td", goodUrl}}},
        {"dots as idea file name", "...td", {{h + ".td", goodUrl}}},
        {"absolute idea file name", outside.getChildFile("x.td").getFullPathName(), {{h + ".td", goodUrl}}},
        {"no idea file name", juce::var(), {{"", goodUrl}, {"take1.wav", ""}}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        const auto before = Protected();
        // The refusal count only grows, so each case is judged against its own starting value.
        const int refusedBefore = b->Sync().GetRefusedServiceValues();
        // While set, the filter appends the entry to every listing. It captures c by reference,
        // which holds because the filter is cleared before the loop moves on.
        service.listingFilter = [&](juce::var& listing) {
            if (auto* ideas = listing.getProperty("Ideas", juce::var()).getArray())
                ideas->add(MakeEntry(h, c.fileName, 5, c.files));
        };
        EXPECT_EQ(b->SyncAndWait(), td::Ok);
        // The second pass targets the hostile idea alone, so the per-idea path sees the entry as
        // well as the library pass.
        EXPECT_EQ(b->SyncAndWait(hostile), td::Ok);
        service.listingFilter = nullptr;
        // An empty list of differences means every protected file is as it was before the case.
        EXPECT_EQ(td::test::TreeDifferences(before, Protected()), std::vector<std::string>{});
        ExpectNothingLost();
        if (c.fileName.isVoid())
        {
            // A listing without a file name still names the idea by its uuid;
            // its empty entries are skipped.
            EXPECT_FALSE(b->DocumentOf(hostile).existsAsFile());
        }
        else
        {
            // Every case that carries an idea file name must raise the refusal count at least
            // once.
            EXPECT_GT(b->Sync().GetRefusedServiceValues(), refusedBefore);
        }
        // The "a/b.wav" name must not have made a subfolder a in the ideas folder.
        EXPECT_FALSE(b->IdeasFolder().getChildFile("a").exists());
        // /tmp/x.wav may already exist on the machine. The check therefore fails only if the file
        // is non-empty and was modified within the last minute.
        EXPECT_FALSE(juce::File("/tmp/x.wav").exists() && juce::File("/tmp/x.wav").getSize() > 0
                     && juce::File("/tmp/x.wav").getLastModificationTime() > juce::Time::getCurrentTime() - juce::RelativeTime::minutes(1));
    }
}

// The added entries reuse the uuids of known and own at revision 99. The known one carries a
// climbing file name and a file address. The own one points its take1.wav at known's audio, so
// accepting it would overwrite own's take.
TEST_F(CloudSyncHostileServiceTest, DuplicateUuidsAreHandledOnce)
{
    const auto before = Protected();
    service.listingFilter = [&](juce::var& listing) {
        if (auto* ideas = listing.getProperty("Ideas", juce::var()).getArray())
        {
            ideas->add(MakeEntry(known.toString(), "../../outside/x.td", 99, {{"take1.wav", "file:///etc/hostname"}}));
            ideas->add(MakeEntry(own.toString(), own.toString() + ".td", 99, {{"take1.wav", goodUrl}}));
        }
    };
    // Read before the pass, so any rewrite of known's audio shows up as changed samples.
    const auto keptAudio = td::test::ReadSamples(b->AudioOf(known, "take1.wav"));
    EXPECT_EQ(b->SyncAndWait(), td::Ok);
    service.listingFilter = nullptr;
    EXPECT_EQ(td::test::TreeDifferences(before, Protected()), std::vector<std::string>{});
    ExpectNothingLost();
    EXPECT_EQ(td::test::ReadSamples(b->AudioOf(known, "take1.wav")), keptAudio);
    EXPECT_GT(b->Sync().GetRefusedServiceValues(), 0);
}

// A uploads a new revision of known, and B's downloads are then broken in two ways. Neither may
// change B's ideas folder or move its summary's revision on, and each must post a failure notice.
TEST_F(CloudSyncHostileServiceTest, ErrorPagesAndTruncatedFilesNeverReplaceAFile)
{
    a->ChangeIdea(known, "Kept Safe II", 880.0);
    ASSERT_EQ(a->SyncAndWait(), td::Ok);
    const auto ideasBefore = td::test::SnapshotTree(b->IdeasFolder());
    const auto revisionBefore = static_cast<int>(b->ReadSummary(known).getProperty("Revision", 0));

    for (int round = 0; round < 2; ++round)
    {
        SCOPED_TRACE(round == 0 ? "error pages" : "truncated files");
        if (round == 0)
        {
            // Returning false lets a request through to the normal service. Only paths under
            // /files/ get the 500 HTML page.
            service.override = [](const td::test::HttpRequest& r, td::test::HttpResponse& out) {
                if (r.target.rfind("/files/", 0) != 0)
                    return false;
                out = {500, "<html><body>Internal error</body></html>", "text/html"};
                return true;
            };
        }
        else
        {
            service.override = nullptr;
            service.cutDownloadsBy = 7;
        }
        EXPECT_EQ(b->SyncAndWait(), td::Ok);
        EXPECT_EQ(td::test::TreeDifferences(ideasBefore, td::test::SnapshotTree(b->IdeasFolder())), std::vector<std::string>{});
        EXPECT_EQ(static_cast<int>(b->ReadSummary(known).getProperty("Revision", 0)), revisionBefore);
        ASSERT_FALSE(b->Host().Notices().empty());
        EXPECT_TRUE(b->Host().Notices().back().startsWith("Idea Sync Failed"));
    }
    // With downloads whole again, the pass must bring A's new audio, so the failed rounds left
    // nothing that blocks a later sync.
    service.cutDownloadsBy = 0;
    EXPECT_EQ(b->SyncAndWait(), td::Ok);
    EXPECT_EQ(td::test::ReadSamples(b->AudioOf(known, "take1.wav")), td::test::ReadSamples(a->AudioOf(known, "take1.wav")));
    ExpectNothingLost();
}

TEST_F(CloudSyncHostileServiceTest, UnreadableAnswersLeaveTheLibraryAlone)
{
    const auto before = Protected();
    // Each body answers the GET requests to the idea API in turn: empty, not JSON, Ideas of the
    // wrong type, a top-level array, broken or non-object entries, a string collection, and no
    // Ideas at all.
    for (const char* body : {"", "not json", "{\"Result\": 0, \"Ideas\": 7}", "[1,2,3]",
                             "{\"Result\": 0, \"Ideas\": [{\"State\": 0, \"IdeaJson\": \"{]\"}, 5, null]}",
                             "{\"Result\": 0, \"IdeaIdCollection\": \"all\"}", "{\"Result\": 0}"})
    {
        SCOPED_TRACE(body);
        service.override = [body](const td::test::HttpRequest& r, td::test::HttpResponse& out) {
            if (r.target.rfind("/api/Tidemark/Idea", 0) != 0 || r.method != "GET")
                return false;
            out = {200, body, "application/json"};
            return true;
        };
        EXPECT_EQ(b->SyncAndWait(), td::Ok);
        ExpectNothingLost();
    }
    service.override = nullptr;
    // The protected tree is compared once, after every body has been tried.
    EXPECT_EQ(td::test::TreeDifferences(before, Protected()), std::vector<std::string>{});
}
} // namespace
