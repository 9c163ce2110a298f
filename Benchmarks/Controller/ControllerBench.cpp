// The controller's costs as the message thread and the host feel them:
// the longest hold of the engine's stream lock while an idea is created,
// loaded and saved (the audio callback outputs silence while it is held),
// and the time StartRecording and StopRecording take on the calling thread
// with their longest holds of the stream lock (goal: below 1.3 ms).

#include "Controller/TDController.h"
#include "Core/IAppConfig.h"
#include "Engine/Engine.h"

#include <benchmark/benchmark.h>
#include <juce_events/juce_events.h>

#include <memory>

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
        controller->NewModel(true);
        holds.take(*controller);
    }
    holds.report(state);
}
BENCHMARK(BM_NewIdea)->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_LoadIdea(benchmark::State& state)
{
    auto controller = makeStarted();
    controller->NewModel(true);
    juce::Uuid uuid = juce::Uuid::null();
    controller->GetIdeaUuid(uuid);
    const juce::String path = controller->GetModelPath();
    Holds holds;
    for (auto _ : state)
    {
        controller->UnloadModel();
        controller->ResetStreamLockStats();
        controller->CreateOrLoadModel(path, true, uuid, false);
        holds.take(*controller);
    }
    holds.report(state);
}
BENCHMARK(BM_LoadIdea)->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_SaveIdea(benchmark::State& state)
{
    auto controller = makeStarted();
    controller->NewModel(true);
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
    controller->NewModel(true);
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
