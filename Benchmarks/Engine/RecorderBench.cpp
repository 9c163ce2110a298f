// How long StopRecording holds the engine's stream lock (the host's audio
// callback outputs silence meanwhile). The writer thread is held back while
// the take is recorded, so the stop has to write everything still buffered
// itself: up to the whole first-in first-out buffer (32768 frames), and the
// silence owed for frames lost while the writer was behind.
//
// Arguments: frames recorded before the stop, file type (0 WAV, 1 FLAC).

#include "Engine/IEngineOwner.h"
#include "Engine/AudioRecorderSource.h"
#include "Engine/Engine.h"
#include "Engine/IProcessorGraph.h"
#include "Engine/ProcessorSink.h"

#include "BenchRig.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>

namespace
{
using td::bench::BenchController;
using td::bench::EmptyGraph;

// Keeps the writer thread busy until released.
class Stall : public juce::TimeSliceClient
{
public:
    int useTimeSlice() override
    {
        m_entered.store(true);
        m_release.wait(-1);
        return -1;
    }
    std::atomic<bool> m_entered{false};
    juce::WaitableEvent m_release{true};
};

void StopRecordingHoldsTheStreamLock(benchmark::State& state)
{
    const int frames = int(state.range(0));
    const bool flac = state.range(1) == 1;
    constexpr int kBlock = 512;

    td::Engine engine;
    BenchController controller(&engine);
    EmptyGraph graph;
    td::AudioFormat format;
    format.m_sampleRate = 48000;
    format.m_blockSize = kBlock;
    format.m_inputChannels.setRange(0, 2, true);
    engine.SetAudioFormat(format);
    engine.SetController(&controller);
    engine.Initialize(&graph);

    td::ProcessorSink sink(&engine);
    td::AudioRecorderSource recorder(&engine);
    recorder.SetAudioFormat(&format);
    sink.Attach(&recorder, 0, true, 0);
    recorder.Attach(&sink, 0, false, 0);
    recorder.Initialize();
    sink.Initialize();
    engine.StartStreaming();
    engine.GetTransport()->Start(false);

    juce::AudioBuffer<float> in(2, kBlock), out(2, kBlock);
    juce::Random random(1);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < kBlock; ++i)
            in.setSample(ch, i, random.nextFloat() * 2.0f - 1.0f);

    const juce::File folder = juce::File::createTempFile("recorder-bench");
    folder.createDirectory();
    juce::File take = folder.getChildFile(flac ? "take.flac" : "take.wav");
    long long lost = 0;

    for (auto _ : state)
    {
        state.PauseTiming();
        Stall stall;
        recorder.GetWriterThread().addTimeSliceClient(&stall);
        while (!stall.m_entered.load())
            juce::Thread::yield();
        recorder.StartRecording(take);
        for (int done = 0; done < frames; done += kBlock)
            engine.PullAudioBuffer(in, out);
        lost += recorder.GetDroppedFrames();
        state.ResumeTiming();

        {
            std::lock_guard<std::recursive_mutex> lock(engine.GetStreamMutex());
            benchmark::DoNotOptimize(recorder.StopRecording());
        }

        state.PauseTiming();
        stall.m_release.signal();
        recorder.GetWriterThread().removeTimeSliceClient(&stall);
        state.ResumeTiming();
    }
    state.counters["frames"] = double(frames);
    state.counters["lost_per_take"] = state.iterations() > 0 ? double(lost) / double(state.iterations()) : 0.0;

    engine.StopStreaming();
    sink.Finalize();
    recorder.Finalize();
    sink.Detach(&recorder, 0, true, 0);
    engine.Finalize();
    folder.deleteRecursively();
}
} // namespace

BENCHMARK(StopRecordingHoldsTheStreamLock)
    ->ArgNames({"frames", "flac"})
    ->Args({512, 0})
    ->Args({8192, 0})
    ->Args({32768, 0})
    ->Args({96000, 0})
    ->Args({8192, 1})
    ->Args({32768, 1})
    ->Args({96000, 1})
    ->Unit(benchmark::kMillisecond);
