#pragma once

// The portrait track view: four concentric quarter rings around the
// bottom-left corner, time running clockwise, the playhead on the 45-degree
// line. Turned with one finger, zoomed with two fingers or the mouse wheel.

#include "UI/IdeaView/IdeaViewGeometry.h"
#include "UI/IdeaView/TrackComponentBase.h"

namespace td
{
class TrackWheel : public TrackComponentBase
{
public:
    TrackWheel(PlayheadCallback playhead, WaveformCallback waveform, int trackCapacity);
    ~TrackWheel() override;

    void buttonClicked(juce::Button* button) override;
    void OnModelLoaded() override;
    void HandlePaint(juce::Graphics& g) override;
    void HandleResize() override;
    void HandleMouseDown(const juce::MouseEvent& e) override;
    void HandleMouseUp(const juce::MouseEvent& e) override;
    void HandleMouseDrag(const juce::MouseEvent& e) override;
    void HandleMouseWheel(const juce::MouseEvent& e, const juce::MouseWheelDetails& w) override;
    void InitTrackFocusAnimation(int newFocus, int oldFocus) override;
    void HandleTrackFocusZoom() override;
    int GetTrackFromPos(int x, int y) override;

    float GetZoom() const noexcept { return m_zoom; }
    void SetZoom(float zoom);
    float RingRadius(int track) const;
    ideaview::WheelGeometry Geometry() const { return {getWidth(), getHeight(), m_trackCapacity}; }

    // Gestures without a mouse (tests): source 0 turns, source 1 pinches.
    void TouchDown(int source, juce::Point<float> p);
    void TouchDrag(int source, juce::Point<float> p);
    void TouchUp(int source);

private:
    void DrawWaveformPaths(juce::Graphics& g);
    void DrawTickMarks(juce::Graphics& g);
    void ReportSampleWindow();
    // The square of the given side centred on a point, moved inside the view.
    juce::Rectangle<int> RingControlBox(juce::Point<int> centre, int side) const;
    // The side of each ring's controls for the current layout (see the
    // definition): the handles' side where that fits, smaller where the
    // controls would overlap or leave the view.
    std::vector<int> FitRingControls(int handleSide) const;
    juce::Path Annulus(float inner, float outer, float a0, float a1) const;
    void Down(int source, juce::Point<float> p);
    void Drag(int source, juce::Point<float> p);
    void Up(int source);

    std::vector<float> m_animatedRadii;
    std::vector<float> m_targetRadii;
    float m_zoom = ideaview::kWheelInitialZoom;
    int m_touches = 0;
    float m_lastAngle = 0.0f;
    int m_lastDelta = 0;
    float m_lastX = 0.0f, m_lastY = 0.0f;
    float m_pinchDistance = 0.0f;
    float m_pinchZoom = 0.0f;
};
} // namespace td
