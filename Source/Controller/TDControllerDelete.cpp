// Deleting and duplicating ideas.
//
// The file stem of an idea comes from its library record, which is filled
// from summaries that other devices send, so it is never trusted: only a
// uuid-named folder directly inside the ideas folder is ever deleted
// (DeleteIdeaFiles). An idea another instance of the plug-in has open is
// never deleted under it.

#include "Controller/ControllerInternal.h"
#include "Controller/IdeaFolders.h"
#include "Core/DebugLog.h"
#include "Core/IAppConfig.h"
#include "Core/UntrustedJson.h"
#include "Database/IDatabaseController.h"
#include "Engine/Engine.h"
#include "Model/Idea.h"
#include "Model/TDDocument.h"

namespace td
{
namespace
{
// Summaries in the cache folder may have come from the service or another
// device: they are checked before they are parsed. Void when refused.
juce::var ReadSummaryFile(const juce::File& summary)
{
    juce::var json;
    if (ParseUntrustedJson(summary.loadFileAsString(), json) != Ok)
        return {};
    return json;
}
} // namespace

namespace
{
juce::File cacheFolder()
{
    return juce::File(juce::String::fromUTF8(IAppConfig::GetInstance()->GetIdeasCacheFolder().c_str()));
}

juce::String stemOf(const TDDatabase::IdeaProperties& record)
{
    return juce::String::fromUTF8(record.filename.c_str()).upToLastOccurrenceOf(".", false, false);
}

// The cached cloud copy of an idea's summary, when the stem is an idea's.
juce::File cloudSummaryOf(const juce::String& stem)
{
    if (!IsIdeaFolderName(stem))
        return {};
    const juce::File cache = cacheFolder();
    return cache.isDirectory() ? cache.getChildFile(stem + "_cloud.json") : juce::File();
}

bool hasCloudCopy(const juce::String& stem)
{
    const juce::File summary = cloudSummaryOf(stem);
    return summary != juce::File() && summary.existsAsFile();
}
} // namespace

Result TDController::DeleteIdea(juce::Uuid uuid, bool deviceOnly, bool async)
{
    IDatabaseController* database = GetDatabaseController();
    if (database == nullptr)
        return NoDatabase;

    std::vector<TDDatabase::IdeaProperties> records;
    juce::String title;
    juce::String message;
    if (uuid.isNull())
    {
        const Result r = database->GetAllIdeas(records, TDDatabase::IIdeaDatabase::ModifiedDescending, "");
        if (r != Ok)
            return r;
        title = deviceOnly ? "Delete All Idea From Device" : "Delete All Ideas";
        message = deviceOnly ? "Are you sure you wish to delete all Idea files on this device for this user?  "
                               "Ideas will remain on the cloud and can be re-downloaded."
                             : "Are you sure you wish to delete all Ideas for this user? This will remove all "
                               "Ideas from this device and the cloud, and cannot be undone.";
    }
    else
    {
        if (IsIdeaInUseElsewhere(uuid))
            return InUse;
        TDDatabase::IdeaProperties record;
        const Result r = database->GetIdea(uuid.toString().toStdString(), record);
        if (r != Ok)
            return r;
        records.push_back(record);
        title = "Remove Idea";
        if (!deviceOnly)
        {
            message = "Are you sure you wish to permanently delete this Idea from the cloud and all devices? "
                      "This operation is not reversible!";
        }
        else
        {
            bool saved = true;
            if ((IsIdeaLoaded(uuid) && HasModelChanged()) || IsIdeaPendingSync(uuid))
            {
                saved = false;
            }
            else if (cacheFolder().isDirectory())
            {
                const juce::File summary = cloudSummaryOf(stemOf(record));
                if (summary == juce::File() || !summary.existsAsFile())
                {
                    saved = false;
                }
                else
                {
                    const juce::var json = ReadSummaryFile(summary);
                    const int state = json.isObject() ? int(json.getProperty("WebApiIdeaState", 0)) : 0;
                    saved = state == 0 || state == 4;
                }
            }
            message = saved ? "Are you sure you wish to delete the idea from this device?"
                            : "Updates to this idea have not yet been saved to the cloud. Are you sure you wish to "
                              "permanently delete this Idea?\nThis operation is not reversible!";
        }
    }

    juce::WeakReference<TDController> self(this);
    ShowMessageBox(YesNo, juce::MessageBoxIconType::WarningIcon, title, message,
                   [self, uuid, deviceOnly, async, records](int answer) {
                       if (answer != 0 && self.get() != nullptr)
                           self->handleDeleteIdea(uuid, deviceOnly, async, records);
                   });
    return Ok;
}

Result TDController::handleDeleteIdea(juce::Uuid uuid, bool deviceOnly, bool async,
                                      std::vector<TDDatabase::IdeaProperties> records)
{
    // Another instance may have opened the idea while the question was open.
    if (!uuid.isNull() && IsIdeaInUseElsewhere(uuid))
    {
        TD_DBG("TDController: not deleting idea " << uuid.toString() << ", it is open in another instance");
        return InUse;
    }
    if (uuid.isNull())
        IAppConfig::GetInstance()->SetLastSyncTime(0);

    // Closing the open idea hands the first idea waiting for upload to the
    // cloud client: the ideas being deleted leave that set first.
    {
        std::lock_guard<std::mutex> lock(m_pendingMutex);
        for (const auto& record : records)
        {
            const juce::Uuid recordUuid(juce::String::fromUTF8(record.uuid.c_str()));
            if (!IsIdeaInUseElsewhere(recordUuid))
                m_pendingCloudSync.erase(recordUuid);
        }
    }

    if (m_document != nullptr && IsIdeaLoaded(uuid))
    {
        // Closed without asking: it is being deleted.
        m_document->setChangedFlag(false);
        SetModel(nullptr);
    }

    if (!deviceOnly)
    {
        if (m_cloudSync == nullptr)
            return Failed;
        const Result r = m_cloudSync->DeleteIdeaOnCloud(uuid, async);
        if (r != Ok && r != Refused)
            return r;
        for (const auto& record : records)
        {
            const juce::File summary = cloudSummaryOf(stemOf(record));
            if (summary != juce::File() && summary.existsAsFile())
                summary.deleteFile();
        }
    }

    const juce::Uuid selected = m_view != nullptr ? m_view->GetSelectedIdea() : juce::Uuid::null();
    IDatabaseController* database = GetDatabaseController();
    for (const auto& record : records)
    {
        const juce::Uuid recordUuid(juce::String::fromUTF8(record.uuid.c_str()));
        if (IsIdeaInUseElsewhere(recordUuid))
        {
            TD_DBG("TDController: keeping idea " << record.uuid << ", it is open in another instance");
            continue;
        }
        if (deleteLocalIdea(recordUuid, true) != Ok)
            continue;
        const juce::String stem = stemOf(record);
        const bool cloudCopy = hasCloudCopy(stem);
        if (database != nullptr && (!deviceOnly || (cacheFolder().isDirectory() && !cloudCopy)))
            database->DeleteIdea(record.uuid);
        if (deviceOnly && recordUuid == selected && cloudCopy && m_view != nullptr)
            m_view->SelectIdea(recordUuid, false);
    }

    if (m_view != nullptr)
    {
        m_view->UpdateIdeaSpace(1);
        if (m_view->GetDisplayMode() == 1)
            SetViewDisplayMode(0);
    }
    return Ok;
}

Result TDController::deleteLocalIdea(const juce::Uuid& uuid, bool keepCloudSummary)
{
    // Out of the upload queue before it is closed: closing hands the first
    // waiting idea to the cloud client.
    {
        std::lock_guard<std::mutex> lock(m_pendingMutex);
        m_pendingCloudSync.erase(uuid);
    }
    if (m_document != nullptr && IsIdeaLoaded(uuid))
    {
        m_document->setChangedFlag(false);
        SetModel(nullptr);
    }
    if (!uuid.isNull() && m_cloudSync != nullptr)
        m_cloudSync->SetIdeaPendingSync(uuid, false);

    IDatabaseController* database = GetDatabaseController();
    if (database == nullptr)
        return NoDatabase;
    TDDatabase::IdeaProperties record;
    const Result r = database->GetIdea(uuid.toString().toStdString(), record);
    if (r != Ok)
        return r;
    // A failure keeps the idea listed: its files are still there.
    return DeleteIdeaFiles(stemOf(record), keepCloudSummary);
}

bool TDController::isOpenIdeaDocument(const juce::File& source)
{
    juce::Uuid openUuid = juce::Uuid::null();
    juce::File openFile;
    {
        std::lock_guard<std::recursive_mutex> model(m_modelMutex);
        // A placeholder stands for an idea whose file the download brings.
        if (m_document == nullptr || m_placeholder)
            return false;
        if (Idea* idea = m_document->GetIdea())
            openUuid = idea->GetAttributes().GetUuid();
        openFile = m_document->getFile();
    }
    if (openUuid.isNull())
        return false;
    if (source == openFile)
        return true;
    const juce::String stem = source.getFileNameWithoutExtension();
    const juce::File summary = IsIdeaFolderName(stem) ? cacheFolder().getChildFile(stem + ".json") : juce::File();
    if (summary == juce::File() || !summary.existsAsFile())
        return false;
    const juce::var json = ReadSummaryFile(summary);
    return json.isObject() && juce::Uuid(json.getProperty("UUID", "").toString()) == openUuid;
}

Result TDController::DuplicateIdea(const juce::File& source, juce::File& copy)
{
    return duplicateIdea(source, copy, false);
}

Result TDController::DuplicateIdeaAsAsked(const juce::File& source, const juce::String& name, juce::File& copy)
{
    CopyRefused why = CopyRefused::Files;
    const Result r = duplicateIdea(source, copy, false, &why);
    if (r != Ok)
    {
        TD_DBG("TDController: Duplicate of " << source.getFullPathName() << " not made (" << r << ")");
        ShowMessageBox(Message, juce::MessageBoxIconType::WarningIcon, "Idea Not Duplicated",
                       "'" + name + "' was not duplicated: " + describeCopyRefusal(why) + ". "
                           + remedyForCopyRefusal(why),
                       nullptr);
    }
    return r;
}

juce::String TDController::describeCopyRefusal(CopyRefused why)
{
    switch (why)
    {
        case CopyRefused::RunningTake:
            return "the take being recorded could not move with the copy (its file is on another disk)";
        case CopyRefused::TakeOnItsWay:
            return "a take that just ended is still being converted into it";
        case CopyRefused::Unreadable:
            return "its files could not be read";
        case CopyRefused::Files:
            break;
    }
    return "its files could not be copied (the disk may be full)";
}

juce::String TDController::remedyForCopyRefusal(CopyRefused why)
{
    switch (why)
    {
        case CopyRefused::RunningTake:
            return "Stop the take, then try again.";
        case CopyRefused::TakeOnItsWay:
            return "Try again in a moment.";
        case CopyRefused::Unreadable:
            return "Sync the library, then try again.";
        case CopyRefused::Files:
            break;
    }
    return "Free some space on the disk, then try again.";
}

Result TDController::duplicateIdea(const juce::File& source, juce::File& copy, bool openIdeaOnly, CopyRefused* why)
{
    const bool messageThread = IsMessageThread();
    juce::Uuid copyUuid = juce::Uuid::null();
    juce::var summary;
    {
        // Whether the source is the open idea is decided under the idea
        // gate, and the open idea is copied before the gate is let go: an
        // idea the user opens meanwhile is never the one copied.
        IdeaGateHold gate(*this, false);
        if (!gate.Entered())
            return Refused;
        if (!isOpenIdeaDocument(source))
        {
            if (openIdeaOnly)
                return Refused;
            copy = juce::File();
        }
        else if (messageThread)
        {
            const Result r = keepOpenIdeaAsCopy(copy, why);
            if (r != Ok)
                return r;
            // Opened afresh from its file, unless a take or the playback
            // runs: the copy then goes on where it stands.
            return reopenCopy(juce::Uuid(copy.getFileNameWithoutExtension()), copy);
        }
        else
        {
            // Another thread (the cloud client's, the idle pass): the open
            // document becomes the copy where it stands. Its engine,
            // transport and a take in progress are left alone.
            const Result r = duplicateOpenIdea(copy, copyUuid, summary, why);
            if (r != Ok)
                return r;
        }
    }

    if (!copyUuid.isNull())
    {
        // Listed as it was copied before its preview renders (on a controller
        // of its own, here): the musician may save the copy meanwhile, and
        // that save's record must not be replaced by this older one. The
        // copy is opened afresh on the message thread, when that is still
        // right there.
        IDatabaseController* database = GetDatabaseController();
        const Result listed = database != nullptr ? database->AddOrUpdateIdea(summary) : NoDatabase;
        renderPreviewOf(copy);
        onMessageThread([copyUuid, copy](TDController& c) { c.reopenCopy(copyUuid, copy); });
        return listed;
    }

    // Not open here: the saved idea is copied from its file.
    const Result r = TDDocument::Duplicate(this, source, copy);
    if (r != Ok)
    {
        if (why != nullptr)
            *why = r == WriteFailed ? CopyRefused::Files : CopyRefused::Unreadable;
        return r;
    }
    const juce::String copyStem = copy.getFileNameWithoutExtension();
    if (!IsIdeaFolderName(copyStem))
        return Ok;
    const juce::File copySummary = cacheFolder().getChildFile(copyStem + ".json");
    if (copySummary.existsAsFile())
    {
        const juce::var json = ReadSummaryFile(copySummary);
        const juce::Uuid listedUuid(json.getProperty("UUID", "").toString());
        if (json.isObject() && !listedUuid.isNull())
        {
            if (m_cloudSync != nullptr)
                m_cloudSync->SetIdeaPendingSync(listedUuid, true);
            {
                std::lock_guard<std::mutex> lock(m_pendingMutex);
                m_pendingCloudSync.insert(listedUuid);
            }
            if (IDatabaseController* database = GetDatabaseController())
                database->AddOrUpdateIdea(json);
        }
    }
    return Ok;
}

Result TDController::DuplicateOpenIdea(const juce::Uuid& uuid, juce::File& copy)
{
    juce::File document;
    {
        std::lock_guard<std::recursive_mutex> model(m_modelMutex);
        if (uuid.isNull() || m_placeholder || m_heldIdea != uuid || m_document == nullptr)
            return Refused;
        document = m_document->getFile();
    }
    // Decided again under the gate: refused, never copied from its file,
    // when another idea is open by then.
    return duplicateIdea(document, copy, true);
}

bool TDController::WithOpenIdeaLock(const juce::Uuid& uuid, const std::function<void(const HeldIdeaLock&)>& act)
{
    // Under the model mutex alone: every save of the open idea is made
    // under it, and its lock is taken and let go with its document under
    // it. Not under the idea gate: a close holds the gate while it waits for
    // the idea's pass, which may be the one asking.
    if (uuid.isNull())
        return false;
    std::lock_guard<std::recursive_mutex> model(m_modelMutex);
    // A placeholder holds no lock: the download it waits for takes it.
    if (m_placeholder || m_heldIdea != uuid || !m_heldIdeaClaimed || m_document == nullptr)
        return false;
    act(HeldIdeaLock(ideaFolderOf(uuid), HeldIdeaLock::LentByController()));
    return true;
}

Result TDController::reopenCopy(const juce::Uuid& copyUuid, const juce::File& copy)
{
    juce::Uuid open = juce::Uuid::null();
    if (GetIdeaUuid(open) != Ok || open != copyUuid)
        return Ok; // another idea is open by now: the copy stays as it was saved
    ITransport* transport = getTransport();
    if (m_recordingTrack.load() >= 0 || (transport != nullptr && (transport->IsRunning() || transport->IsCountingIn())))
    {
        // A take or the playback goes on, in the copy.
        if (m_view != nullptr)
            m_view->SelectIdea(copyUuid, false);
        return Ok;
    }
    // The copy stood in for its source where the playhead stands, and goes
    // on there once opened afresh.
    long long position = 0;
    if (transport == nullptr || transport->GetPosition(&position) != Ok)
        position = 0;
    // A copy that cannot be saved stays open where it stands (the user was
    // told why), and what is remembered of the idea opened last stays.
    if (const Result closed = UnloadModel(); closed != Ok)
        return closed;
    m_lastIdeaUuid = copyUuid;
    m_lastTransportPosition = position;
    const Result r = CreateOrLoadModel(copy.getFullPathName(), true, copyUuid, false);
    if (r != Ok)
        TD_DBG("ERROR: TDController: the copy " << copy.getFullPathName() << " could not be opened again");
    else if (ITransport* reopened = getTransport())
        // Exactly there: an idea opened snaps the playhead to its grid, which
        // would move it back from the end of a take just recorded, and the
        // next take would be recorded over that one.
        reopened->Seek(Time::Samples(position), false, false);
    return r;
}

Result TDController::duplicateOpenIdea(juce::File& copy, juce::Uuid& copyUuid, juce::var& summary, CopyRefused* why)
{
    // The open document comes to stand for the copy: not under a running
    // bounce or merge, and a save in flight for the original sees that it
    // no longer has its idea.
    IdeaGateHold gate(*this, false);
    if (!gate.Entered())
        return Refused;
    juce::Uuid open = juce::Uuid::null();
    GetIdeaUuid(open);
    if (IsMessageThread())
    {
        // Takes the host stopped become clips of the idea before it is
        // copied, as before it is closed (or jobs that keep or convert them).
        finishStoppedTakes();
        addFinishedTranscodes(open);
    }
    {
        std::lock_guard<std::recursive_mutex> model(m_modelMutex);
        // A copy now would take the idea's place before such a take is in
        // it, and the take would be left out of both: the copy is made
        // later. The message thread never waits for a take's conversion
        // here (a download begin is answered once the take is in).
        if (hasTakesOnTheirWay(open))
        {
            TD_DBG("TDController: the open idea is not copied while a take is on its way to become its clip");
            if (why != nullptr)
                *why = CopyRefused::TakeOnItsWay;
            return Refused;
        }
        Idea* idea = GetIdea();
        if (m_document == nullptr || idea == nullptr)
            return WriteFailed;
        // A take that runs goes with the copy. On failure (also when the
        // take cannot go with it) no copy is made: the document stands for
        // its idea as before, the take going on in it.
        const juce::File sourceAudio(juce::String::fromUTF8(idea->GetAudioFolder().c_str()));
        TDDocument::CopyFailure failure = TDDocument::CopyFailure::None;
        const Result r = m_document->Duplicate(copy, &failure);
        if (r != Ok)
        {
            if (why != nullptr)
                *why = failure == TDDocument::CopyFailure::RunningTake ? CopyRefused::RunningTake : CopyRefused::Files;
            return r;
        }
        dropJournalsOfCopiedTakes(sourceAudio);
        ++m_documentGeneration;
        copyUuid = idea->GetAttributes().GetUuid();
        holdIdea(copyUuid);
        juce::String text;
        if (idea->GetAttributes().ToJSONString(text, true) != Ok)
            return Failed;
        summary = juce::JSON::parse(text);
    }
    if (!copyUuid.isNull())
    {
        if (m_cloudSync != nullptr)
            m_cloudSync->SetIdeaPendingSync(copyUuid, true);
        std::lock_guard<std::mutex> lock(m_pendingMutex);
        m_pendingCloudSync.insert(copyUuid);
    }
    return Ok;
}

Result TDController::DuplicateIdea(juce::File& copy) { return keepOpenIdeaAsCopy(copy, nullptr); }

Result TDController::keepOpenIdeaAsCopy(juce::File& copy, CopyRefused* why)
{
    juce::Uuid copyUuid = juce::Uuid::null();
    juce::var summary;
    const Result r = duplicateOpenIdea(copy, copyUuid, summary, why);
    if (r != Ok)
        return r;
    renderPreviewOf(copy);
    IDatabaseController* database = GetDatabaseController();
    return database != nullptr ? database->AddOrUpdateIdea(summary) : NoDatabase;
}
} // namespace td
