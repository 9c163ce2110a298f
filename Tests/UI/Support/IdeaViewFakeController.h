#pragma once

// A controller for the idea view's component tests. It answers from public
// fields (tracks, parameters, presets, loops, lengths) and records the calls
// the views make. Bounces run a test-supplied function on the calling
// thread. Message-thread use except where a field is atomic.

#include "Controller/ITDController.h"
#include "IdeaViewFakeParameter.h"
#include "UiFakes.h"

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <tuple>
#include <vector>

namespace td::test::ui
{
class FakeController : public td::ITDController
{
public:
    using Key = std::tuple<int, int, int, int>; // track (-1 master, -2 metronome), source, id, index

    // Returned as-is by GetEngineController; it stays null unless the test assigns an engine.
    FakeEngine* engine = nullptr;
    // Read by GetTrackCount and by the loop in AddStandardParameters, so a test wanting a
    // different number of standard tracks sets this before calling that method.
    int trackCount = 4;
    int focus = -1;
    bool recording = false;
    bool ideaEmpty = true;
    td::SnapMode snapMode = td::SnapMode::None;
    td::TickMarkMode tickMode = td::TickMarkMode::Beats;
    double secondsPerBeat = 0.5;
    td::TimeSignature signature;
    // IsTrackLoop and ToggleTrackLoop index with operator[], which inserts false for a track not
    // seen before: an unseen track reads as not looping, and its first toggle turns looping on.
    std::map<int, bool> loops;
    // A track counts as empty exactly while `lengths` has no entry for it. AddTrackAudioClip
    // creates that entry, and GetTrackLength reports 0 for a track without one.
    std::map<int, long long> loopStart, loopEnd, lengths;
    // Presets by (track, source); track -1 is the idea's master chain.
    std::map<std::pair<int, int>, std::vector<std::string>> presets;
    // The current-preset getters use operator[], so asking for an unset (track, source) inserts
    // and returns a default-constructed string.
    std::map<std::pair<int, int>, std::string> currentPreset;
    // An entry other than td::Ok makes Presets return that result before the list is consulted;
    // entries equal to td::Ok have no effect.
    std::map<std::pair<int, int>, td::Result> presetResults;
    // Waveforms: the peak every centisecond of a track (index = time).
    std::map<int, std::vector<float>> waveforms;
    // Used in place of `waveforms` when GetTrackWaveform is asked for live peaks; there the window
    // ends at the centre instead of surrounding it.
    std::map<int, std::vector<float>> liveWaveforms;

    // One entry per GetTrackWaveform call, pushed before the null check on the output, so calls
    // that fail are logged too.
    struct WaveCall { int track; bool live; int centre; int count; };
    std::vector<WaveCall> waveCalls;
    std::vector<std::tuple<int, int, std::string>> trackPresetCalls;
    std::vector<std::pair<int, std::string>> ideaPresetCalls;
    // Each vector holds the track argument of its method in call order, with repeats kept.
    std::vector<int> focusCalls, toggleLoopCalls, deleteCalls, trimStartCalls, trimEndCalls;
    // (track, path, start) of each AddTrackAudioClip call. `clipResult` is what that call returns,
    // and the clip is logged and given a length even when `clipResult` is a failure.
    std::vector<std::tuple<int, juce::String, long long>> clipCalls;
    std::vector<int> sampleWindows;
    std::vector<int> countIns;
    std::vector<td::Pattern> accompaniments;
    std::vector<std::pair<td::SnapMode, bool>> snapCalls;
    int metronomeToggles = 0;
    int modelChanges = 0;
    td::Result clipResult = td::Ok;
    std::vector<std::tuple<int, juce::String>> messageBoxes;
    // Holds only the callback of the most recent ShowMessageBox; a test can call it to answer that
    // box, and a later box replaces it.
    std::function<void(int)> lastMessageBoxCallback;

    // Run on the thread that calls the bounce; when left empty, the matching bounce returns
    // td::Failed.
    std::function<td::Result(std::vector<int>, std::vector<juce::File>&)> bounceToFiles;
    std::function<td::Result(std::vector<int>, int)> bounceToTrack;
    // Incremented before the function is checked, so the counts include bounces that fail. They
    // are atomic, so a test can read them from a thread other than the one running the bounce.
    std::atomic<int> bounceToFilesCalls{0}, bounceToTrackCalls{0};

    std::vector<ModelChangedListener*> modelListeners;
    // Guards `modelListeners` in AddModelChangedListener, RemoveModelChangedListener and
    // ModelChanged.
    std::mutex modelListenersLock;

