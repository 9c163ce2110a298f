#pragma once

// Nodes, blocks and a rig for the processor-graph tests: sources whose
// output and flags are known exactly (constant, silent, muted, soloed,
// solo-safe), a source that writes the timeline position, effect blocks that
// pass the audio through or record what they see, and a real engine driving
// a real graph with an idea sink.

#include "Engine/IEngineOwner.h"
#include "DSP/DSPBlock.h"
#include "Engine/Engine.h"
#include "Engine/IdeaSink.h"
#include "Engine/Processor.h"
#include "Engine/ProcessorGraph.h"
#include "Engine/ProcessorSource.h"

#include <array>
#include <cmath>

namespace td::test
{
// What happened to a node, kept outside it so that it survives the node.
struct NodeLog
{
    int initializes = 0;
    int finalizes = 0;
    int starts = 0;
    int stops = 0;
    int destroyed = 0;
};

// A source node (no inputs, one output) with a known signal:
//   - writes m_value (or, with m_sine, a sine of the sample count) into every
//     channel in the audio pass and clears RenderSilent;
//   - m_silent: writes nothing and leaves the flags alone;
//   - m_muted: clears the buffer and sets RenderSilent (a muted track);
//   - m_solo / m_soloSafe: adds RenderSolo / RenderSoloSafe in every pass
//     (a soloed track / the metronome).
// Its own parameter "Level" (0, 1, 0) scales the output on the audio side.
class TestSource : public Processor
{
public:
    static constexpr std::int32_t kLevelId = 1;

    explicit TestSource(IEngine* engine = nullptr, float value = 0.0f, NodeLog* log = nullptr)
        : Processor(0, 1),
          m_level(UPID{ParamSource::Processor, kLevelId, 0}, ParameterInfo{"Level", 0.0, 2.0, 1.0, 0.0}),
          m_value(value),
          m_log(log)
    {
        SetEngine(engine);
        AddProcessorParameter(&m_level);
    }

    ~TestSource() override
    {
        StopParameterNotifications();
        if (m_log != nullptr)
            ++m_log->destroyed;
    }

    Result Initialize() override
    {
        if (m_log != nullptr)
            ++m_log->initializes;
        return Processor::Initialize();
    }
    Result Finalize() override
    {
        if (m_log != nullptr)
            ++m_log->finalizes;
        return Processor::Finalize();
    }
    Result Start() override
    {
        if (m_log != nullptr)
            ++m_log->starts;
        return Processor::Start();
    }
    Result Stop() override
    {
        if (m_log != nullptr)
            ++m_log->stops;
        return Processor::Stop();
    }

    Result Process(Time const& time, int& flags, juce::AudioBuffer<float>& buffer) override
    {
        Processor::Process(time, flags, buffer); // flushes the level on the prepare pass
        if (m_solo)
            flags |= RenderSolo;
        if (m_soloSafe)
            flags |= RenderSoloSafe;
        if ((flags & RenderAudio) == 0)
            return Ok;
        ++m_audioPasses;
        if (m_muted)
        {
            flags |= RenderSilent;
            if (!buffer.hasBeenCleared())
                buffer.clear();
            return Ok;
        }
        if (m_silent)
            return Ok;

        const float level = static_cast<float>(m_level.getInternalValue());
        float* const* data = buffer.getArrayOfWritePointers();
        for (int i = 0; i < buffer.getNumSamples(); ++i)
        {
            const float v = m_sine ? static_cast<float>(std::sin(0.01 * static_cast<double>(m_written + i))) : m_value;
            for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
                data[ch][i] = v * level;
        }
        m_written += buffer.getNumSamples();
        flags &= ~RenderSilent;
        return Ok;
    }

    // The sample the source writes at sample count k (before the level).
    float Expected(long long k) const
    {
        return m_sine ? static_cast<float>(std::sin(0.01 * static_cast<double>(k))) : m_value;
    }

    ProcessorParameterDouble m_level;
    float m_value;
    bool m_sine = false;
    bool m_silent = false;
    bool m_muted = false;
    bool m_solo = false;
    bool m_soloSafe = false;
    int m_audioPasses = 0;
    long long m_written = 0;

private:
    NodeLog* m_log;
};

// A source that writes, for every sample, its position on the transport's
// timeline (as the render driver was told by the time manager).
class TimelineSource : public Processor
{
public:
    explicit TimelineSource(IEngine* engine) : Processor(0, 1) { SetEngine(engine); }

    Result Process(Time const& time, int& flags, juce::AudioBuffer<float>& buffer) override
    {
        if ((flags & RenderAudio) == 0)
            return Ok;
        const double start = GetEngine()->GetTransport()->TimelineFromSampleTime(time).GetValue();
        float* const* data = buffer.getArrayOfWritePointers();
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
                data[ch][i] = static_cast<float>(start + i);
        flags &= ~RenderSilent;
        return Ok;
    }
};

// A node with one input and one output that only mixes (a bus).
class TestMixer : public Processor
{
public:
    explicit TestMixer(NodeLog* log = nullptr, int inputs = 1) : Processor(inputs, 1), m_log(log) {}
    ~TestMixer() override
    {
        if (m_log != nullptr)
            ++m_log->destroyed;
    }
    Result Initialize() override
    {
        if (m_log != nullptr)
            ++m_log->initializes;
        return Processor::Initialize();
    }
    Result Finalize() override
    {
        if (m_log != nullptr)
            ++m_log->finalizes;
        return Processor::Finalize();
    }

private:
    NodeLog* m_log;
};

// Block types only these tests use.
constexpr ParamSource kPassThroughType = static_cast<ParamSource>(40);
constexpr ParamSource kProbeType = static_cast<ParamSource>(41);

// An effect block that leaves the audio alone (the framework's cost only).
class PassThroughBlock : public DSPBlock
{
public:
    explicit PassThroughBlock(ParamSource type = kPassThroughType, int pin = 0) : DSPBlock(type)
    {
        SetInputPin(pin);
        m_active = CreateParameter<ProcessorParameterBool>(35, {"Active", 0, 1, 1, 1});
    }
    Result Render(Time const&, int&, juce::AudioBuffer<float>&) override { return Ok; }
    Result RestoreDefaultSettings() override
    {
        ++m_restores;
        return Ok;
    }
    Result getCurrentPreset(std::string& name) override
    {
        name = GetCurrentPresetName();
        return Ok;
    }
    Result setPreset(std::string name) override
    {
        if (name != "Warm" && name != "Bright")
            return NotFound;
        SetCurrentPresetName(std::move(name));
        return Ok;
    }
    Result getPresetNames(std::vector<std::string>& names) override
    {
        names = {"Warm", "Bright"};
        return Ok;
    }

