#include "CloudIdeaSync.h"

#include "CloudPendingList.h"
#include "CloudSyncKeys.h"
#include "CloudSyncNames.h"
#include "Core/DebugLog.h"
#include "Core/FileHelpers.h"
#include "Core/UntrustedJson.h"
#include "Model/IdeaJsonFiles.h"

#include <juce_events/juce_events.h>

#include <algorithm>
#include <chrono>
#include <thread>

namespace td
{
namespace
{
// One library pass per process: every plug-in instance shares the ideas
// folder, the summaries and the pending list.
std::mutex g_libraryPassMutex;
bool g_libraryPassClaimed = false;

bool ClaimLibraryPass()
{
    std::lock_guard<std::mutex> lock(g_libraryPassMutex);
    if (g_libraryPassClaimed)
        return false;
    g_libraryPassClaimed = true;
    return true;
}

void ReleaseLibraryPass()
{
    std::lock_guard<std::mutex> lock(g_libraryPassMutex);
    g_libraryPassClaimed = false;
}

std::atomic<CloudIdeaSync::TestHook> g_testHook{nullptr};

bool IsOnMessageThread()
{
    auto* mm = juce::MessageManager::getInstanceWithoutCreating();
    return mm != nullptr && mm->isThisTheMessageThread();
}
} // namespace

// ---------------------------------------------------------------------------
// A sync pass's thread.
class CloudIdeaSync::SyncThread : public juce::Thread
{
public:
    SyncThread(CloudIdeaSync& owner, juce::Uuid uuid, bool async, bool includeFiles, juce::int64 lastSyncTimeMs)
        : juce::Thread("syncIdeasWithCloud"),
          m_owner(owner),
          m_uuid(uuid),
          m_async(async),
          m_includeFiles(includeFiles),
          m_lastSyncTimeMs(lastSyncTimeMs)
    {
    }

    ~SyncThread() override { stopThread(-1); }

    void run() override
    {
        int result = 0;
        m_owner.runThreadBody(m_uuid, m_async, m_includeFiles, m_lastSyncTimeMs, result);
        m_result.store(result);
        // Last step: hand this thread to the clean-up. Nothing of the client
        // is touched after this line.
        m_owner.threadFinished(this);
    }

    int GetResult() const { return m_result.load(); }

private:
    CloudIdeaSync& m_owner;
    const juce::Uuid m_uuid;
    const bool m_async;
    const bool m_includeFiles;
    const juce::int64 m_lastSyncTimeMs;
    std::atomic<int> m_result{0};
};

// ---------------------------------------------------------------------------
// Joins and deletes finished sync threads and downloads, outside every lock
// of the client.
class CloudIdeaSync::Reaper : public juce::Thread
{
public:
    explicit Reaper(CloudIdeaSync& owner) : juce::Thread("Future Destructor Thread"), m_owner(owner) { startThread(); }

    ~Reaper() override
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_stop = true;
        }
        m_wake.notify_all();
        stopThread(-1);
        Drain();
    }

    void FinishedThread(SyncThread* thread)
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_threads.push_back(thread);
        }
        m_wake.notify_all();
    }

    void Dispose(std::unique_ptr<CloudFileDownload> download)
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_downloads.push_back(std::move(download));
        }
        m_wake.notify_all();
    }

    void run() override
    {
        for (;;)
        {
            {
                std::unique_lock<std::mutex> lock(m_mutex);
                m_wake.wait(lock, [this] { return m_stop || !m_threads.empty() || !m_downloads.empty(); });
                if (m_stop && m_threads.empty() && m_downloads.empty())
                    return;
            }
            Drain();
        }
    }

