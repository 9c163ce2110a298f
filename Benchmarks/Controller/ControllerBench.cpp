// The controller's costs as the message thread and the host feel them:
// the longest hold of the engine's stream lock while an idea is created,
// loaded and saved (the audio callback outputs silence while it is held),
// and the time StartRecording and StopRecording take on the calling thread
// with their longest holds of the stream lock (goal: below 1.3 ms).
//
// BM_OpenClose200ClipIdea opens and leaves an idea of 200 clips whose files
// are at 44.1 kHz, or (its peer) at the engine's 48 kHz, and measures the
// stream lock's hold as the audio thread feels it: a probe thread takes the
// lock every 100 us, as a callback would, and times how long it waits; when
// the idea opens, when it is opened again while open (replaced) and when it
// is left.

#include "Controller/TDController.h"
#include "Core/IAppConfig.h"
#include "Engine/Engine.h"

#include <benchmark/benchmark.h>
#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_events/juce_events.h>

#include <atomic>
#include <cmath>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>

namespace
{
using td::TDController;

// The process runs with a private home and the JUCE message manager on this
// thread, so the controller's window calls run at once.
struct Environment
{
    Environment()
    {
        folder = juce::File::createTempFile("tidemark-bench");
        folder.createDirectory();
        setenv("HOME", folder.getFullPathName().toRawUTF8(), 1);
        setenv("XDG_CONFIG_HOME", folder.getChildFile("config").getFullPathName().toRawUTF8(), 1);
        juce::MessageManager::getInstance();
        td::IAppConfig::GetInstance()->Initialise();
        td::IAppConfig::GetInstance()->SetIdeasFolder(folder.getChildFile("Ideas").getFullPathName().toStdString());
    }
    ~Environment()
    {
        td::IAppConfig::GetInstance()->Shutdown();
        folder.deleteRecursively();
    }
    juce::File folder;
    juce::ScopedJuceInitialiser_GUI juce;
};

// Made on first use and ended by main() while every other static object of
// the process still lives: ended by the static destructors at exit, JUCE's
// shutdown met objects already destroyed and the process crashed.
std::unique_ptr<Environment>& environment()
{
    static std::unique_ptr<Environment> e;
    return e;
}

Environment& env()
{
    if (environment() == nullptr)
        environment() = std::make_unique<Environment>();
    return *environment();
}

std::unique_ptr<TDController> makeStarted()
{
    env();
    auto controller = std::make_unique<TDController>(nullptr, nullptr, td::CloudSyncFactory());
    controller->StartupController();
    td::AudioFormat format;
    format.m_sampleRate = 48000.0;
    format.m_blockSize = 480;
    format.m_inputChannels.clear();
    format.m_inputChannels.setBit(0);
    controller->GetEngineController()->SetAudioFormat(format);
    controller->GetEngineController()->StartStreaming();
    return controller;
}

// A step the benchmark needs: a failure ends the run, which then reports
// the error instead of timings of something else.
bool needed(benchmark::State& state, td::Result r, const char* what)
{
    if (r == td::Ok)
        return true;
    state.SkipWithError(what);
    return false;
}

// Longest holds over the run: the graph swap, and everything else (goal:
// below 1.3 ms).
struct Holds
{
    juce::int64 other = 0;
    juce::int64 swap = 0;
    void take(const TDController& c)
    {
        other = std::max(other, c.GetLongestStreamLockHoldNs());
        swap = std::max(swap, c.GetLongestGraphSwapHoldNs());
    }
    void report(benchmark::State& state) const
    {
        state.counters["hold_other_us"] = double(other) / 1000.0;
        state.counters["hold_swap_us"] = double(swap) / 1000.0;
    }
};

void BM_NewIdea(benchmark::State& state)
{
    auto controller = makeStarted();
    Holds holds;
    for (auto _ : state)
    {
        controller->ResetStreamLockStats();
        if (!needed(state, controller->NewModel(true), "no new idea"))
            break;
        holds.take(*controller);
    }
    holds.report(state);
}
BENCHMARK(BM_NewIdea)->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_LoadIdea(benchmark::State& state)
{
    auto controller = makeStarted();
    if (!needed(state, controller->NewModel(true), "no new idea"))
        return;
    juce::Uuid uuid = juce::Uuid::null();
    controller->GetIdeaUuid(uuid);
    const juce::String path = controller->GetModelPath();
    Holds holds;
    for (auto _ : state)
    {
        if (!needed(state, controller->UnloadModel(), "the idea was not closed"))
            break;
        controller->ResetStreamLockStats();
        if (!needed(state, controller->CreateOrLoadModel(path, true, uuid, false), "the idea was not opened"))
            break;
        holds.take(*controller);
    }
    holds.report(state);
}
BENCHMARK(BM_LoadIdea)->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_SaveIdea(benchmark::State& state)
{
    auto controller = makeStarted();
    if (!needed(state, controller->NewModel(true), "no new idea"))
        return;
    Holds holds;
    for (auto _ : state)
    {
        controller->ModelChanged(true);
        controller->ResetStreamLockStats();
        controller->SaveModel();
        holds.take(*controller);
    }
    holds.report(state);
}
BENCHMARK(BM_SaveIdea)->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_StartStopRecording(benchmark::State& state)
{
    auto controller = makeStarted();
    if (!needed(state, controller->NewModel(true), "no new idea"))
        return;
    controller->SetCountIn(0);
    juce::AudioBuffer<float> in(1, 480), out(2, 480);
    in.clear();
    double startNs = 0.0, stopNs = 0.0;
    // The longest holds of the stream lock by the starts and by the stops
    // (the idea's creation above is not counted).
    juce::int64 startHold = 0, stopHold = 0;
    for (auto _ : state)
    {
        controller->ResetStreamLockStats();
        auto t0 = std::chrono::steady_clock::now();
        controller->StartRecording(1);
        auto t1 = std::chrono::steady_clock::now();
        state.PauseTiming();
        startHold = std::max(startHold, controller->GetLongestStreamLockHoldNs());
        for (int i = 0; i < 10; ++i)
            controller->GetEngineController()->PullAudioBuffer(in, out);
        controller->ResetStreamLockStats();
        state.ResumeTiming();
        auto t2 = std::chrono::steady_clock::now();
        controller->StopRecording(1);
        auto t3 = std::chrono::steady_clock::now();
        stopHold = std::max(stopHold, controller->GetLongestStreamLockHoldNs());
        startNs += double(std::chrono::duration_cast<std::chrono::nanoseconds>(t1 - t0).count());
        stopNs += double(std::chrono::duration_cast<std::chrono::nanoseconds>(t3 - t2).count());
    }
    const double n = double(state.iterations());
    state.counters["start_us"] = startNs / n / 1000.0;
    state.counters["stop_us"] = stopNs / n / 1000.0;
    state.counters["hold_start_us"] = double(startHold) / 1000.0;
    state.counters["hold_stop_us"] = double(stopHold) / 1000.0;
    state.counters["hold_us"] = double(std::max(startHold, stopHold)) / 1000.0;
}
BENCHMARK(BM_StartStopRecording)->Unit(benchmark::kMillisecond)->Iterations(20);

// Takes the stream lock every 100 us, as the audio callback would, and keeps
// the longest wait since the last Take().
class StreamLockProbe
{
public:
    explicit StreamLockProbe(std::recursive_mutex& lock) : m_lock(lock), m_thread([this] { run(); }) {}
    ~StreamLockProbe()
    {
        m_stop.store(true);
        m_thread.join();
    }
    // The longest wait since the previous call, in nanoseconds. First waits
    // for a probe that starts after this call to end: a probe that waited
    // for the operation just done has then counted its wait.
    juce::int64 Take()
    {
        const long long target = m_started.load() + 1;
        while (m_finished.load() < target)
            std::this_thread::sleep_for(std::chrono::microseconds(20));
        return m_longest.exchange(0);
    }

private:
    void run()
    {
        while (!m_stop.load())
        {
            ++m_started;
            const auto t0 = std::chrono::steady_clock::now();
            m_lock.lock();
            const auto t1 = std::chrono::steady_clock::now();
            m_lock.unlock();
            const juce::int64 waited = std::chrono::duration_cast<std::chrono::nanoseconds>(t1 - t0).count();
            juce::int64 longest = m_longest.load();
            while (waited > longest && !m_longest.compare_exchange_weak(longest, waited))
            {
            }
            ++m_finished;
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
    }

    std::recursive_mutex& m_lock;
    std::atomic<bool> m_stop{false};
    std::atomic<juce::int64> m_longest{0};
    std::atomic<long long> m_started{0};
    std::atomic<long long> m_finished{0};
    std::thread m_thread;
};

// A short stereo sine file at `rate`.
juce::File writeClipFile(const juce::File& folder, double rate)
{
    const juce::File file = folder.getChildFile("source-" + juce::String(static_cast<int>(rate)) + ".wav");
    if (file.existsAsFile())
        return file;
    folder.createDirectory();
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::OutputStream> stream(file.createOutputStream().release());
    std::unique_ptr<juce::AudioFormatWriter> writer(wav.createWriterFor(stream.get(), rate, 2, 16, {}, 0));
    if (writer == nullptr)
        return file;
    stream.release();
    const int frames = static_cast<int>(rate * 0.25);
    juce::AudioBuffer<float> audio(2, frames);
    for (int i = 0; i < frames; ++i)
        for (int c = 0; c < 2; ++c)
            audio.setSample(c, i, 0.2f * static_cast<float>(std::sin(2.0 * 3.141592653589793 * 220.0 * i / rate)));
    writer->writeFromAudioSampleBuffer(audio, 0, frames);
    return file;
}

// Opens and leaves an idea of 200 clips (four tracks of 50) whose files are
// at state.range(0) Hz on a 48 kHz engine. Counters: the longest wait of the
// probe while the idea opens and while it is left (the audio thread's
// silence), and the controller's own longest graph-swap hold, in us.
void BM_OpenClose200ClipIdea(benchmark::State& state)
{
    const double clipRate = static_cast<double>(state.range(0));
    auto controller = makeStarted();
    const juce::File source = writeClipFile(env().folder.getChildFile("sources"), clipRate);
    if (!needed(state, controller->NewModel(true), "no new idea"))
        return;
    for (int i = 0; i < 200; ++i)
        controller->AddTrackAudioClip(i % 4, source.getFullPathName(), false, -1);
    controller->SaveModel();
    juce::Uuid uuid = juce::Uuid::null();
    controller->GetIdeaUuid(uuid);
    const juce::String path = controller->GetModelPath();
    if (!needed(state, controller->UnloadModel(), "the idea was not closed"))
        return;

    StreamLockProbe probe(controller->GetEngineController()->GetStreamMutex());
    juce::int64 openWait = 0, closeWait = 0, openHold = 0, closeHold = 0, replaceWait = 0;
    for (auto _ : state)
    {
        controller->ResetStreamLockStats();
        probe.Take();
        if (!needed(state, controller->CreateOrLoadModel(path, true, uuid, false), "the idea was not opened"))
            break;
        openWait = std::max(openWait, probe.Take());
        openHold = std::max(openHold, controller->GetLongestGraphSwapHoldNs());
        // Opened again while it is open: closed and replaced in one step.
        if (!needed(state, controller->CreateOrLoadModel(path, true, uuid, false), "the idea was not opened again"))
            break;
        replaceWait = std::max(replaceWait, probe.Take());
        controller->ResetStreamLockStats();
        if (!needed(state, controller->UnloadModel(), "the idea was not closed"))
            break;
        closeWait = std::max(closeWait, probe.Take());
        closeHold = std::max(closeHold, controller->GetLongestGraphSwapHoldNs());
    }
    state.counters["wait_open_us"] = double(openWait) / 1000.0;
    state.counters["wait_close_us"] = double(closeWait) / 1000.0;
    state.counters["wait_replace_us"] = double(replaceWait) / 1000.0;
    state.counters["hold_open_us"] = double(openHold) / 1000.0;
    state.counters["hold_close_us"] = double(closeHold) / 1000.0;
}
BENCHMARK(BM_OpenClose200ClipIdea)->ArgName("clip_rate")->Arg(44100)->Arg(48000)->Unit(benchmark::kMillisecond)->Iterations(10);
} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    environment().reset();
    return 0;
}