    // The map owns the new parameter and the returned reference points into it. Adding again with
    // the same track and UPID replaces the earlier parameter, which is then destroyed.
    FakeParameter& AddParameter(int track, td::UPID upid, td::ParameterInfo info, double value)
    {
        auto p = std::make_unique<FakeParameter>(upid, std::move(info), value);
        auto& ref = *p;
        m_params[{track, int(upid.m_source), upid.m_id, upid.m_index}] = std::move(p);
        return ref;
    }
    // Returns null when nothing was added under this track and UPID; ownership stays with the map.
    FakeParameter* Parameter(int track, td::UPID upid)
    {
        auto it = m_params.find({track, int(upid.m_source), upid.m_id, upid.m_index});
        return it == m_params.end() ? nullptr : it->second.get();
    }
    // The usual parameters of four tracks, the master and the metronome.
    void AddStandardParameters()
    {
        using S = td::ParamSource;
        // Track parameters and preset lists are created per track for 0..trackCount-1 as it stands
        // at call time. The master chain is filled under track -1 and the metronome under track
        // -2.
        for (int t = 0; t < trackCount; ++t)
        {
            AddParameter(t, {S::Processor, 0, 0}, {"Track Gain", 0, 2, 1, 0}, 1.0);
            AddParameter(t, {S::Processor, 1, 0}, {"Track Pan", -1, 1, 0, 0}, 0.0);
            AddParameter(t, {S::Processor, 2, 0}, {"Track Mute", 0, 1, 0, 1}, 0.0);
            AddParameter(t, {S::Compressor, 20, 0}, {"Sustainer Pregain", 0, 48, 0, 0}, 0.0);
            AddParameter(t, {S::Distortion, 16, 0}, {"Distortion Gain", 0, 11, 1, 0}, 1.0);
            AddParameter(t, {S::Distortion, 17, 0}, {"Distortion Filtering", 0, 1, 0.5, 0}, 0.5);
            AddParameter(t, {S::Reverb, 30, 0}, {"Wet", -64, 12, 0, 0}, 0.0);
            presets[{t, int(S::Compressor)}] = {"Off", "Working Joe", "Normalizer", "Hot Tubes", "Sustainer"};
            presets[{t, int(S::Distortion)}] = {"Off", "Overdrive", "Fuzz"};
            presets[{t, int(S::Reverb)}] = {"Off", "Hall", "Plate", "Room"};
            presets[{t, int(S::EQ)}] = {"Off", "Jazz Guitar", "Scooped", "Bright and Loud", "Bass Tilt", "Airy Vocals"};
            // Each processor with a preset list starts on "Off" for this track.
            for (int s : {int(S::Compressor), int(S::Distortion), int(S::Reverb), int(S::EQ)})
                currentPreset[{t, s}] = "Off";
        }
        AddParameter(-1, {S::Processor, 6, 0}, {"Master Gain", 0, 1, 1, 0}, 1.0);
        AddParameter(-1, {S::Reverb, 30, 0}, {"Wet", -64, 12, 0, 0}, 0.0);
        AddParameter(-1, {S::Limiter, 20, 0}, {"Sustainer Pregain", 0, 48, 0, 0}, 0.0);
        presets[{-1, int(S::EQ)}] = {"Off", "Jazz Guitar", "Scooped", "Bright and Loud", "Bass Tilt", "Airy Vocals"};
        presets[{-1, int(S::Reverb)}] = {"Off", "Hall", "Plate", "Room"};
        presets[{-1, int(S::Limiter)}] = {"Off", "Soft", "Hard"};
        currentPreset[{-1, int(S::EQ)}] = "Off";
        currentPreset[{-1, int(S::Reverb)}] = "Off";
        // The limiter is the one master processor whose preset starts somewhere other than "Off".
        currentPreset[{-1, int(S::Limiter)}] = "Soft";
        AddParameter(-2, {S::Processor, 7, 0}, {"MetronomeOn", 0, 1, 0, 1}, 0.0);
        AddParameter(-2, {S::Processor, 8, 0}, {"MetronomeStyle", 1, 2, 1, 1}, 1.0);
        AddParameter(-2, {S::Processor, 9, 0}, {"Tempo", 20, 300, 95, 0.1}, 95.0);
        AddParameter(-2, {S::Processor, 10, 0}, {"TimeSigBeats", 1, 16, 4, 1}, 4.0);
        AddParameter(-2, {S::Processor, 11, 0}, {"Time Sig Note", 1, 4, 2, 1}, 2.0);
        AddParameter(-2, {S::Processor, 12, 0}, {"MetronomeVolume", 0, 2, 1, 0}, 1.0);
        AddParameter(-2, {S::Processor, 13, 0}, {"Count In", 0, 4, 0, 1}, 0.0);
    }

