// Ideas whose device summaries are lost (a reinstall over an existing ideas
// folder, a cleared cache folder) against the reference service. The device
// cannot tell whether such a document holds edits never sent, so it keeps
// them: the document is replaced by the cloud's version only once it is kept
// as a conflict copy, unless it is byte for byte the cloud's; a copy that
// cannot be made changes nothing, and the next pass decides the same way.

#include "RequestLatch.h"
#include "TwoDevicesFixture.h"

#include "CloudSync/CloudIdeaFiles.h"
#include "CloudSync/CloudIdeaSync.h"
#include "Model/IdeaJsonFiles.h"
#include "Model/TDDocument.h"
#include "Support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <thread>
#include <vector>

namespace
{
using td::test::SyncDevice;

// A file's bytes, as text so that a failure shows them.
std::string Bytes(const juce::File& file)
{
    const auto bytes = td::test::ReadBytes(file);
    return std::string(static_cast<const char*>(bytes.getData()), bytes.getSize());
}

class LostSummaries : public td::test::TwoDevicesFixture
{
protected:
    void TearDown() override
    {
        if (m_mounted != juce::File())
        {
            // The devices go first: nothing of theirs stays open on the disk.
            a.reset();
            b.reset();
            ::umount2(m_mounted.getFullPathName().toRawUTF8(), MNT_DETACH);
        }
        td::test::TwoDevicesFixture::TearDown();
    }

    // A real idea document named `name` in the device's ideas folder, with
    // the summary its save writes there; pending.
    juce::Uuid AddDocument(SyncDevice& device, const juce::String& name)
    {
        juce::File made;
        {
            td::TDDocument document(".td", "*.td", "Open Idea", "Save Idea", "TidemarkPlugin", "1.0.0");
            EXPECT_EQ(document.Initialize({}), td::Ok);
            document.GetIdea()->GetAttributes().SetName(name.toStdString());
            document.changed();
            EXPECT_EQ(document.SaveToFile(), td::Ok);
            made = document.getFile();
        }
        const juce::Uuid uuid(made.getFileNameWithoutExtension());
        EXPECT_TRUE(made.getParentDirectory().copyDirectoryTo(device.IdeasFolder().getChildFile(uuid.toString())));
        made.getParentDirectory().deleteRecursively();
        WriteSavedSummary(device, uuid);
        return uuid;
    }

    // Renames the idea in its document, as a save does, and leaves the
    // summaries alone.
    static void EditDocument(SyncDevice& device, const juce::Uuid& uuid, const juce::String& name)
    {
        const auto file = device.DocumentOf(uuid);
        td::TDDocument document(".td", "*.td", "Open Idea", "Save Idea", "TidemarkPlugin", "1.0.0");
        ASSERT_EQ(document.Initialize(file.getFullPathName().toStdString()), td::Ok);
        ASSERT_EQ(document.LoadFromFile(file), td::Ok);
        document.GetIdea()->GetAttributes().SetName(name.toStdString());
        document.changed();
        ASSERT_EQ(document.SaveToFile(), td::Ok);
    }

    // A whole save of the idea on the device: the document, and the summary
    // stamped as a save stamps it and marked modified; pending.
    void SaveDocument(SyncDevice& device, const juce::Uuid& uuid, const juce::String& name)
    {
        EditDocument(device, uuid, name);
        WriteSavedSummary(device, uuid);
    }

    static void WriteSavedSummary(SyncDevice& device, const juce::Uuid& uuid)
    {
        juce::String text;
        juce::var json;
        ASSERT_EQ(td::TDDocument::LoadIdeaAttributesJSONString(nullptr, device.DocumentOf(uuid), text), td::Ok);
        ASSERT_EQ(td::ParseIdeaJsonText(text, json), td::Ok);
        json.getDynamicObject()->setProperty("Revision", device.SavedRevision(uuid));
        json.getDynamicObject()->setProperty("Modified", 1);
        device.Sync().SetIdeaPendingSync(uuid, true);
        ASSERT_EQ(td::WriteIdeaJsonFile(device.CacheFolder().getChildFile(uuid.toString() + ".json"),
                                        td::IdeaJsonToText(json)),
                  td::Ok);
    }

    // The idea folders of the device that are not among `known`, each with
    // its document's bytes.
    static std::map<juce::String, std::string> Others(SyncDevice& device, const std::vector<juce::Uuid>& known)
    {
        std::map<juce::String, std::string> out;
        for (const auto& folder : device.IdeasFolder().findChildFiles(juce::File::findDirectories, false))
        {
            const juce::Uuid uuid(folder.getFileName());
            if (std::find(known.begin(), known.end(), uuid) == known.end())
                out[folder.getFileName()] = Bytes(folder.getChildFile(folder.getFileName() + ".td"));
        }
        return out;
    }

    // True when the service lists the idea.
    bool OnService(const juce::Uuid& uuid) const
    {
        const auto answer = juce::JSON::parse(juce::String(
            service.Request("GET", "/api/Tidemark/Idea?sessionKey=" + key + "&ideaId=" + uuid.toString().toStdString())));
        return static_cast<int>(answer.getProperty("Result", -1)) == 0;
    }

    // A folder of its own small file system; false when this machine
    // refuses the mount.
    bool MountSmallDisk(const juce::File& folder)
    {
        if (::mount("tmpfs", folder.getFullPathName().toRawUTF8(), "tmpfs", 0, "size=1m") != 0)
            return false;
        m_mounted = folder;
        return true;
    }

    // Fills the disk under `folder` until about `left` bytes are free.
    static bool FillDisk(const juce::File& folder, juce::int64 left)
    {
        struct statvfs info
        {
        };
        if (::statvfs(folder.getFullPathName().toRawUTF8(), &info) != 0)
            return false;
        const juce::int64 free = juce::int64(info.f_bavail) * juce::int64(info.f_frsize);
        if (free <= left)
            return true;
        juce::MemoryBlock filler(size_t(free - left), true);
        juce::FileOutputStream out(folder.getChildFile("filler"));
        return out.openedOk() && out.write(filler.getData(), filler.getSize()) && (out.flush(), out.getStatus().wasOk());
    }

