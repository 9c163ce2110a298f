#pragma once

// JUCE's GUI support and the shared look, made once for a benchmark binary
// on first use and kept until it exits.

#include "UI/Main/TidemarkLookAndFeel.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace td::bench
{
inline void EnsureGui()
{
    struct Gui
    {
        juce::ScopedJuceInitialiser_GUI init;
        td::TidemarkLookAndFeelUser look;
    };
    static Gui gui;
}
} // namespace td::bench