    // ---- ITDController -----------------------------------------------------------
    void SetTransportTime(const td::Time&) override {}
    // Transport calls are accepted and neither change nor record anything.
    void SnapTransportTime(const td::Time&) override {}
    void CountInEnded() override {}
    void TransportStart() override {}
    void TransportStop() override {}
    td::IEngine* GetEngineController() override { return engine; }
    // There is no database or cloud controller here; views that call these get null.
    td::IDatabaseController* GetDatabaseController() override { return nullptr; }
    td::ICloudSyncController* GetCloudSyncController() override { return nullptr; }
    td::Result StartupController() override { return td::Ok; }
    bool HasControllerStarted() const override { return true; }
    void ShutdownController(bool) override {}
    void CheckForProductUpdate() override {}

    // Only counts the toggles; the "MetronomeOn" parameter under track -2 is left unchanged.
    void ToggleMetronome() override { ++metronomeToggles; }
    td::Result SetAccompaniment(td::Pattern p) override
    {
        accompaniments.push_back(p);
        return td::Ok;
    }
    // Metronome parameters are stored under track -2 by AddStandardParameters.
    td::Result GetMetronomeParameter(td::UPID upid, td::IProcessorParameter** out) override { return Find(-2, upid, out); }
    // Returns Click whatever SetAccompaniment has recorded.
    td::Pattern GetAccompaniment() override { return td::Pattern::Click; }
    td::Result GetIdeaName(std::string& name) override
    {
        name = "Idea";
        return td::Ok;
    }
    td::Result GetIdeaUuid(juce::Uuid& uuid) override
    {
        // Every idea reports the null UUID.
        uuid = juce::Uuid::null();
        return td::Ok;
    }
    // Attribute reads fail, so views exercise their failure path.
    td::Result GetIdeaAttributes(td::IIdeaAttributes**) override { return td::Failed; }
    td::Result GetIdeaAttributesJSONString(juce::String&) override { return td::Failed; }
    td::Result UpdateIdeaAttributes(const TDDatabase::IdeaProperties&) override { return td::Ok; }
    // Master parameters are stored under track -1.
    td::Result GetMasterParameter(td::UPID upid, td::IProcessorParameter** out) override { return Find(-1, upid, out); }
    td::Result GetIdeaPresets(td::ParamSource s, std::vector<std::string>& names) override { return Presets(-1, s, names); }
    td::Result GetIdeaCurrentPreset(td::ParamSource s, std::string& name) override
    {
        // Uses operator[], so an unset source inserts an entry and yields an empty name.
        name = currentPreset[{-1, int(s)}];
        return td::Ok;
    }
    td::Result SetIdeaPreset(td::ParamSource s, std::string name) override
    {
        ideaPresetCalls.emplace_back(int(s), name);
        // Updates the current preset as well as logging, so a following GetIdeaCurrentPreset
        // returns the new name.
        currentPreset[{-1, int(s)}] = name;
        return td::Ok;
    }
    td::Result DeleteIdea(juce::Uuid, bool, bool) override { return td::Ok; }
    td::Result DuplicateIdea(const juce::File&, juce::File&) override { return td::Ok; }
    td::Result DuplicateIdea(juce::File&) override { return td::Ok; }
    td::Time GetIdeaDuration() override { return {}; }
    td::Result UpdateIdeaDuration() override { return td::Ok; }
    bool IsIdeaInUse(const juce::Uuid&) const override { return false; }
    bool IsIdeaEmpty() const override { return ideaEmpty; }
    bool IsIdeaLoaded(const juce::Uuid&) const override { return true; }
    td::Result ClearMasterFx() override { return td::Ok; }

