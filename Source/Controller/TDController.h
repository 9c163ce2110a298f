#pragma once

#include "Controller/ICloudSyncClient.h"
#include "Controller/IMainView.h"
#include "Controller/ITDController.h"
#include "Controller/TranscodeThread.h"
#include "Database/IdeaProperties.h"
#include "Engine/AudioRecorderSource.h"

#include <juce_events/juce_events.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <vector>

namespace td
{
class Engine;
class Idea;
class TDDocument;
class Track;

// The application's controller: one per plug-in instance, plus short-lived
// ones without cloud client or window that render previews. It owns the
// engine, the open idea document and the cloud client, is bound to at most
// one main window, and carries every user action.
//
// Threads and locks:
// - Operations run on the JUCE message thread unless their comment says
//   otherwise. Window calls made from other threads are posted.
// - The model mutex (GetModelMutex) serialises every change of the open idea
//   against saving it; the idle worker takes it around the document it saves.
// - The engine's stream lock is taken after the model mutex, never before,
//   only for the graph swap and for recorder start and stop, and never while
//   waiting for the network, another thread or the message thread.
// - Nothing here takes the message-manager lock.
class TDController : public ITDController, private juce::Timer, public TranscodeThread::Client
{
public:
    // Idle timer intervals below this fall back to the default.
    static constexpr int kMinIdleIntervalMs = 1000;
    static constexpr int kDefaultIdleIntervalMs = 20000;

    // The cloud client factory used by controllers made `withCloudSync`, and
    // the hook run when the last controller of the process goes (the cloud
    // client's process-wide account state). Set once by the plug-in.
    static void SetDefaultCloudSyncFactory(CloudSyncFactory factory);
    static void SetAppShutdownHook(std::function<void()> hook);
    // Tests: run on the rendering thread once the preview's own controller
    // holds `document`, before it renders.
    static void SetPreviewRenderHook(std::function<void(const juce::File& document)> hook);
    // The file names of the built-in idea icons (the screens own the icon
    // set); none until installed.
    static void SetIdeaIconNamesProvider(std::function<std::vector<std::string>()> provider);

    // Takes ownership of the document (may be none); the window (may be none)
    // is not owned.
    TDController(TDDocument* document, IMainView* view, bool withCloudSync);
    TDController(TDDocument* document, IMainView* view, CloudSyncFactory cloudFactory);
    ~TDController() override;

    // Binds or unbinds (none) the main window. Unbinding answers 0 to every
    // message box still waiting.
    void SetView(IMainView* view);
    // The processor's last call before it deletes the controller.
    void QuitRequested();

    // Swaps the open document (takes ownership of the new one): the old one
    // is saved and closed, whether or not the save reached the disk, the new
    // one bound to the engine. Only where the idea must go all the same (the
    // host unloads the plug-in, the program quits, the idea is deleted); the
    // musician's own closes keep an idea they would lose (UnloadModel).
    void SetModel(TDDocument* newDocument);

    // A preview controller may open an idea that another controller has
    // open (it only reads it); it still counts as one of its holders.
    void SetPreviewController(bool preview) noexcept { m_isPreview = preview; }
    bool IsPreviewController() const noexcept { return m_isPreview; }

    // The stand-alone program has no host timeline: its own transport runs
    // the engine while it plays, counts in or records. Takes then count in
    // whatever "Follow Host Timeline" says, and no notice asks to start a
    // host's playback. Off (inside a host) by default.
    void SetRunsOwnTransport(bool own) noexcept { m_ownTransport.store(own); }
    bool RunsOwnTransport() const noexcept { return m_ownTransport.load(); }

    // The title of the notice a save of the open idea that could not be
    // written shows (the close it keeps open tells it too).
    static constexpr const char* kIdeaNotSavedTitle = "Idea Not Saved";
    // Titles of the notices a take that failed shows.
    static constexpr const char* kRecordFailedTitle = "Recording Failed";
    // A take that ran to its end with some of its input lost (silence in it,
    // or blocks missing from it).
    static constexpr const char* kTakeIncompleteTitle = "Take Incomplete";
    // Titles of the notices of an idea the musician asked for that is not
    // open (tellIdeaNotOpened).
    static constexpr const char* kIdeaNotOpenedTitle = "Idea Not Opened";
    static constexpr const char* kIdeaInUseTitle = "Idea In Use";
    // Why a take's writes failed part-way (none: the take was written whole).
    struct TakeWriteFailure
    {
        bool m_failed = false;
        int m_error = 0;      // the system's error number (0: none given)
        juce::String m_reason; // the system's words for it
        long long m_lostFrames = 0; // input the writer lost before, silence in the take
        long long m_missedFrames = 0; // input of blocks the engine was not given, missing from the take
    };

