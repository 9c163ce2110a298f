// Whatever a proxy or an older service answers to a delete, the other ideas
// keep syncing both ways. An answer that means "try later" (a busy service,
// a gateway that found no service, a time-out, "Result" 1) keeps the delete
// for the next library pass, which leaves out just the idea being deleted
// ("Result" 2, a session key no longer taken, keeps it for the next sign-in);
// any other answer ends it: the user is told once which idea the cloud did
// not delete, and the idea stays in the cloud.

#include "TwoDevicesFixture.h"
#include "Support/TestSupport.h"

#include "CloudSync/CloudDeleteQueue.h"

#include <gtest/gtest.h>

namespace
{
using td::test::SyncDevice;

struct DeleteAnswer
{
    const char* what;
    const char* kind; // the service's fault on DELETE Tidemark/Idea
    long long arg;
    const char* text;
    bool final; // false: "try later"
};

void PrintTo(const DeleteAnswer& answer, std::ostream* out)
{
    *out << answer.what;
}

class CloudDeleteAnswersTest : public td::test::TwoDevicesFixture, public ::testing::WithParamInterface<DeleteAnswer>
{
protected:
    // B makes an idea and changes one of A's; A changes another: each
    // device's next pass must bring the other's work.
    void SyncBothWays(const juce::Uuid& ofA, const juce::Uuid& ofAChangedByB, const juce::String& tag)
    {
        const auto fromB = b->CreateIdea("From B " + tag, 610.0);
        b->ChangeIdea(ofAChangedByB, "Changed By B " + tag, 620.0);
        ASSERT_EQ(b->SyncAndWait(), td::Ok);
        a->ChangeIdea(ofA, "Changed By A " + tag, 630.0);
        ASSERT_EQ(a->SyncAndWait(), td::Ok);
        ASSERT_EQ(b->SyncAndWait(), td::Ok);

        EXPECT_TRUE(a->ReadSummary(fromB, true).isObject()) << tag;
        EXPECT_EQ(a->ReadSummary(ofAChangedByB, true).getProperty("Name", "").toString(), "Changed By B " + tag);
        EXPECT_EQ(b->ReadSummary(ofA, true).getProperty("Name", "").toString(), "Changed By A " + tag);
        EXPECT_FALSE(a->Sync().IsIdeaPendingSync(ofA)) << tag;
        EXPECT_FALSE(b->Sync().IsIdeaPendingSync(fromB)) << tag;
    }
};

TEST_P(CloudDeleteAnswersTest, OtherIdeasSyncBothWaysAndTheDeleteEndsOrWaitsByItsAnswer)
{
    const auto& answer = GetParam();
    const juce::String goneName = juce::String("Gone ") + answer.what;
    const auto gone = a->CreateIdea(goneName, 300.0);
    const auto mine = a->CreateIdea("Mine", 400.0);
    const auto shared = a->CreateIdea("Shared", 500.0);
    ASSERT_EQ(a->SyncAndWait(), td::Ok);
    ASSERT_EQ(b->SyncAndWait(), td::Ok);
    ASSERT_EQ(b->SyncAndWait(shared), td::Ok);
    ASSERT_TRUE(b->DocumentOf(shared).existsAsFile());

    // Only the delete gets this answer, for as long as the test says.
    ASSERT_TRUE(service.AddMethodFault("DELETE", "/api/Tidemark/Idea", answer.kind, answer.arg, answer.text));
    ASSERT_EQ(a->Sync().DeleteIdeaOnCloud(gone, false), td::Ok);
    a->RemoveHere(gone);

    SyncBothWays(mine, shared, "1");
    // The idea is still in the cloud either way.
    EXPECT_TRUE(ServiceHas(gone));
    const auto recorded = RecordedDeletesOf("A").loadFileAsString();
    if (answer.final)
    {
        // Ended: no record left, the user told once by the name they know.
        EXPECT_FALSE(recorded.contains(gone.toString())) << recorded;
        EXPECT_EQ(CountNotices(*a, goneName), 1) << a->Host().Notices().size();
        // Nothing is waiting for it: the cloud's copy is listed again.
        EXPECT_TRUE(a->ReadSummary(gone, true).isObject());
        SyncBothWays(mine, shared, "2");
        EXPECT_EQ(CountNotices(*a, goneName), 1);
        EXPECT_TRUE(ServiceHas(gone));
    }
    else
    {
        // Kept for later; the passes leave the idea out meanwhile.
        EXPECT_TRUE(recorded.contains(gone.toString())) << recorded;
        EXPECT_FALSE(a->ReadSummary(gone, true).isObject());
        EXPECT_FALSE(a->DocumentOf(gone).getParentDirectory().exists());
        EXPECT_TRUE(a->Host().Notices().empty());

        // Once the service answers, the next library pass sends it again.
        ASSERT_TRUE(service.ClearFaults());
        ASSERT_EQ(a->SyncAndWait(), td::Ok);
        a->Sync().WaitForDeletes();
        EXPECT_FALSE(ServiceHas(gone));
        EXPECT_FALSE(RecordedDeletesOf("A").loadFileAsString().contains(gone.toString()));
        SyncBothWays(mine, shared, "2");
        EXPECT_FALSE(a->ReadSummary(gone, true).isObject());
        EXPECT_FALSE(b->ReadSummary(gone, true).isObject());
        EXPECT_TRUE(a->Host().Notices().empty());
    }
    EXPECT_TRUE(b->Host().Notices().empty());
}

INSTANTIATE_TEST_SUITE_P(
    ProxyAnswers, CloudDeleteAnswersTest,
    ::testing::Values(DeleteAnswer{"HtmlNotFoundPage", "status", 404, "", true},
                      DeleteAnswer{"HtmlMethodNotAllowedPage", "status", 405, "", true},
                      DeleteAnswer{"HtmlServerErrorPage", "status", 500, "", true},
                      DeleteAnswer{"EmptyOk", "empty", 0, "", true},
                      DeleteAnswer{"ResultAsText", "body", 0, R"({"Result":"0"})", true},
                      DeleteAnswer{"NotJson", "malformed", 0, "", true},
                      DeleteAnswer{"RedirectElsewhere", "redirect", 307, "http://127.0.0.2:9/api/Tidemark/Idea", true},
                      DeleteAnswer{"RedirectToItself", "redirect", 308, "{base}/Tidemark/Idea", true},
                      DeleteAnswer{"BadRequest", "result", 3, "", true},
                      DeleteAnswer{"ServiceUnavailable", "status", 503, "", false},
                      DeleteAnswer{"BadGateway", "status", 502, "", false},
                      DeleteAnswer{"GatewayTimeout", "status", 504, "", false},
                      DeleteAnswer{"ResultTryLater", "result", 1, "", false},
                      // A captive portal's or a proxy's page with a success
                      // status: the service never saw the delete.
                      DeleteAnswer{"PageInPlaceOfTheAnswer", "page", 0, "", false}),
    [](const ::testing::TestParamInfo<DeleteAnswer>& info) { return std::string(info.param.what); });

using CloudDeletes = td::test::TwoDevicesFixture;

// A delete the service holds past the client's time-out is tried again by
// the next library pass; the passes meanwhile bring everything else.
TEST_F(CloudDeletes, ADeleteThatTimesOutIsSentAgainByTheNextLibraryPass)
{
    a.reset();
    a = OpenDevice("A", service.BaseUrl(), userId, td::test::StallingServiceClientOptions());
    const auto gone = a->CreateIdea("Stalled", 300.0);
    ASSERT_EQ(a->SyncAndWait(), td::Ok);
    ASSERT_EQ(b->SyncAndWait(), td::Ok);

    ASSERT_TRUE(service.AddMethodFault("DELETE", "/api/Tidemark/Idea", "stall", 4000));
    ASSERT_EQ(a->Sync().DeleteIdeaOnCloud(gone, false), td::Ok);
    a->RemoveHere(gone);
    EXPECT_TRUE(RecordedDeletesOf("A").loadFileAsString().contains(gone.toString()));

    const auto fromB = b->CreateIdea("From B", 610.0);
    ASSERT_EQ(b->SyncAndWait(), td::Ok);
    ASSERT_EQ(a->SyncAndWait(), td::Ok);
    EXPECT_TRUE(a->ReadSummary(fromB, true).isObject());
    EXPECT_FALSE(a->ReadSummary(gone, true).isObject());

    ASSERT_TRUE(service.ClearFaults());
    a->Sync().WaitForDeletes();
    ASSERT_EQ(a->SyncAndWait(), td::Ok);
    a->Sync().WaitForDeletes();
    EXPECT_FALSE(ServiceHas(gone));
    EXPECT_FALSE(RecordedDeletesOf("A").loadFileAsString().contains(gone.toString()));
    EXPECT_TRUE(a->Host().Notices().empty());
}

// "Result" 2 (the session key is no longer taken) keeps the delete until the
// user signs in again: no library pass sends it with the same key, and the
// first one after the sign-in does. The try counts like any other the
// service answered.
TEST_F(CloudDeletes, ADeleteAnsweredKeyNotTakenWaitsForTheNextSignIn)
{
    const auto gone = a->CreateIdea("Signed Out", 300.0);
    ASSERT_EQ(a->SyncAndWait(), td::Ok);
    ASSERT_TRUE(service.AddMethodFault("DELETE", "/api/Tidemark/Idea", "result", 2, {}, 1));
    ASSERT_EQ(a->Sync().DeleteIdeaOnCloud(gone, false), td::Ok);
    a->RemoveHere(gone);
    EXPECT_TRUE(ServiceHas(gone));
    const auto recorded = juce::JSON::parse(RecordedDeletesOf("A").loadFileAsString());
    ASSERT_EQ(recorded.size(), 1) << RecordedDeletesOf("A").loadFileAsString();
    EXPECT_EQ(recorded[0].getProperty("IdeaId", "").toString(), gone.toString());
    EXPECT_EQ(static_cast<int>(recorded[0].getProperty("Attempts", -1)), 1);

    // With the same key (which this service would take again) the next
    // library pass does not send it, and leaves the idea out.
    ASSERT_EQ(a->SyncAndWait(), td::Ok);
    EXPECT_FALSE(a->Sync().WaitForDeletes());
    EXPECT_TRUE(ServiceHas(gone));
    EXPECT_FALSE(a->ReadSummary(gone, true).isObject());
    EXPECT_TRUE(RecordedDeletesOf("A").loadFileAsString().contains(gone.toString()));

    // Signed in again: the first library pass sends it.
    ASSERT_FALSE(a->Client()->UpdateApiSessionKey("devices", "secret-1").empty());
    ASSERT_EQ(a->SyncAndWait(), td::Ok);
    EXPECT_TRUE(a->Sync().WaitForDeletes());
    EXPECT_FALSE(ServiceHas(gone));
    EXPECT_FALSE(RecordedDeletesOf("A").loadFileAsString().contains(gone.toString()));
    EXPECT_TRUE(a->Host().Notices().empty());
}

// "Not found" for a delete means the idea is already gone: nothing to tell.
TEST_F(CloudDeletes, AnIdeaTheServiceNoLongerHoldsCountsAsDeleted)
{
    const auto gone = a->CreateIdea("Gone Elsewhere", 300.0);
    ASSERT_EQ(a->SyncAndWait(), td::Ok);
    ASSERT_EQ(service.Request("DELETE", "/api/Tidemark/Idea?sessionKey=" + key + "&ideaId=" + gone.toString().toStdString()),
              R"({"Result":0})");
    ASSERT_EQ(a->Sync().DeleteIdeaOnCloud(gone, false), td::Ok);
    a->RemoveHere(gone);
    ASSERT_EQ(a->SyncAndWait(), td::Ok);
    EXPECT_FALSE(RecordedDeletesOf("A").loadFileAsString().contains(gone.toString()));
    EXPECT_TRUE(a->Host().Notices().empty());
}

// The recorded delete of `idea` in a device's records (void when none).
juce::var RecordOf(const juce::File& records, const juce::Uuid& idea)
{
    const auto list = juce::JSON::parse(records.loadFileAsString());
    if (auto* entries = list.getArray())
        for (const auto& entry : *entries)
            if (entry.getProperty("IdeaId", "").toString() == idea.toString())
                return entry;
    return {};
}

// A device that finds no connection to its service keeps its delete however
// often it starts (each start tries it): a try that never reached the
// service does not count. The age bound still ends it, and the user is told.
TEST_F(CloudDeletes, TriesThatFindNoConnectionDoNotCountAndTheAgeBoundStillEndsTheDelete)
{
    // Nothing listens at this address: the device is offline.
    const std::string offline = "http://127.0.0.1:1/api";
    a.reset();
    a = OpenDevice("A", offline, userId);
    const auto idea = a->CreateIdea("Deleted Offline", 300.0);
    ASSERT_EQ(a->Sync().DeleteIdeaOnCloud(idea, false), td::Ok);
    a->RemoveHere(idea);
    for (int start = 0; start < td::CloudDeleteQueue::kMaxAttempts + 2; ++start)
    {
        a.reset();
        a = OpenDevice("A", offline, userId);
        EXPECT_FALSE(a->Sync().WaitForDeletes()) << start;
    }
    auto record = RecordOf(RecordedDeletesOf("A"), idea);
    ASSERT_TRUE(record.isObject()) << RecordedDeletesOf("A").loadFileAsString();
    EXPECT_EQ(static_cast<int>(record.getProperty("Attempts", -1)), 0);
    EXPECT_TRUE(a->Host().Notices().empty());

    // Asked longer ago than a delete is kept: given up at the next start.
    a.reset();
    record.getDynamicObject()->setProperty(
        "AskedMs", juce::Time::currentTimeMillis() - td::CloudDeleteQueue::kMaxAgeMs - 60 * 1000);
    ASSERT_TRUE(RecordedDeletesOf("A").replaceWithText(juce::JSON::toString(juce::var(juce::Array<juce::var>{record}))));
    a = OpenDevice("A", offline, userId);
    EXPECT_TRUE(a->Sync().WaitForDeletes());
    EXPECT_FALSE(RecordOf(RecordedDeletesOf("A"), idea).isObject());
    EXPECT_EQ(CountNotices(*a, "Deleted Offline"), 1);
}

// A try the service took but did not answer in time reached it: it counts.
TEST_F(CloudDeletes, ATryTheServiceDidNotAnswerInTimeCounts)
{
    a.reset();
    a = OpenDevice("A", service.BaseUrl(), userId, td::test::StallingServiceClientOptions());
    const auto gone = a->CreateIdea("Stalled Once", 300.0);
    ASSERT_EQ(a->SyncAndWait(), td::Ok);

    ASSERT_TRUE(service.AddMethodFault("DELETE", "/api/Tidemark/Idea", "stall", 4000));
    ASSERT_EQ(a->Sync().DeleteIdeaOnCloud(gone, false), td::Ok);
    const auto record = RecordOf(RecordedDeletesOf("A"), gone);
    ASSERT_TRUE(record.isObject()) << RecordedDeletesOf("A").loadFileAsString();
    EXPECT_EQ(static_cast<int>(record.getProperty("Attempts", -1)), 1);
}
} // namespace
