#pragma once

// Idea sync of the cloud client: sync threads (one per idea uuid, the null
// uuid standing for the whole library), the sync pass, the download and
// upload stages and the file transfers they start.
//
// Threads and locks:
// - At most one sync request at a time (m_mtxSyncRequest); a library pass
//   excludes every other pass, and only one library pass runs per process.
// - Finished sync threads and finished downloads are joined and deleted by
//   the "Future Destructor Thread", never by a thread holding a lock they
//   need, and never by the thread itself.
// - No lock is held while a notice is raised, while the controller is told
//   anything, or while waiting for another thread. Notices never wait for
//   the user.
// - The download stage waits for the controller's answer to a download
//   begin; the wait ends early (and the idea is left for a later pass) when
//   the idea is cancelled, the client is closing or a caller waits for the
//   passes on the message thread (which must answer the begin). Each begin
//   carries a token of its own, and only the answer naming it releases the
//   stage: a late answer to a begin whose stage gave up releases nothing.
// - Downloads are registered before they start, write to a temporary file
//   and replace the destination only when complete; the idea's summary takes
//   the cloud revision only after its last file arrived. A download puts its
//   file in place only while holding the idea's folder lock (the lock of an
//   open idea): taken for the idea's first file and held until its summary
//   is written. An idea open elsewhere (another instance, here or in another
//   process) keeps what it has and is left for a later pass.
// - Every change of an idea's files (its summaries, its folder, a copy kept
//   as a new idea) is made holding the idea's lock, which the functions that
//   make it take as an argument (CloudIdeaFiles.h); what it acts on is read
//   under that same lock. The idea open in this instance is copied by its
//   controller under its gate, and its lock is lent by its controller
//   (withIdeaLock). An idea whose lock another holder has is left for a
//   later pass.
// - Each pass owns its state (PassState): whether it syncs the library, the
//   service's time of its listing and whether it left anything out travel
//   with the pass and its downloads; no pass reads or clears another's.

