// An idea only the cloud held, which another device deletes, leaves this
// device with its next library pass: neither its tile (the summaries) nor
// its pending mark stays, and a further pass changes nothing. Opening the
// idea (its own pass) marks nothing pending; a mark an earlier version left
// that way (as the cases set it) goes too. Ideas whose documents hold edits never sent are kept and sent
// again (see the tests of lost summaries).

#include "TwoDevicesFixture.h"
#include "Support/TestSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <ostream>

namespace
{
using td::test::TwoDevicesFixture;

class CloudDeletedElsewhereTest;

struct GhostCase
{
    const char* what;
    // Brings B to the state of the case, the idea deleted by A on the way.
    std::function<void(CloudDeletedElsewhereTest& t, const juce::Uuid& idea)> arrange;
};

void PrintTo(const GhostCase& c, std::ostream* out)
{
    *out << c.what;
}

class CloudDeletedElsewhereTest : public TwoDevicesFixture, public ::testing::WithParamInterface<GhostCase>
{
public:
    // The cases arrange through these.
    using TwoDevicesFixture::a;
    using TwoDevicesFixture::b;
    using TwoDevicesFixture::DownloadPathOf;
    using TwoDevicesFixture::service;

    void DeleteOnA(const juce::Uuid& idea)
    {
        // Off the message thread the asking waits for its first try.
        ASSERT_EQ(a->Sync().DeleteIdeaOnCloud(idea, false), td::Ok);
        a->RemoveHere(idea);
        ASSERT_FALSE(ServiceHas(idea));
    }

    // Opening the idea (its pass) marks nothing pending; the mark an
    // earlier version left then is set as it left it.
    void LeaveMarkAsOpeningDidBefore(const juce::Uuid& idea)
    {
        ASSERT_FALSE(b->Sync().IsIdeaPendingSync(idea));
        ASSERT_EQ(b->Sync().SetIdeaPendingSync(idea, true), td::Ok);
    }

