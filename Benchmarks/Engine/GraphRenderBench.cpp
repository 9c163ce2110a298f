// Cost of rendering an idea-shaped processor graph per host block size: an
// idea sink with three master effects, four sources each feeding a track
// node whose chain runs four pass-through blocks (one a nested chain), all
// pulled through the real engine, time manager and render driver. Next to it
// a hand-written loop moves and mixes the same buffers (copy each source into
// a scratch buffer, add it to the output), so the framework's overhead shows
// as the counter "ratio_to_hand_mix".

#include "Engine/IEngineOwner.h"
#include "DSP/DSPBlock.h"
#include "DSP/DSPBlockFactory.h"
#include "DSP/DSPChain.h"
#include "Engine/Engine.h"
#include "Engine/IdeaSink.h"
#include "Engine/ProcessorGraph.h"

#include <benchmark/benchmark.h>

#include <array>
#include <chrono>
#include <memory>

namespace
{
using namespace td;

// Four source-and-track pairs feed the sink, and every buffer, whether source or output, is
// stereo.
constexpr int kSources = 4;
constexpr int kChannels = 2;

class BenchController : public IEngineOwner
{
public:
    explicit BenchController(IEngine* engine) : m_engine(engine) {}
    // Hands back the engine it was constructed with; GraphRender passes this controller to
    // SetController.
    IEngine* GetEngineController() override { return m_engine; }

private:
    IEngine* m_engine;
};

// Render leaves the buffer untouched and returns Ok, so a chain of these measures only the
// framework's cost of dispatching blocks.
class PassThrough : public DSPBlock
{
public:
    explicit PassThrough(ParamSource type = static_cast<ParamSource>(40)) : DSPBlock(type)
    {
        CreateParameter<ProcessorParameterBool>(35, {"Active", 0, 1, 1, 1});
    }
    Result Render(Time const&, int&, juce::AudioBuffer<float>&) override { return Ok; }
};

// Plays a prepared buffer (what a clip player does with audio it has read).
class BufferSource : public Processor
{
public:
    // Holds a reference to the audio, not a copy, so the buffers must outlive the graph;
    // GraphRender creates them before the engine and destroys the graph first.
    explicit BufferSource(const juce::AudioBuffer<float>& audio) : Processor(0, 1), m_audio(audio) {}
    // Without RenderAudio it returns at once; otherwise it copies min(block, source length)
    // samples per output channel from the same source channel, so the output needs no more
    // channels than the source.
    Result Process(Time const&, int& flags, juce::AudioBuffer<float>& buffer) override
    {
        if ((flags & RenderAudio) == 0)
            return Ok;
        const int n = std::min(buffer.getNumSamples(), m_audio.getNumSamples());
        for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
            buffer.copyFrom(ch, 0, m_audio, ch, 0, n);
        // Clearing RenderSilent marks the block as carrying audio.
        flags &= ~RenderSilent;
        return Ok;
    }

private:
    const juce::AudioBuffer<float>& m_audio;
};

// A track-like node: one input, one output, a chain.
class TrackNode : public Processor
{
public:
    // Three PassThrough blocks go straight into the chain and a fourth sits inside a nested
    // DSPChain, so each track runs four blocks at two levels.
    TrackNode() : Processor(1, 1)
    {
        for (int i = 0; i < 3; ++i)
            AddDspBlock(new PassThrough());
        auto nested = std::make_unique<DSPChain>();
        nested->AddDSPBlock(new PassThrough());
        AddDspBlock(nested.release());
    }
};

// Registered in GraphRender for EQ, reverb and limiter, so any block made for those types is a
// PassThrough tagged with its type that renders nothing.
DSPBlockFactory::Pointer MakeEq() { return DSPBlockFactory::Pointer(new PassThrough(ParamSource::EQ)); }
DSPBlockFactory::Pointer MakeReverb() { return DSPBlockFactory::Pointer(new PassThrough(ParamSource::Reverb)); }
DSPBlockFactory::Pointer MakeLimiter() { return DSPBlockFactory::Pointer(new PassThrough(ParamSource::Limiter)); }

// Seed 7 gives the same noise every run; nextFloat lies in [0, 1), so samples lie in [-0.5, 0.5).
std::array<juce::AudioBuffer<float>, kSources> MakeAudio(int block)
{
    std::array<juce::AudioBuffer<float>, kSources> audio;
    juce::Random random(7);
    for (auto& buffer : audio)
    {
        buffer.setSize(kChannels, block);
        for (int ch = 0; ch < kChannels; ++ch)
            for (int i = 0; i < block; ++i)
                buffer.setSample(ch, i, random.nextFloat() - 0.5f);
    }
    return audio;
}

// The same data movement without the framework.
void HandMix(const std::array<juce::AudioBuffer<float>, kSources>& audio, juce::AudioBuffer<float>& scratch,
             juce::AudioBuffer<float>& out)
{
    // Per call it clears out, then for each of the four sources copies both channels into scratch
    // and adds them to out: eight copies and eight adds.
    const int n = out.getNumSamples();
    out.clear();
    for (const auto& source : audio)
    {
        for (int ch = 0; ch < kChannels; ++ch)
            scratch.copyFrom(ch, 0, source, ch, 0, n);
        for (int ch = 0; ch < kChannels; ++ch)
            out.addFrom(ch, 0, scratch, ch, 0, n);
    }
}

double NanosecondsSince(std::chrono::steady_clock::time_point start)
{
    return double(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start).count());
}

