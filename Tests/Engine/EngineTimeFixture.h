#pragma once

// Shared helpers of the engine tests: a controller and a processor graph that
// only record what the engine asks of them, listeners that record what they
// hear, and an engine wired to both.

#include "Engine/IEngineOwner.h"
#include "Engine/Engine.h"
#include "Engine/IProcessorGraph.h"

#include <array>
#include <cstddef>
#include <string>
#include <vector>

namespace td::test
{
// The controller interface with nothing behind it but the engine.
class FakeController : public IEngineOwner
{
public:
    explicit FakeController(IEngine* engine = nullptr) : m_engine(engine) {}
    IEngine* GetEngineController() override { return m_engine; }
    void SetEngine(IEngine* engine) { m_engine = engine; }

private:
    IEngine* m_engine;
};

// A processor graph without nodes that records the calls it gets, in order.
class FakeGraph : public IProcessorGraph
{
public:
    void SetEngineController(IEngine* engine) override { m_engine = engine; }
    IEngine* GetEngineController() override { return m_engine; }
    Result SetAudioFormat(AudioFormat* format) override;
    Result Initialize() override;
    Result Finalize() override;

    Result m_initializeResult = Ok;
    bool m_initialized = false;
    AudioFormat m_lastFormat;
    std::vector<std::string> m_calls;

private:
    IEngine* m_engine = nullptr;
};

// One OnTick as heard by a listener.
struct TickRecord
{
    double sampleTime = 0;
    long long offset = 0;
    long long length = 0;
    double timeline = 0; // the timeline clock when the part was ticked
};

// A time-manager listener that records its ticks into fixed storage (no
// allocation on the audio thread) and, like the idea's render driver,
// writes into the engine's output buffer for every part.
class RecordingTimeListener : public ITimeManager::Listener
{
public:
    static constexpr std::size_t kCapacity = 64;

    explicit RecordingTimeListener(Engine* engine = nullptr) : m_engine(engine) {}

    void ClockStarting() override { ++m_clockStarts; }
    void ClockStopping() override { ++m_clockStops; }
    void OnTick(Time* sampleTime, Time* offset, Time* length) override;
    void TempoSignatureChanged(const TempoSignature* tempo) override
    {
        ++m_tempoChanges;
        m_lastTempo = *tempo;
    }

    void Clear() noexcept { m_count = 0; m_total = 0; }
    std::size_t GetCount() const noexcept { return m_count; }
    const TickRecord& operator[](std::size_t i) const { return m_records[i]; }
    long long GetTotalLength() const noexcept { return m_total; }

    int m_clockStarts = 0;
    int m_clockStops = 0;
    int m_tempoChanges = 0;
    TempoSignature m_lastTempo;
    // Ticks before the first ClockStarting (must stay 0).
    int m_ticksBeforeStart = 0;

private:
    Engine* m_engine;
    juce::AudioBuffer<float> m_view; // refers to the engine's output
    std::array<TickRecord, kCapacity> m_records{};
    std::size_t m_count = 0;
    long long m_total = 0;
};

// Records transport notifications as text, with the state at that moment.
class RecordingTransportListener : public ITransport::Listener
{
public:
    explicit RecordingTransportListener(ITransport* transport = nullptr, std::string name = {})
        : m_transport(transport), m_name(std::move(name))
    {
    }

    void SetTransportTime(const Time& t) override;
    void SnapTransportTime(const Time& t) override;
    void CountInEnded() override;
    void TransportStart() override;
    void TransportStop() override;

    std::vector<std::string> m_events;
    std::vector<Time> m_times;

private:
    std::string state() const;
    ITransport* m_transport;
    std::string m_name;
};

// An engine bound to a fake controller and an initialised fake graph.
struct EngineRig
{
    explicit EngineRig(double sampleRate = 44100.0, int blockSize = 441);
    ~EngineRig();

    // Pulls one buffer of n samples (stereo out, no input).
    void Pull(int n);

    Engine engine;
    FakeController controller;
    FakeGraph graph;
    juce::AudioBuffer<float> in;
    juce::AudioBuffer<float> out;
    TimeManager& timeManager;
    Transport& transport;
};

std::string Describe(const Time& t);
} // namespace td::test
