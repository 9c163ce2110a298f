// The upload stage of a sync pass.

#include "CloudIdeaSync.h"

#include "CloudAnswers.h"
#include "CloudDeleteQueue.h"
#include "CloudPendingList.h"
#include "CloudSyncKeys.h"
#include "CloudSyncNames.h"
#include "Core/DebugLog.h"
#include "Core/FileHelpers.h"
#include "Model/IdeaJsonFiles.h"

#include <map>
#include <mutex>
#include <set>
#include <vector>

namespace td
{
namespace
{
bool HasUnusedFiles(const juce::var& deviceJson, const juce::var& cloudJson)
{
    std::set<juce::String> device;
    if (auto* files = deviceJson.getProperty(keys::Files(), juce::var()).getArray())
        for (const auto& f : *files)
            if (f.toString().isNotEmpty())
                device.insert(f.toString());
    if (auto* files = cloudJson.getProperty(keys::Files(), juce::var()).getArray())
        for (const auto& f : *files)
            if (f.toString().isNotEmpty() && device.count(f.toString()) == 0)
                return true;
    return false;
}

// A file an upload sends.
struct FileToSend
{
    juce::String entry; // as the summary's "Files" lists it
    juce::String name;  // its file name
    juce::File path;
    bool audio = false;
    bool preview = false;
};

// The files an idea's summary names, as this device has them.
struct NamedFiles
{
    std::vector<FileToSend> present;
    // Named files this device does not have (or whose names it refuses).
    juce::StringArray missing;
    // Preview entries with no render to send: the device makes its preview
    // itself, so the idea goes without it (its next render marks the summary
    // changed, which sends it); a summary an older version made again from
    // the document of an idea too short for a preview names one it never
    // gets.
    juce::StringArray previewsLeftOut;
};

NamedFiles FindNamedFiles(const juce::var& json, const juce::File& document, const juce::String& audioExtensions,
                          const juce::String& renderExtension)
{
    NamedFiles found;
    const auto stem = document.getFileNameWithoutExtension();
    if (auto* files = json.getProperty(keys::Files(), juce::var()).getArray())
        for (const auto& f : *files)
        {
            FileToSend file;
            file.entry = f.toString();
            if (file.entry.isEmpty())
                continue;
            file.name = file.entry.fromLastOccurrenceOf("/", false, false).fromLastOccurrenceOf("\\", false, false);
            file.audio = IsAudioFileExtension(
                juce::File::createFileWithoutCheckingPath("/" + file.name).getFileExtension(), audioExtensions);
            auto folder = document.getParentDirectory();
            if (file.audio)
                folder = folder.getChildFile("Audio");
            if (ResolveChildFile(folder, file.name, file.path) != Ok)
            {
                found.missing.add(file.name);
                continue;
            }
            file.preview = file.audio && file.path.getFileNameWithoutExtension() == stem;
            if (file.preview && !file.path.getSiblingFile(stem + renderExtension).existsAsFile())
                found.previewsLeftOut.add(file.entry);
            else if (!file.preview && !file.path.existsAsFile())
                found.missing.add(file.name);
            else
                found.present.push_back(file);
        }
    return found;
}

// A folder of the upload's own, outside every idea (removed with the
// object): a preview converted to be sent is made there, so that sending an
// idea writes nothing into its folder.
struct SendingFolder
{
    const juce::File folder = juce::File::getSpecialLocation(juce::File::tempDirectory)
                                  .getChildFile("tidemark-send-" + juce::Uuid().toString());
    ~SendingFolder()
    {
        if (folder.isDirectory())
            folder.deleteRecursively();
    }
};

// Makes the preview file to send from the render `renderName` beside it,
// converted (into `sending`) when the two formats differ: `preview.path`
// then names the converted file. False when there is none.
bool MakePreviewToSend(FileToSend& preview, const juce::String& renderName, IIdeaSyncHost* host,
                       const SendingFolder& sending)
{
    const auto rendered = preview.path.getSiblingFile(renderName);
    if (rendered == preview.path)
        return rendered.existsAsFile();
    if (host == nullptr || !rendered.existsAsFile())
        return false;
    if (!sending.folder.isDirectory() && !sending.folder.createDirectory())
        return false;
    const auto converted = sending.folder.getChildFile(preview.path.getFileName());
    converted.deleteFile();
    host->TranscodeFile(rendered, converted);
    if (!converted.existsAsFile())
        return false;
    preview.path = converted;
    return true;
}

// Ideas whose upload is held back for files they name but this device does
// not have, by summaries folder and idea, with what was missing when the
// user was told: the user hears of it once, and again only when what is
// missing changes or after the idea went up. Shared by the clients of the
// process, as their folders are.
class HeldBack
{
public:
    // True when the user is to be told that `missing` is missing.
    bool Tell(const juce::File& cache, const juce::Uuid& uuid, const juce::StringArray& missing)
    {
        const auto text = missing.joinIntoString("\n");
        std::lock_guard<std::mutex> lock(m_mutex);
        auto& told = m_told[Key(cache, uuid)];
        if (told == text)
            return false;
        told = text;
        return true;
    }
    void Forget(const juce::File& cache, const juce::Uuid& uuid)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_told.erase(Key(cache, uuid));
    }

private:
    static juce::String Key(const juce::File& cache, const juce::Uuid& uuid)
    {
        return cache.getFullPathName() + "/" + uuid.toString();
    }

