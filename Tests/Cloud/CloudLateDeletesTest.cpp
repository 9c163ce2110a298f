// A delete that reaches the service later than it was asked (the service
// could not take it then) removes only what the user saw when asking: the
// ideas this device knew then, at the revisions it knew. An idea another
// device made or changed meanwhile stays in the cloud and on that device,
// and the user is told. A recorded delete goes only to the service address
// and the account it was asked for, once that account is logged in.

#include "TwoDevicesFixture.h"
#include "Support/TestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace
{
using td::test::SyncDevice;

using CloudLateDeletes = td::test::TwoDevicesFixture;

TEST_F(CloudLateDeletes, DeleteAllAskedWhileTheServiceCouldNotTakeItKeepsWhatAnotherDeviceMadeOrChangedSince)
{
    const auto unchanged = a->CreateIdea("Left Alone", 300.0);
    const auto changed = a->CreateIdea("Edited Later", 400.0);
    ASSERT_EQ(a->SyncAndWait(), td::Ok);
    ASSERT_EQ(b->SyncAndWait(), td::Ok);
    ASSERT_EQ(b->SyncAndWait(changed), td::Ok);
    ASSERT_EQ(b->SyncAndWait(unchanged), td::Ok);
    ASSERT_TRUE(b->DocumentOf(changed).existsAsFile());

    // The user deletes everything while the service cannot take deletes.
    ASSERT_TRUE(service.AddMethodFault("DELETE", "/api/Tidemark/Ideas", "status", 503));
    ASSERT_EQ(a->Sync().DeleteIdeaOnCloud(juce::Uuid::null(), false), td::Ok);
    for (const auto& uuid : {unchanged, changed})
        a->RemoveHere(uuid);
    ASSERT_TRUE(ServiceHas(unchanged));

    // Meanwhile the second device makes an idea and edits another.
    const auto made = b->CreateIdea("Made On B", 500.0);
    b->ChangeIdea(changed, "Edited On B", 450.0);
    ASSERT_EQ(b->SyncAndWait(), td::Ok);
    ASSERT_EQ(ServiceRevision(changed), 2);
    ASSERT_TRUE(ServiceHas(made));

    // A is reinstalled over its folders, its summaries gone (the record
    // keeps what the user saw); the service takes deletes again by then.
    a.reset();
    ASSERT_TRUE(temp.GetChild("A").getChildFile("AppData").getChildFile("IdeasCache").deleteRecursively());
    ASSERT_TRUE(service.ClearFaults());
    a = OpenDevice("A");
    a->Sync().WaitForDeletes();
    EXPECT_FALSE(ServiceHas(unchanged));
    EXPECT_EQ(ServiceRevision(changed), 2);
    EXPECT_TRUE(ServiceHas(made));
    EXPECT_FALSE(RecordedDeletesOf("A").exists() && RecordedDeletesOf("A").loadFileAsString().contains("IdeaId"))
        << RecordedDeletesOf("A").loadFileAsString();
    // A is told once, naming what was kept.
    const auto notices = a->Host().Notices();
    ASSERT_EQ(notices.size(), 1u) << juce::StringArray(notices.data(), static_cast<int>(notices.size()))
                                         .joinIntoString("\n---\n");
    EXPECT_TRUE(notices[0].contains("Edited Later")) << notices[0];
    EXPECT_TRUE(notices[0].contains("Made On B")) << notices[0];
    EXPECT_FALSE(notices[0].contains("Left Alone")) << notices[0];

    // B keeps its own copies of what it made and changed.
    ASSERT_EQ(b->SyncAndWait(), td::Ok);
    EXPECT_TRUE(b->DocumentOf(made).existsAsFile());
    EXPECT_TRUE(b->DocumentOf(changed).existsAsFile());
    EXPECT_FALSE(b->DocumentOf(unchanged).existsAsFile());
    EXPECT_TRUE(b->Host().Notices().empty());

    // Both devices go on syncing what was kept.
    ASSERT_EQ(a->SyncAndWait(), td::Ok);
    EXPECT_TRUE(a->ReadSummary(made, true).isObject());
    EXPECT_EQ(a->ReadSummary(changed, true).getProperty("Name", "").toString(), "Edited On B");
    EXPECT_EQ(a->Host().Notices().size(), 1u);
}

TEST_F(CloudLateDeletes, ADeleteSentLateKeepsANewerVersionUploadedElsewhere)
{
    const auto idea = a->CreateIdea("Two Minds", 300.0);
    ASSERT_EQ(a->SyncAndWait(), td::Ok);
    ASSERT_EQ(b->SyncAndWait(), td::Ok);
    ASSERT_EQ(b->SyncAndWait(idea), td::Ok);

    ASSERT_TRUE(service.AddMethodFault("DELETE", "/api/Tidemark/Idea", "status", 502));
    ASSERT_EQ(a->Sync().DeleteIdeaOnCloud(idea, false), td::Ok);
    a->RemoveHere(idea);

    b->ChangeIdea(idea, "Two Minds (B)", 350.0);
    ASSERT_EQ(b->SyncAndWait(), td::Ok);
    ASSERT_EQ(ServiceRevision(idea), 2);

    ASSERT_TRUE(service.ClearFaults());
    ASSERT_EQ(a->SyncAndWait(), td::Ok);
    a->Sync().WaitForDeletes();
    EXPECT_EQ(ServiceRevision(idea), 2);
    EXPECT_EQ(CountNotices(*a, "Two Minds"), 1);
    EXPECT_FALSE(RecordedDeletesOf("A").loadFileAsString().contains(idea.toString()));

    ASSERT_EQ(b->SyncAndWait(), td::Ok);
    EXPECT_TRUE(b->DocumentOf(idea).existsAsFile());
    // The kept idea comes back to A as a cloud idea with the next pass.
    ASSERT_EQ(a->SyncAndWait(), td::Ok);
    EXPECT_EQ(a->ReadSummary(idea, true).getProperty("Name", "").toString(), "Two Minds (B)");
    EXPECT_EQ(CountNotices(*a, "Two Minds"), 1);
}

// A "delete all" sent later whose listing finds no ideas left ("Result" 4:
// another device deleted them meanwhile) is done: nothing was left to
// delete, and the user is not told that the ideas are still in the cloud.
TEST_F(CloudLateDeletes, ALateDeleteAllWhoseListingFindsNoIdeasIsDone)
{
    const auto idea = a->CreateIdea("Gone Elsewhere Too", 300.0);
    ASSERT_EQ(a->SyncAndWait(), td::Ok);
    ASSERT_TRUE(service.AddMethodFault("DELETE", "/api/Tidemark/Ideas", "status", 503));
    ASSERT_EQ(a->Sync().DeleteIdeaOnCloud(juce::Uuid::null(), false), td::Ok);
    a->RemoveHere(idea);
    ASSERT_TRUE(ServiceHas(idea));

    // Another device deletes everything; the next listing answers that the
    // account holds no ideas.
    ASSERT_TRUE(service.ClearFaults());
    ASSERT_EQ(service.Request("DELETE", "/api/Tidemark/Ideas?sessionKey=" + key), R"({"Result":0})");
    ASSERT_TRUE(service.AddMethodFault("GET", "/api/Tidemark/Ideas", "result", 4, {}, 1));

    // A starts again and sends the delete; a pass shows what it has to tell.
    a.reset();
    a = OpenDevice("A");
    EXPECT_TRUE(a->Sync().WaitForDeletes());
    EXPECT_FALSE(RecordedDeletesOf("A").exists() && RecordedDeletesOf("A").loadFileAsString().contains("IdeaId"))
        << RecordedDeletesOf("A").loadFileAsString();
    ASSERT_EQ(a->SyncAndWait(), td::Ok);
    EXPECT_TRUE(a->Host().Notices().empty()) << a->Host().Notices().front();
    EXPECT_FALSE(ServiceHas(idea));
}

TEST_F(CloudLateDeletes, ARecordedDeleteGoesOnlyToTheAddressAndTheAccountItWasAskedFor)
{
    const auto gone = a->CreateIdea("Gone Later", 300.0);
    ASSERT_EQ(a->SyncAndWait(), td::Ok);
    ASSERT_TRUE(service.AddMethodFault("DELETE", "/api/Tidemark/Idea", "status", 503));
    ASSERT_EQ(a->Sync().DeleteIdeaOnCloud(gone, false), td::Ok);
    a->RemoveHere(gone);
    ASSERT_TRUE(service.ClearFaults());

    // Logged out meanwhile: nothing is sent, nor does a pass run.
    a->SetSessionKey("");
    EXPECT_EQ(a->SyncAndWait(), td::NotLoggedIn);
    a->Sync().WaitForDeletes();
    EXPECT_TRUE(ServiceHas(gone));
    a->SetSessionKey(key);
    a.reset();

    // The address was changed meanwhile (here: the same service under
    // another name): the delete does not follow it.
    const auto otherAddress = "http://localhost:" + std::to_string(service.Port()) + "/api";
    a = OpenDevice("A", otherAddress, userId);
    ASSERT_EQ(a->SyncAndWait(), td::Ok);
    a->Sync().WaitForDeletes();
    EXPECT_TRUE(ServiceHas(gone));
    EXPECT_TRUE(RecordedDeletesOf("A").loadFileAsString().contains(gone.toString()));
    a.reset();

    // Another account signed in at the first address: not sent either.
    a = OpenDevice("A", service.BaseUrl(), "someone-else");
    a->Sync().WaitForDeletes();
    EXPECT_TRUE(ServiceHas(gone));
    EXPECT_TRUE(RecordedDeletesOf("A").loadFileAsString().contains(gone.toString()));
    a.reset();

    // The account that asked, at the address it asked at: sent at start.
    a = OpenDevice("A");
    a->Sync().WaitForDeletes();
    EXPECT_FALSE(ServiceHas(gone));
    EXPECT_FALSE(RecordedDeletesOf("A").loadFileAsString().contains(gone.toString()));
    // Sent late, after the address showed the idea again, it still removes
    // only the revision the user saw: the same one here, so nothing to tell.
    EXPECT_TRUE(a->Host().Notices().empty());
}

// The lock of a device's recorded deletes, held as another process of the
// user holds it while it writes them: the device's delete thread waits for
// it before its next send.
class HeldRecordsLock
{
public:
    explicit HeldRecordsLock(const juce::File& records)
        : m_fd(::open(records.getSiblingFile("PendingCloudDeletes.json.lock").getFullPathName().toRawUTF8(),
                      O_RDWR | O_CREAT | O_CLOEXEC, 0600))
    {
        m_held = m_fd >= 0 && ::flock(m_fd, LOCK_EX) == 0;
    }
    ~HeldRecordsLock()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    HeldRecordsLock(const HeldRecordsLock&) = delete;
    HeldRecordsLock& operator=(const HeldRecordsLock&) = delete;
    bool Held() const { return m_held; }

private:
    int m_fd;
    bool m_held = false;
};

// How the user is away when the delete's first try comes.
enum class Away
{
    LoggedOut,
    OtherAccount
};

void PrintTo(Away away, std::ostream* out)
{
    *out << (away == Away::LoggedOut ? "LoggedOut" : "OtherAccount");
}

class CloudLateDeleteAllTest : public td::test::TwoDevicesFixture, public ::testing::WithParamInterface<Away>
{
protected:
    void Leave()
    {
        if (GetParam() == Away::LoggedOut)
            a->SetSessionKey("");
        else
            ASSERT_FALSE(a->Client()->UpdateApiSessionKey("someone-else", "secret-2").empty());
    }
    void ComeBack()
    {
        if (GetParam() == Away::LoggedOut)
            a->SetSessionKey(key);
        else
            ASSERT_FALSE(a->Client()->UpdateApiSessionKey("devices", "secret-1").empty());
    }
};

// "Delete all" asked just before the user logs out (or another account
// signs in) does not go out then. When it goes out later in the same run,
// it removes only what the user saw, never what another device made since.
TEST_P(CloudLateDeleteAllTest, ADeleteAllThatDidNotGoOutRightAwayLaterRemovesOnlyWhatTheUserSaw)
{
    ASSERT_FALSE(service.CreateUserAndLogOn("someone-else", "secret-2").empty());
    const auto old = a->CreateIdea("Seen Before", 300.0);
    ASSERT_EQ(a->SyncAndWait(), td::Ok);
    ASSERT_EQ(b->SyncAndWait(), td::Ok);

    {
        // The first try waits for the records' lock; meanwhile the user
        // asks on the message thread (which does not wait) and leaves.
        HeldRecordsLock lock(RecordedDeletesOf("A"));
        ASSERT_TRUE(lock.Held());
        td::test::RunOnMessageThread(
            [&] { EXPECT_EQ(a->Sync().DeleteIdeaOnCloud(juce::Uuid::null(), false), td::Ok); });
        a->RemoveHere(old);
        Leave();
        ASSERT_FALSE(HasFailure());
    }
    a->Sync().WaitForDeletes();
    EXPECT_TRUE(ServiceHas(old));
    EXPECT_TRUE(RecordedDeletesOf("A").loadFileAsString().contains(old.toString()));

    // Later in the same run: another device made an idea meanwhile, and the
    // user is back; the next library pass sends the delete.
    const auto made = b->CreateIdea("Made Meanwhile", 500.0);
    ASSERT_EQ(b->SyncAndWait(), td::Ok);
    ComeBack();
    ASSERT_FALSE(HasFailure());
    ASSERT_EQ(a->SyncAndWait(), td::Ok);
    a->Sync().WaitForDeletes();
    EXPECT_FALSE(ServiceHas(old));
    EXPECT_TRUE(ServiceHas(made));
    EXPECT_FALSE(RecordedDeletesOf("A").loadFileAsString().contains(old.toString()));
    EXPECT_EQ(CountNotices(*a, "Made Meanwhile"), 1);
}

INSTANTIATE_TEST_SUITE_P(Away, CloudLateDeleteAllTest, ::testing::Values(Away::LoggedOut, Away::OtherAccount),
                         [](const ::testing::TestParamInfo<Away>& info) {
                             return std::string(info.param == Away::LoggedOut ? "LoggedOut" : "OtherAccount");
                         });
} // namespace
