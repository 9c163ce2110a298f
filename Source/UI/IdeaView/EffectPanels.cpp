/*
 * Builds and lays out the idea page's per-track and master effect panels. Shared helpers create
 * labels, knobs, sliders and preset boxes; each panel binds its sliders to parameters fetched from
 * the controller, fills each preset box from the controller's preset list and sends the selected
 * preset name back when a box changes. Each panel snapshots its values when shown and restores
 * them, with notifications, on Cancel. resized chooses a one-row arrangement when the panel is
 * wide and low enough, otherwise a tall one tried with roomy then compact metrics, and Cancel and
 * Save are then placed under the block the layout returns.
 */
#include "UI/IdeaView/EffectPanels.h"

#include "UI/Main/Palette.h"
#include "UI/Main/TidemarkLookAndFeel.h"

#include <cmath>

namespace td
{
namespace ideaview
{
std::unique_ptr<juce::Label> MakeLabel(const juce::String& text, juce::Justification justification)
{
    // "FxLabel" is only the component's name; the shown text is the second argument.
    auto label = std::make_unique<juce::Label>("FxLabel", text);
    label->setJustificationType(justification);
    // Lets the text squeeze to 60% of its width before it is cut short.
    label->setMinimumHorizontalScale(0.6f);
    return label;
}

std::unique_ptr<ParameterSlider> MakeKnob()
{
    auto knob = std::make_unique<ParameterSlider>();
    knob->setSliderStyle(juce::Slider::RotaryHorizontalVerticalDrag);
    // No text box, so the value is never shown as text beside the control.
    knob->setTextBoxStyle(juce::Slider::NoTextBox, false, 0, 0);
    return knob;
}

std::unique_ptr<ParameterSlider> MakeHorizontalSlider(const juce::String& name)
{
    auto slider = std::make_unique<ParameterSlider>();
    slider->setName(name);
    slider->setSliderStyle(juce::Slider::LinearHorizontal);
    slider->setTextBoxStyle(juce::Slider::NoTextBox, false, 0, 0);
    return slider;
}

void FillPresetCombo(juce::ComboBox& box, Result listResult, const std::vector<std::string>& names,
                     const std::string& current)
{
    // Cleared without notification, so a refill never reports a preset change to a listener.
    box.clear(juce::dontSendNotification);
    if (listResult != Ok)
    {
        // A failed listing leaves the box empty and disabled.
        box.setEnabled(false);
        return;
    }
    // IDs are index + 1 because a ComboBox takes ID 0 as no selection; e.g. names {"A", "B"} with
    // current "B" give IDs 1 and 2 with 2 selected, a current name not in the list leaves nothing
    // selected, and with duplicate names the last match wins.
    int selected = 0;
    for (size_t i = 0; i < names.size(); ++i)
    {
        box.addItem(juce::String::fromUTF8(names[i].c_str()), int(i) + 1);
        if (names[i] == current)
            selected = int(i) + 1;
    }
    box.setSelectedId(selected, juce::dontSendNotification);
    box.setEnabled(true);
}

void PaintPanel(juce::Graphics& g, juce::Rectangle<int> bounds)
{
    // Alpha is forced to 1 so the fill covers every pixel, as setOpaque(true) in both panels
    // requires.
    g.fillAll(kColorWindowBackground.withAlpha(1.0f));
    g.setColour(juce::Colour(0, 187, 204));
    g.drawRect(bounds, 1);
}
} // namespace ideaview

namespace
{
// Take, Gap, TakeLeft and TakeRight clamp the amount to what the area has left, so a cramped panel
// yields empty rectangles instead of negative ones.
juce::Rectangle<int> Take(juce::Rectangle<int>& area, int height)
{
    return area.removeFromTop(juce::jmin(height, area.getHeight()));
}
void Gap(juce::Rectangle<int>& area, int n)
{
    area.removeFromTop(juce::jmin(n, area.getHeight()));
}
juce::Rectangle<int> TakeLeft(juce::Rectangle<int>& area, int width)
{
    return area.removeFromLeft(juce::jmin(width, area.getWidth()));
}
juce::Rectangle<int> TakeRight(juce::Rectangle<int>& area, int width)
{
    return area.removeFromRight(juce::jmin(width, area.getWidth()));
}
// The width a caption column needs so that every one of `labels` reads on
// one line at its font, and never less than `least`.
int CaptionWidth(std::initializer_list<juce::Label*> labels, int least)
{
    float widest = 0.0f;
    for (auto* label : labels)
        widest = std::max(widest, label->getFont().getStringWidthFloat(label->getText()));
    // Example: a widest caption of 61.3 pixels gives ceil 62 + 14 = 76, unless least is larger.
    return std::max(least, (int) std::ceil(widest) + 14); // the label's 5-pixel borders and some air
}

// Heights of a tall arrangement: rows (sliders, preset boxes), knobs, and
// the gap above the knobs. A panel too low for Cancel and Save under the
// roomy set uses the compact one.
struct Metrics
{
    // Row height, knob size and the gap above the knobs, in pixels.
    int row, knob, knobGap;
};
constexpr Metrics kRoomy{40, 50, 15}, kCompact{30, 40, 5};
// What Cancel and Save need under the controls: a gap, the buttons and the
// panel's bottom margin.
constexpr int kButtonRow = 10 + 44 + 5;

// The one-row arrangements: the widest block they take in a large panel,
// their rows, the preset boxes beside the knobs and the gaps between
// columns.
constexpr int kWideBlock = 650;
// Row height in MasterFxComponent::LayoutWide and when sizing the EQ presets for the one-row
// width; TrackFxComponent::LayoutWide uses a literal 40 for the same rows.
constexpr int kWideRow = 40;
// Width of each preset box column in the one-row arrangements.
constexpr int kWideBox = 100;
// The gap counted by the WideLayoutWidth methods; TrackFxComponent::LayoutWide uses literal 5s of
// the same size.
constexpr int kWideGap = 5;
// The shortest slider a one-row arrangement gives a finger to drag.
constexpr int kShortestSlider = 120;

// The width of the sliders' column of a one-row arrangement: sliders long
// enough to drag, and the EQ box under them showing each of its presets
// whole.
int SliderColumnWidth(juce::ComboBox& eq)
{
    // Example: presets needing 110 and 150 pixels at a 40-pixel row give 150; when none needs more
    // than 120, 120.
    int width = kShortestSlider;
    for (int i = 0; i < eq.getNumItems(); ++i)
        width = std::max(width, TidemarkLookAndFeel::ComboBoxWidthFor(eq.getItemText(i), kWideRow));
    return width;
}

std::string SelectedText(juce::ComboBox& box)
{
    // An empty string when nothing is selected (ID 0), otherwise the box's shown text.
    return box.getSelectedId() != 0 ? box.getText().toStdString() : std::string();
}
} // namespace

// =============================================================================
TrackFxComponent::TrackFxComponent()
{
    using J = juce::Justification;
    m_volumeLabel = ideaview::MakeLabel("Volume", J::centredLeft);
    m_panLabel = ideaview::MakeLabel("Pan", J::centredLeft);
    m_compLabel = ideaview::MakeLabel("Compr", J::centred);
    m_strengthLabel = ideaview::MakeLabel("Strength", J::centred);
    m_distLabel = ideaview::MakeLabel("Distortion", J::centred);
    m_intensityLabel = ideaview::MakeLabel("Intensity", J::centred);
    m_toneLabel = ideaview::MakeLabel("Tone", J::centred);
    m_reverbLabel = ideaview::MakeLabel("Reverb", J::centred);
    m_wetDryLabel = ideaview::MakeLabel("Wet/Dry", J::centred);
    m_eqLabel = ideaview::MakeLabel("EQ Curve", J::centredLeft);
    m_volume = ideaview::MakeHorizontalSlider({});
    m_pan = ideaview::MakeHorizontalSlider("Bipolar");
    m_compStrength = ideaview::MakeKnob();
    m_distIntensity = ideaview::MakeKnob();
    m_tone = ideaview::MakeKnob();
    m_reverbWet = ideaview::MakeKnob();
    m_compCombo = std::make_unique<juce::ComboBox>("CompCombo");
    m_distCombo = std::make_unique<juce::ComboBox>("DistCombo");
    m_reverbCombo = std::make_unique<juce::ComboBox>("ReverbCombo");
    m_eqCombo = std::make_unique<juce::ComboBox>("EQCombo");
    // The boxes are shown here, but this panel becomes their listener only in SetTrack, once they
    // are filled.
    for (auto* c : {m_compCombo.get(), m_distCombo.get(), m_reverbCombo.get(), m_eqCombo.get()})
    {
        c->setJustificationType(juce::Justification::centred);
        addAndMakeVisible(*c);
    }
    for (auto* l : {m_volumeLabel.get(), m_panLabel.get(), m_compLabel.get(), m_strengthLabel.get(), m_distLabel.get(),
                    m_intensityLabel.get(), m_toneLabel.get(), m_reverbLabel.get(), m_wetDryLabel.get(),
                    m_eqLabel.get()})
        addAndMakeVisible(*l);
    for (auto* s : {m_volume.get(), m_pan.get(), m_compStrength.get(), m_distIntensity.get(), m_tone.get(),
                    m_reverbWet.get()})
        addAndMakeVisible(*s);
    // Opaque is kept true by paint, which fills the whole bounds through PaintPanel.
    setOpaque(true);
}

TrackFxComponent::~TrackFxComponent()
{
    // Combo notifications stop before the sliders are detached.
    Listen(false);
    for (auto* s : {m_volume.get(), m_pan.get(), m_compStrength.get(), m_distIntensity.get(), m_tone.get(),
                    m_reverbWet.get()})
        s->setParameter(nullptr);
}

void TrackFxComponent::Listen(bool on)
{
    for (auto* c : {m_compCombo.get(), m_distCombo.get(), m_reverbCombo.get(), m_eqCombo.get()})
    {
        if (on)
            c->addListener(this);
        else
            c->removeListener(this);
    }
    // Records the last call; Listen(true) runs on every SetTrack with a valid track.
    m_listening = on;
}

void TrackFxComponent::Bind(ParameterSlider& slider, UPID upid)
{
    IProcessorParameter* p = nullptr;
    // Only success with a non-null parameter binds and enables the slider; otherwise it keeps its
    // previous parameter and enabled state.
    if (m_controller->GetTrackParameter(m_track, upid, &p) == Ok && p != nullptr)
    {
        slider.setParameter(p);
        slider.setEnabled(true);
    }
}

void TrackFxComponent::FillCombo(juce::ComboBox& box, ParamSource source)
{
    std::vector<std::string> names;
    const auto r = m_controller->GetTrackPresets(m_track, source, names);
    std::string current;
    // The current preset is asked for only when the listing succeeded; otherwise FillPresetCombo
    // disables the box.
    if (r == Ok)
        m_controller->GetTrackCurrentPreset(m_track, source, current);
    ideaview::FillPresetCombo(box, r, names, current);
}

void TrackFxComponent::SetTrack(int track)
{
    // Stored even without a controller, so comboBoxChanged and later Binds see this track.
    m_track = track;
    if (m_controller == nullptr)
        return;
    // A negative track detaches and disables every control; listeners go first, and the boxes are
    // cleared without notification.
    if (track < 0)
    {
        Listen(false);
        for (auto* s : {m_volume.get(), m_pan.get(), m_compStrength.get(), m_distIntensity.get(), m_tone.get(),
                        m_reverbWet.get()})
        {
            s->setEnabled(false);
            s->setParameter(nullptr);
        }
        for (auto* c : {m_compCombo.get(), m_distCombo.get(), m_reverbCombo.get(), m_eqCombo.get()})
        {
            c->setEnabled(false);
            c->clear(juce::dontSendNotification);
        }
        return;
    }
    using S = ParamSource;
    // Sliders are bound and boxes filled before Listen(true), so filling never calls
    // comboBoxChanged. The UPIDs' numbers select the parameters as the controller defines them.
    Bind(*m_volume, {S::Processor, 0, 0});
    Bind(*m_pan, {S::Processor, 1, 0});
    FillCombo(*m_compCombo, S::Compressor);
    Bind(*m_compStrength, {S::Compressor, 20, 0});
    FillCombo(*m_distCombo, S::Distortion);
    FillCombo(*m_eqCombo, S::EQ);
    Bind(*m_distIntensity, {S::Distortion, 16, 0});
    Bind(*m_tone, {S::Distortion, 17, 0});
    FillCombo(*m_reverbCombo, S::Reverb);
    Bind(*m_reverbWet, {S::Reverb, 30, 0});
    Listen(true);
    // The focus moved while the panel is open: Cancel goes back to this
    // track's values as they are now, never to another track's.
    if (isVisible())
        TakeSnapshot();
    // The presets decide how wide the one-row arrangement must be.
    if (!getBounds().isEmpty())
        resized();
}

// Maps a box back to its effect; any other box gives Unknown, which comboBoxChanged ignores.
ParamSource TrackFxComponent::SourceOf(juce::ComboBox* box) const
{
    if (box == m_compCombo.get())
        return ParamSource::Compressor;
    if (box == m_distCombo.get())
        return ParamSource::Distortion;
    if (box == m_reverbCombo.get())
        return ParamSource::Reverb;
    if (box == m_eqCombo.get())
        return ParamSource::EQ;
    return ParamSource::Unknown;
}

void TrackFxComponent::comboBoxChanged(juce::ComboBox* box)
{
    const auto source = SourceOf(box);
    if (m_controller == nullptr || m_track < 0 || source == ParamSource::Unknown)
        return;
    // Forwards the box's shown name, or an empty string when nothing is selected.
    m_controller->SetTrackPreset(m_track, source, SelectedText(*box));
}

Result TrackFxComponent::DefaultsRestored()
{
    // Selects each box's first preset with an async notification, so comboBoxChanged runs later on
    // the message thread and forwards it only while the listeners are attached.
    for (auto* c : {m_compCombo.get(), m_distCombo.get(), m_reverbCombo.get(), m_eqCombo.get()})
        c->setSelectedId(1, juce::sendNotificationAsync);
    // Always Ok.
    return Ok;
}

void TrackFxComponent::visibilityChanged()
{
    // Taken on every show, so Cancel returns to the values from when the panel last opened.
    if (isVisible())
        TakeSnapshot();
}

void TrackFxComponent::TakeSnapshot()
{
    // Slider values and the boxes' selected IDs, where ID 0 means no selection.
    m_snapshot = {m_volume->getValue(), m_pan->getValue(), m_compStrength->getValue(), m_distIntensity->getValue(),
                  m_tone->getValue(), m_reverbWet->getValue(), m_compCombo->getSelectedId(),
                  m_distCombo->getSelectedId(), m_reverbCombo->getSelectedId(), m_eqCombo->getSelectedId()};
}

void TrackFxComponent::CancelClicked()
{
    // Each preset box is set before its knob, so a knob's snapshot value is applied after its
    // preset is chosen; sync notifications deliver each change through comboBoxChanged before the
    // next line runs.
    const auto s = m_snapshot;
    m_volume->setValue(s.volume, juce::sendNotificationSync);
    m_pan->setValue(s.pan, juce::sendNotificationSync);
    m_compCombo->setSelectedId(s.comp, juce::sendNotificationSync);
    m_compStrength->setValue(s.strength, juce::sendNotificationSync);
    m_distCombo->setSelectedId(s.dist, juce::sendNotificationSync);
    m_distIntensity->setValue(s.intensity, juce::sendNotificationSync);
    m_tone->setValue(s.tone, juce::sendNotificationSync);
    m_reverbCombo->setSelectedId(s.reverb, juce::sendNotificationSync);
    m_reverbWet->setValue(s.wet, juce::sendNotificationSync);
    m_eqCombo->setSelectedId(s.eq, juce::sendNotificationSync);
}

void TrackFxComponent::paint(juce::Graphics& g)
{
    ideaview::PaintPanel(g, getLocalBounds());
}

TrackFxComponent::WideColumns TrackFxComponent::GetWideColumns() const
{
    // Minimum widths: 70 for the caption column, 50 for each knob column.
    return {CaptionWidth({m_volumeLabel.get(), m_panLabel.get(), m_eqLabel.get()}, 70),
            CaptionWidth({m_distLabel.get(), m_intensityLabel.get(), m_compLabel.get(), m_strengthLabel.get()}, 50),
            CaptionWidth({m_toneLabel.get()}, 50), CaptionWidth({m_wetDryLabel.get(), m_reverbLabel.get()}, 50)};
}

int TrackFxComponent::WideLayoutWidth() const
{
    // Captions, sliders, then from the right edge in: a gap, the reverb's
    // box, its knob, the tone knob, the compressor's and distortion's boxes
    // and their knobs, each after a gap.
    const auto c = GetWideColumns();
    // Example: captions 76, sliders 120, knobs 74, two boxes of 100, tone 50, reverb 62 and six
    // 5-pixel gaps give 612.
    return c.captions + SliderColumnWidth(*m_eqCombo) + c.knobs + kWideBox + c.tone + c.reverb + kWideBox
           + 6 * kWideGap;
}

bool TrackFxComponent::UsesTallLayout(int width, int height) const
{
    // Tall above 329 pixels high or below the one-row width; with a one-row width of 612, 700 by
    // 300 is one-row, while 600 by 300 and 700 by 400 are tall.
    return height > 329 || width < WideLayoutWidth();
}

void TrackFxComponent::resized()
{
    if (!UsesTallLayout(getWidth(), getHeight()))
    {
        // The one-row arrangement has a single set of sizes, so it is laid out once.
        PlaceButtons(LayoutWide());
        return;
    }
    // Cancel and Save go under the controls: a panel too low for them
    // there with the roomy rows and knobs uses the compact ones.
    auto block = LayoutTall(kRoomy.row, kRoomy.knob, kRoomy.knobGap);
    // Example: a 320-high panel whose roomy block ends at 280 needs 280 + 59 = 339 > 320, so the
    // compact set is laid out again over every bound.
    if (block.getBottom() + kButtonRow > getHeight())
        block = LayoutTall(kCompact.row, kCompact.knob, kCompact.knobGap);
    PlaceButtons(block);
}

juce::Rectangle<int> TrackFxComponent::LayoutTall(int rowHeight, int knobSize, int knobGap)
{
    // The captions under the knobs show only above 334 pixels high; the ones above the knobs
    // always show.
    const bool withCaptions = getHeight() > 334;
    // A narrow panel less a 5-pixel right margin; a wider one a block of at
    // most the panel block width in its middle.
    auto area = getLocalBounds().withTrimmedRight(juce::jmin(5, getWidth()));
    // Example: a 340-wide panel uses x 0 to 335; from 351 up the block is min(width - 20,
    // kPanelBlockWidth) wide, centred.
    if (getWidth() >= 351)
        area = getLocalBounds().withSizeKeepingCentre(juce::jmin(getWidth() - 20, ideaview::kPanelBlockWidth),
                                                      getHeight());
    const auto block = area;
    const int caption = CaptionWidth({m_volumeLabel.get(), m_panLabel.get(), m_eqLabel.get()}, 70);
    // Each row: a 5-pixel gap, the caption at the left and the control in the rest, or at most
    // maxControl wide when it is positive.
    auto row = [&](juce::Label& label, juce::Component& control, int maxControl) {
        Gap(area, 5);
        auto r = Take(area, rowHeight);
        label.setBounds(TakeLeft(r, caption));
        control.setBounds(maxControl > 0 ? TakeLeft(r, maxControl) : r);
    };
    row(*m_volumeLabel, *m_volume, 0);
    row(*m_panLabel, *m_pan, 0);
    row(*m_eqLabel, *m_eqCombo, 170); // wide enough for "Bright and Loud" beside the arrow
    Gap(area, knobGap);
    // Takes knobSize of height from the column and centres a square knob in it, cut to the cell: a
    // 40-wide column with a 50-pixel knob gives a 40 by 50 knob.
    const auto knobCell = [knobSize](juce::Rectangle<int>& col) {
        auto cell = Take(col, knobSize);
        return juce::Rectangle<int>(knobSize, knobSize).withCentre(cell.getCentre()).getIntersection(cell);
    };
    // Compressor over distortion at the left, each knob under its name.
    auto left = TakeLeft(area, CaptionWidth({m_compLabel.get(), m_strengthLabel.get(), m_distLabel.get(),
                                             m_intensityLabel.get()}, 70));
    m_compLabel->setBounds(Take(left, 20));
    m_compStrength->setBounds(knobCell(left));
    m_strengthLabel->setVisible(withCaptions);
    if (withCaptions)
        m_strengthLabel->setBounds(Take(left, 20));
    Gap(left, 5);
    // The distortion caption's top, used to line up its preset box and the tone knob.
    const int distTop = left.getY();
    m_distLabel->setBounds(Take(left, 20));
    m_distIntensity->setBounds(knobCell(left));
    m_intensityLabel->setVisible(withCaptions);
    if (withCaptions)
        m_intensityLabel->setBounds(Take(left, 20));
    int bottom = left.getY();
    // Their preset boxes beside them, the distortion's level with its name.
    auto combos = TakeLeft(area, int(area.getWidth() * 0.4));
    m_compCombo->setBounds(Take(combos, rowHeight));
    // Moves the boxes' top down to distTop, never above where it already is and never past the
    // column's bottom.
    combos.setTop(juce::jmin(juce::jmax(combos.getY(), distTop), combos.getBottom()));
    m_distCombo->setBounds(Take(combos, rowHeight));
    area.removeFromLeft(juce::jmin(5, area.getWidth()));
    // The reverb knob with its preset box; under it, in the distortion's
    // row, the distortion's tone knob.
    auto reverbCol = TakeLeft(area, CaptionWidth({m_wetDryLabel.get(), m_reverbLabel.get(), m_toneLabel.get()}, 50));
    m_reverbLabel->setBounds(Take(reverbCol, 20));
    m_reverbWet->setBounds(knobCell(reverbCol));
    m_wetDryLabel->setVisible(withCaptions);
    if (withCaptions)
        m_wetDryLabel->setBounds(Take(reverbCol, 20));
    // The reverb box takes the top of what remains right of the reverb column.
    m_reverbCombo->setBounds(Take(area, rowHeight));
    // The tone knob drops to the distortion's level in the reverb column; a column already below
    // distTop stays where it is.
    reverbCol.setTop(juce::jmin(juce::jmax(reverbCol.getY(), distTop), reverbCol.getBottom()));
    m_toneLabel->setBounds(Take(reverbCol, 20));
    m_tone->setBounds(knobCell(reverbCol));
    // bottom ends as the lowest of the left column, the distortion box and the tone knob.
    for (juce::Component* c : {(juce::Component*) m_distCombo.get(), (juce::Component*) m_tone.get()})
        bottom = std::max(bottom, c->getBottom());
    // The block keeps its left, right and top; only its bottom moves up to the lowest control.
    return block.withBottom(bottom);
}

juce::Rectangle<int> TrackFxComponent::LayoutWide()
{
    // The captions under the knobs show only above 189 pixels high.
    const bool withCaptions = getHeight() > 189;
    const auto columns = GetWideColumns();
    auto area = getLocalBounds();
    // Example: a 900-wide panel with a one-row width of 612 is laid out in a centred 650 block
    // starting at x 125.
    const int widest = std::max(kWideBlock, WideLayoutWidth());
    if (area.getWidth() > widest)
        area = area.withSizeKeepingCentre(widest, area.getHeight());
    const auto block = area;
    Gap(area, 5);
    auto labels = TakeLeft(area, columns.captions);
    m_volumeLabel->setBounds(Take(labels, 40));
    Gap(labels, 5);
    m_panLabel->setBounds(Take(labels, 40));
    Gap(labels, 5);
    m_eqLabel->setBounds(Take(labels, 40));

    // From the right edge inward, each after a 5-pixel gap: reverb box, reverb column, tone
    // column, preset boxes and knobs; the sliders get the middle that is left.
    TakeRight(area, 5);
    auto reverbCombo = TakeRight(area, kWideBox);
    m_reverbCombo->setBounds(Take(reverbCombo, 40));
    TakeRight(area, 5);
    auto reverbCol = TakeRight(area, columns.reverb);
    m_reverbLabel->setBounds(Take(reverbCol, 20));
    // A 50 by 50 knob centred in a 50-high cell of the column.
    m_reverbWet->setBounds(juce::Rectangle<int>(50, 50).withCentre(Take(reverbCol, 50).getCentre()));
    m_wetDryLabel->setVisible(withCaptions);
    if (withCaptions)
        m_wetDryLabel->setBounds(Take(reverbCol, 20));
    // The tone knob has a column of its own beside the reverb knob, so it
    // never reaches down to Cancel and Save.
    TakeRight(area, 5);
    auto toneCol = TakeRight(area, columns.tone);
    m_toneLabel->setBounds(Take(toneCol, 20));
    m_tone->setBounds(juce::Rectangle<int>(50, 50).withCentre(Take(toneCol, 50).getCentre()));
    TakeRight(area, 5);
    auto combos = TakeRight(area, kWideBox);
    m_distCombo->setBounds(Take(combos, 40));
    // The gap is 50 exactly when the captions show, keeping the compressor's box near its caption:
    // with captions the caption starts at y 100 and the box at 95; without them at 80 and 75.
    Gap(combos, getHeight() < 190 ? 30 : 50);
    m_compCombo->setBounds(Take(combos, 40));
    TakeRight(area, 5);
    auto knobs = TakeRight(area, columns.knobs);
    const auto knobIn = [](juce::Rectangle<int> cell) { return juce::Rectangle<int>(50, 50).withCentre(cell.getCentre()); };
    m_distLabel->setBounds(Take(knobs, 20));
    m_distIntensity->setBounds(knobIn(Take(knobs, 50)));
    m_intensityLabel->setVisible(withCaptions);
    if (withCaptions)
        m_intensityLabel->setBounds(Take(knobs, 20));
    Gap(knobs, 5);
    m_compLabel->setBounds(Take(knobs, 20));
    m_compStrength->setBounds(knobIn(Take(knobs, 50)));
    m_strengthLabel->setVisible(withCaptions);
    if (withCaptions)
        m_strengthLabel->setBounds(Take(knobs, 20));
    // The sliders' column is not checked; it takes three 40-pixel rows with 5-pixel gaps, as the
    // caption column does, so both end at the same y.
    const int bottom = std::max({knobs.getY(), m_compCombo->getBottom(), labels.getY()});
    TakeRight(area, 5);
    m_volume->setBounds(Take(area, 40));
    Gap(area, 5);
    m_pan->setBounds(Take(area, 40));
    Gap(area, 5);
    m_eqCombo->setBounds(Take(area, 40));
    return block.withTrimmedRight(5).withBottom(bottom); // the reverb box ends 5 pixels in
}

void TrackFxComponent::PlaceButtons(juce::Rectangle<int> block)
{
    // Side by side they join at their flat ends.
    m_cancel->m_flatEnds = 2;
    m_save->m_flatEnds = 1;
    // First placement under the block; the steps below move the buttons only where something
    // overlaps them.
    PlaceButtonsUnder(block, block.getBottom());
    // Beside the lowest controls (a low panel), a preset box that reaches
    // into Cancel moves both buttons to its right.
    const auto cancel = m_cancel->getBounds();
    // Only the first box that overlaps Cancel counts; e.g. a block ending at 600 and a box ending
    // at 300 give w 150, Cancel from 305 and Save from 455, each 145 wide.
    for (auto* combo : {m_distCombo.get(), m_compCombo.get()})
    {
        const auto b = combo->getBounds();
        if (!b.isEmpty() && b.intersects(cancel))
        {
            const int r = b.getRight();
            const int w = (block.getRight() - r) / 2;
            m_cancel->setBounds(r + 5, cancel.getY(), w - 5, cancel.getHeight());
            m_save->setBounds(r + w + 5, cancel.getY(), w - 5, cancel.getHeight());
            break;
        }
    }
    // A panel too low for them under the knobs even with the compact rows
    // (a small window's): beside the tone knob when there is room for both
    // side by side, else one above the other under the reverb's preset box.
    auto inTheWay = [this] {
        for (auto* c : getChildren())
            if (c != m_cancel.get() && c != m_save.get() && c->isVisible() && !c->getBounds().isEmpty()
                && dynamic_cast<juce::Label*>(c) == nullptr
                && (c->getBounds().intersects(m_cancel->getBounds()) || c->getBounds().intersects(m_save->getBounds())))
                return true;
        return false;
    };
    // The fallbacks apply only to the tall layout and only while something still overlaps the
    // buttons.
    if (!UsesTallLayout(getWidth(), getHeight()) || !inTheWay())
        return;
    constexpr int minWidth = 64, maxWidth = 88, height = 44, gap = 10;
    const int bottom = getHeight() - 5;
    const int left = m_tone->getRight() + gap;
    const int right = block.getRight();
    // Example: a tone knob ending at x 200 in a block ending at 420 gives left 210 and 210 ≥ 138,
    // so w = min(88, 100) = 88, Save spans 332 to 420 and Cancel 234 to 322.
    if (right - left >= 2 * minWidth + gap)
    {
        const int w = juce::jmin(maxWidth, (right - left - gap) / 2);
        m_save->setBounds(right - w, bottom - height, w, height);
        m_cancel->setBounds(right - 2 * w - gap, bottom - height, w, height);
        return;
    }
    const auto column = juce::Rectangle<int>::leftTopRightBottom(m_reverbCombo->getX(), m_reverbCombo->getBottom() + gap,
                                                                 right, bottom);
    // Two rows 8 pixels apart: an 80-high column gives h 36, Save 36 up from the bottom and Cancel
    // 80 up.
    const int h = juce::jmin(height, (column.getHeight() - 8) / 2);
    m_cancel->m_flatEnds = 0; // one above the other, both round
    m_save->m_flatEnds = 0;
    m_save->setBounds(column.getX(), bottom - h, column.getWidth(), h);
    m_cancel->setBounds(column.getX(), bottom - 2 * h - 8, column.getWidth(), h);
}

// =============================================================================
MasterFxComponent::MasterFxComponent()
{
    using J = juce::Justification;
    m_volumeLabel = ideaview::MakeLabel("Master Volume", J::centredLeft);
    m_eqLabel = ideaview::MakeLabel("Master EQ Curve", J::centredLeft);
    m_reverbLabel = ideaview::MakeLabel("Reverb", J::centred);
    m_wetDryLabel = ideaview::MakeLabel("Wet/Dry", J::centred);
    m_limiterLabel = ideaview::MakeLabel("Limiter", J::centred);
    m_strengthLabel = ideaview::MakeLabel("Strength", J::centred);
    m_volume = ideaview::MakeHorizontalSlider({});
    m_wet = ideaview::MakeKnob();
    m_strength = ideaview::MakeKnob();
    // The three boxes share one name; comboBoxChanged tells them apart by pointer.
    m_eqCombo = std::make_unique<juce::ComboBox>("FxCombo");
    m_reverbCombo = std::make_unique<juce::ComboBox>("FxCombo");
    m_limiterCombo = std::make_unique<juce::ComboBox>("FxCombo");
    for (auto* l : {m_volumeLabel.get(), m_eqLabel.get(), m_reverbLabel.get(), m_wetDryLabel.get(),
                    m_limiterLabel.get(), m_strengthLabel.get()})
        addAndMakeVisible(*l);
    for (auto* s : {m_volume.get(), m_wet.get(), m_strength.get()})
        addAndMakeVisible(*s);
    for (auto* c : {m_eqCombo.get(), m_reverbCombo.get(), m_limiterCombo.get()})
    {
        c->setJustificationType(juce::Justification::centredLeft);
        // This panel listens from construction on, so every later selection change, including the
        // async ones from DefaultsRestored, reaches comboBoxChanged.
        c->addListener(this);
        addAndMakeVisible(*c);
    }
    setOpaque(true);
}

MasterFxComponent::~MasterFxComponent()
{
    for (auto* c : {m_eqCombo.get(), m_reverbCombo.get(), m_limiterCombo.get()})
        c->removeListener(this);
    // Each slider is detached from its parameter before the slider is destroyed.
    for (auto* s : {m_volume.get(), m_wet.get(), m_strength.get()})
        s->setParameter(nullptr);
}

void MasterFxComponent::Bind(ParameterSlider& slider, UPID upid)
{
    IProcessorParameter* p = nullptr;
    // A failed lookup binds nullptr; the slider is enabled in either case.
    if (m_controller->GetMasterParameter(upid, &p) != Ok)
        p = nullptr;
    slider.setParameter(p);
    slider.setEnabled(true);
}

void MasterFxComponent::FillCombo(juce::ComboBox& box, ParamSource source)
{
    std::vector<std::string> names;
    const auto r = m_controller->GetIdeaPresets(source, names);
    std::string current;
    // The current preset is asked for only when the listing succeeded; otherwise FillPresetCombo
    // disables the box.
    if (r == Ok)
        m_controller->GetIdeaCurrentPreset(source, current);
    ideaview::FillPresetCombo(box, r, names, current);
}

void MasterFxComponent::OnModelLoaded()
{
    // Nothing is bound or filled without a controller.
    if (m_controller == nullptr)
        return;
    using S = ParamSource;
    Bind(*m_volume, {S::Processor, 6, 0});
    FillCombo(*m_eqCombo, S::EQ);
    FillCombo(*m_reverbCombo, S::Reverb);
    Bind(*m_wet, {S::Reverb, 30, 0});
    FillCombo(*m_limiterCombo, S::Limiter);
    Bind(*m_strength, {S::Limiter, 20, 0});
    // The presets decide how wide the one-row arrangement must be.
    if (!getBounds().isEmpty())
        resized();
}

// Undoes OnModelLoaded: sliders disabled and detached, boxes emptied without notification.
void MasterFxComponent::UnloadModel()
{
    for (auto* s : {m_volume.get(), m_wet.get(), m_strength.get()})
    {
        s->setEnabled(false);
        s->setParameter(nullptr);
    }
    for (auto* c : {m_eqCombo.get(), m_reverbCombo.get(), m_limiterCombo.get()})
    {
        c->setEnabled(false);
        c->clear(juce::dontSendNotification);
    }
}

void MasterFxComponent::comboBoxChanged(juce::ComboBox* box)
{
    if (m_controller == nullptr)
        return;
    // Any other box returns without calling the controller.
    ParamSource source = ParamSource::Unknown;
    if (box == m_eqCombo.get())
        source = ParamSource::EQ;
    else if (box == m_reverbCombo.get())
        source = ParamSource::Reverb;
    else if (box == m_limiterCombo.get())
        source = ParamSource::Limiter;
    else
        return;
    m_controller->SetIdeaPreset(source, SelectedText(*box));
}

Result MasterFxComponent::DefaultsRestored()
{
    m_reverbCombo->setSelectedId(1, juce::sendNotificationAsync);
    m_eqCombo->setSelectedId(1, juce::sendNotificationAsync);
    // The limiter box gets its second preset, the others their first; the async notifications
    // reach comboBoxChanged later on the message thread.
    m_limiterCombo->setSelectedId(2, juce::sendNotificationAsync);
    return Ok;
}

void MasterFxComponent::visibilityChanged()
{
    // Taken on every show, so Cancel returns to the values from when the panel last opened.
    if (isVisible())
        m_snapshot = {m_volume->getValue(),        m_wet->getValue(),           m_strength->getValue(),
                      m_eqCombo->getSelectedId(), m_reverbCombo->getSelectedId(), m_limiterCombo->getSelectedId()};
}

void MasterFxComponent::CancelClicked()
{
    // Each preset box is set before its knob, so a knob's snapshot value is applied after its
    // preset is chosen.
    const auto s = m_snapshot;
    m_volume->setValue(s.volume, juce::sendNotificationSync);
    m_eqCombo->setSelectedId(s.eq, juce::sendNotificationSync);
    m_reverbCombo->setSelectedId(s.reverb, juce::sendNotificationSync);
    m_wet->setValue(s.wet, juce::sendNotificationSync);
    m_limiterCombo->setSelectedId(s.limiter, juce::sendNotificationSync);
    m_strength->setValue(s.strength, juce::sendNotificationSync);
}

void MasterFxComponent::paint(juce::Graphics& g)
{
    ideaview::PaintPanel(g, getLocalBounds());
}

MasterFxComponent::WideColumns MasterFxComponent::GetWideColumns() const
{
    // Minimum widths: 70 for the caption column, 50 for each knob column.
    return {CaptionWidth({m_volumeLabel.get(), m_eqLabel.get()}, 70),
            CaptionWidth({m_strengthLabel.get(), m_limiterLabel.get()}, 50),
            CaptionWidth({m_wetDryLabel.get(), m_reverbLabel.get()}, 50)};
}

int MasterFxComponent::WideLayoutWidth() const
{
    // Captions, sliders, then from the right edge in: a gap, the reverb's
    // box, its knob, the limiter's box and its knob, each after a gap.
    const auto c = GetWideColumns();
    // Example: captions 110, sliders 120, limiter 60, two boxes of 100, reverb 62 and five 5-pixel
    // gaps give 577.
    return c.captions + SliderColumnWidth(*m_eqCombo) + c.limiter + kWideBox + c.reverb + kWideBox + 5 * kWideGap;
}

bool MasterFxComponent::UsesTallLayout(int width, int height) const
{
    // Tall above 329 pixels high or below the one-row width, as for the track panel.
    return height > 329 || width < WideLayoutWidth();
}

void MasterFxComponent::resized()
{
    if (!UsesTallLayout(getWidth(), getHeight()))
    {
        // LayoutWide places Cancel and Save itself.
        LayoutWide();
        return;
    }
    // Cancel and Save go under the controls: a panel too low for them there
    // with the roomy rows and knobs uses the compact ones.
    auto block = LayoutTall(kRoomy.row, kRoomy.knob, kRoomy.knobGap);
    if (block.getBottom() + kButtonRow > getHeight())
        block = LayoutTall(kCompact.row, kCompact.knob, kCompact.knobGap);
    // The buttons go straight under the block, with none of the track panel's later moves.
    PlaceButtonsUnder(block, block.getBottom());
}

void MasterFxComponent::LayoutWide()
{
    // Every caption is always placed here; none is hidden on a low panel.
    const auto columns = GetWideColumns();
    auto area = getLocalBounds();
    const int widest = std::max(kWideBlock, WideLayoutWidth());
    if (area.getWidth() > widest)
        area = area.withSizeKeepingCentre(widest, area.getHeight());
    const auto block = area;
    Gap(area, 5);
    auto labels = TakeLeft(area, columns.captions);
    m_volumeLabel->setBounds(Take(labels, kWideRow));
    Gap(labels, 10);
    m_eqLabel->setBounds(Take(labels, kWideRow));
    TakeRight(area, kWideGap);
    auto c = TakeRight(area, kWideBox);
    m_reverbCombo->setBounds(Take(c, kWideRow));
    TakeRight(area, kWideGap);
    auto col = TakeRight(area, columns.reverb);
    m_reverbLabel->setBounds(Take(col, 20));
    // The knob takes the whole 50-high cell at the column's full width rather than a centred
    // square.
    m_wet->setBounds(Take(col, 50));
    m_wetDryLabel->setBounds(Take(col, 20));
    TakeRight(area, kWideGap);
    c = TakeRight(area, kWideBox);
    m_limiterCombo->setBounds(Take(c, kWideRow));
    TakeRight(area, kWideGap);
    col = TakeRight(area, columns.limiter);
    m_limiterLabel->setBounds(Take(col, 20));
    m_strength->setBounds(Take(col, 50));
    m_strengthLabel->setBounds(Take(col, 20));
    TakeRight(area, kWideGap);
    m_volume->setBounds(Take(area, kWideRow));
    Gap(area, 10);
    // col is the limiter column by now, so the buttons go under the lowest of the caption column,
    // the limiter column and the EQ box.
    m_eqCombo->setBounds(Take(area, kWideRow));
    // The reverb box ends 5 pixels in from the block's edge.
    PlaceButtonsUnder(block.withTrimmedRight(kWideGap), std::max({labels.getY(), col.getY(), m_eqCombo->getBottom()}));
}

juce::Rectangle<int> MasterFxComponent::LayoutTall(int rowHeight, int knobSize, int knobGap)
{
    // A narrow panel less a 5-pixel right margin; a wider one a block of at
    // most the panel block width in its middle.
    auto area = getLocalBounds().withTrimmedRight(juce::jmin(5, getWidth()));
    // Centring starts at 301 pixels wide here, against 351 for the track panel.
    if (getWidth() >= 301)
        area = getLocalBounds().withSizeKeepingCentre(juce::jmin(getWidth() - 20, ideaview::kPanelBlockWidth),
                                                      getHeight());
    const auto block = area;
    // The caption column is as wide as "Master EQ Curve" needs, leaving the
    // controls at least 120 pixels.
    const int caption = CaptionWidth({m_volumeLabel.get(), m_eqLabel.get()}, 70);
    // Example: in a 300-wide area a caption needing 110 gets 110; in a 170-wide area min(110, 50)
    // = 50 is raised to the 70 floor.
    const int captionWidth = juce::jmax(70, juce::jmin(caption, area.getWidth() - 120));
    // 5 pixels between rows with the compact 30-pixel rows, 10 with the roomy 40-pixel ones.
    const int rowGap = rowHeight < 40 ? 5 : 10;
    Gap(area, rowGap);
    auto r = Take(area, rowHeight);
    m_volumeLabel->setBounds(TakeLeft(r, captionWidth));
    m_volume->setBounds(r);
    Gap(area, rowGap);
    r = Take(area, rowHeight);
    m_eqLabel->setBounds(TakeLeft(r, captionWidth));
    m_eqCombo->setBounds(r);
    Gap(area, knobGap + 5);
    const auto knobCell = [knobSize](juce::Rectangle<int>& col) {
        auto cell = Take(col, knobSize);
        return juce::Rectangle<int>(knobSize, knobSize).withCentre(cell.getCentre()).getIntersection(cell);
    };
    // The knobs under the captions, each effect's preset box beside its
    // knob in the controls' column.
    auto col = TakeLeft(area, juce::jmax(captionWidth, CaptionWidth({m_limiterLabel.get(), m_strengthLabel.get(),
                                                                      m_reverbLabel.get(), m_wetDryLabel.get()}, 70)));
    const int limiterTop = col.getY();
    m_limiterLabel->setBounds(Take(col, 20));
    m_strength->setBounds(knobCell(col));
    m_strengthLabel->setBounds(Take(col, 20));
    Gap(col, 10);
    const int reverbTop = col.getY();
    m_reverbLabel->setBounds(Take(col, 20));
    m_wet->setBounds(knobCell(col));
    m_wetDryLabel->setBounds(Take(col, 20));
    const auto combos = area;
    // Each box starts level with its effect's caption, rowHeight high and cut to the controls'
    // column.
    m_limiterCombo->setBounds(combos.withY(limiterTop).withHeight(rowHeight).getIntersection(combos));
    m_reverbCombo->setBounds(combos.withY(reverbTop).withHeight(rowHeight).getIntersection(combos));
    // The block ends at the lower of the knob column and the reverb box.
    return block.withBottom(std::max(col.getY(), m_reverbCombo->getBottom()));
}
} // namespace td
