// Offline bounce speed as a multiple of real time ("x_realtime": seconds of
// audio bounced per second of wall time) for an idea-shaped graph: four test
// tone sources, each through a track node whose chain runs the real
// equaliser, compressor, distortion and reverb blocks, into an idea sink with
// the master limiter. Ten seconds of audio per bounce, written as 16-bit WAV
// (and once as MP3, for the encoder's share), for several stream block sizes.
// A bounce always renders 1000-frame blocks; the stream block size is the
// format the graph was prepared with before the bounce.

#include "Core/ITDController.h"
#include "DSP/DSPBlockFactory.h"
#include "DSP/DSPChain.h"
#include "Engine/Engine.h"
#include "Engine/IdeaSink.h"
#include "Engine/ProcessorGraph.h"
#include "Engine/ProcessorSource.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace
{
using namespace td;

constexpr int kTracks = 4;
constexpr double kSampleRate = 44100.0;
constexpr double kAudioSeconds = 10.0;
// The on/off switch of every effect block.
constexpr std::int32_t kActiveParameterId = 35;

class BenchController : public ITDController
{
public:
    explicit BenchController(IEngine* engine) : m_engine(engine) {}
    IEngine* GetEngineController() override { return m_engine; }

private:
    IEngine* m_engine;
};

// Switches every block of a node's chain on (the blocks start switched off).
void SwitchEffectsOn(Processor& node)
{
    DSPChain& chain = node.GetChain();
    for (int i = 0; i < chain.GetNumBlocks(); ++i)
    {
        std::vector<IProcessorParameter*> parameters;
        chain.GetBlock(i)->GetParameters(parameters);
        for (IProcessorParameter* parameter : parameters)
            if (parameter->getUPID().m_id == kActiveParameterId)
                parameter->setValue(1.0, true);
    }
}

// One input, one output and the track effects, all switched on.
class TrackNode : public Processor
{
public:
    TrackNode() : Processor(1, 1)
    {
        for (const ParamSource type : {ParamSource::EQ, ParamSource::Compressor, ParamSource::Distortion,
                                       ParamSource::Reverb})
            AddDspBlockOfType(type, -1);
        SwitchEffectsOn(*this);
    }
};

void Bounce(benchmark::State& state, const char* extension)
{
    const int block = int(state.range(0));

    Engine engine;
    BenchController controller(&engine);
    AudioFormat format;
    format.m_sampleRate = kSampleRate;
    format.m_blockSize = block;
    engine.SetAudioFormat(format);
    engine.SetController(&controller);

    IProcessorGraph* graph = nullptr;
    IProcessorGraph::CreateProcessorGraph(&graph);
    graph->SetEngineController(&engine);
    const long long sinkId = graph->GetNextId();
    IdeaSink* sink = nullptr;
    graph->CreateIdeaSink(sinkId, &sink);
    sink->AddDspBlockOfType(ParamSource::Limiter, -1);
    SwitchEffectsOn(*sink);
    for (int t = 0; t < kTracks; ++t)
    {
        const long long trackId = graph->GetNextId();
        graph->AddProcessor(trackId, new TrackNode());
        const long long sourceId = graph->GetNextId();
        graph->AddProcessor(sourceId, new ProcessorSource(&engine));
        graph->AddConnection(sourceId, trackId, 0, 0);
        graph->AddConnection(trackId, sinkId, 0, 0);
    }
    engine.Initialize(graph);
    engine.StartStreaming();
    engine.GetTransport()->SetAudioEnd(Time::Samples(static_cast<long long>(kAudioSeconds * kSampleRate)));

    const juce::File folder = juce::File::getSpecialLocation(juce::File::tempDirectory)
                                  .getNonexistentChildFile("tidemark-bounce-bench", "", false);
    folder.createDirectory();
    const juce::File target = folder.getChildFile(juce::String("mix") + extension);

    Result result = Ok;
    for (auto _ : state)
    {
        result = engine.BounceAudio(target);
        if (result != Ok)
            break;
    }
    if (result != Ok)
        state.SkipWithError("the bounce failed");
    state.counters["x_realtime"] =
        benchmark::Counter(double(state.iterations()) * kAudioSeconds, benchmark::Counter::kIsRate);
    state.counters["file_bytes"] = double(target.getSize());

    folder.deleteRecursively();
    engine.StopStreaming();
    engine.Finalize();
    IProcessorGraph::DestroyProcessorGraph(graph);
}

void BounceWav(benchmark::State& state) { Bounce(state, ".wav"); }
void BounceMp3(benchmark::State& state) { Bounce(state, ".mp3"); }
} // namespace

BENCHMARK(BounceWav)->ArgName("block")->Arg(64)->Arg(441)->Arg(1000)->Arg(1024)->Arg(4096)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BounceMp3)->ArgName("block")->Arg(441)->Unit(benchmark::kMillisecond)->UseRealTime();
