// Painting the idea view's track strip and wheel with four tracks of
// 10-minute takes (ms per frame; the goal is below 8 ms), and the waveform
// lookup a repaint makes. The strip is measured scrolling by 3 centiseconds
// per frame (its usual case while playing) and fully redrawn; the wheel at
// its widest zoom, where it draws the most peaks.

#include "UI/Support/IdeaViewFakeController.h"
#include "UI/IdeaView/TrackStrip.h"
#include "UI/IdeaView/TrackWheel.h"
#include "BenchGui.h"
#include "UI/Main/TidemarkLookAndFeel.h"

#include <benchmark/benchmark.h>

#include <juce_gui_basics/juce_gui_basics.h>

namespace
{
using td::test::ui::FakeController;
using td::test::ui::FakeEngine;

// Ten minutes in centiseconds (10 × 60 × 100 = 60000); each fake track also holds this many peaks,
// one per centisecond.
constexpr int kTenMinutes = 60000; // centiseconds

// An idea with four tracks on the fake controller, each filled with 60000 peaks between 0.2 and
// 0.9. The peaks are drawn from a fixed seed, so every run paints the same shapes.
struct Idea
{
    FakeEngine engine;
    FakeController controller;
    Idea()
    {
        controller.engine = &engine;
        controller.AddStandardParameters();
        juce::Random random(7);
        for (int t = 0; t < 4; ++t)
        {
            auto& peaks = controller.waveforms[t];
            peaks.resize(kTenMinutes);
            for (auto& p : peaks)
                p = 0.2f + 0.7f * random.nextFloat();
        }
    }
};

// Builds a strip or wheel whose position callback always returns 0 and whose waveform callback
// forwards to the fake controller. It adds four tracks, hands over the controller and loads the
// model, and only then sets the size. The callback holds `idea` by reference, so each benchmark
// declares the idea before the view, and the idea is destroyed after it.
template <typename View>
std::unique_ptr<View> MakeView(Idea& idea, int w, int h)
{
    auto view = std::make_unique<View>([] { return 0; },
                                       [&idea](int t, bool live, int c, int n, std::vector<float>* p) {
                                           idea.controller.GetTrackWaveform(t, live, c, n, p);
                                       },
                                       4);
    for (int i = 0; i < 4; ++i)
        view->AddTrack();
    view->SetController(&idea.controller);
    view->OnModelLoaded();
    view->setSize(w, h);
    return view;
}

void BM_StripScrollFrame(benchmark::State& state)
{
    td::bench::EnsureGui();
    Idea idea;
    const int w = int(state.range(0)), h = int(state.range(1));
    auto strip = MakeView<td::TrackStrip>(idea, w, h);
    juce::Image image(juce::Image::ARGB, w, h, true);
    // Starts past the opening of the take so the window has peaks on both sides of the playhead.
    int position = 1000;
    for (auto _ : state)
    {
        // Steps 3 centiseconds and wraps before the end. For example, 59998 + 3 = 60001 is not
        // below 60000, so the position goes back to 1000.
        position = position + 3 < kTenMinutes ? position + 3 : 1000;
        strip->SetPosition(position, false);
        juce::Graphics g(image);
        strip->paintEntireComponent(g, true);
        // Emptied after each frame so it holds only one frame's entries instead of growing over
        // the run.
        idea.controller.waveCalls.clear();
    }
}
// Arguments are width and height.
BENCHMARK(BM_StripScrollFrame)->Args({1280, 720})->Args({1920, 1080})->Unit(benchmark::kMillisecond);

void BM_StripFullRedraw(benchmark::State& state)
{
    td::bench::EnsureGui();
    Idea idea;
    const int w = int(state.range(0)), h = int(state.range(1));
    auto strip = MakeView<td::TrackStrip>(idea, w, h);
    juce::Image image(juce::Image::ARGB, w, h, true);
    // A fixed position. Invalidating the draw buffer each iteration makes every frame a full
    // redraw instead of a scroll.
    strip->SetPosition(20000, false);
    for (auto _ : state)
    {
        strip->InvalidateDrawBuffer();
        juce::Graphics g(image);
        strip->paintEntireComponent(g, true);
        idea.controller.waveCalls.clear();
    }
}
BENCHMARK(BM_StripFullRedraw)->Args({1280, 720})->Args({1920, 1080})->Unit(benchmark::kMillisecond);

// While recording on a focused track: the take replaces older audio left of
// the playhead, so the columns there are drawn again each frame.
void BM_StripRecordingFrame(benchmark::State& state)
{
    td::bench::EnsureGui();
    Idea idea;
    idea.controller.focus = 1;
    // The focused track's live waveform copies its stored peaks, so the recording path has data to
    // draw.
    idea.controller.liveWaveforms[1] = idea.controller.waveforms[1];
    const int w = int(state.range(0)), h = int(state.range(1));
    auto strip = MakeView<td::TrackStrip>(idea, w, h);
    strip->FocusTrackChanged(1, -1, false);
    strip->SetIsPlaying(true);
    strip->SetIsRecording(true);
    // With the playhead timer stopped, the position moves only through SetPosition in the loop.
    strip->stopTimer(td::TrackComponentBase::kPlayheadTimer);
    juce::Image image(juce::Image::ARGB, w, h, true);
    int position = 1000;
    for (auto _ : state)
    {
        position = position + 3 < kTenMinutes ? position + 3 : 1000;
        strip->SetPosition(position, false);
        juce::Graphics g(image);
        strip->paintEntireComponent(g, true);
        idea.controller.waveCalls.clear();
    }
}
BENCHMARK(BM_StripRecordingFrame)->Args({1280, 720})->Args({1920, 1080})->Unit(benchmark::kMillisecond);

void BM_WheelFrame(benchmark::State& state)
{
    td::bench::EnsureGui();
    Idea idea;
    const int w = int(state.range(0)), h = int(state.range(1));
    auto wheel = MakeView<td::TrackWheel>(idea, w, h);
    // The widest zoom, where the wheel draws the most peaks.
    wheel->SetZoom(td::ideaview::kWheelMinZoom);
    juce::Image image(juce::Image::ARGB, w, h, true);
    int position = 1000;
    for (auto _ : state)
    {
        position = position + 3 < kTenMinutes ? position + 3 : 1000;
        wheel->SetPosition(position, false);
        juce::Graphics g(image);
        wheel->paintEntireComponent(g, true);
        idea.controller.waveCalls.clear();
    }
}
// Arguments are swapped to a portrait size: width 720 by height 1280, and 1080 by 1920.
BENCHMARK(BM_WheelFrame)->Args({720, 1280})->Args({1080, 1920})->Unit(benchmark::kMillisecond);

// The lookup itself: four tracks, a 1920-pixel strip's window (961 peaks).
void BM_WaveformLookupPerRepaint(benchmark::State& state)
{
    // Nothing is painted here, so the GUI is not set up.
    Idea idea;
    std::vector<float> peaks;
    int position = 1000;
    for (auto _ : state)
    {
        position = position + 3 < kTenMinutes ? position + 3 : 1000;
        for (int t = 0; t < 4; ++t)
            idea.controller.GetTrackWaveform(t, false, position, 961, &peaks);
        benchmark::DoNotOptimize(peaks.data());
        idea.controller.waveCalls.clear();
    }
}
BENCHMARK(BM_WaveformLookupPerRepaint)->Unit(benchmark::kMicrosecond);
} // namespace
