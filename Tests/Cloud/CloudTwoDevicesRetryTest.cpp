// Two devices syncing through the reference service while the service fails
// one file of an idea once: the next pass of the device that fetched it
// brings the missing file, and both devices end with the same audio. When
// the idea changes elsewhere before that pass, the device fetches the new
// version whole and its own next edit builds on it.

#include "TwoDevicesFixture.h"
#include "Support/TestSupport.h"

#include <gtest/gtest.h>

namespace
{
using td::test::CloudServiceProcess;
using td::test::SyncDevice;

struct FailedFetch
{
    const char* kind;    // the service's fault for the one download
    long long arg;       // its argument
    const char* notice;  // how the failure notice reports it
};

void PrintTo(const FailedFetch& fetch, std::ostream* out)
{
    *out << fetch.kind;
}

using TwoDevices = td::test::TwoDevicesFixture;

class CloudTwoDevicesRetryTest : public TwoDevices, public ::testing::WithParamInterface<FailedFetch>
{
};

TEST_P(CloudTwoDevicesRetryTest, AFileThatFailedOnceArrivesWithTheNextPass)
{
    const auto& fault = GetParam();
    const auto uuid = a->CreateIdea("Harbour Lights", 440.0);
    ASSERT_EQ(a->SyncAndWait(), td::Ok);
    ASSERT_FALSE(a->Sync().IsIdeaPendingSync(uuid));

    const auto takePath = DownloadPathOf(uuid, "take1.wav");
    ASSERT_FALSE(takePath.empty());
    ASSERT_TRUE(service.AddFault(takePath, fault.kind, fault.arg, {}, 1));

    // B learns of the idea, then fetches it whole (as opening it does); the
    // take fails once.
    ASSERT_EQ(b->SyncAndWait(), td::Ok);
    ASSERT_EQ(b->SyncAndWait(uuid), td::Ok);
    ASSERT_TRUE(b->DocumentOf(uuid).existsAsFile());
    ASSERT_FALSE(b->AudioOf(uuid, "take1.wav").existsAsFile());
    auto notices = b->Host().Notices();
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_TRUE(notices[0].startsWith("Idea Sync Failed")) << notices[0];
    EXPECT_TRUE(notices[0].contains(fault.notice)) << notices[0];
    // Its end says the musician has been told: nobody tells it again.
    EXPECT_EQ(b->Host().LastEnd(uuid, td::IIdeaSyncHost::Download), td::IIdeaSyncHost::SyncEnd::FailedAndTold);
    // Fetching it edits nothing here: it is not pending (that mark is for
    // edits, which bring an idea deleted elsewhere back as a copy).
    EXPECT_FALSE(b->Sync().IsIdeaPendingSync(uuid));

    // The next pass of B brings what is missing.
    ASSERT_EQ(b->SyncAndWait(), td::Ok);
    EXPECT_EQ(b->Host().LastEnd(uuid, td::IIdeaSyncHost::Download), td::IIdeaSyncHost::SyncEnd::Untold);
    const auto samplesA = td::test::ReadSamples(a->AudioOf(uuid, "take1.wav"));
    const auto samplesB = td::test::ReadSamples(b->AudioOf(uuid, "take1.wav"));
    ASSERT_FALSE(samplesA.empty());
    EXPECT_EQ(samplesA, samplesB);
    EXPECT_EQ(td::test::ReadSamples(a->AudioOf(uuid, uuid.toString() + ".wav")),
              td::test::ReadSamples(b->AudioOf(uuid, uuid.toString() + ".wav")));
    EXPECT_EQ(td::test::ReadBytes(a->DocumentOf(uuid)), td::test::ReadBytes(b->DocumentOf(uuid)));
    const auto summaryB = b->ReadSummary(uuid);
    EXPECT_EQ(static_cast<int>(summaryB.getProperty("Revision", 0)), 1);
    EXPECT_FALSE(static_cast<bool>(summaryB.getProperty("Modified", true)));
    EXPECT_FALSE(b->Sync().IsIdeaPendingSync(uuid));
    EXPECT_EQ(b->Host().Notices().size(), 1u);

    // In step now: a further pass fetches nothing and A is unchanged.
    const int fetches = b->Host().CountBegins(uuid, td::IIdeaSyncHost::Download);
    ASSERT_EQ(b->SyncAndWait(), td::Ok);
    ASSERT_EQ(a->SyncAndWait(), td::Ok);
    EXPECT_EQ(b->Host().CountBegins(uuid, td::IIdeaSyncHost::Download), fetches);
    EXPECT_EQ(td::test::ReadSamples(a->AudioOf(uuid, "take1.wav")), samplesA);
    EXPECT_EQ(b->Host().Notices().size(), 1u);
    EXPECT_TRUE(a->Host().Notices().empty());
}

TEST_P(CloudTwoDevicesRetryTest, AHalfFetchedIdeaChangedElsewhereArrivesWholeAndTheNextEditBuildsOnIt)
{
    const auto& fault = GetParam();
    const auto uuid = a->CreateIdea("Harbour Lights", 440.0);
    ASSERT_EQ(a->SyncAndWait(), td::Ok);
    const auto takePath = DownloadPathOf(uuid, "take1.wav");
    ASSERT_FALSE(takePath.empty());
    ASSERT_TRUE(service.AddFault(takePath, fault.kind, fault.arg, {}, 1));

    // B's first fetch gets the document and the preview, not the take.
    ASSERT_EQ(b->SyncAndWait(), td::Ok);
    ASSERT_EQ(b->SyncAndWait(uuid), td::Ok);
    ASSERT_TRUE(b->DocumentOf(uuid).existsAsFile());
    ASSERT_FALSE(b->AudioOf(uuid, "take1.wav").existsAsFile());
    ASSERT_EQ(b->Host().Notices().size(), 1u);

    // A changes the idea: revision 2.
    a->ChangeIdea(uuid, "Harbour Lights II", 550.0);
    ASSERT_EQ(a->SyncAndWait(), td::Ok);
    ASSERT_EQ(static_cast<int>(a->ReadSummary(uuid).getProperty("Revision", 0)), 2);
    const auto version2 = td::test::ReadBytes(a->DocumentOf(uuid));

    // B's next passes bring revision 2 whole, and say so.
    ASSERT_EQ(b->SyncAndWait(), td::Ok);
    ASSERT_EQ(b->SyncAndWait(uuid), td::Ok);
    EXPECT_EQ(td::test::ReadBytes(b->DocumentOf(uuid)), version2);
    EXPECT_EQ(td::test::ReadSamples(b->AudioOf(uuid, "take1.wav")), td::test::ReadSamples(a->AudioOf(uuid, "take1.wav")));
    EXPECT_EQ(td::test::ReadSamples(b->AudioOf(uuid, uuid.toString() + ".wav")),
              td::test::ReadSamples(a->AudioOf(uuid, uuid.toString() + ".wav")));
    EXPECT_EQ(static_cast<int>(b->ReadSummary(uuid).getProperty("Revision", 0)), 2);

    // B's edit is revision 3, made from revision 2; A takes it without a
    // conflict, and both devices end with the same version.
    b->ChangeIdea(uuid, "Harbour Lights III", 660.0);
    ASSERT_EQ(b->SyncAndWait(), td::Ok);
    ASSERT_EQ(a->SyncAndWait(), td::Ok);
    ASSERT_EQ(a->SyncAndWait(uuid), td::Ok);
    EXPECT_EQ(td::test::ReadBytes(a->DocumentOf(uuid)), td::test::ReadBytes(b->DocumentOf(uuid)));
    EXPECT_EQ(td::test::ReadSamples(a->AudioOf(uuid, "take1.wav")), td::test::ReadSamples(b->AudioOf(uuid, "take1.wav")));
    EXPECT_EQ(static_cast<int>(a->ReadSummary(uuid).getProperty("Revision", 0)), 3);
    EXPECT_EQ(static_cast<int>(b->ReadSummary(uuid).getProperty("Revision", 0)), 3);
    EXPECT_TRUE(a->Host().Notices().empty());
    EXPECT_EQ(b->Host().Notices().size(), 1u);
}

// A file of an opened idea that the service turned away (busy) or failed
// comes with the next library pass, though an earlier library pass already
// stored a last sync time past the idea's change (a listing of changes since
// then would not name it). The library pass may also have been asked before
// the file ended, with the last sync time read then, as the controller reads
// it when it asks and the pass waits its turn behind the idea's own.
struct LeftFile
{
    int status;              // the service's answer to the take, once
    bool passAskedBefore;    // the library pass was asked before that answer
    const char* name;
};

void PrintTo(const LeftFile& left, std::ostream* out)
{
    *out << left.name;
}

class CloudLeftFileTest : public TwoDevices, public ::testing::WithParamInterface<LeftFile>
{
};

TEST_P(CloudLeftFileTest, AFileOfAnOpenedIdeaLeftBehindArrivesWithALibraryPass)
{
    const auto& left = GetParam();
    const auto uuid = a->CreateIdea("Breakwater", 440.0);
    ASSERT_EQ(a->SyncAndWait(), td::Ok);
    const auto takePath = DownloadPathOf(uuid, "take1.wav");
    ASSERT_FALSE(takePath.empty());

    ASSERT_EQ(b->SyncAndWait(), td::Ok);
    const auto afterListing = b->LastSyncTime();
    ASSERT_GT(afterListing, 0);

    // B opens the idea; the service answers its take once with the status.
    ASSERT_TRUE(service.AddFault(takePath, "status", left.status, {}, 1));
    ASSERT_EQ(b->SyncAndWait(uuid), td::Ok);
    ASSERT_TRUE(b->DocumentOf(uuid).existsAsFile());
    ASSERT_FALSE(b->AudioOf(uuid, "take1.wav").existsAsFile());
    // Only a failure is told; a busy service asks for a later try.
    const size_t notices = left.status == 503 ? 0u : 1u;
    EXPECT_EQ(b->Host().Notices().size(), notices);

    const auto lastSync = left.passAskedBefore ? afterListing : b->LastSyncTime();
    ASSERT_EQ(b->Sync().SyncIdeasWithCloud(juce::Uuid::null(), true, false, lastSync), td::Ok);
    ASSERT_TRUE(b->WaitForDownloads());
    const auto samplesA = td::test::ReadSamples(a->AudioOf(uuid, "take1.wav"));
    ASSERT_FALSE(samplesA.empty());
    EXPECT_EQ(td::test::ReadSamples(b->AudioOf(uuid, "take1.wav")), samplesA);
    EXPECT_EQ(static_cast<int>(b->ReadSummary(uuid).getProperty("Revision", 0)), 1);
    EXPECT_FALSE(b->Sync().IsIdeaPendingSync(uuid));
    EXPECT_EQ(b->Host().Notices().size(), notices);
    EXPECT_GE(b->LastSyncTime(), afterListing);
}

INSTANTIATE_TEST_SUITE_P(Passes, CloudLeftFileTest,
                         ::testing::Values(LeftFile{503, false, "BusyThenAsked"}, LeftFile{503, true, "AskedThenBusy"},
                                           LeftFile{500, true, "AskedThenFailed"}),
                         [](const ::testing::TestParamInfo<LeftFile>& info) { return std::string(info.param.name); });

// A document left without its summary (the process killed while the take
// was still coming, the summary then lost): the device holds an unknown
// revision, and the next pass fetches every file. It cannot tell an older
// version from an edit of its own, so the document it had is kept as a copy
// first.
TEST_F(TwoDevices, ADocumentWithoutItsSummaryIsFetchedAgainWhole)
{
    const auto uuid = a->CreateIdea("Lantern", 330.0);
    ASSERT_EQ(a->SyncAndWait(), td::Ok);
    ASSERT_EQ(b->SyncAndWait(), td::Ok);
    ASSERT_EQ(b->SyncAndWait(uuid), td::Ok);
    a->ChangeIdea(uuid, "Lantern II", 495.0);
    ASSERT_EQ(a->SyncAndWait(), td::Ok);

    // B as a kill during its first fetch leaves it: revision 1's document
    // and preview, no take, no summary.
    ASSERT_TRUE(b->AudioOf(uuid, "take1.wav").deleteFile());
    ASSERT_TRUE(b->CacheFolder().getChildFile(uuid.toString() + ".json").deleteFile());
    const auto version1 = td::test::ReadBytes(b->DocumentOf(uuid));
    ASSERT_NE(version1, td::test::ReadBytes(a->DocumentOf(uuid)));

    ASSERT_EQ(b->SyncAndWait(), td::Ok);
    EXPECT_EQ(td::test::ReadBytes(b->DocumentOf(uuid)), td::test::ReadBytes(a->DocumentOf(uuid)));
    EXPECT_EQ(td::test::ReadSamples(b->AudioOf(uuid, "take1.wav")), td::test::ReadSamples(a->AudioOf(uuid, "take1.wav")));
    EXPECT_EQ(static_cast<int>(b->ReadSummary(uuid).getProperty("Revision", 0)), 2);
    int copies = 0;
    for (const auto& folder : b->IdeasFolder().findChildFiles(juce::File::findDirectories, false))
        if (folder.getFileName() != uuid.toString())
            copies += td::test::ReadBytes(folder.getChildFile(folder.getFileName() + ".td")) == version1 ? 1 : 0;
    EXPECT_EQ(copies, 1);
    const auto notices = b->Host().Notices();
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_TRUE(notices[0].startsWith("Idea Sync Conflict")) << notices[0];
}

// An edit made here and not sent yet, whose summary is lost: when a newer
// version comes from elsewhere, the edit is kept as a copy before the
// download replaces the document, and the idea ends as the other device has
// it.
TEST_F(TwoDevices, AnUnsentEditWhoseSummaryIsLostIsKeptAsACopyWhenANewerVersionArrives)
{
    const auto uuid = a->CreateIdea("Tideway", 330.0);
    ASSERT_EQ(a->SyncAndWait(), td::Ok);
    ASSERT_EQ(b->SyncAndWait(), td::Ok);
    ASSERT_EQ(b->SyncAndWait(uuid), td::Ok);
    a->ChangeIdea(uuid, "Tideway II", 495.0);
    ASSERT_EQ(a->SyncAndWait(), td::Ok);

    b->ChangeIdea(uuid, "Tideway on B", 550.0);
    const auto edit = td::test::ReadBytes(b->DocumentOf(uuid));
    ASSERT_TRUE(b->Sync().IsIdeaPendingSync(uuid));
    ASSERT_TRUE(b->CacheFolder().getChildFile(uuid.toString() + ".json").deleteFile());

    ASSERT_EQ(b->SyncAndWait(), td::Ok);
    int copies = 0;
    for (const auto& folder : b->IdeasFolder().findChildFiles(juce::File::findDirectories, false))
        if (folder.getFileName() != uuid.toString())
            for (const auto& document : folder.findChildFiles(juce::File::findFiles, false, "*.td"))
                copies += td::test::ReadBytes(document) == edit ? 1 : 0;
    EXPECT_EQ(copies, 1) << "the unsent edit was not kept as a copy";
    EXPECT_EQ(td::test::ReadBytes(b->DocumentOf(uuid)), td::test::ReadBytes(a->DocumentOf(uuid)));
    ASSERT_EQ(a->SyncAndWait(), td::Ok);
    EXPECT_EQ(static_cast<int>(a->ReadSummary(uuid).getProperty("Revision", 0)), 2)
        << "the version from elsewhere was overwritten";
}

INSTANTIATE_TEST_SUITE_P(OneFailure, CloudTwoDevicesRetryTest,
                         // (A busy service's 503 is not a failure: the
                         // download is simply left for the next pass.)
                         ::testing::Values(FailedFetch{"status", 500, "err = 1,500"},
                                           // The service dies after the headers: the
                                           // notice reports no HTTP status.
                                           FailedFetch{"truncated", 0, "err = 1,0\n"}),
                         [](const ::testing::TestParamInfo<FailedFetch>& info) { return std::string(info.param.kind); });
} // namespace
