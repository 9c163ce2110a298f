#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace td
{
// Writes, several times a second, where the program's named controls are on
// the screen, so that a test can click the real window: one line per showing
// component that has a name, a button text or a label text (a slider gives
// its value as its text):
//   <kind> TAB <name> TAB <text> TAB <x> TAB <y> TAB <width> TAB <height> TAB <on> TAB <enabled>
// (screen pixels; `on` is a button's toggle state). Each window on the
// desktop, named or not (a pop-up menu), also has a line of kind "Desktop"
// before its controls, and each item of a pop-up menu a line of kind
// "MenuItem" with the item's text. A last line
// "State TAB animating ..." has `on` set while the desktop's animator moves or
// fades a component, and a line "Tick TAB <n>" counts the writes. The file
// is rewritten on every tick and replaced atomically, so a reader never sees
// half of it.
class UiMapWriter : private juce::Timer
{
public:
    static constexpr int kIntervalMs = 100;

    // `extra`: more lines (same columns) written after the controls.
    explicit UiMapWriter(juce::File file, std::function<juce::String()> extra = {});
    ~UiMapWriter() override;

    // The map of every window on the desktop now.
    static juce::String Describe();

private:
    void timerCallback() override;

    juce::File m_file;
    std::function<juce::String()> m_extra;
    juce::int64 m_ticks = 0;
};
} // namespace td
