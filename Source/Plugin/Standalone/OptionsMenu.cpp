/*
 * Builds the Options pop-up menu with one item, the audio settings.
 */
#include "Plugin/Standalone/OptionsMenu.h"

namespace td
{
juce::PopupMenu MakeStandaloneOptionsMenu()
{
    juce::PopupMenu menu;
    menu.addItem(kStandaloneAudioSettings, "Audio Settings...");
    return menu;
}
} // namespace td
