// A proxy or a captive portal between a device and the service answers a
// file's download with a web page of its own and a success status: the page
// is never kept as the idea's file. The file the device had stays as it was,
// the idea keeps the revision it holds (so the next pass fetches it), the
// user hears that the download failed, and once the page is gone the next
// pass brings the file. The compare of a document whose summary was lost
// counts such a page as an answer without the document: it makes no copy
// from it, and after a few tries the user is told.

#include "TwoDevicesFixture.h"

#include "CloudSync/CloudIdeaSync.h"
#include "Support/TestSupport.h"

#include <gtest/gtest.h>

namespace td::test
{
namespace
{
juce::MemoryBlock Bytes(const juce::File& file)
{
    return ReadBytes(file);
}

bool LooksLikeAPage(const juce::File& file)
{
    return file.loadFileAsString().containsIgnoreCase("<html");
}

// The files of the idea that a download may replace.
struct PagedFile
{
    const char* what;
    bool document; // the idea's document; otherwise its take
};

void PrintTo(const PagedFile& file, std::ostream* out)
{
    *out << file.what;
}

class PageInPlaceOfAFile : public TwoDevicesFixture, public ::testing::WithParamInterface<PagedFile>
{
};

TEST_P(PageInPlaceOfAFile, IsNeverKeptAndTheFileArrivesOnceThePageIsGone)
{
    const auto uuid = a->CreateIdea("Tidal Flats", 440.0);
    ASSERT_EQ(a->SyncAndWait(), td::Ok);
    ASSERT_EQ(b->SyncAndWait(), td::Ok);
    ASSERT_EQ(b->SyncAndWait(uuid), td::Ok);
    ASSERT_EQ(static_cast<int>(b->ReadSummary(uuid).getProperty("Revision", -1)), 1);

    // A new version on A: a new document and a new take.
    a->SaveWithNewTake(uuid, "Tidal Flats, second take", "take2.wav", 660.0);
    ASSERT_EQ(a->SyncAndWait(uuid), td::Ok);
    ASSERT_EQ(ServiceRevision(uuid), 2);

    const juce::String name = GetParam().document ? uuid.toString() + ".td" : juce::String("take2.wav");
    const auto onA = GetParam().document ? a->DocumentOf(uuid) : a->AudioOf(uuid, name);
    const auto onB = GetParam().document ? b->DocumentOf(uuid) : b->AudioOf(uuid, name);
    const auto before = onB.existsAsFile() ? Bytes(onB) : juce::MemoryBlock();
    const auto path = DownloadPathOf(uuid, name);
    ASSERT_FALSE(path.empty());
    ASSERT_TRUE(service.AddFault(path, "page", 0, {}, 1));

    ASSERT_EQ(b->SyncAndWait(uuid), td::Ok);
    if (before.getSize() > 0)
        EXPECT_TRUE(Bytes(onB) == before) << "the file B had was replaced";
    else
        EXPECT_FALSE(onB.exists()) << "a file was made of the page";
    if (onB.existsAsFile())
        EXPECT_FALSE(LooksLikeAPage(onB)) << "the page was kept as the idea's file";
    EXPECT_EQ(static_cast<int>(b->ReadSummary(uuid).getProperty("Revision", -1)), 1)
        << "the idea took the cloud's revision without its file";
    EXPECT_EQ(CountNotices(*b, "failed to download"), 1) << "the user was not told";

    // The page is gone: the next pass brings the file.
    ASSERT_EQ(b->SyncAndWait(uuid), td::Ok);
    EXPECT_TRUE(Bytes(onB) == Bytes(onA)) << "the file did not arrive once the page was gone";
    EXPECT_EQ(static_cast<int>(b->ReadSummary(uuid).getProperty("Revision", -1)), 2);
}

INSTANTIATE_TEST_SUITE_P(Files, PageInPlaceOfAFile,
                         ::testing::Values(PagedFile{"Document", true}, PagedFile{"Take", false}),
                         [](const ::testing::TestParamInfo<PagedFile>& info) { return std::string(info.param.what); });

// The summary of an idea edited on this device is lost, and its cloud
// document comes back as a page each time: no copy is made of the page, the
// edit stays as it is, and after the tries the client allows the user is
// told once that the idea cannot be synced.
TEST_F(TwoDevicesFixture, APageInPlaceOfTheDocumentToCompareIsAnAnswerWithoutIt)
{
    const auto uuid = a->CreateIdea("Low Water", 330.0);
    ASSERT_EQ(a->SyncAndWait(), td::Ok);
    a->ChangeIdea(uuid, "Low Water, edited", 550.0);
    const auto edit = Bytes(a->DocumentOf(uuid));
    ASSERT_TRUE(a->CacheFolder().getChildFile(uuid.toString() + ".json").deleteFile());
    const auto path = DownloadPathOf(uuid, uuid.toString() + ".td");
    ASSERT_FALSE(path.empty());
    ASSERT_TRUE(service.AddFault(path, "page", 0, {}, td::CloudIdeaSync::kUnservedDocumentTries));

    for (int pass = 0; pass < td::CloudIdeaSync::kUnservedDocumentTries + 1 && a->Host().Notices().empty(); ++pass)
    {
        ASSERT_EQ(a->SyncAndWait(), td::Ok);
        EXPECT_TRUE(Bytes(a->DocumentOf(uuid)) == edit) << "the edit was changed";
        EXPECT_EQ(a->Host().CountCopies(), 0) << "a copy was made against a page";
    }
    const auto notices = a->Host().Notices();
    ASSERT_EQ(notices.size(), 1u) << "the user was not told";
    EXPECT_TRUE(notices[0].startsWith("Idea Not Synced")) << notices[0];
    EXPECT_TRUE(notices[0].contains("a web page comes in its place")) << notices[0];
}
} // namespace
} // namespace td::test
