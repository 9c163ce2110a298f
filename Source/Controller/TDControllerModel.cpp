// The open idea: creating, opening, binding, saving and closing it.

#include "Controller/ControllerInternal.h"
#include "Controller/OpenIdeas.h"
#include "Core/DebugLog.h"
#include "Core/IAppConfig.h"
#include "Engine/Engine.h"
#include "Engine/IdeaSink.h"
#include "Model/Idea.h"
#include "Model/TDDocument.h"
#include "Model/Track.h"

namespace td
{
void TDController::noteStreamHold(juce::int64 ns, bool graphSwap) noexcept
{
    auto& longest = graphSwap ? m_longestSwapHoldNs : m_longestStreamHoldNs;
    juce::int64 previous = longest.load();
    while (ns > previous && !longest.compare_exchange_weak(previous, ns))
    {
    }
}

bool TDController::enterIdeaGate(bool operation)
{
    std::unique_lock<std::mutex> lock(m_gateMutex);
    const std::thread::id self = std::this_thread::get_id();
    if (m_gateDepth > 0 && m_gateOwner == self)
    {
        if (!operation && m_gateOperations > 0)
            return false;
        ++m_gateDepth;
        if (operation)
            ++m_gateOperations;
        return true;
    }
    if (m_gateDepth > 0 && m_gateWaitHook)
    {
        const auto hook = m_gateWaitHook;
        lock.unlock();
        hook();
        lock.lock();
    }
    m_gateFree.wait(lock, [this] { return m_gateDepth == 0; });
    m_gateOwner = self;
    m_gateDepth = 1;
    m_gateOperations = operation ? 1 : 0;
    return true;
}

void TDController::leaveIdeaGate(bool operation)
{
    std::vector<std::function<void()>> whenFree;
    {
        std::lock_guard<std::mutex> lock(m_gateMutex);
        if (operation)
            --m_gateOperations;
        if (--m_gateDepth == 0)
        {
            m_gateOwner = std::thread::id();
            m_gateFree.notify_all();
            whenFree.swap(m_gateFreeCallbacks);
        }
    }
    for (auto& callback : whenFree)
        callback();
}

TDController::GateTry TDController::tryEnterIdeaGate(std::function<void()> whenFree)
{
    std::function<void()> hook;
    {
        std::lock_guard<std::mutex> lock(m_gateMutex);
        const std::thread::id self = std::this_thread::get_id();
        if (m_gateDepth == 0 || m_gateOwner == self)
        {
            if (m_gateDepth > 0 && m_gateOperations > 0)
                return GateTry::Refused;
            if (m_gateDepth == 0)
            {
                m_gateOwner = self;
                m_gateOperations = 0;
            }
            ++m_gateDepth;
            return GateTry::Entered;
        }
        m_gateFreeCallbacks.push_back(std::move(whenFree));
        hook = m_gateWaitHook;
    }
    if (hook)
        hook();
    return GateTry::Busy;
}

bool TDController::documentInIdeaFolder(const TDDocument* document) const
{
    return document != nullptr && TDDocument::IsInIdeasFolderLayout(document->getFile());
}

juce::File TDController::libraryFolderFor(const juce::File& path) const
{
    // Not created: this is only a comparison.
    return juce::File(IAppConfig::GetInstance()->GetIdeasFolder()).getChildFile(path.getFileNameWithoutExtension());
}

void TDController::holdIdea(const juce::Uuid& uuid)
{
    if (uuid == m_heldIdea)
        return;
    releaseHeldIdea();
    if (uuid.isNull())
        return;
    OpenIdeas::Acquire(uuid, m_isPreview ? OpenIdeas::Hold::Reader : OpenIdeas::Hold::Owner);
    m_heldIdea = uuid;
    // The lock file speaks for the idea to the other plug-in format's
    // library and to other processes sharing the ideas folder. A placeholder
    // holds none: the download it waits for puts the idea's files in place
    // holding that lock itself, and the idea is opened again (and locked)
    // once the download has ended.
    if (!m_isPreview && !m_placeholder)
    {
        m_heldIdeaClaimed = OpenIdeas::Claim(uuid, ideaFolderOf(uuid));
        if (!m_heldIdeaClaimed)
            TD_DBG("TDController: idea " << uuid.toString() << " is open in another plug-in instance or program");
    }
}

void TDController::releaseHeldIdea()
{
    if (m_heldIdea.isNull())
        return;
    if (m_heldIdeaClaimed)
        OpenIdeas::Unclaim(m_heldIdea);
    m_heldIdeaClaimed = false;
    OpenIdeas::Release(m_heldIdea, m_isPreview ? OpenIdeas::Hold::Reader : OpenIdeas::Hold::Owner);
    m_heldIdea = juce::Uuid::null();
}

juce::File TDController::ideaFolderOf(const juce::Uuid& uuid) const
{
    return juce::File(IAppConfig::GetInstance()->GetIdeasFolder()).getChildFile(uuid.toString());
}

bool TDController::IsIdeaInUseElsewhere(const juce::Uuid& uuid) const
{
    if (uuid.isNull())
        return false;
    const int holders = OpenIdeas::Holders(uuid);
    if (holders > (uuid == m_heldIdea ? 1 : 0))
        return true;
    return OpenIdeas::IsClaimedElsewhere(uuid, ideaFolderOf(uuid));
}

bool TDController::isIdeaHeldByOthers(const juce::Uuid& uuid)
{
    // A preview this controller is rendering ends first. A render anywhere
    // in this library (this controller's, the cloud client's, another
    // instance's) only reads the idea: it never makes it look in use
    // elsewhere, and an open waits for it (IdeaReservation).
    if (IsMessageThread() || onIdleThread())
        WaitForPreviewRenderCompletion();
    if (uuid.isNull())
        return false;
    if (OpenIdeas::Owners(uuid) > (uuid == m_heldIdea ? 1 : 0))
        return true;
    return OpenIdeas::IsClaimedElsewhere(uuid, ideaFolderOf(uuid));
}

//==============================================================================
juce::String TDController::GetModelPath() const
{
    return m_document != nullptr ? m_document->getFile().getFullPathName() : juce::String();
}

bool TDController::HasModelChanged() const
{
    return m_document != nullptr && m_document->hasChangedSinceSaved();
}

void TDController::AddModelChangedListener(ModelChangedListener* listener)
{
    if (listener == nullptr)
        return;
    std::lock_guard<std::recursive_mutex> lock(m_listenersMutex);
    m_modelChangedListeners.add(listener);
}

void TDController::RemoveModelChangedListener(ModelChangedListener* listener)
{
    std::lock_guard<std::recursive_mutex> lock(m_listenersMutex);
    m_modelChangedListeners.remove(listener);
}

void TDController::ModelChanged(bool changed)
{
    if (m_document == nullptr || m_document->GetIdea() == nullptr)
        return;
    if (changed && !documentInIdeaFolder(m_document.get()))
        return;
    {
        std::lock_guard<std::recursive_mutex> model(m_modelMutex);
        // A placeholder holds nothing any save would write: it never counts
        // as changed, and the download's end opens the idea again.
        if (changed && m_placeholder)
            return;
        m_document->setChangedFlag(changed);
        UpdateIdeaDuration();
    }
    std::lock_guard<std::recursive_mutex> lock(m_listenersMutex);
    m_modelChangedListeners.call([](ModelChangedListener& l) { l.ModelChanged(); });
}

//==============================================================================
void TDController::SetModel(TDDocument* newDocument)
{
    if (setModel(newDocument, IfNotSaved::Close) != Ok)
        TD_DBG("ERROR: TDController::SetModel refused while a bounce of the open idea runs on this thread");
}

Result TDController::setModel(TDDocument* newDocument, IfNotSaved ifNotSaved, bool withCloud, bool placeholder)
{
    if (newDocument != nullptr && newDocument == m_document.get())
        return Ok;
    std::unique_ptr<TDDocument> next(newDocument);

    // A running bounce or merge keeps its idea: the swap waits for it, and
    // is refused on the operation's own thread.
    IdeaGateHold gate(*this, false);
    if (!gate.Entered())
        return Refused;

    std::unique_ptr<TDDocument> old;
    if (m_document != nullptr)
    {
        const int recording = m_recordingTrack.load();
        if (recording >= 0)
            StopRecording(recording);
        if (IsMessageThread())
            finishStoppedTakes();

        const juce::Uuid oldUuid = m_document->GetIdea() != nullptr ? m_document->GetIdea()->GetAttributes().GetUuid()
                                                                    : juce::Uuid::null();
        // A take still being converted belongs to this idea: it becomes a
        // clip before the idea is saved and closed.
        WaitForTranscodes(oldUuid, 60000);

        // Closed only once what changed is on the disk: closing an idea
        // whose save failed (a full disk) would lose its changes, a take
        // that just became its clip among them. An unchanged idea, a
        // preview and a placeholder have nothing to lose.
        if (saveModel(withCloud) != Ok && ifNotSaved == IfNotSaved::KeepOpen && HasModelChanged()
            && documentInIdeaFolder(m_document.get()))
        {
            std::string name;
            GetIdeaName(name);
            TD_DBG("ERROR: TDController: " << oldUuid.toString() << " could not be saved; it stays open");
            tellIdeaNotSaved(UnsavedBy::Close, oldUuid, juce::String::fromUTF8(name.c_str()));
            return WriteFailed;
        }

        if (newDocument == nullptr && oldUuid == m_lastIdeaUuid)
        {
            if (ITransport* transport = getTransport())
            {
                long long position = 0;
                if (transport->GetPosition(&position) == Ok)
                    m_lastTransportPosition = position;
            }
        }
        if (m_view != nullptr)
        {
            // A placeholder that goes (its download ended, or the musician
            // left it: signed out, opened, made or deleted an idea, closed
            // it) takes the wait for it with it.
            bool placeholderGoes = false;
            {
                std::lock_guard<std::recursive_mutex> model(m_modelMutex);
                placeholderGoes = m_placeholder;
            }
            onMessageThread([placeholderGoes](TDController& c) {
                if (c.m_view == nullptr)
                    return;
                if (placeholderGoes)
                    c.m_view->ShowIdeaSyncWait(false);
                c.m_view->UnloadModel();
            });
        }
    }

    {
        std::lock_guard<std::recursive_mutex> model(m_modelMutex);
        // The idea's lock goes with its document, under the model mutex (the
        // cloud client is lent it under that mutex alone).
        releaseHeldIdea();
        // The host's audio thread gives the idea back first (it waits for
        // nothing, and its blocks are silence until the next idea is given
        // to it), so it never meets the stream lock held below.
        if (m_engine != nullptr)
            m_engine->Finalize();
        StreamLockHold hold(*this, true);
        if (m_engine != nullptr)
            if (ITransport* transport = m_engine->GetTransport())
                transport->RemoveListener(this);
        old = std::move(m_document);
        m_document = std::move(next);
        ++m_documentGeneration;
        m_placeholder = placeholder && m_document != nullptr;
        m_placeholderAwaitsCloudHere = false;
    }
    if (old != nullptr)
    {
        old->SetController(nullptr);
        old.reset();
    }

    if (m_cloudSync != nullptr && m_cloudSync->AllowAutoCloudSync())
    {
        juce::Uuid first = juce::Uuid::null();
        {
            std::lock_guard<std::mutex> lock(m_pendingMutex);
            if (!m_pendingCloudSync.empty())
                first = *m_pendingCloudSync.begin();
        }
        if (!first.isNull() && m_cloudSync->SyncIdeasWithCloud(first, true, true, 0) == Ok)
        {
            std::lock_guard<std::mutex> lock(m_pendingMutex);
            m_pendingCloudSync.erase(first);
        }
    }

    if (m_document == nullptr)
        return Ok;

    Idea* idea = m_document->GetIdea();
    const juce::Uuid uuid = idea != nullptr ? idea->GetAttributes().GetUuid() : juce::Uuid::null();
    if (!uuid.isNull())
    {
        if (uuid != m_lastIdeaUuid)
        {
            m_lastTransportPosition = 0;
            m_lastIdeaUuid = uuid;
        }
        if (documentInIdeaFolder(m_document.get()))
        {
            std::lock_guard<std::recursive_mutex> model(m_modelMutex);
            holdIdea(uuid);
        }
    }

    m_document->SetController(this);
    if (m_engine != nullptr && m_document->GetGraph() != nullptr)
    {
        std::lock_guard<std::recursive_mutex> model(m_modelMutex);
        // The new graph gets the stream's format first (the clips'
        // converters and buffers are made now), so that the engine only
        // binds it under its stream lock and then hands it to the host's
        // audio thread, which picks it up at its next block.
        m_engine->PrepareGraph(m_document->GetGraph());
        m_engine->Initialize(m_document->GetGraph());
        if (ITransport* transport = m_engine->GetTransport())
        {
            transport->Seek(Time::Samples(m_lastTransportPosition), true, false);
            if (ITimeManager* tm = m_engine->GetTimeManager(); tm != nullptr && idea != nullptr)
                transport->SetAudioEnd(tm->ToSamples(idea->GetAttributes().m_duration));
        }
    }
    return Ok;
}

//==============================================================================
Result TDController::SaveModel() { return saveModel(true); }

Result TDController::SaveModel(const juce::String& path) { return path.isEmpty() ? Failed : saveModel(true, path); }

Result TDController::SaveModelBeforeSync() { return saveModel(true, {}, UnsavedBy::Resync); }

Result TDController::saveModel(bool withCloud, const juce::String& named, std::optional<UnsavedBy> tell)
{
    ++m_saveCount;
    struct Count
    {
        std::atomic<int>& count;
        ~Count() { --count; }
    } countGuard{m_saveCount};

    // The idea this save is for, known by the document's generation: the
    // cloud's questions below are asked without the model mutex, and the
    // user may open another idea meanwhile. It is written to its own file,
    // read with the generation: a path read before (by a caller that read
    // the model's path first) may name the file of an idea open before this
    // one, or of the idea the cloud's copy of it stood in for, and writing
    // this idea there would replace that idea's document with this one.
    std::uint64_t generation = 0;
    juce::Uuid uuid = juce::Uuid::null();
    bool changed = false;
    juce::File file;
    {
        std::lock_guard<std::recursive_mutex> model(m_modelMutex);
        const TDDocument* document = m_document.get();
        if (document == nullptr || document->GetIdea() == nullptr)
            return Failed;
        file = document->getFile();
        if (file == juce::File())
            return Failed;
        if (named.isNotEmpty() && juce::File(named) != file)
        {
            TD_DBG("TDController::SaveModel: " << named << " is not the open idea's document (" << file.getFullPathName()
                                               << ") any more; not saved");
            return Failed;
        }
        if (m_placeholder)
            return Ok; // the download brings the file
        generation = m_documentGeneration;
        uuid = document->GetIdea()->GetAttributes().GetUuid();
        changed = document->hasChangedSinceSaved();
    }
    const juce::String path = file.getFullPathName();

    const bool isLibraryIdea = file.getParentDirectory() == libraryFolderFor(file);

    if (changed)
    {
        TD_DBG("TDController::SaveModel " << path << " ----- Idea UUID: " << uuid.toString());

        // The cloud's questions come first, without any of our locks held.
        if (isLibraryIdea && m_cloudSync != nullptr && withCloud)
        {
            m_cloudSync->WaitForSyncCompletion(uuid, 30000);
            {
                // Closed while the cloud was asked: closing saved it.
                std::lock_guard<std::recursive_mutex> model(m_modelMutex);
                if (m_documentGeneration != generation)
                    return Failed;
            }
            {
                std::lock_guard<std::mutex> lock(m_pendingMutex);
                m_pendingCloudSync.erase(uuid);
            }
            std::set<juce::String> modified;
            bool conflictHandled = false;
            if (m_cloudSync->GetIdeasModifiedAfter(IAppConfig::GetInstance()->GetLastSyncTime(), modified) == Ok
                && modified.count(uuid.toString()) != 0)
            {
                if (m_cloudSync->SyncIdeasWithCloud(uuid, false, false, 0) == Ok
                    && m_cloudSync->GetSyncAction(file, nullptr, true, true) == Conflict)
                {
                    // The cloud copy is newer and this copy changed: keep
                    // this one as a new idea; the file stays as it was.
                    juce::File copy;
                    const Result r = DuplicateIdea(file, copy);
                    if (r != Ok)
                        return r;
                    // The copy is named by its file: the open idea may be
                    // another one by now.
                    const juce::Uuid copyUuid(copy.getFileNameWithoutExtension());
                    onMessageThread([copyUuid](TDController& c) {
                        if (c.m_view != nullptr)
                            c.m_view->SelectIdea(copyUuid, false);
                    });
                    return Ok;
                }
            }
            if (!conflictHandled)
                m_cloudSync->SetIdeaPendingSync(uuid, true);
        }
    }

    juce::String json;
    bool written = false;
    std::optional<juce::String> notWritten; // the name of a changed idea whose save was not written
    {
        std::lock_guard<std::recursive_mutex> model(m_modelMutex);
        if (m_document == nullptr || m_documentGeneration != generation)
        {
            TD_DBG("TDController::SaveModel: the idea was closed meanwhile, not saving it as " << path);
            return Failed;
        }
        TDDocument* document = m_document.get();
        Idea* idea = document->GetIdea();
        if (changed)
        {
            auto& attributes = idea->GetAttributes();
            attributes.SetTimesSaved(attributes.GetTimesSaved() + 1);
            const juce::File audioFolder(idea->GetAudioFolder());
            if (!audioFolder.isDirectory())
                audioFolder.createDirectory();
            const juce::File preview = audioFolder.getChildFile(
                file.getFileNameWithoutExtension() + IAppConfig::GetInstance()->GetRenderAudioFileExt());
            if (preview.existsAsFile())
                preview.deleteFile();
        }
        const Result r = document->SaveToFile();
        if (r != Ok)
        {
            document->setChangedFlag(changed);
            TD_DBG("ERROR: TDController::SaveModel could not write " << path << " (" << r << ")");
            // Told once the model mutex is let go.
            if (tell && changed && documentInIdeaFolder(document))
                notWritten = juce::String::fromUTF8(idea->GetAttributes().GetName().c_str());
        }
        else
        {
            if (changed && m_unsavedTold == uuid)
                m_unsavedTold = juce::Uuid::null(); // the failing spell is over: the next failure is told
            ModelChanged(false);
            // Takes the saved document names need their journals no more.
            dropJournalsOfSavedTakes();
            if (isLibraryIdea && changed)
                idea->GetAttributes().ToJSONString(json, true);
            written = true;
        }
    }
    if (!written)
    {
        if (notWritten)
            tellIdeaNotSaved(*tell, uuid, *notWritten);
        return Failed;
    }

    if (isLibraryIdea)
    {
        auto* config = IAppConfig::GetInstance();
        config->SetLastIdeaPath(path.toStdString());
        config->SetLastIdeaUuid(uuid);
        config->Save();
        if (changed)
        {
            {
                std::lock_guard<std::mutex> lock(m_pendingMutex);
                m_pendingCloudSync.insert(uuid);
            }
            const juce::var parsed = juce::JSON::parse(json);
            if (parsed.isObject())
                GetDatabaseController()->AddOrUpdateIdea(parsed);
        }
    }
    return Ok;
}

//==============================================================================
namespace
{
// An idea held for the length of an open: its mark in this library and its
// lock file. Released with the object.
class IdeaReservation
{
public:
    IdeaReservation() = default;
    IdeaReservation(const IdeaReservation&) = delete;
    IdeaReservation& operator=(const IdeaReservation&) = delete;
    ~IdeaReservation()
    {
        if (m_claimed)
            OpenIdeas::Unclaim(m_uuid);
        if (m_acquired)
            OpenIdeas::Release(m_uuid);
    }

