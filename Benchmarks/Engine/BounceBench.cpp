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
//    "ratio_to_hand" is the bounce's time over that of a hand-written loop
//    doing the same work in the same run: the same regions' audio copied
//    from the takes (read into memory beforehand; the 48 kHz take converted
//    as it is read) with the same edge fades, through the same track effect
//    blocks, mixed through the same master blocks, written as the same
//    16-bit WAV in 1,000-frame steps ("hand_x_realtime").
//  - BounceWav / BounceMp3: the framework alone: four test tone sources,
//    each through a node with the same track effects, into an idea sink with
//    the master limiter (WAV, and once MP3 for the encoder's share).

#include "BenchTempFolder.h"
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
#include <chrono>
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

    const juce::File folder = td::bench::MakeUniqueTempFolder("tidemark-bounce-bench");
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

        folder = td::bench::MakeUniqueTempFolder("tidemark-idea-bounce-bench");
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
                placed.push_back({t, r % kClipsPerTrack, at, from, regionFrames});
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

    // A region as placed: its track, take, timeline start (samples at the
    // idea's rate), where it starts in its take (samples at the idea's
    // rate) and its length.
    struct Placed
    {
        int track;
        int take;
        long long at;
        long long from;
        long long length;
    };
    std::vector<Placed> placed;
};

// The bounce written by hand (see the top of the file).
class HandBounce
{
public:
    HandBounce(const IdeaBench& idea, int block) : m_block(block)
    {
        m_format.m_sampleRate = kSampleRate;
        m_format.m_blockSize = block;
        m_format.m_inputChannels.clear();
        m_format.m_outputChannels.clear();
        m_format.m_outputChannels.setRange(0, 2, true);
        juce::AudioFormatManager formats;
        formats.registerBasicFormats();
        for (int index = 0; index < kTracks * kClipsPerTrack; ++index)
        {
            std::unique_ptr<juce::AudioFormatReader> reader(
                formats.createReaderFor(idea.folder.getChildFile("take" + juce::String(index) + ".wav")));
            Take take;
            if (reader != nullptr)
            {
                take.audio.setSize(2, static_cast<int>(reader->lengthInSamples));
                reader->read(&take.audio, 0, take.audio.getNumSamples(), 0, true, true);
                take.ratio = reader->sampleRate / kSampleRate;
            }
            m_takes.push_back(std::move(take));
        }
        m_tracks.resize(kTracks);
        for (const auto& p : idea.placed)
            m_tracks[static_cast<size_t>(p.track)].regions.push_back(p);
        for (auto& track : m_tracks)
        {
            std::sort(track.regions.begin(), track.regions.end(),
                      [](const IdeaBench::Placed& a, const IdeaBench::Placed& b) { return a.at < b.at; });
            for (ParamSource type : {ParamSource::Distortion, ParamSource::Compressor, ParamSource::EQ, ParamSource::Reverb})
                track.effects.push_back(Prepared(type));
        }
        for (ParamSource type : {ParamSource::EQ, ParamSource::Reverb, ParamSource::Limiter})
            m_master.push_back(Prepared(type));
        m_track.setSize(2, block);
        m_part.setSize(2, block);
        m_mix.setSize(2, kBounceFrames);
        m_fade = static_cast<int>(std::nearbyint(kSampleRate * 0.003));
    }

    // Renders the ten seconds into `file`; false when it cannot be written.
    bool Render(const juce::File& file)
    {
        file.deleteFile();
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> writer(
            wav.createWriterFor(new juce::FileOutputStream(file), kSampleRate, 2, 16, {}, 0));
        if (writer == nullptr)
            return false;
        for (auto& track : m_tracks)
            track.cursor = 0;
        const long long total = static_cast<long long>(kAudioSeconds * kSampleRate);
        for (long long step = 0; step < total; step += kBounceFrames)
        {
            const int frames = static_cast<int>(std::min<long long>(kBounceFrames, total - step));
            m_mix.clear();
            for (int done = 0; done < frames; done += m_block)
            {
                const int n = std::min(m_block, frames - done);
                const long long position = step + done;
                juce::AudioBuffer<float> mix(m_mix.getArrayOfWritePointers(), 2, done, n);
                for (auto& track : m_tracks)
                    RenderTrack(track, position, n, mix);
                for (auto& effect : m_master)
                    if (effect != nullptr)
                    {
                        int flags = RenderPrepare | RenderAudio | RenderOffline;
                        effect->Process(Time::Samples(position), flags, mix);
                    }
            }
            if (!writer->writeFromAudioSampleBuffer(m_mix, 0, frames))
                return false;
        }
        return true;
    }

private:
    static constexpr int kBounceFrames = 1000;

    struct Take
    {
        juce::AudioBuffer<float> audio;
        double ratio = 1.0;
    };
    struct Track
    {
        std::vector<IdeaBench::Placed> regions;
        size_t cursor = 0;
        std::vector<DSPBlockFactory::Pointer> effects;
    };