    // Serialises edits of the open idea against saving it.
    std::recursive_mutex& GetModelMutex() noexcept { return m_modelMutex; }
    // The open document and idea (message thread, or under the model mutex).
    TDDocument* GetDocument() const noexcept { return m_document.get(); }
    Idea* GetIdea() const noexcept;

    // Waits until the transcode thread has no job of the idea (any idea for
    // the null uuid) and adds the finished ones to the open idea.
    bool WaitForTranscodes(const juce::Uuid& idea, int timeoutMs);
    int GetPendingTranscodeCount() const;
    // Waits until the idle pass that runs, if any, has ended. Message thread
    // only: that is where the pass's thread object is replaced.
    void WaitForIdleProcessing();
    // The idle timer's interval in milliseconds; 0 while it does not run.
    int GetIdleTimerInterval() const { return isTimerRunning() ? getTimerInterval() : 0; }

    // Asks the user through the window and waits for the answer on a worker
    // thread (on the message thread the box is shown and 0 returned at once).
    // 0 without a window or when the window or controller goes first; at
    // once when nothing can show the box (a preview controller).
    int AskUser(MessageBoxType type, juce::MessageBoxIconType icon, const juce::String& title,
                const juce::String& message);

    // For tests: runs on the thread that starts (true) or stops (false) a
    // take, once the take was handed over to the audio thread, or taken back
    // from it, before the call returns. Set it while no take starts or stops.
    void SetTakeHandOverHook(std::function<void(bool starts)> hook) { m_takeHandOverHook = std::move(hook); }

    // The longest stream-lock hold of the controller's own operations since
    // the last reset, in nanoseconds: the graph swaps (replacing the open
    // document once the engine has taken its graph back from the audio
    // thread) and every other hold.
    juce::int64 GetLongestStreamLockHoldNs() const noexcept { return m_longestStreamHoldNs.load(); }
    juce::int64 GetLongestGraphSwapHoldNs() const noexcept { return m_longestSwapHoldNs.load(); }
    void ResetStreamLockStats() noexcept
    {
        m_longestStreamHoldNs.store(0);
        m_longestSwapHoldNs.store(0);
    }

    // ---- ITransport::Listener ---------------------------------------------
    void SetTransportTime(const Time& t) override;
    void SnapTransportTime(const Time& t) override;
    void CountInEnded() override;
    void TransportStart() override;
    void TransportStop() override;

    // ---- IEngine::BounceProgressListener ------------------------------------
    void BounceStarted() override {}
    void BounceStopped() override {}
    void BounceProgress(float fraction) override { juce::ignoreUnused(fraction); }

    // ---- lifecycle -----------------------------------------------------------
    IEngine* GetEngineController() override;
    IDatabaseController* GetDatabaseController() override;
    ICloudSyncController* GetCloudSyncController() override;
    Result StartupController() override;
    bool HasControllerStarted() const override { return m_started.load(); }
    void ShutdownController(bool waitForLibrarySync) override;
    void CheckForProductUpdate() override;

    // ---- the idea ------------------------------------------------------------
    void ToggleMetronome() override;
    Result SetAccompaniment(Pattern pattern) override;
    Result GetMetronomeParameter(UPID upid, IProcessorParameter** out) override;
    Pattern GetAccompaniment() override;
    Result GetIdeaName(std::string& name) override;
    Result GetIdeaUuid(juce::Uuid& uuid) override;
    Result GetIdeaAttributes(IIdeaAttributes** out) override;
    Result GetIdeaAttributesJSONString(juce::String& json) override;
    Result UpdateIdeaAttributes(const TDDatabase::IdeaProperties& record) override;
    Result GetMasterParameter(UPID upid, IProcessorParameter** out) override;
    Result GetIdeaPresets(ParamSource source, std::vector<std::string>& names) override;
    Result GetIdeaCurrentPreset(ParamSource source, std::string& name) override;
    Result SetIdeaPreset(ParamSource source, std::string name) override;
    Result DeleteIdea(juce::Uuid uuid, bool deviceOnly, bool async) override;
    Result DuplicateIdea(const juce::File& source, juce::File& copy) override;
    Result DuplicateIdea(juce::File& copy) override;
    Result DuplicateIdeaAsAsked(const juce::File& source, const juce::String& name, juce::File& copy) override;
    Result DuplicateOpenIdea(const juce::Uuid& uuid, juce::File& copy) override;
    bool WithOpenIdeaLock(const juce::Uuid& uuid, const std::function<void(const HeldIdeaLock&)>& act) override;
    Time GetIdeaDuration() override;
    Result UpdateIdeaDuration() override;
    bool IsIdeaInUse(const juce::Uuid& uuid) const override;
    bool IsIdeaEmpty() const override;
    bool IsIdeaLoaded(const juce::Uuid& uuid) const override;
    Result ClearMasterFx() override;
    // Open in a controller other than this one.
    bool IsIdeaInUseElsewhere(const juce::Uuid& uuid) const;