private:
    void Drain()
    {
        for (;;)
        {
            SyncThread* finished = nullptr;
            std::unique_ptr<CloudFileDownload> download;
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                if (!m_threads.empty())
                {
                    finished = m_threads.front();
                    m_threads.pop_front();
                }
                else if (!m_downloads.empty())
                {
                    download = std::move(m_downloads.front());
                    m_downloads.pop_front();
                }
                else
                {
                    return;
                }
            }
            if (finished != nullptr)
            {
                // Take the thread out of the map by identity (a newer thread
                // of the same uuid stays), then join it with no lock held.
                std::unique_ptr<SyncThread> owned;
                {
                    std::lock_guard<std::mutex> lock(m_owner.m_mtxThreads);
                    for (auto it = m_owner.m_mapSyncThreads.begin(); it != m_owner.m_mapSyncThreads.end(); ++it)
                        if (it->second.get() == finished)
                        {
                            owned = std::move(it->second);
                            m_owner.m_mapSyncThreads.erase(it);
                            break;
                        }
                }
                if (owned != nullptr)
                {
                    owned->waitForThreadToExit(-1);
                    owned.reset();
                    TD_DBG("CloudSync thread completed");
                }
                m_owner.m_nPendingSyncThreads.fetch_sub(1);
            }
            download.reset(); // joins the download's finished thread
        }
    }

    CloudIdeaSync& m_owner;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_stop = false;
    std::deque<SyncThread*> m_threads;
    std::deque<std::unique_ptr<CloudFileDownload>> m_downloads;
};

CloudIdeaSync::CloudIdeaSync(IAppConfig& config, IIdeaSyncFrame& frame)
    : m_config(config), m_frame(frame), m_reaper(std::make_unique<Reaper>(*this))
{
    // Deletes an earlier run (or another process) could not finish go out
    // as the queue starts. Its notices go to the host attached at the time.
    const auto pending = GetPendingFile();
    m_deletes = std::make_unique<CloudDeleteQueue>(
        frame, config, pending.getSiblingFile(CloudDeleteQueue::kFileName), pending,
        [this](const juce::String& title, const juce::String& text) {
            auto* host = Host();
            if (host == nullptr)
                return false;
            host->ShowNotice(title, text);
            return true;
        });
}

CloudIdeaSync::~CloudIdeaSync()
{
    m_closing.store(true);
    m_requests.CancelAll();
    // Deletes not answered yet stay recorded for the next start; one in
    // flight is cancelled.
    m_deletes->Stop();
    CancelIdeaSync(juce::Uuid::null());
    wakeSyncBeginWaits();
    // Wait for every sync thread, session key or not.
    while (m_nPendingSyncThreads.load() != 0)
        juce::Thread::sleep(5);
    m_host.store(nullptr);
    // Downloads next: once they are gone nothing calls back into the client.
    std::vector<std::unique_ptr<CloudFileDownload>> downloads;
    {
        std::lock_guard<std::recursive_mutex> lock(m_mtxMaps);
        for (auto& entry : m_mapDownloadTasks)
            downloads.push_back(std::move(entry.second.download));
        m_mapDownloadTasks.clear();
        m_mapDownloadStatus.clear();
    }
    for (auto& d : downloads)
        d->Cancel();
    downloads.clear();
    m_reaper.reset();
}

void CloudIdeaSync::SetHost(IIdeaSyncHost* host, bool waitForSync)
{
    // A controller going away answers no more download begins.
    m_detaching.store(host == nullptr);
    if (host == nullptr)
        wakeSyncBeginWaits();
    if (host == nullptr && waitForSync)
    {
        // Passes get a moment to finish; a pass stuck on a stalled service is
        // then cancelled, so detaching (and shutting down) stays bounded.
        if (!WaitForSyncCompletion(juce::Uuid::null(), kDetachGraceMs))
        {
            m_requests.CancelAll();
            CancelIdeaSync(juce::Uuid::null());
            WaitForSyncCompletion(juce::Uuid::null(), -1);
        }
    }
    m_host.store(host);
}

juce::File CloudIdeaSync::IdeasFolder() const
{
    return juce::File(juce::String(m_config.GetIdeasFolder()));
}

juce::File CloudIdeaSync::CacheFolder() const
{
    return juce::File(juce::String(m_config.GetIdeasCacheFolder()));
}

juce::File CloudIdeaSync::GetPendingFile() const
{
    return juce::File(juce::String(m_config.GetApplicationDataFolder(true))).getChildFile(CloudPendingList::kFileName);
}

void CloudIdeaSync::SetTestHook(TestHook hook)
{
    g_testHook.store(hook);
}

