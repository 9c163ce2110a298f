// Idle processing: the idle timer and the "idleProcessing" worker.
//
// While the transport is stopped, each tick of the idle timer starts at most
// one pass on its own thread: it saves the open idea when it changed, renders
// its preview on the library page and hands one waiting idea to the cloud
// client. The pass never touches the window directly; what the window must
// do is posted to the message thread.

#include "Controller/ControllerInternal.h"
#include "Core/DebugLog.h"
#include "Core/IAppConfig.h"
#include "Core/TDJuceThread.h"
#include "Engine/Engine.h"
#include "Model/Idea.h"
#include "Model/IdeaJsonFiles.h"
#include "Model/TDDocument.h"

namespace td
{
// Each tick of the idle timer leads here, and the pass only starts when every check in
// startIdlePass allows it.
void TDController::timerCallback() { DoIdleProcessing(); }

// Display mode 0 counts as the library page, the only case in which the pass renders a preview.
Result TDController::DoIdleProcessing()
{
    // The window is asked here, on the message thread; the pass itself
    // never calls it.
    return startIdlePass(m_view != nullptr && GetViewDisplayMode() == 0);
}

// Passes false, so this pass saves and syncs with the cloud but never renders a preview.
Result TDController::SaveInBackground() { return startIdlePass(false); }

Result TDController::startIdlePass(bool libraryPage)
{
    // m_idleCount is raised inside the pass itself, so this refuses while a pass is still running
    // its body or the controller is stopping.
    if (m_idleCount.load() > 0 || m_stopping.load())
        return Refused;
    if (m_engine == nullptr)
        return Refused;
    if (ITransport* transport = getTransport();
        transport != nullptr && (transport->IsRunning() || transport->IsCountingIn()))
        return Refused;
    if (m_recordingTrack.load() >= 0 || IsRenderingPreview())
        return Refused;

    // The previous thread object, whose run has ended, is moved here and destroyed on return,
    // after m_threadsMutex has been let go.
    std::unique_ptr<juce::Thread> finished;
    {
        std::lock_guard<std::mutex> lock(m_threadsMutex);
        // This covers the gap before a new thread has raised m_idleCount, so two passes never
        // overlap.
        if (m_idleThread != nullptr && m_idleThread->isThreadRunning())
            return Refused;
        finished = std::move(m_idleThread);
        m_idleThread = std::make_unique<TDJuceFunctionThread>(
            "idleProcessing", [this, libraryPage] { return idleThreadProc(libraryPage); });
        m_idleThread->startThread();
    }
    return Ok;
}

void TDController::WaitForIdleProcessing()
{
    juce::Thread* thread = nullptr;
    {
        std::lock_guard<std::mutex> lock(m_threadsMutex);
        thread = m_idleThread.get();
    }
    // Only the message thread replaces or deletes the idle thread object, so
    // it stays alive while the message thread waits for it here.
    jassert(IsMessageThread());
    // When the pass itself calls this, waiting would never end, so it returns at once; otherwise
    // the wait has no time limit.
    if (thread != nullptr && thread != juce::Thread::getCurrentThread())
        thread->waitForThreadToExit(-1);
}

int TDController::idleThreadProc(bool libraryPage)
{
    ++m_idleCount;
    // Lowers m_idleCount on every return path, including the early exits.
    struct Count
    {
        std::atomic<int>& count;
        ~Count() { --count; }
    } countGuard{m_idleCount};

    bool changed = false;
    {
        std::lock_guard<std::recursive_mutex> model(m_modelMutex);
        // Read before the save, because a save that succeeds clears the flag.
        changed = HasModelChanged();
    }
    const Result saved = AutoSaveModel();

    juce::Thread* self = juce::Thread::getCurrentThread();
    if ((self != nullptr && self->threadShouldExit()) || m_stopping.load())
        return 0;
    if (!libraryPage)
        return 0;

    juce::File preview;
    bool hasPreview = false;
    {
        std::lock_guard<std::recursive_mutex> model(m_modelMutex);
        if (m_document != nullptr)
        {
            if (Idea* idea = m_document->GetIdea())
            {
                preview = juce::File(juce::String::fromUTF8(idea->GetAudioFolder().c_str()))
                              .getChildFile(m_document->getFile().getFileNameWithoutExtension()
                                            + IAppConfig::GetInstance()->GetRenderAudioFileExt());
                hasPreview = IdeaHasPreview(idea->GetAttributes().GetDurationSeconds());
            }
        }
    }
    // The preview is rendered again when a changed idea was just written (that save deleted the
    // old preview) or when no preview file exists, and only if IdeaHasPreview allows it for the
    // idea's duration. An unchanged idea with its preview file present renders nothing.
    if (preview != juce::File() && ((changed && saved == Ok) || !preview.existsAsFile()) && hasPreview)
    {
        if (ITransport* transport = getTransport())
        {
            long long position = 0;
            if (transport->GetPosition(&position) == Ok)
                m_lastTransportPosition = position;
        }
        RenderPreview();
    }

    // Posted, and checked again on the message thread, because the view may have changed page by
    // the time it runs.
    onMessageThread([](TDController& c) {
        if (c.m_view != nullptr && c.m_view->GetDisplayMode() == 0
            && c.m_view->GetBlurbLocation() == SyncButton && !c.m_updateNoticePinned)
            c.m_view->HideBlurbMessage();
    });

    if ((self != nullptr && self->threadShouldExit()) || m_stopping.load())
        return 0;
    AutoSyncIdeasWithCloud();
    return 0;
}

Result TDController::AutoSaveModel()
{
    {
        std::lock_guard<std::recursive_mutex> model(m_modelMutex);
        if (m_document == nullptr || GetIdea() == nullptr)
            return NotFound;
    }
    // A save already running elsewhere makes this one return WriteFailed; a later tick tries
    // again.
    if (m_saveCount.load() != 0)
        return WriteFailed;
    if (ITransport* transport = getTransport())
    {
        if (transport->IsRunning() || transport->IsCountingIn())
            return Refused;
    }
    if (m_recordingTrack.load() >= 0)
        return Refused;
    juce::Uuid uuid = juce::Uuid::null();
    {
        std::lock_guard<std::recursive_mutex> model(m_modelMutex);
        // An unchanged idea returns Refused, so the pass then renders only when the preview file
        // is missing.
        if (!HasModelChanged())
            return Refused;
        if (Idea* idea = GetIdea())
            uuid = idea->GetAttributes().GetUuid();
    }
    // While the cloud client syncs this idea the document is not written; its changed flag stays
    // set for the next tick.
    if (m_cloudSync != nullptr && m_cloudSync->IsSyncing(uuid))
        return WriteFailed;
    return saveModel(true, {}, UnsavedBy::Save);
}

Result TDController::AutoSyncIdeasWithCloud()
{
    if (m_cloudSync == nullptr)
        return Refused;
    auto* config = IAppConfig::GetInstance();
    // Refused unless auto sync is allowed, a session key is set and IsSyncing with a null uuid is
    // false.
    if (!m_cloudSync->AllowAutoCloudSync() || config->GetApiSessionKey().empty()
        || m_cloudSync->IsSyncing(juce::Uuid::null()))
        return Refused;

    const juce::int64 last = config->GetLastSyncTime();
    std::set<juce::String> modified;
    const Result asked = m_cloudSync->GetIdeasModifiedAfter(last, modified);
    // Other failures fall through: the modified set is used only when the answer was Ok, and a
    // pending idea can still be synced.
    if (asked == Unavailable || asked == NotLoggedIn)
        return asked;

    // Taken from the start of the std::set, that is, the smallest uuid in its ordering.
    juce::Uuid first = juce::Uuid::null();
    {
        std::lock_guard<std::mutex> lock(m_pendingMutex);
        if (!m_pendingCloudSync.empty())
            first = *m_pendingCloudSync.begin();
    }

    Result result = Ok;
    // Changes in the cloud come first and are fetched since the last sync time, but not while the
    // open idea is itself syncing.
    if (asked == Ok && !modified.empty())
    {
        juce::Uuid open = juce::Uuid::null();
        {
            std::lock_guard<std::recursive_mutex> model(m_modelMutex);
            GetIdeaUuid(open);
        }
        if (!m_cloudSync->IsSyncing(open))
            result = m_cloudSync->SyncIdeasWithCloud(juce::Uuid::null(), true, true, last);
    }
    else if (!first.isNull())
    {
        onMessageThread([first](TDController& c) {
            if (c.m_view != nullptr)
                c.m_view->StartIdeaSync(first);
        });
        // Each pass hands at most one pending idea to the cloud client; later ticks take the
        // others.
        result = m_cloudSync->SyncIdeasWithCloud(first, true, true, 0);
    }

    if (result == Ok && !first.isNull())
    {
        std::lock_guard<std::mutex> lock(m_pendingMutex);
        m_pendingCloudSync.erase(first);
    }
    return result;
}
} // namespace td
