#pragma once

// The base of the idea page's two track views (the landscape strip and the
// portrait wheel): the per-track controls (handle, volume and pan knobs,
// mute), the focus-track controls (delete, loop toggle, the time options fan
// with loop start/end and trim start/end), the scroll position in
// centiseconds with its timers (fling, playhead following, animated scroll,
// focus zoom), the mixer mode, binding to the track parameters and dropping
// audio files onto tracks. Drawing, layout and gestures belong to the
// subclasses.

#include "Controller/ITDController.h"
#include "UI/IdeaView/ParameterWidgets.h"
#include "UI/Main/KitButtons.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>
#include <vector>

namespace td
{
class TrackComponentBase : public juce::Component,
                           public juce::FileDragAndDropTarget,
                           public juce::Button::Listener,
                           public juce::MultiTimer,
                           private juce::ChangeListener
{
public:
    using PlayheadCallback = std::function<int()>;
    using WaveformCallback = std::function<void(int track, bool live, int centre, int count, std::vector<float>* peaks)>;

    class Listener
    {
    public:
        virtual ~Listener() = default;
        virtual void TrackClicked(int track) = 0;
        virtual void PositionChanged(int centiseconds) = 0;
        virtual void FocusAnimationFinished() = 0;
    };

    enum TimerId
    {
        kFlingTimer = 1,
        kPlayheadTimer = 2,
        kScrollTimer = 3,
        kFocusTimer = 4
    };

    TrackComponentBase(PlayheadCallback playhead, WaveformCallback waveform, int trackCapacity);
    ~TrackComponentBase() override;

    // juce::Component
    void paint(juce::Graphics& g) override { HandlePaint(g); }
    void resized() override { HandleResize(); }
    void mouseDown(const juce::MouseEvent& e) override { HandleMouseDown(e); }
    void mouseUp(const juce::MouseEvent& e) override { HandleMouseUp(e); }
    void mouseDrag(const juce::MouseEvent& e) override { HandleMouseDrag(e); }
    void mouseWheelMove(const juce::MouseEvent& e, const juce::MouseWheelDetails& w) override { HandleMouseWheel(e, w); }

    void buttonClicked(juce::Button* button) override;
    void timerCallback(int timerId) override;
    virtual void AddTrack();
    virtual void SetIsPlaying(bool playing);
    virtual void SetIsRecording(bool recording);
    virtual void SetController(ITDController* controller) { m_controller = controller; }
    virtual void OnModelLoaded();
    virtual void UnloadModel();
    virtual ITDController* GetController() const { return m_controller; }

    bool isInterestedInFileDrag(const juce::StringArray& files) override;
    void fileDragEnter(const juce::StringArray&, int, int) override {}
    void fileDragMove(const juce::StringArray& files, int x, int y) override;
    void fileDragExit(const juce::StringArray& files) override;
    void filesDropped(const juce::StringArray& files, int x, int y) override;

    virtual void HandleDeleteTrack();
    virtual void HandleTrimStart();
    virtual void HandleTrimEnd();

    virtual void HandlePaint(juce::Graphics& g) = 0;
    virtual void HandleResize() = 0;
    virtual void HandleMouseDown(const juce::MouseEvent& e) = 0;
    virtual void HandleMouseUp(const juce::MouseEvent& e) = 0;
    virtual void HandleMouseDrag(const juce::MouseEvent& e) = 0;
    virtual void HandleMouseWheel(const juce::MouseEvent& e, const juce::MouseWheelDetails& w) = 0;
    virtual void InitTrackFocusAnimation(int newFocus, int oldFocus) = 0;
    virtual void HandleTrackFocusZoom() = 0;
    virtual int GetTrackFromPos(int x, int y) { juce::ignoreUnused(x, y); return -1; }

    void SetMixMode(bool mix, bool animate);
    void SetPosition(int centiseconds, bool animate);
    void FocusTrackChanged(int newFocus, int oldFocus, bool animate);
    void addListener(Listener* listener);
    void removeListener(Listener* listener);

    // State, for the page and for tests.
    int GetTrackCount() const noexcept { return m_trackCount; }
    int GetPosition() const noexcept { return m_position; }
    int GetDropTarget() const noexcept { return m_dropTarget; }
    bool IsPlaying() const noexcept { return m_playing; }
    bool IsRecording() const noexcept { return m_recording; }
    bool IsMixMode() const noexcept { return m_mixMode; }
    bool IsFocusAnimating() const noexcept { return m_focusAnimating; }
    int GetFlingVelocity() const noexcept { return m_flingVelocity; }
    void SetFlingVelocity(int v) noexcept { m_flingVelocity = v; }
    // The focus track as the controller has it (-1 without a controller).
    int GetFocus() const;

    juce::ImageButton& Handle(int track) { return *m_handles[size_t(track)]; }
    ParameterSlider& VolumeKnob(int track) { return *m_volumeKnobs[size_t(track)]; }
    ParameterSlider& PanKnob(int track) { return *m_panKnobs[size_t(track)]; }
    ParameterToggleButton& MuteButton(int track) { return *m_muteButtons[size_t(track)]; }
    FlyOutButton& OptionsButton() { return *m_options; }
    juce::ImageButton& DeleteButton() { return *m_delete; }
    juce::DrawableButton& LoopToggle() { return *m_loopToggle; }
    juce::ImageButton& LoopStartButton() { return *m_loopStart; }
    juce::ImageButton& LoopEndButton() { return *m_loopEnd; }
    juce::ImageButton& TrimStartButton() { return *m_trimStart; }
    juce::ImageButton& TrimEndButton() { return *m_trimEnd; }

    // Modifier keys read by a drop (tests replace it).
    std::function<juce::ModifierKeys()> m_modifiers = [] { return juce::ModifierKeys::getCurrentModifiersRealtime(); };

protected:
    void TellPositionChanged();
    void TellFocusAnimationFinished();
    // One frame of a focus zoom: moves each value at most `step` towards its
    // target; true when any moved.
    template <typename Value>
    static bool StepTowards(std::vector<Value>& values, const std::vector<Value>& targets, Value step)
    {
        bool moved = false;
        for (size_t i = 0; i < values.size() && i < targets.size(); ++i)
        {
            const Value d = juce::jlimit(-step, step, targets[i] - values[i]);
            if (d != Value())
            {
                values[i] += d;
                moved = true;
            }
        }
        return moved;
    }
    // The focus zoom has arrived: its timer stops and the listeners are told.
    void EndFocusZoom();
    // Places a 50 x 50 control centred on a point.
    static void PlaceControl(juce::Component& c, juce::Point<int> centre);
    // The same, `side` x `side` instead of 50 x 50.
    static void PlaceControl(juce::Component& c, juce::Point<int> centre, int side);
    // Moves a control and fades it to `alpha`; a fade to 0 closes it (no
    // clicks from now on, hidden once the fade ends).
    void AnimateTo(juce::Component& c, juce::Rectangle<int> bounds, float alpha);
    // A control shown without a fade: a running fade ends and it takes
    // clicks again.
    void OpenControl(juce::Component& c);
    double GetSampleRate() const;
    // A loop's bounds in centiseconds (false when the track does not loop).
    bool GetLoopCentiseconds(int track, double& start, double& end);

    int m_trackCount = 0;
    int m_trackCapacity = 4;
    int m_dropTarget = -1;
    int m_position = 0;
    std::vector<float> m_peaks;
    std::vector<float> m_livePeaks;
    int m_laneSize = 0;
    int m_focusedLaneSize = 0;
    bool m_focusAnimating = false;
    int m_flingVelocity = 0;
    int m_scrollStep = 0;
    int m_scrollTarget = 0;
    bool m_playing = false;
    bool m_recording = false;
    bool m_mixMode = false;
    bool m_animateMix = false;
    PlayheadCallback m_playheadCallback;
    WaveformCallback m_waveformCallback;
    std::vector<std::unique_ptr<juce::ImageButton>> m_handles;
    std::vector<std::unique_ptr<ParameterSlider>> m_volumeKnobs;
    std::vector<std::unique_ptr<ParameterSlider>> m_panKnobs;
    std::vector<std::unique_ptr<ParameterToggleButton>> m_muteButtons;
    std::unique_ptr<FlyOutButton> m_options;
    std::unique_ptr<juce::ImageButton> m_loopStart, m_loopEnd, m_trimStart, m_trimEnd;
    std::unique_ptr<juce::ImageButton> m_delete;
    std::unique_ptr<juce::DrawableButton> m_loopToggle;
    juce::Array<Listener*> m_listeners;
    ITDController* m_controller = nullptr;

private:
    void changeListenerCallback(juce::ChangeBroadcaster*) override;
    void Confirm(const juce::String& text, void (TrackComponentBase::*action)());

    // Controls fading out, hidden when their fade ends.
    juce::Array<juce::Component*> m_closing;
    void UnbindAll();
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(TrackComponentBase)
};
} // namespace td