void CloudIdeaSync::atTestPoint(TestPoint point, const juce::Uuid& idea)
{
    if (const auto hook = g_testHook.load())
        hook(point, idea);
}

void CloudIdeaSync::disposeDownload(std::unique_ptr<CloudFileDownload> download)
{
    m_reaper->Dispose(std::move(download));
}

void CloudIdeaSync::NoteRefused(const juce::String& what)
{
    m_nRefused.fetch_add(1);
    TD_DBG("ERROR: CloudSync: refused from the service: " << what.substring(0, 300).toStdString());
}

// ---- Requests ----------------------------------------------------------------

Result CloudIdeaSync::SyncIdeasWithCloud(juce::Uuid uuid, bool includeFiles, bool async, juce::int64 lastSyncTimeMs)
{
    if (m_frame.GetSessionKey().empty())
        return NotLoggedIn;
    if (m_closing.load())
        return Refused;
    std::unique_lock<std::recursive_mutex> request(m_mtxSyncRequest);
    const auto text = uuid.toString();
    TD_DBG("CloudSync::SyncIdeasWithCloud -- syncing "
           << (uuid.isNull() ? (includeFiles ? "all files" : "all JSON")
                             : ((includeFiles ? "idea: " : "idea JSON: ") + text.toStdString())));
    if (!uuid.isNull() && includeFiles && async)
    {
        // An idea asked for while the library pass runs its stages is synced
        // by that pass next, ahead of what it has left.
        if (askLibraryPass(uuid))
            return Ok;
        // What a finished library pass still fetches of the idea (its
        // preview) gives way to the idea's own pass, unless one runs.
        bool ownPassRuns = false;
        {
            std::lock_guard<std::mutex> lock(m_mtxThreads);
            const auto it = m_mapSyncThreads.find(text.toStdString());
            ownPassRuns = it != m_mapSyncThreads.end() && it->second != nullptr && it->second->isThreadRunning();
        }
        if (!ownPassRuns)
            takeOverLibraryDownloads(uuid);
    }
    // A library pass asked while passes of single ideas (a save's), their
    // downloads or a completion run is not turned away: it goes on once they
    // have ended (libraryPassWaits). Only a library pass that runs already
    // turns it away.
    if (uuid.isNull() ? libraryPassRuns() : IsSyncing(uuid))
    {
        TD_DBG("ERROR: SyncIdeasWithCloud: Idea " << text.toStdString()
                                                  << " is already being synced, skipping sync request!");
        return InUse;
    }
    if (uuid.isNull() && !ClaimLibraryPass())
    {
        TD_DBG("ERROR: SyncIdeasWithCloud: a library pass of another instance runs, skipping sync request!");
        return InUse;
    }
    {
        std::lock_guard<std::recursive_mutex> maps(m_mtxMaps);
        m_mapCancelled.clear();
        // From now until it has done its stages, the library pass takes
        // the ideas asked for.
        if (uuid.isNull())
            m_libraryTakesAsked = true;
    }
    // The idea is not marked pending here: that mark is its own edits'
    // (a save, a copy), which the tidy-up keeps an idea deleted elsewhere
    // for. Opening an idea, or any other sync of it, edits nothing.

    if (async)
    {
        auto thread = std::make_unique<SyncThread>(*this, uuid, true, includeFiles, lastSyncTimeMs);
        auto* raw = thread.get();
        m_evtThreadStarted.reset();
        std::unique_ptr<SyncThread> previous;
        {
            std::lock_guard<std::mutex> lock(m_mtxThreads);
            m_nPendingSyncThreads.fetch_add(1);
            // A finished thread of the same uuid that the clean-up has not
            // reached yet is joined here, outside the lock.
            previous = std::move(m_mapSyncThreads[text.toStdString()]);
            m_mapSyncThreads[text.toStdString()] = std::move(thread);
        }
        previous.reset();
        raw->startThread();
        m_evtThreadStarted.wait(-1);
        return Ok;
    }

    // Waited for without the request lock: the pass may need the message
    // thread (a download's begin, the open idea's copy taking its place),
    // which may ask for a sync meanwhile. The pass counts as running for its
    // idea (IsSyncing, WaitForSyncCompletion) until it has ended.
    const auto key = text.toStdString();
    SyncThread thread(*this, uuid, false, includeFiles, lastSyncTimeMs);
    {
        std::lock_guard<std::mutex> lock(m_mtxThreads);
        m_nPendingSyncThreads.fetch_add(1);
        m_waitedPasses.insert(key);
    }
    thread.startThread();
    request.unlock();
    thread.waitForThreadToExit(-1);
    {
        std::lock_guard<std::mutex> lock(m_mtxThreads);
        m_waitedPasses.erase(m_waitedPasses.find(key));
    }
    return thread.GetResult() == NotLoggedIn ? NotLoggedIn : Ok;
}

