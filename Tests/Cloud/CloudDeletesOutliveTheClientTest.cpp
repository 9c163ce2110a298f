// Deletes asked on one device that the service has not answered when the
// client closes: they are sent when the client starts again, and the ideas
// do not come back on either device. While one waits, the passes leave out
// just its idea.

#include "TwoDevicesFixture.h"
#include "Support/TestSupport.h"

#include <gtest/gtest.h>

namespace
{
using td::test::CloudServiceProcess;
using td::test::SyncDevice;

class CloudDeletesOutliveTheClientTest : public td::test::TwoDevicesFixture
{
protected:
    juce::File RecordedDeletes() const { return RecordedDeletesOf("A"); }
};

TEST_F(CloudDeletesOutliveTheClientTest, DeletesUnansweredAtCloseReachTheServiceWhenTheClientStartsAgain)
{
    const auto first = a->CreateIdea("Gone One", 300.0);
    const auto second = a->CreateIdea("Gone Two", 400.0);
    const auto kept = a->CreateIdea("Stays", 500.0);
    ASSERT_EQ(a->SyncAndWait(), td::Ok);
    // B knows the three; it has opened the first (its whole document is here).
    ASSERT_EQ(b->SyncAndWait(), td::Ok);
    ASSERT_EQ(b->SyncAndWait(first), td::Ok);
    ASSERT_TRUE(b->DocumentOf(first).existsAsFile());
    for (const auto& uuid : {first, second, kept})
        ASSERT_TRUE(b->ReadSummary(uuid, true).isObject());

    // The service holds every delete: none is answered. The user deletes two
    // ideas (on the message thread the request only queues them) and A's
    // files of them go, as the controller removes them.
    ASSERT_TRUE(service.AddFault("/api/Tidemark/Idea", "stall", 60000));
    td::test::RunOnMessageThread([&] {
        EXPECT_EQ(a->Sync().DeleteIdeaOnCloud(first, false), td::Ok);
        EXPECT_EQ(a->Sync().DeleteIdeaOnCloud(second, false), td::Ok);
    });
    for (const auto& uuid : {first, second})
    {
        ASSERT_TRUE(a->DocumentOf(uuid).getParentDirectory().deleteRecursively());
        a->CacheFolder().getChildFile(uuid.toString() + ".json").deleteFile();
        a->CacheFolder().getChildFile(uuid.toString() + "_cloud.json").deleteFile();
    }
    // What is kept names the ideas and the account, never the session key
    // (written by the client's own thread, soon after the asking).
    EXPECT_TRUE(td::test::WaitUntil(
        [&] {
            const auto text = RecordedDeletes().loadFileAsString();
            return text.contains(first.toString()) && text.contains(second.toString());
        },
        std::chrono::seconds(20)));
    const auto recorded = RecordedDeletes().loadFileAsString();
    EXPECT_TRUE(recorded.contains(first.toString()) && recorded.contains(second.toString())) << recorded;
    EXPECT_FALSE(recorded.contains(juce::String(key))) << recorded;

    // A closes with both unanswered.
    a.reset();
    ASSERT_TRUE(ServiceHas(first));
    ASSERT_TRUE(ServiceHas(second));

    // The service is well again; A starts and the deletes go out.
    ASSERT_TRUE(service.ClearFaults());
    a = OpenDevice("A");
    EXPECT_TRUE(td::test::WaitUntil([&] { return !ServiceHas(first) && !ServiceHas(second); },
                                    std::chrono::seconds(60)));
    EXPECT_TRUE(ServiceHas(kept));
    EXPECT_TRUE(td::test::WaitUntil([&] { return !RecordedDeletes().exists(); }, std::chrono::seconds(60)));

    // Neither device gets them back.
    ASSERT_EQ(a->SyncAndWait(), td::Ok);
    ASSERT_EQ(b->SyncAndWait(), td::Ok);
    for (const auto& uuid : {first, second})
    {
        EXPECT_FALSE(a->DocumentOf(uuid).getParentDirectory().exists());
        EXPECT_FALSE(a->CacheFolder().getChildFile(uuid.toString() + "_cloud.json").exists());
        EXPECT_FALSE(b->DocumentOf(uuid).existsAsFile());
        EXPECT_FALSE(b->CacheFolder().getChildFile(uuid.toString() + ".json").exists());
        EXPECT_FALSE(b->CacheFolder().getChildFile(uuid.toString() + "_cloud.json").exists());
    }
    EXPECT_FALSE(b->DocumentOf(first).getParentDirectory().exists());
    EXPECT_TRUE(b->ReadSummary(kept, true).isObject());
    EXPECT_TRUE(a->Host().Notices().empty());
    EXPECT_TRUE(b->Host().Notices().empty());
}

TEST_F(CloudDeletesOutliveTheClientTest, APassLeavesOutOnlyTheIdeaWhoseDeleteIsUnanswered)
{
    const auto gone = a->CreateIdea("Gone", 300.0);
    const auto stays = a->CreateIdea("Stays", 400.0);
    ASSERT_EQ(a->SyncAndWait(), td::Ok);
    ASSERT_EQ(b->SyncAndWait(), td::Ok);
    ASSERT_EQ(b->SyncAndWait(stays), td::Ok);

    // The service cannot take the delete (it is busy) ...
    ASSERT_TRUE(service.AddMethodFault("DELETE", "/api/Tidemark/Idea", "status", 503));
    ASSERT_EQ(a->Sync().DeleteIdeaOnCloud(gone, false), td::Ok);
    a->RemoveHere(gone);
    ASSERT_TRUE(ServiceHas(gone));

    // ... so a pass sends it again without waiting for it, and runs: the
    // idea is not fetched back, everything else syncs.
    b->ChangeIdea(stays, "Stays (B)", 450.0);
    ASSERT_EQ(b->SyncAndWait(), td::Ok);
    EXPECT_EQ(a->SyncAndWait(), td::Ok);
    EXPECT_FALSE(a->CacheFolder().getChildFile(gone.toString() + "_cloud.json").exists());
    EXPECT_FALSE(a->DocumentOf(gone).getParentDirectory().exists());
    EXPECT_EQ(a->ReadSummary(stays, true).getProperty("Name", "").toString(), "Stays (B)");

    // Once the service takes deletes again, the next library pass sends it.
    ASSERT_TRUE(service.ClearFaults());
    EXPECT_EQ(a->SyncAndWait(), td::Ok);
    a->Sync().WaitForDeletes();
    EXPECT_FALSE(ServiceHas(gone));
    EXPECT_FALSE(a->DocumentOf(gone).getParentDirectory().exists());
    EXPECT_FALSE(RecordedDeletes().exists());
    EXPECT_TRUE(a->Host().Notices().empty());
}

// Records left by an older version name neither the address nor what the
// user saw: nothing can show that the idea is unchanged since, so none is
// sent; the user is told which ideas the cloud still holds. A record of
// another account stays for that account.
TEST_F(CloudDeletesOutliveTheClientTest, ARecordOfAnOlderVersionIsNotSentAndAnotherAccountsStaysForIt)
{
    const auto mine = a->CreateIdea("Mine Of Old", 300.0);
    const auto other = a->CreateIdea("Other Account", 400.0);
    ASSERT_EQ(a->SyncAndWait(), td::Ok);
    a.reset();

    // Left by an earlier version: a delete of this account, one asked by
    // another account, and an entry without its idea (not read as "every
    // idea", and kept as it is).
    const auto text = "[{\"IdeaId\": \"" + mine.toString() + "\", \"Async\": false, \"UserId\": \""
                      + juce::String(userId) + "\"},\n {\"IdeaId\": \"" + other.toString()
                      + "\", \"Async\": false, \"UserId\": \"someone-else\"},\n {\"Async\": false, \"UserId\": \""
                      + juce::String(userId) + "\"}]";
    ASSERT_TRUE(RecordedDeletes().replaceWithText(text));

    a = OpenDevice("A");
    a->Sync().WaitForDeletes();
    ASSERT_EQ(a->SyncAndWait(), td::Ok);
    a->Sync().WaitForDeletes();
    EXPECT_TRUE(ServiceHas(mine));
    EXPECT_TRUE(ServiceHas(other));
    EXPECT_EQ(CountNotices(*a, "Mine Of Old"), 1);
    const auto left = RecordedDeletes().loadFileAsString();
    EXPECT_FALSE(left.contains(mine.toString())) << left;
    EXPECT_TRUE(left.contains(other.toString())) << left;
    EXPECT_TRUE(left.contains("someone-else")) << left;

    // Told once only.
    a.reset();
    a = OpenDevice("A");
    a->Sync().WaitForDeletes();
    ASSERT_EQ(a->SyncAndWait(), td::Ok);
    EXPECT_EQ(CountNotices(*a, "Mine Of Old"), 0);
    EXPECT_TRUE(ServiceHas(mine));
}
} // namespace