    int GetTrackCount() const override { return trackCount; }
    juce::Colour GetTrackColor(int track, bool alternate) override
    {
        // The index is clamped to 0..3, so track -1 takes the first colour and track 7 the last.
        // The alternate colour is the base colour brightened by 0.3.
        static const juce::Colour colours[] = {{241, 85, 63}, {242, 148, 58}, {74, 175, 83}, {17, 160, 221}};
        auto c = colours[juce::jlimit(0, 3, track)];
        return alternate ? c.brighter(0.3f) : c;
    }
    juce::Colour GetTrackLoopBGColor(int) override { return juce::Colours::yellow; }
    td::Result AddTrack(int*) override { return td::Failed; }
    // Logs the call and gives the track a length of start + 1000 whatever `clipResult` is. For
    // example, start 500 makes IsTrackEmpty false and GetTrackLength return 1500.
    td::Result AddTrackAudioClip(int track, const juce::String& path, bool, juce::int64 start) override
    {
        clipCalls.emplace_back(track, path, start);
        lengths[track] = start + 1000;
        return clipResult;
    }
    int GetFocusTrack() override { return focus; }
    td::Result SetFocusTrack(int track) override
    {
        // Logs the request and makes it the focus, so GetFocusTrack returns this track next.
        focusCalls.push_back(track);
        focus = track;
        return td::Ok;
    }
    td::Result GetTrackStartTime(int, juce::int64& start) override
    {
        // Every track starts at 0.
        start = 0;
        return td::Ok;
    }
    td::Result GetTrackLength(int track, juce::int64& end) override
    {
        // count() is checked first so that reading a missing track does not insert a length and
        // make the track look non-empty.
        end = lengths.count(track) ? lengths[track] : 0;
        return td::Ok;
    }
    // The output is filled with `count` zeros, then overlaid with stored peaks. It fails only when
    // `peaks` is null; a negative count gives an empty vector, and a track with no stored waveform
    // gives all zeros.
    td::Result GetTrackWaveform(int track, bool live, int centre, int count, std::vector<float>* peaks) override
    {
        waveCalls.push_back({track, live, centre, count});
        if (peaks == nullptr)
            return td::Failed;
        peaks->assign(size_t(juce::jmax(0, count)), 0.0f);
        const auto& source = live ? liveWaveforms : waveforms;
        auto it = source.find(track);
        if (it == source.end())
            return td::Ok;
        // Index 0 is the window start: centre - count / 2 (live: ends at the centre).
        const int first = live ? centre - count + 1 : centre - count / 2;
        // Worked example: centre 10 and count 4 copy indices 8..11, or 7..10 when live.
        for (int k = 0; k < count; ++k)
        {
            const int t = first + k;
            // Positions before 0 or past the stored data stay 0.
            if (t >= 0 && t < int(it->second.size()))
                (*peaks)[size_t(k)] = it->second[size_t(t)];
        }
        return td::Ok;
    }
    td::Result GetTrackParameter(int track, td::UPID upid, td::IProcessorParameter** out) override
    {
        return Find(track, upid, out);
    }
    td::Result GetTrackPresets(int track, td::ParamSource s, std::vector<std::string>& names) override
    {
        return Presets(track, s, names);
    }
    td::Result GetTrackCurrentPreset(int track, td::ParamSource s, std::string& name) override
    {
        name = currentPreset[{track, int(s)}];
        return td::Ok;
    }
    td::Result SetTrackPreset(int track, td::ParamSource s, std::string name) override
    {
        // Logs the call and stores the name, so a following GetTrackCurrentPreset returns it.
        trackPresetCalls.emplace_back(track, int(s), name);
        currentPreset[{track, int(s)}] = name;
        return td::Ok;
    }
    td::Result DeleteTrack(int track) override
    {
        // Only logged: trackCount and the track's fields are unchanged.
        deleteCalls.push_back(track);
        return td::Ok;
    }
    td::Result TrimTrackStart(int track) override
    {
        trimStartCalls.push_back(track);
        return td::Ok;
    }
    td::Result TrimTrackEnd(int track) override
    {
        trimEndCalls.push_back(track);
        return td::Ok;
    }
    // Uses count() because the method is const and must not insert through operator[].
    bool IsTrackEmpty(int track) const override { return lengths.count(track) == 0; }
    td::Result ClearTrackFx(int) override { return td::Ok; }

    td::Result StartRecording(int) override { return td::Ok; }
    td::Result StopRecording(int) override { return td::Ok; }
    td::Result SetInputEcho(bool) override { return td::Ok; }
    bool IsInputEcho() override { return false; }
    td::Result GetRecordWaveInfo(std::vector<float>&, juce::int64&, juce::int64&) override { return td::Failed; }
    juce::int64 GetRecordStartSamplePos() override { return 0; }
    // Follows the `recording` field only; StartRecording and StopRecording do not change it.
    bool IsRecording() override { return recording; }
    td::Result StartCountIn() override { return td::Ok; }
    int GetLatencySamples() override { return 0; }
    void SetLatencySamples(int) override {}

