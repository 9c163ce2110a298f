// The order in which a device fetches files from the reference service. A
// library pass of a new device fetches a preview of every idea, a few files
// at a time; an idea the user opens meanwhile (a single-idea pass) has its
// files fetched ahead of the library's that still wait, so its placeholder
// does not stay until the whole library has arrived. A download whose thread
// cannot start ends as failed, and its idea's sync with it: once, after every
// other file of the idea has ended.
//
// What starts when is read from the downloads themselves (the queue asks a
// test hook before it starts each one's thread), so the checks follow the
// order of events; the service only slows the library's files down, so that
// many of them still wait when the idea is opened.

#include "TwoDevicesFixture.h"
#include "Support/TestSupport.h"

#include "CloudSync/CloudFileTransfer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace
{
using td::test::SyncDevice;

// The destinations of the downloads in the order their threads were started,
// and the text that makes a start fail when a destination contains it.
// `failingOnce` makes only the first start of a destination containing it
// fail (noted in `failedOnce`); every later start of such a destination
// notes how many download ends `host` had reported for `idea` by then.
struct Starts
{
    std::mutex mutex;
    std::vector<std::string> started;
    std::string failing;
    std::string failingOnce;
    std::string failedOnce;
    td::test::DeviceHost* host = nullptr;
    juce::Uuid idea;
    std::vector<int> endsAtLaterStarts;
};
Starts g_starts;

bool RecordStart(const td::CloudFileDownload& download)
{
    std::lock_guard<std::mutex> lock(g_starts.mutex);
    const auto path = download.GetDestination().getFullPathName().toStdString();
    if (!g_starts.failing.empty() && path.find(g_starts.failing) != std::string::npos)
        return false;
    if (!g_starts.failingOnce.empty() && path.find(g_starts.failingOnce) != std::string::npos)
    {
        if (g_starts.failedOnce.empty())
        {
            g_starts.failedOnce = path;
            return false;
        }
        if (g_starts.host != nullptr)
            g_starts.endsAtLaterStarts.push_back(g_starts.host->CountEnds(g_starts.idea, td::IIdeaSyncHost::Download));
    }
    g_starts.started.push_back(path);
    return true;
}

class CloudDownloadOrderTest : public td::test::TwoDevicesFixture
{
protected:
    void SetUp() override
    {
        TwoDevicesFixture::SetUp();
        {
            std::lock_guard<std::mutex> lock(g_starts.mutex);
            g_starts.started.clear();
            g_starts.failing.clear();
            g_starts.failingOnce.clear();
            g_starts.failedOnce.clear();
            g_starts.host = nullptr;
            g_starts.endsAtLaterStarts.clear();
        }
        td::CloudFileDownload::SetThreadStartHookForTests(&RecordStart);
    }
    void TearDown() override
    {
        td::CloudFileDownload::SetThreadStartHookForTests(nullptr);
        std::lock_guard<std::mutex> lock(g_starts.mutex);
        g_starts.host = nullptr;
    }

    std::vector<std::string> Started()
    {
        std::lock_guard<std::mutex> lock(g_starts.mutex);
        return g_starts.started;
    }

    // The starts after the first `since` of them: where the last one for
    // `asked` stands, how many there are, and where the first one of the
    // library stands (the end when none).
    struct Order
    {
        size_t lastAsked = 0;
        int askedStarts = 0;
        size_t firstLibrary = 0;
    };
    template <typename IsAsked, typename IsLibrary>
    Order OrderSince(size_t since, IsAsked isAsked, IsLibrary isLibrary)
    {
        const auto all = Started();
        Order order;
        order.firstLibrary = all.size();
        for (size_t i = 0; i < all.size(); ++i)
            if (isAsked(all[i]))
            {
                ++order.askedStarts;
                order.lastAsked = i;
            }
        for (size_t i = since; i < all.size(); ++i)
            if (isLibrary(all[i]))
            {
                order.firstLibrary = i;
                break;
            }
        return order;
    }

    // Adds `count` ideas to every library listing of the service, each with
    // one preview whose content is the file at `previewUrl`.
    bool ListExtraIdeas(int count, const std::string& previewUrl, std::set<std::string>& uuids)
    {
        juce::Array<juce::var> entries;
        for (int i = 0; i < count; ++i)
        {
            const auto uuid = juce::Uuid().toString();
            uuids.insert(uuid.toStdString());
            auto* summary = new juce::DynamicObject();
            summary->setProperty("UUID", uuid);
            summary->setProperty("Name", "Library Idea " + juce::String(i));
            summary->setProperty("FileName", uuid + ".td");
            summary->setProperty("Revision", 1);
            summary->setProperty("Files", juce::Array<juce::var>{juce::var(uuid + ".flac")});
            auto* file = new juce::DynamicObject();
            file->setProperty("Name", uuid + ".flac");
            file->setProperty("DownloadUrl", juce::String(previewUrl));
            file->setProperty("ModificationTime", 0);
            file->setProperty("Revision", 1);
            auto* entry = new juce::DynamicObject();
            entry->setProperty("State", 0);
            entry->setProperty("IdeaJson", juce::JSON::toString(juce::var(summary), true));
            entry->setProperty("Files", juce::Array<juce::var>{juce::var(file)});
            entries.add(juce::var(entry));
        }
        return service.Request("PUT", "/control/extra-ideas", juce::JSON::toString(juce::var(entries), true).toStdString())
               == R"({"Result":0})";
    }
};

TEST_F(CloudDownloadOrderTest, AnIdeaOpenedDuringALibraryPassIsFetchedBeforeTheLibrarysWaitingFiles)
{
    const auto asked = a->CreateIdea("Harbour Lights", 440.0);
    const auto shared = a->CreateIdea("Tide Tables", 330.0);
    ASSERT_EQ(a->SyncAndWait(), td::Ok);
    // The joining device knows both ideas from their previews.
    ASSERT_EQ(b->SyncAndWait(), td::Ok);
    ASSERT_FALSE(b->DocumentOf(asked).existsAsFile());

    // A few hundred ideas more come with the next library pass, each with
    // a preview, which the service hands out slowly.
    constexpr int kLibraryFiles = 300;
    const auto previewUrl = DownloadUrlOf(shared, shared.toString() + ".flac");
    ASSERT_FALSE(previewUrl.empty());
    std::set<std::string> library;
    ASSERT_TRUE(ListExtraIdeas(kLibraryFiles, previewUrl, library));
    ASSERT_TRUE(service.AddFault(DownloadPathOf(shared, shared.toString() + ".flac"), "delay", 150));
    auto isLibraryFile = [&](const std::string& path) {
        return std::any_of(library.begin(), library.end(),
                           [&](const std::string& uuid) { return path.find(uuid) != std::string::npos; });
    };
    const auto askedText = asked.toString().toStdString();
    auto isAskedFile = [&](const std::string& path) { return path.find(askedText) != std::string::npos; };

    // The library pass queues its files and ends; they are fetched a few at
    // a time from then on.
    ASSERT_EQ(b->Sync().SyncIdeasWithCloud(juce::Uuid::null(), true, true, b->LastSyncTime()), td::Ok);
    ASSERT_TRUE(b->Sync().WaitForSyncCompletion(juce::Uuid::null(), 120000));

    // The user opens the idea: its pass queues its files and returns.
    ASSERT_EQ(b->Sync().SyncIdeasWithCloud(asked, true, false, 0), td::Ok);
    const auto atOpen = Started();
    const auto libraryStartedAtOpen = std::count_if(atOpen.begin(), atOpen.end(), isLibraryFile);
    ASSERT_LT(libraryStartedAtOpen, kLibraryFiles - 8)
        << "the library's files were nearly all fetched before the idea was opened: nothing to go ahead of";

    ASSERT_TRUE(b->WaitForDownloads(300000));
    EXPECT_TRUE(b->DocumentOf(asked).existsAsFile());
    EXPECT_TRUE(b->Host().Notices().empty()) << b->Host().Notices().front();

    // From the moment the idea's files were all queued, no file of the
    // library started before the last of them.
    const auto order = OrderSince(atOpen.size(), isAskedFile, isLibraryFile);
    EXPECT_GE(order.askedStarts, 3) << "the document, its take and its preview";
    EXPECT_LT(order.lastAsked, order.firstLibrary)
        << "the opened idea's files waited behind "
        << (order.lastAsked - std::min(order.lastAsked, order.firstLibrary)) << " files of the library";
    const auto all = Started();
    EXPECT_EQ(static_cast<int>(std::count_if(all.begin(), all.end(), isLibraryFile)), kLibraryFiles);
}

// The user opens an idea while the library pass of a new device runs (it
// fetches only each idea's preview): the idea is synced by that pass at its
// next idea boundary, ahead of every idea it has left, with every file, and
// without another request. The pass is held once it has its listing while
// the idea is opened. Every end of the idea's download told to the
// controller comes with its document in place (the controller reloads an
// opened idea's placeholder on the end, or gives it up when the file is
// missing).
TEST_F(CloudDownloadOrderTest, AnIdeaOpenedWhileTheLibraryPassRunsArrivesWithoutAnotherRequest)
{
    const auto first = a->CreateIdea("Tide Tables", 330.0);
    const auto asked = a->CreateIdea("Harbour Lights", 440.0);
    const auto last = a->CreateIdea("Pilot Boat", 550.0);
    ASSERT_EQ(a->SyncAndWait(), td::Ok);

    juce::WaitableEvent listed{true}, release{true};
    struct Release
    {
        juce::WaitableEvent& event;
        ~Release() { event.signal(); }
    } releaseAtEnd{release};
    std::atomic<int> listings{0};
    b->Host().onListed = [&] {
        if (listings.fetch_add(1) == 0)
        {
            listed.signal();
            release.wait(60000);
        }
    };
    std::mutex mutex;
    std::vector<juce::Uuid> begins;
    std::vector<bool> documentAtEnds;
    b->Host().onBegin = [&](const juce::Uuid& uuid, td::IIdeaSyncHost::SyncType type, juce::uint64) {
        std::lock_guard<std::mutex> lock(mutex);
        if (type == td::IIdeaSyncHost::Download)
            begins.push_back(uuid);
    };
    b->Host().onEnd = [&](const juce::Uuid& uuid, td::IIdeaSyncHost::SyncType type) {
        if (uuid != asked || type != td::IIdeaSyncHost::Download)
            return;
        const bool there = b->DocumentOf(asked).existsAsFile();
        std::lock_guard<std::mutex> lock(mutex);
        documentAtEnds.push_back(there);
    };

    ASSERT_EQ(b->Sync().SyncIdeasWithCloud(juce::Uuid::null(), true, true, b->LastSyncTime()), td::Ok);
    ASSERT_TRUE(listed.wait(60000));
    // The user opens the idea; its document is not on the device.
    ASSERT_FALSE(b->DocumentOf(asked).existsAsFile());
    EXPECT_EQ(b->Sync().SyncIdeasWithCloud(asked, true, true, 0), td::Ok);
    release.signal();
    ASSERT_TRUE(b->Sync().WaitForSyncCompletion(juce::Uuid::null(), 120000));
    ASSERT_TRUE(b->WaitForDownloads(120000));
    b->Host().onListed = nullptr;
    b->Host().onBegin = nullptr;
    b->Host().onEnd = nullptr;

    EXPECT_TRUE(b->DocumentOf(asked).existsAsFile()) << "the opened idea's document never came";
    EXPECT_EQ(td::test::ReadSamples(b->AudioOf(asked, "take1.wav")).size(),
              td::test::ReadSamples(a->AudioOf(asked, "take1.wav")).size());
    EXPECT_EQ(static_cast<int>(b->ReadSummary(asked).getProperty("Revision", 0)), ServiceRevision(asked));
    EXPECT_FALSE(b->Sync().IsIdeaPendingSync(asked));
    // The library pass went on as before: previews only.
    for (const auto& uuid : {first, last})
    {
        EXPECT_FALSE(b->DocumentOf(uuid).existsAsFile());
        EXPECT_TRUE(b->ReadSummary(uuid, true).isObject());
    }
    std::lock_guard<std::mutex> lock(mutex);
    ASSERT_FALSE(begins.empty());
    EXPECT_EQ(begins.front(), asked) << "the opened idea waited behind the library's ideas";
    EXPECT_EQ(std::count(begins.begin(), begins.end(), asked), 1) << "the library pass fetched the idea again";
    ASSERT_FALSE(documentAtEnds.empty()) << "the idea's end was never told";
    for (size_t i = 0; i < documentAtEnds.size(); ++i)
        EXPECT_TRUE(documentAtEnds[i]) << "end " << i + 1 << " of the idea was told before its document came";
}

// The idea opened has its document here but its summary was lost: before
// anything replaces the document it is fetched from the cloud to compare, and
// that fetch too goes ahead of the library's waiting files. The library's
// first files are held by the service until the pass that opens the idea has
// its listing (the comparison comes right after it, without the network):
// the next download to start is then the comparison's.
TEST_F(CloudDownloadOrderTest, AnOpenedIdeaWithoutItsSummaryIsComparedBeforeTheLibrarysWaitingFiles)
{
    const auto asked = a->CreateIdea("Breakwater", 440.0);
    const auto shared = a->CreateIdea("Shingle", 330.0);
    ASSERT_EQ(a->SyncAndWait(), td::Ok);
    ASSERT_EQ(b->SyncAndWait(), td::Ok);
    ASSERT_EQ(b->SyncAndWait(asked), td::Ok);
    ASSERT_TRUE(b->DocumentOf(asked).existsAsFile());
    const auto document = td::test::ReadBytes(b->DocumentOf(asked));

    constexpr int kLibraryFiles = 100;
    constexpr int kHeld = td::kCloudMaxParallelDownloads;
    const auto previewUrl = DownloadUrlOf(shared, shared.toString() + ".flac");
    ASSERT_FALSE(previewUrl.empty());
    std::set<std::string> library;
    ASSERT_TRUE(ListExtraIdeas(kLibraryFiles, previewUrl, library));
    const auto previewPath = DownloadPathOf(shared, shared.toString() + ".flac");
    // The first files of the library take every place of the queue for a
    // while; the others then come quickly.
    ASSERT_TRUE(service.AddFault(previewPath, "delay", 8000, {}, kHeld));
    auto isLibraryFile = [&](const std::string& path) {
        return std::any_of(library.begin(), library.end(),
                           [&](const std::string& uuid) { return path.find(uuid) != std::string::npos; });
    };
    const auto askedText = asked.toString().toStdString();
    auto isAskedFile = [&](const std::string& path) { return path.find(askedText) != std::string::npos; };

    const auto before = Started().size();
    ASSERT_EQ(b->Sync().SyncIdeasWithCloud(juce::Uuid::null(), true, true, b->LastSyncTime()), td::Ok);
    ASSERT_TRUE(b->Sync().WaitForSyncCompletion(juce::Uuid::null(), 120000));

    // The summary is lost now, after the library pass looked at the idea.
    ASSERT_TRUE(b->CacheFolder().getChildFile(asked.toString() + ".json").deleteFile());
    juce::WaitableEvent listed;
    std::vector<std::string> atListing;
    b->Host().onListed = [&] {
        atListing = Started();
        listed.signal();
    };
    ASSERT_EQ(b->Sync().SyncIdeasWithCloud(asked, true, true, 0), td::Ok);
    ASSERT_TRUE(listed.wait(60000));
    ASSERT_EQ(atListing.size(), before + kHeld)
        << "the held files of the library ended before the idea's pass had its listing: nothing to go ahead of";
    ASSERT_TRUE(b->Sync().WaitForSyncCompletion(asked, 120000));
    ASSERT_TRUE(b->WaitForDownloads(300000));
    b->Host().onListed = nullptr;

    const auto all = Started();
    ASSERT_GT(all.size(), before + kHeld);
    EXPECT_TRUE(isAskedFile(all[before + kHeld]))
        << "the comparison waited behind the library's files; next was " << all[before + kHeld];
    EXPECT_EQ(static_cast<int>(std::count_if(all.begin(), all.end(), isLibraryFile)), kLibraryFiles);
    EXPECT_EQ(td::test::ReadBytes(b->DocumentOf(asked)), document);
    EXPECT_TRUE(b->Host().Notices().empty()) << b->Host().Notices().front();
}

TEST_F(CloudDownloadOrderTest, AnIdeaWhoseDownloadsCannotStartEndsItsSyncAndComesWithTheNextPass)
{
    const auto asked = a->CreateIdea("Sea Wall", 520.0);
    ASSERT_EQ(a->SyncAndWait(), td::Ok);
    ASSERT_EQ(b->SyncAndWait(), td::Ok);
    ASSERT_FALSE(b->DocumentOf(asked).existsAsFile());
    const int endsBefore = b->Host().CountEnds(asked, td::IIdeaSyncHost::Download);

    // No thread can be started for the idea's files.
    {
        std::lock_guard<std::mutex> lock(g_starts.mutex);
        g_starts.failing = asked.toString().toStdString();
    }
    ASSERT_EQ(b->Sync().SyncIdeasWithCloud(asked, true, false, 0), td::Ok);
    EXPECT_TRUE(b->WaitForDownloads(20000)) << "the idea still syncs";
    EXPECT_FALSE(b->Sync().IsSyncing(asked));
    EXPECT_EQ(b->Sync().GetDownloadsInFlight(), 0);
    EXPECT_EQ(b->Host().CountEnds(asked, td::IIdeaSyncHost::Download), endsBefore + 1);
    const auto notices = b->Host().Notices();
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_TRUE(notices.front().contains("failed to download")) << notices.front();
    EXPECT_FALSE(b->DocumentOf(asked).existsAsFile());

    // Threads start again: the next pass brings the idea.
    {
        std::lock_guard<std::mutex> lock(g_starts.mutex);
        g_starts.failing.clear();
    }
    ASSERT_EQ(b->SyncAndWait(asked), td::Ok);
    EXPECT_TRUE(b->DocumentOf(asked).existsAsFile());
}

// Only the first of the idea's files cannot start: it is counted as a failed
// file of the idea like any other, and the idea's sync ends once, after its
// other files have ended. Until then the idea is still being synced (a
// controller told of the end may open the idea; no download of it may
// replace a file after that). The failed idea's summary keeps saying that
// its files are not all here, and the next pass fetches it whole.
TEST_F(CloudDownloadOrderTest, AnIdeaWhoseFirstDownloadCannotStartEndsItsSyncOnceAfterItsOtherFiles)
{
    const auto asked = a->CreateIdea("Groyne", 392.0);
    a->SaveWithNewTake(asked, "Groyne", "Take 2.wav", 494.0);
    ASSERT_EQ(a->SyncAndWait(), td::Ok);
    ASSERT_EQ(b->SyncAndWait(), td::Ok);
    ASSERT_FALSE(b->DocumentOf(asked).existsAsFile());
    const int endsBefore = b->Host().CountEnds(asked, td::IIdeaSyncHost::Download);
    const auto startsBefore = Started().size();

    {
        std::lock_guard<std::mutex> lock(g_starts.mutex);
        g_starts.failingOnce = asked.toString().toStdString();
        g_starts.host = &b->Host();
        g_starts.idea = asked;
    }
    // The idea's folder as it is when each end of the idea is reported.
    const auto folder = b->DocumentOf(asked).getParentDirectory();
    std::mutex endsMutex;
    std::vector<std::map<std::string, std::string>> folderAtEnds;
    b->Host().onEnd = [&](const juce::Uuid& uuid, td::IIdeaSyncHost::SyncType type) {
        if (uuid != asked || type != td::IIdeaSyncHost::Download)
            return;
        auto snapshot = td::test::SnapshotTree(folder);
        std::lock_guard<std::mutex> lock(endsMutex);
        folderAtEnds.push_back(std::move(snapshot));
    };
    ASSERT_EQ(b->Sync().SyncIdeasWithCloud(asked, true, false, 0), td::Ok);
    const bool done = b->WaitForDownloads(20000);
    b->Host().onEnd = nullptr;
    ASSERT_TRUE(done) << "the idea still syncs";
    EXPECT_FALSE(b->Sync().IsSyncing(asked));
    EXPECT_EQ(b->Sync().GetDownloadsInFlight(), 0);

    std::string failed;
    std::vector<int> endsAtLaterStarts;
    {
        std::lock_guard<std::mutex> lock(g_starts.mutex);
        failed = g_starts.failedOnce;
        endsAtLaterStarts = g_starts.endsAtLaterStarts;
        g_starts.failingOnce.clear();
        g_starts.host = nullptr;
    }
    ASSERT_FALSE(failed.empty()) << "no file of the idea was fetched";
    // The document and both takes: the first failed, the others were fetched.
    const auto started = Started();
    const auto askedText = asked.toString().toStdString();
    const auto laterStarts =
        std::count_if(started.begin() + static_cast<std::ptrdiff_t>(startsBefore), started.end(),
                      [&](const std::string& path) { return path.find(askedText) != std::string::npos; });
    ASSERT_GE(laterStarts, 2) << "the idea has no other files to fetch after the first";
    ASSERT_EQ(static_cast<std::ptrdiff_t>(endsAtLaterStarts.size()), laterStarts);
    for (size_t i = 0; i < endsAtLaterStarts.size(); ++i)
        EXPECT_EQ(endsAtLaterStarts[i], endsBefore)
            << "file " << i + 2 << " of the idea started (and replaced its local copy) after the idea's sync had ended";
    EXPECT_EQ(b->Host().CountEnds(asked, td::IIdeaSyncHost::Download), endsBefore + 1)
        << "the idea's sync end is reported once";
    // When the end was reported every other file was in place: nothing of
    // the idea changed after it.
    const auto folderNow = td::test::SnapshotTree(folder);
    {
        std::lock_guard<std::mutex> lock(endsMutex);
        ASSERT_FALSE(folderAtEnds.empty());
        for (const auto& atEnd : folderAtEnds)
        {
            const auto changed = td::test::TreeDifferences(atEnd, folderNow);
            EXPECT_TRUE(changed.empty()) << changed.size() << " files of the idea changed after its sync end, first "
                                         << changed.front();
        }
    }
    EXPECT_EQ(CountNotices(*b, "failed to download"), 1);
    EXPECT_FALSE(juce::File(juce::String(failed)).existsAsFile()) << failed;
    // The device summary keeps saying that the idea's files are not all
    // here (revision 0, not the cloud's), and the next library pass lists
    // every idea again.
    EXPECT_EQ(static_cast<int>(b->ReadSummary(asked).getProperty("Revision", -1)), 0);
    EXPECT_GT(ServiceRevision(asked), 0);
    EXPECT_EQ(b->LastSyncTime(), 0);

    ASSERT_EQ(b->SyncAndWait(asked), td::Ok);
    EXPECT_TRUE(b->DocumentOf(asked).existsAsFile());
    EXPECT_TRUE(b->AudioOf(asked, "Take 2.wav").existsAsFile());
    EXPECT_EQ(static_cast<int>(b->ReadSummary(asked).getProperty("Revision", 0)), ServiceRevision(asked));
}
} // namespace
