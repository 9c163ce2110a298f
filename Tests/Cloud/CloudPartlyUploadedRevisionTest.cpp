// A revision whose upload is still on its way (its summary posted, some of
// its files sent, its document, which a client sends last, not yet) is held
// by the service only in part: the service lists it so until that revision's
// document has arrived, and another device does not take it meanwhile. Taken
// half way, the other device's summary would name the new revision over the
// old document, and once the document arrived nothing would tell that
// device to fetch it.

#include "TwoDevicesFixture.h"
#include "Model/IdeaJsonFiles.h"

#include <gtest/gtest.h>
#include <httplib.h>

namespace
{
using td::test::TwoDevicesFixture;

class PartlyUploadedRevision : public TwoDevicesFixture
{
protected:
    // Posts the summary of `revision` of A's idea, as A's upload does first.
    void PostRevision(const juce::Uuid& idea, int revision, const juce::String& notes)
    {
        auto json = a->ReadSummary(idea).clone();
        json.getDynamicObject()->setProperty("Revision", revision);
        json.getDynamicObject()->setProperty("Notes", notes);
        auto* body = new juce::DynamicObject();
        body->setProperty("ApiSessionKey", juce::String(key));
        body->setProperty("Idea", td::IdeaJsonToText(json));
        ASSERT_EQ(service.Request("POST", "/api/Tidemark/Idea", juce::JSON::toString(juce::var(body)).toStdString()),
                  R"({"PurgedFiles":[],"Result":0})");
    }

    // Sends one file of `revision`, as A's upload does after the post.
    void Send(const juce::Uuid& idea, const std::string& name, int revision, const std::string& bytes)
    {
        httplib::Client client("127.0.0.1", service.Port());
        httplib::MultipartFormDataItems items = {{"", bytes, "upload.bin", "application/octet-stream"}};
        std::string escaped;
        for (const char c : name)
            escaped += c == ' ' ? std::string("%20") : std::string(1, c);
        const std::string path = "/api/Tidemark/File?sessionKey=" + key + "&ideaId=" + idea.toString().toStdString()
                                 + "&fileName=" + escaped + "&modificationTime=" + std::to_string(4000000000000LL + revision)
                                 + "&revision=" + std::to_string(revision);
        auto result = client.Post(path.c_str(), items);
        ASSERT_TRUE(result);
        ASSERT_EQ(result->body, R"({"Result":0})");
    }
};

TEST_F(PartlyUploadedRevision, AnotherDeviceTakesARevisionOnlyOnceItsDocumentHasArrived)
{
    const auto idea = a->CreateIdea("Slack tide", 330.0);
    ASSERT_EQ(a->SyncAndWait(), td::Ok);
    ASSERT_EQ(ServiceRevision(idea), 1);
    ASSERT_EQ(b->SyncAndWait(idea), td::Ok);
    const auto before = b->DocumentOf(idea).loadFileAsString();
    ASSERT_TRUE(before.isNotEmpty());

    // Revision 2 on its way: its summary and its audio are there, its
    // document not yet. Every file it names was there for revision 1.
    PostRevision(idea, 2, "edited on A");
    Send(idea, "take1.wav", 2, "new audio of revision 2");
    EXPECT_EQ(ServiceState(idea), 1) << "a revision without its document is held in part";

    ASSERT_EQ(b->SyncAndWait(), td::Ok);
    ASSERT_EQ(b->SyncAndWait(idea), td::Ok);
    EXPECT_EQ(static_cast<int>(b->ReadSummary(idea).getProperty("Revision", -1)), 1)
        << "B took a revision whose document had not arrived";
    EXPECT_EQ(b->DocumentOf(idea).loadFileAsString(), before);

    // The document arrives: the revision is whole, and B takes it, document
    // and all.
    Send(idea, idea.toString().toStdString() + ".td", 2, "document of revision 2");
    EXPECT_EQ(ServiceState(idea), 0);
    ASSERT_EQ(b->SyncAndWait(), td::Ok);
    ASSERT_EQ(b->SyncAndWait(idea), td::Ok);
    EXPECT_EQ(static_cast<int>(b->ReadSummary(idea).getProperty("Revision", -1)), 2);
    EXPECT_EQ(b->DocumentOf(idea).loadFileAsString(), "document of revision 2");
}
// A's own upload of its edit cut short after the post and the audio (the
// program killed before it wrote its summary back): the revision held in part
// is A's version, right above the revision A's summary names. No other device
// could ever finish it, so A sends its version again as the next revision,
// with no copy and no conflict told. A revision in part that holds another
// version (another device's upload on its way) is not A's: A keeps its edit
// as a copy, as before, and leaves that revision to its device.
TEST_F(PartlyUploadedRevision, AnUploadCutShortIsSentAgainByItsOwnDeviceOnly)
{
    for (const bool own : {true, false})
    {
        SCOPED_TRACE(own ? "A's own version" : "another version");
        const auto idea = a->CreateIdea(own ? "Neap" : "Spring", 330.0);
        ASSERT_EQ(a->SyncAndWait(), td::Ok);
        ASSERT_EQ(ServiceRevision(idea), 1);
        a->ChangeIdea(idea, own ? "Neap (edited)" : "Spring (edited)", 440.0);

        auto posted = a->ReadSummary(idea).clone();
        posted.getDynamicObject()->setProperty("Revision", 2);
        posted.getDynamicObject()->setProperty("Modified", 0);
        if (!own)
            posted.getDynamicObject()->setProperty("Name", "Spring (edited elsewhere)");
        auto* body = new juce::DynamicObject();
        body->setProperty("ApiSessionKey", juce::String(key));
        body->setProperty("Idea", td::IdeaJsonToText(posted));
        service.Request("POST", "/api/Tidemark/Idea", juce::JSON::toString(juce::var(body)).toStdString());
        Send(idea, "take1.wav", 2, "audio of revision 2");
        ASSERT_EQ(ServiceState(idea), 1);
        const int copiesBefore = a->Host().CountCopies();

        ASSERT_EQ(a->SyncAndWait(), td::Ok);
        if (own)
        {
            EXPECT_EQ(ServiceRevision(idea), 3);
            EXPECT_EQ(ServiceState(idea), 0) << "the idea stays held in part";
            EXPECT_EQ(a->Host().CountCopies(), copiesBefore) << "A kept its own version as a copy";
            EXPECT_EQ(CountNotices(*a, "conflict"), 0);
            ASSERT_EQ(b->SyncAndWait(), td::Ok);
            ASSERT_EQ(b->SyncAndWait(idea), td::Ok);
            EXPECT_EQ(b->DocumentOf(idea).loadFileAsString(), a->DocumentOf(idea).loadFileAsString());
        }
        else
        {
            EXPECT_EQ(ServiceRevision(idea), 2);
            EXPECT_EQ(ServiceState(idea), 1) << "another device's revision on its way was replaced";
            EXPECT_EQ(a->Host().CountCopies(), copiesBefore + 1) << "A's edit was not kept as a copy";
        }
    }
}
} // namespace