    // ---- tracks ----------------------------------------------------------------
    int GetTrackCount() const override;
    juce::Colour GetTrackColor(int track, bool alternate) override;
    juce::Colour GetTrackLoopBGColor(int track) override;
    Result AddTrack(int* index) override;
    Result AddTrackAudioClip(int track, const juce::String& path, bool transcode, juce::int64 startSample) override;
    int GetFocusTrack() override;
    Result SetFocusTrack(int track) override;
    Result GetTrackStartTime(int track, juce::int64& start) override;
    Result GetTrackLength(int track, juce::int64& end) override;
    Result GetTrackWaveform(int track, bool recording, int centre, int count, std::vector<float>* peaks) override;
    Result GetTrackParameter(int track, UPID upid, IProcessorParameter** out) override;
    Result GetTrackPresets(int track, ParamSource source, std::vector<std::string>& names) override;
    Result GetTrackCurrentPreset(int track, ParamSource source, std::string& name) override;
    Result SetTrackPreset(int track, ParamSource source, std::string name) override;
    Result DeleteTrack(int track) override;
    Result TrimTrackStart(int track) override;
    Result TrimTrackEnd(int track) override;
    bool IsTrackEmpty(int track) const override;
    Result ClearTrackFx(int track) override;

    // ---- recording ---------------------------------------------------------------
    Result StartRecording(int track) override;
    Result StopRecording(int track) override;
    Result SetInputEcho(bool on) override;
    bool IsInputEcho() override;
    Result GetRecordWaveInfo(std::vector<float>& envelope, juce::int64& start, juce::int64& end) override;
    juce::int64 GetRecordStartSamplePos() override;
    bool IsRecording() override;
    Result StartCountIn() override;
    int GetLatencySamples() override;
    void SetLatencySamples(int samples) override;
    // The track whose take runs; -1 when none.
    int GetRecordingTrack() const noexcept { return m_recordingTrack.load(); }

    // ---- bounces and transcoding ---------------------------------------------------
    Result BounceTracksToFiles(std::vector<int> tracks, std::vector<juce::File>& files) override;
    Result BounceTracksToTrack(std::vector<int> tracks, int target) override;
    Result TranscodeFile(const juce::File& source, juce::File& destination) override;
    Result TranscodeFileAsync(const juce::File& source, const juce::File& destination, int track,
                              juce::int64 startSample) override;
    bool NeedsTranscode(const juce::File& file) override;
    void TranscodeStarted() override;
    void TranscodeStopped(juce::File& destination, int track, juce::int64 startSample) override;

    // ---- preview rendering -----------------------------------------------------------
    Result RenderPreview() override;
    bool IsRenderingPreview() override;
    void WaitForPreviewRenderCompletion() override;

    // ---- the open idea -----------------------------------------------------------------
    juce::String GetModelPath() const override;
    [[nodiscard]] Result NewModel(bool withFourTracks) override;
    [[nodiscard]] Result NewPreviewModel(const juce::String& mediaPath, const juce::String& name) override;
    [[nodiscard]] Result NewModelFromMediaFile(const juce::String& documentPath, const juce::String& mediaPath,
                                               const juce::String& name) override;
    [[nodiscard]] Result UnloadModel() override;
    Result SaveModel(const juce::String& path) override;
    Result SaveModel() override;
    Result SaveModelBeforeSync() override;
    [[nodiscard]] Result CreateOrLoadModel(const juce::String& path, bool loading, const juce::Uuid& uuid,
                                           bool checkCloud) override;
    Result OnModelLoaded() override;
    void ModelChanged(bool changed) override;
    bool HasModelChanged() const override;
    bool HasUnsavedWork() override { return hasUnsavedWork(); }
    void AddModelChangedListener(ModelChangedListener* listener) override;
    void RemoveModelChangedListener(ModelChangedListener* listener) override;

