// A revision whose upload is still on its way (its summary posted, some of
// its files sent, its document, which a client sends last, not yet) is held
// by the service only in part: the service lists it so until that revision's
// document has arrived, and another device does not take it meanwhile. Taken
// half way, the other device's summary would name the new revision over the
// old document, and once the document arrived nothing would tell that
// device to fetch it.

#include "RequestLatch.h"
#include "TwoDevicesFixture.h"
#include "Model/IdeaJsonFiles.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <mutex>
#include <thread>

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
// A revision held in part that nobody finishes: A's own upload of its edit
// cut short after the post and the audio (the program killed before it wrote
// its summary back), or another device's, whose device never came back. No
// device can fetch it, so it is no version to keep a copy against: A sends
// its version as the next revision, with no copy and no conflict told, and
// the other device gets it.
TEST_F(PartlyUploadedRevision, ARevisionNobodyFinishesGivesWayToAnEditOfTheRevisionBelow)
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
        EXPECT_EQ(ServiceRevision(idea), 3);
        EXPECT_EQ(ServiceState(idea), 0) << "the idea stays held in part";
        EXPECT_EQ(a->Host().CountCopies(), copiesBefore) << "A kept its version as a copy against nothing";
        EXPECT_EQ(CountNotices(*a, "conflict"), 0);
        ASSERT_EQ(b->SyncAndWait(), td::Ok);
        ASSERT_EQ(b->SyncAndWait(idea), td::Ok);
        EXPECT_EQ(b->DocumentOf(idea).loadFileAsString(), a->DocumentOf(idea).loadFileAsString());
    }
}

// Both devices edit one idea. B's upload is still on its way (its post taken,
// its files not yet sent) when A's pass finds that revision held in part: A
// sends its version as the revision after. B's upload then finds its revision
// stale, and B keeps its version as a copy, which goes up as a new idea: both
// versions are kept, and both devices end with the same ideas.
TEST_F(PartlyUploadedRevision, AnUploadStillOnItsWayThatGaveWayKeepsItsVersionAsACopy)
{
    b.reset();
    b = std::make_unique<td::test::SyncDevice>(temp.GetChild("B"), juce::String(service.BaseUrl()), key);
    b->SetUserId(userId);
    td::test::PostLatch latch;
    b->SetPostHook([&latch](const juce::String& idea, bool answered) { latch.OnPost(idea, answered); });
    std::thread pass;
    struct Join
    {
        td::test::RequestLatch& latch;
        std::thread& pass;
        ~Join()
        {
            latch.Release();
            if (pass.joinable())
                pass.join();
        }
    } join{latch, pass};

    const auto idea = a->CreateIdea("Rip", 330.0);
    ASSERT_EQ(a->SyncAndWait(), td::Ok);
    ASSERT_EQ(b->SyncAndWait(), td::Ok);
    ASSERT_EQ(b->SyncAndWait(idea), td::Ok);
    ASSERT_EQ(static_cast<int>(b->ReadSummary(idea).getProperty("Revision", -1)), 1);
    a->ChangeIdea(idea, "Rip (edited on A)", 440.0);
    b->ChangeIdea(idea, "Rip (edited on B)", 550.0);

    latch.Arm(idea);
    std::atomic<int> passResult{-1};
    pass = std::thread([&] { passResult = b->SyncAndWait(); });
    ASSERT_TRUE(latch.WaitUntilHeld());
    ASSERT_EQ(ServiceRevision(idea), 2);
    ASSERT_EQ(ServiceState(idea), 1);

    // A's own pass of the idea (one library pass runs at a time in a
    // process, and B's is held).
    ASSERT_EQ(a->SyncAndWait(idea), td::Ok);
    EXPECT_EQ(ServiceRevision(idea), 3);
    EXPECT_EQ(ServiceState(idea), 0);
    EXPECT_EQ(a->Host().CountCopies(), 0);

    latch.Release();
    pass.join();
    EXPECT_EQ(passResult.load(), static_cast<int>(td::Ok));
    EXPECT_EQ(ServiceRevision(idea), 3) << "B's stale upload replaced A's version";
    for (int round = 0; round < 2; ++round)
    {
        ASSERT_EQ(b->SyncAndWait(), td::Ok);
        ASSERT_EQ(b->SyncAndWait(idea), td::Ok);
        ASSERT_EQ(a->SyncAndWait(), td::Ok);
    }
    EXPECT_EQ(b->Host().CountCopies(), 1) << "B's version was not kept as a copy";
    EXPECT_EQ(b->ReadSummary(idea).getProperty("Name", "").toString(), juce::String("Rip (edited on A)"));
    EXPECT_EQ(b->DocumentOf(idea).loadFileAsString(), a->DocumentOf(idea).loadFileAsString());
    // B's copy is on the service and on A.
    const auto listing =
        juce::JSON::parse(juce::String(service.Request("GET", "/api/Tidemark/Ideas?sessionKey=" + key)));
    int withBsEdit = 0;
    if (auto* ideas = listing.getProperty("Ideas", juce::var()).getArray())
        for (const auto& entry : *ideas)
            if (juce::JSON::parse(entry.getProperty("IdeaJson", "").toString()).getProperty("Name", "").toString()
                    .startsWith("Rip (edited on B)"))
                ++withBsEdit;
    EXPECT_EQ(withBsEdit, 1);
}
} // namespace
