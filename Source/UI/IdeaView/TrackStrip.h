#pragma once

// The landscape track view: four horizontal lanes, time running left to
// right at 2 pixels per centisecond, the playhead fixed in the middle. The
// waveforms live in an off-screen layer that is scrolled, so that a repaint
// only fetches and draws the peaks of the columns that came into view.

#include "UI/IdeaView/IdeaViewGeometry.h"
#include "UI/IdeaView/TrackComponentBase.h"

namespace td
{
class TrackStrip : public TrackComponentBase
{
public:
    TrackStrip(PlayheadCallback playhead, WaveformCallback waveform, int trackCapacity);
    ~TrackStrip() override;

    void buttonClicked(juce::Button* button) override;
    void SetIsPlaying(bool playing) override;
    void SetIsRecording(bool recording) override;
    void HandleDeleteTrack() override;
    void HandleTrimStart() override;
    void HandleTrimEnd() override;
    void HandlePaint(juce::Graphics& g) override;
    void HandleResize() override;
    void HandleMouseDown(const juce::MouseEvent& e) override;
    void HandleMouseUp(const juce::MouseEvent& e) override;
    void HandleMouseDrag(const juce::MouseEvent& e) override;
    void HandleMouseWheel(const juce::MouseEvent&, const juce::MouseWheelDetails&) override {}
    void InitTrackFocusAnimation(int newFocus, int oldFocus) override;
    void HandleTrackFocusZoom() override;
    int GetTrackFromPos(int x, int y) override;

    void InvalidateDrawBuffer();
    // Centre y of a track in the current layout (animated while focusing).
    int LaneCentre(int track) const;
    ideaview::StripGeometry Geometry() const { return {getWidth(), getHeight(), m_trackCapacity}; }

    // Drag steps without a mouse (tests): press at x, move to x2..., release.
    void DragBy(int startX, const std::vector<int>& xs);

private:
    void DrawWaveformRectList(juce::Graphics& g);
    void DrawTickMarks(juce::Graphics& g);

    int m_lastX = 0;
    int m_lastDelta = 0;
    std::vector<int> m_animatedCentres;
    std::vector<int> m_targetCentres;
    bool m_redrawAll = true;
    std::unique_ptr<juce::Image> m_image;
    int m_drawnPosition = 0;
    juce::RectangleList<int> m_bars;
};
} // namespace td