    // ---- the window's page and bounds -------------------------------------------------
    void SetViewDisplayMode(int mode) override;
    int GetViewDisplayMode() const override;
    bool IsViewLandscape() const override;
    void SetViewBounds(const juce::Rectangle<int>& bounds) override;
    juce::Rectangle<int> GetViewBounds() const override;
    std::vector<std::string> GetIdeaIconNames() override;
    std::vector<juce::Colour> GetIconColors() override;

    Result DoIdleProcessing() override;
    // The idle pass's save alone, started now (message thread): the host
    // asks for its project's state. Refused as DoIdleProcessing refuses.
    Result SaveInBackground();

    // ---- tempo, snap and loops -----------------------------------------------------------
    Result SetTickMarkMode(TickMarkMode mode) override;
    TickMarkMode GetTickMarkMode() override;
    TimeSignature GetTimeSignature() const override;
    Result SetTimeSignature(TimeSignature signature) override;
    Result SetTempo(double bpm, bool setMetronome) override;
    Result GetSecondsPerBeat(double& seconds) override;
    Result SetCountIn(short measures) override;
    bool IsGettingBuffers() override;
    void SetSnapMode(SnapMode mode, bool markChanged) override;
    SnapMode GetSnapMode() override;
    Result SnapToGrid(Time* t) override;
    Result ToggleLoop() override;
    Result SetLoopStart(Time t) override;
    Result SetLoopEnd(Time t) override;
    Result SetLoopStart(short measure) override;
    Result SetLoopEnd(short measure) override;
    Result ToggleTrackLoop(int track) override;
    Result SetTrackLoopStart(int track, Time t) override;
    Result SetTrackLoopEnd(int track, Time t) override;
    Time GetTrackLoopStart(int track) override;
    Time GetTrackLoopEnd(int track) override;
    bool IsTrackLoop(int track) override;
    // The host's tempo and time signature, adopted from the audio thread:
    // checked, then written to the time manager and (on the message thread)
    // to the metronome's parameters. Out-of-range values are ignored.
    void AdoptHostTempo(double bpm, int beatsPerMeasure, int beatNote);

    // ---- callbacks and window forwarding ---------------------------------------------------
    bool IsIdeaPendingSync(const juce::Uuid& uuid) const override;
    void OnIdeaSyncBegin(const juce::Uuid& uuid, IdeaSyncType type, juce::uint64 beginToken) override;
    void OnIdeaSyncEnd(const juce::Uuid& uuid, IdeaSyncType type, SyncEnd how) override;
    void OnJsonCloudSyncComplete(const std::set<juce::File>& files) override;
    void OnAccountCreated(AccountStatus status) override;
    void OnLogIn(bool success) override;
    bool BWAccountLogIn(std::string user, std::string password, bool checkApproval) override;
    void OnLanguageAndCountriesUpdated(const std::map<int, std::string>& languages,
                                       const std::map<std::string, std::string>& countries) override;
    void SetTimelineSliderPos(Time position) override;
    void ShowMessageBox(MessageBoxType type, juce::MessageBoxIconType icon, const juce::String& title,
                        const juce::String& message, std::function<void(int)> callback) override;
    void ShowBlurbMessage(const std::string& text, BlurbMessageLocation location) override;
    void ShowBlurbMessage(const std::string& text, const std::string& linkText, const std::string& link,
                          BlurbMessageLocation location) override;
    void ShowBlurbMessage(const std::string& text, const std::string& buttonText,
                          BlurbMessageLocation location) override;
    void HideBlurbMessage() override;
    BlurbMessageLocation GetBlurbLocation() override;
    void SetTrackFxVisible(bool visible) override;
    void UpdateSampleWindow(int samples) override;
    IMainView* GetView() const override { return m_view; }

    // ---- delivered by the posted messages (message thread) ---------------------------------
    void HandleDatabaseSync(const std::set<juce::File>& files, IDatabaseController* database);
    // `beginToken`: for a download begin, what the answer to it names;
    // `how`: for an end, what the musician has heard of it.
    void HandleIdeaSync(int state, const juce::Uuid& uuid, juce::uint64 beginToken = 0,
                        SyncEnd how = SyncEnd::Untold);
    void HandleTranscodeMessage(const TranscodeJob& job, int state, Result result);

private:
    friend class TDControllerTestAccess;

    struct PendingAnswer;
    class StreamLockHold;
    class IdeaGateHold;