    // False when another controller of this library, or another library or
    // process, has the idea open. `heldHere`: this controller has it open
    // already (reopening it), and its own mark does not count. A preview
    // render of the idea (only a reader) ends first.
    bool Take(const juce::Uuid& uuid, const juce::File& ideaFolder, bool heldHere)
    {
        m_uuid = uuid;
        m_acquired = OpenIdeas::AcquireIfHeldAtMost(uuid, heldHere ? 1 : 0);
        if (!m_acquired)
            return false;
        m_claimed = OpenIdeas::Claim(uuid, ideaFolder);
        if (!m_claimed)
        {
            // Refused whole: the idea may be looked at and taken again.
            OpenIdeas::Release(uuid);
            m_acquired = false;
        }
        return m_claimed;
    }

    // Keeps the idea's mark in this library and lets go of its lock file:
    // an idea whose files a download is to bring (a placeholder stands for
    // it) holds no lock, for the download takes it to put them in place.
    void LetGoOfLock()
    {
        if (m_claimed)
            OpenIdeas::Unclaim(m_uuid);
        m_claimed = false;
    }

private:
    juce::Uuid m_uuid;
    bool m_acquired = false;
    bool m_claimed = false;
};
} // namespace

Result TDController::CreateOrLoadModel(const juce::String& path, bool loading, const juce::Uuid& uuid, bool checkCloud)
{
    TD_DBG("TDController::CreateOrLoadModel (loading=" << (loading ? 1 : 0) << ") -- " << path);
    if (loading && path.isEmpty())
        return Failed;

    // Held until the new idea is bound: a running bounce or merge ends first.
    IdeaGateHold gate(*this, false);
    if (!gate.Entered())
        return Refused;

    if (ITransport* transport = getTransport())
        transport->Stop(false);

    const juce::File file(path);
    const bool exists = loading && file.existsAsFile();
    auto* config = IAppConfig::GetInstance();

    bool downloading = false;
    bool placeholder = false;
    // The idea's lock is held by this process's cloud client (its summary
    // being written, a download putting its files in place): the idea is
    // open nowhere else, and it opens once the lock is let go. A placeholder
    // stands in for it until then, with the wait for its download.
    bool awaitCloudHere = false;
    // Kept until the idea is bound (which holds it in its own right) or the
    // open fails.
    IdeaReservation reservation;
    if (loading)
    {
        if (!exists && config->GetApiSessionKey().empty())
        {
            ShowMessageBox(Message, juce::MessageBoxIconType::WarningIcon, "Login Required",
                           "You must log in to your Tidemark account in order to load ideas from the cloud.", nullptr);
            SetViewDisplayMode(3);
        }
        if (!m_isPreview)
        {
            const juce::File folder = ideaFolderOf(uuid);
            for (int look = 0;; ++look)
            {
                bool free = !isIdeaHeldByOthers(uuid);
                if (free)
                {
                    if (m_beforeClaimHook && look == 0)
                        m_beforeClaimHook();
                    // Another instance may have opened the idea since the
                    // look above: it is reserved now (its mark and its lock
                    // file), and it opens only when the reservation holds.
                    free = reservation.Take(uuid, folder, uuid == m_heldIdea);
                }
                if (free)
                    break;
                // Not another controller here, and the lock is this
                // process's cloud client's: the idea is on its way or about
                // to be written, and opens once that is done.
                if (OpenIdeas::Owners(uuid) <= (uuid == m_heldIdea ? 1 : 0)
                    && IsIdeaLockHeldHere(folder) != IdeaLockHeldHere::No)
                {
                    TD_DBG("TDController: idea " << uuid.toString()
                                                 << " is held by the cloud client here; it opens once let go");
                    awaitCloudHere = true;
                    break;
                }
                // Looked at once more: a hold of the cloud client's let go
                // between the two looks leaves the idea free. Another
                // instance's hold stays.
                if (look > 0)
                {
                    TD_DBG("TDController: idea " << uuid.toString() << " is open in another instance");
                    return InUse;
                }
            }
        }

        // The cloud is asked before anything is locked or closed.
        if (awaitCloudHere)
        {
            placeholder = true;
        }
        else if (exists && checkCloud && m_cloudSync != nullptr && m_cloudSync->AllowAutoCloudSync())
        {
            std::set<juce::String> modified;
            const juce::int64 lastSync = config->GetLastSyncTime();
            if (m_cloudSync->GetIdeasModifiedAfter(lastSync, modified) == Ok && modified.count(uuid.toString()) != 0
                && m_cloudSync->IsCloudIdeaStateComplete(uuid, nullptr)
                && m_cloudSync->SyncIdeasWithCloud(uuid, true, true, lastSync) == Ok)
                downloading = true;
        }
        else if (!exists)
        {
            if (m_cloudSync != nullptr && m_cloudSync->IsCloudIdeaStateComplete(uuid, nullptr))
            {
                // The idea's pass writes its summary and files holding the
                // lock: it is free before the pass is asked for.
                reservation.LetGoOfLock();
                const Result r = m_cloudSync->PromptSyncIdeasWithCloud(uuid, true, 0, true);
                if (r != Ok && r != InUse)
                {
                    TD_DBG("TDController: Could not load missing idea!");
                    return Unavailable;
                }
                placeholder = true;
            }
            else
            {
                ShowMessageBox(Message, juce::MessageBoxIconType::WarningIcon, "Cloud Sync",
                               "Unable to access this idea from the cloud. Device may be offline or idea is not "
                               "completely uploaded yet.",
                               nullptr);
                return Failed;
            }
        }
    }

    // The open idea is saved and closed before the new one is read; one
    // that cannot be saved stays open instead.
    if (m_document != nullptr)
        if (const Result closed = setModel(nullptr, IfNotSaved::KeepOpen); closed != Ok)
            return closed;

    auto document = std::make_unique<TDDocument>(".td", "*.td", "Open Idea", "Save Idea", "TidemarkPlugin", "1.0.0");
    document->SetController(this);
    const Result init = document->Initialize(path.toStdString());
    if (init != Ok)
    {
        TD_DBG("ERROR: TDController::CreateOrLoadModel could not prepare " << path);
        return init;
    }

    if (!loading)
        return setModel(document.release(), IfNotSaved::KeepOpen);

    bool failed = false;
    Idea* idea = document->GetIdea();
    if (downloading || placeholder)
    {
        // The download replaces the file; until then the idea stands for it.
        idea->GetAttributes().SetUuid(uuid);
        if (placeholder)
            idea->GetAttributes().SetModificationTime(juce::Time(0));
    }
    else
    {
        failed = document->LoadFromFile(file) != Ok;
        if (!failed && !idea->GetAttributes().GetName().empty())
            document->CreateNameMarker();
    }

    if (!failed)
        idea->GetAttributes().SetTimesOpened(idea->GetAttributes().GetTimesOpened() + 1);

    if (failed)
    {
        SetViewDisplayMode(0);
        return Failed;
    }
    if (const Result bound = setModel(document.release(), IfNotSaved::KeepOpen, true, downloading || placeholder);
        bound != Ok)
        return bound;
    if (placeholder)
    {
        std::lock_guard<std::recursive_mutex> model(m_modelMutex);
        releaseHeldIdea();
        m_placeholderAwaitsCloudHere = awaitCloudHere;
    }
    if (downloading || placeholder)
        showSyncWait(true);
    const Result loaded = OnModelLoaded();
    if (awaitCloudHere)
        openOnceLetGo(uuid);
    return loaded;
}

void TDController::openOnceLetGo(const juce::Uuid& uuid)
{
    std::uint64_t generation = 0;
    {
        std::lock_guard<std::recursive_mutex> model(m_modelMutex);
        if (!m_placeholder || !m_placeholderAwaitsCloudHere)
            return;
        generation = m_documentGeneration;
    }
    // Posted by the thread that lets go of the lock: it never waits here.
    juce::WeakReference<TDController> weak(this);
    auto open = [weak, uuid, generation] {
        if (juce::MessageManager::getInstanceWithoutCreating() != nullptr)
            juce::MessageManager::callAsync([weak, uuid, generation] {
                if (auto* controller = weak.get())
                    controller->openLetGoIdea(uuid, generation);
            });
    };
    if (!WhenIdeaLockLetGoHere(ideaFolderOf(uuid), open))
        open();
}

void TDController::openLetGoIdea(const juce::Uuid& uuid, std::uint64_t generation)
{
    {
        // Left meanwhile (the musician opened another idea, the download's
        // end opened it): nothing waits any more.
        std::lock_guard<std::recursive_mutex> model(m_modelMutex);
        if (!m_placeholder || !m_placeholderAwaitsCloudHere || m_documentGeneration != generation)
            return;
    }
    if (IsIdeaLockHeldHere(ideaFolderOf(uuid)) != IdeaLockHeldHere::No)
    {
        openOnceLetGo(uuid);
        return;
    }
    const juce::String path = GetModelPath();
    const juce::String name = ideaNameForNotice(uuid);
    const int page = GetViewDisplayMode();
    Result opened = UnloadModel();
    if (opened == Ok)
        opened = CreateOrLoadModel(path, true, uuid, false);
    if (opened != Ok)
        TD_DBG("TDController: idea " << uuid.toString() << " could not be opened once let go (" << opened << ")");
    if (opened == InUse)
        tellIdeaNotOpened(IdeaNotOpened::InUseElsewhere, name);
    if (opened == Ok && page == 1 && m_view != nullptr)
        SetViewDisplayMode(1);
}

juce::String TDController::ideaNameForNotice(const juce::Uuid& uuid)
{
    std::string name;
    if (IsIdeaLoaded(uuid))
        GetIdeaName(name);
    TDDatabase::IdeaProperties record;
    if (name.empty() && !uuid.isNull() && GetDatabaseController() != nullptr
        && GetDatabaseController()->GetIdea(uuid.toString().toStdString(), record) == Ok)
        name = record.name;
    return juce::String::fromUTF8(name.c_str());
}

void TDController::tellIdeaNotOpened(IdeaNotOpened why, const juce::String& name)
{
    const juce::String shown = name.isEmpty() ? juce::String("The idea") : "'" + name + "'";
    switch (why)
    {
        case IdeaNotOpened::DidNotArrive:
            ShowMessageBox(Message, juce::MessageBoxIconType::WarningIcon, kIdeaNotOpenedTitle,
                           shown
                               + " did not arrive from the cloud, so it is not open. Open it again from the "
                                 "library to try again.",
                           nullptr);
            break;
        case IdeaNotOpened::InUseElsewhere:
            ShowMessageBox(Message, juce::MessageBoxIconType::WarningIcon, kIdeaInUseTitle,
                           "Cannot open idea " + shown
                               + " because it is already in use by another Tidemark instance.",
                           nullptr);
            break;
    }
}

void TDController::standInForDownload(const juce::Uuid& uuid)
{
    const juce::String path = GetModelPath();
    std::string name;
    GetIdeaName(name);
    auto placeholder = std::make_unique<TDDocument>(".td", "*.td", "Open Idea", "Save Idea", "TidemarkPlugin", "1.0.0");
    placeholder->SetController(this);
    if (placeholder->Initialize(path.toStdString()) != Ok || placeholder->GetIdea() == nullptr)
    {
        // Closed all the same: never left open over the download.
        if (setModel(nullptr, IfNotSaved::Close, false) != Ok)
            TD_DBG("ERROR: TDController: the idea a download replaces could not be closed");
        return;
    }
    Idea::IdeaAttributes& attributes = placeholder->GetIdea()->GetAttributes();
    attributes.SetUuid(uuid);
    attributes.SetName(name);
    // Older than any file: the download's end always opens it again.
    attributes.SetModificationTime(juce::Time(0));
    // Saved locally (the cloud steps of a save would wait for this very
    // pass) and closed; the placeholder stands for it, as for an idea opened
    // while its newer version downloads. It has nothing to show: the wait
    // covers the idea page until the download ends, whichever page is shown
    // now, so that the page never shows it as an empty idea.
    if (setModel(placeholder.release(), IfNotSaved::Close, false, true) != Ok)
    {
        TD_DBG("ERROR: TDController: the idea a download replaces could not be closed");
        return;
    }
    showSyncWait(false);
    OnModelLoaded();
}

void TDController::showSyncWait(bool showIdeaPage)
{
    std::uint64_t generation = 0;
    {
        std::lock_guard<std::recursive_mutex> model(m_modelMutex);
        if (!m_placeholder)
            return;
        generation = m_documentGeneration;
    }
    onMessageThread([generation, showIdeaPage](TDController& c) {
        if (c.m_view == nullptr)
            return;
        {
            // Gone meanwhile: its wait was ended with it.
            std::lock_guard<std::recursive_mutex> model(c.m_modelMutex);
            if (!c.m_placeholder || c.m_documentGeneration != generation)
                return;
        }
        c.m_view->ShowIdeaSyncWait(true);
        if (showIdeaPage)
            c.SetViewDisplayMode(1);
    });
}

Result TDController::OnModelLoaded()
{
    onMessageThread([](TDController& c) {
        if (c.m_view != nullptr)
            c.m_view->OnModelLoaded();
    });
    if (ITransport* transport = getTransport())
    {
        transport->RemoveListener(this);
        transport->AddListener(this);
    }
    {
        std::lock_guard<std::recursive_mutex> model(m_modelMutex);
        if (Idea* idea = GetIdea(); idea != nullptr && idea->GetNumTracks() > 0)
        {
            // The recorder feeds the armed track (handed to the audio
            // thread without the stream lock; a take that runs while the
            // idea became its copy misses no block).
            if (Track* armed = idea->GetTrack(idea->m_armedTrack))
                armed->PrepRecording();
        }
    }
    UpdateIdeaDuration();
    SetInputEcho(IAppConfig::GetInstance()->GetInputEcho());
    ModelChanged(false);
    // Takes a killed run left in the idea become its clips (and it is
    // saved with them).
    adoptLeftOverTakes();
    return Ok;
}

Result TDController::UnloadModel()
{
    // Never closed over changes that cannot be saved.
    if (m_document != nullptr)
        return setModel(nullptr, IfNotSaved::KeepOpen);
    onMessageThread([](TDController& c) {
        if (c.m_view != nullptr)
            c.m_view->UnloadModel();
    });
    return Ok;
}

Result TDController::NewModel(bool withFourTracks)
{
    if (!m_started.load())
        return Refused;
    Result r = CreateOrLoadModel("", false, juce::Uuid::null(), true);
    if (r != Ok)
        return r;
    if (withFourTracks)
    {
        if (GetIdea() == nullptr)
            return Failed;
        int index = -1;
        for (int i = 0; i < 4; ++i)
            AddTrack(&index);
    }
    const Result saved = m_document != nullptr ? SaveModel() : Ok;
    if (m_document != nullptr && saved == Ok)
    {
        juce::Uuid uuid = juce::Uuid::null();
        GetIdeaUuid(uuid);
        bool pending = false;
        {
            std::lock_guard<std::mutex> lock(m_pendingMutex);
            pending = m_pendingCloudSync.count(uuid) != 0;
        }
        if (pending && m_cloudSync != nullptr && m_cloudSync->AllowAutoCloudSync()
            && m_cloudSync->SyncIdeasWithCloud(uuid, true, true, 0) == Ok)
        {
            std::lock_guard<std::mutex> lock(m_pendingMutex);
            m_pendingCloudSync.erase(uuid);
        }
    }
    // Opened whether or not its first save reached the disk (a full disk):
    // set up for takes and shown like any idea; one not written yet still
    // counts as unsaved, so that a later save writes it.
    r = OnModelLoaded();
    if (saved != Ok)
        ModelChanged(true);
    return r;
}

Result TDController::NewModelFromMediaFile(const juce::String& documentPath, const juce::String& mediaPath,
                                           const juce::String& name)
{
    return newModelFromMediaFile(documentPath, mediaPath, name, true);
}

Result TDController::newModelFromMediaFile(const juce::String& documentPath, const juce::String& mediaPath,
                                           const juce::String& name, bool copyMedia)
{
    // Not made: the idea open before stays open when it could not be saved,
    // and is closed otherwise.
    Result r = CreateOrLoadModel(documentPath, false, juce::Uuid::null(), true);
    if (r != Ok)
        return r;
    if (Idea* idea = GetIdea())
    {
        idea->GetAttributes().SetName(name.toStdString());
        std::vector<std::string> presets;
        if (idea->GetAvailablePresets(ParamSource::Limiter, presets) == Ok)
            idea->SetPreset(ParamSource::Limiter, "Off");
    }
    int track = -1;
    r = AddTrack(&track);
    if (r == Ok)
        r = addTrackAudioClip(track, juce::File(mediaPath), -1, copyMedia);
    if (r != Ok)
    {
        // The idea made here goes: it holds nothing of the musician's.
        SetModel(nullptr);
        return r;
    }
    return OnModelLoaded();
}

Result TDController::NewPreviewModel(const juce::String& mediaPath, const juce::String& name)
{
    const juce::File media(mediaPath);
    if (!media.existsAsFile())
        return NotFound;

    // A folder of its own, named afresh: the media file's name never chooses
    // what gets deleted.
    const juce::File previewRoot =
        juce::File(IAppConfig::GetInstance()->GetApplicationDataFolder(true)).getChildFile("Preview");
    const juce::File folder = previewRoot.getChildFile(juce::Uuid().toDashedString());
    const juce::String stem = juce::File::createLegalFileName(media.getFileNameWithoutExtension());
    const juce::File document = folder.getChildFile((stem.isEmpty() ? juce::String("Preview") : stem) + ".td");

    // The idea open now is closed first, and stays open when it cannot be
    // saved: the preview then does not take its place.
    if (const Result closed = setModel(nullptr, IfNotSaved::KeepOpen); closed != Ok)
        return closed;
    auto removeFolder = [&] {
        if (folder.isDirectory() && folder.getParentDirectory() == previewRoot)
            folder.deleteRecursively();
    };
    removeFolder();
    folder.createDirectory();
    // The preview plays the library's file where it is: nothing is copied.
    const Result r = newModelFromMediaFile(document.getFullPathName(), mediaPath, name, false);
    ModelChanged(false);
    removeFolder();
    return r;
}
} // namespace td