    td::Result BounceTracksToFiles(std::vector<int> tracks, std::vector<juce::File>& files) override
    {
        // The counter rises before the check, so a call with no function set is still counted and
        // returns td::Failed.
        ++bounceToFilesCalls;
        return bounceToFiles ? bounceToFiles(std::move(tracks), files) : td::Failed;
    }
    td::Result BounceTracksToTrack(std::vector<int> tracks, int target) override
    {
        ++bounceToTrackCalls;
        return bounceToTrack ? bounceToTrack(std::move(tracks), target) : td::Failed;
    }
    td::Result TranscodeFile(const juce::File&, juce::File&) override { return td::Failed; }
    td::Result TranscodeFileAsync(const juce::File&, const juce::File&, int, juce::int64) override { return td::Failed; }
    bool NeedsTranscode(const juce::File&) override { return false; }
    void TranscodeStarted() override {}
    void TranscodeStopped(juce::File&, int, juce::int64) override {}
    td::Result RenderPreview() override { return td::Ok; }
    bool IsRenderingPreview() override { return false; }
    void WaitForPreviewRenderCompletion() override {}

    juce::String GetModelPath() const override { return {}; }
    td::Result NewModel(bool) override { return td::Ok; }
    td::Result NewPreviewModel(const juce::String&, const juce::String&) override { return td::Ok; }
    td::Result NewModelFromMediaFile(const juce::String&, const juce::String&, const juce::String&) override { return td::Ok; }
    td::Result UnloadModel() override { return td::Ok; }
    td::Result SaveModel(const juce::String&) override { return td::Ok; }
    td::Result SaveModel() override { return td::Ok; }
    td::Result CreateOrLoadModel(const juce::String&, bool, const juce::Uuid&, bool) override { return td::Ok; }
    td::Result OnModelLoaded() override { return td::Ok; }
    // Calls with `changed` false are ignored. Otherwise the change counter rises and each listener
    // is called in registration order while the lock is held.
    void ModelChanged(bool changed) override
    {
        if (!changed)
            return;
        ++modelChanges;
        std::lock_guard<std::mutex> lock(modelListenersLock);
        for (auto* l : modelListeners)
            l->ModelChanged();
    }
    // True once any ModelChanged(true) has occurred; nothing here resets it.
    bool HasModelChanged() const override { return modelChanges > 0; }
    void AddModelChangedListener(ModelChangedListener* l) override
    {
        std::lock_guard<std::mutex> lock(modelListenersLock);
        modelListeners.push_back(l);
    }
    void RemoveModelChangedListener(ModelChangedListener* l) override
    {
        std::lock_guard<std::mutex> lock(modelListenersLock);
        // The erase-remove step drops every copy of `l`, including duplicates.
        modelListeners.erase(std::remove(modelListeners.begin(), modelListeners.end(), l), modelListeners.end());
    }

    void SetViewDisplayMode(int) override {}
    int GetViewDisplayMode() const override { return 1; }
    bool IsViewLandscape() const override { return false; }
    void SetViewBounds(const juce::Rectangle<int>&) override {}
    juce::Rectangle<int> GetViewBounds() const override { return {}; }
    std::vector<std::string> GetIdeaIconNames() override { return {}; }
    std::vector<juce::Colour> GetIconColors() override { return {}; }
    td::Result DoIdleProcessing() override { return td::Ok; }