    void construct(TDDocument* document, IMainView* view, CloudSyncFactory cloudFactory);
    // What a close does with changes its save could not write.
    enum class IfNotSaved
    {
        KeepOpen, // the idea stays open, and the user is told why
        Close     // it goes all the same (SetModel)
    };
    // The one door through which the open idea is closed or replaced by
    // `newDocument` (none, or a document owned from here on): a take that
    // runs stops, the takes the host stopped or that are being converted
    // become clips, the idea is saved (without the cloud's steps when
    // `withCloud` is false) and then closed. Ok: closed (or none was open).
    // WriteFailed, with KeepOpen only: what changed in a library idea could
    // not be written (a full disk); it stays open exactly as it was, and the
    // user has been told why and what to do. Refused: a bounce or merge of
    // it runs on this very thread; it stays open. `newDocument` is deleted
    // when the open idea stays. `placeholder`: the new document stands for
    // an idea its download brings; the window's wait shows while it is
    // open.
    [[nodiscard]] Result setModel(TDDocument* newDocument, IfNotSaved ifNotSaved, bool withCloud = true,
                                  bool placeholder = false);
    // Shows the window's wait over the idea page for the placeholder open
    // now, and with `showIdeaPage` that page too; delivered later (asked off
    // the message thread), only while that placeholder is still open.
    void showSyncWait(bool showIdeaPage);
    // Which save could not write what changed in the open idea: the close
    // that keeps it open, a save the musician did not ask for (the idle
    // pass's), the save before the library's re-sync.
    enum class UnsavedBy
    {
        Close,
        Save,
        Resync
    };
    // `tell`: a save that cannot be written says so (tellIdeaNotSaved).
    Result saveModel(bool withCloud, const juce::String& named = {}, std::optional<UnsavedBy> tell = {});
    // Tells the musician that the open idea `uuid`, named `name`, could not
    // be saved: what is not saved and what to do. A close always tells (it
    // refused what was asked); any other save tells once per failing spell:
    // not again for that idea until a save of it has reached the disk. A
    // notice from another thread is posted, never waited for.
    void tellIdeaNotSaved(UnsavedBy by, const juce::Uuid& uuid, const juce::String& name);
    Result startIdlePass(bool libraryPage);
    Track* getTrack(int index) const;
    // AddTrackAudioClip without transcoding; `copyToFolder` false plays a
    // file from elsewhere in place instead of copying it into the idea.
    Result addTrackAudioClip(int track, const juce::File& file, juce::int64 startSample, bool copyToFolder);
    Result newModelFromMediaFile(const juce::String& documentPath, const juce::String& mediaPath,
                                 const juce::String& name, bool copyMedia);
    ITimeManager* getTimeManager() const;
    ITransport* getTransport() const;
    bool documentInIdeaFolder(const TDDocument* document) const;
    juce::File libraryFolderFor(const juce::File& path) const;
    // <ideas folder>/<uuid>: where an idea's document and lock file live.
    juce::File ideaFolderOf(const juce::Uuid& uuid) const;
    void releaseHeldIdea();
    void holdIdea(const juce::Uuid& uuid);
    // Another controller of this library, or another library or process,
    // has the idea open (once this controller's own preview render has
    // ended). A preview render, which only reads the idea, does not count.
    bool isIdeaHeldByOthers(const juce::Uuid& uuid);
    // The calling thread is this controller's idle-processing thread.
    bool onIdleThread();
    // Renders the preview of the idea stored in `document` on a controller
    // of its own: on a new render thread when asked on the message or idle
    // thread, otherwise on the calling thread.
    Result renderPreviewOf(const juce::File& document);
    // Why a copy of an idea was not made, as the user is told it.
    enum class CopyRefused
    {
        Files,        // a file could not be copied or written (a full disk)
        RunningTake,  // the take being recorded could not move into the copy
        TakeOnItsWay, // a take that ended is still being kept or converted into the idea
        Unreadable    // the idea's document could not be read
    };
    // The cause, then what to do about it (for a Duplicate asked again).
    static juce::String describeCopyRefusal(CopyRefused why);
    static juce::String remedyForCopyRefusal(CopyRefused why);
    // The open idea becomes its own copy (under the idea gate): the copy's
    // document file, uuid and summary; it is marked for upload. Nothing is
    // rendered or listed here. `why` (when given) is set when no copy is
    // made.
    Result duplicateOpenIdea(juce::File& copy, juce::Uuid& copyUuid, juce::var& summary, CopyRefused* why = nullptr);
    // DuplicateIdea(copy), saying why when no copy is made.
    Result keepOpenIdeaAsCopy(juce::File& copy, CopyRefused* why);
    // DuplicateIdea; with `openIdeaOnly`, refused unless `source` is the open
    // idea's document (decided under the gate).
    Result duplicateIdea(const juce::File& source, juce::File& copy, bool openIdeaOnly, CopyRefused* why = nullptr);
    // Whether `source` is the document of the open idea (under the gate).
    bool isOpenIdeaDocument(const juce::File& source);
    // On the message thread after the open idea became its copy: the copy,
    // when it is still the open idea and neither a take nor the playback
    // runs, is opened afresh from its file; otherwise it stays open where
    // it stands (a take goes on and ends in the copy). Ok, or the result of
    // opening it again.
    Result reopenCopy(const juce::Uuid& copyUuid, const juce::File& copy);
    void releasePendingAnswers();
    // A notice (a box that asks nothing) that found no window bound: kept
    // for the next window (message thread only). One that no window will
    // show (the oldest beyond kHeldNoticeLimit, those still kept when the
    // controller goes) is written to the log.
    void holdNotice(juce::MessageBoxIconType icon, const juce::String& title, const juce::String& message);
    static void logUnseenNotice(const char* why, const juce::String& title, const juce::String& message);
    // Runs on the message thread now, or later through a posted call that
    // checks this controller still lives. False when it will never run: no
    // message thread, or a preview controller (which posts nothing) asked
    // on another thread.
    bool onMessageThread(std::function<void(TDController&)> fn);
    void recordStopped();
    // A take that did not start or did not become a clip: the transport goes
    // back to stopped, the Record button off, and the user is told why.
    void recordFailed(const juce::String& reason);
    // A take that stopped: where its file was then and the file itself
    // (null when not known), the track and timeline sample it starts at, the
    // idea open at the stop, and why its writes failed (if they did).
    using WrittenTake = std::shared_ptr<const AudioRecorderSource::TakeFile>;
    struct StoppedTake
    {
        juce::File take;
        WrittenTake written;
        int track = 0;
        juce::int64 start = 0;
        juce::Uuid idea;
        TakeWriteFailure failure;
    };
    // Makes a stopped take a clip of its track of the open idea it belongs
    // to (message thread). Its file is first the one the recorder wrote, in
    // the track's audio folder (adoptTake). A take cut short by a failed
    // write keeps the frames that reached the disk, on the transcode thread
    // (only a file with none goes), and the user is told where and why it
    // ended.
    void finishTake(const StoppedTake& stopped);
    // The rest of finishTake once the take's file is whole: converted or
    // added as a clip, when `idea` is still the one open. `kept`: what a
    // cut-short take kept.
    void makeClip(const juce::File& take, int track, juce::int64 start, const juce::Uuid& idea,
                  const TakeWriteFailure& failure, const juce::File& writtenIn,
                  const AudioRecorderSource::KeptFrames& kept);
    // A cut-short take whose written frames a job kept (`result` of
    // KeepWrittenFrames): one with nothing readable goes and the user is
    // told; any other becomes a clip (makeClip), as it is when it could not
    // be read.
    void finishKeptTake(const TranscodeJob& job, Result result);
    // Makes the takes the host stopped clips now (message thread); called
    // before the open idea is copied or closed, and by the message the stop
    // posted.
    void finishStoppedTakes();
    // Whether a take of `idea` is still on its way to become its clip: one
    // stopped by the host, one whose frames are being kept, or one being
    // converted. Under the model mutex.
    bool hasTakesOnTheirWay(const juce::Uuid& idea);
    // Writes the journal of the take in `take` on `track` (TakeJournal),
    // its start not known yet; `take` when written, else empty (logged).
    static juce::File writeTakeJournal(const juce::File& take, int track, double sampleRate);
    // The journal of the take in `from` speaks for `to` now (the take became
    // a clip of its converted file); nothing when `from` has none.
    static void moveTakeJournal(const juce::File& from, const juce::File& to);
    // Takes a run that was killed left in the open idea's audio folder
    // (their journals) become clips of their tracks, with the frames their
    // files hold, and the idea is saved, which removes the journals. Only
    // while this controller holds the idea's lock; a damaged journal is
    // logged and removed (its file, if any, stays).
    void adoptLeftOverTakes();
    // Once the open idea's document is saved: the journals of takes it
    // names as clips, and of takes whose files are gone, are removed (never
    // that of a take still written). Under the model mutex.
    void dropJournalsOfSavedTakes();
    // Once the open idea was copied with its unsaved work (its document
    // stands for the copy now): the journals in `sourceFolder`, the audio
    // folder of the idea it was copied from, of takes that are clips of the
    // copy are removed. Under the model mutex.
    void dropJournalsOfCopiedTakes(const juce::File& sourceFolder);
    // Whether the open idea holds work its file does not: unsaved edits, a
    // take running, or a take on its way to become its clip. Such an idea
    // is kept as a copy before anything replaces its file.
    bool hasUnsavedWork();
    // The file of a take that stopped, in `folder`: the file the recorder
    // wrote (`written`, when known), moved there by a rename when it lies
    // elsewhere, copied whole when no rename reaches the folder, and written
    // out again through the recorder's own descriptor when its path no
    // longer holds it (replaced or removed). Empty when none of that could
    // be done.
    static juce::File adoptTake(const juce::File& take, const WrittenTake& written, const juce::File& folder);
    // The open idea, unchanged, is closed for a download of it (message
    // thread, under the idea gate): saved here, then a placeholder stands
    // for it, as for an idea opened while its newer version downloads, and
    // the download's end opens it again from what is then on disk. The
    // window's wait covers the idea page meanwhile, whichever page shows.
    void standInForDownload(const juce::Uuid& uuid);
    // The placeholder open now stands for an idea whose lock this process's
    // cloud client holds: the idea is opened (message thread) once the lock
    // is let go, while that placeholder is still open.
    void openOnceLetGo(const juce::Uuid& uuid);
    void openLetGoIdea(const juce::Uuid& uuid, std::uint64_t generation);