bool CloudIdeaSync::libraryPassRuns()
{
    const auto key = juce::Uuid::null().toString().toStdString();
    std::lock_guard<std::mutex> lock(m_mtxThreads);
    const auto it = m_mapSyncThreads.find(key);
    return (it != m_mapSyncThreads.end() && it->second != nullptr && it->second->isThreadRunning())
           || m_waitedPasses.count(key) != 0;
}

bool CloudIdeaSync::libraryPassWaits()
{
    const auto self = juce::Uuid::null().toString().toStdString();
    for (;;)
    {
        if (m_closing.load() || IsIdeaSyncCancelled(juce::Uuid::null()))
            return false;
        bool busy = false;
        {
            std::unique_lock<std::recursive_mutex> completion(m_mtxDownloadCompletion, std::try_to_lock);
            busy = !completion.owns_lock();
        }
        if (!busy)
        {
            std::lock_guard<std::mutex> lock(m_mtxThreads);
            for (const auto& entry : m_mapSyncThreads)
                if (entry.first != self && entry.second != nullptr && entry.second->isThreadRunning())
                    busy = true;
        }
        if (!busy)
        {
            std::lock_guard<std::recursive_mutex> maps(m_mtxMaps);
            busy = m_nActivePasses.load() > 0 || m_nCompletionsRunning.load() > 0 || !m_mapDownloadStatus.empty()
                   || !m_mapUploadStatus.empty();
        }
        if (!busy)
            return true;
        juce::Thread::sleep(10);
    }
}

void CloudIdeaSync::runThreadBody(const juce::Uuid& uuid, bool async, bool includeFiles, juce::int64 lastSyncTimeMs,
                                  int& result)
{
    m_evtThreadStarted.signal();
    try
    {
        if (uuid.isNull() && !libraryPassWaits())
        {
            // Closing, or every sync cancelled, while it waited.
            result = Ok;
        }
        else if (async && m_frame.CheckSlowNetwork())
        {
            // Automatic syncing was just turned off: the idea stays pending,
            // its upload has not happened.
            if (auto* host = Host())
                host->OnJsonCloudSyncComplete(m_frame.EnumerateLatestIdeasJsonFiles(m_summaries.Reader()));
            if (!uuid.isNull())
                if (auto* host = Host())
                    host->OnIdeaSyncEnd(uuid, IIdeaSyncHost::Download, IIdeaSyncHost::SyncEnd::Untold);
            result = Ok;
        }
        else
        {
            result = syncIdeasWithCloud(uuid, includeFiles, lastSyncTimeMs);
        }
    }
    catch (const std::exception& e)
    {
        TD_DBG("ERROR: CloudSync: sync pass ended by an exception: " << e.what());
        result = Failed;
    }
    catch (...)
    {
        TD_DBG("ERROR: CloudSync: sync pass ended by an exception");
        result = Failed;
    }
    if (uuid.isNull())
    {
        // Ideas asked for that the pass has not taken yet (it ended early):
        // synced now; later requests run passes of their own.
        try
        {
            std::set<juce::String> served;
            syncAskedIdeas(served, true, nullptr);
        }
        catch (...)
        {
            TD_DBG("ERROR: CloudSync: a pass of an idea asked for ended by an exception");
            std::lock_guard<std::recursive_mutex> maps(m_mtxMaps);
            m_libraryTakesAsked = false;
        }
        ReleaseLibraryPass();
    }
}

