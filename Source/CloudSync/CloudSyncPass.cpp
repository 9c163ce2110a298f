// The sync pass: listing, cloud summaries, the library tidy-ups and the order
// of the stages.

#include "CloudIdeaSync.h"

#include "CloudSyncKeys.h"
#include "CloudSyncNames.h"
#include "Core/DebugLog.h"
#include "Core/FileHelpers.h"
#include "Core/UntrustedJson.h"
#include "Model/IdeaJsonFiles.h"
#include "Model/TakeJournal.h"
#include "Model/TDDocument.h"

#include <algorithm>
#include <cmath>
#include <fcntl.h>
#include <limits>
#include <memory>
#include <unistd.h>
#include <utility>

namespace td
{
namespace
{
juce::var ParseListing(const juce::String& text)
{
    juce::var listing;
    if (text.isEmpty() || ParseUntrustedJson(text, listing) != Ok || !listing.isObject())
        return {};
    return listing;
}

// A whole number of an answer that fits 64 bits. False for anything else: a
// number beyond that range (converting it is undefined), one that is not
// finite, or a value that is not a number.
bool WholeNumberOf(const juce::var& value, juce::int64& number)
{
    if (value.isInt() || value.isInt64())
    {
        number = static_cast<juce::int64>(value);
        return true;
    }
    if (!value.isDouble())
        return false;
    const double d = static_cast<double>(value);
    constexpr double kLimit = 9223372036854775808.0; // 2^63
    if (!std::isfinite(d) || d < -kLimit || d >= kLimit)
        return false;
    number = static_cast<juce::int64>(d);
    return true;
}

int ResultOf(const juce::var& listing)
{
    juce::int64 value = 0;
    if (!WholeNumberOf(listing.getProperty(keys::Result(), juce::var()), value))
        return 1;
    if (value < std::numeric_limits<int>::min() || value > std::numeric_limits<int>::max())
        return 1;
    return static_cast<int>(value);
}

// A listing the stages can act on: an "Ideas" array, and every time in it
// a number that fits 64 bits. A listing with "Result" 0 that fails this is
// no answer: taken as an empty listing, its time would be stored as the last
// sync time and the changes it did not list would never be asked for again.
bool IsUsableListing(const juce::var& listing)
{
    auto* ideas = listing.getProperty(keys::Ideas(), juce::var()).getArray();
    if (ideas == nullptr)
        return false;
    juce::int64 number = 0;
    const auto& time = listing.getProperty("CurrentUtcTimeMS", juce::var());
    if ((time.isInt() || time.isInt64() || time.isDouble()) && !WholeNumberOf(time, number))
        return false;
    for (const auto& entry : *ideas)
        if (auto* files = entry.getProperty(keys::Files(), juce::var()).getArray())
            for (const auto& file : *files)
            {
                const auto& modified = file.getProperty(keys::ModificationTime(), juce::var());
                if ((modified.isInt() || modified.isInt64() || modified.isDouble()) && !WholeNumberOf(modified, number))
                    return false;
            }
    return true;
}

juce::String TimeText(juce::int64 ms)
{
    return juce::Time(ms).toString(true, true, true, false);
}

// Registers a pass with the delete queue for exactly its lifetime.
struct DeletesSeenByPass
{
    CloudDeleteQueue& queue;
    const juce::uint64 token;
    explicit DeletesSeenByPass(CloudDeleteQueue& q) : queue(q), token(q.PassStarted()) {}
    ~DeletesSeenByPass() { queue.PassEnded(token); }
};

// The idea's folder, named with its uuid text directly inside the ideas
// folder (not a link), when it holds the idea's document; none otherwise.
juce::File IdeaFolderWithDocument(const juce::File& ideas, const juce::String& text)
{
    juce::File folder;
    return ResolveChildFile(ideas, text, folder) == Ok && folder.isDirectory()
                   && folder.getChildFile(text + ".td").existsAsFile()
               ? folder
               : juce::File();
}

// A file opened for reading (not through a link) while this lives.
struct OpenedFile
{
    explicit OpenedFile(const juce::File& file)
        : path(file.getFullPathName()), fd(::open(path.toRawUTF8(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW))
    {
    }
    ~OpenedFile()
    {
        if (fd >= 0)
            ::close(fd);
    }
    OpenedFile(const OpenedFile&) = delete;
    OpenedFile& operator=(const OpenedFile&) = delete;

    // The path still names the file opened (the same inode, which the open
    // file keeps from being used again), or, when none opened, still none.
    bool StillThere() const { return fd >= 0 ? IsSameFile(fd, path) : OpenedFile(juce::File(path)).fd < 0; }

    const juce::String path;
    const int fd;
};

// Counts a pass in m_nActivePasses for exactly its lifetime.
struct ActivePass
{
    std::atomic<int>& count;
    explicit ActivePass(std::atomic<int>& c) : count(c) { count.fetch_add(1); }
    ~ActivePass() { count.fetch_sub(1); }
};
} // namespace

Result CloudIdeaSync::syncIdeasWithCloud(juce::Uuid uuid, bool includeFiles, juce::int64 lastSyncTimeMs)
{
    ActivePass active(m_nActivePasses);
    // The deletes on their way as the pass starts (and those that end while
    // it runs) are left out of it.
    DeletesSeenByPass deletes(*m_deletes);
    bool endReported = false;
    const auto result = runPass(uuid, includeFiles, lastSyncTimeMs, endReported);
    if (uuid.isNull())
    {
        // Ideas asked for that the stages did not take (the pass ended
        // early); later requests run passes of their own.
        std::set<juce::String> served;
        syncAskedIdeas(served, true, nullptr);
    }
    // What the pass read is not kept for the next one.
    m_summaries.Clear();
    // Every way out of a single-idea pass tells the controller it ended, so
    // no wait is left open.
    if (!uuid.isNull() && includeFiles && !endReported)
        reportDownloadEnd(uuid, true);
    return result;
}

void CloudIdeaSync::syncAskedIdeas(std::set<juce::String>& served, bool last, const PassStatePtr& library)
{
    for (;;)
    {
        juce::Uuid next;
        {
            std::lock_guard<std::recursive_mutex> maps(m_mtxMaps);
            if (m_askedQueue.empty())
            {
                if (last)
                    m_libraryTakesAsked = false;
                return;
            }
            next = m_askedQueue.front();
            m_askedQueue.pop_front();
        }
        syncAskedIdea(next, library);
        served.insert(next.toString());
    }
}

void CloudIdeaSync::syncAskedIdea(const juce::Uuid& uuid, const PassStatePtr& library)
{
    TD_DBG("CloudSync: the library pass syncs idea " << uuid.toString().toStdString() << ", asked for meanwhile");
    // Its own downloads still run (asked for before): their end answers.
    if (!takeOverLibraryDownloads(uuid))
        return;
    if (m_closing.load())
    {
        reportDownloadEnd(uuid, true);
        return;
    }
    ActivePass active(m_nActivePasses);
    DeletesSeenByPass deletes(*m_deletes);
    bool endReported = false;
    runPass(uuid, true, 0, endReported, library);
    if (!endReported)
        reportDownloadEnd(uuid, true);
}

Result CloudIdeaSync::runPass(juce::Uuid uuid, bool includeFiles, juce::int64 lastSyncTimeMs, bool& endReported,
                              const PassStatePtr& within)
{
    const auto pass = std::make_shared<PassState>(uuid.isNull(), within);
    if (within != nullptr)
    {
        std::lock_guard<std::recursive_mutex> maps(m_mtxMaps);
        ++within->running;
    }
    // The pass's stages are one piece of its work, ended on every way out.
    struct StagesEnd
    {
        CloudIdeaSync& sync;
        PassState& pass;
        ~StagesEnd() { sync.endPassWork(pass); }
    } stagesEnd{*this, *pass};
    {
        // The last sync time was read when the pass was asked for; a file
        // that failed since then set it back, with the pass not yet begun.
        // From here on a failed file marks this pass incomplete instead, so
        // it stores no time past what it did not fetch.
        std::lock_guard<std::recursive_mutex> completion(m_mtxDownloadCompletion);
        lastSyncTimeMs = std::min(lastSyncTimeMs, m_config.GetLastSyncTime());
    }
    if (!m_frame.IsServiceOnline())
        return Unavailable;
    const auto key = m_frame.GetSessionKey();
    if (key.empty())
        return NotLoggedIn;
    // No pass waits for a delete: the ideas of deletes on their way are left
    // out of this one (not stored from the listing, fetched, tidied or
    // uploaded), every other idea syncs. A library pass sends the recorded
    // deletes again, on the delete thread.
    if (uuid.isNull())
        m_deletes->SendAgain();

    if (uuid.isNull())
    {
        m_frame.CacheProductUpdateInfo();
        deleteIdeasRemovedFromCloud(key);
        deleteOrphanedClientJsonFiles();
    }

    juce::String text;
    if (uuid.isNull())
    {
        const auto cache = CacheFolder();
        const bool haveCloudCopies = FolderHasEntryEndingWith(cache, "_cloud.json");
        // A fetch left off half way is of a revision a listing of changes
        // only no longer names (the library pass that listed the idea
        // stored its time): every idea is listed until it is finished.
        const bool changesOnly = haveCloudCopies && lastSyncTimeMs > 0 && !hasFetchLeftOff();
        text = getCloudIdeasResponse(key, changesOnly ? lastSyncTimeMs : 0);
    }
    else
    {
        text = getCloudIdeaResponse(key, uuid);
    }
    const auto listing = ParseListing(text);
    const auto summaries = ParseListedSummaries(listing);
    int listingResult = ResultOf(listing);
    if (listingResult == 0 && !IsUsableListing(listing))
    {
        NoteRefused("listing without a usable idea list");
        listingResult = 1;
    }
    if (listingResult == 0)
        listingResult = saveCloudIdeasJson(listing, summaries, *pass);
    else if (listingResult == 2)
        return NotLoggedIn;
    // Whether the service holds the idea of a single idea's pass, as its
    // listing tells ("Result" 4: no such idea); a library pass asks for each
    // idea it would send that its listing does not name.
    std::optional<std::set<juce::String>> onService;
    if (!uuid.isNull() && (listingResult == 0 || listingResult == 4))
    {
        onService.emplace();
        if (listingResult == 0)
            for (const auto& summary : summaries)
            {
                juce::Uuid listed;
                if (summary.parsed == Ok
                    && ParseIdeaUuid(summary.json.getProperty(keys::UUID(), "").toString(), listed) == Ok)
                    onService->insert(listed.toString());
            }
    }

    if (!includeFiles)
    {
        // With automatic sync on, the files pass that follows reports it.
        if (!m_frame.AllowAutoCloudSync())
            if (auto* host = Host())
                host->OnJsonCloudSyncComplete(m_frame.EnumerateLatestIdeasJsonFiles(m_summaries.Reader()));
        return (listingResult == 0 || listingResult == 4) ? Ok : Failed;
    }

    if (auto* host = Host())
        host->OnJsonCloudSyncComplete(m_frame.EnumerateLatestIdeasJsonFiles(m_summaries.Reader()));

    // The ideas asked for during a library pass that it synced.
    std::set<juce::String> served;
    if (listingResult != 0)
    {
        if (!uuid.isNull() && Host() != nullptr)
        {
            reportDownloadEnd(uuid, true);
            endReported = true;
        }
    }
    else
    {
        juce::int64 serverTime = 0;
        if (!WholeNumberOf(listing.getProperty("CurrentUtcTimeMS", juce::var()), serverTime))
            serverTime = juce::Time::currentTimeMillis();
        pass->serverTimeMs.store(serverTime);
        int downloaded = 0;
        downloadIdeaFilesFromCloud(listing, summaries, uuid, downloaded, pass, uuid.isNull() ? &served : nullptr);
        if (!uuid.isNull())
        {
            // The stage (or the idea's last download) reports the end of an
            // idea it found in the listing.
            endReported = false;
            for (const auto& summary : summaries)
            {
                juce::Uuid listed;
                if (summary.parsed == Ok && ParseIdeaUuid(summary.json.getProperty(keys::UUID(), "").toString(), listed) == Ok
                    && listed == uuid)
                    endReported = true;
            }
        }
        TD_DBG("syncIdeasWithCloud: " << downloaded << " ideas downloaded");
    }
    // Ideas asked for meanwhile go before the uploads.
    if (uuid.isNull())
        syncAskedIdeas(served, false, pass);
    if (IsIdeaSyncCancelled(uuid))
        pass->LeaveOut();
    atTestPoint(TestPoint::UploadStage, uuid);
    uploadIdeaFilesToCloud(listingResult == 0 ? listing : juce::var(), summaries, uuid, *pass, onService);
    return Ok;
}

void CloudIdeaSync::endPassWork(PassState& pass)
{
    // Under the completion lock, as every set-back of the last sync time
    // with its mark: the time is stored before a set-back, or not at all.
    std::lock_guard<std::recursive_mutex> completion(m_mtxDownloadCompletion);
    for (auto* p = &pass; p != nullptr; p = p->within.get())
    {
        {
            std::lock_guard<std::recursive_mutex> maps(m_mtxMaps);
            if (--p->running > 0)
                return;
        }
        const auto t = p->serverTimeMs.load();
        if (p->library && !p->incomplete.load() && t > 0)
        {
            TD_DBG("syncIdeasWithCloud: Saving LastSyncTime -- " << t << " -- " << TimeText(t).toStdString());
            m_config.SetLastSyncTime(t);
        }
    }
}

juce::String CloudIdeaSync::getCloudIdeasResponse(const std::string& key, juce::int64 lastSyncTimeMs)
{
    auto url = m_frame.GetServiceUrl()
                   .getChildURL("Tidemark")
                   .getChildURL("Ideas")
                   .withParameter("sessionKey", juce::String(key));
    if (lastSyncTimeMs > 0)
        url = url.withParameter("lastSyncTime", juce::String(lastSyncTimeMs));
    return m_frame.Get(url);
}

juce::String CloudIdeaSync::getCloudIdeaResponse(const std::string& key, juce::Uuid uuid)
{
    auto url = m_frame.GetServiceUrl()
                   .getChildURL("Tidemark")
                   .getChildURL("Idea")
                   .withParameter("sessionKey", juce::String(key));
    if (!uuid.isNull())
        url = url.withParameter("ideaId", uuid.toString());
    return m_frame.Get(url);
}

CloudIdeaSync::ListedSummaries CloudIdeaSync::ParseListedSummaries(const juce::var& listing)
{
    ListedSummaries summaries;
    if (auto* ideas = listing.getProperty(keys::Ideas(), juce::var()).getArray())
    {
        summaries.resize(static_cast<size_t>(ideas->size()));
        for (int i = 0; i < ideas->size(); ++i)
        {
            auto& summary = summaries[static_cast<size_t>(i)];
            summary.parsed =
                ParseIdeaJsonText(ideas->getReference(i).getProperty(keys::IdeaJson(), "").toString(), summary.json);
            if (summary.parsed != Ok)
                summary.json = juce::var();
        }
    }
    return summaries;
}

Result CloudIdeaSync::saveCloudIdeasJson(const juce::var& listing, const ListedSummaries& summaries, PassState& pass)
{
    const int result = ResultOf(listing);
    if (result != 0)
        return result;
    const auto cache = CacheFolder();
    if (!cache.isDirectory())
        cache.createDirectory();
    if (auto* ideas = listing.getProperty(keys::Ideas(), juce::var()).getArray())
    {
        for (int i = 0; i < ideas->size() && static_cast<size_t>(i) < summaries.size(); ++i)
        {
            const auto& entry = ideas->getReference(i);
            const auto& stateValue = entry.getProperty(keys::State(), juce::var());
            const int state = (stateValue.isInt() || stateValue.isInt64()) ? static_cast<int>(stateValue) : 2;
            const auto text = entry.getProperty(keys::IdeaJson(), juce::var()).toString();
            const auto& json = summaries[static_cast<size_t>(i)].json;
            if (!(state == 0 || state == 1 || state == 4 || state == 6))
            {
                TD_DBG("saveCloudIdeasJson: Skipping idea -- " << json.getProperty(keys::Name(), "").toString().toStdString()
                                                                << " IdeaState: " << state);
                continue;
            }
            // The file name comes from the idea's uuid, never from a name the
            // service sent; a "FileName" that disagrees with it is refused.
            juce::Uuid uuid;
            if (!json.isObject() || ParseIdeaUuid(json.getProperty(keys::UUID(), "").toString(), uuid) != Ok)
            {
                NoteRefused("idea summary without a valid uuid");
                continue;
            }
            if (isBeingDeleted(uuid))
                continue;
            const auto fileName = json.getProperty(keys::FileName(), juce::var()).toString();
            if (fileName.isNotEmpty() && fileName != uuid.toString() + ".td")
            {
                NoteRefused("file name " + fileName + " for idea " + uuid.toString());
                continue;
            }
            juce::String stored = text;
            if (state != 0)
            {
                // The stages share the parsed summary: the state goes into a copy.
                auto marked = json.clone();
                marked.getDynamicObject()->setProperty("WebApiIdeaState", state);
                stored = IdeaJsonToText(marked);
            }
            // Unchanged summaries are not written again: a library pass then
            // costs reads, not a crash-safe replacement per idea.
            const auto target = ChildOf(cache, uuid.toString() + "_cloud.json");
            const auto utf8 = stored.toUTF8();
            const size_t bytes = utf8.sizeInBytes(); // the text and its zero byte
            // A copy that holds the listed text as it is parses to the listed
            // summary: later looks at it share that instead of parsing it.
            const bool asListed = state == 0 && summaries[static_cast<size_t>(i)].parsed == Ok;
            if (m_summaries.Holds(target, utf8.getAddress(), bytes, asListed ? &json : nullptr))
                continue;
            // An idea open elsewhere keeps its cloud summary for a later
            // pass, and so does one the disk has no room for (a full disk):
            // the old revision it names then tells nothing of what a later
            // stage of this pass fetches, so the pass stores no time past it.
            bool written = false;
            if (!withIdeaLock(uuid, [&](const HeldIdeaLock& lock) {
                    written = cloud::WriteSummary(lock, cache, true, stored) == Ok;
                }))
                TD_DBG("saveCloudIdeasJson: idea " << uuid.toString().toStdString()
                                                   << " is open elsewhere; its cloud summary waits for a later pass");
            if (!written)
                summaryNotWritten(pass);
        }
    }
    return 0;
}

void CloudIdeaSync::deleteIdeasRemovedFromCloud(const std::string& key)
{
    const auto url = m_frame.GetServiceUrl()
                         .getChildURL("Tidemark")
                         .getChildURL("IdeaId")
                         .withParameter("sessionKey", juce::String(key));
    const auto answer = ParseListing(m_frame.Get(url));
    // "Result" 4: the service holds no idea of the account.
    const int result = ResultOf(answer);
    if (result != 0 && result != 4)
        return;
    std::set<juce::String> onService;
    if (result == 0)
    {
        // An answer without the list is no answer: taken as "no ideas", it
        // would delete the whole library. Nor is one whose entries are not
        // idea ids: read as "none of the ideas here", it would delete every
        // uploaded idea.
        auto* ids = answer.getProperty("IdeaIdCollection", juce::var()).getArray();
        if (ids == nullptr)
            return;
        for (const auto& id : *ids)
        {
            juce::Uuid uuid;
            if (!id.isString() || ParseIdeaUuid(id.toString(), uuid) != Ok)
            {
                NoteRefused("idea id list with an entry that is not an idea id");
                return;
            }
            onService.insert(uuid.toString());
        }
    }

    const auto cache = CacheFolder();
    const auto ideas = IdeasFolder();
    // Only an idea the service once held (a cloud summary, "<uuid>_cloud.json")
    // can have been removed from it. Told by the names alone, without reading
    // a file (most summaries of a library are of ideas the service holds);
    // each idea is then decided, in the order of the uuids, holding its
    // folder's lock.
    std::set<juce::String> gone;
    for (const auto& file : ListFolder(cache, "_cloud.json"))
    {
        const auto text = file.getFileName().dropLastCharacters(11);
        juce::Uuid uuid;
        if (IsIdeaUuidText(text) && ParseIdeaUuid(text, uuid) == Ok && onService.count(text) == 0)
            gone.insert(text);
    }

    for (const auto& text : gone)
    {
        const juce::Uuid uuid(text);
        removeIdeaGoneFromService(uuid, [&] { return decideGoneIdea(uuid); });
    }
}

std::optional<bool> CloudIdeaSync::serviceHolds(const std::string& key, const juce::Uuid& uuid)
{
    const auto listing = ParseListing(getCloudIdeaResponse(key, uuid));
    const int result = ResultOf(listing);
    if (result == 4)
        return false;
    if (result != 0 || !IsUsableListing(listing))
        return std::nullopt;
    for (const auto& summary : ParseListedSummaries(listing))
    {
        juce::Uuid listed;
        if (summary.parsed == Ok && ParseIdeaUuid(summary.json.getProperty(keys::UUID(), "").toString(), listed) == Ok
            && listed == uuid)
            return true;
    }
    return false;
}

CloudIdeaSync::IdeaAct CloudIdeaSync::decideGoneIdea(const juce::Uuid& uuid)
{
    // What becomes of an idea the service no longer holds, decided by what
    // this device holds of it:
    // - a document with edits the service may never have had (saved and not
    //   sent: its summary marked modified, or pending and not a fetch's; or
    //   its summary lost, when nothing tells) is kept as a copy, a new idea
    //   that the upload sends, and the idea itself goes: the delete did not
    //   see those edits. Not under the idea's own uuid: the service would
    //   number its revisions from 1 again, at or below a revision another
    //   device saw before, and a delete that device asked then and sends
    //   later (naming the revision it saw) would remove the edits with it;
    // - anything else goes, its pending mark too: without a document there
    //   is nothing to send, whatever marked it (a fetch that never finished,
    //   or opening the idea in a version that marked it so).
    const auto text = uuid.toString();
    const auto cache = CacheFolder();
    juce::var cloud;
    juce::Uuid named;
    if (m_summaries.Peek(cache.getChildFile(text + "_cloud.json"), cloud) != Ok
        || ParseIdeaUuid(cloud.getProperty(keys::UUID(), "").toString(), named) != Ok || named != uuid
        || !isOwnedByUser(cloud) || JsonToInt(cloud.getProperty(keys::Revision(), 0)) <= 0)
        return IdeaAct::Leave;
    if (IdeaFolderWithDocument(IdeasFolder(), text) == juce::File())
    {
        // A download of it still running writes its document when it ends:
        // decided by a later pass.
        std::lock_guard<std::recursive_mutex> maps(m_mtxMaps);
        return m_mapDownloadStatus.count(text.toStdString()) != 0 ? IdeaAct::Leave : IdeaAct::Act;
    }
    juce::var device;
    if (m_summaries.Peek(cache.getChildFile(text + ".json"), device) != Ok
        || static_cast<bool>(device.getProperty(keys::Modified(), false)))
        return IdeaAct::KeepThenAct;
    // A take that reached the disk here and that no saved document names yet
    // (its program was killed while it ran: the idea's next open makes it a
    // clip) was never sent: it goes with the copy, journal and all, and
    // becomes a clip of the copy when that opens.
    if (!TakeJournal::FindIn(IdeaFolderOf(uuid).getChildFile(TDDocument::kAudioFolderName)).isEmpty())
        return IdeaAct::KeepThenAct;
    // Only the idea's own edits mark it pending (a save, a copy, an upload
    // a save met); a sync of it does not, whoever asked for it. A fetch
    // writes the summary at revision 0 marked as its own ("Fetching")
    // before the files (the summary takes the cloud's revision once they
    // are all here), and a save writes its summary marked modified before
    // the document; so the pending mark of an idea whose summary is still
    // the fetch's is no edit's (a version that marked an idea pending as its
    // sync began left it): its document is what the cloud held, half
    // fetched, and goes with it. A summary without that mark (one a version
    // before the mark wrote) does not tell.
    const bool fetched = JsonToInt(device.getProperty(keys::Revision(), 0)) == 0
                         && static_cast<bool>(device.getProperty(keys::Fetching(), false));
    return IsIdeaPendingSync(uuid) && !fetched ? IdeaAct::KeepThenAct : IdeaAct::Act;
}

juce::File CloudIdeaSync::IdeaFolderOf(const juce::Uuid& uuid) const
{
    return GetIdeaFolderForUuid(IdeasFolder(), uuid);
}

bool CloudIdeaSync::withIdeaLock(const juce::Uuid& uuid, const std::function<void(const HeldIdeaLock&)>& act)
{
    if (auto lock = TakeIdeaLock(IdeaFolderOf(uuid)))
    {
        act(*lock);
        return true;
    }
    auto* host = Host();
    return host != nullptr && host->WithOpenIdeaLock(uuid, act);
}

bool CloudIdeaSync::actOnIdea(const juce::Uuid& uuid, const std::function<IdeaAct(bool openHere)>& decide,
                              const std::function<void(const HeldIdeaLock&)>& act, juce::File* copyOut)
{
    const auto text = uuid.toString();
    const auto folder = IdeaFolderOf(uuid);
    const auto leave = [&](const char* why) {
        TD_DBG("CloudSync: idea " << text.toStdString() << " is left for a later pass: " << why);
        return false;
    };
    // The lock of the idea's folder, which the controller that has it open
    // holds: nobody opens, saves or closes the idea while it is decided and
    // acted on. An idea open in another instance or process waits for a
    // pass after it was closed.
    auto lock = TakeIdeaLock(folder);
    auto* host = Host();
    const bool openHere = !lock && host != nullptr && host->IsIdeaLoaded(uuid);
    if (!lock && !openHere)
        return leave("it is open elsewhere");
    if (isBeingDeleted(uuid))
        return false;
    // The idea open here is decided as it stands and copied by its
    // controller, the copy taking its place (which lets go of the idea). It
    // is acted on only while its files are still those decided on and
    // copied (each writer replaces them whole: a save since, or the idea
    // opened again, is another file), else a later pass keeps that too.
    std::optional<OpenedFile> decidedDocument, decidedSummary;
    if (openHere)
    {
        decidedDocument.emplace(ChildOf(folder, text + ".td"));
        decidedSummary.emplace(ChildOf(CacheFolder(), text + ".json"));
    }
    const auto what = decide(openHere);
    if (what == IdeaAct::Leave || (what == IdeaAct::Act && openHere))
        return false;
    if (what == IdeaAct::KeepThenAct)
    {
        juce::File copy;
        const Result copied = host == nullptr ? Failed
                              : lock          ? host->DuplicateIdea(*lock, copy)
                                              : host->DuplicateOpenIdea(uuid, copy);
        if (copied != Ok)
            return leave("no copy of this device's version of it could be made");
        TD_DBG("CloudSync: this device's version of idea " << text.toStdString() << " is kept as the new idea "
                                                          << copy.getFileNameWithoutExtension().toStdString());
        if (copyOut != nullptr)
            *copyOut = copy;
        if (!lock)
        {
            lock = TakeIdeaLock(folder);
            if (!lock || !decidedDocument->StillThere() || !decidedSummary->StillThere())
                return leave("it was opened or saved again since it was copied");
        }
    }
    act(*lock);
    return true;
}

bool CloudIdeaSync::removeIdeaGoneFromService(const juce::Uuid& uuid, const std::function<IdeaAct()>& decide)
{
    auto* host = Host();
    return actOnIdea(
        uuid,
        [&](bool) {
            // The open idea changed in memory, or with a take running into
            // it, waits for its save (which marks its summary modified).
            if (host != nullptr && host->GetOpenIdeaUuid() == uuid && host->HasModelChanged())
                return IdeaAct::Leave;
            return decide();
        },
        [&](const HeldIdeaLock& lock) {
            TD_DBG("CloudSync: removing idea " << uuid.toString().toStdString() << ", gone from the service");
            removeIdeaFromDevice(lock);
        });
}

void CloudIdeaSync::removeIdeaFromDevice(const HeldIdeaLock& lock)
{
    // The folder first, in one step, whatever it holds (a preview a library
    // pass fetched of an idea this device never opened has no document, and
    // the lock taken to decide left its lock file): cut short after it, what
    // is left are summaries of an idea without a document, which the next
    // pass removes.
    cloud::RemoveIdeaFolder(lock);
    const auto cache = CacheFolder();
    cloud::RemoveSummary(lock, cache, false);
    cloud::RemoveSummary(lock, cache, true);
    SetIdeaPendingSync(juce::Uuid(lock.IdeaName()), false);
}

bool CloudIdeaSync::hasFetchLeftOff()
{
    // A fetch writes the summary at revision 0 marked as its own before the
    // files, and it takes the cloud's revision once they are all here; one
    // left so without its document was removed by the tidy-up of orphaned
    // summaries. Read through the pass's summaries: its stages read them all
    // anyway.
    for (const auto& file : ListFolder(CacheFolder(), ".json"))
    {
        const auto stem = file.getFileNameWithoutExtension();
        juce::Uuid uuid;
        juce::var device;
        if (!IsIdeaUuidText(stem) || ParseIdeaUuid(stem, uuid) != Ok || m_summaries.Peek(file, device) != Ok
            || JsonToInt(device.getProperty(keys::Revision(), 0)) != 0
            || !static_cast<bool>(device.getProperty(keys::Fetching(), false)))
            continue;
        std::lock_guard<std::recursive_mutex> maps(m_mtxMaps);
        if (m_mapDownloadStatus.count(stem.toStdString()) == 0)
        {
            TD_DBG("syncIdeasWithCloud: the fetch of idea " << stem.toStdString()
                                                          << " was left off half way; every idea is listed");
            return true;
        }
    }
    return false;
}

void CloudIdeaSync::deleteOrphanedClientJsonFiles()
{
    const auto cache = CacheFolder();
    const auto ideas = IdeasFolder();
    juce::Array<juce::File> orphans;
    const FolderHandle ideasHandle(ideas);
    for (const auto& file : ListFolder(cache, ".json"))
    {
        // Only a device summary named after its idea ("<uuid>.json", the
        // uuid as the idea's own text form) can be an orphan.
        const auto stem = file.getFileNameWithoutExtension();
        juce::Uuid uuid;
        if (!IsIdeaUuidText(stem) || ParseIdeaUuid(stem, uuid) != Ok)
            continue;
        if (!ideasHandle.ExistsAsFile(GetIdeaDocumentForUuid(ideas, uuid)))
            orphans.add(file);
    }
    // Each removed holding its idea's lock: a fetch of the idea (another
    // instance's) that has not put its document in place yet keeps it.
    for (const auto& f : orphans)
        withIdeaLock(juce::Uuid(f.getFileNameWithoutExtension()),
                     [&](const HeldIdeaLock& lock) {
                         if (!ideasHandle.ExistsAsFile(GetIdeaDocumentForUuid(ideas, juce::Uuid(lock.IdeaName()))))
                             cloud::RemoveSummary(lock, cache, false);
                     });
}
} // namespace td
