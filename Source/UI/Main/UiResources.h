#pragma once

// The images and the typeface compiled into the plug-in (Resources/), by
// resource name: "play_normal_png" is Resources/images/play_normal.png.

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

namespace td::ui
{
// The bytes of a named resource; null (and size 0) when there is none.
const char* GetResourceData(const char* resourceName, int& size);

// A named image resource decoded (through JUCE's image cache); a null image
// when the resource is missing or does not decode.
juce::Image GetResourceImage(const char* resourceName);

// A drawable of a named image resource (for DrawableButton images); null
// when the image is missing.
std::unique_ptr<juce::Drawable> GetResourceDrawable(const char* resourceName);

// The name of the interface typeface's resource.
inline constexpr const char* kTypefaceResource = "TidemarkThin_ttf";
} // namespace td::ui
