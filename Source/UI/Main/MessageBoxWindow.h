#pragma once

// The main window's message boxes: an alert window shown inside the window
// it belongs to (a plug-in's window may be small, and a box of its own on
// the desktop would hang over its edges), laid out for the window's size
// and laid out again whenever the window is resized:
//
//  - the box is at most kMaxWidth wide and keeps kWindowMargin pixels from
//    the window's edges;
//  - the title and the message wrap to the box's width, beside the icon;
//  - the buttons stand in one row when they fit at their natural widths,
//    share the row in equal widths when each caption still fits, and are
//    stacked one above the other otherwise.
//
// The look-and-feel draws the text from the same layout (`GetTextLayout`),
// so what is measured here is what is shown.

#include "Controller/ITDController.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <vector>

namespace td
{
struct MessageBoxLayout
{
    juce::Rectangle<int> box;                   // in the window
    juce::Rectangle<int> text;                  // in the box: title and message
    juce::Rectangle<float> icon;                // in the box; empty without an icon
    std::vector<juce::Rectangle<int>> buttons;  // in the box, in the order they were added
    float textHeight = 0.0f;                    // the laid-out text's height
    bool textFits = true;                       // the text's lines all lie inside `text`
};

class MessageBoxWindow : public juce::AlertWindow
{
public:
    static constexpr int kMaxWidth = 480;
    static constexpr int kMinNaturalWidth = 350;
    static constexpr int kWindowMargin = 10;
    static constexpr int kEdge = 10;
    static constexpr int kButtonGap = 16;
    static constexpr int kStackGap = 8;

    MessageBoxWindow(const juce::String& title, const juce::String& message, juce::MessageBoxIconType icon,
                     juce::Component* associated);

    void AddButton(const juce::String& name, int result, const juce::KeyPress& key1 = {},
                   const juce::KeyPress& key2 = {});

    // Sizes and places the box and its children for a window of `window`
    // (in the coordinates of the box's parent).
    void LayOut(juce::Rectangle<int> window);

    // Keeps the layout above when the toolkit lays the box out again (a
    // new look-and-feel).
    void lookAndFeelChanged() override;

    // The layout for a window of `window`, computed without moving anything.
    MessageBoxLayout ComputeLayout(juce::Rectangle<int> window);

    // The layout of the box as it is now (text and buttons in its current
    // size); what the look-and-feel draws and the layout check measures.
    MessageBoxLayout CurrentLayout();

    // The title and message laid out for `width`.
    juce::TextLayout GetTextLayout(float width);

    const juce::String& GetTitle() const noexcept { return m_title; }
    const juce::String& GetMessage() const noexcept { return m_message; }
    const std::vector<juce::TextButton*>& GetButtons() const noexcept { return m_buttons; }

private:
    int IconSpace(int boxWidth) const;
    juce::Rectangle<float> IconArea(int boxWidth) const;

    juce::String m_title, m_message;
    std::vector<juce::TextButton*> m_buttons;
    std::vector<int> m_naturalWidths;
};

// Builds the box for a message of the main window, adds it to `owner` and
// lays it out for the owner's size (not yet modal).
MessageBoxWindow* CreateMessageBox(juce::Component& owner, ITDController::MessageBoxType type, juce::MessageBoxIconType icon,
                                   const juce::String& title, const juce::String& message);
} // namespace td
