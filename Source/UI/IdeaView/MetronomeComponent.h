#pragma once

// The metronome panel of the idea page: on/off, click or drum pattern,
// tempo, time signature, count-in, volume and snapping to beats. Tempo and
// time signature can only be changed while the idea holds no audio. The
// drum pattern exists for 4/4 only.

#include "Controller/ITDController.h"
#include "UI/IdeaView/ParameterWidgets.h"
#include "UI/IdeaView/ViewportPanels.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

namespace td
{
class MetronomeComponent : public juce::ComboBox::Listener,
                           public juce::Slider::Listener,
                           public IProcessorParameter::UIListener,
                           public ViewportChild
{
public:
    MetronomeComponent();
    ~MetronomeComponent() override;

    ITDController* m_controller = nullptr;

    void OnModelLoaded();
    void UnloadModel();

    void comboBoxChanged(juce::ComboBox* box) override;
    void sliderValueChanged(juce::Slider* slider) override;
    void buttonClicked(juce::Button* button) override;
    void parameterChangedAsync(UPID upid, double value) override;
    void visibilityChanged() override;
    void CancelClicked() override;
    void paint(juce::Graphics& g) override;
    void resized() override;

    // True when the area above the bottom row uses the low arrangement.
    static bool UsesLowLayout(int areaHeight) noexcept { return areaHeight < 251; }
    // The widest the rows with Cancel and Save get in a large panel, and
    // the widest a row's control gets in a single column.
    static constexpr int kBlockWidth = ideaview::kPanelBlockWidth;
    static constexpr int kControlWidth = 200;
    // What a control gets beside its caption in the low arrangement's cells.
    static constexpr int kLowControlWidth = 90;
    // The least a row's control keeps beside its caption.
    static constexpr int kLeastControlWidth = 70;
    // The narrowest panel that gets the low arrangement's four cells a row:
    // each cell holds a caption on at most two lines and the least control.
    int LowLayoutWidth() const;

    ParameterToggleButton& EnableToggle() { return *m_enable; }
    ParameterComboBox& StyleCombo() { return *m_style; }
    ParameterComboBox& NoteCombo() { return *m_note; }
    ParameterSlider& Tempo() { return *m_tempo; }
    ParameterSlider& Beats() { return *m_beats; }
    ParameterSlider& CountIn() { return *m_countIn; }
    ParameterSlider& Volume() { return *m_volume; }
    ParameterCheckbox& SnapBox() { return *m_snap; }
    // The label of a row ("Style", "Tempo (BPM)", ...), for layout checks.
    juce::Label* RowLabel(const juce::String& text) const;

private:
    void PatternCheckOfParameters(UPID upid, double value);
    void PatternCheckOfTimeManager();
    void Unregister();
    juce::Label& AddLabel(const juce::String& text, bool fixedScale);
    // The widest row caption at its font, in pixels.
    int WidestCaption() const;
    // The narrowest caption column (at least 75 px) in which every caption
    // reads on at most two lines, broken between words.
    int TwoLineCaptionWidth() const;

    std::unique_ptr<ParameterToggleButton> m_enable;
    std::unique_ptr<ParameterComboBox> m_style, m_note;
    std::unique_ptr<ParameterSlider> m_tempo, m_beats, m_volume, m_countIn;
    std::unique_ptr<ParameterCheckbox> m_snap;
    std::vector<std::unique_ptr<juce::Label>> m_labels;
    juce::Label *m_enableLabel = nullptr, *m_styleLabel = nullptr, *m_tempoLabel = nullptr, *m_beatsLabel = nullptr,
                *m_noteLabel = nullptr, *m_volumeLabel = nullptr, *m_countInLabel = nullptr, *m_snapLabel = nullptr;
    // Parameters the panel itself listens to (beats, note value, count-in).
    IProcessorParameter* m_beatsParam = nullptr;
    IProcessorParameter* m_noteParam = nullptr;
    IProcessorParameter* m_countInParam = nullptr;

    struct Snapshot
    {
        bool on = false;
        double volume = 0;
        int style = 0, note = 0, beats = 0;
        double tempo = 0;
        int countIn = 0;
    } m_snapshot;
};
} // namespace td
