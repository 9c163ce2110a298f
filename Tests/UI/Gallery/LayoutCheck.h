#pragma once

// Layout rules every screen keeps, checked on a component tree as the
// gallery lays it out (td_ui_gallery --layout runs them on every picture,
// td_ui_gallery --sweep on every screen at every size the window allows):
//
//  - no two controls (buttons, sliders, combo boxes, text editors) that a
//    user can see overlap, whether they share a parent or not; a control
//    under an opaque component (a panel over a page) is not seen there;
//  - every label's, text button's, tick box's and combo box's text fits its
//    box at its font: no ellipsis, no line cut off, no squeeze below 90 % of
//    its width; a message box's title and message fit above its buttons;
//  - every control, caption and message box lies inside the window and
//    inside what its parents show (a scrolling viewport's content excepted);
//  - no control is crushed: a linear slider keeps a track a finger can
//    drag along, and every item of a combo box reads whole when chosen;
//  - every notice bubble (and every tutorial bubble) lies inside the window.
//
// Each broken rule is one line of text naming the components.

#include <juce_gui_basics/juce_gui_basics.h>

#include <string>
#include <vector>

namespace td::gallery
{
std::vector<std::string> CheckLayout(juce::Component& root);

// Whether `text` drawn fitted into `width` x `height` at `font` with at most
// `maxLines` lines shows whole: on one line squeezed to no less than 90 %,
// or wrapped at spaces into lines that fit. `minimumScale` is the squeeze
// the drawing allows before it wraps (JUCE's fitted text squeezes a line
// down to it rather than wrapping).
bool TextFits(const juce::String& text, const juce::Font& font, float width, float height, int maxLines,
              float minimumScale = 0.7f);
} // namespace td::gallery