    // Why an idea the musician asked for is not open, told in one place.
    enum class IdeaNotOpened
    {
        DidNotArrive,  // its download ended without bringing it
        InUseElsewhere // another instance has it open
    };
    void tellIdeaNotOpened(IdeaNotOpened why, const juce::String& name);
    // The idea's name as the musician knows it (the open document's, else
    // the library's); empty when neither has one.
    juce::String ideaNameForNotice(const juce::Uuid& uuid);
    // Download begins left for later because a take of the open idea was on
    // its way: handled again (posted) once a take's job has ended.
    void retryBeginsAfterTakes();
    void addFinishedTranscodes(const juce::Uuid& idea);
    Result addTranscodedTake(const TranscodeJob& job, Result result);
    void shutdownThreads();
    // Deleting ideas: the deletion itself once the user agreed, and the
    // removal of one idea's files from this device.
    Result handleDeleteIdea(juce::Uuid uuid, bool deviceOnly, bool async,
                            std::vector<TDDatabase::IdeaProperties> records);
    Result deleteLocalIdea(const juce::Uuid& uuid, bool keepCloudSummary);
    // Idle processing (on the "idleProcessing" thread). `libraryPage`: the
    // window showed the library when the pass was started.
    int idleThreadProc(bool libraryPage);
    Result AutoSaveModel();
    Result AutoSyncIdeasWithCloud();
    void noteStreamHold(juce::int64 ns, bool graphSwap) noexcept;
    // The idea gate (see m_gateMutex). `operation`: a bounce or merge, which
    // keeps the open idea for its whole run. False when refused: a swap
    // asked for on the thread of a running operation (waiting there would
    // never end).
    bool enterIdeaGate(bool operation);
    void leaveIdeaGate(bool operation);
    // The gate without waiting, for the message thread: Entered or Refused
    // as enterIdeaGate (not an operation) gives them, or Busy while another
    // thread holds it; `whenFree` then runs once the gate is free (on the
    // thread that frees it, without locks: it should only post).
    enum class GateTry
    {
        Entered,
        Refused,
        Busy
    };
    GateTry tryEnterIdeaGate(std::function<void()> whenFree);

