// The download stage of a sync pass and the completion of each download.

#include "CloudIdeaSync.h"

#include "CloudSyncKeys.h"
#include "CloudSyncNames.h"
#include "Core/DebugLog.h"
#include "Core/FileHelpers.h"
#include "Core/UntrustedJson.h"
#include "Model/IdeaJsonFiles.h"
#include "Model/TDDocument.h"

#include <algorithm>
#include <cmath>
#include <sys/stat.h>
#include <limits>

namespace td
{
namespace
{
// A whole number from the service that fits an int; `fits` (when given) is
// false for a number outside that range, and the fallback is returned.
int IntOf(const juce::var& value, int fallback, bool* fits = nullptr)
{
    if (fits != nullptr)
        *fits = true;
    if (!(value.isInt() || value.isInt64() || value.isDouble()))
        return fallback;
    const double number = static_cast<double>(value);
    if (value.isInt())
        return static_cast<int>(value);
    if (value.isInt64())
    {
        const auto wide = static_cast<juce::int64>(value);
        if (wide >= std::numeric_limits<int>::min() && wide <= std::numeric_limits<int>::max())
            return static_cast<int>(wide);
    }
    else if (std::isfinite(number) && number >= std::numeric_limits<int>::min()
             && number <= std::numeric_limits<int>::max())
    {
        return static_cast<int>(number);
    }
    if (fits != nullptr)
        *fits = false;
    return fallback;
}

// A whole number from the service that fits 64 bits; 0 for anything else
// (converting a larger number is undefined).
juce::int64 Int64Of(const juce::var& value)
{
    if (value.isInt() || value.isInt64())
        return static_cast<juce::int64>(value);
    if (!value.isDouble())
        return 0;
    const double number = static_cast<double>(value);
    constexpr double kLimit = 9223372036854775808.0; // 2^63
    return (std::isfinite(number) && number >= -kLimit && number < kLimit) ? static_cast<juce::int64>(number) : 0;
}

bool IsPreviewName(const juce::File& file, const juce::File& document, const juce::String& audioExtensions)
{
    return IsAudioFileExtension(file.getFileExtension(), audioExtensions)
           && file.getFileNameWithoutExtension() == document.getFileNameWithoutExtension();
}

// True when the asset `name` of the idea is plainly there: a name the device
// accepts, whose file is a regular file (not a link) in the folder such a
// name belongs in. Only an asset that may be missing needs the full
// resolution (every link followed and checked against the idea's folder),
// which costs dozens of system calls per name: a library pass looks at every
// listed file of every idea.
bool IsPlainlyPresent(const FolderHandle& ideas, const juce::File& document, const juce::String& name,
                      const juce::String& audioExtensions)
{
    if (!IsSafeFileName(name) || name.startsWithChar('.') || name.startsWithChar('~') || name.containsChar(':'))
        return false;
    auto folder = document.getParentDirectory().getFullPathName();
    if (name != document.getFileName()
        && IsAudioFileExtension(juce::File::createFileWithoutCheckingPath("/" + name).getFileExtension(),
                                audioExtensions))
        folder += "/Audio";
    struct stat info
    {
    };
    return ideas.LinkStatus(juce::File::createFileWithoutCheckingPath(folder + "/" + name), info)
           && S_ISREG(info.st_mode);
}

// True when a file the service lists for the idea is not on this device: an
// earlier fetch ended half way (a file failed, the service went away) and
// left the document without all of its audio. The preview counts as present
// in either form (as listed, or already converted to the render format).
// Names the device would refuse are not counted: they are never fetched.
// `documentPlain`: the document itself is known to be a regular file.
bool HasMissingListedFile(const FolderHandle& ideas, const juce::var& entry, const juce::File& document,
                          bool documentPlain, const juce::String& audioExtensions, const juce::String& renderExtension)
{
    auto* files = entry.getProperty(keys::Files(), juce::var()).getArray();
    if (files == nullptr)
        return false;
    const auto previewName = document.getFileNameWithoutExtension() + renderExtension;
    for (const auto& fileEntry : *files)
    {
        const auto name = fileEntry.getProperty(keys::Name(), juce::var()).toString();
        if (name.isEmpty() || fileEntry.getProperty(keys::DownloadUrl(), juce::var()).toString().isEmpty())
            continue;
        if (documentPlain && name == document.getFileName())
            continue;
        // The preview is looked for in the render's form first: the form
        // this device keeps it in (what it fetched is converted, and what it
        // sends is converted outside the idea).
        const bool preview =
            IsPreviewName(juce::File::createFileWithoutCheckingPath("/" + name), document, audioExtensions);
        if ((preview && IsPlainlyPresent(ideas, document, previewName, audioExtensions))
            || IsPlainlyPresent(ideas, document, name, audioExtensions))
            continue;
        juce::File destination;
        if (ResolveIdeaAssetFile(document, name, audioExtensions, destination) != Ok)
            continue;
        if (destination.existsAsFile())
            continue;
        if (IsPreviewName(destination, document, audioExtensions))
        {
            if (IsPlainlyPresent(ideas, document, previewName, audioExtensions))
                continue;
            juce::File previewPath;
            if (ResolveIdeaAssetFile(document, previewName, audioExtensions, previewPath) == Ok
                && previewPath.existsAsFile())
                continue;
        }
        return true;
    }
    return false;
}
} // namespace

Result CloudIdeaSync::downloadIdeaFilesFromCloud(const juce::var& listing, const ListedSummaries& summaries,
                                                 juce::Uuid only, int& downloaded, const PassStatePtr& pass,
                                                 std::set<juce::String>* served)
{
    const bool singleIdea = !only.isNull();
    const auto& resultValue = listing.getProperty(keys::Result(), juce::var());
    const int listingResult = IntOf(resultValue, 1);
    if (listingResult != 0)
        return listingResult;
    auto* entries = listing.getProperty(keys::Ideas(), juce::var()).getArray();
    if (entries == nullptr)
        return Ok;

    const auto ideasFolder = IdeasFolder();
    const auto cache = CacheFolder();
    const auto audioExtensions = m_config.GetSupportedAudioFileExts();
    const auto renderExtension = m_config.GetRenderAudioFileExt();
    const auto serviceUrl = m_frame.GetServiceUrl();
    std::set<juce::String> seen;
    const FolderHandle ideasHandle(ideasFolder);

    for (int i = 0; i < entries->size() && static_cast<size_t>(i) < summaries.size(); ++i)
    {
        // Between two ideas of a library pass: the ideas the user asked for
        // meanwhile are synced first.
        if (served != nullptr)
            syncAskedIdeas(*served, false, pass);
        const auto& entry = entries->getReference(i);
        const auto& json = summaries[static_cast<size_t>(i)].json;
        juce::Uuid uuid;
        if (!json.isObject() || ParseIdeaUuid(json.getProperty(keys::UUID(), "").toString(), uuid) != Ok)
        {
            NoteRefused("listed idea without a valid uuid");
            continue;
        }
        const auto uuidText = uuid.toString();
        // Synced as asked in this pass, with a listing of its own.
        if (served != nullptr && served->count(uuidText) != 0)
            continue;
        const auto name = json.getProperty(keys::Name(), "").toString();
        auto* host = Host();
        if (singleIdea && uuid != only)
        {
            NoteRefused("idea " + uuidText + " listed for another idea's sync");
            continue;
        }
        if (!seen.insert(uuidText).second)
        {
            NoteRefused("idea listed twice: " + uuidText);
            continue;
        }
        if (isBeingDeleted(uuid))
        {
            // Deleted here, its delete still on its way: not fetched back.
            // Should the service keep it (changed elsewhere since), a later
            // library pass must still list it: the pass stores no last sync
            // time.
            pass->LeaveOut();
            reportDownloadEnd(uuid, singleIdea);
            continue;
        }
        const int state = IntOf(entry.getProperty(keys::State(), juce::var()), 2);
        if (!IsCloudStateSettled(state))
        {
            pass->LeaveOut();
            TD_DBG("downloadIdeaFilesFromCloud: Skipping idea -- " << name.toStdString() << " IdeaState: " << state);
            reportDownloadEnd(uuid, singleIdea);
            continue;
        }
        const auto fileName = json.getProperty(keys::FileName(), juce::var()).toString();
        if (fileName.isNotEmpty() && fileName != uuidText + ".td")
        {
            NoteRefused("file name " + fileName + " for idea " + uuidText);
            reportDownloadEnd(uuid, singleIdea);
            continue;
        }

        const auto document = GetIdeaDocumentForUuid(ideasFolder, uuid);
        // One look-up tells a document that is a plain file; anything else
        // (a link) is asked as juce::File does, through the link.
        bool documentPlain = false;
        bool documentPresent = false;
        {
            struct stat info
            {
            };
            if (ideasHandle.LinkStatus(document, info))
            {
                documentPlain = S_ISREG(info.st_mode);
                documentPresent = S_ISLNK(info.st_mode) ? ideasHandle.ExistsAsFile(document) : !S_ISDIR(info.st_mode);
            }
        }
        bool revisionFits = true;
        const int cloudRevision = IntOf(json.getProperty(keys::Revision(), juce::var()), 0, &revisionFits);
        if (!revisionFits)
        {
            // Read as an int it would be another revision (4294967298 as 2).
            NoteRefused("revision " + json.getProperty(keys::Revision(), juce::var()).toString() + " of idea " + uuidText);
            reportDownloadEnd(uuid, singleIdea);
            continue;
        }
        int deviceRevision = 0;
        bool modified = false;
        // The summaries are named without a look at the disk: the summary
        // cache refuses a link itself.
        const auto deviceCopy = NameSummaryFile(cache, document, false);
        const bool deviceSummaryMissing = m_summaries.Revision(deviceCopy, deviceRevision, &modified) != Ok;
        const bool full = documentPresent || singleIdea;
        if (deviceSummaryMissing)
        {
            // Without a device summary the device does not know which
            // revision its files are (its summaries were lost, or a fetch
            // was cut off before the summary was written): it holds revision
            // 0, and every listed file is fetched. An idea only known from
            // the listing (no document, a library pass) fetches its preview
            // as before. Whether a present document holds edits not sent yet
            // is told below, by the document itself.
            deviceRevision = full ? 0 : cloudRevision;
            modified = false;
        }

        SyncDecisionInput in;
        in.documentExists = documentPresent;
        in.deviceRevision = deviceRevision;
        in.cloudRevision = cloudRevision;
        in.modified = modified;
        in.cloudCopyExists = m_summaries.Exists(NameSummaryFile(cache, document, true));
        in.cloudState = state;
        int action = DecideSyncAction(in);
        if (action == SyncDecision::kInSync && documentPresent
            && HasMissingListedFile(ideasHandle, entry, document, documentPlain, audioExtensions, renderExtension))
        {
            // Equal revisions, but not every file arrived: the idea is not in
            // step. Only the missing files are fetched (the others are at the
            // listed revision), and the summary follows once they are here.
            TD_DBG("downloadIdeaFilesFromCloud: idea " << uuidText.toStdString()
                                                       << " lacks listed files; fetching them");
            action = SyncDecision::kDownload;
        }
        if (action == SyncDecision::kDownload && documentPresent && deviceSummaryMissing)
        {
            // Lost bookkeeping says nothing about the document: it may hold
            // edits never sent. Only the cloud's own document may be replaced
            // without a copy.
            // A document the service lists but has not served for a few
            // passes is not asked for again by library passes (until the
            // idea changes in the cloud): the idea stays exactly as it is and
            // holds no other idea up. An idea the user opens is tried again.
            if (!singleIdea && unservedGivenUp(uuid, cloudRevision, document, name))
            {
                reportDownloadEnd(uuid, singleIdea);
                continue;
            }
            int answeredStatus = 0;
            const auto check = compareWithCloudDocument(entry, document, uuid, singleIdea, answeredStatus);
            if (check == LostSummaryCheck::Unknown)
            {
                const bool givenUp = answeredStatus != 0
                                         ? countUnservedTry(uuid, cloudRevision, answeredStatus, document, name)
                                         : unservedGivenUp(uuid, cloudRevision, document, name);
                if (!givenUp)
                    leaveIdeaForLaterPass(*pass);
                reportDownloadEnd(uuid, singleIdea);
                if (IsIdeaSyncCancelled(uuid) || m_closing.load())
                    break;
                continue;
            }
            forgetUnserved(uuid);
            if (check == LostSummaryCheck::Differs)
                action = SyncDecision::kConflict;
        }
        if (action == SyncDecision::kInSync || action == SyncDecision::kUpload)
        {
            reportDownloadEnd(uuid, singleIdea);
            continue;
        }
        if (!documentPresent && !m_summaries.Exists(NameSummaryFile(cache, document, true)))
        {
            // An idea new here is fetched only while this device keeps its
            // cloud summary (a full disk may have refused it): the tidy-up
            // finds an idea deleted elsewhere by that summary, and a folder
            // made without it would outlive the idea. Left for a later pass.
            TD_DBG("downloadIdeaFilesFromCloud: idea " << uuidText.toStdString()
                                                       << " has no cloud summary here; left for a later pass");
            pass->LeaveOut();
            reportDownloadEnd(uuid, singleIdea);
            continue;
        }
        if (action == SyncDecision::kConflict)
        {
            if (host != nullptr)
            {
                // The idea as this device knows it: the name of its device
                // copy, or without one the name its document holds.
                auto shown = document.getFileNameWithoutExtension();
                juce::String deviceName;
                if (deviceSummaryMissing)
                {
                    deviceName = NameInDocument(document);
                }
                else
                {
                    juce::var deviceJson;
                    if (m_summaries.Read(deviceCopy, deviceJson) == Ok)
                        deviceName = deviceJson.getProperty(keys::Name(), juce::var()).toString();
                }
                if (deviceName.isNotEmpty())
                    shown = deviceName;
                host->ShowNotice("Idea Sync Conflict", "A sync conflict was detected between '" + shown
                                                           + "' and the same idea stored in the cloud.\nSaving a "
                                                             "copy of your local idea to avoid overwriting it.");
            }
        }
        // The summary a fetch writes over a lost one. The document is the
        // cloud's, or kept as a copy. The files about to arrive are recorded
        // as revision 0 until all of them are here: a fetch that fails or is
        // cut off half way leaves a summary that says so, never one made
        // later from the newer cloud copy (a save, or the upload stage's
        // rebuild, would stamp the half-fetched document with the cloud
        // revision). Marked as the fetch's own: whatever is there is the
        // cloud's, until a save writes a summary of its own.
        const auto writeFetching = [&](const HeldIdeaLock& lock) {
            auto held = json.clone();
            if (auto* object = held.getDynamicObject())
            {
                object->setProperty(keys::Revision(), 0);
                object->setProperty(keys::Modified(), false);
                object->setProperty(keys::Fetching(), true);
                object->removeProperty("WebApiIdeaState");
                if (cloud::WriteSummary(lock, cache, false, IdeaJsonToText(held)) != Ok)
                    TD_DBG("ERROR: downloadIdeaFilesFromCloud: could not write the summary of idea "
                           << uuidText.toStdString());
            }
        };
        bool prepared = true;
        if (action == SyncDecision::kConflict)
        {
            // This device's version is kept as a copy, and its mark cleared
            // (or the fetch's summary written), holding the idea's lock and
            // only while its summary still says what was decided: a save
            // made meanwhile is in the copy, or keeps the idea for a later
            // pass. Without a copy the device changes would be overwritten:
            // nothing is changed (no summary, no last sync time past the
            // idea), so the next pass decides again.
            prepared = keepConflictCopy(uuid, deviceRevision, deviceSummaryMissing,
                                        deviceSummaryMissing && full ? writeFetching
                                                                     : std::function<void(const HeldIdeaLock&)>());
        }
        else if (full && deviceSummaryMissing)
        {
            // Written only while no summary has come back since (a save).
            prepared = false;
            withIdeaLock(uuid, [&](const HeldIdeaLock& lock) {
                if (m_summaries.Exists(deviceCopy))
                    return;
                writeFetching(lock);
                prepared = true;
            });
        }
        if (!prepared)
        {
            TD_DBG("downloadIdeaFilesFromCloud: idea " << uuidText.toStdString()
                                                       << " was not prepared for its fetch; left for a later sync");
            leaveIdeaForLaterPass(*pass);
            reportDownloadEnd(uuid, singleIdea);
            if (IsIdeaSyncCancelled(uuid) || m_closing.load())
                break;
            continue;
        }

        TD_DBG("CloudSync::downloadIdeaFilesFromCloud -- downloading idea: '" << name.toStdString()
                                                                              << "' nCloudRevision: " << cloudRevision);
        if (host == nullptr || !beginDownloadHandshake(uuid, *host))
        {
            // Nobody prepared the idea for new files: leave it for a later pass.
            pass->LeaveOut();
            reportDownloadEnd(uuid, singleIdea);
            if (IsIdeaSyncCancelled(uuid) || m_closing.load())
                break;
            continue;
        }

        // An idea new here gets its folder now, once; its files never make
        // it again (an idea deleted here while they are fetched stays gone).
        if (!documentPresent && !isBeingDeleted(uuid))
            document.getParentDirectory().createDirectory();

        bool started = false;
        bool refusedFile = false;
        {
            // Completions on other threads wait for this lock until every
            // file of the idea is registered. A download whose thread cannot
            // start is finished at once on this thread, the lock held or not:
            // the count starts at one for the registration itself, so such a
            // file is counted as a failed file of the idea while the idea
            // cannot end before its other files are registered and ended.
            std::lock_guard<std::recursive_mutex> completion(m_mtxDownloadCompletion);
            {
                std::lock_guard<std::recursive_mutex> maps(m_mtxMaps);
                auto& status = m_mapDownloadStatus[uuidText.toStdString()];
                status = FilesSyncStatus{};
                status.name = name;
                status.document = document;
                status.fullDownload = full;
                status.asked = singleIdea;
                // The summary as the decision above left it (a conflict's
                // copy clears its mark; a lost one is written at 0).
                status.decidedRevision = deviceSummaryMissing ? 0 : deviceRevision;
                status.fileCounter = 1;
            }
            const auto previewName = document.getFileNameWithoutExtension() + renderExtension;
            if (auto* files = entry.getProperty(keys::Files(), juce::var()).getArray())
            {
                for (const auto& fileEntry : *files)
                {
                    if (IsIdeaSyncCancelled(uuid))
                        break;
                    const auto fileNameText = fileEntry.getProperty(keys::Name(), juce::var()).toString();
                    const auto address = fileEntry.getProperty(keys::DownloadUrl(), juce::var()).toString();
                    const auto modTime = Int64Of(fileEntry.getProperty(keys::ModificationTime(), juce::var()));
                    bool fileRevisionFits = true;
                    const int fileRevision =
                        IntOf(fileEntry.getProperty(keys::Revision(), juce::var()), 0, &fileRevisionFits);
                    if (fileNameText.isEmpty() || address.isEmpty())
                        continue;
                    if (!fileRevisionFits)
                    {
                        NoteRefused("revision of file " + fileNameText + " of idea " + uuidText);
                        refusedFile = true;
                        continue;
                    }
                    juce::File destination;
                    if (const Result resolved = ResolveIdeaAssetFile(document, fileNameText, audioExtensions, destination);
                        resolved == NotFound)
                    {
                        TD_DBG("CloudSync: idea " << uuidText.toStdString()
                                                  << " was deleted here while its files were being fetched");
                        refusedFile = true;
                        break;
                    }
                    else if (resolved != Ok)
                    {
                        NoteRefused("file name " + fileNameText + " of idea " + uuidText);
                        refusedFile = true;
                        continue;
                    }
                    if (!IsAcceptableDownloadUrl(address, serviceUrl))
                    {
                        NoteRefused("download address " + address + " of idea " + uuidText);
                        refusedFile = true;
                        continue;
                    }
                    const bool preview = IsPreviewName(destination, document, audioExtensions);
                    juce::File previewPath;
                    if (ResolveIdeaAssetFile(document, previewName, audioExtensions, previewPath) != Ok)
                        previewPath = juce::File();
                    bool fetch = false;
                    if (fileRevision <= deviceRevision)
                    {
                        if (!destination.existsAsFile())
                            fetch = preview ? !previewPath.existsAsFile() : full;
                    }
                    else
                    {
                        fetch = preview || full;
                    }
                    if (!fetch)
                        continue;
                    TD_DBG("CloudSync::downloadIdeaFilesFromCloud nCloudFileRevision: "
                           << fileRevision << " modTimeCloud: " << modTime << " -- "
                           << juce::Time(modTime).toString(true, true, true, false).toStdString());
                    auto download = std::make_unique<CloudFileDownload>(
                        juce::URL(address), destination,
                        [this](CloudFileDownload& d, const CloudFileDownload::Outcome& o) { downloadFinished(d, o); });
                    download->SetCommitGate(
                        [this, idea = uuidText.toStdString()] { return holdIdeaForCommit(idea); });
                    auto* raw = download.get();
                    {
                        // Registered and started under the lock CancelIdeaSync
                        // takes: a cancel either came first (the idea is
                        // cancelled and nothing is registered) or finds the
                        // download started, never one in between. Registered
                        // before it starts: a download that ends at once (its
                        // thread could not start) finds its record on this
                        // thread.
                        std::lock_guard<std::recursive_mutex> maps(m_mtxMaps);
                        if (IsIdeaSyncCancelled(uuid))
                            break;
                        auto statusIt = m_mapDownloadStatus.find(uuidText.toStdString());
                        if (statusIt != m_mapDownloadStatus.end())
                            ++statusIt->second.fileCounter;
                        ++pass->running;
                        m_mapDownloadTasks[raw] = DownloadTask{uuidText.toStdString(), destination, juce::Time(modTime),
                                                               std::move(download), pass};
                        atTestPoint(TestPoint::DownloadRegistered, uuid);
                        // The files of an idea the user opened go ahead of
                        // those a library pass left waiting.
                        raw->Start(m_downloadQueue, singleIdea ? CloudDownloadQueue::Priority::Asked
                                                               : CloudDownloadQueue::Priority::Library);
                    }
                    started = true;
                }
            }

            // The registration is done; the idea ends here when none of its
            // files is still running (else its last completion ends it).
            FilesSyncStatus status;
            bool nothingPending = false;
            {
                std::lock_guard<std::recursive_mutex> maps(m_mtxMaps);
                auto it = m_mapDownloadStatus.find(uuidText.toStdString());
                if (it != m_mapDownloadStatus.end() && --it->second.fileCounter <= 0)
                {
                    status = it->second;
                    m_mapDownloadStatus.erase(it);
                    nothingPending = true;
                }
            }
            if (nothingPending && (status.failedCount > 0 || status.deferredCount > 0))
            {
                // Every file that was started has ended, some as failed (their
                // threads could not start): the idea failed, as when its last
                // download fails.
                finishIdeaDownload(uuidText.toStdString(), std::move(status), false);
            }
            else if (nothingPending)
            {
                // Nothing to fetch: the idea is complete when its files are
                // all here. Its summary is written holding its lock.
                if (!refusedFile && !IsIdeaSyncCancelled(uuid) && full)
                {
                    if (const auto lock = lockIdeaForCommit(document, status.decidedRevision, IdeaLockUse::Brief))
                    {
                        if (cloud::CopySummary(*lock, cache, true) != Ok)
                            summaryNotWritten(*pass);
                    }
                    else
                        leaveIdeaForLaterPass(*pass);
                }
                reportDownloadEnd(uuid, singleIdea);
            }
        }
        if (started)
            ++downloaded;
        if (IsIdeaSyncCancelled(uuid))
            break;
    }
    return Ok;
}

bool CloudIdeaSync::keepConflictCopy(const juce::Uuid& uuid, int deviceRevision, bool summaryLost,
                                     const std::function<void(const HeldIdeaLock&)>& after)
{
    const auto cache = CacheFolder();
    const auto deviceCopy = ChildOf(cache, uuid.toString() + ".json");
    return actOnIdea(
        uuid,
        [&](bool) {
            // The decision again, under the lock: a save since it was made
            // (the idea opened, saved and closed) is met as it is.
            int revision = 0;
            bool modified = false;
            const Result read = m_summaries.Revision(deviceCopy, revision, &modified);
            const bool asDecided =
                summaryLost ? read == NotFound : read == Ok && modified && revision == deviceRevision;
            return asDecided ? IdeaAct::KeepThenAct : IdeaAct::Leave;
        },
        [&](const HeldIdeaLock& lock) {
            if (!summaryLost)
                cloud::StampSummary(lock, cache, false, deviceRevision, false);
            if (after)
                after(lock);
        });
}

std::shared_ptr<const HeldIdeaLock> CloudIdeaSync::holdIdeaForCommit(const std::string& uuidText)
{
    std::lock_guard<std::recursive_mutex> maps(m_mtxMaps);
    const auto it = m_mapDownloadStatus.find(uuidText);
    if (it == m_mapDownloadStatus.end())
        return nullptr; // stopped, or given way to the idea's own pass
    auto& status = it->second;
    if (status.lock == nullptr)
        status.lock = lockIdeaForCommit(status.document, status.fullDownload ? status.decidedRevision : -1,
                                        IdeaLockUse::Arrival);
    return status.lock;
}

std::shared_ptr<const HeldIdeaLock> CloudIdeaSync::lockIdeaForCommit(const juce::File& document,
                                                                     int decidedRevision, IdeaLockUse use) const
{
    const auto stem = document.getFileNameWithoutExtension().toStdString();
    auto taken = TakeIdeaLock(document.getParentDirectory(), use);
    if (!taken)
    {
        TD_DBG("CloudSync: idea " << stem << " is open elsewhere: what was fetched of it is not kept, and the idea "
                                     "is left for a later pass");
        return nullptr;
    }
    auto lock = std::make_shared<const HeldIdeaLock>(std::move(*taken));
    if (decidedRevision >= 0)
    {
        // Read again under the lock: a save since the pass decided (the idea
        // opened, changed and closed) is never written over.
        int revision = 0;
        bool modified = false;
        if (GetIdeaRevision(document, false, revision, &modified, CacheFolder()) != Ok || modified
            || revision != decidedRevision)
        {
            TD_DBG("CloudSync: idea " << stem << " changed here since the pass decided to fetch it: what was "
                                         "fetched of it is not kept, and the idea is left for a later pass");
            return nullptr;
        }
    }
    return lock;
}

CloudIdeaSync::LostSummaryCheck CloudIdeaSync::compareWithCloudDocument(const juce::var& entry,
                                                                        const juce::File& document,
                                                                        const juce::Uuid& uuid, bool asked,
                                                                        int& answeredStatus)
{
    answeredStatus = 0;
    const auto uuidText = uuid.toString().toStdString();
    juce::String address;
    if (auto* files = entry.getProperty(keys::Files(), juce::var()).getArray())
        for (const auto& fileEntry : *files)
            if (fileEntry.getProperty(keys::Name(), juce::var()).toString() == document.getFileName())
                address = fileEntry.getProperty(keys::DownloadUrl(), juce::var()).toString();
    if (address.isEmpty())
    {
        TD_DBG("downloadIdeaFilesFromCloud: the listing offers no document of idea " << uuidText);
        return LostSummaryCheck::Differs;
    }
    if (!IsAcceptableDownloadUrl(address, m_frame.GetServiceUrl()))
    {
        NoteRefused("download address " + address + " of idea " + juce::String(uuidText));
        return LostSummaryCheck::Differs;
    }

    // Fetched beside the summaries (a folder of this application's own),
    // under a name no other fetch uses, and removed afterwards.
    const juce::TemporaryFile fetched(CacheFolder().getChildFile(uuid.toString() + "_cloud.td"),
                                      juce::TemporaryFile::useHiddenFile);
    CloudFileDownload download(juce::URL(address), fetched.getFile(), nullptr);
    // The idea the user opened is compared ahead of a library pass's files.
    download.Start(m_downloadQueue,
                   asked ? CloudDownloadQueue::Priority::Asked : CloudDownloadQueue::Priority::Library);
    // Waited for here, and given up as the begin handshake would be (the
    // client closing, the idea cancelled, no controller to answer).
    while (!download.WaitForEnd(50))
        if (syncBeginAbandoned(uuid) || m_requests.IsCancelled())
        {
            download.Cancel(); // joined as it goes
            TD_DBG("downloadIdeaFilesFromCloud: comparing idea " << uuidText << " with the cloud's was stopped");
            return LostSummaryCheck::Unknown;
        }
    const auto outcome = download.GetOutcome();
    if (!outcome.ok)
    {
        TD_DBG("downloadIdeaFilesFromCloud: the cloud's document of idea "
               << uuidText << " could not be fetched to compare (" << outcome.httpStatus << " "
               << outcome.error.toStdString() << "); idea left for a later sync");
        // The service answered, with something else than the document (a
        // missing file, a proxy's error page).
        if (outcome.pageInstead
            || (outcome.httpStatus != 0 && (outcome.httpStatus < 200 || outcome.httpStatus > 299)))
            answeredStatus = outcome.httpStatus;
        return LostSummaryCheck::Unknown;
    }
    return fetched.getFile().hasIdenticalContentTo(document) ? LostSummaryCheck::SameAsCloud
                                                             : LostSummaryCheck::Differs;
}

// ---- Documents the service lists but does not serve ------------------------------

namespace
{
juce::File UnservedFileOf(const juce::File& cache, const juce::Uuid& uuid)
{
    // Named from the uuid alone; not a summary (".json"), so nothing that
    // lists the summaries reads it.
    return cache.getChildFile(uuid.toString() + ".unserved");
}
} // namespace

bool CloudIdeaSync::readUnserved(const juce::Uuid& uuid, UnservedDocument& record) const
{
    const auto file = UnservedFileOf(CacheFolder(), uuid);
    if (!file.existsAsFile() || file.isSymbolicLink() || file.getSize() > 4096)
        return false;
    juce::var json;
    if (ParseUntrustedJson(file.loadFileAsString(), json) != Ok || !json.isObject())
        return false;
    // Tries made against another service or account say nothing here.
    if (json.getProperty("Service", juce::var()).toString() != m_frame.GetServiceUrl().toString(false)
        || json.getProperty("Account", juce::var()).toString() != juce::String::fromUTF8(m_config.GetUserId().c_str()))
        return false;
    record.revision = IntOf(json.getProperty(keys::Revision(), juce::var()), 0);
    record.tries = IntOf(json.getProperty("Tries", juce::var()), 0);
    record.told = static_cast<bool>(json.getProperty("Told", false));
    record.httpStatus = IntOf(json.getProperty("Status", juce::var()), 0);
    return true;
}

void CloudIdeaSync::writeUnserved(const juce::Uuid& uuid, const UnservedDocument& record) const
{
    auto* object = new juce::DynamicObject();
    object->setProperty("Service", m_frame.GetServiceUrl().toString(false));
    object->setProperty("Account", juce::String::fromUTF8(m_config.GetUserId().c_str()));
    object->setProperty(keys::Revision(), record.revision);
    object->setProperty("Tries", record.tries);
    object->setProperty("Told", record.told);
    object->setProperty("Status", record.httpStatus);
    const auto text = juce::JSON::toString(juce::var(object), true).toStdString();
    if (WriteFileAtomically(UnservedFileOf(CacheFolder(), uuid), text.data(), text.size()) != Ok)
        TD_DBG("ERROR: CloudSync: could not record the tries of idea " << uuid.toString().toStdString());
}

void CloudIdeaSync::forgetUnserved(const juce::Uuid& uuid) const
{
    const auto file = UnservedFileOf(CacheFolder(), uuid);
    if (file.existsAsFile())
        file.deleteFile();
}

bool CloudIdeaSync::unservedGivenUp(const juce::Uuid& uuid, int cloudRevision, const juce::File& document,
                                    const juce::String& listedName)
{
    UnservedDocument record;
    if (!readUnserved(uuid, record) || (cloudRevision >= 0 && record.revision != cloudRevision)
        || record.tries < kUnservedDocumentTries)
        return false;
    if (!record.told)
        tellUnserved(uuid, record, document, listedName);
    return true;
}

bool CloudIdeaSync::countUnservedTry(const juce::Uuid& uuid, int cloudRevision, int httpStatus,
                                     const juce::File& document, const juce::String& listedName)
{
    UnservedDocument record;
    // A new revision in the cloud starts the count again.
    if (!readUnserved(uuid, record) || record.revision != cloudRevision)
        record = UnservedDocument{cloudRevision, 0, false, 0};
    record.tries = std::min(record.tries + 1, kUnservedDocumentTries);
    record.httpStatus = httpStatus;
    const bool givenUp = record.tries >= kUnservedDocumentTries;
    TD_DBG("downloadIdeaFilesFromCloud: the service answered " << httpStatus << " for the document of idea "
                                                               << uuid.toString().toStdString() << " (try "
                                                               << record.tries << " of " << kUnservedDocumentTries
                                                               << (givenUp ? "; not asked for again)" : ")"));
    if (givenUp && !record.told)
        tellUnserved(uuid, record, document, listedName);
    else
        writeUnserved(uuid, record);
    return givenUp;
}

void CloudIdeaSync::tellUnserved(const juce::Uuid& uuid, UnservedDocument& record, const juce::File& document,
                                 const juce::String& listedName)
{
    auto* host = Host();
    if (host != nullptr)
    {
        // The idea as this device knows it: the name its document holds.
        auto shown = NameInDocument(document);
        if (shown.isEmpty())
            shown = listedName.isNotEmpty() ? listedName : uuid.toString();
        const auto why = record.httpStatus >= 200 && record.httpStatus <= 299
                             ? juce::String("a web page comes in its place")
                             : "the service answers HTTP " + juce::String(record.httpStatus);
        host->ShowNotice("Idea Not Synced",
                         "The cloud's copy of '" + shown + "' cannot be downloaded (" + why + ", "
                             + juce::String(kUnservedDocumentTries)
                             + " tries).\nThis device has lost its record of which version it holds, so the "
                               "idea is not synced: your copy here is kept as it is, and is neither sent nor "
                               "replaced. It is tried again when the idea changes in the cloud, or when you open "
                               "it.");
        record.told = true;
    }
    writeUnserved(uuid, record);
}

void CloudIdeaSync::leaveIdeaForLaterPass(PassState& pass)
{
    // Under the completion lock: the pass's work ending meanwhile either
    // stored the last sync time before (set back here) or finds the pass
    // incomplete.
    std::lock_guard<std::recursive_mutex> completion(m_mtxDownloadCompletion);
    pass.LeaveOut();
    // A listing of changes only would not name the idea again.
    if (pass.InLibraryPass())
        m_config.SetLastSyncTime(0);
}

void CloudIdeaSync::summaryNotWritten(PassState& pass)
{
    // As a failed file: a library pass that stored its time before this
    // one's download ended (it gave way to it) set back too.
    std::lock_guard<std::recursive_mutex> completion(m_mtxDownloadCompletion);
    pass.LeaveOut();
    m_config.SetLastSyncTime(0);
}

juce::String CloudIdeaSync::NameInDocument(const juce::File& document)
{
    juce::String text;
    juce::var json;
    if (TDDocument::LoadIdeaAttributesJSONString(nullptr, document, text) != Ok || ParseIdeaJsonText(text, json) != Ok)
        return {};
    return json.getProperty(keys::Name(), juce::var()).toString();
}

void CloudIdeaSync::downloadFinished(CloudFileDownload& download, const CloudFileDownload::Outcome& outcome)
{
    {
        juce::Uuid idea;
        {
            std::lock_guard<std::recursive_mutex> maps(m_mtxMaps);
            if (const auto it = m_mapDownloadTasks.find(&download); it != m_mapDownloadTasks.end())
                idea = juce::Uuid(juce::String(it->second.uuid));
        }
        if (!idea.isNull())
            atTestPoint(TestPoint::DownloadEnds, idea);
    }
    // Busy until the idea's end has been handled.
    struct Running
    {
        std::atomic<int>& count;
        explicit Running(std::atomic<int>& c) : count(c) { count.fetch_add(1); }
        ~Running() { count.fetch_sub(1); }
    } running(m_nCompletionsRunning);
    // The stage holds this lock while it starts an idea's downloads.
    std::unique_lock<std::recursive_mutex> completion(m_mtxDownloadCompletion);
    std::unique_lock<std::recursive_mutex> maps(m_mtxMaps);
    auto taskIt = m_mapDownloadTasks.find(&download);
    if (taskIt == m_mapDownloadTasks.end())
        return; // cancelled meanwhile
    auto task = std::move(taskIt->second);
    m_mapDownloadTasks.erase(taskIt);
    const bool good = outcome.ok;
    if (good)
        TD_DBG("Cloudsync: Finished downloading file " << task.destination.getFileName().toStdString()
                                                       << " -- Uuid: " << task.uuid);
    else
        TD_DBG("CloudSync: Error downloading file " << task.destination.getFileName().toStdString() << " -- Status: "
                                                    << outcome.httpStatus << " -- Idea: " << task.uuid << " -- "
                                                    << outcome.error.toStdString());

    bool lastFile = true;
    FilesSyncStatus status;
    bool haveStatus = false;
    // A failed file keeps its pass from counting as complete: the library
    // pass does not move the last sync time past an idea still missing files.
    if (!good)
        task.pass->LeaveOut();
    auto statusIt = m_mapDownloadStatus.find(task.uuid);
    // A service turning the connection away (busy), and a file not kept for
    // its idea was open elsewhere, ask for a later try.
    const bool busy = !good && (outcome.httpStatus == 503 || outcome.refused);
    // The next library pass lists every idea again after a failed file (an
    // idea fetched earlier would not be in a listing of changes only), and
    // after a busy answer to an idea's own pass, which may come after a
    // library pass that stored a time past the idea's change. A library pass
    // keeps its time where it was for a busy answer, as it is incomplete.
    bool listEveryIdea = false;
    if (statusIt != m_mapDownloadStatus.end())
    {
        listEveryIdea = !good && (!busy || statusIt->second.asked);
        if (busy)
        {
            ++statusIt->second.deferredCount;
        }
        else if (!good)
        {
            ++statusIt->second.failedCount;
            statusIt->second.lastErrorCode = 1;
            // A transfer cut off after a 2xx header did not succeed: the
            // notice reports no HTTP status rather than the header's.
            const bool successHeader = outcome.httpStatus >= 200 && outcome.httpStatus <= 299;
            statusIt->second.lastHttpStatus = successHeader ? 0 : outcome.httpStatus;
        }
        --statusIt->second.fileCounter;
        lastFile = statusIt->second.fileCounter <= 0;
        status = statusIt->second;
        haveStatus = true;
        if (lastFile)
            m_mapDownloadStatus.erase(statusIt);
    }
    maps.unlock();
    // Set back under the completion lock, with the mark above: a pass either
    // reads the time set back or finds itself incomplete.
    if (listEveryIdea)
        m_config.SetLastSyncTime(0);

    // The download's thread is joined by the clean-up, not by itself.
    disposeDownload(std::move(task.download));

    if (good && task.destination.existsAsFile() && task.modificationTime.toMilliseconds() > 0
        && !task.destination.setLastModificationTime(task.modificationTime))
        TD_DBG("ERROR: Cloudsync: Couldn't update file to modification time:  "
               << task.modificationTime.toMilliseconds());

    // The preview it put in place is made the render, holding the lock it
    // was put in place with.
    if (good && haveStatus && status.lock != nullptr
        && IsPreviewName(task.destination, status.document, m_config.GetSupportedAudioFileExts()))
    {
        const auto rendered =
            task.destination.withFileExtension(m_config.GetRenderAudioFileExt().trimCharactersAtStart("."));
        if (rendered != task.destination && cloud::IsInIdea(*status.lock, rendered))
            if (auto* host = Host())
                if (host->TranscodeFile(task.destination, rendered) == Ok)
                    cloud::RemoveIdeaFile(*status.lock, task.destination);
    }

    // Every file of the idea arrived (each put in place holding the idea's
    // lock, held still): only now does the device summary take the cloud
    // revision, before the pass's work ends, so that a summary the disk has
    // no room for keeps the pass from counting as complete.
    const bool allGood = lastFile && haveStatus && status.failedCount == 0 && status.deferredCount == 0 && good;
    if (allGood && status.fullDownload && status.lock != nullptr && !IsIdeaSyncCancelled(juce::Uuid(juce::String(task.uuid)))
        && cloud::CopySummary(*status.lock, CacheFolder(), true) != Ok)
        summaryNotWritten(*task.pass);
    endPassWork(*task.pass);
    completion.unlock();

    if (lastFile)
        finishIdeaDownload(task.uuid, std::move(status), allGood);
}

void CloudIdeaSync::finishIdeaDownload(const std::string& uuidText, FilesSyncStatus status, bool allGood)
{
    const auto text = juce::String(uuidText);
    const juce::Uuid uuid(text);
    bool told = false;
    if (allGood)
    {
        // Its summary took the cloud revision as its last file ended.
        SetIdeaPendingSync(uuid, false);
    }
    else if (status.failedCount > 0 && !status.document.getParentDirectory().isDirectory())
    {
        // The musician deleted the idea here while its files were on their
        // way: they had nowhere to go, and nothing failed that is worth
        // telling.
        TD_DBG("CloudSync: idea " << uuidText << " was deleted here while its files were fetched");
    }
    else if (status.failedCount > 0)
    {
        // The previous files are untouched (downloads replace a file only
        // when complete) and the summary keeps its old revision. The next
        // library pass fetches what is missing. The musician hears of the
        // failure here, and of nothing more at its end.
        if (auto* host = Host())
        {
            told = true;
            host->ShowNotice("Idea Sync Failed",
                             "Idea '" + status.name
                                 + "' failed to download successfully. You may have a bad internet connection. err = "
                                 + juce::String(status.lastErrorCode) + "," + juce::String(status.lastHttpStatus)
                                 + "\nPlease retry loading this idea later.");
        }
    }
    else if (status.deferredCount > 0)
    {
        // The service was busy: the summary keeps its old revision, so the
        // next pass fetches the rest. Nothing to tell the user.
        TD_DBG("CloudSync: service busy (or the idea open elsewhere), idea " << uuidText
                                                                             << " left for the next sync");
    }
    // Let go before the host hears of the end: it opens the idea again.
    status.lock.reset();
    reportDownloadEnd(uuid, status.asked, told);
}
} // namespace td
