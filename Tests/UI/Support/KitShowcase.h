#pragma once

// One component holding every widget of the kit in a typical state, laid out
// for about 1024 x 700: the gallery's overview picture and the repaint
// benchmark both draw it. Message thread only; needs the look-and-feel
// installed as the default (td::TidemarkLookAndFeelUser) to look right.

#include "UI/Main/BlurbComponent.h"
#include "UI/Main/KitButtons.h"
#include "UI/Main/KitPickers.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>
#include <vector>

namespace td::test::ui
{
// The nine idea colours, in their order.
std::vector<juce::Colour> GetIdeaColours();

// Ends running animations of a component and its children at their final
// state (alpha and bounds), so a snapshot shows the settled picture.
void FinishAnimations(juce::Component& root);

class KitShowcase : public juce::Component
{
public:
    KitShowcase();
    ~KitShowcase() override;

    void paint(juce::Graphics&) override;
    void resized() override;

private:
    juce::TextButton m_textButton { "Save" };
    juce::TextButton m_toggledButton { "Record" };
    juce::TextButton m_disabledButton { "Disabled" };
    juce::ToggleButton m_tick { "Low frame rate" };
    juce::ToggleButton m_tickOff { "Logging" };
    juce::Label m_label { {}, "Idea name" };
    juce::Label m_outlinedLabel { {}, "120.0 BPM" };
    juce::TextEditor m_editor;
    juce::ComboBox m_combo;
    juce::Slider m_slider { juce::Slider::LinearHorizontal, juce::Slider::NoTextBox };
    juce::Slider m_bipolar { juce::Slider::LinearHorizontal, juce::Slider::NoTextBox };
    juce::Slider m_transport { juce::Slider::LinearHorizontal, juce::Slider::NoTextBox };
    juce::Slider m_vertical { juce::Slider::LinearVertical, juce::Slider::NoTextBox };
    juce::Slider m_knob { juce::Slider::RotaryHorizontalVerticalDrag, juce::Slider::NoTextBox };
    juce::Slider m_bipolarKnob { juce::Slider::RotaryHorizontalVerticalDrag, juce::Slider::NoTextBox };
    juce::Slider m_incDec { juce::Slider::IncDecButtons, juce::Slider::TextBoxLeft };
    td::CancelButton m_cancel { "Cancel" };
    td::FlyOutButton m_flyOut { "Options", juce::DrawableButton::ImageFitted };
    std::vector<std::unique_ptr<juce::TextButton>> m_fanned;
    td::LozengeButton m_lozengeSave { "Save" };
    td::LozengeButton m_lozengeCancel { "Cancel" };
    td::LozengeButton m_lozengeOn { "Delete" };
    td::SyncButton m_sync;
    td::SimpleColorPicker m_colours;
    td::SpinnerComponent m_spinner;
    td::SpinnerComponent m_filledSpinner;
    td::TagPickerComponent m_tags;
    td::TextEditorEx m_search { "Search" };
    td::BlurbComponent m_blurb;
};
} // namespace td::test::ui