    juce::File m_mounted;
};

// ---------------------------------------------------------------------------
// The cache folder (summaries and pending list) removed, one idea edited here
// and never sent: the first pass that lists the ideas keeps the edit as a
// copy, says so under the name the device gave the idea, and copies none of
// the ideas that are the cloud's.

struct Loss
{
    const char* what;
    bool firstListingFails; // the first pass after the loss gets no listing
};

void PrintTo(const Loss& loss, std::ostream* out)
{
    *out << loss.what;
}

class LostCacheFolder : public LostSummaries, public ::testing::WithParamInterface<Loss>
{
};

TEST_P(LostCacheFolder, KeepsTheUnsentEditAsACopyAndCopiesNothingElse)
{
    const auto edited = AddDocument(*a, "Low Tide");
    const auto plain = AddDocument(*a, "Slack Water");
    const auto takes = a->CreateIdea("Spring Tide", 330.0);
    const auto more = a->CreateIdea("Neap Tide", 550.0);
    const std::vector<juce::Uuid> ideas{edited, plain, takes, more};
    ASSERT_EQ(a->SyncAndWait(), td::Ok);
    for (const auto& uuid : ideas)
    {
        ASSERT_TRUE(OnService(uuid));
        ASSERT_EQ(static_cast<int>(a->ReadSummary(uuid).getProperty("Revision", 0)), 1);
    }
    std::map<juce::String, std::string> sent;
    for (const auto& uuid : ideas)
        sent[uuid.toString()] = Bytes(a->DocumentOf(uuid));

    // An edit saved here, then the application's data folder is lost.
    EditDocument(*a, edited, "Low Tide, edited here");
    const auto edit = Bytes(a->DocumentOf(edited));
    ASSERT_NE(edit, sent[edited.toString()]);
    ASSERT_TRUE(a->CacheFolder().getParentDirectory().getChildFile("PendingCloudSync.json").existsAsFile());
    ASSERT_TRUE(a->CacheFolder().getParentDirectory().deleteRecursively());
    // Made again, empty, as the application's configuration does when asked.
    ASSERT_TRUE(a->CacheFolder().createDirectory());

    if (GetParam().firstListingFails)
    {
        ASSERT_TRUE(service.AddFault("/api/Tidemark/Ideas", "status", 500, {}, 1));
        ASSERT_EQ(a->SyncAndWait(), td::Ok);
        EXPECT_EQ(Bytes(a->DocumentOf(edited)), edit);
        EXPECT_TRUE(a->Host().Notices().empty());
        // Not knowing what the service holds, the pass makes no summary up.
        for (const auto& uuid : ideas)
            EXPECT_FALSE(a->CacheFolder().getChildFile(uuid.toString() + ".json").exists());
    }
    ASSERT_EQ(a->SyncAndWait(), td::Ok);

    // One copy, holding the edit; the idea itself is the cloud's again.
    const auto copies = Others(*a, ideas);
    ASSERT_EQ(copies.size(), 1u) << "the unchanged ideas were copied, or the edit was not";
    EXPECT_EQ(copies.begin()->second, edit);
    EXPECT_EQ(Bytes(a->DocumentOf(edited)), sent[edited.toString()]);
    const auto notices = a->Host().Notices();
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_TRUE(notices[0].startsWith("Idea Sync Conflict")) << notices[0];
    EXPECT_TRUE(notices[0].contains("'Low Tide, edited here'")) << notices[0];
    for (const auto& uuid : ideas)
    {
        SCOPED_TRACE(a->ReadSummary(uuid, true).getProperty("Name", "").toString());
        EXPECT_EQ(Bytes(a->DocumentOf(uuid)), sent[uuid.toString()]);
        EXPECT_EQ(static_cast<int>(a->ReadSummary(uuid).getProperty("Revision", 0)), 1);
        EXPECT_FALSE(static_cast<bool>(a->ReadSummary(uuid).getProperty("Modified", true)));
    }
    EXPECT_EQ(td::test::ReadSamples(a->AudioOf(takes, "take1.wav")).size(), 11025u);

    // The copy goes up as an idea of its own; nothing more is copied.
    ASSERT_EQ(a->SyncAndWait(), td::Ok);
    ASSERT_EQ(a->SyncAndWait(), td::Ok);
    const juce::Uuid copy(copies.begin()->first);
    EXPECT_TRUE(OnService(copy));
    EXPECT_EQ(Others(*a, ideas).size(), 1u);
    EXPECT_EQ(a->Host().Notices().size(), 1u);
    ASSERT_EQ(b->SyncAndWait(), td::Ok);
    ASSERT_EQ(b->SyncAndWait(copy), td::Ok);
    EXPECT_EQ(Bytes(b->DocumentOf(copy)), edit);
}

INSTANTIATE_TEST_SUITE_P(Cases, LostCacheFolder,
                         ::testing::Values(Loss{"ListedAtOnce", false}, Loss{"FirstListingFails", true}),
                         [](const ::testing::TestParamInfo<Loss>& info) { return std::string(info.param.what); });

// ---------------------------------------------------------------------------
// The summaries lost, an edit here waiting to be sent, and the conflict copy
// failing: nothing changes (no summary, the last sync time not past the
// idea), so the next pass and the next one that lists the idea (opening it)
// still keep the edit, and the copy is made once it can be.

struct CopyFailure
{
    const char* what;
    bool fullDisk; // a real full disk under the ideas folder; else the copy is refused
};

void PrintTo(const CopyFailure& failure, std::ostream* out)
{
    *out << failure.what;
}

class FailedConflictCopy : public LostSummaries, public ::testing::WithParamInterface<CopyFailure>
{
};

TEST_P(FailedConflictCopy, ChangesNothingUntilTheCopyIsMade)
{
    if (GetParam().fullDisk && !MountSmallDisk(a->IdeasFolder()))
        GTEST_SKIP() << "tmpfs cannot be mounted here: " << std::strerror(errno);
    const auto uuid = a->CreateIdea("Driftwood", 330.0);
    ASSERT_EQ(a->SyncAndWait(), td::Ok);
    const auto sent = Bytes(a->DocumentOf(uuid));
    // Taken before the idea was posted: a listing of what changed since
    // names it.
    const auto beforeUpload = a->LastSyncTime();
    ASSERT_GT(beforeUpload, 0);

    a->ChangeIdea(uuid, "Driftwood, edited here", 660.0);
    const auto edit = Bytes(a->DocumentOf(uuid));
    const auto editTake = td::test::ReadSamples(a->AudioOf(uuid, "take1.wav"));
    ASSERT_TRUE(a->Sync().IsIdeaPendingSync(uuid));
    ASSERT_TRUE(a->CacheFolder().deleteRecursively() && a->CacheFolder().createDirectory());
    if (GetParam().fullDisk)
        ASSERT_TRUE(FillDisk(a->IdeasFolder(), 8 * 1024));
    else
        a->Host().refuseCopies = 2;

    const auto keptAsItWas = [&](const char* pass) {
        SCOPED_TRACE(pass);
        EXPECT_EQ(Bytes(a->DocumentOf(uuid)), edit);
        EXPECT_EQ(td::test::ReadSamples(a->AudioOf(uuid, "take1.wav")), editTake);
        EXPECT_FALSE(a->CacheFolder().getChildFile(uuid.toString() + ".json").exists())
            << "a summary now calls the document in step";
        EXPECT_LE(a->LastSyncTime(), beforeUpload) << "the last sync time moved past the idea";
        EXPECT_EQ(a->Host().CountCopies(), 0);
        EXPECT_EQ(Others(*a, {uuid}).size(), 0u);
    };
    ASSERT_EQ(a->SyncAndWait(), td::Ok);
    keptAsItWas("the library pass");
    ASSERT_EQ(a->SyncAndWait(uuid), td::Ok);
    keptAsItWas("opening the idea");
    ASSERT_EQ(a->Host().Notices().size(), 2u);

    // Room again: the next library pass lists the idea, keeps the edit as
    // a copy and takes the cloud's version.
    if (GetParam().fullDisk)
        ASSERT_TRUE(a->IdeasFolder().getChildFile("filler").deleteFile());
    ASSERT_EQ(a->SyncAndWait(), td::Ok);
    const auto copies = Others(*a, {uuid});
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_EQ(copies.begin()->second, edit);
    EXPECT_EQ(Bytes(a->DocumentOf(uuid)), sent);
    EXPECT_EQ(static_cast<int>(a->ReadSummary(uuid).getProperty("Revision", 0)), 1);
    const auto notices = a->Host().Notices();
    ASSERT_EQ(notices.size(), 3u);
    for (const auto& notice : notices)
        EXPECT_TRUE(notice.startsWith("Idea Sync Conflict")) << notice;
    ASSERT_EQ(a->SyncAndWait(), td::Ok);
    EXPECT_TRUE(OnService(juce::Uuid(copies.begin()->first)));
}

INSTANTIATE_TEST_SUITE_P(Cases, FailedConflictCopy,
                         ::testing::Values(CopyFailure{"FullDisk", true}, CopyFailure{"CopyRefused", false}),
                         [](const ::testing::TestParamInfo<CopyFailure>& info) {
                             return std::string(info.param.what);
                         });

// ---------------------------------------------------------------------------
// The cloud's document cannot be fetched for the comparison: the idea is left
// exactly as it was (no copy, no summary, no notice), and the next pass
// decides it. (Cancelling or closing meanwhile: CloudSyncLostSummaryThreadsTest.)

TEST_F(LostSummaries, AFailedComparisonLeavesTheIdeaForTheNextPass)
{
    const auto uuid = a->CreateIdea("Undertow", 330.0);
    ASSERT_EQ(a->SyncAndWait(), td::Ok);
    const auto sent = Bytes(a->DocumentOf(uuid));
    const auto beforeUpload = a->LastSyncTime();
    a->ChangeIdea(uuid, "Undertow, edited here", 660.0);
    const auto edit = Bytes(a->DocumentOf(uuid));
    ASSERT_TRUE(a->CacheFolder().deleteRecursively() && a->CacheFolder().createDirectory());

    const auto documentPath = DownloadPathOf(uuid, uuid.toString() + ".td");
    ASSERT_FALSE(documentPath.empty());
    ASSERT_TRUE(service.AddFault(documentPath, "status", 500, {}, 1));
    ASSERT_EQ(a->SyncAndWait(), td::Ok);
    EXPECT_EQ(Bytes(a->DocumentOf(uuid)), edit);
    EXPECT_FALSE(a->CacheFolder().getChildFile(uuid.toString() + ".json").exists());
    EXPECT_EQ(Others(*a, {uuid}).size(), 0u);
    EXPECT_TRUE(a->Host().Notices().empty());
    EXPECT_LE(a->LastSyncTime(), beforeUpload) << "the last sync time moved past the idea";

    ASSERT_EQ(a->SyncAndWait(), td::Ok);
    const auto copies = Others(*a, {uuid});
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_EQ(copies.begin()->second, edit);
    EXPECT_EQ(Bytes(a->DocumentOf(uuid)), sent);
}

// ---------------------------------------------------------------------------
// A library pass fetches a newer revision of an idea but cannot write one of
// its summaries: the disk they are kept on fills just before (the one the
// listing brings, or this device's at the download's end), or the idea is
// open elsewhere while the listing is stored and let go before its files
// are fetched. The pass does not move the last sync time past that
// revision, and the next library pass brings the idea to it, without a copy.

struct Unwritten
{
    const char* what;
    const char* fullAt;   // the summary (its name after the idea's uuid) the disk fills before; none: it has room
    bool heldWhileListed; // the idea's lock is held elsewhere until the pass turns to the files
};

void PrintTo(const Unwritten& unwritten, std::ostream* out)
{
    *out << unwritten.what;
}

class UnwrittenSummary : public LostSummaries, public ::testing::WithParamInterface<Unwritten>
{
protected:
    // Fills the disk of `s_folder` as the summary `s_name` is about to be
    // written (once).
    static void FillAtSummary(const juce::File&, const juce::File& changed)
    {
        if (s_filled.load() || changed.getFileName() != s_name)
            return;
        s_filled.store(FillDisk(s_folder, 0));
    }