    DSPBlockFactory::Pointer Prepared(ParamSource type)
    {
        auto made = DSPBlockFactory::Create(type);
        if (made == nullptr)
            return made;
        made->SetAudioFormat(&m_format);
        made->Initialize();
        std::vector<IProcessorParameter*> parameters;
        made->GetParameters(parameters);
        for (auto* p : parameters)
            if (p->getUPID().m_id == kActiveParameterId)
                p->setValue(1.0, false);
        return made;
    }

    void RenderTrack(Track& track, long long position, int n, juce::AudioBuffer<float>& mix)
    {
        juce::AudioBuffer<float> out(m_track.getArrayOfWritePointers(), 2, 0, n);
        out.clear();
        const long long end = position + n;
        while (track.cursor < track.regions.size()
               && track.regions[track.cursor].at + track.regions[track.cursor].length <= position)
            ++track.cursor;
        for (size_t k = track.cursor; k < track.regions.size() && track.regions[k].at < end; ++k)
        {
            const auto& r = track.regions[k];
            const long long from = std::max(position, r.at);
            const long long to = std::min(end, r.at + r.length);
            if (to <= from)
                continue;
            const int count = static_cast<int>(to - from);
            const int dest = static_cast<int>(from - position);
            const Take& take = m_takes[static_cast<size_t>(track.regions[k].track * kClipsPerTrack + r.take)];
            const long long fileFrame = r.from + (from - r.at);
            juce::AudioBuffer<float> part(m_part.getArrayOfWritePointers(), 2, 0, count);
            for (int c = 0; c < 2; ++c)
            {
                if (take.ratio == 1.0)
                {
                    const int start = static_cast<int>(std::min<long long>(fileFrame, take.audio.getNumSamples() - count));
                    part.copyFrom(c, 0, take.audio, c, std::max(0, start), count);
                }
                else
                {
                    juce::LagrangeInterpolator interpolator;
                    const auto at = static_cast<int>(static_cast<double>(fileFrame) * take.ratio);
                    const int needed = static_cast<int>(count * take.ratio) + 8;
                    if (at + needed <= take.audio.getNumSamples())
                        interpolator.process(take.ratio, take.audio.getReadPointer(c, at), part.getWritePointer(c), count);
                    else
                        part.clear(c, 0, count);
                }
            }
            // The region's edge fades.
            for (int i = 0; i < count; ++i)
            {
                const long long s = from + i;
                float gain = 1.0f;
                if (s < r.at + m_fade)
                    gain *= static_cast<float>(s - r.at) / static_cast<float>(m_fade);
                if (s >= r.at + r.length - m_fade)
                    gain *= static_cast<float>(r.at + r.length - s) / static_cast<float>(m_fade);
                if (gain != 1.0f)
                    for (int c = 0; c < 2; ++c)
                        part.setSample(c, i, part.getSample(c, i) * gain);
            }
            for (int c = 0; c < 2; ++c)
                out.addFrom(c, dest, part, c, 0, count);
        }
        for (auto& effect : track.effects)
            if (effect != nullptr)
            {
                int flags = RenderPrepare | RenderAudio | RenderOffline;
                effect->Process(Time::Samples(position), flags, out);
            }
        for (int c = 0; c < 2; ++c)
            mix.addFrom(c, 0, out, c, 0, n);
    }

    int m_block;
    int m_fade = 0;
    AudioFormat m_format;
    std::vector<Take> m_takes;
    std::vector<Track> m_tracks;
    std::vector<DSPBlockFactory::Pointer> m_master;
    juce::AudioBuffer<float> m_track, m_part, m_mix;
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

    // The hand-written peer, timed the same number of times (best run of
    // each side compared, so a stall on a loaded machine counts for neither).
    {
        using Clock = std::chrono::steady_clock;
        double product = 1e30;
        for (int i = 0; i < 3; ++i)
        {
            const auto start = Clock::now();
            idea.engine.BounceAudio(idea.target);
            product = std::min(product, std::chrono::duration<double>(Clock::now() - start).count());
        }
        HandBounce hand(idea, int(state.range(0)));
        const juce::File handFile = idea.folder.getChildFile("hand.wav");
        double handSeconds = 1e30;
        for (int i = 0; i < 3; ++i)
        {
            const auto start = Clock::now();
            if (!hand.Render(handFile))
                state.SkipWithError("the hand-written bounce could not write its file");
            handSeconds = std::min(handSeconds, std::chrono::duration<double>(Clock::now() - start).count());
        }
        state.counters["best_x_realtime"] = kAudioSeconds / product;
        state.counters["hand_x_realtime"] = kAudioSeconds / handSeconds;
        state.counters["ratio_to_hand"] = product / handSeconds;
    }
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
