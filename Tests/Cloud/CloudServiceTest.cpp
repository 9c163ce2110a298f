// The reference service's own rules, spoken to directly over HTTP: users see
// only their own ideas, stale revisions and ideas it deleted are refused,
// files are stored under names the service makes, and passwords are not kept
// in the clear.

#include "CloudServiceFixture.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <sqlite3.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <thread>
#include <functional>
#include <vector>
#include <set>
#include <utility>

namespace
{
using namespace td::test;

juce::var Json(const std::string& text)
{
    return juce::JSON::parse(juce::String::fromUTF8(text.c_str()));
}

std::string PostIdea(const CloudServiceProcess& service, const std::string& key, const std::string& uuid,
                     juce::int64 revision, const std::string& files = "[]", const char* flush = nullptr,
                     const juce::var& revisionInPart = {}, const char* refuseIfDeleted = nullptr)
{
    auto* idea = new juce::DynamicObject();
    idea->setProperty("UUID", juce::String(uuid));
    idea->setProperty("Revision", revision);
    idea->setProperty("Name", "An idea");
    idea->setProperty("FileName", juce::String(uuid) + ".td");
    idea->setProperty("Files", juce::JSON::parse(juce::String(files)));
    auto* body = new juce::DynamicObject();
    body->setProperty("ApiSessionKey", juce::String(key));
    body->setProperty("Idea", juce::JSON::toString(juce::var(idea)));
    if (flush != nullptr)
        body->setProperty("FlushUnusedFiles", flush);
    if (!revisionInPart.isVoid())
        body->setProperty("RevisionInPart", revisionInPart);
    if (refuseIfDeleted != nullptr)
        body->setProperty("RefuseIfDeleted", refuseIfDeleted);
    return service.Request("POST", "/api/Tidemark/Idea", juce::JSON::toString(juce::var(body)).toStdString());
}

// Percent-escapes every byte but letters and digits, so any byte sequence
// (also one that is not UTF-8) reaches the service as it is.
std::string Escape(const std::string& bytes)
{
    static const char* digits = "0123456789ABCDEF";
    std::string out;
    for (const char c : bytes)
    {
        const auto b = static_cast<unsigned char>(c);
        if (std::isalnum(b) != 0)
            out += c;
        else
            out += {'%', digits[b >> 4], digits[b & 0x0f]};
    }
    return out;
}

std::string Upload(const CloudServiceProcess& service, const std::string& key, const std::string& uuid,
                   const std::string& name, const std::string& revision, const std::string& bytes)
{
    httplib::Client client("127.0.0.1", service.Port());
    // Longer than the service waits for a database another writer holds.
    client.set_read_timeout(60, 0);
    httplib::MultipartFormDataItems items = {{"", bytes, "upload.bin", "application/octet-stream"}};
    const std::string path = "/api/Tidemark/File?sessionKey=" + key + "&ideaId=" + uuid + "&fileName="
                             + Escape(name) + "&modificationTime=1000&revision=" + revision;
    auto result = client.Post(path.c_str(), items);
    return result ? result->body : "<error>";
}

std::string Upload(const CloudServiceProcess& service, const std::string& key, const std::string& uuid,
                   const std::string& name, int revision, const std::string& bytes)
{
    return Upload(service, key, uuid, name, std::to_string(revision), bytes);
}

class CloudService : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(service.IsRunning()) << service.Errors();
        alice = service.CreateUserAndLogOn("alice", "secret-1");
        bob = service.CreateUserAndLogOn("bob", "secret-2");
        ASSERT_FALSE(alice.empty());
        ASSERT_FALSE(bob.empty());
    }

    CloudServiceProcess service;
    std::string alice, bob;
    const std::string uuid = "00112233445566778899aabbccddeeff";
};

TEST_F(CloudService, UsersSeeOnlyTheirOwnIdeas)
{
    ASSERT_EQ(PostIdea(service, alice, uuid, 1, R"(["take.flac"])"), R"({"PurgedFiles":[],"Result":0})");
    ASSERT_EQ(Upload(service, alice, uuid, "take.flac", 1, "audio"), R"({"Result":0})");

    const auto aliceList = Json(service.Request("GET", "/api/Tidemark/Ideas?sessionKey=" + alice));
    ASSERT_EQ(aliceList["Ideas"].size(), 1);
    EXPECT_EQ(static_cast<int>(aliceList["Ideas"][0]["State"]), 0); // complete
    const auto downloadUrl = aliceList["Ideas"][0]["Files"][0]["DownloadUrl"].toString();
    EXPECT_TRUE(downloadUrl.startsWith(juce::String(service.BaseUrl()))) << downloadUrl;

    const auto bobList = Json(service.Request("GET", "/api/Tidemark/Ideas?sessionKey=" + bob));
    EXPECT_EQ(static_cast<int>(bobList["Result"]), 0);
    EXPECT_EQ(bobList["Ideas"].size(), 0);
    EXPECT_EQ(service.Request("GET", "/api/Tidemark/Idea?sessionKey=" + bob + "&ideaId=" + uuid), R"({"Result":4})");
    EXPECT_EQ(Json(service.Request("GET", "/api/Tidemark/IdeaId?sessionKey=" + bob))["IdeaIdCollection"].size(), 0);
    // Bob cannot add files to, nor delete, Alice's idea.
    EXPECT_EQ(Upload(service, bob, uuid, "take.flac", 1, "evil"), R"({"Result":4})");
    EXPECT_EQ(service.Request("DELETE", "/api/Tidemark/Idea?sessionKey=" + bob + "&ideaId=" + uuid + "&async=false"),
              R"({"Result":4})");
    // Without a key nothing is listed.
    EXPECT_EQ(service.Request("GET", "/api/Tidemark/Ideas?sessionKey"), R"({"Result":2})");
    EXPECT_EQ(service.Request("GET", "/api/Tidemark/Ideas"), R"({"Result":2})");

    // The download address works without a key, but not with another token.
    const auto path = downloadUrl.fromFirstOccurrenceOf(juce::String(service.Root()), false, false).toStdString();
    EXPECT_EQ(service.Request("GET", path), "audio");
    // Another token: its last two digits changed (to "00", or "11" when they are "00").
    const auto tail = path.substr(path.size() - 2);
    EXPECT_NE(service.Request("GET", path.substr(0, path.size() - 2) + (tail == "00" ? "11" : "00")), "audio");

    EXPECT_EQ(service.Request("DELETE", "/api/Tidemark/Idea?sessionKey=" + alice + "&ideaId=" + uuid + "&async=true"),
              R"({"Result":0})");
    EXPECT_EQ(Json(service.Request("GET", "/api/Tidemark/Ideas?sessionKey=" + alice))["Ideas"].size(), 0);
    EXPECT_NE(service.Request("GET", path), "audio");
}

