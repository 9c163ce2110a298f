// Two devices against the reference service. A pass of this device decides
// to fetch another device's newer version of an idea that is in step here;
// before its files arrive, the musician opens the idea here, saves an edit
// and closes it. The files that arrive then are not put over the saved edit:
// the idea is left for a later pass, which meets the edit as a conflict and
// keeps both versions. Or the musician deletes the idea here meanwhile: it
// stays deleted, and no download is reported as failed.

#include "TwoDevicesFixture.h"
#include "Core/FileHelpers.h"
#include "Support/TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <mutex>

namespace
{
using td::CloudIdeaSync;

std::mutex g_actMutex;
juce::Uuid g_actIdea;
std::function<void()> g_act;

// The pass's upload stage waits until this holds (the fetched files have
// all ended), so that it cannot meet the saved edit first.
std::function<bool()> g_uploadWaitsFor;

// Runs the armed act once, when the first file of the armed idea is
// registered (the pass has decided, nothing has arrived yet); holds the
// upload stage as armed.
void ActOnRegistration(CloudIdeaSync::TestPoint point, const juce::Uuid& idea)
{
    if (point == CloudIdeaSync::TestPoint::UploadStage)
    {
        std::function<bool()> until;
        {
            std::lock_guard<std::mutex> lock(g_actMutex);
            until = std::move(g_uploadWaitsFor);
            g_uploadWaitsFor = nullptr;
        }
        if (until)
            td::test::WaitUntil(until, std::chrono::milliseconds(30000));
        return;
    }
    if (point != CloudIdeaSync::TestPoint::DownloadRegistered)
        return;
    std::function<void()> act;
    {
        std::lock_guard<std::mutex> lock(g_actMutex);
        if (g_actIdea.isNull() || idea != g_actIdea)
            return;
        act = std::move(g_act);
        g_act = nullptr;
        g_actIdea = juce::Uuid::null();
    }
    if (act)
        act();
}

class CloudDownloadMeetsASaveTest : public td::test::TwoDevicesFixture
{
protected:
    void TearDown() override
    {
        CloudIdeaSync::SetTestHook(nullptr);
        std::lock_guard<std::mutex> lock(g_actMutex);
        g_act = nullptr;
        g_actIdea = juce::Uuid::null();
        g_uploadWaitsFor = nullptr;
    }
};

TEST_F(CloudDownloadMeetsASaveTest, AnEditSavedBeforeTheFilesArriveIsKept)
{
    // B makes an idea; A holds it whole and in step.
    const auto uuid = b->CreateIdea("Neap Tide", 440.0);
    ASSERT_EQ(b->SyncAndWait(), td::Ok);
    ASSERT_EQ(a->SyncAndWait(), td::Ok);
    ASSERT_EQ(a->SyncAndWait(uuid), td::Ok);
    ASSERT_EQ(td::test::ReadBytes(a->DocumentOf(uuid)).toString(), td::test::ReadBytes(b->DocumentOf(uuid)).toString());

    // B changes it.
    b->ChangeIdea(uuid, "Neap Tide (B)", 550.0);
    ASSERT_EQ(b->SyncAndWait(), td::Ok);
    const auto versionB = td::test::ReadBytes(b->DocumentOf(uuid)).toString();

    // A fetches it; between the decision and the files, A's musician saves.
    juce::String versionA;
    {
        std::lock_guard<std::mutex> lock(g_actMutex);
        g_actIdea = uuid;
        g_act = [&] {
            a->ChangeIdea(uuid, "Neap Tide (A)", 660.0);
            versionA = td::test::ReadBytes(a->DocumentOf(uuid)).toString();
        };
        // The pass's files end (put in place or not) before its upload stage
        // looks at the idea.
        const int ends = a->Host().CountEnds(uuid, td::IIdeaSyncHost::Download);
        g_uploadWaitsFor = [this, uuid, ends] {
            return a->Host().CountEnds(uuid, td::IIdeaSyncHost::Download) > ends;
        };
    }
    CloudIdeaSync::SetTestHook(&ActOnRegistration);
    ASSERT_EQ(a->SyncAndWait(uuid), td::Ok);
    CloudIdeaSync::SetTestHook(nullptr);
    ASSERT_FALSE(versionA.isEmpty()) << "the save did not happen during the fetch";
    EXPECT_EQ(td::test::ReadBytes(a->DocumentOf(uuid)).toString(), versionA)
        << "the fetched version was put over the edit saved here";

    // The next passes keep both: B's version in the idea, A's edit as a copy
    // that reaches the service.
    ASSERT_EQ(a->SyncAndWait(uuid), td::Ok);
    ASSERT_EQ(a->SyncAndWait(), td::Ok);
    ASSERT_EQ(a->SyncAndWait(uuid), td::Ok);
    EXPECT_EQ(td::test::ReadBytes(a->DocumentOf(uuid)).toString(), versionB);
    bool editKept = false;
    for (const auto& folder : a->IdeasFolder().findChildFiles(juce::File::findDirectories, false))
    {
        const auto document = folder.getChildFile(folder.getFileName() + ".td");
        if (folder.getFileName() != uuid.toString() && document.existsAsFile()
            && td::test::ReadBytes(document).toString() == versionA)
            editKept = ServiceHas(juce::Uuid(folder.getFileName()));
    }
    EXPECT_TRUE(editKept) << "the edit saved here is on no device's copy the service holds";
}

TEST_F(CloudDownloadMeetsASaveTest, AnIdeaDeletedHereWhileItsFilesAreFetchedStaysDeletedAndNothingIsReportedFailed)
{
    // B makes an idea; A holds it whole and in step. B changes it.
    const auto uuid = b->CreateIdea("Slack Water", 440.0);
    ASSERT_EQ(b->SyncAndWait(), td::Ok);
    ASSERT_EQ(a->SyncAndWait(), td::Ok);
    ASSERT_EQ(a->SyncAndWait(uuid), td::Ok);
    const auto folder = a->DocumentOf(uuid).getParentDirectory();
    ASSERT_TRUE(folder.isDirectory());
    b->ChangeIdea(uuid, "Slack Water (B)", 550.0);
    ASSERT_EQ(b->SyncAndWait(), td::Ok);

    // A's library pass decides to fetch B's version; before its files
    // arrive, the musician deletes the idea from this device (its folder
    // goes as a delete takes it).
    bool removed = false;
    {
        std::lock_guard<std::mutex> lock(g_actMutex);
        g_actIdea = uuid;
        g_act = [&] { removed = td::RemoveFolderAtOnce(folder); };
    }
    CloudIdeaSync::SetTestHook(&ActOnRegistration);
    a->SyncAndWait();
    CloudIdeaSync::SetTestHook(nullptr);
    ASSERT_TRUE(removed) << "the delete did not happen during the fetch";

    EXPECT_FALSE(folder.exists()) << "what was fetched brought the deleted idea back";
    EXPECT_EQ(CountNotices(*a, "failed to download"), 0) << "a download of the deleted idea was reported failed";
}
} // namespace