void GraphRender(benchmark::State& state)
{
    const int block = int(state.range(0));
    // The registrations are scoped to this function, so they cover building and rendering the
    // graph and last until the benchmark returns.
    const ScopedDSPBlockRegistration eq(ParamSource::EQ, &MakeEq);
    const ScopedDSPBlockRegistration reverb(ParamSource::Reverb, &MakeReverb);
    const ScopedDSPBlockRegistration limiter(ParamSource::Limiter, &MakeLimiter);
    const auto audio = MakeAudio(block);

    Engine engine;
    BenchController controller(&engine);
    AudioFormat format;
    format.m_blockSize = block;
    engine.SetAudioFormat(format);
    engine.SetController(&controller);

    IProcessorGraph* graph = nullptr;
    IProcessorGraph::CreateProcessorGraph(&graph);
    graph->SetEngineController(&engine);
    // Every node id comes from GetNextId; each source feeds port 0 of its track and each track
    // feeds port 0 of the sink, so all four tracks share one sink input.
    const long long sinkId = graph->GetNextId();
    IdeaSink* sink = nullptr;
    graph->CreateIdeaSink(sinkId, &sink);
    for (int t = 0; t < kSources; ++t)
    {
        const long long trackId = graph->GetNextId();
        graph->AddProcessor(trackId, new TrackNode());
        const long long sourceId = graph->GetNextId();
        graph->AddProcessor(sourceId, new BufferSource(audio[size_t(t)]));
        graph->AddConnection(sourceId, trackId, 0, 0);
        graph->AddConnection(trackId, sinkId, 0, 0);
    }
    engine.Initialize(graph);
    engine.StartStreaming();
    engine.GetTransport()->Start(false);

    juce::AudioBuffer<float> in(0, block), out(kChannels, block);
    out.clear();

    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state)
    {
        engine.PullAudioBuffer(in, out);
        benchmark::ClobberMemory();
    }
    // Clamped to 1 so a zero iteration count cannot divide by zero.
    const double iterations = double(std::max<benchmark::IterationCount>(state.iterations(), 1));
    const double graphNs = NanosecondsSince(start) / iterations;

    // The hand-written mix of the same buffers, the same number of times.
    juce::AudioBuffer<float> scratch(kChannels, block), handOut(kChannels, block);
    const auto handStart = std::chrono::steady_clock::now();
    // Runs outside the library's timed loop, exactly as many times as the graph rendered, so both
    // per-block averages share one divisor.
    for (benchmark::IterationCount i = 0; i < state.iterations(); ++i)
    {
        HandMix(audio, scratch, handOut);
        benchmark::ClobberMemory();
    }
    const double handNs = NanosecondsSince(handStart) / iterations;

    state.counters["ns_per_block"] = graphNs;
    state.counters["ns_per_sample"] = graphNs / double(block);
    state.counters["hand_mix_ns_per_block"] = handNs;
    // For example, 2000 ns for the graph against 200 ns by hand gives 10; if the hand time rounds
    // to 0 the ratio reads 0.
    state.counters["ratio_to_hand_mix"] = handNs > 0.0 ? graphNs / handNs : 0.0;
    state.SetItemsProcessed(state.iterations() * block);

    // Streaming stops and the engine is finalized before the graph it renders is destroyed.
    engine.StopStreaming();
    engine.Finalize();
    IProcessorGraph::DestroyProcessorGraph(graph);
}

void HandMixOnly(benchmark::State& state)
{
    const int block = int(state.range(0));
    const auto audio = MakeAudio(block);
    juce::AudioBuffer<float> scratch(kChannels, block), out(kChannels, block);
    for (auto _ : state)
    {
        HandMix(audio, scratch, out);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * block);
}
} // namespace

BENCHMARK(GraphRender)->ArgName("block")->Arg(1)->Arg(64)->Arg(256)->Arg(441)->Arg(512)->Arg(1024)->Arg(4096);
BENCHMARK(HandMixOnly)->ArgName("block")->Arg(1)->Arg(64)->Arg(256)->Arg(441)->Arg(512)->Arg(1024)->Arg(4096);
