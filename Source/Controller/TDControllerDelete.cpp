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
        m_document->setChangedFlag(false);
        UnloadModel();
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

Result TDController::DuplicateIdea(const juce::File& source, juce::File& copy)
{
    juce::Uuid openUuid = juce::Uuid::null();
    if (m_document != nullptr)
        GetIdeaUuid(openUuid);
    if (!openUuid.isNull())
    {
        const juce::String stem = source.getFileNameWithoutExtension();
        const juce::File summary = IsIdeaFolderName(stem) ? cacheFolder().getChildFile(stem + ".json") : juce::File();
        bool sourceIsOpen = m_document != nullptr && source == m_document->getFile();
        if (!sourceIsOpen && summary != juce::File() && summary.existsAsFile())
        {
            const juce::var json = ReadSummaryFile(summary);
            sourceIsOpen = json.isObject() && juce::Uuid(json.getProperty("UUID", "").toString()) == openUuid;
        }
        if (sourceIsOpen)
        {
            const Result r = DuplicateIdea(copy);
            if (r != Ok)
                return r;
            juce::Uuid copyUuid = juce::Uuid::null();
            GetIdeaUuid(copyUuid);
            UnloadModel();
            return CreateOrLoadModel(copy.getFullPathName(), true, copyUuid, false);
        }
    }

    const Result r = TDDocument::Duplicate(this, source, copy);
    if (r != Ok)
        return r;
    const juce::String copyStem = copy.getFileNameWithoutExtension();
    if (!IsIdeaFolderName(copyStem))
        return Ok;
    const juce::File summary = cacheFolder().getChildFile(copyStem + ".json");
    if (summary.existsAsFile())
    {
        const juce::var json = ReadSummaryFile(summary);
        const juce::Uuid copyUuid(json.getProperty("UUID", "").toString());
        if (json.isObject() && !copyUuid.isNull())
        {
            if (m_cloudSync != nullptr)
                m_cloudSync->SetIdeaPendingSync(copyUuid, true);
            {
                std::lock_guard<std::mutex> lock(m_pendingMutex);
                m_pendingCloudSync.insert(copyUuid);
            }
            if (IDatabaseController* database = GetDatabaseController())
                database->AddOrUpdateIdea(json);
        }
    }
    return Ok;
}

Result TDController::DuplicateIdea(juce::File& copy)
{
    if (m_document == nullptr || GetIdea() == nullptr)
        return WriteFailed;
    juce::Uuid uuid = juce::Uuid::null();
    GetIdeaUuid(uuid);
    if (uuid == m_lastIdeaUuid)
    {
        if (ITransport* transport = getTransport())
        {
            long long position = 0;
            if (transport->GetPosition(&position) == Ok)
                m_lastTransportPosition = position;
        }
    }
    Result r = Ok;
    {
        // The open document comes to stand for the copy: not under a
        // running bounce or merge, and a save in flight for the original
        // sees that it no longer has its idea.
        IdeaGateHold gate(*this, false);
        if (!gate.Entered())
            return Refused;
        std::lock_guard<std::recursive_mutex> model(m_modelMutex);
        if (m_document == nullptr)
            return WriteFailed;
        r = m_document->Duplicate(copy);
        if (r == Ok)
        {
            ++m_documentGeneration;
            // The document now stands for the copy.
            if (Idea* idea = GetIdea())
                holdIdea(idea->GetAttributes().GetUuid());
        }
    }
    if (r != Ok)
        return r;

    juce::String text;
    r = GetIdeaAttributesJSONString(text);
    if (r != Ok)
        return r;
    const juce::var json = juce::JSON::parse(text);
    const juce::Uuid copyUuid(json.getProperty("UUID", "").toString());
    if (!copyUuid.isNull())
    {
        if (m_cloudSync != nullptr)
            m_cloudSync->SetIdeaPendingSync(copyUuid, true);
        std::lock_guard<std::mutex> lock(m_pendingMutex);
        m_pendingCloudSync.insert(copyUuid);
    }
    RenderPreview();
    IDatabaseController* database = GetDatabaseController();
    return database != nullptr ? database->AddOrUpdateIdea(json) : NoDatabase;
}
} // namespace td