    ProcessorParameterBool* m_active = nullptr;
    int m_restores = 0;
};

// An effect block that records, per pass, how often it ran, the flags and
// the buffer length it saw (fixed storage: usable on the audio thread).
class ProbeBlock : public DSPBlock
{
public:
    static constexpr int kCapacity = 256;

    explicit ProbeBlock(int pin = -1) : DSPBlock(kProbeType) { SetInputPin(pin); }

    Result Render(Time const&, int& flags, juce::AudioBuffer<float>& buffer) override
    {
        if ((flags & RenderPrepare) != 0)
            ++m_prepares;
        if ((flags & RenderFinish) != 0)
            ++m_finishes;
        if ((flags & RenderAudio) != 0)
        {
            if (m_audios < kCapacity)
            {
                m_audioFlags[static_cast<size_t>(m_audios)] = flags;
                m_audioLengths[static_cast<size_t>(m_audios)] = buffer.getNumSamples();
            }
            ++m_audios;
        }
        m_allFlags |= flags;
        if ((flags & RenderOffline) == 0)
            ++m_passesWithoutOffline;
        return Ok;
    }

    void Clear()
    {
        m_prepares = m_audios = m_finishes = 0;
        m_allFlags = 0;
        m_passesWithoutOffline = 0;
    }

    int m_prepares = 0;
    int m_audios = 0;
    int m_finishes = 0;
    int m_allFlags = 0;
    int m_passesWithoutOffline = 0;
    std::array<int, kCapacity> m_audioFlags{};
    std::array<int, kCapacity> m_audioLengths{};
};

// The controller interface with nothing behind it but the engine.
class RigController : public IEngineOwner
{
public:
    explicit RigController(IEngine* engine) : m_engine(engine) {}
    IEngine* GetEngineController() override { return m_engine; }

private:
    IEngine* m_engine;
};

// A real engine rendering a real graph: an idea sink (with a probe block after
// its mix) and whatever sources a test connects to it. Pull() is the
// plug-in's audio callback: it clears the host buffer and pulls the engine.
struct GraphRig
{
    explicit GraphRig(double sampleRate = 44100.0, int blockSize = 441, int channels = 2)
        : controller(&engine), in(0, 16384), out(channels, 16384)
    {
        AudioFormat format;
        format.m_sampleRate = sampleRate;
        format.m_blockSize = blockSize;
        format.m_outputChannels.clear();
        format.m_outputChannels.setRange(0, channels, true);
        engine.SetAudioFormat(format);
        engine.SetController(&controller);

        IProcessorGraph* created = nullptr;
        IProcessorGraph::CreateProcessorGraph(&created);
        graph = static_cast<ProcessorGraph*>(created);
        graph->SetEngineController(&engine);
        sinkId = graph->GetNextId();
        graph->CreateIdeaSink(sinkId, &sink);
        probe = new ProbeBlock(-1);
        sink->AddDspBlock(probe);
    }

    ~GraphRig()
    {
        engine.StopStreaming();
        engine.Finalize();
        IProcessorGraph::DestroyProcessorGraph(graph);
    }

    GraphRig(const GraphRig&) = delete;
    GraphRig& operator=(const GraphRig&) = delete;

    // Registers a node and connects its output 0 to the sink's input `pin`.
    template <typename Node>
    Node* AddSource(Node* node, int pin = 0)
    {
        const long long id = graph->GetNextId();
        graph->AddProcessor(id, node);
        graph->AddConnection(id, sinkId, 0, pin);
        lastAddedId = id;
        return node;
    }

    // Initialises the engine with the graph and starts streaming.
    Result Start()
    {
        const Result r = engine.Initialize(graph);
        if (r != Ok)
            return r;
        return engine.StartStreaming();
    }

    ITransport& Transport() { return *engine.GetTransport(); }

    // One host buffer of n samples: cleared like the plug-in does, pulled.
    void Pull(int n)
    {
        in.setSize(0, n, false, false, true);
        out.setSize(out.getNumChannels(), n, false, false, true);
        out.clear();
        engine.PullAudioBuffer(in, out);
    }

    Engine engine;
    RigController controller;
    ProcessorGraph* graph = nullptr;
    IdeaSink* sink = nullptr;
    long long sinkId = -1;
    long long lastAddedId = -1; // id of the node AddSource registered last
    ProbeBlock* probe = nullptr; // owned by the sink's chain
    juce::AudioBuffer<float> in;
    juce::AudioBuffer<float> out;
};
} // namespace td::test
