#pragma once

// The picture gallery: every widget (and later every screen) in its states,
// rendered at a few sizes into PNGs a person can look at. `./tidemark.sh
// test` runs it (under xvfb-run when available) and fails when a picture is
// missing or blank.
//
// Adding a state is one line in any .cpp file of this folder:
//
//   TD_GALLERY_STATE(kLozengeOn, "lozenge_on", [] { return MakeLozenge(true, 0); }, { { 120, 40 }, { 240, 60 } });
//
// The factory runs on the message thread with the shared look-and-feel
// installed; the gallery sizes the component, settles its animations, paints
// it and writes <out>/<name>_<w>x<h>.png. Helpers below frame a widget on
// the window background and put a button into its hover or pressed state.

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>
#include <vector>

namespace td::gallery
{
using Factory = std::function<std::unique_ptr<juce::Component>()>;

struct Size
{
    int width;
    int height;
};

struct State
{
    juce::String name;
    Factory make;
    std::vector<Size> sizes;
};

std::vector<State>& GetStates();
bool Add(const juce::String& name, Factory make, std::vector<Size> sizes);

// Screens the layout sweep (td_ui_gallery --sweep) lays out at every window
// size the plug-in's window allows, from its smallest size up to 1280 x 960
// in steps of 40 pixels: one component per screen, resized from size to
// size as a user drags the window, and checked by the rules of
// LayoutCheck.h at each size (nothing is painted).
//
//   TD_GALLERY_SWEEP(kSweepSettings, "settings", [] { return Page(2); });
struct SweepState
{
    juce::String name;
    Factory make;
};

std::vector<SweepState>& GetSweepStates();
bool AddSweep(const juce::String& name, Factory make);
std::vector<Size> SweepSizes();

// A frame that fills the window background and holds one widget `margin`
// pixels in from its edges (the widget follows the frame's size).
std::unique_ptr<juce::Component> Framed(std::unique_ptr<juce::Component> widget, int margin = 12);

// Builds a framed widget after `configure` has set it up.
template <typename Widget, typename... Args>
std::unique_ptr<juce::Component> FramedWith(const std::function<void(Widget&)>& configure, Args&&... args)
{
    auto widget = std::make_unique<Widget>(std::forward<Args>(args)...);
    configure(*widget);
    return Framed(std::move(widget));
}

// Draws a button as if the mouse were over it, or pressing it.
void ShowHover(juce::Button& button);
void ShowPressed(juce::Button& button);
} // namespace td::gallery

#define TD_GALLERY_STATE(id, ...) [[maybe_unused]] static const bool id = ::td::gallery::Add(__VA_ARGS__)
#define TD_GALLERY_SWEEP(id, ...) [[maybe_unused]] static const bool id = ::td::gallery::AddSweep(__VA_ARGS__)
