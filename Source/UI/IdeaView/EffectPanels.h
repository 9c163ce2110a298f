#pragma once

// The idea page's effect panels: the focused track's mix and effects
// (TrackFxComponent) and the idea's master bus (MasterFxComponent). Sliders
// are bound to parameters; the preset combo boxes go through the controller
// by name. Both take a snapshot when shown and restore it on Cancel.

#include "Controller/ITDController.h"
#include "UI/IdeaView/ParameterWidgets.h"
#include "UI/IdeaView/ViewportPanels.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>
#include <string>
#include <vector>

namespace td
{
// Shared helpers of the panels.
namespace ideaview
{
std::unique_ptr<juce::Label> MakeLabel(const juce::String& text, juce::Justification justification);
std::unique_ptr<ParameterSlider> MakeKnob();
std::unique_ptr<ParameterSlider> MakeHorizontalSlider(const juce::String& name);
// Fills a combo box with preset names (ids 1, 2, ...) and selects the last
// name equal to `current`, without notification; disables it on failure.
void FillPresetCombo(juce::ComboBox& box, Result listResult, const std::vector<std::string>& names,
                     const std::string& current);
void PaintPanel(juce::Graphics& g, juce::Rectangle<int> bounds);
} // namespace ideaview

class TrackFxComponent : public juce::ComboBox::Listener, public ViewportChild
{
public:
    TrackFxComponent();
    ~TrackFxComponent() override;

    void SetController(ITDController* controller) { m_controller = controller; }
    void SetTrack(int track);
    int GetTrack() const noexcept { return m_track; }
    void UnloadModel() { SetTrack(-1); }
    Result DefaultsRestored();

    void comboBoxChanged(juce::ComboBox* box) override;
    void resized() override;
    void paint(juce::Graphics& g) override;
    void visibilityChanged() override;
    void CancelClicked() override;

    // True when the tall (or narrow) arrangement is used at this size: in a
    // tall panel, and in a low one narrower than the one-row arrangement
    // needs (WideLayoutWidth).
    bool UsesTallLayout(int width, int height) const;
    // The width the one-row arrangement needs: its captions, sliders long
    // enough to drag and an EQ box showing its longest preset whole, and
    // the columns of knobs and preset boxes beside them.
    int WideLayoutWidth() const;

    ParameterSlider& Volume() { return *m_volume; }
    ParameterSlider& Pan() { return *m_pan; }
    ParameterSlider& Strength() { return *m_compStrength; }
    ParameterSlider& Intensity() { return *m_distIntensity; }
    ParameterSlider& Tone() { return *m_tone; }
    ParameterSlider& WetDry() { return *m_reverbWet; }
    juce::ComboBox& CompCombo() { return *m_compCombo; }
    juce::ComboBox& DistCombo() { return *m_distCombo; }
    juce::ComboBox& ReverbCombo() { return *m_reverbCombo; }
    juce::ComboBox& EqCombo() { return *m_eqCombo; }
    juce::Label& StrengthLabel() { return *m_strengthLabel; }
    juce::Label& IntensityLabel() { return *m_intensityLabel; }
    juce::Label& WetDryLabel() { return *m_wetDryLabel; }

private:
    void TakeSnapshot();
    void Listen(bool on);
    void FillCombo(juce::ComboBox& box, ParamSource source);
    void Bind(ParameterSlider& slider, UPID upid);
    // Each places the controls and returns the block they take: its
    // width, and from the panel's top down to the lowest control.
    juce::Rectangle<int> LayoutTall(int rowHeight, int knobSize, int knobGap);
    juce::Rectangle<int> LayoutWide();
    // The one-row arrangement's column widths: captions, knobs (compressor
    // over distortion), the tone knob and the reverb knob.
    struct WideColumns
    {
        int captions, knobs, tone, reverb;
    };
    WideColumns GetWideColumns() const;
    void PlaceButtons(juce::Rectangle<int> block);
    ParamSource SourceOf(juce::ComboBox* box) const;

    ITDController* m_controller = nullptr;
    int m_track = -1;
    bool m_listening = false;
    std::unique_ptr<juce::Label> m_volumeLabel, m_panLabel, m_compLabel, m_strengthLabel, m_distLabel,
        m_intensityLabel, m_toneLabel, m_reverbLabel, m_wetDryLabel, m_eqLabel;
    std::unique_ptr<ParameterSlider> m_volume, m_pan, m_compStrength, m_distIntensity, m_tone, m_reverbWet;
    std::unique_ptr<juce::ComboBox> m_compCombo, m_distCombo, m_reverbCombo, m_eqCombo;

    struct Snapshot
    {
        double volume = 0, pan = 0, strength = 0, intensity = 0, tone = 0, wet = 0;
        int comp = 0, dist = 0, reverb = 0, eq = 0;
    } m_snapshot;
};

class MasterFxComponent : public juce::ComboBox::Listener, public ViewportChild
{
public:
    MasterFxComponent();
    ~MasterFxComponent() override;

    void SetController(ITDController* controller) { m_controller = controller; }
    void OnModelLoaded();
    void UnloadModel();
    Result DefaultsRestored();

    void comboBoxChanged(juce::ComboBox* box) override;
    void resized() override;
    void paint(juce::Graphics& g) override;
    void visibilityChanged() override;
    void CancelClicked() override;

    // As the track panel's: the tall arrangement in a tall panel and in a
    // low one narrower than the one-row arrangement needs.
    bool UsesTallLayout(int width, int height) const;
    int WideLayoutWidth() const;

    ParameterSlider& Volume() { return *m_volume; }
    ParameterSlider& WetDry() { return *m_wet; }
    ParameterSlider& Strength() { return *m_strength; }
    juce::ComboBox& EqCombo() { return *m_eqCombo; }
    juce::ComboBox& ReverbCombo() { return *m_reverbCombo; }
    juce::ComboBox& LimiterCombo() { return *m_limiterCombo; }

private:
    void FillCombo(juce::ComboBox& box, ParamSource source);
    void Bind(ParameterSlider& slider, UPID upid);
    // Places the controls of the tall arrangement and returns the block
    // they take: its width, and from the panel's top down to the lowest.
    juce::Rectangle<int> LayoutTall(int rowHeight, int knobSize, int knobGap);
    void LayoutWide();
    // The one-row arrangement's column widths: captions, the limiter's knob
    // and the reverb's knob.
    struct WideColumns
    {
        int captions, limiter, reverb;
    };
    WideColumns GetWideColumns() const;

    ITDController* m_controller = nullptr;
    std::unique_ptr<juce::Label> m_volumeLabel, m_eqLabel, m_reverbLabel, m_wetDryLabel, m_limiterLabel,
        m_strengthLabel;
    std::unique_ptr<ParameterSlider> m_volume, m_wet, m_strength;
    std::unique_ptr<juce::ComboBox> m_eqCombo, m_reverbCombo, m_limiterCombo;

    struct Snapshot
    {
        double volume = 0, wet = 0, strength = 0;
        int eq = 0, reverb = 0, limiter = 0;
    } m_snapshot;
};
} // namespace td
