/*
 * Scriptable fakes that record calls. FakeEngine owns a FakeTransport and a FakeTimeManager by
 * value and hands out their addresses, so a test scripts all three through one engine object, and
 * the pointers stay valid for the engine's lifetime. Setters store their argument in a public
 * field, and the matching getter returns it, so the code under test reads back what it wrote.
 * Listener lists keep raw pointers and notify no one: they only let a test see who registered.
 * FakeTimeManager's time conversions return their input, so a time given in seconds comes back
 * unchanged in any unit.
 */
#pragma once

// Stand-ins for what the screens reach below them, for component tests:
// the transport, the time manager, the engine and the cloud client. Each
// answers from public fields a test sets and counts the calls a test checks;
// everything else answers Ok / false / zero. Message-thread use, except
// where a field is atomic.
//
//   td::test::ui::FakeEngine engine;          // owns a transport and a time manager
//   engine.transport.running = true;
//   view.SetEngine(&engine);
//   EXPECT_EQ(engine.transport.listenerAdds, 1);

#include "Engine/IEngine.h"
#include "Engine/ITimeManager.h"
#include "Engine/ITransport.h"
#include "Model/ICloudSyncController.h"

#include <atomic>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace td::test::ui
{
// Start sets running and keeps the host flag, Stop clears running, and Pause toggles it. None of
// these touch `state`, which only SetState or a test changes, so IsRunning and GetState can
// disagree on purpose.
class FakeTransport : public td::ITransport
{
public:
    // Scripted answers.
    bool running = false;
    bool countingIn = false;
    bool looping = false;
    bool hostStarted = false;
    long long positionSamples = 0;
    // Plain storage written by the matching setters; lastSeek is shared by Seek and Snap.
    td::Time audioEnd, loopStart, loopEnd, autoStop, lastSeek;
    // Independent of `running`: tests set it directly to choose which branch of the code under
    // test runs.
    TransportState state = Stopped;
    // Calls seen.
    int starts = 0, stops = 0, pauses = 0, seeks = 0, snaps = 0, listenerAdds = 0, listenerRemoves = 0;
    // Non-owning pointers in registration order; adding the same listener twice stores it twice.
    std::vector<Listener*> listeners;

    td::Result Initialize() override { return td::Ok; }
    td::Result Finalize() override { return td::Ok; }
    td::Result Start(bool host) override
    {
        ++starts;
        // Kept for GetHostStartedTransport; a later Stop leaves it as it was.
        hostStarted = host;
        running = true;
        return td::Ok;
    }
    td::Result Stop(bool) override
    {
        ++stops;
        running = false;
        return td::Ok;
    }
    td::Result Pause() override
    {
        ++pauses;
        // Toggling means a second Pause resumes, e.g. running true → false → true, and pauses
        // counts both calls.
        running = !running;
        return td::Ok;
    }
    td::Result Snap(const td::Time& t) override
    {
        ++snaps;
        // Writes the same field as Seek, so a test tells a snap from a seek only by the snaps and
        // seeks counters.
        lastSeek = t;
        return td::Ok;
    }
    td::Result Seek(const td::Time& t, bool, bool) override
    {
        ++seeks;
        lastSeek = t;
        return td::Ok;
    }
    td::Result GetPosition(long long* samples) override
    {
        // A null out-pointer is accepted, and Ok is returned either way.
        if (samples != nullptr)
            *samples = positionSamples;
        return td::Ok;
    }
    td::Result SetState(TransportState s) override
    {
        state = s;
        return td::Ok;
    }
    bool IsRunning() override { return running; }
    bool IsCountingIn() override { return countingIn; }
    td::Result EndCountIn() override { return td::Ok; }
    td::Result PrimeComplete() override { return td::Ok; }
    td::Result AdvanceClock(const td::Time&) override { return td::Ok; }
    td::Result SetAudioEnd(const td::Time& t) override
    {
        audioEnd = t;
        return td::Ok;
    }
    td::Time GetAudioEnd() override { return audioEnd; }
    td::Time GetLoopStartTime() override { return loopStart; }
    td::Result SetLoopStartTime(const td::Time& t) override
    {
        loopStart = t;
        return td::Ok;
    }
    td::Time GetLoopEndTime() override { return loopEnd; }
    td::Result SetLoopEndTime(const td::Time& t) override
    {
        loopEnd = t;
        return td::Ok;
    }
    bool IsLooping() override { return looping; }
    td::Result ToggleLoop() override
    {
        looping = !looping;
        return td::Ok;
    }
    td::Result SetIsLooping(bool l) override
    {
        looping = l;
        return td::Ok;
    }
    td::Result SetAutoStop(const td::Time& t) override
    {
        autoStop = t;
        return td::Ok;
    }
    td::Time GetAutoStop() override { return autoStop; }
    td::Result ClearAutoStop() override { return td::Ok; }
    td::Result SetRtzOnStop() override { return td::Ok; }
    // Identity mapping: the timeline and sample times are treated as the same value.
    td::Time TimelineFromSampleTime(const td::Time& t) override { return t; }
    td::Time GetLastSeekPosition(bool) override { return lastSeek; }
    void AddListener(Listener* l) override
    {
        ++listenerAdds;
        listeners.push_back(l);
    }
    void RemoveListener(Listener* l) override
    {
        ++listenerRemoves;
        // Erase-remove drops every copy of the pointer; removing one that was never added changes
        // nothing but is still counted.
        listeners.erase(std::remove(listeners.begin(), listeners.end(), l), listeners.end());
    }
    TransportState GetState() override { return state; }
    bool GetHostStartedTransport() override { return hostStarted; }
};

// Tempo, signature, sample rate and snap mode are plain public fields. The two clocks are private
// and reached through the clock getters and setters, so a test places the playhead with
// SetTimelineClockTime. Count-in and snapping calls do nothing.
class FakeTimeManager : public td::ITimeManager
{
public:
    double tempo = 120.0;
    td::TimeSignature signature;
    // Returned both as an int and, by GetSessionSampleRate, as a double.
    int sampleRate = 48000;
    td::SnapMode snapMode {};
    std::vector<Listener*> listeners;

    td::Result Initialize(td::IEngineOwner*) override { return td::Ok; }
    td::Result Finalize() override { return td::Ok; }
    td::TimeClock* GetTimelineClock() override { return &m_timeline; }
    td::Time GetTimelineClockTime() override { return m_timeline.GetTime(); }
    void SetTimelineClockTime(const td::Time& t) override { m_timeline.SetTime(t); }
    td::TimeClock* GetSampleClock() override { return &m_samples; }
    td::Time GetSampleClockTime() override { return m_samples.GetTime(); }
    void SetSampleClockTime(const td::Time& t) override { m_samples.SetTime(t); }
    juce::Time GetWallTimeOfLastBuffer() override { return {}; }
    double GetTempo() override { return tempo; }
    void SetTempo(double t) override { tempo = t; }
    td::TimeSignature GetTimeSignature() override { return signature; }
    void SetTimeSignature(const td::TimeSignature& s) override { signature = s; }
    td::TempoSignature GetTempoSignature() override { return {}; }
    // A fixed resolution: changing tempo or signature does not affect it.
    unsigned GetCurrentPPQ() override { return 960; }
    double GetSessionSampleRate() override { return (double) sampleRate; }
    int GetSampleRate() override { return sampleRate; }
    td::MeasureBeatTick GetCountIn() override { return {}; }
    void SetCountIn(short) override {}
    bool DidCountIn() override { return false; }
    void SetDidCountIn(bool) override {}
    void SetIsRecording(bool) override {}
    void StartCountIn() override {}
    void TransportStart() override {}
    void TransportStop() override {}
    td::Time ToSamples(const td::Time& t) override { return t; }
    td::Time ToSeconds(const td::Time& t) override { return t; }
    td::Time ToMBT(const td::Time& t) override { return t; }
    td::Time ToTicks(const td::Time& t) override { return t; }
    td::Time ToSamples(const td::Time& a, const td::Time&) override { return a; }
    td::Time ToSeconds(const td::Time& a, const td::Time&) override { return a; }
    td::Time ToMBT(const td::Time& a, const td::Time&) override { return a; }
    td::Time ToTicks(const td::Time& a, const td::Time&) override { return a; }
    // Compares raw values with no unit conversion. On a tie MaxTime and MinTime both return `a`.
    td::Time MaxTime(const td::Time& a, const td::Time& b) override { return a.GetValue() >= b.GetValue() ? a : b; }
    td::Time MinTime(const td::Time& a, const td::Time& b) override { return a.GetValue() <= b.GetValue() ? a : b; }
    bool AreEqualTime(const td::Time& a, const td::Time& b) override { return a.GetValue() == b.GetValue(); }
    void UpdateTempo() override {}
    void SetSnapMode(td::SnapMode m) override { snapMode = m; }
    td::SnapMode GetSnapMode() override { return snapMode; }
    void SnapToGrid(td::Time*) override {}
    void SnapToMeasureStart(td::Time*) override {}
    void SnapToMeasure(td::Time*) override {}
    void SnapToBeat(td::Time*) override {}
    void AddListener(Listener* l) override { listeners.push_back(l); }
    void RemoveListener(Listener* l) override
    {
        listeners.erase(std::remove(listeners.begin(), listeners.end(), l), listeners.end());
    }
    td::Result GetSecondsPerBeat(double& secondsPerBeat) override
    {
        // At the default 120 this gives 0.5 seconds per beat.
        secondsPerBeat = 60.0 / tempo;
        return td::Ok;
    }

private:
    // Each clock gets this time manager as its argument and keeps the time set through the
    // Set…ClockTime methods.
    td::TimeClock m_timeline { this };
    td::TimeClock m_samples { this };
};

// Anything that asks the engine for its transport or time manager gets the public members below,
// so a test's edits to engine.transport are what the code under test sees.
class FakeEngine : public td::IEngine
{
public:
    FakeTransport transport;
    FakeTimeManager timeManager;
    // Toggled only by StartStreaming/StopStreaming or by a test.
    bool streaming = false;
    bool bouncing = false;
    double streamSampleRate = 48000.0;
    std::vector<Listener*> listeners;
    std::vector<BounceProgressListener*> bounceListeners;

    td::ITimeManager* GetTimeManager() override { return &timeManager; }
    td::ITransport* GetTransport() override { return &transport; }
    td::Result Initialize(td::IProcessorGraph*) override { return td::Ok; }
    td::Result Finalize() override { return td::Ok; }
    td::Result StartStreaming() override
    {
        streaming = true;
        return td::Ok;
    }
    td::Result StopStreaming() override
    {
        streaming = false;
        return td::Ok;
    }
    bool IsStreaming() override { return streaming; }
    // True whether or not Initialize was called.
    bool IsInitialized() override { return true; }
    void SetProcessorGraph(td::IProcessorGraph*) override {}
    juce::AudioFormatManager& GetAudioFormatManager() override { return m_formats; }
    juce::AudioFormat* GetAudioFormatForExtension(const juce::String& extension, bool) override
    {
        // Nothing in this class registers formats, so this finds none unless a test registers them
        // through GetAudioFormatManager.
        return m_formats.findFormatForFileExtension(extension);
    }
    td::Result BounceAudio(const juce::File&) override { return td::Ok; }
    bool IsBouncingAudio() override { return bouncing; }
    td::Result PullAudioBuffer(juce::AudioBuffer<float>&, juce::AudioBuffer<float>&) override { return td::Ok; }
    td::Result GetAudioFormat(td::AudioFormat&) override { return td::Ok; }
    td::Result SetAudioFormat(const td::AudioFormat&) override { return td::Ok; }
    double GetStreamSampleRate() override { return streamSampleRate; }
    td::Result GetAudioBuffer(juce::AudioBuffer<float>&, bool) override { return td::Ok; }
    int GetInputLatencySamples() override { return 0; }
    int GetOutputLatencySamples() override { return 0; }
    int GetLatencySamples() override { return 0; }
    td::Result TranscodeFile(const juce::File& source, juce::File& destination) override
    {
        // No file is written: the "transcoded" file is the source itself.
        destination = source;
        return td::Ok;
    }
    // A real mutex, so code that locks or try-locks the stream lock behaves as with a real engine.
    std::recursive_mutex& GetStreamMutex() override { return m_streamMutex; }
    void AddListener(Listener* l) override { listeners.push_back(l); }
    void RemoveListener(Listener* l) override
    {
        listeners.erase(std::remove(listeners.begin(), listeners.end(), l), listeners.end());
    }
    void AddBounceProgressListener(BounceProgressListener* l) override { bounceListeners.push_back(l); }
    void RemoveBounceProgressListener(BounceProgressListener* l) override
    {
        bounceListeners.erase(std::remove(bounceListeners.begin(), bounceListeners.end(), l), bounceListeners.end());
    }
    // Non-owning; returned unchanged by GetController, null until set.
    void SetController(td::IEngineOwner* owner) override { m_owner = owner; }
    td::IEngineOwner* GetController() override { return m_owner; }

private:
    juce::AudioFormatManager m_formats;
    std::recursive_mutex m_streamMutex;
    td::IEngineOwner* m_owner = nullptr;
};

// Every answer is constant except IsSyncing. `syncing` and the call counter are atomic, so a test
// thread can flip `syncing` while code on another thread polls it. Afterwards the test can check
// how often it was polled.
class FakeCloudSync : public td::ICloudSyncController
{
public:
    std::atomic<bool> syncing { false };
    std::atomic<int> isSyncingCalls { 0 };
    bool online = true;

    bool IsCloudServerOnline() const override { return online; }
    bool AllowAutoCloudSync() const override { return false; }
    std::string UpdateApiSessionKey(std::string, std::string) override { return {}; }
    td::Result PromptSyncIdeasWithCloud(juce::Uuid, bool, juce::int64, bool) override { return td::Ok; }
    td::Result SyncIdeasWithCloud(juce::Uuid, bool, bool, juce::int64) override { return td::Ok; }
    td::Result CancelIdeaSync(juce::Uuid) override { return td::Ok; }
    bool IsIdeaSyncCancelled(juce::Uuid) override { return false; }
    td::Result DeleteIdeaOnCloud(juce::Uuid, bool) override { return td::Ok; }
    bool IsSyncing(juce::Uuid) override
    {
        ++isSyncingCalls;
        return syncing.load();
    }
    bool WaitForSyncCompletion(juce::Uuid, int) override { return true; }
    void SignalSyncBegin(juce::uint64) override {}
    bool IsCloudIdeaStateComplete(const juce::Uuid&, bool* notFound) const override
    {
        // Reports "found" whenever the caller asks, and the idea state is always complete.
        if (notFound != nullptr)
            *notFound = false;
        return true;
    }
    td::Result GetIdeaRevision(const juce::File&, bool, int&, bool*) const override { return td::Ok; }
    td::Result SetIdeaRevision(const td::HeldIdeaLock&, bool, int, bool) const override { return td::Ok; }
    td::SyncAction GetSyncAction(const juce::File&, const juce::var*, bool, bool) const override
    {
        // Every file is reported in sync, so no sync action is ever chosen.
        return td::InSync;
    }
    td::Result GetIdeasModifiedAfter(juce::int64, std::set<juce::String>&) const override { return td::Ok; }
    void DeleteCloudJsonFiles() override {}
    std::set<juce::File> EnumerateLatestIdeasJsonFiles() override { return {}; }
    std::map<std::string, std::string> GetCountriesForAccountCreation() override { return {}; }
    std::map<int, std::string> GetLanguagesForAccountCreation() override { return {}; }
    td::Result FetchCountriesAndLanguagesForAccountCreation() override { return td::Ok; }
    td::Result CreateAccount(const std::string&, const std::string&, const std::string&, const std::string&,
                             const std::string&, const std::string&, signed char, bool) override
    {
        return td::Ok;
    }
    td::Result LogIn(const std::string&, const std::string&, bool) override { return td::Ok; }
    td::Result GetAccountStatus(juce::var&, bool) const override { return td::Ok; }
    td::Result GetProductUpdateInfo(juce::String&, juce::String&) override { return td::Ok; }
};
} // namespace td::test::ui
