/*
 * Builds one page that shows the UI kit's widgets in preset states for UI tests. The constructor
 * adds each widget, gives it sample values, text and colours, and sizes the page to 1024 by 700.
 * resized lays the widgets out in four columns whose width follows the page width, then positions
 * the fly-out fan and shows the notice. Finally, animations across the whole component tree are
 * cancelled so the page rests at its final layout.
 */
#include "UI/Support/KitShowcase.h"

#include "UI/Main/Palette.h"
#include "UI/Main/UiResources.h"

namespace td::test::ui
{
// Nine colours, starting with a grey; the constructor hands them to `m_colours`.
std::vector<juce::Colour> GetIdeaColours()
{
    return { juce::Colour(200, 200, 200), juce::Colour(17, 160, 221), juce::Colour(48, 95, 204),
             juce::Colour(142, 45, 148),  juce::Colour(224, 33, 126), juce::Colour(241, 85, 63),
             juce::Colour(242, 148, 58),  juce::Colour(200, 204, 68), juce::Colour(74, 175, 83) };
}

// Cancelling with true moves each component to its animation's end position. The recursion applies
// this to every descendant of `root`, not just the root itself.
void FinishAnimations(juce::Component& root)
{
    auto& animator = juce::Desktop::getInstance().getAnimator();
    animator.cancelAnimation(&root, true);
    for (auto* child : root.getChildren())
        FinishAnimations(*child);
}

KitShowcase::KitShowcase() : m_colours(GetIdeaColours())
{
    // Each listed widget is added visible. The fan buttons and the notice are added later with
    // addChildComponent and stay hidden.
    for (auto* c : std::initializer_list<juce::Component*> {
             &m_textButton, &m_toggledButton, &m_disabledButton, &m_tick, &m_tickOff, &m_label, &m_outlinedLabel,
             &m_editor, &m_combo, &m_slider, &m_bipolar, &m_transport, &m_vertical, &m_knob, &m_bipolarKnob,
             &m_incDec, &m_cancel, &m_flyOut, &m_lozengeSave, &m_lozengeCancel, &m_lozengeOn, &m_sync, &m_colours,
             &m_spinner, &m_filledSpinner, &m_tags, &m_search })
        addAndMakeVisible(c);

    m_toggledButton.setToggleState(true, juce::dontSendNotification);
    m_disabledButton.setEnabled(false);
    m_tick.setToggleState(true, juce::dontSendNotification);
    for (auto* tick : { &m_tick, &m_tickOff })
        tick->setColour(juce::ToggleButton::textColourId, kColorText);
    m_flyOut.setColour(juce::DrawableButton::backgroundOnColourId, juce::Colours::transparentBlack);
    m_outlinedLabel.setColour(juce::Label::outlineColourId, kColorText);
    m_outlinedLabel.setJustificationType(juce::Justification::centred);
    m_label.setFont(juce::Font(20.0f));
    m_editor.setText("Chorus idea, take 3");
    m_combo.addItem("Sync Automatically", 1);
    m_combo.addItem("Sync Manually", 3);
    m_combo.setSelectedId(1, juce::dontSendNotification);
    m_slider.setRange(0.0, 1.0);
    m_slider.setValue(0.65);
    m_bipolar.setName("Bipolar");
    m_bipolar.setRange(-1.0, 1.0);
    m_bipolar.setValue(-0.4);
    m_transport.setName("Transport Slider");
    m_transport.setRange(0.0, 100.0);
    m_transport.setValue(37.0);
    m_vertical.setRange(0.0, 1.0);
    m_vertical.setValue(0.3);
    for (auto* knob : { &m_knob, &m_bipolarKnob })
    {
        // Both knobs share one arc from 1.28π to 2.72π radians, a span of 1.44π, and stop at its
        // ends.
        knob->setRotaryParameters(1.28f * juce::MathConstants<float>::pi, 2.72f * juce::MathConstants<float>::pi,
                                  true);
        knob->setRange(0.0, 1.0);
    }
    m_knob.setName("Volume");
    m_knob.setValue(0.7);
    m_bipolarKnob.setName("Pan");
    m_bipolarKnob.setComponentID("bipolar");
    m_bipolarKnob.setValue(0.3);
    m_incDec.setRange(40.0, 240.0, 1.0);
    m_incDec.setValue(120.0);

    m_flyOut.setImages(td::ui::GetResourceDrawable("mixer_toggle_normal_png").get());
    m_flyOut.setClickingTogglesState(true);
    for (const char* text : { "1", "2", "3", "4" })
    {
        auto button = std::make_unique<juce::TextButton>(text);
        // Each button is added hidden. `m_flyOut` gets the raw pointer while `m_fanned` keeps
        // ownership, so the buttons live as long as the page.
        addChildComponent(*button);
        m_flyOut.AddButton(button.get());
        m_fanned.push_back(std::move(button));
    }
    // Starts toggled on without sending a notification.
    m_flyOut.setToggleState(true, juce::dontSendNotification);

    m_lozengeSave.setButtonText("Save");
    m_lozengeSave.m_flatEnds = 1;
    m_lozengeCancel.setButtonText("Cancel");
    m_lozengeCancel.m_flatEnds = 2;
    m_lozengeOn.setButtonText("Delete");
    m_lozengeOn.m_isOn = true;

    m_filledSpinner.m_fillSpokes = true;
    m_tags.SetTagsMenu({ "ballad", "demo", "guitar" });
    m_tags.SetTags({ "chorus", "demo", "guitar", "slow", "vocals" });
    m_search.setTextToShowWhenEmpty("Search ideas", kColorText.withAlpha(0.5f));

    // Kept hidden here; resized calls Show on it with its box and text.
    addChildComponent(m_blurb);
    setSize(1024, 700);
}

KitShowcase::~KitShowcase() = default;

void KitShowcase::paint(juce::Graphics& g)
{
    g.fillAll(kColorBackground);
}

void KitShowcase::resized()
{
    const int w = getWidth();
    // Columns are a quarter of the width but never narrower than 200. Width 1024 gives col 256, so
    // x2 is 266, x3 is 522 and x4 is 778. Width 600 still gives 200, so the columns extend past
    // the right edge.
    const int col = std::max(200, w / 4);
    // Column 1: buttons, labels, text.
    m_textButton.setBounds(20, 20, 120, 40);
    m_toggledButton.setBounds(140, 20, 110, 40);
    m_disabledButton.setBounds(20, 70, 120, 40);
    m_tick.setBounds(20, 120, 200, 28);
    m_tickOff.setBounds(20, 150, 200, 28);
    m_label.setBounds(20, 190, col - 30, 30);
    m_outlinedLabel.setBounds(20, 230, 120, 30);
    m_editor.setBounds(20, 270, col - 30, 30);
    m_search.setBounds(20, 310, col - 30, 30);
    m_combo.setBounds(20, 350, col - 30, 30);
    m_incDec.setBounds(20, 390, 140, 34);
    m_lozengeCancel.setBounds(20, 440, 100, 36);
    m_lozengeSave.setBounds(122, 440, 100, 36);
    m_lozengeOn.setBounds(20, 486, 120, 36);
    m_cancel.setBounds(150, 480, 44, 44);

    // Column 2: sliders and knobs.
    const int x2 = col + 10;
    m_slider.setBounds(x2, 20, col - 20, 24);
    m_bipolar.setBounds(x2, 54, col - 20, 24);
    m_transport.setBounds(x2, 90, col - 20, 52);
    m_knob.setBounds(x2, 160, 85, 85);
    m_bipolarKnob.setBounds(x2 + 95, 160, 85, 85);
    m_vertical.setBounds(x2 + 190, 150, 30, 110);
    m_spinner.setBounds(x2, 280, 100, 100);
    m_filledSpinner.setBounds(x2 + 110, 280, 100, 100);
    m_sync.setBounds(x2, 400, 55, 55);

    // Column 3: pickers.
    const int x3 = 2 * col + 10;
    // Only the position is set; the picker keeps whatever size it already has.
    m_colours.setTopLeftPosition(x3, 20);
    m_tags.setBounds(x3, 220, col - 10, 120);

    // Column 4: the fly-out fan and a notice.
    const int x4 = 3 * col + 10;
    m_flyOut.setBounds(x4 + 70, 90, 50, 50);
    // Called after `m_flyOut` has its bounds for this layout.
    m_flyOut.PositionButtons(false);

    // The box and point follow x4. With col 256 the box is 220 by 80 at (738, 300), and the point
    // is at (838, 270).
    m_blurb.Show({ x4 - 40, 300, 220, 80 }, { (float) x4 + 60.0f, 270.0f }, this,
                 "Press Play to hear the idea. The notice wraps its text over several lines.", "Read more",
                 "https://example.org/help");
    // Runs last, so any animation running on the page or its children is cut short and left at its
    // end position.
    FinishAnimations(*this);
}
} // namespace td::test::ui
