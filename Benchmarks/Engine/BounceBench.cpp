// Offline bounce speed as a multiple of real time ("x_realtime": seconds of
// audio bounced per second of wall time), for several stream block sizes
// (the block size the graph was prepared with; a bounce renders 1000-frame
// steps, which the graph and the clip players slice to that size):
//
//  - BounceIdea: a real four-track idea built through the graph's create
//    functions: each track plays four clips (files written to a temporary
//    folder at setup, one of them at 48 kHz so that it is converted) cut
//    into 100 or 1,800 regions per track (400 or 7,200 in all; argument
//    "regions_per_track"), through all of its effects
//    (distortion, compressor, equaliser, reverb) into the idea sink with all
//    of its effects on, beside the metronome. Ten seconds of audio per
//    bounce, written as 16-bit WAV.
//  - BounceWav / BounceMp3: the framework alone: four test tone sources,
//    each through a node with the same track effects, into an idea sink with
//    the master limiter (WAV, and once MP3 for the encoder's share).

#include "Engine/IEngineOwner.h"
#include "DSP/DSPBlockFactory.h"
#include "DSP/DSPChain.h"
#include "Engine/AudioClip.h"
#include "Engine/AudioClipVector.h"
#include "Engine/Engine.h"
#include "Engine/IdeaSink.h"
#include "Engine/MetronomeProcessorSource.h"
#include "Engine/ProcessorGraph.h"
#include "Engine/ProcessorSource.h"
#include "Engine/TrackProcessorSource.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace
{
using namespace td;

constexpr int kTracks = 4;
constexpr double kSampleRate = 44100.0;
constexpr double kAudioSeconds = 10.0;
// The on/off switch of every effect block.
constexpr std::int32_t kActiveParameterId = 35;

class BenchController : public IEngineOwner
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

//==============================================================================
// The four-track idea.

constexpr int kClipsPerTrack = 4;
constexpr double kFileSeconds = 2.0;

// Writes a file of `seconds` of a decaying chord with a little noise, so that
// the effects have something to work on.
bool WriteTakeFile(const juce::File& file, double rate, int seed)
{
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer(
        wav.createWriterFor(new juce::FileOutputStream(file), rate, 2, 16, {}, 0));
    if (writer == nullptr)
        return false;
    const int frames = int(kFileSeconds * rate);
    juce::AudioBuffer<float> audio(2, frames);
    juce::Random random(seed);
    const double base = 110.0 * (1 + seed % 5);
    for (int i = 0; i < frames; ++i)
    {
        const double t = i / rate;
        const double envelope = std::exp(-3.0 * std::fmod(t, 0.5));
        const double tone = std::sin(juce::MathConstants<double>::twoPi * base * t)
                            + 0.5 * std::sin(juce::MathConstants<double>::twoPi * base * 1.5 * t);
        for (int ch = 0; ch < 2; ++ch)
            audio.setSample(ch, i, float(0.3 * envelope * tone + 0.02 * (random.nextFloat() - 0.5f)));
    }
    return writer->writeFromAudioSampleBuffer(audio, 0, frames);
}

struct IdeaBench
{
    IdeaBench(int block, int regionsPerTrack) : controller(&engine)
    {
        format.m_sampleRate = kSampleRate;
        format.m_blockSize = block;
        format.m_inputChannels.clear();
        format.m_outputChannels.clear();
        format.m_outputChannels.setRange(0, 2, true);
        engine.SetAudioFormat(format);
        engine.SetController(&controller);

        IProcessorGraph* created = nullptr;
        IProcessorGraph::CreateProcessorGraph(&created);
        graph = static_cast<ProcessorGraph*>(created);
        graph->SetEngineController(&engine);
        graph->SetAudioFormat(&format);
        const long long sinkId = graph->GetNextId();
        IdeaSink* sink = nullptr;
        graph->CreateIdeaSink(sinkId, &sink);
        SwitchEffectsOn(*sink);
        for (int t = 0; t < kTracks; ++t)
        {
            const long long id = graph->GetNextId();
            TrackSource* track = nullptr;
            graph->CreateTrackSource(id, &track);
            graph->AddConnection(id, sinkId, 0, 0);
            SwitchEffectsOn(*track);
            tracks.push_back(track);
        }
        const long long metronomeId = graph->GetNextId();
        MetronomeProcessorSource* metronome = nullptr;
        graph->CreateMetronomeSource(metronomeId, &metronome);
        graph->AddConnection(metronomeId, sinkId, 0, 1);

        // Region positions are kept in seconds: place them once the time
        // manager knows the engine's rate.
        engine.Initialize(graph);
        engine.StartStreaming();

        folder = juce::File::getSpecialLocation(juce::File::tempDirectory)
                     .getNonexistentChildFile("tidemark-idea-bounce-bench", "", false);
        folder.createDirectory();
        const long long regionFrames = static_cast<long long>(kAudioSeconds * kSampleRate) / regionsPerTrack;
        const long long fileFrames = static_cast<long long>(kFileSeconds * kSampleRate);
        for (int t = 0; t < kTracks; ++t)
        {
            auto clips = std::make_unique<AudioClipVector>(&engine);
            clips->SetAudioFolder(folder.getFullPathName().toStdString());
            std::vector<AudioClip> takes;
            for (int c = 0; c < kClipsPerTrack; ++c)
            {
                const int index = t * kClipsPerTrack + c;
                const juce::File file = folder.getChildFile("take" + juce::String(index) + ".wav");
                // One take per idea at 48 kHz: the clip player converts it.
                const double rate = index == kTracks * kClipsPerTrack - 1 ? 48000.0 : kSampleRate;
                ok = ok && WriteTakeFile(file, rate, index);
                AudioClip clip(&engine);
                clip.SetFileName(file.getFileName().toStdString());
                clip.SetReader(AudioClip::FileReader(engine.GetAudioFormatManager().createReaderFor(file)), false);
                takes.push_back(clip);
            }
            // Region r plays on clip r % 4, at its own place on the timeline,
            // from a place in the file that moves on with r (never before the
            // file's start on the timeline).
            for (int r = 0; r < regionsPerTrack; ++r)
            {
                const long long at = r * regionFrames;
                const long long from = std::min<long long>(at, ((r * 7919LL) % 17) * regionFrames % (fileFrames - regionFrames));
                AudioClip& clip = takes[static_cast<size_t>(r % kClipsPerTrack)];
                ok = ok
                     && clip.AddRegion(Time::Samples(at - from), Time::Samples(from), Time::Samples(from + regionFrames))
                            >= 0;
                ++regions;
            }
            for (auto& clip : takes)
                clips->AddAudioClip(clip, false);
            tracks[static_cast<size_t>(t)]->SetAudioClips(clips.get());
            clipLists.push_back(std::move(clips));
        }
        engine.GetTransport()->SetAudioEnd(Time::Samples(static_cast<long long>(kAudioSeconds * kSampleRate)));
        target = folder.getChildFile("mix.wav");
    }

    ~IdeaBench()
    {
        engine.StopStreaming();
        for (auto* track : tracks)
            track->SetAudioClips(nullptr);
        engine.Finalize();
        IProcessorGraph::DestroyProcessorGraph(graph);
        clipLists.clear();
        folder.deleteRecursively();
    }

    IdeaBench(const IdeaBench&) = delete;
    IdeaBench& operator=(const IdeaBench&) = delete;

    AudioFormat format;
    Engine engine;
    BenchController controller;
    ProcessorGraph* graph = nullptr;
    std::vector<TrackSource*> tracks;
    std::vector<std::unique_ptr<AudioClipVector>> clipLists;
    juce::File folder;
    juce::File target;
    int regions = 0;
    bool ok = true;
};

void BounceIdea(benchmark::State& state)
{
    IdeaBench idea(int(state.range(0)), int(state.range(1)));
    if (!idea.ok)
    {
        state.SkipWithError("the idea could not be built");
        return;
    }
    Result result = Ok;
    for (auto _ : state)
    {
        result = idea.engine.BounceAudio(idea.target);
        if (result != Ok)
            break;
    }
    if (result != Ok)
        state.SkipWithError("the bounce failed");
    state.counters["x_realtime"] =
        benchmark::Counter(double(state.iterations()) * kAudioSeconds, benchmark::Counter::kIsRate);
    state.counters["regions"] = double(idea.regions);
    // The mix must not be silence, or the figure says nothing.
    std::unique_ptr<juce::AudioFormatReader> reader(idea.engine.GetAudioFormatManager().createReaderFor(idea.target));
    juce::Range<float> levels;
    if (reader != nullptr)
        reader->readMaxLevels(0, reader->lengthInSamples, &levels, 1);
    state.counters["peak"] = double(std::max(-levels.getStart(), levels.getEnd()));
    state.counters["file_bytes"] = double(idea.target.getSize());
}

void BounceWav(benchmark::State& state) { Bounce(state, ".wav"); }
void BounceMp3(benchmark::State& state) { Bounce(state, ".mp3"); }
} // namespace

BENCHMARK(BounceIdea)
    ->ArgNames({"block", "regions_per_track"})
    ->ArgsProduct({{64, 441, 512, 1024, 4096}, {100}})
    ->Args({64, 1800})
    ->Args({512, 1800})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BounceWav)->ArgName("block")->Arg(64)->Arg(441)->Arg(1000)->Arg(1024)->Arg(4096)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BounceMp3)->ArgName("block")->Arg(441)->Unit(benchmark::kMillisecond)->UseRealTime();