    // juce::Timer: the idle timer.
    void timerCallback() override;

    // TranscodeThread::Client (on the transcode thread).
    void TranscodeJobStarted(const TranscodeJob& job) override;
    Result TranscodeJobRun(const TranscodeJob& job, juce::File& destination) override;
    void TranscodeJobFinished(const TranscodeJob& job, Result result) override;
    void TranscodeJobEnded(const TranscodeJob& job, Result result) override;

    std::unique_ptr<TDDocument> m_document;
    IMainView* m_view = nullptr;
    juce::WeakReference<IMainView> m_viewRef;
    mutable std::mutex m_viewRefMutex;
    std::unique_ptr<Engine> m_engine;
    std::unique_ptr<ICloudSyncClient> m_cloudSync;

    mutable std::mutex m_pendingMutex;
    std::set<juce::Uuid> m_pendingCloudSync;

    juce::Uuid m_lastIdeaUuid = juce::Uuid::null();
    juce::int64 m_lastTransportPosition = 0;
    // The idea this controller holds in the process-wide set of open ideas.
    juce::Uuid m_heldIdea = juce::Uuid::null();
    // This controller holds the held idea's lock file too.
    bool m_heldIdeaClaimed = false;

    std::atomic<bool> m_started{false};
    // Set while the controller shuts down: no new worker starts.
    std::atomic<bool> m_stopping{false};
    bool m_canShowUpdateNotice = true;
    bool m_updateNoticePinned = false;
    bool m_isPreview = false;
    std::atomic<bool> m_ownTransport{false};
    // The open document stands for an idea that is being downloaded: it is
    // never written over the file the download brings. Set with the
    // document it belongs to (setModel), under the model mutex; the window's
    // wait, when shown, is for it and ends with it.
    bool m_placeholder = false;
    // The idea whose failed save the musician was told of, until a save of
    // it reaches the disk (under the model mutex).
    juce::Uuid m_unsavedTold = juce::Uuid::null();
    // The placeholder stands for an idea whose lock this process's cloud
    // client holds (openOnceLetGo). Set and cleared with m_placeholder.
    bool m_placeholderAwaitsCloudHere = false;

