// A full repaint of a 1024 x 700 component holding every widget of the kit,
// drawn by JUCE's software renderer into an image (ms per frame; the goal is
// below 8 ms).

#include "BenchGui.h"
#include "UI/Main/TidemarkLookAndFeel.h"
#include "UI/Support/KitShowcase.h"

#include <benchmark/benchmark.h>

#include <juce_gui_basics/juce_gui_basics.h>

namespace
{
void BM_KitFullRepaint(benchmark::State& state)
{
    td::bench::EnsureGui();
    const int width = (int) state.range(0);
    const int height = (int) state.range(1);
    td::test::ui::KitShowcase showcase;
    showcase.setSize(width, height);
    juce::Image image(juce::Image::ARGB, width, height, true);
    for (auto _ : state)
    {
        juce::Graphics g(image);
        showcase.paintEntireComponent(g, true);
        benchmark::DoNotOptimize(image.getPixelAt(width / 2, height / 2));
    }
    state.counters["frames/s"] = benchmark::Counter((double) state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_KitFullRepaint)->Args({ 1024, 700 })->Args({ 1920, 1080 })->Unit(benchmark::kMillisecond);
} // namespace
