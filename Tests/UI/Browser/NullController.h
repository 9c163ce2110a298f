/*
 * Stubs out the whole controller interface, so a test double can derive from it and override only
 * the calls a browser test observes. Every void method does nothing. Every method returning Result
 * reports td::Ok without writing its out-parameters. Every other getter returns a
 * value-initialised result, so pointers come back null, numbers zero, flags false, and strings,
 * colours and containers empty. No state is kept, so calls need no order and repeated calls give
 * the same answers.
 */
#pragma once

// A controller that answers every operation with nothing (0, false, empty);
// the browser tests' fake controller overrides what they observe.

#include "Controller/ITDController.h"

namespace td::test::browser
{
// Any override a deriving fake does not replace keeps this inert behaviour, so an unexpected call
// gets Ok, false or an empty value instead of failing.
class NullController : public td::ITDController
{
public:
    void SetTransportTime(const Time&) override {}
    void SnapTransportTime(const Time&) override {}
    void CountInEnded() override {}
    void TransportStart() override {}
    void TransportStop() override {}
    // The three sub-controller getters return null pointers; code under test that uses them
    // without a check needs an override that supplies a real object.
    IEngine* GetEngineController() override { return {}; }
    IDatabaseController* GetDatabaseController() override { return {}; }
    ICloudSyncController* GetCloudSyncController() override { return {}; }
    // Startup reports success, yet HasControllerStarted still answers false, because nothing
    // records that startup ran.
    Result StartupController() override { return td::Ok; }
    bool HasControllerStarted() const override { return false; }
    void ShutdownController(bool) override {}
    void CheckForProductUpdate() override {}
    void ToggleMetronome() override {}
    Result SetAccompaniment(Pattern) override { return td::Ok; }
    Result GetMetronomeParameter(UPID, IProcessorParameter**) override { return td::Ok; }
    Pattern GetAccompaniment() override { return {}; }
    // These getters return td::Ok but leave their name, uuid, pointer or string argument exactly
    // as the caller passed it. A caller that trusts the Ok therefore sees its own initial value,
    // for example an empty name or a null attributes pointer.
    Result GetIdeaName(std::string&) override { return td::Ok; }
    Result GetIdeaUuid(juce::Uuid&) override { return td::Ok; }
    Result GetIdeaAttributes(IIdeaAttributes**) override { return td::Ok; }
    Result GetIdeaAttributesJSONString(juce::String&) override { return td::Ok; }
    Result UpdateIdeaAttributes(const TDDatabase::IdeaProperties&) override { return td::Ok; }
    Result GetMasterParameter(UPID, IProcessorParameter**) override { return td::Ok; }
    Result GetIdeaPresets(ParamSource, std::vector<std::string>&) override { return td::Ok; }
    Result GetIdeaCurrentPreset(ParamSource, std::string&) override { return td::Ok; }
    Result SetIdeaPreset(ParamSource, std::string) override { return td::Ok; }
    Result DeleteIdea(juce::Uuid, bool, bool) override { return td::Ok; }
    // Both duplicate overloads succeed without creating anything and leave the output file
    // argument unchanged.
    Result DuplicateIdea(const juce::File&, juce::File&) override { return td::Ok; }
    Result DuplicateIdea(juce::File&) override { return td::Ok; }
    Time GetIdeaDuration() override { return {}; }
    Result UpdateIdeaDuration() override { return td::Ok; }
    bool IsIdeaInUse(const juce::Uuid&) const override { return false; }
    bool IsIdeaEmpty() const override { return false; }
    bool IsIdeaLoaded(const juce::Uuid&) const override { return false; }
    Result ClearMasterFx() override { return td::Ok; }
    // With zero tracks, loops bounded by GetTrackCount never run. The per-track calls below accept
    // and ignore any index, including out-of-range ones.
    int GetTrackCount() const override { return {}; }
    juce::Colour GetTrackColor(int, bool) override { return {}; }
    juce::Colour GetTrackLoopBGColor(int) override { return {}; }
    Result AddTrack(int*) override { return td::Ok; }
    Result AddTrackAudioClip(int, const juce::String&, bool, juce::int64) override { return td::Ok; }
    int GetFocusTrack() override { return {}; }
    Result SetFocusTrack(int) override { return td::Ok; }
    Result GetTrackStartTime(int, juce::int64&) override { return td::Ok; }
    Result GetTrackLength(int, juce::int64&) override { return td::Ok; }
    // The waveform pointer is never written, so a null pointer is accepted as readily as a real
    // buffer.
    Result GetTrackWaveform(int, bool, int, int, std::vector<float>*) override { return td::Ok; }
    Result GetTrackParameter(int, UPID, IProcessorParameter**) override { return td::Ok; }
    Result GetTrackPresets(int, ParamSource, std::vector<std::string>&) override { return td::Ok; }
    Result GetTrackCurrentPreset(int, ParamSource, std::string&) override { return td::Ok; }
    Result SetTrackPreset(int, ParamSource, std::string) override { return td::Ok; }
    Result DeleteTrack(int) override { return td::Ok; }
    Result TrimTrackStart(int) override { return td::Ok; }
    Result TrimTrackEnd(int) override { return td::Ok; }
    bool IsTrackEmpty(int) const override { return false; }
    Result ClearTrackFx(int) override { return td::Ok; }
    Result StartRecording(int) override { return td::Ok; }
    Result StopRecording(int) override { return td::Ok; }
    Result SetInputEcho(bool) override { return td::Ok; }
    bool IsInputEcho() override { return false; }
    // The vector and both sample positions stay as the caller passed them.
    Result GetRecordWaveInfo(std::vector<float>&, juce::int64&, juce::int64&) override { return td::Ok; }
    juce::int64 GetRecordStartSamplePos() override { return {}; }
    bool IsRecording() override { return false; }
    Result StartCountIn() override { return td::Ok; }
    int GetLatencySamples() override { return {}; }
    void SetLatencySamples(int) override {}
    // Bouncing reports Ok without appending anything to the output vector.
    Result BounceTracksToFiles(std::vector<int>, std::vector<juce::File>&) override { return td::Ok; }
    Result BounceTracksToTrack(std::vector<int>, int) override { return td::Ok; }
    // Transcoding leaves the output file untouched, and NeedsTranscode below answers false for
    // every file.
    Result TranscodeFile(const juce::File&, juce::File&) override { return td::Ok; }
    Result TranscodeFileAsync(const juce::File&, const juce::File&, int, juce::int64) override { return td::Ok; }
    bool NeedsTranscode(const juce::File&) override { return false; }
    void TranscodeStarted() override {}
    void TranscodeStopped(juce::File&, int, juce::int64) override {}
    Result RenderPreview() override { return td::Ok; }
    bool IsRenderingPreview() override { return false; }
    void WaitForPreviewRenderCompletion() override {}
    juce::String GetModelPath() const override { return {}; }
    Result NewModel(bool) override { return td::Ok; }
    Result NewPreviewModel(const juce::String&, const juce::String&) override { return td::Ok; }
    Result NewModelFromMediaFile(const juce::String&, const juce::String&, const juce::String&) override { return td::Ok; }
    Result UnloadModel() override { return td::Ok; }
    Result SaveModel(const juce::String&) override { return td::Ok; }
    Result SaveModel() override { return td::Ok; }
    // Model loading and saving all succeed without touching disk, while GetModelPath above returns
    // an empty string, so no model path is ever reported.
    Result CreateOrLoadModel(const juce::String&, bool, const juce::Uuid&, bool) override { return td::Ok; }
    Result OnModelLoaded() override { return td::Ok; }
    void ModelChanged(bool) override {}
    bool HasModelChanged() const override { return false; }
    // Listeners are not stored, so ModelChanged notifies no one and HasModelChanged stays false;
    // adding and removing in any order is harmless.
    void AddModelChangedListener(ModelChangedListener*) override {}
    void RemoveModelChangedListener(ModelChangedListener*) override {}
    void SetViewDisplayMode(int) override {}
    int GetViewDisplayMode() const override { return {}; }
    bool IsViewLandscape() const override { return false; }
    void SetViewBounds(const juce::Rectangle<int>&) override {}
    // View bounds are not remembered: GetViewBounds returns an empty rectangle whatever
    // SetViewBounds was given.
    juce::Rectangle<int> GetViewBounds() const override { return {}; }
    std::vector<std::string> GetIdeaIconNames() override { return {}; }
    std::vector<juce::Colour> GetIconColors() override { return {}; }
    Result DoIdleProcessing() override { return td::Ok; }
    Result SetTickMarkMode(TickMarkMode) override { return td::Ok; }
    TickMarkMode GetTickMarkMode() override { return {}; }
    TimeSignature GetTimeSignature() const override { return {}; }
    Result SetTimeSignature(TimeSignature) override { return td::Ok; }
    Result SetTempo(double, bool) override { return td::Ok; }
    // Seconds per beat is left at the caller's value and is not computed from any tempo passed to
    // SetTempo.
    Result GetSecondsPerBeat(double&) override { return td::Ok; }
    Result SetCountIn(short) override { return td::Ok; }
    bool IsGettingBuffers() override { return false; }
    void SetSnapMode(SnapMode, bool) override {}
    SnapMode GetSnapMode() override { return {}; }
    Result SnapToGrid(Time*) override { return td::Ok; }
    Result ToggleLoop() override { return td::Ok; }
    Result SetLoopStart(Time) override { return td::Ok; }
    Result SetLoopEnd(Time) override { return td::Ok; }
    Result SetLoopStart(short) override { return td::Ok; }
    Result SetLoopEnd(short) override { return td::Ok; }
    Result ToggleTrackLoop(int) override { return td::Ok; }
    Result SetTrackLoopStart(int, Time) override { return td::Ok; }
    Result SetTrackLoopEnd(int, Time) override { return td::Ok; }
    Time GetTrackLoopStart(int) override { return {}; }
    Time GetTrackLoopEnd(int) override { return {}; }
    bool IsTrackLoop(int) override { return false; }
    // No idea is ever pending sync, and the sync begin and end notifications are dropped.
    bool IsIdeaPendingSync(const juce::Uuid&) const override { return false; }
    void OnIdeaSyncBegin(const juce::Uuid&, IdeaSyncType, juce::uint64) override {}
    void OnIdeaSyncEnd(const juce::Uuid&, IdeaSyncType, SyncEnd) override {}
    void OnJsonCloudSyncComplete(const std::set<juce::File>&) override {}
    void OnAccountCreated(AccountStatus) override {}
    void OnLogIn(bool) override {}
    // Login always fails here, unlike the Result methods, which all report success.
    bool BWAccountLogIn(std::string, std::string, bool) override { return false; }
    void OnLanguageAndCountriesUpdated(const std::map<int, std::string>&, const std::map<std::string, std::string>&) override {}
    void SetTimelineSliderPos(Time) override {}
    // The callback is never invoked, so code waiting for a message box choice gets no answer.
    void ShowMessageBox(MessageBoxType, juce::MessageBoxIconType, const juce::String&, const juce::String&, std::function<void(int)>) override {}
    void ShowBlurbMessage(const std::string&, BlurbMessageLocation) override {}
    void ShowBlurbMessage(const std::string&, const std::string&, const std::string&, BlurbMessageLocation) override {}
    void ShowBlurbMessage(const std::string&, const std::string&, BlurbMessageLocation) override {}
    void HideBlurbMessage() override {}
    BlurbMessageLocation GetBlurbLocation() override { return {}; }
    void SetTrackFxVisible(bool) override {}
    void UpdateSampleWindow(int) override {}
    // Returns a null view; a browser test that needs the main view must override this.
    IMainView* GetView() const override { return {}; }
};
} // namespace td::test::browser
