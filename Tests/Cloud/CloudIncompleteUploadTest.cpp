// Uploads of an idea whose files are not all on this device, against the
// reference service with another device: nothing is posted that could not
// arrive whole. An idea that names a take it does not have is not posted at
// all (the service keeps the last whole revision, the other device keeps
// getting it), the user is told once which files are missing, later passes
// post nothing and tell nothing more, and the idea goes up once the files
// are back. A preview, which the device makes itself, that is not rendered
// (an idea too short to get one, a render that fails) does not hold the
// idea back: the idea goes up without it, once.

#include "TwoDevicesFixture.h"

#include "Model/IdeaJsonFiles.h"
#include "Support/TestSupport.h"

#include <gtest/gtest.h>

namespace td::test
{
namespace
{
using IncompleteUpload = TwoDevicesFixture;

std::string Content(const juce::File& file)
{
    const juce::MemoryBlock block = ReadBytes(file);
    return std::string(static_cast<const char*>(block.getData()), block.getSize());
}

bool Names(const juce::var& summary, const juce::String& file)
{
    if (auto* files = summary.getProperty("Files", juce::var()).getArray())
        for (const auto& f : *files)
            if (f.toString() == file)
                return true;
    return false;
}

TEST_F(IncompleteUpload, AnIdeaNamingATakeItDoesNotHaveIsNotPostedAndIsToldOnce)
{
    const struct
    {
        const char* what;
        bool sentBefore; // the idea is on the service (revision 1) when a save names the take
    } cases[] = {{"a new idea", false}, {"a newer save of an idea on the service", true}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        const auto uuid = a->CreateIdea(c.what, 440.0);
        juce::String take = "take1.wav";
        std::string documentSent;
        if (c.sentBefore)
        {
            ASSERT_EQ(Ok, a->SyncAndWait());
            ASSERT_EQ(1, ServiceRevision(uuid));
            documentSent = Content(a->DocumentOf(uuid));
            take = "take2.wav";
            a->SaveWithNewTake(uuid, "with a second take", take, 550.0);
        }
        const auto takeFile = a->AudioOf(uuid, take);
        const auto takeBytes = Content(takeFile);
        ASSERT_TRUE(takeFile.deleteFile());
        const int revision = c.sentBefore ? 1 : -1;
        const int notices = CountNotices(*a, take);

        for (int pass = 0; pass < 3; ++pass)
        {
            SCOPED_TRACE("pass " + std::to_string(pass + 1));
            ASSERT_EQ(Ok, a->SyncAndWait());
            EXPECT_EQ(revision, ServiceRevision(uuid)) << "a revision was posted that cannot arrive whole";
            if (c.sentBefore)
                EXPECT_EQ(0, ServiceState(uuid)) << "the service's newest revision waits for a file";
            EXPECT_EQ(notices + 1, CountNotices(*a, take)) << "the user was not told once which file is missing";
            EXPECT_TRUE(a->Sync().IsIdeaPendingSync(uuid));
            const auto summary = a->ReadSummary(uuid);
            EXPECT_TRUE(static_cast<bool>(summary.getProperty("Modified", false)));
            EXPECT_TRUE(Names(summary, take)) << "the take was dropped from the idea";
        }
        if (c.sentBefore)
        {
            // The other device gets the last whole revision.
            ASSERT_EQ(Ok, b->SyncAndWait());
            ASSERT_EQ(Ok, b->SyncAndWait(uuid));
            EXPECT_TRUE(Content(b->DocumentOf(uuid)) == documentSent);
        }

        // The take is back: the idea goes up whole, once, and arrives.
        ASSERT_TRUE(takeFile.replaceWithData(takeBytes.data(), takeBytes.size()));
        ASSERT_EQ(Ok, a->SyncAndWait());
        ASSERT_EQ(Ok, a->SyncAndWait());
        EXPECT_EQ(c.sentBefore ? 2 : 1, ServiceRevision(uuid));
        EXPECT_EQ(0, ServiceState(uuid));
        EXPECT_FALSE(a->Sync().IsIdeaPendingSync(uuid));
        EXPECT_EQ(notices + 1, CountNotices(*a, take));
        ASSERT_EQ(Ok, b->SyncAndWait());
        ASSERT_EQ(Ok, b->SyncAndWait(uuid));
        EXPECT_TRUE(Content(b->DocumentOf(uuid)) == Content(a->DocumentOf(uuid)));
        EXPECT_TRUE(Content(b->AudioOf(uuid, take)) == takeBytes);
    }
}

TEST_F(IncompleteUpload, APreviewThatIsNotRenderedDoesNotHoldTheIdeaBack)
{
    const struct
    {
        const char* what;
        double seconds;
    } cases[] = {{"an idea under a second, whose summary names a preview it never gets", 0.25},
                 {"an idea whose preview fails to render", 2.0}};
    a->Host().failRenders = true;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        const auto uuid = a->CreateIdea(c.what, 440.0, c.seconds);
        const auto preview = uuid.toString() + ".flac";
        ASSERT_TRUE(Names(a->ReadSummary(uuid), preview));
        ASSERT_TRUE(a->AudioOf(uuid, uuid.toString() + ".wav").deleteFile());
        const auto notices = a->Host().Notices().size();

        for (int pass = 0; pass < 3; ++pass)
        {
            SCOPED_TRACE("pass " + std::to_string(pass + 1));
            ASSERT_EQ(Ok, a->SyncAndWait());
            EXPECT_EQ(1, ServiceRevision(uuid)) << "a revision was posted again";
            EXPECT_EQ(0, ServiceState(uuid)) << "the service waits for a preview that never comes";
        }
        EXPECT_EQ(notices, a->Host().Notices().size());
        EXPECT_FALSE(a->Sync().IsIdeaPendingSync(uuid));
        const auto summary = a->ReadSummary(uuid);
        EXPECT_FALSE(static_cast<bool>(summary.getProperty("Modified", true)));
        EXPECT_FALSE(Names(summary, preview));
        EXPECT_TRUE(Names(summary, "take1.wav"));

        ASSERT_EQ(Ok, b->SyncAndWait());
        ASSERT_EQ(Ok, b->SyncAndWait(uuid));
        EXPECT_TRUE(Content(b->DocumentOf(uuid)) == Content(a->DocumentOf(uuid)));
        EXPECT_TRUE(Content(b->AudioOf(uuid, "take1.wav")) == Content(a->AudioOf(uuid, "take1.wav")));
    }
}
// A post whose answer was lost (the service took it, the device never
// heard): the service holds the idea's next revision without its document,
// and the device's summary still names the revision before, marked modified.
// No device can fetch that revision, and none will finish it: the device
// sends its version, whole, as the revision after, and the other device gets
// it. The same when the user saved the idea again before the next pass, so
// that the revision held no longer matches anything this device has.
TEST_F(IncompleteUpload, APostWhoseAnswerWasLostIsSentWholeAsTheNextRevision)
{
    const struct
    {
        const char* what;
        bool sentBefore; // revision 1 went up whole; the lost post was of an edit
        bool savedAgain; // the user saved again before the next pass
    } cases[] = {{"a new idea", false, false},
                 {"a new idea saved again", false, true},
                 {"an edit", true, false},
                 {"an edit saved again", true, true}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        const auto uuid = a->CreateIdea(c.what, 330.0);
        int revision = 1;
        if (c.sentBefore)
        {
            ASSERT_EQ(a->SyncAndWait(), Ok);
            ASSERT_EQ(ServiceRevision(uuid), 1);
            a->ChangeIdea(uuid, juce::String(c.what) + " (edited)", 440.0);
            revision = 2;
        }
        auto posted = a->ReadSummary(uuid).clone();
        posted.getDynamicObject()->setProperty("Revision", revision);
        posted.getDynamicObject()->setProperty("Modified", 0);
        auto* body = new juce::DynamicObject();
        body->setProperty("ApiSessionKey", juce::String(key));
        body->setProperty("Idea", IdeaJsonToText(posted));
        service.Request("POST", "/api/Tidemark/Idea", juce::JSON::toString(juce::var(body)).toStdString());
        ASSERT_EQ(ServiceState(uuid), 1);
        ASSERT_EQ(ServiceRevision(uuid), revision);
        if (c.savedAgain)
            a->ChangeIdea(uuid, juce::String(c.what) + " (saved again)", 550.0);
        const int copies = a->Host().CountCopies();

        ASSERT_EQ(a->SyncAndWait(), Ok);
        EXPECT_EQ(ServiceState(uuid), 0) << "the idea stays on the service without its files";
        EXPECT_EQ(ServiceRevision(uuid), revision + 1);
        EXPECT_EQ(a->Host().CountCopies(), copies) << "a copy was made against a revision no device can fetch";
        EXPECT_EQ(CountNotices(*a, "conflict"), 0);
        ASSERT_EQ(a->SyncAndWait(), Ok);
        EXPECT_FALSE(a->Sync().IsIdeaPendingSync(uuid));
        ASSERT_EQ(b->SyncAndWait(), Ok);
        ASSERT_EQ(b->SyncAndWait(uuid), Ok);
        EXPECT_EQ(Content(b->DocumentOf(uuid)), Content(a->DocumentOf(uuid)));
        EXPECT_EQ(b->ReadSummary(uuid).getProperty("Name", "").toString(),
                  a->ReadSummary(uuid).getProperty("Name", "").toString());
    }
}

// The same lost answer, and the user deletes the idea before the next pass:
// the revision the service holds in part is this device's own version, the
// one the user saw and deleted, and goes with the delete (nothing else could
// ever finish it: no device keeps its document), whether the delete goes out
// at once, later, or as part of "delete all". A revision in part that holds
// another version (another device's upload on its way) stays, and the user
// is told.
struct LostAnswerDelete
{
    const char* name;
    bool later;        // the first try meets a busy service; the device, started again, sends it
    bool everyIdea;    // "delete all"
    bool ownVersion;   // the service holds this device's version, else another
};

void PrintTo(const LostAnswerDelete& c, std::ostream* os)
{
    *os << c.name;
}

// Asks A to delete the idea (every idea with `everyIdea`) and removes it
// from A as the controller does; with `later` the first try meets a busy
// service and A, started again, sends it from what it kept on file. Returns
// once A's deletes have been tried.
class LostAnswerDeleteFixture : public TwoDevicesFixture
{
protected:
    void DeleteOnA(const juce::Uuid& uuid, bool later, bool everyIdea)
    {
        if (later)
            ASSERT_TRUE(service.AddMethodFault("DELETE", everyIdea ? "/api/Tidemark/Ideas" : "/api/Tidemark/Idea",
                                               "status", 503, {}, 1));
        const auto asked = everyIdea ? juce::Uuid::null() : uuid;
        RunOnMessageThread([&] { EXPECT_EQ(a->Sync().DeleteIdeaOnCloud(asked, false), td::Ok); });
        a->RemoveHere(uuid);
        if (later)
        {
            ASSERT_TRUE(WaitUntil([&] { return RecordedDeletesOf("A").loadFileAsString().contains(uuid.toString()); },
                                  std::chrono::seconds(20)));
            ASSERT_TRUE(ServiceHas(uuid));
            a.reset();
            a = OpenDevice("A");
            ASSERT_EQ(a->SyncAndWait(), Ok);
        }
        EXPECT_TRUE(a->Sync().WaitForDeletes());
    }
};

class DeleteAfterLostAnswer : public LostAnswerDeleteFixture, public ::testing::WithParamInterface<LostAnswerDelete>
{
};

TEST_P(DeleteAfterLostAnswer, RemovesOnlyThisDevicesOwnPost)
{
    const auto& c = GetParam();
    const auto uuid = a->CreateIdea("Ebb", 330.0);
    auto posted = a->ReadSummary(uuid);
    posted.getDynamicObject()->setProperty("Revision", 1);
    posted.getDynamicObject()->setProperty("Modified", 0);
    if (!c.ownVersion)
        posted.getDynamicObject()->setProperty("Name", "Ebb (elsewhere)");
    auto* body = new juce::DynamicObject();
    body->setProperty("ApiSessionKey", juce::String(key));
    body->setProperty("Idea", IdeaJsonToText(posted));
    service.Request("POST", "/api/Tidemark/Idea", juce::JSON::toString(juce::var(body)).toStdString());
    ASSERT_EQ(ServiceState(uuid), 1);

    DeleteOnA(uuid, c.later, c.everyIdea);
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(ServiceHas(uuid), !c.ownVersion);
    EXPECT_EQ(CountNotices(*a, "'Ebb'"), c.ownVersion ? 0 : 1);
    EXPECT_FALSE(RecordedDeletesOf("A").loadFileAsString().contains(uuid.toString()));
}

INSTANTIATE_TEST_SUITE_P(
    IncompleteUpload, DeleteAfterLostAnswer,
    ::testing::Values(LostAnswerDelete{"AsAsked", false, false, true},
                      LostAnswerDelete{"AsAskedAnotherVersion", false, false, false},
                      LostAnswerDelete{"Later", true, false, true},
                      LostAnswerDelete{"LaterAnotherVersion", true, false, false},
                      LostAnswerDelete{"EveryIdeaLater", true, true, true},
                      LostAnswerDelete{"EveryIdeaLaterAnotherVersion", true, true, false}),
    [](const ::testing::TestParamInfo<LostAnswerDelete>& info) { return std::string(info.param.name); });

// The same lost answer to this device's own upload, and the user saves the
// idea again before deleting it: the revision the service holds in part is
// no longer the version the device holds, yet it is the device's own post,
// which only this device could ever have finished. The delete removes it
// (at once, later, and with "delete all"), and never tells the user it was
// made on another device.
struct OwnLostPostDelete
{
    const char* name;
    bool later;      // the first try meets a busy service; the device, started again, sends it
    bool everyIdea;  // "delete all"
    bool sentBefore; // revision 1 went up whole; the lost post was of an edit
};

void PrintTo(const OwnLostPostDelete& c, std::ostream* os)
{
    *os << c.name;
}

class DeleteAfterOwnLostAnswer : public LostAnswerDeleteFixture,
                                 public ::testing::WithParamInterface<OwnLostPostDelete>
{
};

TEST_P(DeleteAfterOwnLostAnswer, RemovesThisDevicesPostThoughTheIdeaWasSavedSince)
{
    const auto& c = GetParam();
    const auto uuid = a->CreateIdea("Ebb", 330.0);
    int revision = 1;
    if (c.sentBefore)
    {
        ASSERT_EQ(a->SyncAndWait(), Ok);
        ASSERT_EQ(ServiceRevision(uuid), 1);
        a->ChangeIdea(uuid, "Ebb (edited)", 440.0);
        revision = 2;
    }
    // The service stores the post and its answer is lost; the device then
    // saves the idea again.
    ASSERT_TRUE(service.AddMethodFault("POST", "/api/Tidemark/Idea", "lost", 0, {}, 1));
    ASSERT_EQ(a->SyncAndWait(uuid), Ok);
    ASSERT_EQ(ServiceRevision(uuid), revision);
    ASSERT_EQ(ServiceState(uuid), 1);
    a->ChangeIdea(uuid, "Ebb (saved again)", 550.0);

    DeleteOnA(uuid, c.later, c.everyIdea);
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_FALSE(ServiceHas(uuid)) << "the device's own post stays on the service, which no device can finish";
    EXPECT_EQ(CountNotices(*a, "another device"), 0);
    EXPECT_FALSE(RecordedDeletesOf("A").loadFileAsString().contains(uuid.toString()));
    // The other device never shows it, and nothing of it stays there.
    ASSERT_EQ(b->SyncAndWait(), Ok);
    EXPECT_FALSE(b->ReadSummary(uuid, true).isObject());
}

INSTANTIATE_TEST_SUITE_P(
    IncompleteUpload, DeleteAfterOwnLostAnswer,
    ::testing::Values(OwnLostPostDelete{"AsAsked", false, false, false},
                      OwnLostPostDelete{"Later", true, false, false},
                      OwnLostPostDelete{"EveryIdeaLater", true, true, false},
                      OwnLostPostDelete{"EveryIdeaLaterAnEdit", true, true, true}),
    [](const ::testing::TestParamInfo<OwnLostPostDelete>& info) { return std::string(info.param.name); });

} // namespace
} // namespace td::test
