#pragma once

// The transport bar: Play/Stop, Return to Zero, Record and the properties
// button, the timeline slider over the idea's length in seconds, the
// position and the length as m:ss, and the name of the selected idea.
//
// It drives the engine's transport itself (seek and snap from the slider,
// stop after a take) and the controller for recording; Play, Return to
// Zero, properties and Record's state go to its listener, the main window.
// A 30 Hz timer moves the slider with the playhead and updates the labels.
// Message-thread only.

#include "Engine/TimeValues.h"
#include "UI/Main/MainPages.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>
#include <string>

namespace td
{
class ITDController;

// The "Transport Slider": a plain slider the look-and-feel draws as the
// timeline.
class TimelineSlider : public juce::Slider
{
public:
    TimelineSlider() : juce::Slider("Transport Slider") {}
};

class TransportComponent : public juce::Component,
                           private juce::Button::Listener,
                           private juce::Slider::Listener,
                           private juce::Timer
{
public:
    class Listener
    {
    public:
        virtual ~Listener() = default;
        virtual void PlayClicked() = 0;
        virtual void RecClicked(bool recording) = 0;
        virtual void TrackFocusedByRec(int newTrack, int oldFocus) = 0;
        virtual void RtzClicked() = 0;
        virtual void PropsClicked() = 0;
    };

    static constexpr const char* kNoEmptyTracksTitle = "No empty tracks";
    static constexpr const char* kNoEmptyTracksText =
        "All tracks have audio data on them.  To record on a specific track, please select it before clicking record.";

    TransportComponent();
    ~TransportComponent() override;

    void addListener(Listener* l) { m_listeners.addListener(l); }
    void removeListener(Listener* l) { m_listeners.removeListener(l); }
    void SetController(ITDController* controller) { m_controller = controller; }

    void OnModelLoaded() { EnableControls(true); }
    void UnloadModel() { EnableControls(false); }
    void SetPlayback(bool playing);
    void SetRecord(bool on);
    void SetCurrentIdea(const std::string& name);
    void SetDisplayMode(int mode);
    int GetDisplayMode() const noexcept { return m_displayMode; }
    void DurationUpdated();
    void UpdateSampleWindow(int samples);
    int GetSampleWindow() const noexcept { return m_sampleWindow; }
    void SetTimelineSliderPos(const Time& t) { UpdateSliderRange(t, true); }
    virtual void SetPosition(const Time& t) { UpdateSliderRange(t, true); }
    void UpdateSliderRange(bool setValue);
    void UpdateSliderRange(const Time& t, bool setValue);

    // Minutes, a colon and two-digit seconds of a whole number of seconds.
    static juce::String FormatTime(long long seconds);

    juce::DrawableButton& GetPlayButton() noexcept { return *m_play; }
    juce::DrawableButton& GetRecordButton() noexcept { return *m_record; }
    juce::DrawableButton& GetRtzButton() noexcept { return *m_rtz; }
    juce::DrawableButton& GetPropertiesButton() noexcept { return *m_properties; }
    TimelineSlider& GetSlider() noexcept { return m_slider; }
    juce::Label& GetPositionLabel() noexcept { return m_position; }
    juce::Label& GetLengthLabel() noexcept { return m_length; }
    juce::Label& GetNameLabel() noexcept { return m_name; }
    bool IsDragging() const noexcept { return m_dragging; }

    void paint(juce::Graphics&) override;
    void resized() override;

    // One 30 Hz step, as the timer does it.
    void timerCallback() override;
    // What a click on a button does (after the click toggled a toggle).
    void buttonClicked(juce::Button*) override;
    // What the slider reports: a click or a drag of the thumb.
    void sliderValueChanged(juce::Slider*) override;
    void sliderDragStarted(juce::Slider*) override;
    void sliderDragEnded(juce::Slider*) override;

private:
    class Listeners : public PageListeners<Listener>
    {
    public:
        using PageListeners<Listener>::callListeners;
    };

    void EnableControls(bool enable);
    void RecordClicked();
    void PaintSeparator(juce::Graphics& g, float x, juce::Rectangle<int> button, float width);

    ITDController* m_controller = nullptr;
    std::unique_ptr<juce::DrawableButton> m_record, m_play, m_rtz, m_properties;
    TimelineSlider m_slider;
    bool m_dragging = false;
    juce::Label m_position { "Time Label", "-:--" };
    juce::Label m_length { "Time Label", "-:--" };
    juce::Label m_name { "None", "" };
    Listeners m_listeners;
    int m_sampleWindow = 0;
    int m_displayMode = 0;
};
} // namespace td
