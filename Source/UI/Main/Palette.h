#pragma once

// The interface palette shared by every screen. The look-and-feel and the
// widget kit use these and the literal colours of their own drawing rules.

#include <juce_graphics/juce_graphics.h>

namespace td
{
inline const juce::Colour kColorBackground { 0, 30, 35 };
inline const juce::Colour kColorText { 0, 187, 204 };
inline const juce::Colour kColorTextBkgdDisabled { 25, 78, 81 };
inline const juce::Colour kColorWindowBackground { juce::uint8(0), juce::uint8(30), juce::uint8(35), juce::uint8(220) };
// A translucent panel colour as it looks over the plain window background,
// made opaque: panels laid over pages fill with this so that nothing of the
// page beneath (a button, a title, a waveform) shows through as a ghost.
inline juce::Colour OpaqueOverBackground(juce::Colour panel)
{
    return juce::Colour(kColorBackground).overlaidWith(panel).withAlpha(1.0f);
}
inline const juce::Colour kColorBtnNormal { 0, 187, 204 };
inline const juce::Colour kColorBtnDown { 204, 204, 204 };
inline const juce::Colour kColorBtnHover { 148, 210, 216 };
inline const juce::Colour kColorBtnOn { 239, 6, 0 };
inline const juce::Colour kColorBtnOnHover { 255, 78, 70 };
// Track views.
inline const juce::Colour kColorActiveTrackBkgd { 51, 98, 105 };
inline const juce::Colour kColorTrackBkgd { 0, 30, 35 };
inline const juce::Colour kColorRecordWaveform { 168, 254, 239 };
} // namespace td
