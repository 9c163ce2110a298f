#pragma once

#include "Engine/IEngine.h"
#include "Engine/ITimeManager.h"
#include "Engine/ITransport.h"
#include "Engine/ListenerArray.h"

#include <atomic>
#include <mutex>

namespace td
{
// The engine's musical clock. It keeps the timeline clock (the transport
// position: samples while the engine streams, seconds while it is stopped,
// so a stop survives a change of sample rate) and the sample clock (samples
// since the position was last set), converts between units, snaps to the
// grid, and once per host buffer splits the buffer at the end of a count-in
// and at the loop end, ticking its listeners once per part.
//
// Threads: Tick runs on the audio thread under the engine's stream lock.
// Fields read there and written elsewhere are atomics; the listener list is
// changed and notified under the stream lock (or the manager's own lock
// when it has no engine). The tempo lock is only ever tried.
class TimeManager : public ITimeManager, public IEngine::Listener, public ITransport::Listener
{
public:
    // `listenerLock`: the engine's stream lock; null uses a lock of its own.
    explicit TimeManager(std::recursive_mutex* listenerLock = nullptr);
    ~TimeManager() override;

    // Conversions for a given rate and tempo signature (what the member
    // conversions use with the manager's current values).
    static Time ConvertToSamples(const Time& t, double sampleRate, const TempoSignature& tempo) noexcept;
    static Time ConvertToSeconds(const Time& t, double sampleRate, const TempoSignature& tempo) noexcept;
    static Time ConvertToMBT(const Time& t, double sampleRate, const TempoSignature& tempo) noexcept;
    // Round half to even, kept to a signed 32-bit integer (the low 32 bits).
    static int RoundToInt32(double x) noexcept;

    // ITimeManager
    Result Initialize(IEngineOwner* controller) override;
    Result Finalize() override;
    TimeClock* GetTimelineClock() override { return &m_timelineClock; }
    Time GetTimelineClockTime() override { return m_timelineClock.GetTime(); }
    void SetTimelineClockTime(const Time& t) override;
    TimeClock* GetSampleClock() override { return &m_sampleClock; }
    Time GetSampleClockTime() override { return m_sampleClock.GetTime(); }
    void SetSampleClockTime(const Time& t) override { m_sampleClock.SetTime(t); }
    juce::Time GetWallTimeOfLastBuffer() override;
    double GetTempo() override { return m_tempo.load(std::memory_order_relaxed); }
    void SetTempo(double tempo) override;
    TimeSignature GetTimeSignature() override;
    void SetTimeSignature(const TimeSignature& signature) override;
    TempoSignature GetTempoSignature() override;
    unsigned GetCurrentPPQ() override { return kPulsesPerQuarter; }
    double GetSessionSampleRate() override;
    int GetSampleRate() override { return int(GetSessionSampleRate()); }
    MeasureBeatTick GetCountIn() override;
    void SetCountIn(short measures) override;
    bool DidCountIn() override { return m_didCountIn.load(); }
    void SetDidCountIn(bool didCountIn) override { m_didCountIn.store(didCountIn); }
    void SetIsRecording(bool recording) override { m_isRecording.store(recording); }
    void StartCountIn() override;
    void TransportStart() override {}
    void TransportStop() override {}
    Time ToSamples(const Time& t) override;
    Time ToSeconds(const Time& t) override;
    Time ToMBT(const Time& t) override;
    Time ToTicks(const Time& t) override { return t; }
    Time ToSamples(const Time& a, const Time& b) override;
    Time ToSeconds(const Time& a, const Time& b) override;
    Time ToMBT(const Time& a, const Time& b) override;
    Time ToTicks(const Time& a, const Time& b) override;
    Time MaxTime(const Time& a, const Time& b) override;
    Time MinTime(const Time& a, const Time& b) override;
    bool AreEqualTime(const Time& a, const Time& b) override;
    void UpdateTempo() override;
    void SetSnapMode(SnapMode mode) override { m_snapMode.store(std::int32_t(mode)); }
    SnapMode GetSnapMode() override { return SnapMode(m_snapMode.load()); }
    void SnapToGrid(Time* t) override;
    void SnapToMeasureStart(Time* t) override;
    void SnapToMeasure(Time* t) override;
    void SnapToBeat(Time* t) override;
    void AddListener(ITimeManager::Listener* listener) override;
    void RemoveListener(ITimeManager::Listener* listener) override;
    Result GetSecondsPerBeat(double& secondsPerBeat) override;

    // IEngine::Listener
    void Tick(int numSamples) override;
    void EngineStarting() override;
    void EngineStopped() override;

    // ITransport::Listener
    void SetTransportTime(const Time& t) override;
    void SnapTransportTime(const Time& t) override;
    void CountInEnded() override {}

    // The sample-clock position at which a count-in ends.
    long long GetCountInLength() const noexcept { return m_countInLength.load(); }
    bool IsClockRunning() const noexcept { return m_clockRunning.load(); }

private:
    std::recursive_mutex& listenerLock() noexcept { return m_listenerLock != nullptr ? *m_listenerLock : m_ownLock; }
    ITransport* transport() const noexcept { return m_transport.load(std::memory_order_acquire); }
    void recomputeSecondsPerBeat() noexcept;
    void notifyTempoSignature();
    void tickListeners(Time& sampleTime, long long offset, long long length);

    static std::uint64_t packSignature(const TimeSignature& s) noexcept;
    static TimeSignature unpackSignature(std::uint64_t packed) noexcept;

    std::atomic<bool> m_clockRunning{false};
    std::atomic<IEngineOwner*> m_controller{nullptr};
    std::atomic<IEngine*> m_engine{nullptr};
    std::atomic<ITransport*> m_transport{nullptr};
    ListenerArray<ITimeManager::Listener> m_listeners;
    TimeClock m_timelineClock{this};
    TimeClock m_sampleClock{this};
    std::atomic<double> m_tempo{TempoSignature::kDefaultTempo};
    std::atomic<std::uint64_t> m_timeSignature;
    std::atomic<double> m_pendingTempo{TempoSignature::kDefaultTempo};
    std::mutex m_tempoLock;
    std::atomic<double> m_secondsPerBeat{0.0};
    std::atomic<std::uint64_t> m_countInEnd;
    std::atomic<long long> m_countInLength{0};
    std::atomic<bool> m_didCountIn{true};
    std::atomic<bool> m_isRecording{false};
    std::atomic<std::int32_t> m_snapMode{std::int32_t(SnapMode::Beat)};
    std::atomic<juce::int64> m_wallTimeOfLastBuffer{0};
    std::recursive_mutex* m_listenerLock;
    std::recursive_mutex m_ownLock;
};
} // namespace td