// A client lists next since the time a listing gives. A change made just
// after a listing, within the same millisecond, is in the next one.
TEST_F(CloudService, AChangeMadeJustAfterAListingIsInTheNextOne)
{
    const auto list = [&](juce::int64 since) {
        return Json(service.Request("GET", "/api/Tidemark/Ideas?sessionKey=" + alice
                                               + (since > 0 ? "&lastSyncTime=" + std::to_string(since) : "")));
    };
    const auto now = static_cast<juce::int64>(list(0)["CurrentUtcTimeMS"]);
    ASSERT_GT(now, 0);
    // The clock held still: the post, the listing and the next post all
    // fall in one millisecond.
    ASSERT_EQ(service.Request("PUT", "/control/clock", "{\"Ms\": " + std::to_string(now + 1000) + "}"),
              R"({"Result":0})");
    ASSERT_EQ(static_cast<int>(Json(PostIdea(service, alice, uuid, 1))["Result"]), 0);
    const auto first = list(0);
    ASSERT_EQ(first["Ideas"].size(), 1);
    const auto since = static_cast<juce::int64>(first["CurrentUtcTimeMS"]);
    ASSERT_EQ(static_cast<int>(Json(PostIdea(service, alice, uuid, 2))["Result"]), 0);
    const auto next = list(since);
    ASSERT_EQ(next["Ideas"].size(), 1) << juce::JSON::toString(next);
    EXPECT_EQ(static_cast<int>(Json(next["Ideas"][0]["IdeaJson"].toString().toStdString())["Revision"]), 2);
    EXPECT_EQ(service.Request("PUT", "/control/clock", R"({"Ms": 0})"), R"({"Result":0})");
}

// Test control: what each "delete all" removed, as it stood then (what a
// test tells apart from what arrived after the request).
TEST_F(CloudService, TheTestControlTellsWhatADeleteAllRemoved)
{
    ASSERT_EQ(service.Request("DELETE", "/control/removed-by-delete-all"), R"({"Result":0})");
    ASSERT_EQ(static_cast<int>(Json(PostIdea(service, alice, uuid, 3))["Result"]), 0);
    ASSERT_EQ(static_cast<int>(Json(PostIdea(service, bob, "00112233445566778899aabbccddee00", 1))["Result"]), 0);
    ASSERT_EQ(service.Request("DELETE", "/api/Tidemark/Ideas?sessionKey=" + alice), R"({"Result":0})");
    const auto removed = Json(service.Request("GET", "/control/removed-by-delete-all"));
    ASSERT_EQ(removed.size(), 1) << juce::JSON::toString(removed);
    const auto summary = Json(removed[0].toString().toStdString());
    EXPECT_EQ(summary["UUID"].toString(), juce::String(uuid));
    EXPECT_EQ(static_cast<int>(summary["Revision"]), 3);
    ASSERT_EQ(service.Request("DELETE", "/control/removed-by-delete-all"), R"({"Result":0})");
    EXPECT_EQ(Json(service.Request("GET", "/control/removed-by-delete-all")).size(), 0);
}