bool CloudIdeaSync::askLibraryPass(const juce::Uuid& uuid)
{
    std::lock_guard<std::recursive_mutex> maps(m_mtxMaps);
    if (!m_libraryTakesAsked)
        return false;
    const auto text = uuid.toString().toStdString();
    if (std::find(m_askedQueue.begin(), m_askedQueue.end(), uuid) == m_askedQueue.end())
        m_askedQueue.push_back(uuid);
    m_askedIdeas.insert(text);
    // Asked again after the idea was cancelled: it is synced again (a
    // cancel of every idea still holds for the library pass).
    m_mapCancelled.erase(text);
    TD_DBG("CloudSync::SyncIdeasWithCloud -- idea " << text << " is synced by the library pass next");
    return true;
}

bool CloudIdeaSync::takeOverLibraryDownloads(const juce::Uuid& uuid)
{
    const auto text = uuid.toString().toStdString();
    std::vector<std::unique_ptr<CloudFileDownload>> stopped;
    {
        std::lock_guard<std::recursive_mutex> maps(m_mtxMaps);
        const auto status = m_mapDownloadStatus.find(text);
        if (status == m_mapDownloadStatus.end())
            return true;
        if (status->second.asked)
            return false;
        // Every registered download has started (they start under this
        // lock); their ends no longer count for the idea.
        m_mapDownloadStatus.erase(status);
        for (auto it = m_mapDownloadTasks.begin(); it != m_mapDownloadTasks.end();)
        {
            if (it->second.uuid == text)
            {
                // Not fetched by the pass that started them.
                it->second.pass->LeaveOut();
                stopped.push_back(std::move(it->second.download));
                it = m_mapDownloadTasks.erase(it);
            }
            else
            {
                ++it;
            }
        }
        // A completion of one of them already under way tells no end.
        m_askedIdeas.insert(text);
    }
    TD_DBG("CloudSync: the library's downloads of idea " << text << " give way to the idea's own pass");
    for (auto& d : stopped)
    {
        d->Cancel();
        m_reaper->Dispose(std::move(d));
    }
    return true;
}

void CloudIdeaSync::reportDownloadEnd(const juce::Uuid& uuid, bool asked, bool failedAndTold)
{
    auto how = failedAndTold ? IIdeaSyncHost::SyncEnd::FailedAndTold : IIdeaSyncHost::SyncEnd::Untold;
    {
        std::lock_guard<std::recursive_mutex> maps(m_mtxMaps);
        const auto text = uuid.toString().toStdString();
        if (asked)
            m_askedIdeas.erase(text);
        else if (m_askedIdeas.count(text) != 0)
            return;
        if (IsIdeaSyncCancelled(uuid))
            how = IIdeaSyncHost::SyncEnd::Cancelled;
    }
    if (auto* host = Host())
        host->OnIdeaSyncEnd(uuid, IIdeaSyncHost::Download, how);
}

void CloudIdeaSync::threadFinished(SyncThread* thread)
{
    m_reaper->FinishedThread(thread);
}

Result CloudIdeaSync::CancelIdeaSync(juce::Uuid uuid)
{
    std::vector<std::unique_ptr<CloudFileDownload>> stopped;
    std::set<std::string> ideas;
    {
        // A download stage registers and starts each file under this lock:
        // the downloads taken here have all started.
        std::unique_lock<std::recursive_mutex> lock(m_mtxMaps, std::try_to_lock);
        if (!lock.owns_lock())
        {
            atTestPoint(TestPoint::CancelWaits, uuid);
            lock.lock();
        }
        TD_DBG("CloudSync::CancelIdeaSync -- " << (uuid.isNull() ? std::string("All ideas") : uuid.toString().toStdString()));
        m_mapCancelled[uuid.toString().toStdString()] = true;
        for (auto& entry : m_mapDownloadTasks)
        {
            ideas.insert(entry.second.uuid);
            entry.second.pass->LeaveOut();
            stopped.push_back(std::move(entry.second.download));
        }
        m_mapDownloadTasks.clear();
        m_mapDownloadStatus.clear();
        // Ideas asked for that the library pass has not taken yet are not
        // synced: their ends are told here.
        for (auto it = m_askedQueue.begin(); it != m_askedQueue.end();)
        {
            if (uuid.isNull() || *it == uuid)
            {
                ideas.insert(it->toString().toStdString());
                it = m_askedQueue.erase(it);
            }
            else
            {
                ++it;
            }
        }
        for (const auto& idea : ideas)
            m_askedIdeas.erase(idea);
    }
    wakeSyncBeginWaits();
    // Stopped downloads never complete; their threads are joined by the
    // clean-up, not here (this may be the message thread).
    for (auto& d : stopped)
    {
        d->Cancel();
        m_reaper->Dispose(std::move(d));
    }
    if (auto* host = Host())
        for (const auto& idea : ideas)
            host->OnIdeaSyncEnd(juce::Uuid(juce::String(idea)), IIdeaSyncHost::Download,
                                IIdeaSyncHost::SyncEnd::Cancelled);
    return Ok;
}

