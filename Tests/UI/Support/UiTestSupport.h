#pragma once

// Helpers for component tests (label "ui"), shared by every screen's tests.
//
// The test main (Tests/Support/TestMain.cpp) runs JUCE's message loop on the
// main thread and the tests on a second thread. Components are made, used,
// painted and destroyed on the message thread only:
//
//   td::test::ui::OnUi([&] { widget = std::make_unique<Foo>(); ... });
//   auto n = td::test::ui::OnUi([&] { return widget->GetCount(); });
//
// Posted messages (triggerClick, asynchronous notifications, callAsync) are
// delivered with FlushMessages(); timers and animations run on their own
// and are awaited with WaitFor(predicate evaluated on the message thread).
// A test may also call a component's timerCallback directly to step it.
//
// Pictures: Render(component) paints a component (with its children) into
// an ARGB image at its own size; WritePng(image, "name") writes it under the
// test output folder (<build>/Tests/UI/output, or $TD_UI_TEST_OUTPUT) so a
// person can look at it; the pixel helpers check what was drawn.
//
// Look: ScopedTidemarkLook installs the shared look-and-feel as JUCE's
// default for the test's lifetime (make it on the message thread, e.g.
// inside OnUi, or use UiTest as the fixture base).

#include "UI/Main/TidemarkLookAndFeel.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>

namespace td
{
class ITDController;
}

namespace td::test::ui
{
// Runs fn on the message thread and waits; returns what fn returns.
void RunOnUi(const std::function<void()>& fn);

template <typename Fn>
auto OnUi(Fn&& fn) -> std::invoke_result_t<Fn>
{
    using Result = std::invoke_result_t<Fn>;
    if constexpr (std::is_void_v<Result>)
    {
        RunOnUi([&] { fn(); });
    }
    else
    {
        std::optional<Result> result;
        RunOnUi([&] { result.emplace(fn()); });
        return std::move(*result);
    }
}

// Delivers the messages posted so far (and those they post in turn, up to
// a few rounds).
void FlushMessages(int rounds = 3);

// Polls `predicate` on the message thread until it holds or the timeout
// passes; the message loop keeps running meanwhile (timers, animations).
bool WaitFor(const std::function<bool()>& predicate,
             std::chrono::milliseconds timeout = std::chrono::milliseconds(5000));

// Paints a component and its children into an image of its size (message thread).
juce::Image Render(juce::Component& component);

// Paints a component after giving it bounds (message thread).
juce::Image RenderAt(juce::Component& component, int width, int height);

// Draws into a fresh transparent image of the given size with a callback.
juce::Image Draw(int width, int height, const std::function<void(juce::Graphics&)>& paint);

// Where pictures go; created on first use.
juce::File GetOutputFolder();
// Writes an image as <output>/<name>.png; the file written.
juce::File WritePng(const juce::Image& image, const juce::String& name);

// Pixel checks.
juce::Colour PixelAt(const juce::Image& image, int x, int y);
// Pixels in `area` (clipped to the image) for which `match` holds.
int CountPixels(const juce::Image& image, juce::Rectangle<int> area,
                const std::function<bool(juce::Colour)>& match);
// True when a colour is close to another (each channel within `tolerance`).
bool IsNear(juce::Colour a, juce::Colour b, int tolerance = 24);
// True when every pixel of the image has the same colour (or the image is empty).
bool IsUniform(const juce::Image& image);
// Pixels not fully transparent.
int CountOpaque(const juce::Image& image, juce::Rectangle<int> area);

// The shared look-and-feel installed as JUCE's default while it lives.
using ScopedTidemarkLook = td::TidemarkLookAndFeelUser;

// A fixture base: the look is installed on the message thread before each
// test and removed after it.
class UiTest : public ::testing::Test
{
protected:
    void SetUp() override;
    void TearDown() override;

private:
    std::unique_ptr<ScopedTidemarkLook> m_look;
};

// A test that calls the audio callback itself calls it as fast as it can,
// where a host in real time gives the take's writer the time of each block
// to write it: before each block it waits here while the writer still has
// more than a few blocks to write (asked under the stream lock, under which
// the open idea is swapped). Otherwise input would be lost as on a disk too
// slow for the take, and the window would rightly say so ("Take
// Incomplete"). A block given while another thread holds the stream lock is
// dropped by the processor: it does not wait.
void WaitForTheTakeWriter(td::ITDController& controller, int blockSize);
} // namespace td::test::ui