// A "hold" keeps a request until the test control lets it go, and the
// control lists the faults still armed: a counted fault goes once met.
TEST_F(CloudService, TheTestControlHoldsRequestsUntilLetGoAndListsTheFaultsStillArmed)
{
    ASSERT_TRUE(service.AddMethodFault("GET", "/api/Tidemark/Ideas", "hold", 600000, {}, 1));
    ASSERT_TRUE(service.AddMethodFault("POST", "/api/Tidemark/Idea", "lost", 0, {}, 1));
    auto armed = Json(service.Request("GET", "/control/faults"));
    ASSERT_EQ(armed["Faults"].size(), 2) << juce::JSON::toString(armed);
    EXPECT_EQ(armed["Faults"][0]["Kind"].toString(), "hold");
    EXPECT_EQ(armed["Faults"][1]["Kind"].toString(), "lost");
    EXPECT_EQ(static_cast<int>(armed["Faults"][1]["Remaining"]), 1);

    std::atomic<bool> answered{false};
    std::string listing;
    std::thread asker([&] {
        listing = service.Request("GET", "/api/Tidemark/Ideas?sessionKey=" + alice);
        answered = true;
    });
    // Waits for the service to hold it (a condition, bounded only against a hang).
    for (int i = 0; i < 6000 && static_cast<int>(Json(service.Request("GET", "/control/faults"))["Held"]) != 1; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    armed = Json(service.Request("GET", "/control/faults"));
    EXPECT_EQ(static_cast<int>(armed["Held"]), 1);
    EXPECT_FALSE(answered.load());
    ASSERT_EQ(armed["Faults"].size(), 1) << "the hold was met: " << juce::JSON::toString(armed);

    ASSERT_EQ(service.Request("POST", "/control/let-go"), R"({"Result":0})");
    asker.join();
    EXPECT_EQ(static_cast<int>(Json(listing)["Result"]), 0) << listing;
    EXPECT_EQ(static_cast<int>(Json(service.Request("GET", "/control/faults"))["Held"]), 0);

    // The lost answer, met: the post is stored and the fault is gone.
    const auto lostAnswer = PostIdea(service, alice, uuid, 1);
    EXPECT_EQ(lostAnswer.find("\"Result\":0"), std::string::npos) << lostAnswer;
    armed = Json(service.Request("GET", "/control/faults"));
    EXPECT_EQ(armed["Faults"].size(), 0) << juce::JSON::toString(armed);
    EXPECT_EQ(Json(service.Request("GET", "/api/Tidemark/Ideas?sessionKey=" + alice))["Ideas"].size(), 1);
}

TEST_F(CloudService, StaleRevisionsAreRefused)
{
    EXPECT_EQ(static_cast<int>(Json(PostIdea(service, alice, uuid, 1))["Result"]), 0);
    EXPECT_EQ(static_cast<int>(Json(PostIdea(service, alice, uuid, 1))["Result"]), 5);
    EXPECT_EQ(static_cast<int>(Json(PostIdea(service, alice, uuid, 3))["Result"]), 0);
    EXPECT_EQ(static_cast<int>(Json(PostIdea(service, alice, uuid, 2))["Result"]), 5);
    // A file of an older revision is refused too.
    EXPECT_EQ(Upload(service, alice, uuid, "old.flac", 2, "x"), R"({"Result":5})");
    EXPECT_EQ(Upload(service, alice, uuid, "new.flac", 3, "x"), R"({"Result":0})");
    const auto listing = Json(service.Request("GET", "/api/Tidemark/Idea?sessionKey=" + alice + "&ideaId=" + uuid));
    EXPECT_EQ(static_cast<int>(Json(listing["Ideas"][0]["IdeaJson"].toString().toStdString())["Revision"]), 3);
    // Another user's idea of the same id is a separate idea.
    EXPECT_EQ(static_cast<int>(Json(PostIdea(service, bob, uuid, 1))["Result"]), 0);
}

// A delete of one idea may name the highest revision the client saw
// ("revision"): the idea goes only when it holds none above it. A newer one
// stays whole, summary and files, and the answer says so ("Result" 8).
// Without the parameter the idea goes whatever it holds.
TEST_F(CloudService, ADeleteNamingTheRevisionSeenRemovesNoNewerRevision)
{
    const auto remove = [&](const std::string& key, const std::string& revision) {
        return service.Request("DELETE", "/api/Tidemark/Idea?sessionKey=" + key + "&ideaId=" + uuid + "&async=false"
                                             + revision);
    };
    const auto listedRevision = [&] {
        const auto listing =
            Json(service.Request("GET", "/api/Tidemark/Idea?sessionKey=" + alice + "&ideaId=" + uuid));
        if (static_cast<int>(listing["Result"]) != 0)
            return -1;
        return static_cast<int>(Json(listing["Ideas"][0]["IdeaJson"].toString().toStdString())["Revision"]);
    };
    const auto fileText = [&] {
        const auto listing = Json(service.Request("GET", "/api/Tidemark/Ideas?sessionKey=" + alice));
        if (listing["Ideas"].size() != 1 || listing["Ideas"][0]["Files"].size() != 1)
            return std::string("<no file>");
        const auto url = listing["Ideas"][0]["Files"][0]["DownloadUrl"].toString();
        return service.Request("GET", url.fromFirstOccurrenceOf(juce::String(service.Root()), false, false).toStdString());
    };
    ASSERT_EQ(static_cast<int>(Json(PostIdea(service, alice, uuid, 1, R"(["take.flac"])"))["Result"]), 0);
    ASSERT_EQ(Upload(service, alice, uuid, "take.flac", 1, "first"), R"({"Result":0})");
    // Another device uploads revision 2 after the client saw revision 1.
    ASSERT_EQ(static_cast<int>(Json(PostIdea(service, alice, uuid, 2, R"(["take.flac"])"))["Result"]), 0);
    ASSERT_EQ(Upload(service, alice, uuid, "take.flac", 2, "second"), R"({"Result":0})");

    struct Case
    {
        const char* revision;
        const char* answer;
    };
    for (const auto& c : {Case{"&revision=1", R"({"Result":8})"}, Case{"&revision=0", R"({"Result":8})"},
                          // What cannot be read as a revision removes nothing either.
                          Case{"&revision=", R"({"Result":3})"}, Case{"&revision=-1", R"({"Result":3})"},
                          Case{"&revision=x", R"({"Result":3})"}, Case{"&revision=2.0", R"({"Result":3})"},
                          Case{"&revision=4294967298", R"({"Result":3})"},
                          Case{"&revision=2&revision=1", R"({"Result":3})"}})
    {
        EXPECT_EQ(remove(alice, c.revision), c.answer) << c.revision;
        EXPECT_EQ(listedRevision(), 2) << c.revision;
        EXPECT_EQ(fileText(), "second") << c.revision;
    }
    // Another user naming any revision finds nothing of theirs.
    EXPECT_EQ(remove(bob, "&revision=2"), R"({"Result":4})");
    EXPECT_EQ(listedRevision(), 2);

    // The revision seen (or a later one) removes the idea with its files.
    EXPECT_EQ(remove(alice, "&revision=2"), R"({"Result":0})");
    EXPECT_EQ(listedRevision(), -1);
    EXPECT_EQ(service.DataFolder().getChildFile("files").getNumberOfChildFiles(juce::File::findFiles), 0);
    EXPECT_EQ(remove(alice, "&revision=2"), R"({"Result":4})");

    // Without the parameter: whatever it holds. (Other ideas: the one
    // deleted above takes no revision again.)
    const auto removeOther = [&](const std::string& other, const std::string& revision) {
        return service.Request("DELETE", "/api/Tidemark/Idea?sessionKey=" + alice + "&ideaId=" + other
                                             + "&async=false" + revision);
    };
    const auto listed = [&](const std::string& other) {
        return service.Request("GET", "/api/Tidemark/Idea?sessionKey=" + alice + "&ideaId=" + other)
               != R"({"Result":4})";
    };
    const std::string seventh = "00112233445566778899aabbccddee07";
    ASSERT_EQ(static_cast<int>(Json(PostIdea(service, alice, seventh, 7))["Result"]), 0);
    EXPECT_EQ(removeOther(seventh, ""), R"({"Result":0})");
    EXPECT_FALSE(listed(seventh));
    const std::string ninth = "00112233445566778899aabbccddee09";
    ASSERT_EQ(static_cast<int>(Json(PostIdea(service, alice, ninth, 9))["Result"]), 0);
    EXPECT_EQ(removeOther(ninth, "&revision=12"), R"({"Result":0})");
    EXPECT_FALSE(listed(ninth));
}

// The service remembers the ideas it deleted, per account, with the revision
// each held then. A client that asks to be refused them ("RefuseIfDeleted",
// as the product's client does) is refused ("Result" 9) whatever revision it
// names; any other client is refused the revisions the delete saw (at or
// below the one held then), and a newer revision makes the idea anew. Checked
// in the same transaction as the post would be stored; a refused post brings
// back nothing of the idea, neither its summary nor a file. Only a delete
// that removed the idea counts: one refused for a newer revision, or of an
// idea the service never held, leaves later posts alone.
TEST_F(CloudService, APostOfAnIdeaTheServiceDeletedIsRefused)
{
    const auto result = [](const std::string& answer) { return static_cast<int>(Json(answer)["Result"]); };
    const auto listedIds = [&](const std::string& key) {
        std::set<std::string> ids;
        const auto answer = Json(service.Request("GET", "/api/Tidemark/IdeaId?sessionKey=" + key));
        if (auto* listed = answer["IdeaIdCollection"].getArray())
            for (const auto& id : *listed)
                ids.insert(id.toString().toStdString());
        return ids;
    };
    const auto asking = [&](const std::string& key, const std::string& idea, int revision,
                            const std::string& files = "[]", const char* flush = nullptr,
                            const juce::var& inPart = {}) {
        return result(PostIdea(service, key, idea, revision, files, flush, inPart, "true"));
    };
    struct Case
    {
        const char* what;
        const char* uuid;
        const char* path; // the delete, after "?sessionKey=<key>"
        const char* answer;
    };
    for (const auto& c :
         {Case{"one idea, naming the revision seen", "0000000000000000000000000000d001",
               "/api/Tidemark/Idea?ideaId=0000000000000000000000000000d001&async=false&revision=2", R"({"Result":0})"},
          Case{"one idea, whatever it holds", "0000000000000000000000000000d002",
               "/api/Tidemark/Idea?ideaId=0000000000000000000000000000d002&async=true", R"({"Result":0})"},
          Case{"every idea", "0000000000000000000000000000d003", "/api/Tidemark/Ideas?", R"({"Result":0})"}})
    {
        const std::string idea = c.uuid;
        const std::string files = "[\"take.flac\", \"" + idea + ".td\"]";
        ASSERT_EQ(result(PostIdea(service, alice, idea, 1, files)), 0) << c.what;
        ASSERT_EQ(Upload(service, alice, idea, "take.flac", 1, "take"), R"({"Result":0})") << c.what;
        ASSERT_EQ(Upload(service, alice, idea, idea + ".td", 1, "document"), R"({"Result":0})") << c.what;
        ASSERT_EQ(result(PostIdea(service, alice, idea, 2, files)), 0) << c.what;
        const std::string path = c.path;
        const auto query = path.find('?');
        const auto rest = path.substr(query + 1);
        EXPECT_EQ(service.Request("DELETE", path.substr(0, query) + "?sessionKey=" + alice + (rest.empty() ? "" : "&")
                                                + rest),
                  c.answer)
            << c.what;

        // Asking: any revision, over a revision in part or not, flushing or not.
        EXPECT_EQ(asking(alice, idea, 3, files), 9) << c.what;
        EXPECT_EQ(asking(alice, idea, 1, files), 9) << c.what;
        EXPECT_EQ(asking(alice, idea, 3, files, "true", 2), 9) << c.what;
        EXPECT_EQ(asking(alice, idea, 1000, "[]", "true"), 9) << c.what;
        // Not asking: the revisions the delete saw.
        EXPECT_EQ(result(PostIdea(service, alice, idea, 1, files)), 9) << c.what;
        EXPECT_EQ(result(PostIdea(service, alice, idea, 2, files, "true")), 9) << c.what;
        // Nothing of it is stored or listed, and no file finds it.
        EXPECT_EQ(service.Request("GET", "/api/Tidemark/Idea?sessionKey=" + alice + "&ideaId=" + idea),
                  R"({"Result":4})")
            << c.what;
        EXPECT_EQ(listedIds(alice).count(idea), 0u) << c.what;
        EXPECT_EQ(Upload(service, alice, idea, "take.flac", 3, "again"), R"({"Result":4})") << c.what;
        EXPECT_EQ(service.DataFolder().getChildFile("files").getNumberOfChildFiles(juce::File::findFiles), 0)
            << c.what;
        // Another account's idea of the same id is another idea.
        EXPECT_EQ(result(PostIdea(service, bob, idea, 4, files)), 0) << c.what;
        EXPECT_EQ(asking(alice, idea, 5, files), 9) << c.what;

        // A newer revision from a client that does not ask makes the idea
        // anew, without anything of the idea deleted.
        EXPECT_EQ(result(PostIdea(service, alice, idea, 3, files)), 0) << c.what;
        const auto anew = Json(service.Request("GET", "/api/Tidemark/Idea?sessionKey=" + alice + "&ideaId=" + idea));
        EXPECT_EQ(static_cast<int>(Json(anew["Ideas"][0]["IdeaJson"].toString().toStdString())["Revision"]), 3)
            << c.what;
        EXPECT_EQ(anew["Ideas"][0]["Files"].size(), 0) << c.what;
        EXPECT_EQ(asking(alice, idea, 4, files), 0) << c.what;
        ASSERT_EQ(service.Request("DELETE", "/api/Tidemark/Idea?sessionKey=" + alice + "&ideaId=" + idea),
                  R"({"Result":0})")
            << c.what;
        EXPECT_EQ(result(PostIdea(service, alice, idea, 4, files)), 9) << c.what;
    }

    // A delete that removed nothing: an idea the service never held, and
    // one that holds a revision above the one named.
    const std::string never = "0000000000000000000000000000d004";
    EXPECT_EQ(service.Request("DELETE", "/api/Tidemark/Idea?sessionKey=" + alice + "&ideaId=" + never), R"({"Result":4})");
    EXPECT_EQ(asking(alice, never, 1), 0);
    const std::string newer = "0000000000000000000000000000d005";
    ASSERT_EQ(asking(alice, newer, 1), 0);
    ASSERT_EQ(asking(alice, newer, 2), 0);
    EXPECT_EQ(service.Request("DELETE", "/api/Tidemark/Idea?sessionKey=" + alice + "&ideaId=" + newer + "&revision=1"),
              R"({"Result":8})");
    EXPECT_EQ(asking(alice, newer, 3), 0);
    EXPECT_EQ(listedIds(alice), (std::set<std::string>{never, newer}));
}

// A data folder an older service made keeps working: its accounts, session
// keys, ideas and files are served as before. One without a record of the
// ideas it deleted gets one, and the ideas deleted from then on are refused
// as above. One whose record names no revision keeps it: those ideas are
// refused every revision (what their deletes saw is not known), as far as
// the service can tell.
TEST(CloudServiceData, AFolderOfAnOlderServiceKeepsWorking)
{
    td::test::TempFolder data;
    const auto folder = data.GetFolder().getFullPathName().toStdString();
    const std::string kept = "0000000000000000000000000000e001";
    const std::string gone = "0000000000000000000000000000e002";
    const std::string goneBefore = "0000000000000000000000000000e003";
    const auto result = [](const std::string& answer) { return static_cast<int>(Json(answer)["Result"]); };
    std::string key;
    {
        CloudServiceProcess older({"--data", folder});
        ASSERT_TRUE(older.IsRunning()) << older.Errors();
        key = older.CreateUserAndLogOn("alice", "secret-1");
        ASSERT_FALSE(key.empty());
        ASSERT_EQ(result(PostIdea(older, key, kept, 1, R"(["take.flac"])")), 0);
        ASSERT_EQ(Upload(older, key, kept, "take.flac", 1, "kept take"), R"({"Result":0})");
        ASSERT_EQ(result(PostIdea(older, key, gone, 1)), 0);
        ASSERT_EQ(result(PostIdea(older, key, goneBefore, 1)), 0);
        ASSERT_EQ(older.Request("DELETE", "/api/Tidemark/Idea?sessionKey=" + key + "&ideaId=" + goneBefore),
                  R"({"Result":0})");
    }
    // As the older services left it: their tables, without the record, or
    // with a record that names no revision.
    for (const bool withRecord : {false, true})
    {
        SCOPED_TRACE(withRecord ? "a record without revisions" : "no record");
        td::test::TempFolder copy;
        const auto copied = copy.GetFolder().getChildFile("data");
        ASSERT_TRUE(data.GetFolder().copyDirectoryTo(copied));
        const auto copiedPath = copied.getFullPathName().toStdString();
        {
            sqlite3* db = nullptr;
            ASSERT_EQ(sqlite3_open((copiedPath + "/cloudsvc.sqlite3").c_str(), &db), SQLITE_OK);
            const char* older = withRecord ? "CREATE TABLE old AS SELECT user_id, uuid FROM deleted_ideas;"
                                             "DROP TABLE deleted_ideas;"
                                             "CREATE TABLE deleted_ideas (user_id TEXT NOT NULL REFERENCES users(id),"
                                             " uuid TEXT NOT NULL, PRIMARY KEY(user_id, uuid));"
                                             "INSERT INTO deleted_ideas SELECT user_id, uuid FROM old; DROP TABLE old;"
                                           : "DROP TABLE deleted_ideas";
            EXPECT_EQ(sqlite3_exec(db, older, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
            sqlite3_close(db);
        }

        CloudServiceProcess service({"--data", copiedPath});
        ASSERT_TRUE(service.IsRunning()) << service.Errors();
        const auto listing = Json(service.Request("GET", "/api/Tidemark/Idea?sessionKey=" + key + "&ideaId=" + kept));
        ASSERT_EQ(static_cast<int>(listing["Result"]), 0) << service.Errors();
        const auto url = listing["Ideas"][0]["Files"][0]["DownloadUrl"].toString();
        EXPECT_EQ(
            service.Request("GET", url.fromFirstOccurrenceOf(juce::String(service.Root()), false, false).toStdString()),
            "kept take");
        EXPECT_EQ(service.Request("DELETE", "/api/Tidemark/Idea?sessionKey=" + key + "&ideaId=" + gone),
                  R"({"Result":0})");
        EXPECT_EQ(result(PostIdea(service, key, gone, 2, "[]", nullptr, {}, "true")), 9);
        EXPECT_EQ(result(PostIdea(service, key, gone, 1)), 9);
        EXPECT_EQ(result(PostIdea(service, key, kept, 2, R"(["take.flac"])")), 0);
        // Deleted by the older service: a record without revisions refuses
        // every revision to every client. Without a record the service
        // cannot tell (the product's client does not post such an idea).
        EXPECT_EQ(result(PostIdea(service, key, goneBefore, 5)), withRecord ? 9 : 0);
        EXPECT_EQ(result(PostIdea(service, key, goneBefore, 6, "[]", nullptr, {}, "true")), withRecord ? 9 : 0);
    }
}

// Every change the service answers as done was committed. One whose commit
// the database refuses (as on a full disk), or whose transaction cannot even
// begin (another writer holds the database), is answered as a failure and
// keeps nothing: no file record, no bytes, no summary, no removal. The next
// try succeeds.
TEST_F(CloudService, AChangeTheDatabaseRefusesIsAnsweredAsAFailureAndKeepsNothing)
{
    const auto result = [](const std::string& answer) { return static_cast<int>(Json(answer)["Result"]); };
    const std::string document = uuid + ".td";
    const std::string files = "[\"take.flac\", \"" + document + "\"]";
    ASSERT_EQ(result(PostIdea(service, alice, uuid, 1, files)), 0);
    ASSERT_EQ(Upload(service, alice, uuid, "take.flac", 1, "first take"), R"({"Result":0})");
    ASSERT_EQ(Upload(service, alice, uuid, document, 1, "document 1"), R"({"Result":0})");
    // What the service holds of the idea: its revision, state, and each
    // listed file with its bytes; and how many files it keeps in all.
    const auto held = [&] {
        const auto listing = Json(service.Request("GET", "/api/Tidemark/Idea?sessionKey=" + alice + "&ideaId=" + uuid));
        std::string text;
        if (static_cast<int>(listing["Result"]) != 0)
            return std::string("not held");
        const auto& idea = listing["Ideas"][0];
        text += "revision " + Json(idea["IdeaJson"].toString().toStdString())["Revision"].toString().toStdString();
        text += ", state " + idea["State"].toString().toStdString();
        if (auto* listed = idea["Files"].getArray())
            for (const auto& f : *listed)
            {
                const auto address = f["DownloadUrl"].toString();
                text += ", " + f["Name"].toString().toStdString() + "=" + service.Request(
                    "GET", address.fromFirstOccurrenceOf(juce::String(service.Root()), false, false).toStdString());
            }
        text += ", " + std::to_string(service.DataFolder().getChildFile("files").getNumberOfChildFiles(
                           juce::File::findFiles))
                + " stored";
        return text;
    };
    struct Case
    {
        const char* what;
        std::function<std::string()> request;
    };
    const std::vector<Case> cases = {
        {"a file replaced", [&] { return Upload(service, alice, uuid, "take.flac", 1, "second take"); }},
        {"a file added", [&] { return Upload(service, alice, uuid, "extra.flac", 1, "extra"); }},
        {"a summary posted", [&] { return PostIdea(service, alice, uuid, 2, files); }},
        {"the idea deleted",
         [&] { return service.Request("DELETE", "/api/Tidemark/Idea?sessionKey=" + alice + "&ideaId=" + uuid); }},
        {"every idea deleted", [&] { return service.Request("DELETE", "/api/Tidemark/Ideas?sessionKey=" + alice); }},
    };
    for (const auto& c : cases)
    {
        const auto before = held();
        ASSERT_NE(before, "not held") << c.what;
        ASSERT_TRUE(service.RefuseCommits(1)) << c.what;
        EXPECT_EQ(result(c.request()), 1) << c.what;
        EXPECT_EQ(held(), before) << c.what;
    }

    // Another writer holds the database: the upload's change cannot begin.
    {
        const auto before = held();
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open((service.DataFolder().getFullPathName() + "/cloudsvc.sqlite3").toRawUTF8(), &db),
                  SQLITE_OK);
        ASSERT_EQ(sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
        EXPECT_EQ(result(Upload(service, alice, uuid, "take.flac", 1, "third take")), 1);
        sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
        sqlite3_close(db);
        EXPECT_EQ(held(), before);
    }

    // Nothing is left refused: the same changes go through.
    EXPECT_EQ(Upload(service, alice, uuid, "take.flac", 1, "second take"), R"({"Result":0})");
    EXPECT_EQ(result(PostIdea(service, alice, uuid, 2, files)), 0);
    EXPECT_EQ(Upload(service, alice, uuid, document, 2, "document 2"), R"({"Result":0})");
    EXPECT_EQ(held(), "revision 2, state 0, " + document + "=document 2, take.flac=second take, 2 stored");
    EXPECT_EQ(service.Request("DELETE", "/api/Tidemark/Idea?sessionKey=" + alice + "&ideaId=" + uuid),
              R"({"Result":0})");
    EXPECT_EQ(held(), "not held");
}

// A post may name the revision its client saw held in part
// ("RevisionInPart"), which it is to replace: it is taken only while the
// service's newest revision is that one and still held in part. Once that
// revision has arrived whole (its upload was still on its way), the post is
// stale: it would replace a version its client never had, and flush that
// version's files.
TEST_F(CloudService, APostOverARevisionSeenInPartIsRefusedOnceThatRevisionIsWhole)
{
    const std::string document = uuid + ".td";
    const std::string files = "[\"take.flac\", \"" + document + "\"]";
    const auto result = [](const std::string& answer) { return static_cast<int>(Json(answer)["Result"]); };
    const auto listed = [&] {
        const auto listing = Json(service.Request("GET", "/api/Tidemark/Idea?sessionKey=" + alice + "&ideaId=" + uuid));
        return std::make_pair(static_cast<int>(Json(listing["Ideas"][0]["IdeaJson"].toString().toStdString())["Revision"]),
                              static_cast<int>(listing["Ideas"][0]["State"]));
    };
    // No such idea yet: nothing in part to replace.
    EXPECT_EQ(result(PostIdea(service, alice, uuid, 1, files, "true", 1)), 5);
    ASSERT_EQ(result(PostIdea(service, alice, uuid, 1, files)), 0);
    ASSERT_EQ(Upload(service, alice, uuid, "take.flac", 1, "first"), R"({"Result":0})");
    ASSERT_EQ(Upload(service, alice, uuid, document, 1, "document 1"), R"({"Result":0})");
    ASSERT_EQ(listed(), std::make_pair(1, 0));
    // Revision 2 on its way: posted, its document not yet there.
    ASSERT_EQ(result(PostIdea(service, alice, uuid, 2, files)), 0);
    ASSERT_EQ(Upload(service, alice, uuid, "take.flac", 2, "second"), R"({"Result":0})");
    ASSERT_EQ(listed(), std::make_pair(2, 1));

    struct Case
    {
        juce::var inPart;
        int answer;
    };
    for (const auto& c : {Case{1, 5}, Case{3, 5},
                          // What cannot be read as a revision replaces nothing.
                          Case{0, 3}, Case{-2, 3}, Case{"2", 3}, Case{2.5, 3}, Case{juce::int64(4294967298), 3}})
    {
        EXPECT_EQ(result(PostIdea(service, alice, uuid, 3, files, "true", c.inPart)), c.answer)
            << juce::JSON::toString(c.inPart);
        EXPECT_EQ(listed(), std::make_pair(2, 1)) << juce::JSON::toString(c.inPart);
    }

    // Revision 2 arrives whole: a post over it as in part is stale, and its
    // files stay.
    ASSERT_EQ(Upload(service, alice, uuid, document, 2, "document 2"), R"({"Result":0})");
    ASSERT_EQ(listed(), std::make_pair(2, 0));
    EXPECT_EQ(result(PostIdea(service, alice, uuid, 3, "[]", "true", 2)), 5);
    EXPECT_EQ(listed(), std::make_pair(2, 0));
    EXPECT_EQ(service.DataFolder().getChildFile("files").getNumberOfChildFiles(juce::File::findFiles), 2);

    // Revision 3 on its way; a post over it while it is in part is taken.
    ASSERT_EQ(result(PostIdea(service, alice, uuid, 3, files)), 0);
    ASSERT_EQ(listed(), std::make_pair(3, 1));
    EXPECT_EQ(result(PostIdea(service, alice, uuid, 4, files, "true", 3)), 0);
    EXPECT_EQ(listed(), std::make_pair(4, 1));
    // Without the field a post goes over whatever the service holds.
    ASSERT_EQ(Upload(service, alice, uuid, document, 4, "document 4"), R"({"Result":0})");
    ASSERT_EQ(listed(), std::make_pair(4, 0));
    EXPECT_EQ(result(PostIdea(service, alice, uuid, 5, files)), 0);
    EXPECT_EQ(listed(), std::make_pair(5, 1));
}

TEST_F(CloudService, FilesAreStoredUnderGeneratedNamesAndFlushed)
{
    ASSERT_EQ(static_cast<int>(Json(PostIdea(service, alice, uuid, 1, R"(["a.flac","b.flac"])"))["Result"]), 0);
    EXPECT_EQ(Upload(service, alice, uuid, "a.flac", 1, "A"), R"({"Result":0})");
    EXPECT_EQ(Upload(service, alice, uuid, "b.flac", 1, "B"), R"({"Result":0})");
    for (const char* hostile : {"../escape.flac", "/tmp/abs.flac", "..", "a\\b.flac"})
        EXPECT_EQ(Upload(service, alice, uuid, hostile, 1, "X"), R"({"Result":3})") << hostile;

    // Only ids the service made are on disk.
    for (const auto& f : service.DataFolder().getChildFile("files").findChildFiles(juce::File::findFiles, false))
        EXPECT_TRUE(f.getFileName().containsOnly("0123456789abcdef") && f.getFileName().length() == 32)
            << f.getFileName();
    EXPECT_FALSE(service.DataFolder().getParentDirectory().getChildFile("escape.flac").exists());

    const auto purged = Json(PostIdea(service, alice, uuid, 2, R"(["a.flac"])", "true"));
    EXPECT_EQ(static_cast<int>(purged["Result"]), 0);
    ASSERT_EQ(purged["PurgedFiles"].size(), 1);
    EXPECT_EQ(purged["PurgedFiles"][0].toString(), "b.flac");
    EXPECT_EQ(service.DataFolder().getChildFile("files").getNumberOfChildFiles(juce::File::findFiles), 1);
}

TEST_F(CloudService, PasswordsAreHashedAndKeysChecked)
{
    ASSERT_TRUE(service.DataFolder().getChildFile("cloudsvc.sqlite3").existsAsFile());
    juce::MemoryBlock bytes;
    for (const auto& f : service.DataFolder().findChildFiles(juce::File::findFiles, false, "cloudsvc.sqlite3*"))
    {
        juce::MemoryBlock part;
        f.loadFileAsData(part);
        bytes.append(part.getData(), part.getSize());
    }
    ASSERT_GT(bytes.getSize(), 0u);
    const std::string stored(static_cast<const char*>(bytes.getData()), bytes.getSize());
    EXPECT_EQ(stored.find("secret-1"), std::string::npos);
    // Session keys are kept only as hashes.
    EXPECT_EQ(stored.find(alice), std::string::npos);
    EXPECT_EQ(service.Request("GET", "/api/Tidemark/Status?sessionKey=" + alice + "x"), R"({"Result":2})");
    EXPECT_EQ(static_cast<int>(Json(service.Request("GET", "/api/Tidemark/Status?sessionKey=" + alice))["Result"]), 0);
    // Unknown users and wrong passwords get the same answer.
    EXPECT_EQ(service.Request("POST", "/api/Logon", R"({"User":"alice","Password":"nope"})"),
              service.Request("POST", "/api/Logon", R"({"User":"nobody","Password":"nope"})"));
}
TEST_F(CloudService, FileNamesMustBeUtf8AndTheListingSurvives)
{
    ASSERT_EQ(static_cast<int>(Json(PostIdea(service, alice, uuid, 1, R"(["take.flac"])"))["Result"]), 0);
    const std::string good = "T\xc3\xa5ke \xe6\x97\xa5\xf0\x9f\x8e\xb8.flac"; // "Tåke 日🎸.flac"
    EXPECT_EQ(Upload(service, alice, uuid, good, 1, "G"), R"({"Result":0})");
    const char* broken[] = {
        "take\xff.flac",         // a byte that never starts a character
        "\x80take.flac",         // a stray continuation byte
        "a\xc0\xaf.flac",        // "/" in an overlong form
        "\xed\xa0\x80.flac",     // a UTF-16 surrogate
        "take\xe6\x97.flac",     // a character cut short
        "\xf4\x90\x80\x80.flac", // beyond U+10FFFF
    };
    for (const char* name : broken)
        EXPECT_EQ(Upload(service, alice, uuid, name, 1, "X"), R"({"Result":3})") << Escape(name);

    // Every listing of the account still answers, with the good name in it.
    const auto listing = Json(service.Request("GET", "/api/Tidemark/Ideas?sessionKey=" + alice));
    ASSERT_EQ(static_cast<int>(listing["Result"]), 0);
    ASSERT_EQ(listing["Ideas"].size(), 1);
    ASSERT_EQ(listing["Ideas"][0]["Files"].size(), 1);
    EXPECT_EQ(listing["Ideas"][0]["Files"][0]["Name"].toString().toStdString(), good);
    EXPECT_EQ(static_cast<int>(
                  Json(service.Request("GET", "/api/Tidemark/Idea?sessionKey=" + alice + "&ideaId=" + uuid))["Result"]),
              0);
}

TEST_F(CloudService, RevisionsBeyond32BitsAndFilesOfOtherRevisionsAreRefused)
{
    ASSERT_EQ(static_cast<int>(Json(PostIdea(service, alice, uuid, 2))["Result"]), 0);
    // Summaries whose revision does not fit are refused, not cut down.
    for (const juce::int64 revision : {juce::int64(4294967298), juce::int64(2147483648), juce::int64(-4294967293)})
        EXPECT_EQ(static_cast<int>(Json(PostIdea(service, alice, uuid, revision))["Result"]), 3) << revision;
    const auto listing = Json(service.Request("GET", "/api/Tidemark/Idea?sessionKey=" + alice + "&ideaId=" + uuid));
    EXPECT_EQ(static_cast<int>(Json(listing["Ideas"][0]["IdeaJson"].toString().toStdString())["Revision"]), 2);

    // A file belongs to the idea's current revision only.
    struct Case
    {
        const char* revision;
        const char* answer;
    };
    for (const auto& c : {Case{"4294967298", R"({"Result":3})"}, Case{"3", R"({"Result":3})"},
                          Case{"1", R"({"Result":5})"}, Case{"2", R"({"Result":0})"}})
        EXPECT_EQ(Upload(service, alice, uuid, "take.flac", c.revision, "bytes"), c.answer) << c.revision;
    const auto files = Json(service.Request("GET", "/api/Tidemark/Ideas?sessionKey=" + alice))["Ideas"][0]["Files"];
    ASSERT_EQ(files.size(), 1);
    EXPECT_EQ(static_cast<int>(files[0]["Revision"]), 2);
}
TEST_F(CloudService, TheOwnersLargeUploadsAreReadWhole)
{
    // Far beyond what any other request may send.
    ASSERT_EQ(static_cast<int>(Json(PostIdea(service, alice, uuid, 1, R"(["big.flac"])"))["Result"]), 0);
    std::string bytes(6 << 20, '\0');
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>((i * 7919) >> 3);
    ASSERT_EQ(Upload(service, alice, uuid, "big.flac", 1, bytes), R"({"Result":0})");
    const auto listing = Json(service.Request("GET", "/api/Tidemark/Ideas?sessionKey=" + alice));
    const auto url = listing["Ideas"][0]["Files"][0]["DownloadUrl"].toString();
    const auto path = url.fromFirstOccurrenceOf(juce::String(service.Root()), false, false).toStdString();
    EXPECT_TRUE(service.Request("GET", path) == bytes);
}
} // namespace
