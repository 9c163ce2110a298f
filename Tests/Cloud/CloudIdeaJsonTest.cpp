// The idea JSON copies of the cloud client: which copy stands for an idea,
// revision stamps, the file-list check, and posting a device copy to the
// reference service with its revision bump and roll-back.

#include "CloudServiceFixture.h"
#include "Model/IdeaJsonFiles.h"

#include <gtest/gtest.h>

namespace
{
using namespace td::test;
using td::CloudSync;

// Every summary built by Summary carries this one UUID, so the device and cloud copies written in
// a case are two copies of the same idea.
const juce::String kUuid = "0123456789abcdef0123456789abcdef";

// The client points at port 1 on the local host, where these tests start no service, so they
// exercise only the files in the ideas cache.
class CloudIdeaJson : public ::testing::Test
{
protected:
    juce::File Cache() const { return juce::File(juce::String(config.GetIdeasCacheFolder())); }

    // Returns the file even when the write fails; the failed EXPECT_EQ is what reports it.
    juce::File Write(const juce::String& name, const juce::String& json) const
    {
        const auto file = Cache().getChildFile(name);
        EXPECT_EQ(td::WriteIdeaJsonFile(file, json), td::Ok);
        return file;
    }

    // The extra text is pasted inside the object before the closing brace, so it must begin with a
    // comma; for example, Summary(3, true) gives {"UUID":"0123…","Revision":3,"Modified":true}.
    static juce::String Summary(int revision, bool modified, const juce::String& extra = {})
    {
        return "{\"UUID\":\"" + kUuid + "\",\"Revision\":" + juce::String(revision)
               + ",\"Modified\":" + (modified ? "true" : "false") + extra + "}";
    }