    static inline juce::File s_folder;
    static inline juce::String s_name;
    static inline std::atomic<bool> s_filled{false};
};

TEST_P(UnwrittenSummary, ARevisionWhoseSummaryWasNotWrittenIsFetchedByTheNextPass)
{
    const auto& c = GetParam();
    if (c.fullAt != nullptr)
    {
        ASSERT_TRUE(b->CacheFolder().createDirectory());
        if (!MountSmallDisk(b->CacheFolder()))
            GTEST_SKIP() << "tmpfs cannot be mounted here: " << std::strerror(errno);
    }
    const auto uuid = a->CreateIdea("Undertow", 330.0);
    ASSERT_EQ(a->SyncAndWait(), td::Ok);
    ASSERT_EQ(b->SyncAndWait(), td::Ok);
    ASSERT_EQ(b->SyncAndWait(uuid), td::Ok);
    ASSERT_EQ(static_cast<int>(b->ReadSummary(uuid).getProperty("Revision", 0)), 1);
    const auto beforeEdit = b->LastSyncTime();
    a->ChangeIdea(uuid, "Undertow, edited", 660.0);
    ASSERT_EQ(a->SyncAndWait(), td::Ok);
    ASSERT_EQ(ServiceRevision(uuid), 2);
    const auto edit = Bytes(a->DocumentOf(uuid));

    std::optional<td::HeldIdeaLock> elsewhere;
    if (c.heldWhileListed)
    {
        elsewhere = td::TakeIdeaLock(b->DocumentOf(uuid).getParentDirectory());
        ASSERT_TRUE(elsewhere.has_value());
        b->Host().onListed = [&elsewhere] { elsewhere.reset(); };
    }
    s_folder = b->CacheFolder();
    s_name = c.fullAt != nullptr ? uuid.toString() + c.fullAt : juce::String();
    s_filled.store(false);
    td::cloud::SetIdeaChangeHookForTests(&FillAtSummary);
    const auto passed = b->SyncAndWait();
    td::cloud::SetIdeaChangeHookForTests(nullptr);
    b->Host().onListed = nullptr;
    ASSERT_EQ(passed, td::Ok);
    if (c.fullAt != nullptr)
        ASSERT_TRUE(s_filled.load()) << "the pass never wrote that summary";
    else
        ASSERT_FALSE(elsewhere.has_value()) << "the pass never turned to the files";
    EXPECT_LE(b->LastSyncTime(), beforeEdit) << "the last sync time moved past a revision whose summary is not here";

    if (c.fullAt != nullptr)
        ASSERT_TRUE(b->CacheFolder().getChildFile("filler").deleteFile());
    ASSERT_EQ(b->SyncAndWait(), td::Ok);
    EXPECT_EQ(static_cast<int>(b->ReadSummary(uuid).getProperty("Revision", 0)), 2);
    EXPECT_EQ(Bytes(b->DocumentOf(uuid)), edit);
    EXPECT_FALSE(b->Sync().IsIdeaPendingSync(uuid));
    EXPECT_TRUE(Others(*b, {uuid}).empty()) << "a copy was made of what is the cloud's";
}

INSTANTIATE_TEST_SUITE_P(Cases, UnwrittenSummary,
                         ::testing::Values(Unwritten{"TheListedSummaryOnAFullDisk", "_cloud.json", false},
                                           Unwritten{"TheDevicesSummaryOnAFullDisk", ".json", false},
                                           Unwritten{"TheListedSummaryOfAnIdeaOpenElsewhere", nullptr, true}),
                         [](const ::testing::TestParamInfo<Unwritten>& info) { return std::string(info.param.what); });

// ---------------------------------------------------------------------------
// An idea only the cloud had here (a library pass listed it, and stored a
// last sync time past its revision) is opened, and its fetch is cut off with
// a file still on its way: the host quits (every idea sync cancelled, the
// client destroyed) or the program is killed (the disk as it was at that
// moment, the idea's lock file left behind). The fetch left its summary at
// revision 0 marked as its own, and the document without all of its audio.
// After the restart the next library pass, though it would list only what
// changed since, fetches the rest: the device stands at the service's
// revision with every file of it, no copy made and nothing told.

struct CutOff
{
    const char* what;
    bool killed; // the disk as the kill left it; else the host closed the client
};

void PrintTo(const CutOff& cut, std::ostream* out)
{
    *out << cut.what;
}

class FetchCutOff : public LostSummaries, public ::testing::WithParamInterface<CutOff>
{
protected:
    // The names of the idea's files as the service lists them.
    std::vector<juce::String> CloudFileNames(const juce::Uuid& uuid) const
    {
        std::vector<juce::String> names;
        for (const auto& file : ListedFilesOf(uuid))
            names.push_back(file.getProperty("Name", "").toString());
        return names;
    }

