/*
 * Implements the controller, library and configuration interfaces with scripted answers for screen
 * tests of the main window. FakeWindowController returns what its public fields hold, appends one
 * line to `log` for each action a test may want to check, and forwards display modes and blurb
 * notices to `view` when that is set; most other calls return Ok or an empty value and change
 * nothing. FakeWindowLibrary keeps idea records in a map keyed by uuid, and FakeWindowConfig
 * answers from a few string and bool fields, building each idea folder from `ideasFolder`.
 */
#pragma once

// Stand-ins for the controller and the configuration, for screen tests of
// the main window. The controller answers from public fields a test sets and
// writes a line per action into `log`; pages and notices it forwards to its
// view (set `view`) the way the real controller does. Message-thread use,
// except the atomic fields the transport listener reads.
//
//   td::test::ui::FakeWindowController controller;
//   controller.engine = &engine;
//   controller.view = &window;
//   window.SetController(&controller);

#include "Controller/IMainView.h"
#include "Controller/ITDController.h"
#include "Core/IAppConfig.h"
#include "UI/Support/UiFakes.h"

#include <algorithm>
#include <atomic>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace td::test::ui
{
// Any call not logged below leaves no trace, so a test can only assert on the actions that write
// to `log`.
class FakeWindowController : public td::ITDController
{
public:
    using Time = td::Time;
    using Result = td::Result;
    using IEngine = td::IEngine;
    using IDatabaseController = td::IDatabaseController;
    using ICloudSyncController = td::ICloudSyncController;
    using IMainView = td::IMainView;
    using Pattern = td::Pattern;
    using UPID = td::UPID;
    using IProcessorParameter = td::IProcessorParameter;
    using IIdeaAttributes = td::IIdeaAttributes;
    using ParamSource = td::ParamSource;
    using TickMarkMode = td::TickMarkMode;
    using TimeSignature = td::TimeSignature;
    using SnapMode = td::SnapMode;
    using AccountStatus = td::AccountStatus;
    // Shorthands so the class and tests can write Ok, NotFound and OutOfRange without the
    // namespace.
    static constexpr Result Ok = td::Ok;
    static constexpr Result NotFound = td::NotFound;
    static constexpr Result OutOfRange = td::OutOfRange;

    // Scripted answers.
    IEngine* engine = nullptr;
    // Both null by default; the getters hand them back unchanged, so a view that needs a library
    // or sync controller gets null unless a test sets one.
    IDatabaseController* database = nullptr;
    ICloudSyncController* cloud = nullptr;
    IMainView* view = nullptr;
    // The answer to HasControllerStarted.
    bool started = true;
    bool ideaLoaded = false;
    bool gettingBuffers = true;
    std::string ideaName = "Morning riff";
    // The null uuid until CreateOrLoadModel succeeds; GetIdeaUuid returns it even when no idea is
    // loaded.
    juce::Uuid ideaUuid = juce::Uuid::null();
    juce::String modelPath;
    Time duration;
    // Starts at -1; SetFocusTrack overwrites it without any range check.
    int focusTrack = -1;
    // One length per track: its size is the track count, AddTrack appends a zero-length track, and
    // a successful NewModel clears it.
    std::vector<juce::int64> trackLengths;
    // Atomic because the transport listener reads these off the message thread; StartRecording and
    // StopRecording flip the flag.
    std::atomic<bool> recording { false };
    // Returned unchanged as the record start sample; -1 until a test sets it.
    std::atomic<long long> recordStart { -1 };
    // Returned by NewModel; anything but Ok leaves the track lengths and the loaded flag as they
    // were.
    Result newModelResult = td::Ok;
    // Returned by CreateOrLoadModel; only Ok changes the loaded flag, uuid and path.
    Result loadResult = td::Ok;
    // WriteFailed: the open idea could not be saved and stays open.
    Result unloadResult = td::Ok;
    // Returned by the two-file DuplicateIdea after it has already filled in the copy.
    Result duplicateResult = td::Ok;
    // Written by SetViewBounds and read back by GetViewBounds.
    juce::Rectangle<int> viewBounds;
    // Counts ShutdownController calls next to their log lines.
    int shutdowns = 0;
    // What was done, in order.
    std::vector<std::string> log;

    // Each line is a call name, sometimes followed by its arguments, in the order the calls came.
    void Log(const std::string& line) { log.push_back(line); }
    // An exact match of a whole line, e.g. "SetFocusTrack 2".
    bool Logged(const std::string& line) const { return std::find(log.begin(), log.end(), line) != log.end(); }
    size_t Count(const std::string& prefix) const
    {
        // A prefix match counted over the whole log: with "SetFocusTrack 1", "SetFocusTrack 2" and
        // "NewModel" logged, Count("SetFocusTrack") gives 2.
        return (size_t) std::count_if(log.begin(), log.end(), [&](const std::string& l) { return l.rfind(prefix, 0) == 0; });
    }

    void SetTransportTime(const Time&) override {}
    void SnapTransportTime(const Time&) override {}
    void CountInEnded() override {}
    void TransportStart() override {}
    void TransportStop() override {}
    IEngine* GetEngineController() override { return engine; }
    IDatabaseController* GetDatabaseController() override { return database; }
    ICloudSyncController* GetCloudSyncController() override { return cloud; }
    Result StartupController() override { return Ok; }
    bool HasControllerStarted() const override { return started; }
    // The bool argument is ignored; every call logs and counts.
    void ShutdownController(bool) override { Log("ShutdownController"); ++shutdowns; }
    void CheckForProductUpdate() override {}
    void ToggleMetronome() override {}
    Result SetAccompaniment(Pattern) override { return Ok; }
    Result GetMetronomeParameter(UPID, IProcessorParameter**) override { return Ok; }
    Pattern GetAccompaniment() override { return {}; }
    // Fills the name even when no idea is loaded; the result alone says whether one is.
    Result GetIdeaName(std::string& name) override { name = ideaName; return ideaLoaded ? Ok : NotFound; }
    Result GetIdeaUuid(juce::Uuid& uuid) override { uuid = ideaUuid; return ideaLoaded ? Ok : NotFound; }
    Result GetIdeaAttributes(IIdeaAttributes**) override { return Ok; }
    Result GetIdeaAttributesJSONString(juce::String&) override { return Ok; }
    Result UpdateIdeaAttributes(const TDDatabase::IdeaProperties&) override { return Ok; }
    Result GetMasterParameter(UPID, IProcessorParameter**) override { return Ok; }
    Result GetIdeaPresets(ParamSource, std::vector<std::string>&) override { return Ok; }
    Result GetIdeaCurrentPreset(ParamSource, std::string&) override { return Ok; }
    Result SetIdeaPreset(ParamSource, std::string) override { return Ok; }
    // Logs the uuid and whether the delete was for this device only ("device") or everywhere
    // ("all"); no field changes.
    Result DeleteIdea(juce::Uuid uuid, bool deviceOnly, bool) override { Log("DeleteIdea " + uuid.toString().toStdString() + (deviceOnly ? " device" : " all")); return Ok; }
    // Hands back the source file itself as the copy, whatever `duplicateResult` is.
    Result DuplicateIdea(const juce::File& source, juce::File& copy) override { Log("DuplicateIdea " + source.getFullPathName().toStdString()); copy = source; return duplicateResult; }
    Result DuplicateIdea(juce::File&) override { return Ok; }
    Time GetIdeaDuration() override { return duration; }
    Result UpdateIdeaDuration() override { return Ok; }
    bool IsIdeaInUse(const juce::Uuid&) const override { return false; }
    bool IsIdeaEmpty() const override { return false; }
    // Ignores the uuid asked about: any uuid, the null one included, gets the same loaded flag.
    bool IsIdeaLoaded(const juce::Uuid&) const override { return ideaLoaded; }
    Result ClearMasterFx() override { return Ok; }
    int GetTrackCount() const override { return (int) trackLengths.size(); }
    juce::Colour GetTrackColor(int, bool) override { return {}; }
    juce::Colour GetTrackLoopBGColor(int) override { return {}; }
    // Any out-parameter for the new index is left untouched; the new track is the last entry of
    // `trackLengths`.
    Result AddTrack(int*) override { Log("AddTrack"); trackLengths.push_back(0); return Ok; }
    Result AddTrackAudioClip(int, const juce::String&, bool, juce::int64) override { return Ok; }
    int GetFocusTrack() override { return focusTrack; }
    Result SetFocusTrack(int track) override { Log("SetFocusTrack " + std::to_string(track)); focusTrack = track; return Ok; }
    Result GetTrackStartTime(int, juce::int64&) override { return Ok; }
    // A negative index or one past the end, e.g. track 2 with two lengths, returns OutOfRange and
    // leaves `end` unchanged.
    Result GetTrackLength(int track, juce::int64& end) override { if (track < 0 || track >= (int) trackLengths.size()) return OutOfRange; end = trackLengths[(size_t) track]; return Ok; }
    Result GetTrackWaveform(int, bool, int, int, std::vector<float>*) override { return Ok; }
    Result GetTrackParameter(int, UPID, IProcessorParameter**) override { return Ok; }
    Result GetTrackPresets(int, ParamSource, std::vector<std::string>&) override { return Ok; }
    Result GetTrackCurrentPreset(int, ParamSource, std::string&) override { return Ok; }
    Result SetTrackPreset(int, ParamSource, std::string) override { return Ok; }
    Result DeleteTrack(int) override { return Ok; }
    Result TrimTrackStart(int) override { return Ok; }
    Result TrimTrackEnd(int) override { return Ok; }
    bool IsTrackEmpty(int) const override { return false; }
    Result ClearTrackFx(int) override { return Ok; }
    Result StartRecording(int track) override { Log("StartRecording " + std::to_string(track)); recording = true; return Ok; }
    Result StopRecording(int track) override { Log("StopRecording " + std::to_string(track)); recording = false; return Ok; }
    Result SetInputEcho(bool) override { return Ok; }
    bool IsInputEcho() override { return false; }
    Result GetRecordWaveInfo(std::vector<float>&, juce::int64&, juce::int64&) override { return Ok; }
    // Loads the atomic so the read is consistent with a writer on another thread.
    juce::int64 GetRecordStartSamplePos() override { return recordStart.load(); }
    bool IsRecording() override { return recording.load(); }
    Result StartCountIn() override { return Ok; }
    int GetLatencySamples() override { return 0; }
    void SetLatencySamples(int) override {}
    Result BounceTracksToFiles(std::vector<int>, std::vector<juce::File>&) override { return Ok; }
    Result BounceTracksToTrack(std::vector<int>, int) override { return Ok; }
    Result TranscodeFile(const juce::File&, juce::File&) override { return Ok; }
    Result TranscodeFileAsync(const juce::File&, const juce::File&, int, juce::int64) override { return Ok; }
    bool NeedsTranscode(const juce::File&) override { return false; }
    void TranscodeStarted() override {}
    void TranscodeStopped(juce::File&, int, juce::int64) override {}
    Result RenderPreview() override { return Ok; }
    bool IsRenderingPreview() override { return false; }
    void WaitForPreviewRenderCompletion() override {}
    juce::String GetModelPath() const override { return modelPath; }
    // On success clears the tracks and marks an idea loaded, but keeps the previous uuid, name and
    // path.
    Result NewModel(bool) override { Log("NewModel"); if (newModelResult == Ok) { trackLengths.clear(); ideaLoaded = true; } return newModelResult; }
    Result NewPreviewModel(const juce::String&, const juce::String&) override { return Ok; }
    Result NewModelFromMediaFile(const juce::String&, const juce::String&, const juce::String&) override { return Ok; }
    Result UnloadModel() override
    {
        // Logged before the result is checked, so a failed unload still shows in the log.
        Log("UnloadModel");
        if (unloadResult != Ok)
            return unloadResult;
        // Only a successful unload closes the idea; with WriteFailed or any other result the idea
        // stays loaded.
        ideaLoaded = false;
        return Ok;
    }
    Result SaveModel(const juce::String&) override { return Ok; }
    Result SaveModel() override { return Ok; }
    // Logs the path each time; only with `loadResult` Ok does the loaded idea become this path and
    // uuid.
    Result CreateOrLoadModel(const juce::String& path, bool, const juce::Uuid& uuid, bool) override { Log("CreateOrLoadModel " + path.toStdString()); if (loadResult == Ok) { ideaLoaded = true; ideaUuid = uuid; modelPath = path; } return loadResult; }
    Result OnModelLoaded() override { return Ok; }
    void ModelChanged(bool) override {}
    bool HasModelChanged() const override { return false; }
    void AddModelChangedListener(ModelChangedListener*) override {}
    void RemoveModelChangedListener(ModelChangedListener*) override {}
    // Logs the mode and passes it to the view, so GetViewDisplayMode then reads the view's answer
    // rather than a stored field.
    void SetViewDisplayMode(int mode) override { Log("SetViewDisplayMode " + std::to_string(mode)); if (view != nullptr) view->SetDisplayMode(mode); }
    int GetViewDisplayMode() const override { return view != nullptr ? view->GetDisplayMode() : 0; }
    bool IsViewLandscape() const override { return false; }
    void SetViewBounds(const juce::Rectangle<int>& b) override { viewBounds = b; }
    juce::Rectangle<int> GetViewBounds() const override { return viewBounds; }
    std::vector<std::string> GetIdeaIconNames() override { return {}; }
    std::vector<juce::Colour> GetIconColors() override { return {}; }
    // Logged so a test can check that idle work was asked for.
    Result DoIdleProcessing() override { Log("DoIdleProcessing"); return Ok; }
    Result SetTickMarkMode(TickMarkMode) override { return Ok; }
    TickMarkMode GetTickMarkMode() override { return {}; }
    TimeSignature GetTimeSignature() const override { return {}; }
    Result SetTimeSignature(TimeSignature) override { return Ok; }
    Result SetTempo(double, bool) override { return Ok; }
    Result GetSecondsPerBeat(double&) override { return Ok; }
    Result SetCountIn(short) override { return Ok; }
    bool IsGettingBuffers() override { return gettingBuffers; }
    void SetSnapMode(SnapMode, bool) override {}
    SnapMode GetSnapMode() override { return {}; }
    Result SnapToGrid(Time*) override { return Ok; }
    Result ToggleLoop() override { return Ok; }
    Result SetLoopStart(Time) override { return Ok; }
    Result SetLoopEnd(Time) override { return Ok; }
    Result SetLoopStart(short) override { return Ok; }
    Result SetLoopEnd(short) override { return Ok; }
    Result ToggleTrackLoop(int) override { return Ok; }
    Result SetTrackLoopStart(int, Time) override { return Ok; }
    Result SetTrackLoopEnd(int, Time) override { return Ok; }
    Time GetTrackLoopStart(int) override { return {}; }
    Time GetTrackLoopEnd(int) override { return {}; }
    bool IsTrackLoop(int) override { return false; }
    bool IsIdeaPendingSync(const juce::Uuid&) const override { return false; }
    void OnIdeaSyncBegin(const juce::Uuid&, IdeaSyncType, juce::uint64) override {}
    void OnIdeaSyncEnd(const juce::Uuid&, IdeaSyncType, SyncEnd) override {}
    // Logs only the call; the set of files is ignored.
    void OnJsonCloudSyncComplete(const std::set<juce::File>&) override { Log("OnJsonCloudSyncComplete"); }
    void OnAccountCreated(AccountStatus) override {}
    void OnLogIn(bool) override {}
    bool BWAccountLogIn(std::string, std::string, bool) override { return false; }
    void OnLanguageAndCountriesUpdated(const std::map<int, std::string>&, const std::map<std::string, std::string>&) override {}
    void SetTimelineSliderPos(Time) override {}
    // Logs the type number, title and message; the callback is dropped, so no answer ever reaches
    // the caller.
    void ShowMessageBox(MessageBoxType type, juce::MessageBoxIconType, const juce::String& title, const juce::String& message, std::function<void(int)>) override { Log("ShowMessageBox " + std::to_string((int) type) + " " + title.toStdString() + ": " + message.toStdString()); }
    // Only this overload logs, with the location number; the link and button overloads below only
    // forward to the view.
    void ShowBlurbMessage(const std::string& text, BlurbMessageLocation location) override { Log("ShowBlurbMessage " + std::to_string((int) location) + " " + text); if (view != nullptr) view->ShowBlurbMessage(text, location); }
    void ShowBlurbMessage(const std::string& text, const std::string& linkText, const std::string& link, BlurbMessageLocation location) override { if (view != nullptr) view->ShowBlurbMessage(text, linkText, link, location); }
    void ShowBlurbMessage(const std::string& text, const std::string& buttonText, BlurbMessageLocation location) override { if (view != nullptr) view->ShowBlurbMessage(text, buttonText, location); }
    // Logs and forwards, so a test can check the hide even when no view is set.
    void HideBlurbMessage() override { Log("HideBlurbMessage"); if (view != nullptr) view->HideBlurbMessage(); }
    // Always reports the SyncButton location, whatever was last shown.
    BlurbMessageLocation GetBlurbLocation() override { return SyncButton; }
    void SetTrackFxVisible(bool) override {}
    void UpdateSampleWindow(int) override {}
    IMainView* GetView() const override { return view; }
};

// An idea library held in memory: records live in a map keyed by the uuid string, and no listener
// is ever told of changes.
class FakeWindowLibrary : public td::IDatabaseController
{
public:
    std::map<std::string, td::TDDatabase::IdeaProperties> records;

    td::Result DoFullSync(const std::set<juce::File>&) override { return td::Ok; }
    td::Result AddOrUpdateIdea(const juce::var&) override { return td::Ok; }
    // Inserts or replaces the record under its uuid; the JSON overload above stores nothing.
    td::Result AddOrUpdateIdea(const td::TDDatabase::IdeaProperties& r) override
    {
        records[r.uuid] = r;
        return td::Ok;
    }
    td::Result UpdateIdeaAttributes(const td::TDDatabase::IdeaProperties& r) override { return AddOrUpdateIdea(r); }
    // A missing uuid gives Failed and leaves `record` unchanged.
    td::Result GetIdea(const std::string& uuid, td::TDDatabase::IdeaProperties& record) override
    {
        const auto it = records.find(uuid);
        if (it == records.end())
            return td::Failed;
        record = it->second;
        return td::Ok;
    }
    // Erasing an absent uuid still returns Ok.
    td::Result DeleteIdea(const std::string& uuid) override
    {
        records.erase(uuid);
        return td::Ok;
    }
    // Appends every record in uuid order, ignoring the sort and filter arguments, and does not
    // clear `out` first.
    td::Result GetAllIdeas(std::vector<td::TDDatabase::IdeaProperties>& out, td::TDDatabase::IIdeaDatabase::SortBy,
                           const std::string&) override
    {
        for (auto& [key, r] : records)
            out.push_back(r);
        return td::Ok;
    }
    // Every name counts as unique, so duplicate-name checks never fire.
    bool IsUniqueIdeaName(const std::string&) override { return true; }
    td::Result GetTags(std::set<std::string>&) override { return td::Ok; }
    void addListener(Listener*) override {}
    void removeListener(Listener*) override {}
};

// A configuration answering from four fields; every other getter returns an empty or zero value
// and every other setter does nothing.
class FakeWindowConfig : public td::IAppConfig
{
public:
    // The base for every idea folder returned by GetIdeaFolder.
    std::string ideasFolder = "/tmp";
    std::string sessionKey;
    std::string username;
    bool initialLaunch = false;

    void Initialise() override {}
    void Shutdown() override {}
    void Save() override {}
    juce::URL GetCloudServerURL() override { return {}; }
    std::string GetHostIdentifier() const override { return {}; }
    juce::Uuid GetProductUuid() const override { return {}; }
    bool GetEnableDebugLog() const override { return false; }
    void SetEnableDebugLog(bool) override {}
    std::string GetDebugLogFile() const override { return {}; }
    bool GetEnableLowFramerate() const override { return false; }
    void SetEnableLowFramerate(bool) override {}
    CloudSyncMode GetCloudSyncMode() const override { return Always; }
    void SetCloudSyncMode(CloudSyncMode) override {}
    std::string GetIdeasFolder() const override { return ideasFolder; }
    // Refuses every change: returns false and keeps `ideasFolder`.
    bool SetIdeasFolder(std::string const&) override { return false; }
    // Joins the ideas folder and the name as a child path, e.g. "/tmp" and "abc" give "/tmp/abc".
    std::string GetIdeaFolder(std::string const& name) const override { return juce::File(juce::String(ideasFolder)).getChildFile(juce::String(name)).getFullPathName().toStdString(); }
    std::string GetIdeaAudioFolder(std::string const&) const override { return {}; }
    std::string GetIdeaRenderFolder(std::string const&) const override { return {}; }
    std::string GetIdeasCacheFolder() const override { return {}; }
    std::string GetApplicationDataFolder(bool) const override { return {}; }
    juce::String GetSupportedAudioFileExts() const override { return {}; }
    juce::String GetRenderAudioFileExt() const override { return {}; }
    juce::String GetCloudAudioFileExt() const override { return {}; }
    void SetCloudAudioFileExt(juce::String) override {}
    std::string GetLastIdeaPath() const override { return {}; }
    void SetLastIdeaPath(std::string const&) override {}
    juce::Uuid GetLastIdeaUuid() const override { return {}; }
    void SetLastIdeaUuid(juce::Uuid) override {}
    // The session key and username are stored as given, so a sign-in that sets them can be read
    // back.
    std::string GetApiSessionKey() const override { return sessionKey; }
    void SetApiSessionKey(std::string const& key) override { sessionKey = key; }
    juce::int64 GetLastSyncTime() const override { return 0; }
    void SetLastSyncTime(juce::int64) override {}
    int GetIdleTimerFrequency() const override { return 0; }
    void SetIdleTimerFrequency(int) override {}
    std::string GetUsername() const override { return username; }
    void SetUsername(std::string const& name) override { username = name; }
    std::string GetUserId() const override { return {}; }
    void SetUserId(std::string const&) override {}
    // The initial-launch flag reads back whatever was last set, false by default.
    bool GetIsInitialLaunch() const override { return initialLaunch; }
    void SetIsInitialLaunch(bool initial) override { initialLaunch = initial; }
    int GetIdeaSpaceSort() const override { return 0; }
    void SetIdeaSpaceSort(int) override {}
    bool GetFollowHostTimeline() override { return false; }
    void SetFollowHostTimeline(bool) override {}
    void SetViewAttributes(juce::Rectangle<int> const&, int) override {}
    void GetViewAttributes(juce::Rectangle<int>&, int&) const override {}
    bool GetInputEcho() override { return false; }
    void SetInputEcho(bool) override {}
    int GetAudioLatency() override { return 0; }
    void SetAudioLatency(int) override {}
};
} // namespace td::test::ui