bool CloudIdeaSync::IsIdeaSyncCancelled(juce::Uuid uuid)
{
    std::lock_guard<std::recursive_mutex> lock(m_mtxMaps);
    return m_mapCancelled.count(juce::Uuid::null().toString().toStdString()) != 0
           || m_mapCancelled.count(uuid.toString().toStdString()) != 0;
}

bool CloudIdeaSync::IsSyncing(juce::Uuid uuid)
{
    const auto nullText = juce::Uuid::null().toString().toStdString();
    if (uuid.isNull())
    {
        {
            std::unique_lock<std::recursive_mutex> completion(m_mtxDownloadCompletion, std::try_to_lock);
            if (!completion.owns_lock())
                return true;
        }
        {
            std::lock_guard<std::mutex> lock(m_mtxThreads);
            if (!m_waitedPasses.empty())
                return true;
            for (const auto& entry : m_mapSyncThreads)
                if (entry.second != nullptr && entry.second->isThreadRunning())
                    return true;
        }
        std::lock_guard<std::recursive_mutex> maps(m_mtxMaps);
        return m_nActivePasses.load() > 0 || m_nCompletionsRunning.load() > 0 || !m_mapDownloadStatus.empty()
               || !m_mapUploadStatus.empty();
    }
    const auto text = uuid.toString().toStdString();
    std::lock_guard<std::recursive_mutex> maps(m_mtxMaps);
    std::lock_guard<std::mutex> lock(m_mtxThreads);
    for (const auto* key : {&text, &nullText})
    {
        // The library pass syncs every idea until it has done its stages.
        if (key == &nullText && !m_libraryTakesAsked)
            continue;
        auto it = m_mapSyncThreads.find(*key);
        if ((it != m_mapSyncThreads.end() && it->second != nullptr && it->second->isThreadRunning())
            || m_waitedPasses.count(*key) != 0)
            return true;
    }
    return m_mapDownloadStatus.count(text) != 0 || m_mapUploadStatus.count(text) != 0;
}

bool CloudIdeaSync::WaitForSyncCompletion(juce::Uuid uuid, int timeoutMs)
{
    if (m_frame.GetSessionKey().empty())
        return true;
    TD_DBG("CloudSync::WaitForSyncCompletion " << uuid.toString().toStdString());
    // The message thread answers download begins; while it waits here, the
    // download stage does not wait for it.
    const bool messageThread = IsOnMessageThread();
    if (messageThread)
        m_messageThreadWaits.fetch_add(1);
    if (messageThread)
        wakeSyncBeginWaits();
    const auto text = uuid.toString().toStdString();
    const auto start = juce::Time::getMillisecondCounter();
    bool done = false;
    for (;;)
    {
        if (m_nPendingSyncThreads.load() == 0)
        {
            done = true;
            break;
        }
        {
            std::lock_guard<std::mutex> lock(m_mtxThreads);
            if (uuid.isNull() ? m_mapSyncThreads.empty() && m_waitedPasses.empty()
                              : m_mapSyncThreads.count(text) == 0 && m_waitedPasses.count(text) == 0)
            {
                done = true;
                break;
            }
        }
        if (timeoutMs >= 0 && juce::Time::getMillisecondCounter() - start > static_cast<juce::uint32>(timeoutMs))
            break;
        juce::Thread::sleep(10);
    }
    if (messageThread)
        m_messageThreadWaits.fetch_sub(1);
    return done;
}

