#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace td
{
// The stand-alone window's "Options" menu. The program keeps the open idea
// and its window in its own settings file, so a musician needs no state
// files: the menu offers the audio device settings only.
enum StandaloneOptionsItem
{
    kStandaloneAudioSettings = 1
};

juce::PopupMenu MakeStandaloneOptionsMenu();
} // namespace td
