#pragma once

#include "Core/Result.h"
#include "Database/IDatabaseController.h"
#include "Database/IdeaProperties.h"
#include "Engine/IEngine.h"
#include "Engine/IEngineOwner.h"
#include "Engine/MetronomeProcessorSource.h"
#include "Engine/TimeValues.h"
#include "Engine/ProcessorParameter.h"
#include "Model/ICloudSyncController.h"
#include "Model/IIdeaAttributes.h"
#include "Model/IIdeaModelHost.h"

#include <juce_core/juce_core.h>
#include <juce_graphics/juce_graphics.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace td
{
class IMainView;

// The result of an account creation as the cloud client reports it.
enum class AccountStatus : int
{
    UnknownFailure = -1,
    Created = 0,
    InvalidUserName = 1,
    InvalidPassword = 2,
    InvalidEmail = 5,
    UserNameExists = 6,
    EmailExists = 7
};

// The controller as the screens, the cloud client and the idea document see
// it. Every user action goes through it. Operations run on the JUCE message
// thread unless their comment says otherwise.
class ITDController : public IEngineOwner, public IIdeaModelHost
{
public:
    // Told when the open idea changes, on the thread that changed it.
    class ModelChangedListener
    {
    public:
        virtual ~ModelChangedListener() = default;
        virtual void ModelChanged() = 0;
    };

    enum IdeaSyncType : int
    {
        Download = 0,
        Upload = 1
    };

    // What the musician has heard of a sync's end.
    enum class SyncEnd : int
    {
        Untold = 0,        // nothing (it brought the idea, the service was busy, the idea is gone...)
        FailedAndTold = 1, // it failed, and the cloud client's notice has said so
        Cancelled = 2      // its sync was cancelled (the musician's Cancel Cloud Sync, a shutdown)
    };

    enum MessageBoxType : int
    {
        Message = 0,
        OkCancel = 1,
        YesNo = 2,
        YesNoCancel = 3
    };

    enum BlurbMessageLocation : int
    {
        PlayButton = 0,
        RecordButton = 1,
        SyncButton = 2
    };

    ~ITDController() override = default;

    // Transport listener (the controller listens while an idea is open).
    void SetTransportTime(const Time& t) override = 0;
    void SnapTransportTime(const Time& t) override = 0;
    void CountInEnded() override = 0;
    void TransportStart() override = 0;
    void TransportStop() override = 0;

    // Lifecycle and owned services.
    IEngine* GetEngineController() override = 0;
    IDatabaseController* GetDatabaseController() override = 0;
    ICloudSyncController* GetCloudSyncController() override = 0;
    virtual Result StartupController() = 0;
    virtual bool HasControllerStarted() const = 0;
    virtual void ShutdownController(bool waitForLibrarySync) = 0;
    virtual void CheckForProductUpdate() = 0;

    // The idea as a whole.
    virtual void ToggleMetronome() = 0;
    virtual Result SetAccompaniment(Pattern pattern) = 0;
    virtual Result GetMetronomeParameter(UPID upid, IProcessorParameter** out) = 0;
    virtual Pattern GetAccompaniment() = 0;
    virtual Result GetIdeaName(std::string& name) = 0;
    virtual Result GetIdeaUuid(juce::Uuid& uuid) = 0;
    virtual Result GetIdeaAttributes(IIdeaAttributes** out) = 0;
    virtual Result GetIdeaAttributesJSONString(juce::String& json) = 0;
    virtual Result UpdateIdeaAttributes(const TDDatabase::IdeaProperties& record) = 0;
    virtual Result GetMasterParameter(UPID upid, IProcessorParameter** out) = 0;
    virtual Result GetIdeaPresets(ParamSource source, std::vector<std::string>& names) = 0;
    virtual Result GetIdeaCurrentPreset(ParamSource source, std::string& name) = 0;
    virtual Result SetIdeaPreset(ParamSource source, std::string name) = 0;
    virtual Result DeleteIdea(juce::Uuid uuid, bool deviceOnly, bool async) = 0;
    // Copies the idea stored in `source` under a new uuid; `copy` names the
    // copy's document. Whether `source` is the open idea is decided under
    // the idea gate: then the open document becomes the copy (asked off the
    // message thread, its take and transport are left alone and the copy is
    // reopened on the message thread later); otherwise the saved idea is
    // copied from its file. Any thread. On failure nothing is left on disk
    // and the open idea stays as it was.
    virtual Result DuplicateIdea(const juce::File& source, juce::File& copy) = 0;
    // The open idea becomes its own copy (message thread).
    virtual Result DuplicateIdea(juce::File& copy) = 0;
    // The library's Duplicate of the idea `name` stored in `source`
    // (message thread): DuplicateIdea, and a copy that is not made tells the
    // user why.
    virtual Result DuplicateIdeaAsAsked(const juce::File& source, const juce::String& name, juce::File& copy)
    {
        juce::ignoreUnused(name);
        return DuplicateIdea(source, copy);
    }
    // For the cloud client, on its threads: the idea open here, `uuid`, is
    // kept as a new idea under the idea gate (this controller's hold of the
    // idea's lock stands for the lock), the open document becoming the copy
    // as DuplicateIdea does. Refused when `uuid` is not the idea open here:
    // nothing is copied from a file then.
    virtual Result DuplicateOpenIdea(const juce::Uuid& uuid, juce::File& copy)
    {
        juce::ignoreUnused(uuid, copy);
        return Refused;
    }
    // For the cloud client, on its threads: runs `act` lent the lock of the
    // idea open here, `uuid`, under the model mutex, so that nothing of this
    // controller saves, copies or closes the idea meanwhile. False (`act`
    // not run) when `uuid` is not the idea open here holding its lock.
    virtual bool WithOpenIdeaLock(const juce::Uuid& uuid, const std::function<void(const HeldIdeaLock&)>& act)
    {
        juce::ignoreUnused(uuid, act);
        return false;
    }
    virtual Time GetIdeaDuration() = 0;
    virtual Result UpdateIdeaDuration() = 0;
    virtual bool IsIdeaInUse(const juce::Uuid& uuid) const = 0;
    virtual bool IsIdeaEmpty() const = 0;
    virtual bool IsIdeaLoaded(const juce::Uuid& uuid) const = 0;
    virtual Result ClearMasterFx() = 0;

    // Tracks and their effects.
    virtual int GetTrackCount() const = 0;
    virtual juce::Colour GetTrackColor(int track, bool alternate) = 0;
    virtual juce::Colour GetTrackLoopBGColor(int track) = 0;
    virtual Result AddTrack(int* index) = 0;
    virtual Result AddTrackAudioClip(int track, const juce::String& path, bool transcode, juce::int64 startSample) = 0;
    virtual int GetFocusTrack() = 0;
    virtual Result SetFocusTrack(int track) = 0;
    virtual Result GetTrackStartTime(int track, juce::int64& start) = 0;
    virtual Result GetTrackLength(int track, juce::int64& end) = 0;
    virtual Result GetTrackWaveform(int track, bool recording, int centre, int count, std::vector<float>* peaks) = 0;
    virtual Result GetTrackParameter(int track, UPID upid, IProcessorParameter** out) = 0;
    virtual Result GetTrackPresets(int track, ParamSource source, std::vector<std::string>& names) = 0;
    virtual Result GetTrackCurrentPreset(int track, ParamSource source, std::string& name) = 0;
    virtual Result SetTrackPreset(int track, ParamSource source, std::string name) = 0;
    virtual Result DeleteTrack(int track) = 0;
    virtual Result TrimTrackStart(int track) = 0;
    virtual Result TrimTrackEnd(int track) = 0;
    virtual bool IsTrackEmpty(int track) const = 0;
    virtual Result ClearTrackFx(int track) = 0;

    // Recording.
    virtual Result StartRecording(int track) = 0;
    virtual Result StopRecording(int track) = 0;
    virtual Result SetInputEcho(bool on) = 0;
    virtual bool IsInputEcho() = 0;
    virtual Result GetRecordWaveInfo(std::vector<float>& envelope, juce::int64& start, juce::int64& end) = 0;
    virtual juce::int64 GetRecordStartSamplePos() = 0;
    virtual bool IsRecording() = 0;
    virtual Result StartCountIn() = 0;
    virtual int GetLatencySamples() = 0;
    virtual void SetLatencySamples(int samples) = 0;

    // Bounces and transcoding.
    virtual Result BounceTracksToFiles(std::vector<int> tracks, std::vector<juce::File>& files) = 0;
    virtual Result BounceTracksToTrack(std::vector<int> tracks, int target) = 0;
    virtual Result TranscodeFile(const juce::File& source, juce::File& destination) = 0;
    virtual Result TranscodeFileAsync(const juce::File& source,
                                      const juce::File& destination,
                                      int track,
                                      juce::int64 startSample) = 0;
    virtual bool NeedsTranscode(const juce::File& file) = 0;
    virtual void TranscodeStarted() = 0;
    virtual void TranscodeStopped(juce::File& destination, int track, juce::int64 startSample) = 0;

    // Preview rendering.
    virtual Result RenderPreview() = 0;
    virtual bool IsRenderingPreview() = 0;
    virtual void WaitForPreviewRenderCompletion() = 0;
    // Loads the idea document into a temporary controller (no cloud client,
    // no window) and renders its preview file. Not on the message thread.
    static Result RenderPreviewForIdea(const juce::File& document);

    // The open idea ("model"). Each operation that closes or replaces it
    // (a new idea, a preview, closing it, opening another) saves it first
    // and closes it only once that save reached the disk: WriteFailed says
    // that what changed could not be written (a full disk), so the idea
    // stays open exactly as it was and the user has been told why; the
    // caller then leaves everything as it was too.
    virtual juce::String GetModelPath() const = 0;
    [[nodiscard]] virtual Result NewModel(bool withFourTracks) = 0;
    [[nodiscard]] virtual Result NewPreviewModel(const juce::String& mediaPath, const juce::String& name) = 0;
    [[nodiscard]] virtual Result NewModelFromMediaFile(const juce::String& documentPath,
                                                       const juce::String& mediaPath,
                                                       const juce::String& name) = 0;
    [[nodiscard]] virtual Result UnloadModel() = 0;
    virtual Result SaveModel(const juce::String& path) = 0;
    virtual Result SaveModel() = 0;
    // The save the library's re-sync makes before it sends the ideas; one
    // that cannot be written tells the musician that the open idea's latest
    // changes are not sent.
    virtual Result SaveModelBeforeSync() { return SaveModel(); }
    [[nodiscard]] virtual Result CreateOrLoadModel(const juce::String& path, bool loading, const juce::Uuid& uuid,
                                                   bool checkCloud) = 0;
    virtual Result OnModelLoaded() = 0;
    void ModelChanged(bool changed) override = 0;
    virtual bool HasModelChanged() const = 0;
    // Whether the open idea holds work its file does not: unsaved edits or a
    // take running (or on its way to become its clip). Nothing may remove or
    // replace such an idea's files.
    virtual bool HasUnsavedWork() { return HasModelChanged() || IsRecording(); }
    virtual void AddModelChangedListener(ModelChangedListener* listener) = 0;
    virtual void RemoveModelChangedListener(ModelChangedListener* listener) = 0;

    // The window's page and bounds, remembered while no window is bound.
    virtual void SetViewDisplayMode(int mode) = 0;
    virtual int GetViewDisplayMode() const = 0;
    virtual bool IsViewLandscape() const = 0;
    virtual void SetViewBounds(const juce::Rectangle<int>& bounds) = 0;
    virtual juce::Rectangle<int> GetViewBounds() const = 0;
    std::vector<std::string> GetIdeaIconNames() override = 0;
    std::vector<juce::Colour> GetIconColors() override = 0;

    virtual Result DoIdleProcessing() = 0;

    // Tempo, snapping and loops.
    virtual Result SetTickMarkMode(TickMarkMode mode) = 0;
    virtual TickMarkMode GetTickMarkMode() = 0;
    virtual TimeSignature GetTimeSignature() const = 0;
    virtual Result SetTimeSignature(TimeSignature signature) = 0;
    virtual Result SetTempo(double bpm, bool setMetronome) = 0;
    virtual Result GetSecondsPerBeat(double& seconds) = 0;
    virtual Result SetCountIn(short measures) = 0;
    virtual bool IsGettingBuffers() = 0;
    virtual void SetSnapMode(SnapMode mode, bool markChanged) = 0;
    virtual SnapMode GetSnapMode() = 0;
    virtual Result SnapToGrid(Time* t) = 0;
    virtual Result ToggleLoop() = 0;
    virtual Result SetLoopStart(Time t) = 0;
    virtual Result SetLoopEnd(Time t) = 0;
    virtual Result SetLoopStart(short measure) = 0;
    virtual Result SetLoopEnd(short measure) = 0;
    virtual Result ToggleTrackLoop(int track) = 0;
    virtual Result SetTrackLoopStart(int track, Time t) = 0;
    virtual Result SetTrackLoopEnd(int track, Time t) = 0;
    virtual Time GetTrackLoopStart(int track) = 0;
    virtual Time GetTrackLoopEnd(int track) = 0;
    virtual bool IsTrackLoop(int track) = 0;

    // Cloud client callbacks (any thread unless said otherwise).
    virtual bool IsIdeaPendingSync(const juce::Uuid& uuid) const = 0;
    // A download begin is answered on the cloud client with SignalSyncBegin
    // naming `beginToken` (0 for an upload, which is not answered).
    virtual void OnIdeaSyncBegin(const juce::Uuid& uuid, IdeaSyncType type, juce::uint64 beginToken) = 0;
    virtual void OnIdeaSyncEnd(const juce::Uuid& uuid, IdeaSyncType type, SyncEnd how) = 0;
    virtual void OnJsonCloudSyncComplete(const std::set<juce::File>& files) = 0;
    virtual void OnAccountCreated(AccountStatus status) = 0;
    virtual void OnLogIn(bool success) = 0;
    virtual bool BWAccountLogIn(std::string user, std::string password, bool checkApproval) = 0;
    virtual void OnLanguageAndCountriesUpdated(const std::map<int, std::string>& languages,
                                               const std::map<std::string, std::string>& countries) = 0;

    // Forwarded to the window; nothing without one. May be called on any
    // thread: off the message thread the call is posted.
    virtual void SetTimelineSliderPos(Time position) = 0;
    // The callback gets the answer on the message thread; without a window
    // it is never called. Off the message thread and without a callback the
    // caller waits for the answer (0 when the window or controller goes).
    virtual void ShowMessageBox(MessageBoxType type,
                                juce::MessageBoxIconType icon,
                                const juce::String& title,
                                const juce::String& message,
                                std::function<void(int)> callback) = 0;
    virtual void ShowBlurbMessage(const std::string& text, BlurbMessageLocation location) = 0;
    virtual void ShowBlurbMessage(const std::string& text,
                                  const std::string& linkText,
                                  const std::string& link,
                                  BlurbMessageLocation location) = 0;
    virtual void ShowBlurbMessage(const std::string& text,
                                  const std::string& buttonText,
                                  BlurbMessageLocation location) = 0;
    virtual void HideBlurbMessage() = 0;
    virtual BlurbMessageLocation GetBlurbLocation() = 0;
    virtual void SetTrackFxVisible(bool visible) = 0;
    virtual void UpdateSampleWindow(int samples) = 0;
    virtual IMainView* GetView() const = 0;
};
} // namespace td
