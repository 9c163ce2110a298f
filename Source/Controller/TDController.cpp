// The controller's class, lifecycle, window binding and the forwarding of
// notices, message boxes and cloud callbacks to the window.

#include "Controller/ControllerInternal.h"

#include "Controller/ControllerMessages.h"
#include "Controller/IdeaFolders.h"
#include "Controller/OpenIdeas.h"
#include "Core/DebugLog.h"
#include "Core/IAppConfig.h"
#include "Database/IdeaDatabase.h"
#include "Engine/Engine.h"
#include "Model/TDDocument.h"

#include <chrono>

namespace td
{
namespace
{
std::mutex& hooksMutex()
{
    static std::mutex lock;
    return lock;
}

CloudSyncFactory& defaultCloudFactory()
{
    static CloudSyncFactory factory;
    return factory;
}

std::function<void()>& appShutdownHook()
{
    static std::function<void()> hook;
    return hook;
}

std::function<std::vector<std::string>()>& iconNamesProvider()
{
    static std::function<std::vector<std::string>()> provider;
    return provider;
}

CloudSyncFactory currentDefaultFactory()
{
    std::lock_guard<std::mutex> lock(hooksMutex());
    return defaultCloudFactory();
}
} // namespace

// A message box that a worker thread waits on.
struct TDController::PendingAnswer
{
    juce::WaitableEvent done{true};
    std::atomic<int> answer{0};
};

void TDController::SetDefaultCloudSyncFactory(CloudSyncFactory factory)
{
    std::lock_guard<std::mutex> lock(hooksMutex());
    defaultCloudFactory() = std::move(factory);
}

void TDController::SetAppShutdownHook(std::function<void()> hook)
{
    std::lock_guard<std::mutex> lock(hooksMutex());
    appShutdownHook() = std::move(hook);
}

void TDController::SetIdeaIconNamesProvider(std::function<std::vector<std::string>()> provider)
{
    std::lock_guard<std::mutex> lock(hooksMutex());
    iconNamesProvider() = std::move(provider);
}

//==============================================================================
TDController::TDController(TDDocument* document, IMainView* view, bool withCloudSync)
{
    construct(document, view, withCloudSync ? currentDefaultFactory() : CloudSyncFactory());
}

TDController::TDController(TDDocument* document, IMainView* view, CloudSyncFactory cloudFactory)
{
    construct(document, view, std::move(cloudFactory));
}

void TDController::construct(TDDocument* document, IMainView* view, CloudSyncFactory cloudFactory)
{
    // Make the weak-reference master now, on the constructing thread, so that
    // posted messages only ever copy it.
    juce::WeakReference<TDController> self(this);
    juce::ignoreUnused(self);

    m_transcodeThread = std::make_unique<TranscodeThread>(*this);

    if (OpenIdeas::AddController() == 0)
        IAppConfig::GetInstance()->Initialise();

    IAppConfig::GetInstance()->GetViewAttributes(m_viewBounds, m_displayMode);
    m_viewBounds.setPosition(0, 0);

    m_engine = std::make_unique<Engine>();
    m_engine->SetController(this);
    m_engine->AddBounceProgressListener(this);

    m_document.reset(document);
    m_view = view;

    if (cloudFactory)
    {
        m_cloudSync = cloudFactory();
        if (m_cloudSync != nullptr)
            m_cloudSync->SetController(this, true);
    }

    if (m_view != nullptr)
    {
        {
            std::lock_guard<std::mutex> lock(m_viewRefMutex);
            m_viewRef = m_view;
        }
        m_view->SetController(this);
    }
    if (m_document != nullptr)
    {
        m_document->SetController(this);
        holdIdea(m_document->GetIdea() != nullptr && documentInIdeaFolder(m_document.get())
                     ? m_document->GetIdea()->GetAttributes().GetUuid()
                     : juce::Uuid::null());
    }
}

TDController::~TDController()
{
    TD_DBG("TDController: Destroying controller ");

    const int recording = m_recordingTrack.load();
    if (recording >= 0)
        StopRecording(recording);

    if (m_engine != nullptr)
    {
        if (ITransport* transport = m_engine->GetTransport())
            transport->Stop(false);
    }

    SetModel(nullptr);

    if (m_view != nullptr)
    {
        m_displayMode = m_view->GetDisplayMode();
        m_viewBounds = m_view->GetViewBounds();
        m_view->SetController(nullptr);
        m_view = nullptr;
        std::lock_guard<std::mutex> lock(m_viewRefMutex);
        m_viewRef = nullptr;
    }
    releasePendingAnswers();

    ShutdownController(true);
    shutdownThreads();
    if (m_engine != nullptr)
        m_engine->SetController(nullptr);

    releaseHeldIdea();
    // What was told while no window was open and no window showed: the host
    // unloads the plug-in, or the program quits, before an editor opened.
    for (const auto& notice : m_heldNotices)
        logUnseenNotice("no window opened before it closed", notice.title, notice.message);
    m_heldNotices.clear();
    if (OpenIdeas::RemoveController() == 0)
    {
        dbg_set_file_logger(nullptr, nullptr);
        IAppConfig::GetInstance()->Shutdown();
        std::function<void()> hook;
        {
            std::lock_guard<std::mutex> lock(hooksMutex());
            hook = appShutdownHook();
        }
        if (hook)
            hook();
    }

    m_cloudSync.reset();
    m_engine.reset();
    m_document.reset();
    masterReference.clear();
}

void TDController::shutdownThreads()
{
    stopTimer();
    std::unique_ptr<juce::Thread> idle;
    std::unique_ptr<juce::Thread> render;
    {
        std::lock_guard<std::mutex> lock(m_threadsMutex);
        idle = std::move(m_idleThread);
        render = std::move(m_renderPreviewThread);
    }
    // Workers finish their pass; they are never killed half way.
    if (idle != nullptr)
        idle->stopThread(-1);
    if (render != nullptr)
        render->stopThread(-1);
    if (m_transcodeThread != nullptr)
        m_transcodeThread->Stop();
}

//==============================================================================
Result TDController::StartupController()
{
    if (m_started.load())
        return Ok;
    m_stopping.store(false);

    m_viewBounds.setPosition(0, 0);
    Result result = Ok;
    auto* config = IAppConfig::GetInstance();

    // Copies of ideas that a killed process left half built, and folders
    // that deletes of an earlier version left behind.
    if (!m_isPreview)
    {
        RemoveAbandonedIdeaCopies();
        RemoveLeftoverIdeaFolders();
    }

    if (m_cloudSync != nullptr)
    {
        const juce::int64 lastSync = config->GetLastSyncTime();
        std::set<juce::String> changed;
        const Result r = m_cloudSync->GetIdeasModifiedAfter(lastSync, changed);
        if (r == Ok || r == NotFound)
        {
            m_cloudSync->SyncIdeasWithCloud(juce::Uuid::null(), m_cloudSync->AllowAutoCloudSync(), true, lastSync);
        }
        else
        {
            if (r == Refused)
            {
                TD_DBG("TDController::StartupController -- Login required for sync...");
                if (!IsIdeaLoaded(juce::Uuid::null()))
                    m_displayMode = 3;
            }
            else if (r == NotLoggedIn)
            {
                TD_DBG("TDController::StartupController -- Credentials expired. Login required...");
                config->SetApiSessionKey("");
                m_displayMode = 3;
            }
            OnJsonCloudSyncComplete(m_cloudSync->EnumerateLatestIdeasJsonFiles());
            result = r;
        }
    }

    if (m_displayMode == 1 && !IsIdeaLoaded(juce::Uuid::null()))
        m_displayMode = 0;

    if (m_view != nullptr)
    {
        onMessageThread([](TDController& c) {
            if (c.m_view == nullptr)
                return;
            c.SetViewDisplayMode(c.m_displayMode);
            c.m_viewBounds = c.m_view->GetViewBounds();
        });
    }

    m_started.store(true);

    if (m_cloudSync != nullptr && m_view != nullptr)
    {
        int interval = config->GetIdleTimerFrequency();
        if (interval < kMinIdleIntervalMs)
            interval = kDefaultIdleIntervalMs;
        onMessageThread([interval](TDController& c) { c.startTimer(interval); });
        config->SetIsInitialLaunch(false);
        config->Save();
    }
    return result;
}

void TDController::ShutdownController(bool waitForLibrarySync)
{
    if (!m_started.load())
        return;

    // No new idle pass or preview render starts from here on; a sync that
    // is not waited for is cancelled before the workers are joined, so that
    // an idle pass inside it ends.
    m_stopping.store(true);
    stopTimer();
    if (m_cloudSync != nullptr && !waitForLibrarySync)
        m_cloudSync->CancelIdeaSync(juce::Uuid::null());
    // Workers first: an idle pass or a conversion still uses the engine, the
    // cloud client and the document.
    std::unique_ptr<juce::Thread> idle;
    {
        std::lock_guard<std::mutex> lock(m_threadsMutex);
        idle = std::move(m_idleThread);
    }
    if (idle != nullptr)
        idle->stopThread(-1);
    WaitForPreviewRenderCompletion();
    WaitForTranscodes(juce::Uuid::null(), 60000);

    SetModel(nullptr);

    if (m_cloudSync != nullptr)
    {
        if (!waitForLibrarySync)
            m_cloudSync->CancelIdeaSync(juce::Uuid::null());
        m_cloudSync->SetController(nullptr, waitForLibrarySync);
    }
    if (m_view != nullptr)
        m_view->SetController(nullptr);
    releasePendingAnswers();

    if (m_transcodeThread != nullptr)
        m_transcodeThread->Stop();
    m_cloudSync.reset();

    if (m_engine != nullptr)
    {
        m_engine->RemoveBounceProgressListener(this);
        m_engine->Finalize();
        m_engine->SetController(nullptr);
        m_engine.reset();
    }

    m_started.store(false);
    if (m_view != nullptr)
        m_viewBounds = m_view->GetViewBounds();
}

void TDController::QuitRequested()
{
    const int recording = m_recordingTrack.load();
    if (recording >= 0)
    {
        StopRecording(recording);
        if (ITransport* transport = getTransport())
            transport->Pause();
    }
    SetModel(nullptr);
    if (m_cloudSync != nullptr && m_cloudSync->IsSyncing(juce::Uuid::null()))
    {
        // A pass waiting for the download handshake leaves that idea while
        // the message thread waits here; the wait is bounded so that a
        // stalled network cannot hang the host.
        m_cloudSync->WaitForSyncCompletion(juce::Uuid::null(), 30000);
    }
    ShutdownController(false);
}

//==============================================================================
IEngine* TDController::GetEngineController() { return m_engine.get(); }

IDatabaseController* TDController::GetDatabaseController() { return &IdeaDatabase::Instance(); }

ICloudSyncController* TDController::GetCloudSyncController() { return m_cloudSync.get(); }

Idea* TDController::GetIdea() const noexcept
{
    return m_document != nullptr ? m_document->GetIdea() : nullptr;
}

//==============================================================================
void TDController::SetView(IMainView* newView)
{
    if (newView == m_view)
        return;

    if (m_view != nullptr)
    {
        m_displayMode = m_view->GetDisplayMode();
        m_viewBounds = m_view->GetViewBounds();
        // The window that goes shows no wait for a placeholder: it would not
        // hear of the placeholder's end.
        bool placeholder = false;
        {
            std::lock_guard<std::recursive_mutex> model(m_modelMutex);
            placeholder = m_placeholder;
        }
        if (placeholder)
            m_view->ShowIdeaSyncWait(false);
        m_view->SetController(nullptr);
        if (newView == nullptr)
        {
            if (IsIdeaLoaded(juce::Uuid::null()))
                m_view->UnloadModel();
            m_view = nullptr;
            {
                std::lock_guard<std::mutex> lock(m_viewRefMutex);
                m_viewRef = nullptr;
            }
            releasePendingAnswers();
            return;
        }
    }

    m_view = newView;
    {
        std::lock_guard<std::mutex> lock(m_viewRefMutex);
        m_viewRef = newView;
    }
    releasePendingAnswers();
    if (newView == nullptr)
        return;

    newView->SetController(this);
    if (IsIdeaLoaded(juce::Uuid::null()))
        newView->OnModelLoaded();
    // A placeholder open while no window was bound (its download began
    // behind a closed editor) is shown as what it is: the wait for the
    // download, never an empty idea.
    bool placeholder = false;
    {
        std::lock_guard<std::recursive_mutex> model(m_modelMutex);
        placeholder = m_placeholder;
    }
    if (placeholder)
        newView->ShowIdeaSyncWait(true);

    if (m_viewBounds.getWidth() > 0 && m_viewBounds.getHeight() > 0)
    {
        if (m_displayMode == 1 && !IsIdeaLoaded(juce::Uuid::null()))
            m_displayMode = 0;
        SetViewDisplayMode(m_displayMode);
    }
    m_displayMode = newView->GetDisplayMode();
    m_viewBounds = newView->GetViewBounds();

    // What the user was told while no window was bound.
    std::vector<HeldNotice> held;
    held.swap(m_heldNotices);
    for (const auto& notice : held)
        newView->ShowMessageBox(Message, notice.icon, notice.title, notice.message, [](int) {});
}

void TDController::SetViewDisplayMode(int mode)
{
    if (m_view == nullptr)
    {
        m_displayMode = mode;
        return;
    }
    if (mode == 1 && !(IsIdeaLoaded(juce::Uuid::null()) && documentInIdeaFolder(m_document.get())))
        mode = 0;

    if (mode != m_view->GetDisplayMode())
    {
        if (m_view->GetBlurbLocation() == SyncButton)
            HideBlurbMessage();
        const int recording = m_recordingTrack.load();
        if (recording >= 0)
        {
            StopRecording(recording);
            if (ITransport* transport = getTransport())
                transport->Pause();
        }
    }
    m_view->SetDisplayMode(mode);
    CheckForProductUpdate();
    m_displayMode = mode;
}

int TDController::GetViewDisplayMode() const
{
    return m_view != nullptr ? m_view->GetDisplayMode() : m_displayMode;
}

bool TDController::IsViewLandscape() const { return m_view != nullptr && m_view->IsLandscape(); }

void TDController::SetViewBounds(const juce::Rectangle<int>& bounds) { m_viewBounds = bounds; }

juce::Rectangle<int> TDController::GetViewBounds() const { return m_viewBounds; }

std::vector<std::string> TDController::GetIdeaIconNames()
{
    std::function<std::vector<std::string>()> provider;
    {
        std::lock_guard<std::mutex> lock(hooksMutex());
        provider = iconNamesProvider();
    }
    return provider ? provider() : std::vector<std::string>{};
}

std::vector<juce::Colour> TDController::GetIconColors()
{
    if (m_view == nullptr || !juce::MessageManager::getInstance()->isThisTheMessageThread())
        return {};
    return m_view->GetIdeaColours();
}

void TDController::CheckForProductUpdate()
{
    m_updateNoticePinned = false;
    if (!m_canShowUpdateNotice || GetViewDisplayMode() != 0 || m_cloudSync == nullptr)
        return;
    juce::String url;
    juce::String version;
    if (m_cloudSync->GetProductUpdateInfo(url, version) == Ok)
    {
        ShowBlurbMessage("A Tidemark update is available", version.toStdString(), url.toStdString(), SyncButton);
        m_canShowUpdateNotice = false;
        m_updateNoticePinned = true;
    }
}

//==============================================================================
// Transport listener: nothing to do beyond the count-in hook.
void TDController::SetTransportTime(const Time& t) { juce::ignoreUnused(t); }
void TDController::SnapTransportTime(const Time& t) { juce::ignoreUnused(t); }
void TDController::TransportStart() {}
void TDController::TransportStop() {}

//==============================================================================
bool TDController::onMessageThread(std::function<void(TDController&)> fn)
{
    auto* mm = juce::MessageManager::getInstanceWithoutCreating();
    if (mm != nullptr && mm->isThisTheMessageThread())
    {
        fn(*this);
        return true;
    }
    // A preview controller has no window and lives and dies on the thread
    // that renders with it: nothing of it is left for the message thread,
    // which could run it while that thread deletes the controller.
    if (mm == nullptr || m_isPreview)
        return false;
    juce::WeakReference<TDController> weak(this);
    return juce::MessageManager::callAsync([weak, fn = std::move(fn)]() {
        if (auto* controller = weak.get())
            fn(*controller);
    });
}

void TDController::releasePendingAnswers()
{
    std::set<std::shared_ptr<PendingAnswer>> pending;
    {
        std::lock_guard<std::mutex> lock(m_answersMutex);
        pending.swap(m_pendingAnswers);
    }
    for (auto& answer : pending)
        answer->done.signal();
}

int TDController::AskUser(MessageBoxType type, juce::MessageBoxIconType icon, const juce::String& title,
                          const juce::String& message)
{
    auto* mm = juce::MessageManager::getInstanceWithoutCreating();
    if (mm == nullptr)
    {
        logUnseenNotice("no window can show it", title, message);
        return 0;
    }
    if (mm->isThisTheMessageThread())
    {
        ShowMessageBox(type, icon, title, message, nullptr);
        return 0;
    }
    auto answer = std::make_shared<PendingAnswer>();
    {
        std::lock_guard<std::mutex> lock(m_answersMutex);
        m_pendingAnswers.insert(answer);
    }
    const bool posted = onMessageThread([answer, type, icon, title, message](TDController& c) {
        if (c.m_view == nullptr)
        {
            if (type == Message)
                c.holdNotice(icon, title, message);
            std::lock_guard<std::mutex> lock(c.m_answersMutex);
            c.m_pendingAnswers.erase(answer);
            answer->done.signal();
            return;
        }
        c.m_view->ShowMessageBox(type, icon, title, message, [answer, weak = juce::WeakReference<TDController>(&c)](int a) {
            answer->answer.store(a);
            if (auto* controller = weak.get())
            {
                std::lock_guard<std::mutex> lock(controller->m_answersMutex);
                controller->m_pendingAnswers.erase(answer);
            }
            answer->done.signal();
        });
    });
    if (!posted)
    {
        // Nothing will ever show it (a preview controller has no window and
        // posts nothing): answered at once, as with no window.
        {
            std::lock_guard<std::mutex> lock(m_answersMutex);
            m_pendingAnswers.erase(answer);
        }
        logUnseenNotice("no window can show it", title, message);
        return 0;
    }
    // Released with 0 when the window or the controller goes first. The
    // controller can go while the message for the box is still queued: the
    // posted call then never runs, so wait in slices and look.
    juce::WeakReference<TDController> weak(this);
    while (!answer->done.wait(100))
    {
        std::lock_guard<std::mutex> lock(m_answersMutex);
        if (m_pendingAnswers.count(answer) == 0)
            break;
    }
    return answer->answer.load();
}

//==============================================================================
void TDController::ShowMessageBox(MessageBoxType type, juce::MessageBoxIconType icon, const juce::String& title,
                                  const juce::String& message, std::function<void(int)> callback)
{
    if (!callback && juce::MessageManager::getInstanceWithoutCreating() != nullptr
        && !juce::MessageManager::getInstance()->isThisTheMessageThread())
    {
        AskUser(type, icon, title, message);
        return;
    }
    if (!onMessageThread([type, icon, title, message, callback = std::move(callback)](TDController& c) mutable {
            if (c.m_view != nullptr)
                c.m_view->ShowMessageBox(type, icon, title, message, std::move(callback));
            else if (type == Message)
                c.holdNotice(icon, title, message);
        }))
        logUnseenNotice("no window can show it", title, message);
}

void TDController::tellIdeaNotSaved(UnsavedBy by, const juce::Uuid& uuid, const juce::String& name)
{
    {
        std::lock_guard<std::recursive_mutex> model(m_modelMutex);
        const bool told = m_unsavedTold == uuid;
        m_unsavedTold = uuid;
        if (told && by != UnsavedBy::Close)
            return;
    }
    const juce::String lost = "what changed since it was last saved";
    juce::String text = "'" + name + "' could not be saved";
    if (by == UnsavedBy::Close)
        text << ", so it stays open: closing it now would lose " << lost << ".";
    else
        text << ": " << lost << " is not on the disk yet, and closing the plug-in or the program now would lose it.";
    if (by == UnsavedBy::Resync)
        text << " Its latest changes will not be sent to the cloud either.";
    if (by == UnsavedBy::Save)
        text << " Free some space on the disk; it is saved again on its own once there is room.";
    else
        text << " Free some space on the disk, then try again.";

    if (by == UnsavedBy::Close)
    {
        ShowMessageBox(Message, juce::MessageBoxIconType::WarningIcon, kIdeaNotSavedTitle, text, nullptr);
        return;
    }
    // A save off the message thread (the idle pass's) goes on at once: the
    // notice is shown there later, and nothing waits for it.
    if (!onMessageThread([text](TDController& c) {
            c.ShowMessageBox(Message, juce::MessageBoxIconType::WarningIcon, kIdeaNotSavedTitle, text, nullptr);
        }))
        logUnseenNotice("no window can show it", kIdeaNotSavedTitle, text);
}

void TDController::holdNotice(juce::MessageBoxIconType icon, const juce::String& title, const juce::String& message)
{
    for (const auto& held : m_heldNotices)
        if (held.title == title && held.message == message)
            return;
    if (m_heldNotices.size() >= kHeldNoticeLimit)
    {
        logUnseenNotice("more notices came while no window was open", m_heldNotices.front().title,
                        m_heldNotices.front().message);
        m_heldNotices.erase(m_heldNotices.begin());
    }
    m_heldNotices.push_back({icon, title, message});
}

void TDController::logUnseenNotice(const char* why, const juce::String& title, const juce::String& message)
{
    TD_DBG("TDController: not shown (" << why << "): " << title << ": " << message);
}

void TDController::ShowBlurbMessage(const std::string& text, BlurbMessageLocation location)
{
    onMessageThread([text, location](TDController& c) {
        if (c.m_view == nullptr || (location == SyncButton && c.m_updateNoticePinned))
            return;
        c.m_view->ShowBlurbMessage(text, location);
    });
}

void TDController::ShowBlurbMessage(const std::string& text, const std::string& linkText, const std::string& link,
                                    BlurbMessageLocation location)
{
    onMessageThread([text, linkText, link, location](TDController& c) {
        if (c.m_view != nullptr)
            c.m_view->ShowBlurbMessage(text, linkText, link, location);
    });
}

void TDController::ShowBlurbMessage(const std::string& text, const std::string& buttonText,
                                    BlurbMessageLocation location)
{
    onMessageThread([text, buttonText, location](TDController& c) {
        if (c.m_view != nullptr)
            c.m_view->ShowBlurbMessage(text, buttonText, location);
    });
}

void TDController::HideBlurbMessage()
{
    onMessageThread([](TDController& c) {
        c.m_updateNoticePinned = false;
        if (c.m_view != nullptr)
            c.m_view->HideBlurbMessage();
    });
}

ITDController::BlurbMessageLocation TDController::GetBlurbLocation()
{
    if (m_view == nullptr || !juce::MessageManager::getInstance()->isThisTheMessageThread())
        return SyncButton;
    return m_view->GetBlurbLocation();
}

void TDController::SetTimelineSliderPos(Time position)
{
    onMessageThread([position](TDController& c) {
        if (c.m_view != nullptr)
            c.m_view->SetTimelineSliderPos(position);
    });
}

void TDController::UpdateSampleWindow(int samples)
{
    onMessageThread([samples](TDController& c) {
        if (c.m_view != nullptr)
            c.m_view->UpdateSampleWindow(samples);
    });
}

void TDController::SetTrackFxVisible(bool visible)
{
    onMessageThread([visible](TDController& c) {
        if (c.m_view != nullptr)
            c.m_view->SetTrackFxVisible(visible);
    });
}

//==============================================================================
bool TDController::IsIdeaPendingSync(const juce::Uuid& uuid) const
{
    {
        std::lock_guard<std::mutex> lock(m_pendingMutex);
        if (uuid.isNull() && !m_pendingCloudSync.empty())
            return true;
        if (m_pendingCloudSync.count(uuid) != 0)
            return true;
    }
    if (m_cloudSync == nullptr)
        return false;
    if (!uuid.isNull() && m_cloudSync->IsIdeaPendingSync(uuid))
        return true;
    return m_cloudSync->IsSyncing(uuid);
}

void TDController::OnIdeaSyncBegin(const juce::Uuid& uuid, IdeaSyncType type, juce::uint64 beginToken)
{
    (new IdeaSyncMessage(type == Download ? IdeaSyncMessage::DownloadBegins : IdeaSyncMessage::UploadBegins, this,
                         uuid, beginToken))
        ->post();
}

void TDController::retryBeginsAfterTakes()
{
    std::vector<std::pair<juce::Uuid, juce::uint64>> waiting;
    waiting.swap(m_beginsAfterTakes);
    for (const auto& [uuid, token] : waiting)
        (new IdeaSyncMessage(IdeaSyncMessage::DownloadBegins, this, uuid, token))->post();
}

void TDController::OnIdeaSyncEnd(const juce::Uuid& uuid, IdeaSyncType type, SyncEnd how)
{
    (new IdeaSyncMessage(type == Download ? IdeaSyncMessage::DownloadEnds : IdeaSyncMessage::UploadEnds, this, uuid,
                         0, how))
        ->post();
}

void TDController::OnJsonCloudSyncComplete(const std::set<juce::File>& files)
{
    // Called on cloud threads: the window is asked on the message thread.
    // The notice goes up first and the rebuild is posted behind it, so the
    // calling thread is never held.
    IDatabaseController* database = GetDatabaseController();
    onMessageThread([files, database](TDController& c) {
        if (files.size() > 25 && c.GetViewDisplayMode() == 0)
            c.ShowBlurbMessage("Updating Ideas\nPlease wait...", SyncButton);
        (new DatabaseSyncMessage(files, &c, database))->post();
    });
}

void TDController::OnAccountCreated(AccountStatus status)
{
    onMessageThread([status](TDController& c) {
        if (c.m_view != nullptr)
            c.m_view->OnAccountCreated(status);
    });
}

void TDController::OnLogIn(bool success)
{
    onMessageThread([success](TDController& c) {
        if (c.m_view != nullptr)
            c.m_view->OnLogIn(success);
    });
}

bool TDController::BWAccountLogIn(std::string user, std::string password, bool checkApproval)
{
    if (m_cloudSync == nullptr)
        return false;
    const std::string key = m_cloudSync->UpdateApiSessionKey(std::move(user), std::move(password));
    if (key.empty())
        return false;
    m_cloudSync->PromptSyncIdeasWithCloud(juce::Uuid::null(), true, 0, checkApproval);
    return true;
}

void TDController::OnLanguageAndCountriesUpdated(const std::map<int, std::string>& languages,
                                                 const std::map<std::string, std::string>& countries)
{
    onMessageThread([languages, countries](TDController& c) {
        if (c.m_view != nullptr)
            c.m_view->UpdateLanguagesAndCountries(languages, countries);
    });
}

//==============================================================================
void TDController::HandleDatabaseSync(const std::set<juce::File>& files, IDatabaseController* database)
{
    if (database != nullptr)
        database->DoFullSync(files);

    juce::Uuid uuid = juce::Uuid::null();
    if (GetIdeaUuid(uuid) == Ok && database != nullptr)
    {
        TDDatabase::IdeaProperties record;
        // Removed from under the library (no record, no file); an idea whose
        // changes no save has written yet (a new one on a full disk) is the
        // user's work, not a removed idea, and stays.
        if (database->GetIdea(uuid.toString().toStdString(), record) != Ok && !juce::File(GetModelPath()).existsAsFile()
            && !HasModelChanged() && UnloadModel() != Ok)
            TD_DBG("TDController: an idea removed from the library stays open");
    }
    if (GetBlurbLocation() == SyncButton)
        HideBlurbMessage();
    CheckForProductUpdate();
}

void TDController::HandleIdeaSync(int state, const juce::Uuid& uuid, juce::uint64 beginToken, SyncEnd how)
{
    switch (state)
    {
        case IdeaSyncMessage::UploadEnds:
            if (m_view != nullptr)
                m_view->OnUploadIdeaEnd(uuid);
            break;

        case IdeaSyncMessage::DownloadBegins:
        {
            // The download waits for this answer: give it always, also
            // without a window, or the pass would wait for ever.
            // An answer left for later (the gate was busy, or a take was on
            // its way into the idea) whose stage has given up meanwhile: no
            // download comes, and the open idea stays as it is.
            if (beginToken != 0 && m_cloudSync != nullptr && !m_cloudSync->IsAwaitingSyncBegin(beginToken))
            {
                TD_DBG("TDController: a download begin whose stage gave up is not answered");
                break;
            }
            bool release = true;
            bool copyFailed = false;
            CopyRefused whyNotCopied = CopyRefused::Files;
            juce::String keptName;
            {
                // Whether the download replaces the open idea, and what
                // becomes of its unsaved work, is decided under the idea
                // gate, which a bounce or merge holds to its end (the edits
                // are known only after it). The window does not wait for
                // that: while another thread holds the gate, the begin is
                // handled again once the gate is free.
                juce::WeakReference<TDController> weak(this);
                IdeaGateHold gate(*this, [weak, uuid, beginToken] {
                    if (juce::MessageManager::getInstanceWithoutCreating() != nullptr)
                        juce::MessageManager::callAsync([weak, uuid, beginToken] {
                            if (auto* controller = weak.get())
                                controller->HandleIdeaSync(IdeaSyncMessage::DownloadBegins, uuid, beginToken);
                        });
                });
                if (gate.Busy())
                    break;
                juce::Uuid open = juce::Uuid::null();
                const bool downloadsOpenIdea = !uuid.isNull() && GetIdeaUuid(open) == Ok && open == uuid;
                // A take the host stopped is in the idea before the download
                // decides what becomes of it.
                if (downloadsOpenIdea && gate.Entered())
                    finishStoppedTakes();
                bool takesOnTheirWay = false;
                if (downloadsOpenIdea && gate.Entered() && !m_placeholder)
                {
                    std::lock_guard<std::recursive_mutex> model(m_modelMutex);
                    takesOnTheirWay = hasTakesOnTheirWay(open);
                }
                if (!gate.Entered())
                {
                    release = !downloadsOpenIdea;
                }
                else if (takesOnTheirWay)
                {
                    // A take is being kept or converted into the idea: the
                    // window does not wait for it. The begin is answered
                    // once the take is in (the stage waits for its answer).
                    TD_DBG("TDController: a download of the open idea waits until its take is in it");
                    m_beginsAfterTakes.emplace_back(uuid, beginToken);
                    break;
                }
                else if (downloadsOpenIdea && !m_placeholder && hasUnsavedWork())
                {
                    // The download replaces the idea's file: its unsaved work
                    // (edits, a take that runs) is kept as a copy (a new idea,
                    // which stays open, the take going on in it) before the
                    // download goes on. Written locally only: the cloud steps
                    // of a save would wait for this very pass.
                    std::string name;
                    GetIdeaName(name);
                    keptName = juce::String::fromUTF8(name.c_str());
                    juce::File copy;
                    const Result r = keepOpenIdeaAsCopy(copy, &whyNotCopied);
                    if (r == Ok)
                    {
                        const juce::Uuid copyUuid(copy.getFileNameWithoutExtension());
                        TD_DBG("TDController: unsaved work of a downloading idea kept as " << copy.getFullPathName());
                        OnModelLoaded();
                        if (m_view != nullptr)
                            m_view->SelectIdea(copyUuid, false);
                    }
                    else
                    {
                        // Without the copy the download would overwrite the
                        // edits: it is held back, and the idea stays open
                        // exactly as it is. A copy refused because a take is
                        // still on its way into the idea is no failure to
                        // tell: the next pass tries again.
                        TD_DBG("ERROR: TDController: the unsaved edits of a downloading idea could not be copied ("
                               << r << "); the download is held back");
                        release = false;
                        copyFailed = r != Refused;
                    }
                }
                else if (downloadsOpenIdea && !m_placeholder)
                {
                    // The download replaces it, window or not, however long
                    // it is: it is saved locally (the cloud steps of a save
                    // would wait for this very pass) and stands as a
                    // placeholder until the download ends, never written
                    // over what the download brings.
                    standInForDownload(uuid);
                }
            }
            if (!release)
            {
                // The pass leaves the idea for a later one.
                if (m_cloudSync != nullptr)
                    m_cloudSync->CancelIdeaSync(uuid);
                if (copyFailed)
                    ShowMessageBox(Message, juce::MessageBoxIconType::WarningIcon, "Idea Sync",
                                   "A newer version of '" + keptName
                                       + "' is in the cloud, but your unsaved changes to it could not be kept as a "
                                         "copy: "
                                       + describeCopyRefusal(whyNotCopied)
                                       + ". The idea stays open as it is and was not downloaded. "
                                       + (whyNotCopied == CopyRefused::RunningTake
                                              ? "Stop the take; the download will be tried again later."
                                              : "Free some disk space and save it; the download will be tried "
                                                "again later."),
                                   nullptr);
                break;
            }
            if (m_view != nullptr)
                m_view->StartIdeaSync(uuid);
            if (m_cloudSync != nullptr)
                m_cloudSync->SignalSyncBegin(beginToken);
            break;
        }

        case IdeaSyncMessage::DownloadEnds:
        {
            // The idea open for the download (a placeholder), or open and
            // unchanged, is opened again from what is on disk now: what the
            // download brought, or, when it failed or was cancelled, what
            // was there. Window or not.
            bool finishWait = false;
            bool endsItsIdea = false;
            Idea* idea = GetIdea();
            if (idea != nullptr && !uuid.isNull() && idea->GetAttributes().GetUuid() == uuid && !hasUnsavedWork())
            {
                const juce::File file(GetModelPath());
                const juce::Time fileTime = file.existsAsFile() ? file.getLastModificationTime() : juce::Time(0);
                if ((m_placeholder && file.existsAsFile()) || idea->GetAttributes().GetModificationTime() < fileTime)
                {
                    TD_DBG("TDController: Sync complete, re-loading idea: " << file.getFullPathName());
                    const int page = GetViewDisplayMode();
                    const juce::String name = ideaNameForNotice(uuid);
                    // Close it first, so that its own mark does not refuse the
                    // reload. Another instance's download that is putting the
                    // idea's files in place now keeps a placeholder waiting
                    // for it (CreateOrLoadModel).
                    Result reloaded = UnloadModel();
                    if (reloaded == Ok)
                        reloaded = CreateOrLoadModel(file.getFullPathName(), true, uuid, false);
                    if (reloaded != Ok)
                        TD_DBG("Failed to re-load idea (" << reloaded << "): " << file.getFullPathName());
                    if (reloaded == InUse)
                        tellIdeaNotOpened(IdeaNotOpened::InUseElsewhere, name);
                    if (page == 1 && m_view != nullptr)
                        SetViewDisplayMode(1);
                }
                finishWait = true;
                endsItsIdea = true;
            }
            else if (idea != nullptr && uuid.isNull())
            {
                finishWait = true;
            }
            bool placeholder = false;
            bool awaitsCloudHere = false;
            {
                std::lock_guard<std::recursive_mutex> model(m_modelMutex);
                placeholder = m_placeholder;
                awaitsCloudHere = m_placeholderAwaitsCloudHere;
            }
            if (finishWait && placeholder && !awaitsCloudHere && endsItsIdea
                && IsIdeaLockHeldHere(ideaFolderOf(uuid)) != IdeaLockHeldHere::No)
            {
                // Another download here is putting the idea's files in
                // place: the placeholder waits for it.
                {
                    std::lock_guard<std::recursive_mutex> model(m_modelMutex);
                    m_placeholderAwaitsCloudHere = true;
                }
                openOnceLetGo(uuid);
                awaitsCloudHere = true;
            }
            // The wait ended with the placeholder (setModel); one that
            // stays, the download having brought nothing, is closed here,
            // window or not (a window bound later would show a wait that
            // never ends). The musician is told why, unless the cloud
            // client's notice of the failure has (held for the next window
            // when none is bound), or the musician cancelled the sync.
            if (finishWait && !awaitsCloudHere && (m_view != nullptr || (placeholder && endsItsIdea))
                && GetTrackCount() == 0)
            {
                const juce::String name = placeholder ? ideaNameForNotice(uuid) : juce::String();
                if (UnloadModel() == Ok)
                {
                    SetViewDisplayMode(0);
                    if (placeholder && endsItsIdea && how == SyncEnd::Untold)
                        tellIdeaNotOpened(IdeaNotOpened::DidNotArrive, name);
                }
            }
            if (m_view != nullptr)
                m_view->OnDownloadIdeaEnd(uuid);
            break;
        }

        default:
            break;
    }
}
} // namespace td
