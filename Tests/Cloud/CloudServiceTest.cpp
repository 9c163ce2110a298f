// The reference service's own rules, spoken to directly over HTTP: users see
// only their own ideas, stale revisions are refused, files are stored under
// names the service makes, and passwords are not kept in the clear.

#include "CloudServiceFixture.h"

#include <gtest/gtest.h>
#include <httplib.h>

namespace
{
using namespace td::test;

juce::var Json(const std::string& text)
{
    return juce::JSON::parse(juce::String::fromUTF8(text.c_str()));
}

std::string PostIdea(const CloudServiceProcess& service, const std::string& key, const std::string& uuid,
                     int revision, const std::string& files = "[]", const char* flush = nullptr)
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
    return service.Request("POST", "/api/Tidemark/Idea", juce::JSON::toString(juce::var(body)).toStdString());
}

std::string Upload(const CloudServiceProcess& service, const std::string& key, const std::string& uuid,
                   const std::string& name, int revision, const std::string& bytes)
{
    httplib::Client client("127.0.0.1", service.Port());
    httplib::MultipartFormDataItems items = {{"", bytes, name, "application/octet-stream"}};
    const std::string path = "/api/Tidemark/File?sessionKey=" + key + "&ideaId=" + uuid + "&fileName="
                             + juce::URL::addEscapeChars(juce::String(name), true).toStdString() + "&modificationTime=1000&revision="
                             + std::to_string(revision);
    auto result = client.Post(path.c_str(), items);
    return result ? result->body : "<error>";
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
    EXPECT_NE(service.Request("GET", path.substr(0, path.size() - 2) + "00"), "audio");

    EXPECT_EQ(service.Request("DELETE", "/api/Tidemark/Idea?sessionKey=" + alice + "&ideaId=" + uuid + "&async=true"),
              R"({"Result":0})");
    EXPECT_EQ(Json(service.Request("GET", "/api/Tidemark/Ideas?sessionKey=" + alice))["Ideas"].size(), 0);
    EXPECT_NE(service.Request("GET", path), "audio");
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
} // namespace