    // What B shows or holds of the idea: its document, its folder (also one
    // without a document: the preview a library pass fetched, the lock file
    // of a pass that looked at it), its summaries (its tile), its pending
    // mark.
    std::vector<std::string> TracesOnB(const juce::Uuid& idea)
    {
        std::vector<std::string> traces;
        if (b->DocumentOf(idea).exists())
            traces.push_back("document");
        if (b->IdeasFolder().getChildFile(idea.toString()).exists())
            traces.push_back("idea folder");
        if (b->CacheFolder().getChildFile(idea.toString() + ".json").existsAsFile())
            traces.push_back("device summary");
        if (b->CacheFolder().getChildFile(idea.toString() + "_cloud.json").existsAsFile())
            traces.push_back("cloud summary");
        if (b->Sync().IsIdeaPendingSync(idea))
            traces.push_back("pending mark");
        return traces;
    }
};

TEST_P(CloudDeletedElsewhereTest, TheIdeaLeavesThisDeviceWithItsNextLibraryPass)
{
    const auto idea = a->CreateIdea("Tideline", 330.0);
    ASSERT_EQ(a->SyncAndWait(), td::Ok);
    ASSERT_EQ(b->SyncAndWait(), td::Ok);
    ASSERT_TRUE(b->CacheFolder().getChildFile(idea.toString() + "_cloud.json").existsAsFile());
    // The library pass fetched its preview: its folder holds no document.
    ASSERT_TRUE(b->AudioOf(idea, idea.toString() + ".wav").existsAsFile());
    ASSERT_FALSE(b->DocumentOf(idea).exists());

    GetParam().arrange(*this, idea);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(service.ClearFaults());
    ASSERT_FALSE(ServiceHas(idea));
    ASSERT_FALSE(TracesOnB(idea).empty());

    ASSERT_EQ(b->SyncAndWait(), td::Ok);
    EXPECT_EQ(TracesOnB(idea), std::vector<std::string>{});
    ASSERT_EQ(b->SyncAndWait(), td::Ok);
    EXPECT_EQ(TracesOnB(idea), std::vector<std::string>{});
    EXPECT_FALSE(ServiceHas(idea));
    // Nor does it come back as a copy: B never changed it.
    EXPECT_EQ(b->IdeasFolder().findChildFiles(juce::File::findFiles, true, "*.td").size(), 0);
    ASSERT_EQ(a->SyncAndWait(), td::Ok);
    EXPECT_FALSE(a->CacheFolder().getChildFile(idea.toString() + "_cloud.json").existsAsFile());
}

// An idea in step here is opened while the service cannot be reached (its
// own pass cannot run), then deleted on another device. Opening it edited
// nothing: the next library pass removes it, and it never comes back as a
// new idea (under a new name, on every device).
TEST_F(CloudDeletedElsewhereTest, AnIdeaOpenedWhileOfflineLeavesWhenDeletedElsewhere)
{
    const auto idea = a->CreateIdea("Slack tide", 330.0);
    ASSERT_EQ(a->SyncAndWait(), td::Ok);
    ASSERT_EQ(b->SyncAndWait(), td::Ok);
    ASSERT_EQ(b->SyncAndWait(idea), td::Ok);
    ASSERT_EQ(b->SavedRevision(idea), 1);
    ASSERT_FALSE(static_cast<bool>(b->ReadSummary(idea).getProperty("Modified", true)));

    // Opened offline: the service answers nothing.
    ASSERT_TRUE(service.AddFault("*", "empty"));
    EXPECT_EQ(b->Sync().SyncIdeasWithCloud(idea, true, false, 0), td::Ok);
    ASSERT_TRUE(b->WaitForDownloads());
    ASSERT_TRUE(service.ClearFaults());
    EXPECT_FALSE(b->Sync().IsIdeaPendingSync(idea)) << "opening the idea marked it as holding edits";

    DeleteOnA(idea);
    ASSERT_EQ(b->SyncAndWait(), td::Ok);
    ASSERT_EQ(b->SyncAndWait(), td::Ok);
    EXPECT_EQ(TracesOnB(idea), std::vector<std::string>{});
    EXPECT_EQ(b->IdeasFolder().findChildFiles(juce::File::findFiles, true, "*.td").size(), 0)
        << "the idea deleted came back as a new idea";
    ASSERT_EQ(a->SyncAndWait(), td::Ok);
    EXPECT_EQ(a->IdeasFolder().findChildFiles(juce::File::findFiles, true, "*.td").size(), 0)
        << "the idea deleted came back as a new idea on the other device";
}

// A save of an idea never sent, when the idea is deleted elsewhere, comes
// back as a new idea holding that save. Sent again under the idea's own
// uuid, it would start the idea's revisions on the service from 1 again, at
// or below the revision another device saw before, and a delete that device
// asked then and sends later (naming that revision) would remove the save
// everywhere.
using CloudDeletedElsewhere = TwoDevicesFixture;

TEST_F(CloudDeletedElsewhere, AnUnsentSaveOfAnIdeaDeletedElsewhereComesBackAsANewIdea)
{
    const auto idea = b->CreateIdea("Rip current", 330.0);
    ASSERT_EQ(b->SyncAndWait(), td::Ok);
    b->ChangeIdea(idea, "Rip current 2", 340.0);
    ASSERT_EQ(b->SyncAndWait(), td::Ok);
    ASSERT_EQ(ServiceRevision(idea), 2);
    ASSERT_EQ(a->SyncAndWait(), td::Ok);

    // B saves an edit it has not sent; A asks to delete every idea while the
    // service cannot take it, so the delete goes later, at no revision above
    // the 2 A saw; and a third device deletes the idea at once.
    b->ChangeIdea(idea, "Rip current, edited on B", 350.0);
    ASSERT_TRUE(service.AddMethodFault("DELETE", "/api/Tidemark/Ideas", "status", 503, {}, 1));
    ASSERT_EQ(a->Sync().DeleteIdeaOnCloud(juce::Uuid::null(), false), td::Ok);
    a->RemoveHere(idea);
    ASSERT_TRUE(ServiceHas(idea));
    service.Request("DELETE", "/api/Tidemark/Idea?sessionKey=" + key + "&ideaId=" + idea.toString().toStdString());
    ASSERT_FALSE(ServiceHas(idea));

    // B finds the idea gone while it holds the save; then A's delete goes.
    ASSERT_EQ(b->SyncAndWait(), td::Ok);
    ASSERT_EQ(a->SyncAndWait(), td::Ok);
    EXPECT_TRUE(a->Sync().WaitForDeletes());
    ASSERT_EQ(b->SyncAndWait(), td::Ok);
    ASSERT_EQ(a->SyncAndWait(), td::Ok);

    std::vector<juce::Uuid> copies;
    for (const auto& folder : b->IdeasFolder().findChildFiles(juce::File::findDirectories, false))
        if (juce::Uuid(folder.getFileName()) != idea)
            copies.emplace_back(folder.getFileName());
    ASSERT_EQ(copies.size(), 1u) << "the save never sent is on no idea of the device that made it";
    const auto copy = copies.front();
    EXPECT_TRUE(b->ReadSummary(copy).getProperty("Name", "").toString().startsWith("Rip current, edited on B"));
    EXPECT_TRUE(ServiceHas(copy)) << "the save never sent did not reach the service";
    ASSERT_EQ(a->SyncAndWait(copy), td::Ok);
    EXPECT_TRUE(a->DocumentOf(copy).existsAsFile());
    // The idea deleted stays deleted.
    EXPECT_FALSE(ServiceHas(idea));
    EXPECT_FALSE(b->DocumentOf(idea).existsAsFile());
    EXPECT_FALSE(a->ReadSummary(idea, true).isObject());
}

// The same save sent by the idea's own pass (as after a save), before any
// library pass has found the idea gone: it does not go up under the idea's
// uuid either. Sent so, it came back at revision 3, which another device may
// hold as another version of its own, and both then stood "in step" apart.
TEST_F(CloudDeletedElsewhere, ASaveOfAnIdeaDeletedElsewhereNeverGoesUpUnderItsOwnUuid)
{
    const auto idea = b->CreateIdea("Undertow", 330.0);
    ASSERT_EQ(b->SyncAndWait(), td::Ok);
    b->ChangeIdea(idea, "Undertow 2", 340.0);
    ASSERT_EQ(b->SyncAndWait(), td::Ok);
    ASSERT_EQ(ServiceRevision(idea), 2);

    service.Request("DELETE", "/api/Tidemark/Idea?sessionKey=" + key + "&ideaId=" + idea.toString().toStdString());
    ASSERT_FALSE(ServiceHas(idea));
    b->ChangeIdea(idea, "Undertow, edited on B", 350.0);
    ASSERT_EQ(b->SyncAndWait(idea), td::Ok);
    EXPECT_FALSE(ServiceHas(idea)) << "the save went up under the uuid of the idea deleted";

    // The next library pass keeps the save as a new idea.
    ASSERT_EQ(b->SyncAndWait(), td::Ok);
    ASSERT_EQ(b->SyncAndWait(), td::Ok);
    EXPECT_FALSE(ServiceHas(idea));
    EXPECT_FALSE(b->DocumentOf(idea).existsAsFile());
    std::vector<juce::Uuid> copies;
    for (const auto& folder : b->IdeasFolder().findChildFiles(juce::File::findDirectories, false))
        copies.emplace_back(folder.getFileName());
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_TRUE(b->ReadSummary(copies.front()).getProperty("Name", "").toString().startsWith("Undertow, edited on B"));
    EXPECT_TRUE(ServiceHas(copies.front()));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CloudDeletedElsewhereTest,
    ::testing::Values(
        // Never opened here: all B holds of it is the preview its library
        // pass fetched (a folder without a document).
        GhostCase{"CloudOnlyWithItsPreview",
                  [](CloudDeletedElsewhereTest& t, const juce::Uuid& idea) { t.DeleteOnA(idea); }},
        // Opened from the library after the delete: the idea's own pass
        // finds nothing to fetch.
        GhostCase{"CloudOnlyOpenedAfterItsDelete",
                  [](CloudDeletedElsewhereTest& t, const juce::Uuid& idea) {
                      t.DeleteOnA(idea);
                      ASSERT_EQ(t.b->SyncAndWait(idea), td::Ok);
                      ASSERT_FALSE(t.b->DocumentOf(idea).existsAsFile());
                      t.LeaveMarkAsOpeningDidBefore(idea);
                  }},
        // Opened before the delete, its document never came (the service was
        // busy), then deleted.
        GhostCase{"CloudOnlyOpenedButItsDocumentNeverCame",
                  [](CloudDeletedElsewhereTest& t, const juce::Uuid& idea) {
                      const auto path = t.DownloadPathOf(idea, idea.toString() + ".td");
                      ASSERT_FALSE(path.empty());
                      ASSERT_TRUE(t.service.AddFault(path, "status", 503));
                      ASSERT_EQ(t.b->SyncAndWait(idea), td::Ok);
                      ASSERT_FALSE(t.b->DocumentOf(idea).existsAsFile());
                      t.LeaveMarkAsOpeningDidBefore(idea);
                      ASSERT_TRUE(t.service.ClearFaults());
                      t.DeleteOnA(idea);
                  }},
        // Opened before the delete, its document came but one of its audio
        // files did not (the delete removed it from the service meanwhile):
        // the document names a file the device never got, and nothing of it
        // was changed here.
        GhostCase{"CloudOnlyOpenedButOneOfItsFilesNeverCame",
                  [](CloudDeletedElsewhereTest& t, const juce::Uuid& idea) {
                      const auto path = t.DownloadPathOf(idea, "take1.wav");
                      ASSERT_FALSE(path.empty());
                      ASSERT_TRUE(t.service.AddFault(path, "status", 404));
                      ASSERT_EQ(t.b->SyncAndWait(idea), td::Ok);
                      ASSERT_TRUE(t.b->DocumentOf(idea).existsAsFile());
                      t.LeaveMarkAsOpeningDidBefore(idea);
                      ASSERT_TRUE(t.service.ClearFaults());
                      t.DeleteOnA(idea);
                  }},
        // The same, from a device whose clock runs a day ahead: the document
        // that came carries that device's time, later than anything this
        // device wrote, and still nothing of it was changed here.
        GhostCase{"CloudOnlyOpenedFromADeviceWhoseClockRunsAhead",
                  [](CloudDeletedElsewhereTest& t, const juce::Uuid& idea) {
                      t.a->ChangeIdea(idea, "Tideline, from ahead", 350.0);
                      const auto ahead = juce::Time::getCurrentTime() + juce::RelativeTime::days(1);
                      ASSERT_TRUE(t.a->DocumentOf(idea).setLastModificationTime(ahead));
                      ASSERT_EQ(t.a->SyncAndWait(), td::Ok);
                      const auto path = t.DownloadPathOf(idea, "take1.wav");
                      ASSERT_FALSE(path.empty());
                      ASSERT_TRUE(t.service.AddFault(path, "status", 404));
                      ASSERT_EQ(t.b->SyncAndWait(idea), td::Ok);
                      ASSERT_TRUE(t.b->DocumentOf(idea).existsAsFile());
                      t.LeaveMarkAsOpeningDidBefore(idea);
                      const auto summary = t.b->CacheFolder().getChildFile(idea.toString() + ".json");
                      ASSERT_GT(t.b->DocumentOf(idea).getLastModificationTime(), summary.getLastModificationTime());
                      ASSERT_TRUE(t.service.ClearFaults());
                      t.DeleteOnA(idea);
                  }}),
    [](const ::testing::TestParamInfo<GhostCase>& info) { return std::string(info.param.what); });
// A library pass that cannot keep an idea's cloud summary (a full disk
// refused it) fetches nothing of that idea: the tidy-up finds an idea
// deleted elsewhere by that summary, so a folder made without it (for the
// preview) stayed for good once the idea was deleted.
TEST_F(CloudDeletedElsewhere, AnIdeaWhoseCloudSummaryCouldNotBeKeptLeavesNoFolderOnceDeleted)
{
    const auto idea = a->CreateIdea("Riptide", 330.0);
    ASSERT_EQ(a->SyncAndWait(), td::Ok);
    // B's cloud summary of the idea cannot be written.
    const auto summary = b->CacheFolder().getChildFile(idea.toString() + "_cloud.json");
    ASSERT_TRUE(summary.createDirectory());
    ASSERT_EQ(b->SyncAndWait(), td::Ok);
    EXPECT_FALSE(b->IdeasFolder().getChildFile(idea.toString()).exists())
        << "a folder was made for an idea this device keeps no summary of";

    ASSERT_EQ(a->Sync().DeleteIdeaOnCloud(idea, false), td::Ok);
    a->RemoveHere(idea);
    ASSERT_FALSE(ServiceHas(idea));
    ASSERT_TRUE(summary.deleteRecursively());
    ASSERT_EQ(b->SyncAndWait(), td::Ok);
    ASSERT_EQ(b->SyncAndWait(), td::Ok);
    EXPECT_FALSE(b->IdeasFolder().getChildFile(idea.toString()).exists());
    EXPECT_FALSE(summary.exists());
}

// An idea open in a controller (here or in another process: the controller
// holds the lock file in its folder) is not removed by the tidy-up while it
// is open: the musician's next edit and save would go into a folder that is
// gone. Once it is closed, the next pass removes it.
TEST_F(CloudDeletedElsewhere, AnIdeaOpenWhenItIsDeletedElsewhereLeavesOnlyOnceClosed)
{
    const auto idea = a->CreateIdea("Open", 330.0);
    ASSERT_EQ(a->SyncAndWait(), td::Ok);
    ASSERT_EQ(b->SyncAndWait(), td::Ok);
    ASSERT_EQ(b->SyncAndWait(idea), td::Ok);
    ASSERT_TRUE(b->DocumentOf(idea).existsAsFile());

    ASSERT_EQ(a->Sync().DeleteIdeaOnCloud(idea, false), td::Ok);
    a->RemoveHere(idea);
    ASSERT_FALSE(ServiceHas(idea));

    {
        // B has the idea open.
        td::test::FileLockHolder open(b->DocumentOf(idea).getSiblingFile(".open.lock"));
        ASSERT_TRUE(open.Held());
        ASSERT_EQ(b->SyncAndWait(), td::Ok);
        EXPECT_TRUE(b->DocumentOf(idea).existsAsFile());
        EXPECT_TRUE(b->ReadSummary(idea).isObject());
    }

    // Closed: it goes.
    ASSERT_EQ(b->SyncAndWait(), td::Ok);
    EXPECT_FALSE(b->DocumentOf(idea).existsAsFile());
    EXPECT_FALSE(b->ReadSummary(idea).isObject());
    EXPECT_FALSE(b->ReadSummary(idea, true).isObject());
}
} // namespace