    std::mutex m_mutex;
    std::map<juce::String, juce::String> m_told;
};

HeldBack& HeldBackUploads()
{
    static HeldBack held;
    return held;
}

// An upload's post as the delete queue knows it: from before the post until
// the summaries say what was posted (or nothing was).
class PostOnItsWay
{
public:
    PostOnItsWay(CloudDeleteQueue& deletes, const juce::Uuid& idea, int revision, const juce::var& summary)
        : m_deletes(deletes), m_idea(idea), m_begun(deletes.BeginPost(idea, revision, cloud::SummaryPrint(summary)))
    {
    }
    ~PostOnItsWay()
    {
        if (m_begun)
            m_deletes.EndPost(m_idea, m_posted);
    }
    PostOnItsWay(const PostOnItsWay&) = delete;
    PostOnItsWay& operator=(const PostOnItsWay&) = delete;

    bool Begun() const { return m_begun; }
    void Posted() { m_posted = true; }

private:
    CloudDeleteQueue& m_deletes;
    const juce::Uuid m_idea;
    const bool m_begun;
    bool m_posted = false;
};

// Takes an idea with nothing to send off the pending list, unless its device
// summary is marked modified: a save marks the idea pending, then writes its
// summary marked modified, and a save met half way keeps its mark. A save
// whose summary lands later still leaves the summary marked modified, which
// the next pass sends and which the tidy-up never deletes.
void ClearPendingUnlessModified(SummaryCache& summaries, const juce::File& pendingFile, const juce::Uuid& uuid,
                                const juce::File& deviceCopy)
{
    const auto isModified = [&] {
        juce::var current;
        return summaries.Read(deviceCopy, current) == Ok
               && static_cast<bool>(current.getProperty(keys::Modified(), false));
    };
    if (isModified())
        return;
    CloudPendingList::SetPending(pendingFile, uuid, false);
    if (isModified())
        CloudPendingList::SetPending(pendingFile, uuid, true);
}
} // namespace