#include "CloudDeleteQueue.h"
#include "CloudFileTransfer.h"
#include "CloudIdeaFiles.h"
#include "CloudSummaryCache.h"
#include "CloudSyncDecision.h"
#include "IIdeaSyncHost.h"
#include "Core/FileHelpers.h"
#include "Core/IAppConfig.h"
#include "Core/Result.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace td
{
class CloudIdeaSync
{
public:
    // One idea's transfer in progress.
    struct FilesSyncStatus
    {
        juce::String name;
        juce::File document;
        int fileCounter = 0; // download: files still running; upload: files sent
        int failedCount = 0;
        int lastErrorCode = 0;
        int lastHttpStatus = 0;
        // Files the service turned away for now (503, busy): the idea waits
        // for the next pass without a failure notice.
        int deferredCount = 0;
        bool fullDownload = false;
        // Registered by a single-idea pass (the user asked for the idea).
        bool asked = false;
        // Download: the device summary's revision the stage decided on; a
        // summary changed since (a save) is not written over.
        int decidedRevision = 0;
        // Download: the idea's folder lock, taken as its first file is put
        // in place and held until its summary is written; null before.
        std::shared_ptr<const HeldIdeaLock> lock;
    };

    // How long detaching waits for running passes before it cancels them.
    static constexpr int kDetachGraceMs = 5000;

    CloudIdeaSync(IAppConfig& config, IIdeaSyncFrame& frame);
    // Cancels what runs, waits for the sync threads, then stops every
    // download before anything they report to goes away.
    ~CloudIdeaSync();

    CloudIdeaSync(const CloudIdeaSync&) = delete;
    CloudIdeaSync& operator=(const CloudIdeaSync&) = delete;

    // The controller to report to (null: none). Detaching with waitForSync
    // waits for the passes first (at most kDetachGraceMs, then cancels them).
    void SetHost(IIdeaSyncHost* host, bool waitForSync);

    // ---- Requests
    Result SyncIdeasWithCloud(juce::Uuid uuid, bool includeFiles, bool async, juce::int64 lastSyncTimeMs);
    Result CancelIdeaSync(juce::Uuid uuid);
    bool IsIdeaSyncCancelled(juce::Uuid uuid);
    bool IsSyncing(juce::Uuid uuid);
    // Waits for the sync threads (null uuid) or the one idea's thread. A
    // negative time-out waits without limit. True when they have ended.
    bool WaitForSyncCompletion(juce::Uuid uuid, int timeoutMs);
    // The host's answer to the download begin it was given `beginToken`
    // with: that stage goes on. A token no stage waits for (its stage gave
    // up, or it was answered already) is ignored.
    void SignalSyncBegin(juce::uint64 beginToken);
    // A download stage waits for the answer to the begin it reported with
    // `beginToken` (for tests).
    bool IsAwaitingSyncBegin(juce::uint64 beginToken);

    // ---- Pending list (the process-wide "PendingCloudSync.json")
    Result SetIdeaPendingSync(const juce::Uuid& uuid, bool pending);
    bool IsIdeaPendingSync(const juce::Uuid& uuid, juce::var* list = nullptr, int* index = nullptr);
    juce::File GetPendingFile() const;

    // ---- Decisions
    int GetSyncAction(const juce::File& document, const juce::var* deviceJson, bool showPrompt,
                      bool forceModified);

    // Deletes one idea (null: all) on the service and takes it off the
    // pending list. The delete is recorded with what this device knows of
    // the ideas (CloudDeleteQueue) and sent on the client's delete thread: a
    // caller on the message thread returns at once, any other caller waits
    // for its first try. Until the service has taken it, every pass leaves
    // the ideas it deletes out (never fetched back, tidied or uploaded) and
    // syncs the others.
    Result DeleteIdeaOnCloud(juce::Uuid uuid, bool async);
    // Waits until every delete queued so far has been tried (a negative
    // time-out: without limit). True when none of the account and address
    // in use is left waiting for the service.
    bool WaitForDeletes(int timeoutMs = -1);

    // Transfers still running (for tests and the busy test).
    int GetDownloadsInFlight();
    // For tests: called on the download stage's thread once a file of `idea`
    // is registered and before it is started (DownloadRegistered), in
    // CancelIdeaSync when it waits for a stage that is registering and
    // starting a file (CancelWaits), on a download's thread once the file
    // has ended, before its end is handled (DownloadEnds), and on a pass's
    // thread before its upload stage (UploadStage, with the pass's idea).
    // Null (the default): not called.
    enum class TestPoint
    {
        DownloadRegistered,
        CancelWaits,
        DownloadEnds,
        UploadStage
    };
    using TestHook = void (*)(TestPoint point, const juce::Uuid& idea);
    static void SetTestHook(TestHook hook);

    // Tries of the compare of an idea whose summary is lost that the service
    // answers without the cloud's document, before library passes give up
    // on the idea (see compareWithCloudDocument).
    static constexpr int kUnservedDocumentTries = 3;

    // How many service values were refused (bad names, addresses, uuids).
    int GetRefusedServiceValues() const { return m_nRefused.load(); }

private:
    class SyncThread;
    friend class SyncThread;
    class Reaper;

    // The summary text ("IdeaJson") of each idea of a listing, parsed once
    // for the whole pass, in the order of the listing's "Ideas". Shared by
    // the stages: a stage that changes one works on a copy.
    struct ListedSummary
    {
        Result parsed = Failed;
        juce::var json;
    };
    using ListedSummaries = std::vector<ListedSummary>;
    static ListedSummaries ParseListedSummaries(const juce::var& listing);

    // What one pass knows of itself, shared by the pass and the downloads it
    // starts: whether it syncs the library, the service's time of its
    // listing, whether it left anything out, and how much of its work (its
    // stages, each download it registered) still runs. The work that ends
    // last stores the time as the last sync time, for a library pass that
    // left nothing out. An idea asked for during a library pass is synced by
    // a pass `within` it: what that pass leaves out leaves the library pass
    // out too, and the library pass is whole only after it.
    struct PassState
    {
        PassState(bool libraryPass, std::shared_ptr<PassState> withinPass)
            : library(libraryPass), within(std::move(withinPass))
        {
        }
        const bool library;
        const std::shared_ptr<PassState> within;
        std::atomic<juce::int64> serverTimeMs{0};
        std::atomic<bool> incomplete{false};
        int running = 1; // under m_mtxMaps
        // Marks this pass, and the library pass it runs within, incomplete.
        void LeaveOut()
        {
            for (auto* p = this; p != nullptr; p = p->within.get())
                p->incomplete.store(true);
        }
        bool InLibraryPass() const { return library || (within != nullptr && within->library); }
    };
    using PassStatePtr = std::shared_ptr<PassState>;

    struct DownloadTask
    {
        std::string uuid;
        juce::File destination;
        juce::Time modificationTime;
        std::unique_ptr<CloudFileDownload> download;
        PassStatePtr pass;
    };

    juce::File IdeasFolder() const;
    juce::File CacheFolder() const;
    IIdeaSyncHost* Host() const { return m_host.load(); }
    void NoteRefused(const juce::String& what);
    void disposeDownload(std::unique_ptr<CloudFileDownload> download);
    static void atTestPoint(TestPoint point, const juce::Uuid& idea);

    // One pass (runs on a sync thread).
    Result syncIdeasWithCloud(juce::Uuid uuid, bool includeFiles, juce::int64 lastSyncTimeMs);
    // `within`: the library pass whose thread syncs this idea, asked for
    // while it runs (null: a pass of its own).
    Result runPass(juce::Uuid uuid, bool includeFiles, juce::int64 lastSyncTimeMs, bool& endReported,
                   const PassStatePtr& within = nullptr);
    // One piece of the pass's work (its stages, or one of its downloads) has
    // ended; the last stores the pass's time (see PassState).
    void endPassWork(PassState& pass);
    // Ideas asked for while a library pass runs (SyncIdeasWithCloud): the
    // library pass syncs each, as a single-idea pass would, at its next idea
    // boundary. `served` collects them (the library stage leaves them out).
    // `last`: the library pass has done its stages; once none is left,
    // later requests run passes of their own. `library`: the library pass
    // they are synced within (null once it has ended).
    void syncAskedIdeas(std::set<juce::String>& served, bool last, const PassStatePtr& library);
    void syncAskedIdea(const juce::Uuid& uuid, const PassStatePtr& library);
    // True when the library pass takes the idea (it runs its stages).
    bool askLibraryPass(const juce::Uuid& uuid);
    // The downloads a library pass left running for the idea (its preview)
    // give way to a pass for the idea itself. False when the idea's own
    // downloads (a single-idea pass's) run.
    bool takeOverLibraryDownloads(const juce::Uuid& uuid);
    // Tells the host that the idea's download has ended. An end of the
    // library pass's work (`asked` false) for an idea asked for meanwhile is
    // not told: the idea's own pass tells it, once its files are there.
    // `failedAndTold`: a notice has told the musician why it failed. An end
    // while the idea's sync stands cancelled is told as cancelled.
    void reportDownloadEnd(const juce::Uuid& uuid, bool asked, bool failedAndTold = false);
    juce::String getCloudIdeasResponse(const std::string& key, juce::int64 lastSyncTimeMs);
    juce::String getCloudIdeaResponse(const std::string& key, juce::Uuid uuid);
    Result saveCloudIdeasJson(const juce::var& listing, const ListedSummaries& summaries, PassState& pass);
    // The library tidy-up: each idea this device had from the service and
    // the service no longer holds is decided (removeIdeaGoneFromService).
    void deleteIdeasRemovedFromCloud(const std::string& key);
    // Whether the service holds the idea now (its listing of the idea);
    // none when it gave no usable answer.
    std::optional<bool> serviceHolds(const std::string& key, const juce::Uuid& uuid);
    void deleteOrphanedClientJsonFiles();
    // True when a fetch of an idea was left off half way (cut off by a
    // close, a cancel or a kill): its summary here still the fetch's own, at
    // revision 0, with no fetch of the idea under way.
    bool hasFetchLeftOff();
    // What a pass does with an idea it changes for the cloud (actOnIdea).
    enum class IdeaAct
    {
        Leave,      // nothing now: a later pass decides again
        Act,        // act on the idea as it is
        KeepThenAct // keep this device's version as a new idea, then act
    };
    // The one door through which a pass changes an idea by a decision:
    // `decide` is asked holding the idea's lock, and `act` runs under that
    // same lock. The copy of this device's version (KeepThenAct) is made by
    // the controller, a new idea on the pending list (an upload sends it);
    // the idea open in this instance is decided as it stands, copied by its
    // controller under its gate (becoming the copy where it stands), then
    // locked and acted on only while its document and summary are still the
    // files copied. An idea open here is only ever kept (Act is left). False
    // (left for a later pass) when another holder has the lock, the copy
    // fails, or the files changed since; `copy` (when given) gets the copy's
    // document.
    bool actOnIdea(const juce::Uuid& uuid, const std::function<IdeaAct(bool openHere)>& decide,
                   const std::function<void(const HeldIdeaLock&)>& act, juce::File* copy = nullptr);
    // What becomes of an idea this device holds and the service no longer
    // does, decided by what this device holds of it (read under its lock):
    // an idea this device had from the service (its cloud summary names a
    // revision above 0) with edits the service may never have had (its
    // summary marked modified by a save, or lost) is kept as a copy, and
    // then goes; one without them goes (Act); any other stays (Leave).
    IdeaAct decideGoneIdea(const juce::Uuid& uuid);
    // Acts on such an idea (actOnIdea): `decide` is asked under its lock.
    // The open idea changed in memory waits for its save. True when the
    // idea went from this device.
    bool removeIdeaGoneFromService(const juce::Uuid& uuid, const std::function<IdeaAct()>& decide);
    // Removes the idea from this device: its folder (only the one named with
    // its uuid directly inside the ideas folder, holding its document), both
    // its summaries and its pending mark.
    void removeIdeaFromDevice(const HeldIdeaLock& lock);
    // Runs `act` holding the idea's lock: one of its own, or the lock the
    // controller that has the idea open here lends (under its model mutex).
    // False when another holder has it. Never called holding a lock of the
    // client.
    bool withIdeaLock(const juce::Uuid& uuid, const std::function<void(const HeldIdeaLock&)>& act);
    // The idea's folder, named with its uuid inside the ideas folder.
    juce::File IdeaFolderOf(const juce::Uuid& uuid) const;

    void runThreadBody(const juce::Uuid& uuid, bool async, bool includeFiles, juce::int64 lastSyncTimeMs,
                       int& result);
    void threadFinished(SyncThread* thread);

    // Download stage and completion.
    // `served` (a library pass): ideas synced as asked during the pass, left
    // out of the stage.
    Result downloadIdeaFilesFromCloud(const juce::var& listing, const ListedSummaries& summaries, juce::Uuid only,
                                      int& downloaded, const PassStatePtr& pass,
                                      std::set<juce::String>* served = nullptr);
    // Reports the idea's download begin to the host with a new token and
    // waits for the answer naming it (SignalSyncBegin); false when the stage
    // is to leave the idea.
    bool beginDownloadHandshake(const juce::Uuid& uuid, IIdeaSyncHost& host);
    bool waitForSyncBegin(const juce::Uuid& uuid, juce::uint64 token);
    bool syncBeginAbandoned(const juce::Uuid& uuid);
    // Wakes the stages waiting for an answer, to look whether they are to
    // give up.
    void wakeSyncBeginWaits();
    void downloadFinished(CloudFileDownload& download, const CloudFileDownload::Outcome& outcome);
    // Ends the idea's download; its folder lock is let go before the host
    // hears of the end.
    void finishIdeaDownload(const std::string& uuidText, FilesSyncStatus status, bool allGood);
    // Asked by a download of the idea as its file is about to be put in
    // place: the idea's folder lock (taken for the idea's first file), or
    // null when the file is not to be kept (see lockIdeaForCommit, or the
    // idea's download was stopped).
    std::shared_ptr<const HeldIdeaLock> holdIdeaForCommit(const std::string& uuidText);
    // The folder lock of the idea whose document is `document`, or null when
    // another holder has it, or, with `decidedRevision` 0 or above, when its
    // device summary no longer says that revision, not modified (a save
    // since the pass decided to fetch the idea).
    // `use`: Arrival for the hold that puts the idea's files in place (an
    // open here waits for the idea to arrive), Brief for a summary alone.
    std::shared_ptr<const HeldIdeaLock> lockIdeaForCommit(const juce::File& document, int decidedRevision,
                                                          IdeaLockUse use) const;
    // What a present document whose device summary is lost is, against the
    // document the listing entry offers.
    enum class LostSummaryCheck
    {
        SameAsCloud, // byte for byte the cloud's: nothing of this device to keep
        Differs,     // not the cloud's, or the cloud offers none: kept as a copy first
        Unknown      // the fetch failed or was stopped: the idea waits for a later pass
    };
    // `asked`: the idea the user opened (its fetch goes ahead of a library
    // pass's waiting downloads).
    // `answeredStatus`: the HTTP status of an answer that held no document
    // (0 when the fetch succeeded, was stopped or reached no service).
    LostSummaryCheck compareWithCloudDocument(const juce::var& entry, const juce::File& document,
                                              const juce::Uuid& uuid, bool asked, int& answeredStatus);
    // An idea whose document the service lists but does not serve, as the
    // compare of a lost summary met it: kept beside the summaries
    // ("<uuid>.unserved"), for the service address and account in use.
    struct UnservedDocument
    {
        int revision = 0; // the cloud revision the tries were made at
        int tries = 0;
        bool told = false; // the user was told that the idea is not synced
        int httpStatus = 0; // the service's last answer
    };
    // The record of the idea for this service and account; false without one.
    bool readUnserved(const juce::Uuid& uuid, UnservedDocument& record) const;
    void writeUnserved(const juce::Uuid& uuid, const UnservedDocument& record) const;
    void forgetUnserved(const juce::Uuid& uuid) const;
    // True when library passes have given up on the idea at `cloudRevision`
    // (-1: at any revision); the user is told once.
    bool unservedGivenUp(const juce::Uuid& uuid, int cloudRevision, const juce::File& document,
                         const juce::String& listedName);
    // Counts a compare the service answered without the document; true when
    // that gives up on the idea (the user is told once).
    bool countUnservedTry(const juce::Uuid& uuid, int cloudRevision, int httpStatus, const juce::File& document,
                          const juce::String& listedName);
    void tellUnserved(const juce::Uuid& uuid, UnservedDocument& record, const juce::File& document,
                      const juce::String& listedName);
    // An idea this pass leaves as it is: the pass does not count as complete,
    // and a library pass makes the next one list every idea again.
    void leaveIdeaForLaterPass(PassState& pass);
    // A summary of an idea the pass could not write (a full disk): the
    // idea's files may be newer than its summary says, so the pass does not
    // count as complete and the next library pass lists every idea again,
    // whichever pass it was.
    void summaryNotWritten(PassState& pass);
    // The name an idea document holds itself; empty when it cannot be read.
    static juce::String NameInDocument(const juce::File& document);

    // Upload stage. `onService`: the ideas the service holds as a single
    // idea's listing told (none: asked for each idea to send that the
    // listing does not name); an idea this device had from the service and
    // the service no longer holds is never posted again under its uuid.
    Result uploadIdeaFilesToCloud(const juce::var& listing, const ListedSummaries& summaries, juce::Uuid uuid,
                                  PassState& pass, const std::optional<std::set<juce::String>>& onService);
    // Keeps this device's version of an idea whose device summary says it
    // is modified at `deviceRevision` (or whose summary is lost) while the
    // service holds a newer one, a conflict: the copy is made (actOnIdea)
    // only while the summary still says so, and under the same lock the
    // summary's mark is cleared (the idea is then fetched over it) and
    // `after` runs. True when the copy was made and the mark cleared.
    bool keepConflictCopy(const juce::Uuid& uuid, int deviceRevision, bool summaryLost,
                          const std::function<void(const HeldIdeaLock&)>& after = {});
    // GetSyncAction for a document whose presence the caller has just seen.
    // `cache`: the summaries folder (CacheFolder()).
    int decideSyncAction(const juce::File& cache, const juce::File& document, bool documentExists,
                         const juce::var* deviceJson, bool showPrompt, bool forceModified);
    bool isOwnedByUser(const juce::var& json) const;
    // A delete of the idea is on its way: passes leave it out.
    bool isBeingDeleted(const juce::Uuid& uuid) const { return m_deletes->IsBeingDeleted(uuid); }
    // Whether the library pass's thread runs.
    bool libraryPassRuns();
    // The library pass's thread, before its stages: waits until no other
    // pass, download or completion runs. False when the client closes or
    // every sync is cancelled meanwhile.
    bool libraryPassWaits();

    IAppConfig& m_config;
    IIdeaSyncFrame& m_frame;
    // The summaries a pass has read (each read once per pass).
    SummaryCache m_summaries;
    std::atomic<IIdeaSyncHost*> m_host{nullptr};

    std::atomic<int> m_nActivePasses{0};
    std::atomic<int> m_nRefused{0};
    std::atomic<bool> m_closing{false};
    std::atomic<bool> m_detaching{false};
    std::atomic<int> m_messageThreadWaits{0};
    std::atomic<int> m_nCompletionsRunning{0}; // download completions being handled

    juce::WaitableEvent m_evtThreadStarted;
    // The download begins reported and waited for, by token: true once the
    // host has answered. Stages of several ideas may wait side by side.
    std::mutex m_mtxSyncBegin;
    std::condition_variable m_syncBeginChanged;
    std::map<juce::uint64, bool> m_syncBeginAnswers;
    juce::uint64 m_lastSyncBeginToken = 0;

    std::recursive_mutex m_mtxSyncRequest;
    std::recursive_mutex m_mtxDownloadCompletion;
    std::recursive_mutex m_mtxMaps;
    // Downloads run a few at a time; outlives every download (the maps and
    // the clean-up below are emptied first).
    CloudDownloadQueue m_downloadQueue;
    std::map<std::string, FilesSyncStatus> m_mapUploadStatus;
    std::map<std::string, FilesSyncStatus> m_mapDownloadStatus;
    std::map<std::string, bool> m_mapCancelled;
    std::map<CloudFileDownload*, DownloadTask> m_mapDownloadTasks;
    // Ideas asked for while the library pass runs its stages (m_mtxMaps):
    // whether the library pass takes them, those it has not taken yet, and
    // every idea asked for whose own pass has not told its end yet.
    bool m_libraryTakesAsked = false;
    std::deque<juce::Uuid> m_askedQueue;
    std::set<std::string> m_askedIdeas;

    std::mutex m_mtxThreads;
    std::map<std::string, std::unique_ptr<SyncThread>> m_mapSyncThreads;
    // Passes their callers wait for (SyncIdeasWithCloud without `async`),
    // by uuid text, while they run.
    std::multiset<std::string> m_waitedPasses;
    std::atomic<int> m_nPendingSyncThreads{0};

    CloudRequestRegistry m_requests;
    std::unique_ptr<Reaper> m_reaper;
    std::unique_ptr<CloudDeleteQueue> m_deletes;
};
} // namespace td