    td::Result SetTickMarkMode(td::TickMarkMode m) override
    {
        // Stored, so GetTickMarkMode returns the latest mode.
        tickMode = m;
        return td::Ok;
    }
    td::TickMarkMode GetTickMarkMode() override { return tickMode; }
    td::TimeSignature GetTimeSignature() const override { return signature; }
    td::Result SetTimeSignature(td::TimeSignature s) override
    {
        signature = s;
        return td::Ok;
    }
    td::Result SetTempo(double, bool) override { return td::Ok; }
    td::Result GetSecondsPerBeat(double& s) override
    {
        s = secondsPerBeat;
        return td::Ok;
    }
    td::Result SetCountIn(short m) override
    {
        // Each short value is logged widened to int, in call order.
        countIns.push_back(m);
        return td::Ok;
    }
    bool IsGettingBuffers() override { return false; }
    void SetSnapMode(td::SnapMode m, bool mark) override
    {
        // Logs both the mode and the flag, but only the mode is kept for GetSnapMode.
        snapCalls.emplace_back(m, mark);
        snapMode = m;
    }
    td::SnapMode GetSnapMode() override { return snapMode; }
    td::Result SnapToGrid(td::Time*) override { return td::Ok; }
    // Idea-wide loop calls do nothing; only the per-track loop calls below are stored.
    td::Result ToggleLoop() override { return td::Ok; }
    td::Result SetLoopStart(td::Time) override { return td::Ok; }
    td::Result SetLoopEnd(td::Time) override { return td::Ok; }
    td::Result SetLoopStart(short) override { return td::Ok; }
    td::Result SetLoopEnd(short) override { return td::Ok; }
    td::Result ToggleTrackLoop(int track) override
    {
        toggleLoopCalls.push_back(track);
        loops[track] = !loops[track];
        return td::Ok;
    }
    td::Result SetTrackLoopStart(int track, td::Time t) override
    {
        // Stores GetValue() truncated to long long. GetTrackLoopStart hands the stored number back
        // through Time::Samples.
        loopStart[track] = (long long) t.GetValue();
        return td::Ok;
    }
    td::Result SetTrackLoopEnd(int track, td::Time t) override
    {
        loopEnd[track] = (long long) t.GetValue();
        return td::Ok;
    }
    // operator[] inserts 0 for a track with no stored start; GetTrackLoopEnd does the same for
    // ends.
    td::Time GetTrackLoopStart(int track) override { return td::Time::Samples(loopStart[track]); }
    td::Time GetTrackLoopEnd(int track) override { return td::Time::Samples(loopEnd[track]); }
    bool IsTrackLoop(int track) override { return loops[track]; }

    bool IsIdeaPendingSync(const juce::Uuid&) const override { return false; }
    void OnIdeaSyncBegin(const juce::Uuid&, IdeaSyncType, juce::uint64) override {}
    void OnIdeaSyncEnd(const juce::Uuid&, IdeaSyncType, SyncEnd) override {}
    void OnJsonCloudSyncComplete(const std::set<juce::File>&) override {}
    void OnAccountCreated(td::AccountStatus) override {}
    void OnLogIn(bool) override {}
    bool BWAccountLogIn(std::string, std::string, bool) override { return false; }
    void OnLanguageAndCountriesUpdated(const std::map<int, std::string>&, const std::map<std::string, std::string>&) override {}
    void SetTimelineSliderPos(td::Time) override {}
    void ShowMessageBox(MessageBoxType type, juce::MessageBoxIconType, const juce::String&, const juce::String& message,
                        std::function<void(int)> callback) override
    {
        // Only the type, as an int, and the message are kept; the icon and title are dropped. The
        // callback replaces any earlier one.
        messageBoxes.emplace_back(int(type), message);
        lastMessageBoxCallback = std::move(callback);
    }
    void ShowBlurbMessage(const std::string&, BlurbMessageLocation) override {}
    void ShowBlurbMessage(const std::string&, const std::string&, const std::string&, BlurbMessageLocation) override {}
    void ShowBlurbMessage(const std::string&, const std::string&, BlurbMessageLocation) override {}
    void HideBlurbMessage() override {}
    BlurbMessageLocation GetBlurbLocation() override { return PlayButton; }
    void SetTrackFxVisible(bool) override {}
    // Each sample window value is logged in call order.
    void UpdateSampleWindow(int samples) override { sampleWindows.push_back(samples); }
    td::IMainView* GetView() const override { return nullptr; }

private:
    // Writes the lookup result through `out` when it is not null, so a missing parameter sets *out
    // to null. It returns td::Ok exactly when the parameter is found.
    td::Result Find(int track, td::UPID upid, td::IProcessorParameter** out)
    {
        auto* p = Parameter(track, upid);
        if (out != nullptr)
            *out = p;
        return p != nullptr ? td::Ok : td::Failed;
    }
    // A forced non-Ok result from `presetResults` takes priority. Then a missing key fails; in
    // both failure cases `names` is left untouched.
    td::Result Presets(int track, td::ParamSource s, std::vector<std::string>& names)
    {
        const std::pair<int, int> key{track, int(s)};
        if (presetResults.count(key) && presetResults[key] != td::Ok)
            return presetResults[key];
        auto it = presets.find(key);
        if (it == presets.end())
            return td::Failed;
        names = it->second;
        return td::Ok;
    }

    // Owns every parameter added through AddParameter; they live as long as the fake does unless
    // replaced.
    std::map<Key, std::unique_ptr<FakeParameter>> m_params;
};
} // namespace td::test::ui
