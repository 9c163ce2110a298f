// The main window's hot paths:
//  - a transport listener call from a thread other than the message thread
//    (as the audio thread makes them): ns and heap allocations per call
//    (the goal is 0 allocations);
//  - a full-window paint with an idea open and a notice shown, at 800 x 500
//    and 1920 x 1080, by JUCE's software renderer (ms per frame).

#include "UI/Main/MainContentComponent.h"
#include "BenchGui.h"
#include "UI/Main/TidemarkLookAndFeel.h"
#include "UI/Support/UiFakeController.h"
#include "UI/Support/UiFakes.h"

#include <benchmark/benchmark.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <new>
#include <thread>

// Counts heap allocations made while `g_counting` is set.
namespace
{
std::atomic<bool> g_counting { false };
std::atomic<long long> g_allocations { 0 };

void* CountedAlloc(std::size_t size)
{
    if (g_counting.load(std::memory_order_relaxed))
        g_allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}
} // namespace

void* operator new(std::size_t size) { return CountedAlloc(size); }
void* operator new[](std::size_t size) { return CountedAlloc(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace
{
using namespace td::test::ui;

struct Rig
{
    FakeEngine engine;
    FakeWindowController controller;
    FakeWindowConfig config;
    std::unique_ptr<td::MainContentComponent> window;

    Rig(int width, int height)
    {
        controller.engine = &engine;
        window = std::make_unique<td::MainContentComponent>(&config);
        window->setSize(width, height);
        controller.view = window.get();
        window->SetController(&controller);
        controller.ideaLoaded = true;
        controller.ideaName = "Morning riff in D minor";
        controller.duration = td::Time::Seconds(95.0);
        window->OnModelLoaded();
        window->DurationUpdated();
        window->SetDisplayMode(1);
    }

    ~Rig()
    {
        window->SetController(nullptr);
        window.reset();
    }
};

void BM_TransportListenerCallOffMessageThread(benchmark::State& state)
{
    td::bench::EnsureGui();
    Rig rig(800, 500);
    rig.controller.recording = true;
    rig.controller.recordStart = 0;
    rig.engine.transport.running = true;
    constexpr int kCalls = 20000;
    long long allocations = 0;
    long long calls = 0;
    double totalSeconds = 0.0;
    for (auto _ : state)
    {
        double seconds = 0.0;
        std::thread audio([&] {
            g_allocations = 0;
            g_counting = true;
            const auto start = std::chrono::steady_clock::now();
            for (int i = 0; i < kCalls; ++i)
            {
                switch (i & 3)
                {
                    case 0: rig.window->SetTransportTime(td::Time::Samples((long long) i * 64)); break;
                    case 1: rig.window->SnapTransportTime(td::Time::Samples((long long) i * 64)); break;
                    case 2: rig.window->TransportStart(); break;
                    default: rig.window->TransportStop(); break;
                }
            }
            seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            g_counting = false;
            allocations += g_allocations.load();
        });
        audio.join();
        calls += kCalls;
        totalSeconds += seconds;
        state.SetIterationTime(seconds);
        rig.window->DrainTransportMail();
    }
    state.counters["ns/call"] = 1e9 * totalSeconds / (double) std::max(1LL, calls);
    state.counters["allocs/call"] = (double) allocations / (double) std::max(1LL, calls);
    state.SetItemsProcessed(calls);
}
BENCHMARK(BM_TransportListenerCallOffMessageThread)->UseManualTime()->Unit(benchmark::kMicrosecond);

void BM_NoticeHideFromAudioThread(benchmark::State& state)
{
    td::bench::EnsureGui();
    Rig rig(800, 500);
    constexpr int kCalls = 20000;
    long long allocations = 0;
    long long calls = 0;
    for (auto _ : state)
    {
        rig.window->ShowBlurbMessage("Start playback in the host", td::ITDController::RecordButton);
        double seconds = 0.0;
        std::thread audio([&] {
            g_allocations = 0;
            g_counting = true;
            const auto start = std::chrono::steady_clock::now();
            for (int i = 0; i < kCalls; ++i)
                rig.window->HideBlurbFromAudioThread();
            seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            g_counting = false;
            allocations += g_allocations.load();
        });
        audio.join();
        calls += kCalls;
        state.SetIterationTime(seconds);
    }
    state.counters["allocs/call"] = (double) allocations / (double) std::max(1LL, calls);
    state.SetItemsProcessed(calls);
}
BENCHMARK(BM_NoticeHideFromAudioThread)->UseManualTime()->Unit(benchmark::kMicrosecond);

void BM_MainWindowFullPaint(benchmark::State& state)
{
    td::bench::EnsureGui();
    const int width = (int) state.range(0);
    const int height = (int) state.range(1);
    Rig rig(width, height);
    rig.window->ShowBlurbMessage(td::MainContentComponent::kHostNotStreaming, td::ITDController::PlayButton);
    juce::Image image(juce::Image::ARGB, width, height, true);
    for (auto _ : state)
    {
        juce::Graphics g(image);
        rig.window->paintEntireComponent(g, true);
        benchmark::DoNotOptimize(image.getPixelAt(width / 2, height / 2));
    }
    state.counters["frames/s"] = benchmark::Counter((double) state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_MainWindowFullPaint)->Args({ 800, 500 })->Args({ 1920, 1080 })->Unit(benchmark::kMillisecond);
} // namespace