void CloudIdeaSync::SignalSyncBegin(juce::uint64 beginToken)
{
    {
        std::lock_guard<std::mutex> lock(m_mtxSyncBegin);
        const auto it = m_syncBeginAnswers.find(beginToken);
        if (it == m_syncBeginAnswers.end())
        {
            TD_DBG("CloudSync: an answer to a download begin no stage waits for (" << beginToken << ") is ignored");
            return;
        }
        it->second = true;
    }
    m_syncBeginChanged.notify_all();
}

bool CloudIdeaSync::IsAwaitingSyncBegin(juce::uint64 beginToken)
{
    std::lock_guard<std::mutex> lock(m_mtxSyncBegin);
    const auto it = m_syncBeginAnswers.find(beginToken);
    return it != m_syncBeginAnswers.end() && !it->second;
}

void CloudIdeaSync::wakeSyncBeginWaits()
{
    {
        // Taken so that a stage between its look and its wait does not miss it.
        std::lock_guard<std::mutex> lock(m_mtxSyncBegin);
    }
    m_syncBeginChanged.notify_all();
}

bool CloudIdeaSync::beginDownloadHandshake(const juce::Uuid& uuid, IIdeaSyncHost& host)
{
    // Passes of several ideas run side by side: each begin gets a token of
    // its own, entered before the host hears of it (the host may answer at
    // once, on this thread), and only the answer naming it counts.
    juce::uint64 token = 0;
    {
        std::lock_guard<std::mutex> lock(m_mtxSyncBegin);
        token = ++m_lastSyncBeginToken;
        m_syncBeginAnswers[token] = false;
    }
    host.OnIdeaSyncBegin(uuid, IIdeaSyncHost::Download, token);
    const bool answered = waitForSyncBegin(uuid, token);
    {
        // From here on an answer to this begin is stale.
        std::lock_guard<std::mutex> lock(m_mtxSyncBegin);
        m_syncBeginAnswers.erase(token);
    }
    return answered;
}

bool CloudIdeaSync::syncBeginAbandoned(const juce::Uuid& uuid)
{
    return m_closing.load() || m_detaching.load() || IsIdeaSyncCancelled(uuid) || m_messageThreadWaits.load() > 0
           || Host() == nullptr;
}

bool CloudIdeaSync::waitForSyncBegin(const juce::Uuid& uuid, juce::uint64 token)
{
    for (;;)
    {
        bool answered = false;
        {
            std::unique_lock<std::mutex> lock(m_mtxSyncBegin);
            if (!m_syncBeginAnswers[token])
                m_syncBeginChanged.wait_for(lock, std::chrono::milliseconds(50));
            answered = m_syncBeginAnswers[token];
        }
        // Looked at without that lock: they take the client's own.
        if (syncBeginAbandoned(uuid))
            return false;
        if (answered)
            return true;
    }
}

int CloudIdeaSync::GetDownloadsInFlight()
{
    std::lock_guard<std::recursive_mutex> lock(m_mtxMaps);
    return static_cast<int>(m_mapDownloadTasks.size()) + m_nCompletionsRunning.load();
}

// ---- Pending list --------------------------------------------------------------

Result CloudIdeaSync::SetIdeaPendingSync(const juce::Uuid& uuid, bool pending)
{
    return CloudPendingList::SetPending(GetPendingFile(), uuid, pending);
}

bool CloudIdeaSync::IsIdeaPendingSync(const juce::Uuid& uuid, juce::var* list, int* index)
{
    return CloudPendingList::IsPending(GetPendingFile(), uuid, list, index);
}

// ---- Decisions -------------------------------------------------------------------

int CloudIdeaSync::GetSyncAction(const juce::File& document, const juce::var* deviceJson, bool showPrompt,
                                 bool forceModified)
{
    return decideSyncAction(CacheFolder(), document, ExistsAsFile(document), deviceJson, showPrompt, forceModified);
}