    juce::ListenerList<ModelChangedListener> m_modelChangedListeners;
    std::recursive_mutex m_listenersMutex;

    std::atomic<int> m_saveCount{0};
    std::atomic<int> m_idleCount{0};
    int m_displayMode = 0;
    juce::Rectangle<int> m_viewBounds;

    std::recursive_mutex m_modelMutex;
    // Counts the swaps of the open document (and a duplicate taking its
    // place), under the model mutex: work that lets go of the model mutex
    // and comes back checks it to know that it still has the same idea.
    std::uint64_t m_documentGeneration = 0;

    // The idea gate, taken before the model mutex. Bounces and merges hold
    // it for their whole run; opening, closing, duplicating and deleting
    // the open idea hold it while they swap the document, so an operation
    // keeps the idea it started on until it ends. Re-entrant on the thread
    // that holds it.
    std::mutex m_gateMutex;
    std::condition_variable m_gateFree;
    std::thread::id m_gateOwner;
    int m_gateDepth = 0;
    int m_gateOperations = 0;
    // Run (without locks) once the gate is free again, for those that did
    // not wait for it.
    std::vector<std::function<void()>> m_gateFreeCallbacks;
    // Called (without locks) when a thread starts waiting for the gate, or
    // leaves work to be done once it is free.
    std::function<void()> m_gateWaitHook;
    // Called when opening an idea, after the look whether another instance
    // has it and before this controller reserves it.
    std::function<void()> m_beforeClaimHook;
    // Called on the transcode thread as each job starts its work.
    std::function<void(const TranscodeJob&)> m_transcodeRunHook;

    std::atomic<int> m_recordingTrack{-1};
    std::function<void(bool)> m_takeHandOverHook;
    // The number of the last take started: a take's own name for the write
    // failure that stops it, whatever becomes of the open idea meanwhile.
    std::atomic<std::uint64_t> m_takeSerial{0};
    // Takes stopped off the message thread (by the host's audio thread),
    // whose files become clips of the idea open at the stop on the message
    // thread: until then that idea is neither copied nor closed.
    std::vector<StoppedTake> m_stoppedTakes; // guarded by m_modelMutex
    // Download begins (idea, begin token) answered once the open idea's
    // takes are in it (message thread only).
    std::vector<std::pair<juce::Uuid, juce::uint64>> m_beginsAfterTakes;
    std::atomic<juce::int64> m_longestStreamHoldNs{0};
    std::atomic<juce::int64> m_longestSwapHoldNs{0};

    std::mutex m_answersMutex;
    std::set<std::shared_ptr<PendingAnswer>> m_pendingAnswers;

    // Notices told while no window was bound (a plug-in whose editor is
    // closed: a take cut short, a delete given up), shown by the next window
    // in the order they came: each text once, the newest kHeldNoticeLimit.
    // Message thread only.
    struct HeldNotice
    {
        juce::MessageBoxIconType icon;
        juce::String title;
        juce::String message;
    };
    static constexpr size_t kHeldNoticeLimit = 16;
    std::vector<HeldNotice> m_heldNotices;

    // Conversions that ended and wait to become clips.
    mutable std::mutex m_finishedMutex;
    std::vector<std::pair<TranscodeJob, Result>> m_finishedTranscodes;

    // Worker threads of idle processing and preview rendering.
    std::mutex m_threadsMutex;
    std::unique_ptr<juce::Thread> m_idleThread;
    std::unique_ptr<juce::Thread> m_renderPreviewThread;

    // Last: it calls back into the members above until it has stopped.
    std::unique_ptr<TranscodeThread> m_transcodeThread;

    JUCE_DECLARE_WEAK_REFERENCEABLE(TDController)
    JUCE_DECLARE_NON_COPYABLE(TDController)
};
} // namespace td
