// The main window's hot paths:
//  - a transport listener call from a thread other than the message thread
//    (as the audio thread makes them): ns and heap allocations per call
//    (the goal is 0 allocations);
//  - a full-window paint of the real pages (the screens the plug-in puts in
//    the window's page slots): the library page with five ideas, and the
//    idea page with a two-track idea open and a notice shown, at 800 x 500
//    and 1920 x 1080, by JUCE's software renderer (ms per frame).

#include "UI/Main/MainContentComponent.h"
#include "BenchGui.h"
#include "Plugin/PluginScreens.h"
#include "UI/Main/MainPages.h"
#include "UI/Main/TidemarkLookAndFeel.h"
#include "UI/Support/PagesFakeController.h"
#include "UI/Support/UiFakeController.h"
#include "UI/Support/UiFakes.h"

#include <benchmark/benchmark.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <new>
#include <thread>

// Counts heap allocations made while `g_counting` is set.
namespace
{
// While this flag is set, allocations from any thread add to `g_allocations`. Only the measured
// loops in the off-thread lambdas set it, so allocations made during setup and on the benchmark's
// thread between batches are not counted.
std::atomic<bool> g_counting { false };
std::atomic<long long> g_allocations { 0 };

// Counts the allocation, then takes memory from malloc. A zero-byte request asks for one byte, so
// a successful `new` never gets the null pointer that `malloc(0)` may return. A failed malloc
// throws `std::bad_alloc`, as `operator new` must.
void* CountedAlloc(std::size_t size)
{
    if (g_counting.load(std::memory_order_relaxed))
        g_allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}
} // namespace