    CloudTestConfig config{"http://127.0.0.1:1/api"};
    // Declared after config because the client takes its address at construction, so config must
    // be built first.
    CloudSync client{&config, FastClientOptions()};
};

TEST_F(CloudIdeaJson, TheNewestOrModifiedCopyStandsForTheIdea)
{
    // Each row is one device copy and one cloud copy of the same idea. For example, "cloud
    // incomplete" pits device revision 3 against cloud revision 9 in state 1 and expects the
    // device copy, while the same revisions with state 6 expect the cloud copy.
    const struct
    {
        const char* name;
        int device, cloud;
        bool deviceModified;
        int cloudState;
        bool deviceChosen;
    } cases[] = {
        {"cloud newer", 3, 5, false, 0, false},
        {"device modified", 3, 5, true, 0, true},
        {"device newer", 6, 5, false, 0, true},
        {"cloud incomplete", 3, 9, false, 1, true},
        {"cloud state 6", 3, 9, false, 6, false},
    };
    for (const auto& c : cases)
    {
        // Cleared for each case so copies left by the previous case don't enter the choice.
        Cache().deleteRecursively();
        Cache().createDirectory();
        const auto device = Write("idea.json", Summary(c.device, c.deviceModified));
        const auto cloudCopy = Write("idea_cloud.json", Summary(c.cloud, false, ",\"WebApiIdeaState\":"
                                                                                  + juce::String(c.cloudState)));
        const auto chosen = client.EnumerateLatestIdeasJsonFiles();
        // Two copies of one UUID must collapse to a single chosen file.
        ASSERT_EQ(chosen.size(), 1u) << c.name;
        EXPECT_EQ(*chosen.begin(), c.deviceChosen ? device : cloudCopy) << c.name;
    }
}

TEST_F(CloudIdeaJson, OnlyTheLoggedInUsersCopiesAreChosen)
{
    Cache().deleteRecursively();
    Cache().createDirectory();
    auto owned = [&](const char* name, const juce::String& uuid, const juce::String& owner) {
        return Write(name, "{\"UUID\":\"" + uuid + "\",\"Revision\":1" + owner + "}");
    };
    const auto mine = owned("a.json", "aa000000000000000000000000000000", ",\"UserId\":\"USER-1\"");
    const auto byName = owned("b.json", "bb000000000000000000000000000000", ",\"UserName\":\"Alice\"");
    const auto nobody = owned("c.json", "cc000000000000000000000000000000", "");
    // An owner id that differs from the logged-in user, so this file must never be chosen.
    owned("d.json", "dd000000000000000000000000000000", ",\"UserId\":\"user-2\"");

    config.SetApiSessionKey("key");
    // The config holds "user-1" and "alice" while the files hold "USER-1" and "Alice", so the
    // expected set asserts that owner matching ignores letter case.
    config.SetUserId("user-1");
    config.SetUsername("alice");
    EXPECT_EQ(client.EnumerateLatestIdeasJsonFiles(), (std::set<juce::File>{mine, byName, nobody}));

    config.SetApiSessionKey({}); // logged off: only copies without an owner
    EXPECT_EQ(client.EnumerateLatestIdeasJsonFiles(), (std::set<juce::File>{nobody}));
}

TEST_F(CloudIdeaJson, RevisionStamps)
{
    // No document is ever written here; the lock and the cache copies named after the "idea"
    // folder are all these calls need.
    const auto document = config.GetIdeasFolder() + "/idea/idea.td";
    const juce::File doc(juce::String::fromUTF8(document.c_str()));
    // Stamped holding the idea's lock.
    const auto lock = td::TakeIdeaLock(doc.getParentDirectory());
    ASSERT_TRUE(lock.has_value());
    int revision = 42;
    bool modified = true;
    // Without any summary, both calls report NotFound and the out value keeps its 42.
    EXPECT_EQ(client.GetIdeaRevision(doc, true, revision, &modified), td::NotFound);
    EXPECT_EQ(revision, 42);
    EXPECT_EQ(client.SetIdeaRevision(*lock, true, 3, false), td::NotFound);

    // Only the cloud copy exists, so stamping the cloud side succeeds and overwrites revision 4
    // with 9 and modified true.
    Write("idea_cloud.json", Summary(4, false));
    EXPECT_EQ(client.SetIdeaRevision(*lock, true, 9, true), td::Ok);
    EXPECT_EQ(client.GetIdeaRevision(doc, true, revision, &modified), td::Ok);
    EXPECT_EQ(revision, 9);
    EXPECT_TRUE(modified);

    // A device copy that is an array, not an object, cannot be stamped.
    Write("idea.json", "[1,2]");
    EXPECT_EQ(client.SetIdeaRevision(*lock, false, 1, false), td::WriteFailed);
}

TEST_F(CloudIdeaJson, UnusedFilesAreThoseOnlyTheCloudNames)
{
    const auto two = juce::JSON::parse(R"({"Files":["a.flac","b.flac"]})");
    const auto one = juce::JSON::parse(R"({"Files":["a.flac",""]})");
    // b.flac is named only by the second argument, so it counts as unused. The reverse call is
    // false even though one names "", so an empty name does not count.
    EXPECT_TRUE(CloudSync::hasUnusedFiles(one, two));
    EXPECT_FALSE(CloudSync::hasUnusedFiles(two, one));
    EXPECT_FALSE(CloudSync::hasUnusedFiles(two, juce::JSON::parse("{}")));
}

TEST_F(CloudIdeaJson, AMissingDeviceCopyIsRestoredFromTheCloudCopy)
{
    // Only the cloud copy exists, so the first load of the device copy fails.
    Write("lost_cloud.json", Summary(5, false));
    juce::var json;
    const auto lock = td::TakeIdeaLock(juce::File(juce::String(config.GetIdeasFolder())).getChildFile("lost"));
    ASSERT_TRUE(lock.has_value());
    EXPECT_EQ(client.loadClientIdeaJson(*lock, json), td::NotFound);
    int revision = 0;
    // The document path lies outside the ideas folder. The test expects the name "lost" alone to
    // find lost_cloud.json and to leave a device copy behind, which the next load reads.
    EXPECT_EQ(client.GetIdeaRevision(juce::File("/x/lost/lost.td"), false, revision, nullptr), td::Ok);
    EXPECT_EQ(revision, 5);
    EXPECT_EQ(client.loadClientIdeaJson(*lock, json), td::Ok);
    EXPECT_EQ(td::JsonToInt(json["Revision"]), 5);
}

TEST(CloudIdeaPost, PostingRaisesTheRevisionAndRollsBackWhenRefused)
{
    CloudServiceProcess service;
    ASSERT_TRUE(service.IsRunning()) << service.Errors();
    CloudTestConfig config(service.BaseUrl());
    std::string userId;
    config.SetApiSessionKey(service.CreateUserAndLogOn("poster", "secret-1", &userId));
    config.SetUserId(userId);
    config.SetUsername("poster");
    CloudSync client(&config, FastClientOptions());
    const auto copy = juce::File(juce::String(config.GetIdeasCacheFolder())).getChildFile("idea.json");

    auto json = juce::JSON::parse("{\"UUID\":\"" + kUuid + "\",\"Revision\":7,\"Modified\":1,\"Name\":\"Song\","
                                  "\"Files\":[\"take.flac\"]}");
    EXPECT_EQ(client.postIdeaJson(json, copy, false), td::Ok);
    // A successful post raises the revision by one, clears Modified and fills UserId from the
    // config.
    EXPECT_EQ(td::JsonToInt(json["Revision"]), 8);
    EXPECT_EQ(td::JsonToInt(json["Modified"]), 0);
    EXPECT_EQ(json["UserId"].toString().toStdString(), userId);

    // The service holds revision 8 now: posting 7 again (sent as 8) is stale.
    json.getDynamicObject()->setProperty("Revision", 7);
    EXPECT_EQ(client.postIdeaJson(json, copy, false), td::WriteFailed);
    EXPECT_EQ(td::JsonToInt(json["Revision"]), 7);
    EXPECT_EQ(td::JsonToInt(json["Modified"]), 1);

    // The idea waits for its file: listed, not complete.
    std::set<juce::String> ids;
    // Time 0 lists every idea the account holds, and here that is just this one.
    EXPECT_EQ(client.GetIdeasModifiedAfter(0, ids), td::Ok);
    EXPECT_EQ(ids, (std::set<juce::String>{kUuid}));
    bool notFound = false; // left alone when the service knows the idea
    EXPECT_FALSE(client.IsCloudIdeaStateComplete(juce::Uuid(kUuid), &notFound));
    EXPECT_FALSE(notFound);
    // A null UUID is not complete and leaves the flag as it was.
    EXPECT_FALSE(client.IsCloudIdeaStateComplete(juce::Uuid::null(), &notFound));
    EXPECT_FALSE(notFound);
    // An id the service doesn't know sets the flag.
    EXPECT_FALSE(client.IsCloudIdeaStateComplete(juce::Uuid("ffffffffffffffffffffffffffffffff"), &notFound));
    EXPECT_TRUE(notFound);

    // Without a listed file the idea is complete.
    json = juce::JSON::parse("{\"UUID\":\"" + kUuid + "\",\"Revision\":8,\"Files\":[]}");
    EXPECT_EQ(client.postIdeaJson(json, copy, true), td::Ok);
    EXPECT_TRUE(client.IsCloudIdeaStateComplete(juce::Uuid(kUuid), &notFound));

    // Deleted on the service: refused whatever revision it names, told
    // apart from a stale post, and rolled back as any refusal.
    ASSERT_EQ(service.Request("DELETE", "/api/Tidemark/Idea?sessionKey=" + config.GetApiSessionKey() + "&ideaId="
                                            + kUuid.toStdString()),
              R"({"Result":0})");
    EXPECT_EQ(client.postIdeaJson(json, copy, false), td::NotFound);
    // Revision 9 is what the successful post of the empty file list left. The refused post rolls
    // back to it and marks the copy modified.
    EXPECT_EQ(td::JsonToInt(json["Revision"]), 9);
    EXPECT_EQ(td::JsonToInt(json["Modified"]), 1);
}
} // namespace