    // The bytes of the idea's file as the service serves it.
    std::string CloudBytes(const juce::Uuid& uuid, const juce::String& name) const
    {
        const auto address = juce::String(DownloadUrlOf(uuid, name));
        return service.Request(
            "GET", address.fromFirstOccurrenceOf("://", false, false).fromFirstOccurrenceOf("/", true, false).toStdString());
    }

    // How many requests the service's "hold" faults hold now.
    int HeldByService() const
    {
        return static_cast<int>(
            juce::JSON::parse(juce::String(service.Request("GET", "/control/faults"))).getProperty("Held", -1));
    }
};

TEST_P(FetchCutOff, TheNextLibraryPassFetchesTheRestOfAnOpenedIdea)
{
    // A makes an idea with audio and sends it; B's library pass lists it
    // (cloud only here) and stores its time.
    const auto uuid = a->CreateIdea("Axiomatic System", 330.0);
    ASSERT_EQ(a->SyncAndWait(), td::Ok);
    const int revision = ServiceRevision(uuid);
    ASSERT_GE(revision, 1);
    ASSERT_EQ(b->SyncAndWait(), td::Ok);
    ASSERT_TRUE(b->ReadSummary(uuid, true).isObject());
    ASSERT_FALSE(b->DocumentOf(uuid).existsAsFile());
    ASSERT_FALSE(b->CacheFolder().getChildFile(uuid.toString() + ".json").exists());
    const auto listedSince = b->LastSyncTime();
    ASSERT_GT(listedSince, 0);

    // B opens it: the idea's pass fetches its files, and the service holds
    // the take's download while the others arrive.
    const auto takePath = DownloadPathOf(uuid, "take1.wav");
    ASSERT_FALSE(takePath.empty());
    ASSERT_TRUE(service.AddFault(takePath, "hold", 600000, {}, 1));
    ASSERT_EQ(b->Sync().SyncIdeasWithCloud(uuid, true, false, b->LastSyncTime()), td::Ok);
    ASSERT_TRUE(td::test::WaitUntil([&] { return b->Sync().GetDownloadsInFlight() == 1 && HeldByService() == 1; },
                                    std::chrono::seconds(60)))
        << "in flight: " << b->Sync().GetDownloadsInFlight() << ", held: " << HeldByService();
    ASSERT_TRUE(b->DocumentOf(uuid).existsAsFile());
    ASSERT_FALSE(b->AudioOf(uuid, "take1.wav").exists());
    const auto fetching = b->ReadSummary(uuid);
    ASSERT_EQ(static_cast<int>(fetching.getProperty("Revision", -1)), 0);
    ASSERT_TRUE(static_cast<bool>(fetching.getProperty("Fetching", false)));
    const auto atCutOff = b->LastSyncTime();
    ASSERT_EQ(atCutOff, listedSince);

    // Cut off: the disk as a kill leaves it, or as the host closing does.
    const auto root = temp.GetChild("B");
    const auto atKill = temp.GetChild("B at the kill");
    if (GetParam().killed)
        ASSERT_TRUE(root.copyDirectoryTo(atKill));
    b->Sync().CancelIdeaSync(juce::Uuid::null());
    b.reset();
    if (GetParam().killed)
    {
        ASSERT_TRUE(root.deleteRecursively());
        ASSERT_TRUE(atKill.moveFileTo(root));
        ASSERT_TRUE(root.getChildFile("Ideas").getChildFile(uuid.toString()).getChildFile(".open.lock").existsAsFile())
            << "the kill left no lock file of the fetch";
    }
    ASSERT_TRUE(service.ClearFaults()); // the held download is let go

    // B starts again over the same folders, with the last sync time it had.
    b = OpenDevice("B");
    b->SetLastSyncTime(atCutOff);
    ASSERT_EQ(b->SyncAndWait(), td::Ok);

    const auto summary = b->ReadSummary(uuid);
    EXPECT_EQ(static_cast<int>(summary.getProperty("Revision", -1)), revision)
        << "the device does not stand at the service's revision";
    EXPECT_FALSE(static_cast<bool>(summary.getProperty("Fetching", false)));
    EXPECT_FALSE(static_cast<bool>(summary.getProperty("Modified", false)));
    const auto names = CloudFileNames(uuid);
    ASSERT_EQ(names.size(), 3u);
    for (const auto& name : names)
    {
        SCOPED_TRACE(name.toStdString());
        const auto cloud = CloudBytes(uuid, name);
        ASSERT_FALSE(cloud.empty());
        // The preview is kept in the render's form (transcoded by copying here).
        juce::File here;
        if (name == uuid.toString() + ".td")
            here = b->DocumentOf(uuid);
        else if (name == uuid.toString() + ".flac")
            here = b->AudioOf(uuid, uuid.toString() + ".wav");
        else
            here = b->AudioOf(uuid, name);
        ASSERT_TRUE(here.existsAsFile()) << here.getFullPathName();
        EXPECT_TRUE(Bytes(here) == cloud) << "not the cloud's bytes: " << here.getFullPathName();
    }
    EXPECT_TRUE(Others(*b, {uuid}).empty()) << "a copy was made of what is the cloud's";
    EXPECT_TRUE(b->Host().Notices().empty());
    EXPECT_FALSE(b->Sync().IsIdeaPendingSync(uuid));
    EXPECT_GT(b->LastSyncTime(), atCutOff) << "the pass that finished the fetch did not count as complete";
}

INSTANTIATE_TEST_SUITE_P(Cases, FetchCutOff,
                         ::testing::Values(CutOff{"TheHostCloses", false}, CutOff{"TheProgramIsKilled", true}),
                         [](const ::testing::TestParamInfo<CutOff>& info) { return std::string(info.param.what); });

// ---------------------------------------------------------------------------
// The service lists the idea's document but never serves it (the file is
// gone, a proxy answers with its own error page): after a few passes that
// cannot compare, library passes give up on the idea and say so once, naming
// it and why; the idea stays exactly as it is here (no copy, no summary, no
// download over it), and the passes of the other ideas go back to listing
// what changed since. The service fails only as many fetches as the client
// may try: one more would fetch the document. Opening the idea tries again.

struct Unserved
{
    const char* what;
    int status;
};

void PrintTo(const Unserved& unserved, std::ostream* out)
{
    *out << unserved.what;
}

class UnservedDocument : public LostSummaries, public ::testing::WithParamInterface<Unserved>
{
};

TEST_P(UnservedDocument, LibraryPassesGiveUpOnTheIdeaTellOnceAndLeaveItAsItIs)
{
    const auto uuid = AddDocument(*a, "Sandbar");
    const auto other = a->CreateIdea("Breakwater", 330.0);
    ASSERT_EQ(a->SyncAndWait(), td::Ok);
    const auto sent = Bytes(a->DocumentOf(uuid));
    ASSERT_EQ(b->SyncAndWait(), td::Ok);
    ASSERT_EQ(b->SyncAndWait(other), td::Ok);

    EditDocument(*a, uuid, "Sandbar, edited here");
    const auto edit = Bytes(a->DocumentOf(uuid));
    ASSERT_TRUE(a->CacheFolder().getChildFile(uuid.toString() + ".json").deleteFile());
    const auto documentPath = DownloadPathOf(uuid, uuid.toString() + ".td");
    ASSERT_FALSE(documentPath.empty());
    constexpr int kTries = td::CloudIdeaSync::kUnservedDocumentTries;
    ASSERT_TRUE(service.AddFault(documentPath, "status", GetParam().status, {}, kTries));

    const auto leftAsItWas = [&](const char* when) {
        SCOPED_TRACE(when);
        EXPECT_TRUE(Bytes(a->DocumentOf(uuid)) == edit) << "the document was changed";
        EXPECT_FALSE(a->CacheFolder().getChildFile(uuid.toString() + ".json").exists());
        EXPECT_EQ(Others(*a, {uuid, other}).size(), 0u);
    };
    for (int pass = 0; pass < kTries + 2 && a->Host().Notices().empty(); ++pass)
    {
        ASSERT_EQ(a->SyncAndWait(), td::Ok);
        leftAsItWas("a pass that could not compare");
    }
    auto notices = a->Host().Notices();
    ASSERT_EQ(notices.size(), 1u) << "the user was not told";
    EXPECT_TRUE(notices[0].contains("'Sandbar, edited here'")) << notices[0];
    EXPECT_TRUE(notices[0].contains(juce::String(GetParam().status))) << notices[0];

    // Given up: later passes do not ask for the document (the service would
    // serve it now), and list only what changed since.
    ASSERT_EQ(a->SyncAndWait(), td::Ok);
    leftAsItWas("the next pass");
    const auto since = a->LastSyncTime();
    EXPECT_GT(since, 0) << "every pass still lists every idea";
    b->ChangeIdea(other, "Breakwater, changed on B", 550.0);
    ASSERT_EQ(b->SyncAndWait(), td::Ok);
    ASSERT_EQ(a->SyncAndWait(), td::Ok);
    leftAsItWas("a pass that brought another idea");
    EXPECT_EQ(static_cast<int>(a->ReadSummary(other).getProperty("Revision", 0)), 2);
    EXPECT_TRUE(Bytes(a->DocumentOf(other)) == Bytes(b->DocumentOf(other))) << "the other idea's change did not arrive";
    EXPECT_GE(a->LastSyncTime(), since);
    EXPECT_EQ(a->Host().Notices().size(), 1u) << "told more than once";

    // The user opens the idea: it is tried again, and the edit is kept as
    // a copy before the cloud's version replaces it.
    ASSERT_EQ(a->SyncAndWait(uuid), td::Ok);
    const auto copies = Others(*a, {uuid, other});
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_TRUE(copies.begin()->second == edit) << "the copy does not hold the edit";
    EXPECT_TRUE(Bytes(a->DocumentOf(uuid)) == sent) << "the document is not the cloud's";
    notices = a->Host().Notices();
    ASSERT_EQ(notices.size(), 2u);
    EXPECT_TRUE(notices[1].startsWith("Idea Sync Conflict")) << notices[1];
}

INSTANTIATE_TEST_SUITE_P(Cases, UnservedDocument,
                         ::testing::Values(Unserved{"NotFound", 404}, Unserved{"ProxyErrorPage", 502}),
                         [](const ::testing::TestParamInfo<Unserved>& info) { return std::string(info.param.what); });

// ---------------------------------------------------------------------------
// Only the summary of one idea lost (its cloud copy kept), and the idea
// edited here: the library pass that does not list it must not make a
// summary up from the document (one that calls it in step with the cloud);
// when the idea then changes on another device, the edit is kept as a copy.

TEST_F(LostSummaries, ASummaryLostAloneIsNotMadeUpFromTheDocument)
{
    const auto uuid = AddDocument(*a, "Ebb");
    ASSERT_EQ(a->SyncAndWait(), td::Ok);
    ASSERT_EQ(a->SyncAndWait(), td::Ok);
    ASSERT_EQ(b->SyncAndWait(), td::Ok);
    ASSERT_EQ(b->SyncAndWait(uuid), td::Ok);

    EditDocument(*a, uuid, "Ebb, edited on A");
    const auto edit = Bytes(a->DocumentOf(uuid));
    ASSERT_TRUE(a->CacheFolder().getChildFile(uuid.toString() + ".json").deleteFile());
    ASSERT_EQ(a->SyncAndWait(), td::Ok);
    EXPECT_EQ(Bytes(a->DocumentOf(uuid)), edit);
    EXPECT_FALSE(a->CacheFolder().getChildFile(uuid.toString() + ".json").exists());

    SaveDocument(*b, uuid, "Ebb, edited on B");
    ASSERT_EQ(b->SyncAndWait(), td::Ok);
    ASSERT_EQ(static_cast<int>(b->ReadSummary(uuid).getProperty("Revision", 0)), 2);
    ASSERT_EQ(a->SyncAndWait(), td::Ok);
    ASSERT_EQ(a->SyncAndWait(uuid), td::Ok);

    const auto copies = Others(*a, {uuid});
    ASSERT_EQ(copies.size(), 1u) << "the edit made on A was not kept";
    EXPECT_EQ(copies.begin()->second, edit);
    EXPECT_EQ(Bytes(a->DocumentOf(uuid)), Bytes(b->DocumentOf(uuid)));
    const auto notices = a->Host().Notices();
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_TRUE(notices[0].contains("'Ebb, edited on A'")) << notices[0];
}
// ---------------------------------------------------------------------------
// An upload cut short after its revision went up (the document, which goes
// last, never arrived), then the device's summary of the idea lost: the
// service holds that revision only in part, with no document to fetch or
// compare with, and this device's document is the only whole version. It is
// sent whole as the next revision instead of waiting for good for a compare
// that can never be made, and the other device gets it.

TEST_F(LostSummaries, AnIdeaTheServiceHoldsInPartWithoutItsDocumentIsSentFromTheDocument)
{
    const auto uuid = AddDocument(*a, "Undertow");
    ASSERT_TRUE(service.AddFault("/api/Tidemark/File", "status", 503, {}, 1));
    ASSERT_EQ(a->SyncAndWait(), td::Ok);
    ASSERT_TRUE(service.ClearFaults());
    ASSERT_EQ(ServiceState(uuid), 1) << "the upload was not cut short after its revision went up";
    const auto document = Bytes(a->DocumentOf(uuid));
    ASSERT_TRUE(a->CacheFolder().getChildFile(uuid.toString() + ".json").deleteFile());

    ASSERT_EQ(a->SyncAndWait(), td::Ok);
    EXPECT_EQ(ServiceState(uuid), 0) << "the idea stays on the service in part";
    EXPECT_EQ(ServiceRevision(uuid), 2);
    ASSERT_EQ(a->SyncAndWait(), td::Ok);
    EXPECT_EQ(Bytes(a->DocumentOf(uuid)), document);
    EXPECT_FALSE(a->Sync().IsIdeaPendingSync(uuid));
    EXPECT_TRUE(Others(*a, {uuid}).empty()) << "a copy was made of the only version there is";

    ASSERT_EQ(b->SyncAndWait(), td::Ok);
    ASSERT_EQ(b->SyncAndWait(uuid), td::Ok);
    EXPECT_EQ(Bytes(b->DocumentOf(uuid)), document);
}

// The same for an edit of an idea the service holds whole: the upload of the
// edit is cut short after its post, so the service holds the new revision in
// part while the revision before it is whole, and this device then loses its
// summary, with that edit as it was posted or saved again since. Nothing
// tells this device whether the revision in part is its own; its document
// goes as the revision after it, and the other device gets it.
TEST_F(LostSummaries, AnEditWhoseUploadWasCutShortIsSentFromTheDocumentOnceItsSummaryIsLost)
{
    std::vector<juce::Uuid> made;
    for (const bool savedAgain : {false, true})
    {
        SCOPED_TRACE(savedAgain ? "saved again after the upload was cut short" : "as it was posted");
        const auto uuid = AddDocument(*a, savedAgain ? "Swell" : "Surge");
        made.push_back(uuid);
        ASSERT_EQ(a->SyncAndWait(), td::Ok);
        ASSERT_EQ(ServiceRevision(uuid), 1);
        ASSERT_EQ(ServiceState(uuid), 0);
        ASSERT_EQ(b->SyncAndWait(), td::Ok);
        ASSERT_EQ(b->SyncAndWait(uuid), td::Ok);

        SaveDocument(*a, uuid, "edited here");
        ASSERT_TRUE(service.AddFault("/api/Tidemark/File", "status", 503, {}, 1));
        ASSERT_EQ(a->SyncAndWait(), td::Ok);
        ASSERT_TRUE(service.ClearFaults());
        ASSERT_EQ(ServiceRevision(uuid), 2);
        ASSERT_EQ(ServiceState(uuid), 1) << "the upload was not cut short after its revision went up";
        if (savedAgain)
            SaveDocument(*a, uuid, "edited here again");
        const auto document = Bytes(a->DocumentOf(uuid));
        ASSERT_TRUE(a->CacheFolder().getChildFile(uuid.toString() + ".json").deleteFile());

        ASSERT_EQ(a->SyncAndWait(), td::Ok);
        EXPECT_EQ(ServiceState(uuid), 0) << "the idea stays on the service in part";
        EXPECT_EQ(ServiceRevision(uuid), 3);
        ASSERT_EQ(a->SyncAndWait(), td::Ok);
        EXPECT_EQ(Bytes(a->DocumentOf(uuid)), document);
        EXPECT_FALSE(a->Sync().IsIdeaPendingSync(uuid));
        EXPECT_TRUE(Others(*a, made).empty()) << "a copy was made";

        ASSERT_EQ(b->SyncAndWait(), td::Ok);
        ASSERT_EQ(b->SyncAndWait(uuid), td::Ok);
        EXPECT_EQ(Bytes(b->DocumentOf(uuid)), document);
    }
}

// A revision held in part over a whole revision this device never had: the
// other device's edit went up whole, and this device's passes could not
// fetch it, since the revision above it stayed in part (a post whose upload
// never went on). This device's edit is not sent over it, which would lose
// the other device's edit: it is kept as a copy. The idea is not left
// waiting for good: the next edit made on the whole revision goes as the
// revision after the one in part, and both devices get it.
TEST_F(LostSummaries, AnEditIsNeverSentOverAWholeRevisionThisDeviceNeverHad)
{
    const auto uuid = AddDocument(*a, "Chop");
    ASSERT_EQ(a->SyncAndWait(), td::Ok);
    ASSERT_EQ(b->SyncAndWait(), td::Ok);
    ASSERT_EQ(b->SyncAndWait(uuid), td::Ok);
    SaveDocument(*b, uuid, "edited on B");
    ASSERT_EQ(b->SyncAndWait(uuid), td::Ok);
    ASSERT_EQ(ServiceRevision(uuid), 2);
    ASSERT_EQ(ServiceState(uuid), 0);
    const auto editOnB = Bytes(b->DocumentOf(uuid));

    auto posted = b->ReadSummary(uuid).clone();
    posted.getDynamicObject()->setProperty("Revision", 3);
    posted.getDynamicObject()->setProperty("Name", "edited elsewhere");
    auto* body = new juce::DynamicObject();
    body->setProperty("ApiSessionKey", juce::String(key));
    body->setProperty("Idea", td::IdeaJsonToText(posted));
    service.Request("POST", "/api/Tidemark/Idea", juce::JSON::toString(juce::var(body)).toStdString());
    ASSERT_EQ(ServiceState(uuid), 1);

    SaveDocument(*a, uuid, "edited on A");
    const auto editOnA = Bytes(a->DocumentOf(uuid));
    ASSERT_EQ(a->SyncAndWait(), td::Ok);
    EXPECT_EQ(ServiceRevision(uuid), 3) << "A's edit was sent over B's";
    const auto copies = Others(*a, {uuid});
    ASSERT_EQ(copies.size(), 1u) << "A's edit was not kept as a copy";
    EXPECT_EQ(copies.begin()->second, editOnA);
    ASSERT_EQ(b->SyncAndWait(), td::Ok);
    ASSERT_EQ(b->SyncAndWait(uuid), td::Ok);
    EXPECT_EQ(Bytes(b->DocumentOf(uuid)), editOnB) << "B's edit was lost";

    SaveDocument(*b, uuid, "edited on B again");
    ASSERT_EQ(b->SyncAndWait(uuid), td::Ok);
    EXPECT_EQ(ServiceRevision(uuid), 4);
    EXPECT_EQ(ServiceState(uuid), 0);
    ASSERT_EQ(a->SyncAndWait(), td::Ok);
    ASSERT_EQ(a->SyncAndWait(uuid), td::Ok);
    EXPECT_EQ(Bytes(a->DocumentOf(uuid)), Bytes(b->DocumentOf(uuid)));
}

// A revision held in part when this device listed it, whose upload was
// still on its way on the other device and ended before this device posted:
// this device's version, sent as the revision after the one in part, would
// replace a whole revision it never had (and its take, which the post no
// longer names). The service turns that post away, and the next passes keep
// both versions: whether this device had lost its summary (nothing tells
// what its document is based on) or kept it with an edit of the revision
// below.
TEST_F(LostSummaries, ARevisionInPartThatArrivesWholeBeforeThisDevicePostsIsNeverReplaced)
{
    // B runs over the plain request frame, whose posts a test can hold.
    b.reset();
    b = std::make_unique<SyncDevice>(temp.GetChild("B"), juce::String(service.BaseUrl()), key);
    b->SetUserId(userId);
    std::vector<juce::Uuid> made;
    for (const bool lost : {true, false})
    {
        SCOPED_TRACE(lost ? "this device's summary lost" : "this device's edit of the revision below");
        const auto uuid = AddDocument(*a, lost ? "Rip" : "Race");
        made.push_back(uuid);
        ASSERT_EQ(a->SyncAndWait(), td::Ok);
        ASSERT_EQ(b->SyncAndWait(), td::Ok);
        ASSERT_EQ(b->SyncAndWait(uuid), td::Ok);
        ASSERT_EQ(ServiceRevision(uuid), 1);

        b->SaveWithNewTake(uuid, "edited on B", "take2.wav", 550.0);
        const auto editOnB = Bytes(b->DocumentOf(uuid));
        if (lost)
            ASSERT_TRUE(a->CacheFolder().getChildFile(uuid.toString() + ".json").deleteFile());
        else
            SaveDocument(*a, uuid, "edited on A");
        const auto versionOnA = Bytes(a->DocumentOf(uuid));

        // B's upload held once its post is taken; A's held just before it
        // posts, once it has listed the revision in part.
        td::test::PostLatch bPosted;
        td::test::RequestLatch aPosting;
        b->SetPostHook([&](const juce::String& idea, bool answered) { bPosted.OnPost(idea, answered); });
        a->Host().onBegin = [&](const juce::Uuid& begun, td::IIdeaSyncHost::SyncType type, juce::uint64) {
            if (begun == uuid && type == td::IIdeaSyncHost::Upload)
                aPosting.Hold();
        };
        bPosted.Arm(uuid);
        std::atomic<int> bResult{-1}, aResult{-1};
        std::thread bPass, aPass;
        struct Join
        {
            td::test::RequestLatch& one;
            td::test::RequestLatch& two;
            std::thread& first;
            std::thread& second;
            ~Join()
            {
                one.Release();
                two.Release();
                if (first.joinable())
                    first.join();
                if (second.joinable())
                    second.join();
            }
        } join{bPosted, aPosting, bPass, aPass};
        bPass = std::thread([&] { bResult = b->SyncAndWait(); });
        ASSERT_TRUE(bPosted.WaitUntilHeld());
        ASSERT_EQ(ServiceRevision(uuid), 2);
        ASSERT_EQ(ServiceState(uuid), 1);
        aPass = std::thread([&] { aResult = a->SyncAndWait(uuid); });
        ASSERT_TRUE(aPosting.WaitUntilHeld());

        bPosted.Release();
        bPass.join();
        ASSERT_EQ(bResult.load(), static_cast<int>(td::Ok));
        ASSERT_EQ(ServiceState(uuid), 0) << "B's upload did not end whole";
        aPosting.Release();
        aPass.join();
        a->Host().onBegin = nullptr;
        b->SetPostHook(nullptr);
        EXPECT_EQ(ServiceRevision(uuid), 2) << "A's version replaced B's, which A never had";

        for (int round = 0; round < 2; ++round)
        {
            ASSERT_EQ(a->SyncAndWait(), td::Ok);
            ASSERT_EQ(a->SyncAndWait(uuid), td::Ok);
            ASSERT_EQ(b->SyncAndWait(), td::Ok);
            ASSERT_EQ(b->SyncAndWait(uuid), td::Ok);
        }
        // (Compared whole: a document's bytes make a long message.)
        EXPECT_TRUE(Bytes(b->DocumentOf(uuid)) == editOnB) << "B's edit was lost";
        EXPECT_TRUE(Bytes(a->DocumentOf(uuid)) == editOnB) << "A does not have B's edit";
        EXPECT_TRUE(a->AudioOf(uuid, "take2.wav").existsAsFile()) << "B's take did not reach A";
        EXPECT_TRUE(b->AudioOf(uuid, "take2.wav").existsAsFile());
        bool kept = false;
        for (const auto& [folder, bytes] : Others(*a, made))
            kept = kept || bytes == versionOnA;
        EXPECT_TRUE(kept) << "A's version was not kept as a copy";
        for (const auto& [folder, bytes] : Others(*a, made))
            made.push_back(juce::Uuid(folder));
    }
}

// ---------------------------------------------------------------------------
// An idea deleted on another device while this device has lost its summary of
// the idea, and its document holds an edit never sent: the library's tidy-up
// cannot tell the edit from the version the service held, so the document is
// kept as a new idea that goes up as this device has it (the idea deleted
// stays deleted), whether or not the save left the idea pending, and once
// the idea open here is no longer changed in memory only.

struct DeletedElsewhereCase
{
    const char* what;
    bool savedPending;      // the edit was saved (the idea pending), then the summary lost
    bool openChangedFirst;  // the idea is open here, changed in memory, for the first pass
};

void PrintTo(const DeletedElsewhereCase& c, std::ostream* out)
{
    *out << c.what;
}

class LostSummaryDeletedElsewhere : public LostSummaries, public ::testing::WithParamInterface<DeletedElsewhereCase>
{
};

TEST_P(LostSummaryDeletedElsewhere, AnIdeaDeletedElsewhereKeepsADocumentWhoseSummaryIsLost)
{
    const auto& c = GetParam();
    const auto uuid = AddDocument(*a, "Riptide");
    ASSERT_EQ(a->SyncAndWait(), td::Ok);
    ASSERT_TRUE(OnService(uuid));
    ASSERT_FALSE(a->Sync().IsIdeaPendingSync(uuid));

    if (c.savedPending)
        SaveDocument(*a, uuid, "Riptide, edited here");
    else
        EditDocument(*a, uuid, "Riptide, edited here");
    const auto edit = Bytes(a->DocumentOf(uuid));
    ASSERT_TRUE(a->CacheFolder().getChildFile(uuid.toString() + ".json").deleteFile());
    ASSERT_TRUE(a->CacheFolder().getChildFile(uuid.toString() + "_cloud.json").existsAsFile());
    ASSERT_EQ(a->Sync().IsIdeaPendingSync(uuid), c.savedPending);

    ASSERT_EQ(b->SyncAndWait(), td::Ok);
    ASSERT_EQ(b->Sync().DeleteIdeaOnCloud(uuid, false), td::Ok);
    ASSERT_FALSE(OnService(uuid));

    if (c.openChangedFirst)
    {
        // Changed in memory: left as it is for a later pass.
        a->Host().openIdea = uuid;
        a->Host().openChanged = true;
        ASSERT_EQ(a->SyncAndWait(), td::Ok);
        EXPECT_EQ(Bytes(a->DocumentOf(uuid)), edit);
        EXPECT_TRUE(a->CacheFolder().getChildFile(uuid.toString() + "_cloud.json").existsAsFile());
        EXPECT_FALSE(OnService(uuid));
        a->Host().openChanged = false;
    }

    ASSERT_EQ(a->SyncAndWait(), td::Ok);
    const auto copies = Others(*a, {uuid});
    ASSERT_EQ(copies.size(), 1u) << "the tidy-up removed an idea whose edits it could not know";
    EXPECT_EQ(copies.begin()->second, edit);
    const juce::Uuid copy(copies.begin()->first);

    // Kept as a new idea of this device, which the same pass sends, edit and
    // all, and the other device gets; the idea deleted stays deleted.
    EXPECT_FALSE(a->DocumentOf(uuid).existsAsFile());
    EXPECT_FALSE(a->Sync().IsIdeaPendingSync(uuid));
    EXPECT_FALSE(OnService(uuid));
    EXPECT_TRUE(OnService(copy));
    ASSERT_EQ(a->SyncAndWait(), td::Ok);
    EXPECT_EQ(Bytes(a->DocumentOf(copy)), edit);
    EXPECT_FALSE(a->Sync().IsIdeaPendingSync(copy));
    ASSERT_EQ(b->SyncAndWait(), td::Ok);
    ASSERT_EQ(b->SyncAndWait(copy), td::Ok);
    EXPECT_EQ(Bytes(b->DocumentOf(copy)), edit);
    EXPECT_FALSE(b->DocumentOf(uuid).existsAsFile());
}

INSTANTIATE_TEST_SUITE_P(Cases, LostSummaryDeletedElsewhere,
                         ::testing::Values(DeletedElsewhereCase{"Edited", false, false},
                                           DeletedElsewhereCase{"SavedAndPending", true, false},
                                           DeletedElsewhereCase{"SavedAndPendingOpenChangedFirst", true, true}),
                         [](const ::testing::TestParamInfo<DeletedElsewhereCase>& info) {
                             return std::string(info.param.what);
                         });

} // namespace
