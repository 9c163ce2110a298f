// Cost of the clip player per 441-sample block as a track's regions grow from
// 10 to 10,000: once as one clip cut into many regions (many punch-ins into
// one take), once as many clips of one region each (many takes). Every block
// walks all clips and regions, so the cost grows with the count; the
// "x_realtime" counter says how many times faster than real time one block
// renders.

#include "Engine/IEngineOwner.h"
#include "Engine/AudioClipVector.h"
#include "Engine/ClipProcessorSource.h"
#include "Engine/Engine.h"
#include "Engine/IProcessorGraph.h"

#include "BenchRig.h"
#include "BenchTempFolder.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>

namespace
{
using td::bench::BenchController;
using td::bench::EmptyGraph;

// 441 samples at 44100 Hz are 10 ms of audio, the real-time budget that x_realtime measures
// against.
constexpr int kBlock = 441;
constexpr double kRate = 44100.0;
// Each region is heard for 20 ms, one every 30 ms.
constexpr double kRegionSeconds = 0.02;
// Spacing exceeds region length, so regions never overlap; n regions span n * 30 ms of timeline,
// which is the length Run loops over.
constexpr double kSpacingSeconds = 0.03;

// A one-second stereo file in a folder of its own, removed afterwards.
class BenchFile
{
public:
    // Writes 44100 frames per channel of a ramp from 0 to 0.2475 that restarts every 100 samples,
    // with channel 1 running 7 samples ahead, as 16-bit stereo WAV.
    BenchFile()
    {
        m_folder = td::bench::MakeUniqueTempFolder("tidemark-clip-bench");
        m_file = m_folder.getChildFile("take.wav");
        juce::AudioBuffer<float> buffer(2, int(kRate));
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < buffer.getNumSamples(); ++i)
                buffer.setSample(ch, i, 0.25f * float((i + ch * 7) % 100) / 100.0f);
        juce::WavAudioFormat wav;
        auto stream = m_file.createOutputStream();
        std::unique_ptr<juce::AudioFormatWriter> writer(wav.createWriterFor(stream.get(), kRate, 2, 16, {}, 0));
        // A created writer owns the stream and deletes it, so the unique_ptr lets go here to avoid
        // a second delete.
        stream.release();
        // The writer is destroyed as the constructor returns, closing the file before any clip
        // reads it.
        writer->writeFromAudioSampleBuffer(buffer, 0, buffer.getNumSamples());
    }
    ~BenchFile() { m_folder.deleteRecursively(); }

    const juce::File& File() const { return m_file; }
    const juce::File& Folder() const { return m_folder; }

private:
    juce::File m_folder;
    juce::File m_file;
};

// Members are built in declaration order: engine comes first because controller, list and player
// take its address, and file comes before list because the constructor sets list's audio folder
// from it.
struct PlayerBench
{
    td::Engine engine;
    BenchController controller{&engine};
    EmptyGraph graph;
    BenchFile file;
    td::AudioClipVector list{&engine};
    td::ClipProcessorSource player{&engine};

    PlayerBench()
    {
        td::AudioFormat format;
        format.m_blockSize = kBlock;
        engine.SetAudioFormat(format);
        engine.SetController(&controller);
        engine.Initialize(&graph);
        list.SetAudioFolder(file.Folder().getFullPathName().toStdString());
    }

    td::AudioClip MakeClip()
    {
        td::AudioClip clip(&engine);
        clip.SetFileName(file.File().getFullPathName().toStdString());
        // Each clip gets its own reader, so the one-region-per-clip case opens one reader per clip
        // on the same file.
        clip.SetReader(td::AudioClip::FileReader(engine.GetAudioFormatManager().createReaderFor(file.File())), false);
        return clip;
    }

    void Start()
    {
        // Called after all clips are added; it rewinds the transport to sample 0 and starts it
        // before the first Process.
        player.SetAudioClips(&list);
        td::AudioFormat format;
        format.m_blockSize = kBlock;
        player.SetAudioFormat(&format);
        engine.GetTransport()->Seek(td::Time::Samples(0LL), false, true);
        engine.GetTransport()->SetState(td::ITransport::Running);
    }

    void Run(benchmark::State& state, long long timelineSamples)
    {
        juce::AudioBuffer<float> out(2, kBlock);
        long long at = 0;
        const auto start = std::chrono::steady_clock::now();
        for (auto _ : state)
        {
            // Set afresh every block, so whatever Process leaves in flags never carries into the
            // next block.
            int flags = td::RenderAudio | td::RenderSilent;
            player.Process(td::Time::Samples(at), flags, out);
            benchmark::DoNotOptimize(out.getReadPointer(0));
            at += kBlock;
            // Wraps to 0 at the regions' span: with 10 regions that is 13230 samples, so positions
            // 0, 441, ..., 12789 repeat every 30 blocks.
            if (at >= timelineSamples)
                at = 0;
        }
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        const double perBlock = seconds / double(state.iterations());
        // Block duration over measured time per block: at 10 µs per block this gives 0.01 /
        // 0.00001 = 1000.
        state.counters["x_realtime"] = (double(kBlock) / kRate) / perBlock;
        state.SetItemsProcessed(state.iterations());
    }
};

void ClipPlayerRegionsInOneClip(benchmark::State& state)
{
    const int regions = int(state.range(0));
    PlayerBench bench;
    td::AudioClip clip = bench.MakeClip();
    // Each region starts 30 ms after the previous one while the other two times stay at 0.1 s and
    // 0.12 s, so the regions differ only in placement.
    for (int i = 0; i < regions; ++i)
        clip.AddRegion(td::Time::Seconds(i * kSpacingSeconds), td::Time::Seconds(0.1),
                       td::Time::Seconds(0.1 + kRegionSeconds));
    bench.list.AddAudioClip(clip, false);
    bench.Start();
    // Computed in double, so 10000 regions give 13,230,000 samples with no int overflow.
    bench.Run(state, static_cast<long long>(regions * kSpacingSeconds * kRate));
}

void ClipPlayerOneRegionPerClip(benchmark::State& state)
{
    const int clips = int(state.range(0));
    PlayerBench bench;
    for (int i = 0; i < clips; ++i)
    {
        td::AudioClip clip = bench.MakeClip();
        clip.AddRegion(td::Time::Seconds(i * kSpacingSeconds), td::Time::Seconds(0.1),
                       td::Time::Seconds(0.1 + kRegionSeconds));
        bench.list.AddAudioClip(clip, false);
    }
    bench.Start();
    bench.Run(state, static_cast<long long>(clips * kSpacingSeconds * kRate));
}
} // namespace

BENCHMARK(ClipPlayerRegionsInOneClip)->RangeMultiplier(10)->Range(10, 10000)->Unit(benchmark::kMicrosecond);
BENCHMARK(ClipPlayerOneRegionPerClip)->RangeMultiplier(10)->Range(10, 10000)->Unit(benchmark::kMicrosecond);