Result CloudIdeaSync::uploadIdeaFilesToCloud(const juce::var& listing, const ListedSummaries& summaries,
                                             juce::Uuid only, PassState& pass,
                                             const std::optional<std::set<juce::String>>& onService)
{
    // What the service holds: each listed idea's summary and file times.
    std::map<juce::String, juce::var> cloudJsonByUuid;
    std::map<juce::String, std::map<juce::String, juce::int64>> cloudFiles;
    // Ideas whose newest revision the service holds only in part (that
    // revision's document never arrived: an upload cut short, the document
    // going last, or a post whose answer was lost), with the revision of the
    // newest document the service does hold (0: none). No device can fetch
    // or compare with the revision in part, and nothing tells whose it is or
    // whether its upload is still on its way. A device whose version is based
    // on the newest whole revision (or that has none to lose) sends it as the
    // revision after: an upload of that part still on its way then finds its
    // revision stale, and its device keeps its version as a copy, so both are
    // kept and the idea is never left waiting for an upload nobody finishes.
    // Such a post names the revision it saw in part, and the service refuses
    // it once that revision has arrived whole meanwhile: it is then a version
    // this device never had, and the next pass compares with it.
    std::map<juce::String, int> inPart;
    const auto& resultValue = listing.getProperty(keys::Result(), juce::var());
    const bool listed = (resultValue.isInt() || resultValue.isInt64()) && static_cast<int>(resultValue) == 0;
    if (listed)
        if (auto* entries = listing.getProperty(keys::Ideas(), juce::var()).getArray())
            for (int i = 0; i < entries->size() && static_cast<size_t>(i) < summaries.size(); ++i)
            {
                const auto& entry = entries->getReference(i);
                const auto& stateValue = entry.getProperty(keys::State(), juce::var());
                const int state = (stateValue.isInt() || stateValue.isInt64()) ? static_cast<int>(stateValue) : 2;
                if (!(state == 0 || state == 1 || state == 4 || state == 6))
                    continue;
                const auto& json = summaries[static_cast<size_t>(i)].json;
                juce::Uuid uuid;
                if (summaries[static_cast<size_t>(i)].parsed != Ok
                    || ParseIdeaUuid(json.getProperty(keys::UUID(), "").toString(), uuid) != Ok)
                    continue;
                if (!only.isNull() && uuid != only)
                    continue;
                cloudJsonByUuid[uuid.toString()] = json;
                auto& times = cloudFiles[uuid.toString()];
                if (state == 1)
                    inPart[uuid.toString()] = 0;
                if (auto* files = entry.getProperty(keys::Files(), juce::var()).getArray())
                    for (const auto& f : *files)
                    {
                        const auto name = f.getProperty(keys::Name(), "").toString();
                        if (state == 1 && name == uuid.toString() + ".td")
                            inPart[uuid.toString()] = JsonToInt(f.getProperty(keys::Revision(), 0));
                        const auto& t = f.getProperty(keys::ModificationTime(), juce::var());
                        if (name.isNotEmpty())
                            times[name] = (t.isInt() || t.isInt64() || t.isDouble()) ? static_cast<juce::int64>(t) : 0;
                    }
            }

    const auto ideasFolder = IdeasFolder();
    const auto cache = CacheFolder();
    const auto audioExtensions = m_config.GetSupportedAudioFileExts();
    const auto renderExtension = m_config.GetRenderAudioFileExt();
    const auto key = m_frame.GetSessionKey();
    const auto serviceUrl = m_frame.GetServiceUrl();

    // The documents of this device, by the folder layout <ideas>/<uuid>/<uuid>.td
    // (each is looked for when its turn comes).
    juce::Array<juce::File> documents;
    if (only.isNull())
    {
        for (const auto& folder : ListFolder(ideasFolder, "", true))
        {
            juce::Uuid uuid;
            if (ParseIdeaUuid(folder.getFileName(), uuid) == Ok && uuid.toString() == folder.getFileName())
                documents.add(GetIdeaDocumentForUuid(ideasFolder, uuid));
        }
    }
    else
    {
        documents.add(GetIdeaDocumentForUuid(ideasFolder, only));
    }

    // The pending list, read once: an idea on it that turns out to have
    // nothing to send leaves it.
    const auto pending = CloudPendingList::Snapshot(GetPendingFile());

    int uploaded = 0;
    // Ideas the service deleted whose version here went on as a new idea.
    int keptAsNew = 0;
    const FolderHandle ideasHandle(ideasFolder);
    for (const auto& document : documents)
    {
        if (!ideasHandle.ExistsAsFile(document))
            continue;
        const auto stem = document.getFileNameWithoutExtension();
        // Never sent again while its delete is on its way.
        if (isBeingDeleted(juce::Uuid(stem)))
            continue;
        const auto deviceCopy = ChildOf(cache, stem + ".json");
        // Shared until the idea is found to need an upload: most ideas of a
        // library pass are in step and only looked at.
        juce::var json;
        const auto read = m_summaries.Peek(deviceCopy, json);
        // A summary made again below for an idea held in part: its revision
        // and mark are this upload's guess, taken back when its post is
        // refused (the idea's base is then unknown again, as it was).
        int guessedRevision = 0;
        if (read == NotFound)
        {
            // A fetch of the idea still running writes the summary when it
            // ends; otherwise a lost summary is made again from the document
            // so the idea is not left out of every upload.
            {
                std::lock_guard<std::recursive_mutex> maps(m_mtxMaps);
                if (m_mapDownloadStatus.count(stem.toStdString()) != 0)
                    continue;
            }
            // A summary made again takes the cloud copy's revision and says
            // "not modified": for an idea the service holds (or may hold:
            // this pass could not list) it would call the document in step
            // whatever it holds. Such an idea is left to the download stage,
            // which compares the document with the cloud's first.
            // Unless the service holds its newest revision only in part:
            // there is nothing there to compare with, and this document goes
            // as the revision after it (as an edit does, below).
            const bool part = inPart.count(stem) != 0;
            if (!part && (!listed || m_summaries.Exists(ChildOf(cache, stem + "_cloud.json"))))
            {
                // Unless library passes gave up on the idea (its document
                // cannot be fetched to compare): it no longer holds them up.
                if (!unservedGivenUp(juce::Uuid(stem), -1, document, {}))
                    leaveIdeaForLaterPass(pass);
                continue;
            }
            // Made again holding the idea's lock; an idea open elsewhere
            // waits for a later pass.
            bool made = false;
            withIdeaLock(juce::Uuid(stem), [&](const HeldIdeaLock& lock) {
                if (m_frame.LoadClientIdeaJson(lock, json) != Ok || !json.isObject())
                    return;
                if (part)
                {
                    if (!isOwnedByUser(json))
                        return;
                    json = json.clone();
                    json.getDynamicObject()->setProperty(
                        keys::Revision(), JsonToInt(cloudJsonByUuid[stem].getProperty(keys::Revision(), 0)));
                    json.getDynamicObject()->setProperty(keys::Modified(), true);
                    if (cloud::WriteSummary(lock, cache, false, IdeaJsonToText(json)) != Ok)
                        return;
                    guessedRevision = JsonToInt(json.getProperty(keys::Revision(), 0));
                    TD_DBG("uploadIdeaFilesToCloud: idea " << stem.toStdString()
                                                           << " is held by the service in part, and its summary was "
                                                              "lost: it is sent from its document");
                }
                made = true;
            });
            if (!made)
                continue;
        }
        else if (read != Ok || !json.isObject())
        {
            continue;
        }
        if (!isOwnedByUser(json))
            continue;
        juce::Uuid uuid;
        if (ParseIdeaUuid(json.getProperty(keys::UUID(), "").toString(), uuid) != Ok || uuid.toString() != stem)
            continue;
        if (IsIdeaSyncCancelled(uuid))
            break;
        const auto name = json.getProperty(keys::Name(), "").toString();

        // The document was there a moment ago, at the top of this turn.
        const auto partIt = inPart.find(stem);
        const bool heldInPart =
            partIt != inPart.end() && partIt->second <= JsonToInt(json.getProperty(keys::Revision(), 0));
        int action = decideSyncAction(cache, document, true, &json, !heldInPart, false);
        if (action == SyncDecision::kConflict && heldInPart)
        {
            // The newer revision is held only in part, over a whole one this
            // version is based on: there is no version there to keep a copy
            // against, so this one goes as the revision after it.
            json = json.clone();
            json.getDynamicObject()->setProperty(keys::Revision(),
                                                 JsonToInt(cloudJsonByUuid[stem].getProperty(keys::Revision(), 0)));
            action = SyncDecision::kUpload;
        }
        if (action == SyncDecision::kInSync && pending.count(stem.toStdString()) != 0)
        {
            // In step: nothing to send, so not pending (a pending idea is
            // kept by the tidy-up even when it was deleted elsewhere).
            ClearPendingUnlessModified(m_summaries, GetPendingFile(), uuid, deviceCopy);
            continue;
        }
        if (action != SyncDecision::kUpload && action != SyncDecision::kConflict)
            continue;
        // An idea this device had from the service (its cloud summary names
        // a revision above 0) that the service no longer holds is never
        // posted again under its uuid, whatever the service remembers of
        // it: as the library's tidy-up does (which may have left it, and a
        // single idea's pass runs none), its version here goes on as a new
        // idea, or goes. Asked of the service now unless this pass's listing
        // tells (a library pass lists only the ideas changed there); where
        // nothing tells, it waits for a later pass.
        if (cloudJsonByUuid.count(stem) == 0 && decideGoneIdea(uuid) != IdeaAct::Leave)
        {
            const auto held = onService ? std::optional<bool>(onService->count(stem) != 0) : serviceHolds(key, uuid);
            if (!held)
            {
                leaveIdeaForLaterPass(pass);
                continue;
            }
            if (!*held)
            {
                if (removeIdeaGoneFromService(uuid, [&] { return decideGoneIdea(uuid); }))
                    ++keptAsNew;
                continue;
            }
        }
        // From here on the summary is changed (revision, state): a private copy.
        json = json.clone();
        auto* host = Host();
        if (action == SyncDecision::kConflict)
        {
            // Both sides changed. The device version is kept as a copy (a new
            // idea that a later upload sends); the newer cloud version is not
            // overwritten: the idea is fetched by the next pass.
            // Kept holding the idea's lock, only while its summary still says
            // what was decided; its mark cleared under the same lock.
            if (!keepConflictCopy(uuid, JsonToInt(json.getProperty(keys::Revision(), 0)), false))
            {
                TD_DBG("uploadIdeaFilesToCloud: DuplicateIdea failed (possibly corrupt file). Idea left for a later "
                       "sync: "
                       << stem.toStdString());
                continue;
            }
            if (pass.InLibraryPass())
                TD_DBG("uploadIdeaFilesToCloud: Resetting LastSyncTime -- ");
            leaveIdeaForLaterPass(pass);
            continue;
        }

        // Preview.
        if (host != nullptr && host->IsIdeaLoaded(uuid))
        {
            if (host->IsRenderingPreview())
                host->WaitForPreviewRenderCompletion();
        }
        else
        {
            // Not sent while another holder has it open (its own instance
            // sends it): its summary could not be written back. A missing
            // preview is rendered holding its lock (the render writes the
            // summary).
            const auto held = TakeIdeaLock(IdeaFolderOf(uuid));
            if (!held)
            {
                TD_DBG("uploadIdeaFilesToCloud: idea " << stem.toStdString()
                                                       << " is open elsewhere; left for a later sync");
                pass.LeaveOut();
                continue;
            }
            if (host != nullptr && IdeaHasPreview(static_cast<double>(json.getProperty("Duration", 0))))
            {
                const auto rendered =
                    document.getParentDirectory().getChildFile("Audio").getChildFile(stem + renderExtension);
                if (!rendered.existsAsFile() && host->RenderPreviewForIdea(document) == Ok)
                    if (m_summaries.Read(deviceCopy, json) != Ok || !json.isObject())
                        continue;
            }
        }

        // The summary as this upload sends it: a save that writes another
        // one while the idea is uploaded is not overwritten (below).
        const auto sentText = IdeaJsonToText(json);

        // Every file the summary names is found before anything is posted:
        // a revision naming a file this device does not have could never
        // arrive whole, and each pass would post another. Such an idea keeps
        // its summary and its mark and waits, and the user hears once what
        // is missing.
        auto named = FindNamedFiles(json, document, audioExtensions, renderExtension);
        if (!named.missing.isEmpty())
        {
            TD_DBG("ERROR: uploadIdeaFilesToCloud: idea " << stem.toStdString()
                                                         << " is not uploaded: it names files this device does not "
                                                            "have: "
                                                         << named.missing.joinIntoString(", ").toStdString());
            if (host != nullptr && HeldBackUploads().Tell(cache, uuid, named.missing))
                host->ShowNotice("Idea Not Uploaded",
                                 "Idea '" + name + "' was not uploaded: it names files this device does not have ("
                                     + named.missing.joinIntoString(", ")
                                     + ").\nThe idea is kept here as it is; it is uploaded once those files are back "
                                       "or it has been saved without them.");
            continue;
        }
        HeldBackUploads().Forget(cache, uuid);
        // The preview goes in the format it is named in, made from the
        // latest render.
        const SendingFolder sending;
        for (auto it = named.present.begin(); it != named.present.end();)
        {
            if (it->preview && !MakePreviewToSend(*it, stem + renderExtension, host, sending))
            {
                named.previewsLeftOut.add(it->entry);
                it = named.present.erase(it);
            }
            else
            {
                ++it;
            }
        }
        if (!named.previewsLeftOut.isEmpty())
        {
            // Sent without it (the service would wait for it for good).
            TD_DBG("uploadIdeaFilesToCloud: idea " << stem.toStdString() << " is uploaded without its preview "
                                                  << named.previewsLeftOut.joinIntoString(", ").toStdString()
                                                  << ": it is not rendered");
            juce::Array<juce::var> files;
            if (auto* listed = json.getProperty(keys::Files(), juce::var()).getArray())
                for (const auto& f : *listed)
                    if (!named.previewsLeftOut.contains(f.toString()))
                        files.add(f);
            json.getDynamicObject()->setProperty(keys::Files(), files);
        }

        const auto cloudIt = cloudJsonByUuid.find(uuid.toString());
        const juce::var cloudJson = cloudIt != cloudJsonByUuid.end() ? cloudIt->second : juce::var();
        // A delete asked from here on waits for this upload to end and names
        // the revision it posts; one asked before leaves the idea alone.
        PostOnItsWay post(*m_deletes, uuid, JsonToInt(json.getProperty(keys::Revision(), 0)) + 1, json);
        if (!post.Begun())
            continue;
        if (host != nullptr)
            host->OnIdeaSyncBegin(uuid, IIdeaSyncHost::Upload, 0);
        const int revisionInPart =
            partIt != inPart.end() ? JsonToInt(cloudJson.getProperty(keys::Revision(), 0)) : 0;
        // The service's state of the idea is its listing's, stored beside
        // the cloud copy; a summary that took it from there (a fetch's
        // summary made from a cloud copy stored while the idea was held in
        // part) never sends it. Sent, it would be in every copy of this
        // revision, the one written back here too, and each pass would take
        // the idea as held in part and post it again.
        json.getDynamicObject()->removeProperty(keys::WebApiIdeaState());
        const int postResult = m_frame.PostIdeaJson(json, deviceCopy, HasUnusedFiles(json, cloudJson), revisionInPart);
        if (postResult == NotFound)
        {
            // The service deleted the idea (whenever: it refuses the post in
            // the same transaction as it would store it) and takes no revision
            // of it again. This version goes on as a new idea.
            if (host != nullptr)
                host->OnIdeaSyncEnd(uuid, IIdeaSyncHost::Upload, IIdeaSyncHost::SyncEnd::Untold);
            if (removeIdeaGoneFromService(uuid, [] { return IdeaAct::KeepThenAct; }))
                ++keptAsNew;
            continue;
        }
        if (postResult != 0)
        {
            if (guessedRevision > 0)
                withIdeaLock(uuid, [&](const HeldIdeaLock& lock) {
                    int revisionNow = 0;
                    bool modifiedNow = false;
                    if (m_summaries.Revision(deviceCopy, revisionNow, &modifiedNow) == Ok
                        && revisionNow == guessedRevision && modifiedNow)
                        cloud::RemoveSummary(lock, cache, false);
                });
            if (host != nullptr)
                host->OnIdeaSyncEnd(uuid, IIdeaSyncHost::Upload, IIdeaSyncHost::SyncEnd::Untold);
            continue;
        }
        post.Posted();
        const int revision = static_cast<int>(json.getProperty(keys::Revision(), 0));
        TD_DBG("CloudSync::uploadIdeaFilesToCloud -- uploading idea: '" << name.toStdString()
                                                                       << "' nClientRevision: " << revision);
        const auto uuidKey = uuid.toString().toStdString();
        {
            std::lock_guard<std::recursive_mutex> maps(m_mtxMaps);
            auto& status = m_mapUploadStatus[uuidKey];
            status = FilesSyncStatus{};
            status.name = name;
            status.document = document;
        }

        bool failed = false;
        const auto& times = cloudFiles[uuid.toString()];
        // Deleted here meanwhile: its files are going, and its delete, which
        // waits for this upload, removes what was posted.
        const auto deletedMeanwhile = [&] { return isBeingDeleted(uuid); };
        for (const auto& file : named.present)
        {
            if (IsIdeaSyncCancelled(uuid) || deletedMeanwhile())
                break;
            // Found above; gone since (a save removed it), the idea stays
            // modified and the next pass finds what it names then.
            if (!file.path.existsAsFile())
            {
                TD_DBG("ERROR: uploadIdeaFilesToCloud: Idea asset not found, skipping upload! "
                       << file.name.toStdString());
                failed = true;
                continue;
            }
            const auto modified = file.path.getLastModificationTime();
            if (file.preview || !file.audio)
            {
                if (failed && file.name.equalsIgnoreCase(document.getFileName()))
                    continue;
            }
            else
            {
                auto it = times.find(file.name);
                if (it != times.end() && it->second >= modified.toMilliseconds())
                    continue;
            }
            TD_DBG("CloudSync::uploadFileToCloud -- revision: " << revision << " -- modTimeClient: "
                                                               << modified.toMilliseconds());
            const auto outcome = UploadIdeaFile(serviceUrl, key, uuid, file.path, modified, revision,
                                                kCloudTransferTimeoutMs, &m_requests);
            std::lock_guard<std::recursive_mutex> maps(m_mtxMaps);
            auto statusIt = m_mapUploadStatus.find(uuidKey);
            if (outcome.result != 0)
            {
                TD_DBG("ERROR: uploadFileToCloud: Failed to upload file " << file.name.toStdString() << " "
                                                                           << outcome.response.substring(0, 200).toStdString());
                failed = true;
                if (statusIt != m_mapUploadStatus.end())
                {
                    ++statusIt->second.failedCount;
                    statusIt->second.lastErrorCode = outcome.result;
                    statusIt->second.lastHttpStatus = 0;
                }
            }
            else if (statusIt != m_mapUploadStatus.end())
            {
                ++statusIt->second.fileCounter;
            }
        }

        if (deletedMeanwhile())
        {
            // No summary written back for an idea the device removes.
            {
                std::lock_guard<std::recursive_mutex> maps(m_mtxMaps);
                m_mapUploadStatus.erase(uuidKey);
            }
            if (auto* h = Host())
                h->OnIdeaSyncEnd(uuid, IIdeaSyncHost::Upload, IIdeaSyncHost::SyncEnd::Untold);
            continue;
        }
        const bool cancelled = IsIdeaSyncCancelled(uuid);
        if (cancelled || failed)
            json.getDynamicObject()->setProperty("Modified", true);
        const auto postedText = IdeaJsonToText(json);
        // Written back holding the idea's lock, read again under it. A save
        // while the idea was being uploaded (the open idea saved by a sync
        // request, or when quitting) wrote a summary of its own: its files
        // and name are newer than those sent. It is kept, stamped with the
        // revision just posted and marked modified, and the idea stays
        // pending so that the next pass sends it.
        bool savedMeanwhile = false;
        const bool writtenBack = withIdeaLock(uuid, [&](const HeldIdeaLock& lock) {
            juce::var current;
            if (m_summaries.Read(deviceCopy, current) == Ok && current.isObject()
                && IdeaJsonToText(current) != sentText)
            {
                savedMeanwhile = true;
                current.getDynamicObject()->setProperty(keys::Revision(), revision);
                current.getDynamicObject()->setProperty(keys::Modified(), true);
                cloud::WriteSummary(lock, cache, false, IdeaJsonToText(current));
            }
            else
            {
                cloud::WriteSummary(lock, cache, false, postedText);
            }
            // The cloud copy after the device copy: a process killed between
            // the two leaves a device copy newer than the cloud copy, which
            // the next pass sends again, rather than one that looks older and
            // changed (a conflict copy of an unchanged idea).
            cloud::WriteSummary(lock, cache, true, postedText);
        });
        if (savedMeanwhile)
        {
            SetIdeaPendingSync(uuid, true);
            TD_DBG("uploadIdeaFilesToCloud: idea " << stem.toStdString()
                                                   << " was saved during its upload; it stays pending");
        }
        else if (!writtenBack)
        {
            // Opened elsewhere during its upload: its summaries say what they
            // said, and a later pass meets what was posted.
            TD_DBG("uploadIdeaFilesToCloud: idea " << stem.toStdString()
                                                   << " was opened elsewhere during its upload; its summary waits");
            savedMeanwhile = true;
        }

        FilesSyncStatus status;
        {
            std::lock_guard<std::recursive_mutex> maps(m_mtxMaps);
            auto it = m_mapUploadStatus.find(uuidKey);
            if (it != m_mapUploadStatus.end())
            {
                status = it->second;
                m_mapUploadStatus.erase(it);
            }
        }
        if (cancelled)
            break;
        if (failed || status.failedCount > 0)
        {
            if (auto* h = Host())
                h->ShowNotice("Idea Sync Failed",
                              "Idea '" + name
                                  + "' failed to upload successfully. You may have a bad internet connection. err = "
                                  + juce::String(status.lastErrorCode) + "," + juce::String(status.lastHttpStatus)
                                  + "\nPlease retry later.");
            continue;
        }
        if (auto* h = Host())
            h->OnIdeaSyncEnd(uuid, IIdeaSyncHost::Upload, IIdeaSyncHost::SyncEnd::Untold);
        if (savedMeanwhile)
            continue;
        ClearPendingUnlessModified(m_summaries, GetPendingFile(), uuid, deviceCopy);
        ++uploaded;
    }
    TD_DBG("uploadIdeaFilesToCloud: " << uploaded << " ideas uploaded");
    // The library shows the copies, not the ideas they stand for.
    if (keptAsNew > 0)
        if (auto* host = Host())
            host->OnJsonCloudSyncComplete(m_frame.EnumerateLatestIdeasJsonFiles(m_summaries.Reader()));
    return Ok;
}
} // namespace td