int CloudIdeaSync::decideSyncAction(const juce::File& cache, const juce::File& document, bool documentExists,
                                    const juce::var* deviceJson, bool showPrompt, bool forceModified)
{
    if (!documentExists)
        return SyncDecision::kDownload;
    // The summaries are named without a look at the disk: the summary cache
    // refuses a link itself.
    juce::var device;
    bool summaryLost = false;
    if (deviceJson != nullptr)
    {
        device = *deviceJson;
    }
    else if (m_summaries.Read(NameSummaryFile(cache, document, false), device) == NotFound)
    {
        // A save asks whether its edit may go up as the next revision. With
        // the summary lost nothing tells which revision the edit was made
        // on: over a cloud copy it counts as made on none (a copy is kept).
        if (!forceModified || !m_summaries.Exists(NameSummaryFile(cache, document, true)))
            return SyncDecision::kInSync;
        summaryLost = true;
        device = juce::var(new juce::DynamicObject());
    }
    // An unreadable cloud copy counts as one at revision 0.
    juce::var cloud;
    if (m_summaries.Peek(NameSummaryFile(cache, document, true), cloud) == NotFound)
        return SyncDecision::kUpload;
    const int cloudRevision = JsonToInt(cloud.getProperty(keys::Revision(), 0));

    SyncDecisionInput in;
    in.documentExists = true;
    in.deviceRevision = static_cast<int>(device.getProperty(keys::Revision(), 0));
    in.cloudRevision = cloudRevision;
    in.modified = forceModified || static_cast<bool>(device.getProperty(keys::Modified(), false));
    in.cloudCopyExists = true;
    in.cloudState = static_cast<int>(cloud.getProperty(keys::WebApiIdeaState(), 0));
    const int action = DecideSyncAction(in);
    if (in.deviceRevision > in.cloudRevision)
        TD_DBG("getSyncAction: Server revision is out of date  Idea '"
               << document.getFileNameWithoutExtension().toStdString() << "'  -- nClientRevision = "
               << in.deviceRevision << " nCloudRevision = " << in.cloudRevision);
    if (action == SyncDecision::kConflict && showPrompt)
        if (auto* host = Host())
        {
            auto name = summaryLost ? NameInDocument(document) : device.getProperty(keys::Name(), juce::var()).toString();
            if (name.isEmpty())
                name = document.getFileNameWithoutExtension();
            host->ShowNotice("Idea Sync Conflict", "A sync conflict was detected between '" + name
                                                       + "' and the same idea stored in the cloud.\nSaving a copy "
                                                         "of your local idea to avoid overwriting it.");
        }
    return action;
}

bool CloudIdeaSync::isOwnedByUser(const juce::var& json) const
{
    const bool loggedIn = !m_config.GetApiSessionKey().empty();
    const auto userId = loggedIn ? juce::String(m_config.GetUserId()) : juce::String();
    const auto userName = loggedIn ? juce::String(m_config.GetUsername()) : juce::String();
    const auto id = json.getProperty(keys::UserId(), juce::var()).toString();
    if (id.isNotEmpty())
        return id.equalsIgnoreCase(userId);
    const auto name = json.getProperty(keys::UserName(), juce::var()).toString();
    if (name.isNotEmpty())
        return name.equalsIgnoreCase(userName);
    return true;
}

// ---- Delete on the service ----------------------------------------------------

Result CloudIdeaSync::DeleteIdeaOnCloud(juce::Uuid uuid, bool async)
{
    TD_DBG("CloudSync::DeleteIdeaOnCloud " << uuid.toString().toStdString());
    const auto key = m_frame.GetSessionKey();
    if (key.empty())
        return Refused;
    if (m_closing.load())
        return Refused;
    const auto serviceUrl = m_frame.GetServiceUrl();
    if (serviceUrl.isEmpty())
        return Refused;
    // What the user sees now is what a delete sent later may remove: read
    // before the caller removes this device's copies.
    const auto cache = CacheFolder();
    const auto ticket = m_deletes->Ask(
        uuid, async, [&] { return CloudDeleteQueue::ReadKnownIdeas(cache, uuid); }, serviceUrl.toString(false),
        juce::String::fromUTF8(m_config.GetUserId().c_str()));
    if (!IsOnMessageThread())
        m_deletes->WaitFor(ticket);
    return Ok;
}

bool CloudIdeaSync::WaitForDeletes(int timeoutMs)
{
    return m_deletes->WaitUntilTried(timeoutMs);
}
} // namespace td