// These replacements route every plain and array `new` in the program through `CountedAlloc`.
// Every matching delete, sized or not, goes to `free`, because the memory came from malloc.
void* operator new(std::size_t size) { return CountedAlloc(size); }
void* operator new[](std::size_t size) { return CountedAlloc(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace
{
using namespace td::test::ui;

// A main window wired to a fake engine and controller, with a 95 s idea loaded. The engine,
// controller and config are declared before the window, so they outlive it.
struct Rig
{
    FakeEngine engine;
    FakeWindowController controller;
    FakeWindowConfig config;
    std::unique_ptr<td::MainContentComponent> window;

    // The controller gets its engine before the window exists. The idea fields are set before
    // `OnModelLoaded` and `DurationUpdated`, so those calls see a loaded idea lasting 95 s. Mode 1
    // is the mode the paint benchmark below labels the idea page.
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

    // The window is detached from the controller and destroyed here, before the members it was
    // given are destroyed.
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
    // The controller is put into recording and the fake transport into running, so the calls run
    // in that state rather than an idle one.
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
        // The lambda writes `seconds` and `allocations` by reference. The benchmark's thread reads
        // them only after `join()`, which orders those writes before the reads.
        std::thread audio([&] {
            g_allocations = 0;
            g_counting = true;
            const auto start = std::chrono::steady_clock::now();
            for (int i = 0; i < kCalls; ++i)
            {
                // `i & 3` cycles through the four listener calls. For example, i = 5 gives case 1,
                // a snap to sample 320. The time moves on 64 samples per call, and the cast to
                // `long long` comes before the multiply.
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
        // With `UseManualTime`, this reported time replaces the wall time of the whole iteration.
        state.SetIterationTime(seconds);
        // This runs after each batch, on the benchmark's thread and outside the timed section.
        rig.window->DrainTransportMail();
    }
    // `std::max(1LL, calls)` keeps both averages free of a division by zero when no iteration ran.
    state.counters["ns/call"] = 1e9 * totalSeconds / (double) std::max(1LL, calls);
    state.counters["allocs/call"] = (double) allocations / (double) std::max(1LL, calls);
    state.SetItemsProcessed(calls);
}
BENCHMARK(BM_TransportListenerCallOffMessageThread)->UseManualTime()->Unit(benchmark::kMicrosecond);

// Each iteration shows a notice on the benchmark's thread, then times 20000 hide calls made from a
// separate thread. Showing the notice is outside the measured time.
void BM_NoticeHideFromAudioThread(benchmark::State& state)
{
    td::bench::EnsureGui();
    Rig rig(800, 500);
    constexpr int kCalls = 20000;
    long long allocations = 0;
    long long calls = 0;
    for (auto _ : state)
    {
        // The notice is shown again before every batch, so each batch starts with a notice up.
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

// A take that looks like music: phrases with an envelope, a peak every
// centisecond.
std::vector<float> Take(int seed, int length)
{
    std::vector<float> peaks(size_t(length), 0.0f);
    juce::Random random(seed);
    for (int i = 0; i < length; ++i)
    {
        // A phrase is 600 peaks, which is 6 s at one peak per centisecond. Phrase positions 481 to
        // 599 stay at zero, leaving about 1.2 s of silence.
        const int phrase = i % 600;
        if (phrase > 480)
            continue;
        // The envelope restarts every 120 peaks and falls from 1 to about 0.18 (exp(-119/70)). At
        // position 70 it is about 0.37, so the peak lies between 0.29 and 0.42, depending on the
        // random factor between 0.7 and 1.
        const float envelope = std::exp(-float(phrase % 120) / 70.0f);
        peaks[size_t(i)] = juce::jlimit(0.0f, 1.0f, (0.2f + 0.6f * envelope) * (0.7f + 0.3f * random.nextFloat()));
    }
    return peaks;
}

// The main window with the real pages in its slots, over a library of five
// ideas, with a two-track idea of 95 s open.
struct PagesRig
{
    FakeEngine engine;
    PagesController controller;
    FakeWindowConfig config;
    td::MainWindowParts savedParts;
    std::unique_ptr<td::MainContentComponent> window;

    // The global window parts are copied before `InstallScreens` runs and are assigned back in the
    // destructor, so the rig leaves them as it found them.
    PagesRig(int width, int height, int mode) : savedParts(td::MainWindowParts::Get())
    {
        td::InstallScreens();
        config.username = "ada";
        controller.engine = &engine;
        controller.config = &config;
        const char* const names[] = { "Morning riff", "Bass groove", "Chorus idea", "Verse 2", "Late night" };
        const char* const icons[] = { "02-sun.png", "03-bolt.png", "12-heart.png", "07-coffee.png", "04-snowflake-o.png" };
        const juce::int32 colours[] = { 0x5a1eef, 0xccbb00, 0x3c14e6, 0x50c878, 0xe67e22 };
        for (int i = 0; i < 5; ++i)
        {
            td::TDDatabase::IdeaProperties r;
            r.uuid = juce::Uuid().toString().toStdString();
            r.name = names[i];
            r.filename = r.uuid + ".td";
            r.icon = icons[i];
            r.color = colours[i];
            // Only "Verse 2" (index 3) is marked as not local.
            r.isLocal = i != 3;
            // Records are keyed by a fresh uuid each, so all five names stay distinct entries.
            controller.library.records[r.uuid] = r;
        }
        window = std::make_unique<td::MainContentComponent>(&config);
        // Every message box is answered at once with 0, so no box waits for input while the rig is
        // built or painted.
        window->SetMessageBoxPresenter([](juce::Component&, td::ITDController::MessageBoxType, juce::MessageBoxIconType,
                                          const juce::String&, const juce::String&,
                                          std::function<void(int)> done) { done(0); });
        controller.view = window.get();
        window->SetController(&controller);
        // The page is told about the database only after the controller is attached, so it can
        // reach the five records.
        window->GetIdeaSpacePage().DatabaseUpdated();
        window->setSize(width, height);

        const double seconds = 95.0;
        for (int t = 0; t < 2; ++t)
        {
            // 95 s gives 9500 centisecond peaks per take, and seeds 1 and 2 make the two takes
            // differ. The length is 95 × 48000 = 4,560,000 samples.
            controller.waveforms[t] = Take(t + 1, int(seconds * 100.0));
            controller.lengths[t] = (long long) (seconds * 48000.0);
        }
        controller.ideaEmpty = false;
        controller.OpenIdea("Morning riff in D minor", seconds);
        // The clock, the transport and the slider are all placed at 42 s, which is 2,016,000
        // samples at 48 kHz.
        engine.timeManager.SetTimelineClockTime(td::Time::Seconds(42.0));
        engine.transport.positionSamples = 42LL * 48000;
        window->DurationUpdated();
        window->SetTimelineSliderPos(td::Time::Seconds(42.0));
        window->SetDisplayMode(mode);
        // Only the idea page shows a notice.
        if (mode == 1)
            window->ShowBlurbMessage(td::MainContentComponent::kHostNotStreaming, td::ITDController::PlayButton);
    }

    ~PagesRig()
    {
        window->SetController(nullptr);
        window.reset();
        td::MainWindowParts::Get() = savedParts;
    }
};

// The image is allocated once. Each frame makes a new `Graphics` on it and repaints the whole
// window with alpha ignored. Reading the centre pixel keeps the painted result in use, so the work
// cannot be optimised away.
void BM_MainWindowFullPaint(benchmark::State& state)
{
    td::bench::EnsureGui();
    const int width = (int) state.range(0);
    const int height = (int) state.range(1);
    const int mode = (int) state.range(2);
    PagesRig rig(width, height, mode);
    juce::Image image(juce::Image::ARGB, width, height, true);
    for (auto _ : state)
    {
        juce::Graphics g(image);
        rig.window->paintEntireComponent(g, true);
        benchmark::DoNotOptimize(image.getPixelAt(width / 2, height / 2));
    }
    state.SetLabel(mode == 0 ? "library page" : "idea page");
    // With `kIsRate`, the iteration count is divided by elapsed time, which gives frames per
    // second.
    state.counters["frames/s"] = benchmark::Counter((double) state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_MainWindowFullPaint)
    ->ArgNames({ "w", "h", "page" })
    ->Args({ 800, 500, 0 })
    ->Args({ 1920, 1080, 0 })
    ->Args({ 800, 500, 1 })
    ->Args({ 1920, 1080, 1 })
    ->Unit(benchmark::kMillisecond);
} // namespace
