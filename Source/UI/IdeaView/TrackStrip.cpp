/*
 * Draws the idea page's landscape track strip and lays out its controls, with time running left to
 * right at 2 pixels per centisecond and the playhead fixed at the horizontal centre. Waveforms are
 * drawn into a cached image. Each paint shifts that image by how far the position moved since the
 * last draw, and rebuilds only the exposed columns. Lane centres come from Geometry, or, during a
 * focus zoom, from per-lane values that HandleTrackFocusZoom steps towards their targets. Mouse
 * presses, drags and releases scroll the position and hand off to the base class's fling and
 * playhead timers. Any change that alters the waveforms or the lanes calls InvalidateDrawBuffer so
 * that the next paint redraws everything.
 */
#include "UI/IdeaView/TrackStrip.h"

#include "UI/Main/Palette.h"

#include <algorithm>
#include <cmath>

namespace td
{
TrackStrip::TrackStrip(PlayheadCallback playhead, WaveformCallback waveform, int trackCapacity)
    : TrackComponentBase(std::move(playhead), std::move(waveform), trackCapacity)
{
    m_options->m_fanMode = 1;
}

TrackStrip::~TrackStrip() = default;

int TrackStrip::LaneCentre(int track) const
{
    // Slots outside the capacity get 0 rather than an error.
    if (track < 0 || track >= m_trackCapacity)
        return 0;
    // The size check lets the fallback to Geometry take over as soon as the zoom clears its
    // vectors, even if m_focusAnimating is still set.
    if (m_focusAnimating && size_t(track) < m_animatedCentres.size())
        return m_animatedCentres[size_t(track)];
    return Geometry().LaneCentre(track, GetFocus());
}

void TrackStrip::InvalidateDrawBuffer()
{
    // Clamping to 1 px keeps the image valid for a zero-sized component; the new image starts
    // fully transparent.
    m_image = std::make_unique<juce::Image>(juce::Image::ARGB, juce::jmax(1, getWidth()), juce::jmax(1, getHeight()), true);
    // The next DrawWaveformRectList rebuilds every column instead of shifting the old content.
    m_redrawAll = true;
}

void TrackStrip::HandleResize()
{
    const int W = getWidth();
    const int H = getHeight();
    // The buffer is replaced only when the size really changed, so a relayout during scrolling
    // keeps the cached waveforms.
    if (W > 0 && H > 0 && (m_image == nullptr || m_image->getBounds() != getLocalBounds()))
        InvalidateDrawBuffer();
    const auto geo = Geometry();
    m_laneSize = geo.LaneSize();
    m_focusedLaneSize = geo.FocusedLaneSize();
    // Controls are spaced an eighth of the width apart, e.g. W = 400 gives f = 50 and W = 240
    // gives f = 30.
    const int f = int(float(W) * 0.125f);
    const int focus = GetFocus();
    // The controls on a lane stand f apart (and the lanes c apart while no
    // track is focused); in a narrow strip that is less than their 50 px,
    // so there they shrink to the spacing and stay clear of each other.
    int side = std::min(50, f);
    if (focus < 0)
        side = std::min(side, m_laneSize);
    side = std::max(side, 1);
    if (focus < 0)
    {
        // With no focus track there is no lane to hold the delete and loop controls.
        m_loopToggle->setVisible(false);
        m_delete->setVisible(false);
    }
    for (int i = 0; i < m_trackCount; ++i)
    {
        auto& handle = *m_handles[size_t(i)];
        auto& volume = *m_volumeKnobs[size_t(i)];
        auto& pan = *m_panKnobs[size_t(i)];
        auto& mute = *m_muteButtons[size_t(i)];
        const int y = LaneCentre(i);
        // Once a track is focused, the other lanes show no controls at all.
        if (focus >= 0 && i != focus)
        {
            for (juce::Component* c : {static_cast<juce::Component*>(&handle), static_cast<juce::Component*>(&mute),
                                       static_cast<juce::Component*>(&volume), static_cast<juce::Component*>(&pan)})
                c->setVisible(false);
            continue;
        }
        if (i == focus)
        {
            // Loop toggle and delete sit one and two spacings left of the playhead on the focused
            // lane.
            PlaceControl(*m_loopToggle, {W / 2 - f, y}, side);
            PlaceControl(*m_delete, {W / 2 - 2 * f, y}, side);
            m_loopToggle->setVisible(true);
            m_delete->setVisible(true);
        }
        PlaceControl(handle, {f, y}, side);
        handle.setVisible(true);
        // A 50 x 50 box centred on the right edge, so half of it lies off-screen; controls that
        // are not shown collapse there.
        const juce::Rectangle<int> anchor(W - 25, y - 25, 50, 50);
        if (!m_mixMode)
        {
            if (!m_animateMix)
            {
                volume.setBounds(anchor);
                volume.setVisible(false);
                pan.setBounds(anchor);
                pan.setVisible(false);
                // Outside mix mode, only a muted track keeps its mute button, at W - 2 - f (348
                // for W = 400), as a visible marker.
                if (mute.getToggleState())
                {
                    OpenControl(mute);
                    PlaceControl(mute, {W - 2 - f, y}, side);
                    mute.setAlpha(1.0f);
                    mute.setVisible(true);
                }
                else
                {
                    mute.setBounds(anchor);
                    mute.setVisible(false);
                }
            }
            else
            {
                // Leaving mix mode fades the knobs out while they slide to the edge anchor; a
                // muted mute button stays where it is.
                AnimateTo(volume, anchor, 0.0f);
                AnimateTo(pan, anchor, 0.0f);
                if (!mute.getToggleState())
                    AnimateTo(mute, anchor, 0.0f);
            }
        }
        else
        {
            // Boxes of the shrunk side centred on the lane; for W = 400, pan, volume and mute land
            // at x = 250, 300 and 350.
            auto at = [side, y](int x) { return juce::Rectangle<int>(x - side / 2, y - side / 2, side, side); };
            const auto panAt = at(W / 2 + f);
            const auto volAt = at(W / 2 + 2 * f);
            const auto muteAt = at(W / 2 + 3 * f);
            if (!m_animateMix)
            {
                pan.setBounds(panAt);
                volume.setBounds(volAt);
                mute.setBounds(muteAt);
                for (juce::Component* c : {static_cast<juce::Component*>(&pan), static_cast<juce::Component*>(&volume),
                                           static_cast<juce::Component*>(&mute)})
                {
                    // OpenControl ends any fade still running from an earlier close, so the
                    // controls take clicks again at full alpha.
                    OpenControl(*c);
                    c->setAlpha(1.0f);
                    c->setVisible(true);
                }
            }
            else
            {
                // They are made visible before fading in, because a closed control was hidden at
                // the end of its fade.
                for (juce::Component* c : {static_cast<juce::Component*>(&pan), static_cast<juce::Component*>(&volume),
                                           static_cast<juce::Component*>(&mute)})
                    c->setVisible(true);
                AnimateTo(pan, panAt, 1.0f);
                AnimateTo(volume, volAt, 1.0f);
                AnimateTo(mute, muteAt, 1.0f);
            }
        }
        // Only the focused lane carries the options fan button, centred under the playhead.
        if (i == focus || focus < 0)
            if (i == focus)
                PlaceControl(*m_options, {W / 2, y}, side);
    }
    if (focus >= 0)
        m_options->PositionButtons(false);
    // The animated layout is one-shot: any later resize places the controls directly.
    m_animateMix = false;
}

void TrackStrip::HandlePaint(juce::Graphics& g)
{
    // Nothing is drawn until a controller with an engine is set, since loops, colours and ticks
    // all come from it.
    if (m_controller == nullptr || m_controller->GetEngineController() == nullptr)
        return;
    const int W = getWidth();
    const int H = getHeight();
    const int focus = GetFocus();
    const auto geo = Geometry();
    const double windowStart = geo.WindowStart(m_position);
    const double windowEnd = windowStart + geo.WindowCentiseconds();
    g.fillAll(juce::Colour(0, 30, 35));
    const int c = geo.LaneSize();
    for (int i = 0; i < m_trackCount; ++i)
    {
        const int y = LaneCentre(i);
        // The small lanes below a focused track keep their highlights to
        // their own height.
        const int h = focus < 0 ? c / 2 : (i == focus ? c : geo.FocusedLaneSize() / 2);
        if (i == focus)
        {
            g.setColour(kColorActiveTrackBkgd);
            // The focused lane's background runs from near the top to 30% of the height below its
            // centre.
            g.fillRect(0, 2, W, y + int(float(H) * 0.3f));
        }
        if (i == m_dropTarget)
        {
            const juce::Rectangle<float> r(0.0f, float(y - h), float(W), float(2 * h));
            g.setColour(juce::Colours::mediumblue);
            g.drawRoundedRectangle(r, 33.0f, 1.0f);
            g.setColour(juce::Colours::mediumblue.withAlpha(0.1f));
            g.fillRoundedRectangle(r, 33.0f);
        }
        double loopStart = 0, loopEnd = 0;
        if (GetLoopCentiseconds(i, loopStart, loopEnd))
        {
            int x0 = 0;
            int width = W;
            if (loopStart > windowStart)
            {
                // Two pixels per centisecond: windowStart 1000 and loopStart 1100 give x0 = 200.
                x0 = int(2.0 * (loopStart - windowStart));
                width = juce::jmax(W - x0, 0);
            }
            if (loopEnd < windowEnd)
            {
                const int x1 = int(2.0 * (loopEnd - windowStart));
                // For a loop that ended before the window began, x1 is negative, x0 drops to it
                // and the width becomes 0, so the rectangle is empty.
                x0 = juce::jmin(x0, x1);
                width = x1 - x0;
            }
            const auto colour = m_controller->GetTrackLoopBGColor(i);
            const juce::Rectangle<int> r(x0, y - h, width, 2 * h);
            g.setColour(colour.withAlpha(0.3f));
            g.drawRect(r, 1);
            g.setColour(colour.withAlpha(0.2f));
            g.fillRect(r);
        }
        if (focus < 0)
        {
            g.setColour(juce::Colour(2, 44, 51));
            // A separator one eighth of the height below each lane centre, shown only in the
            // unfocused layout.
            g.fillRect(0, y + int(float(H) * 0.125f), W, 1);
        }
    }
    // Waveforms go over the lane backgrounds; the centre lines, ticks and playhead are drawn over
    // the waveforms.
    DrawWaveformRectList(g);
    g.setColour(juce::Colour(115, 21, 24));
    for (int i = 0; i < m_trackCount; ++i)
        if (focus < 0 || i == focus)
            g.fillRect(0, LaneCentre(i), W, 1);
    DrawTickMarks(g);
    g.setColour(juce::Colour(255, 0, 0));
    g.fillRect(W / 2, 0, 1, H);
    g.setColour(juce::Colour(255, 0, 0).withAlpha(juce::uint8(50)));
    // A translucent 5 px band around the 1 px playhead line.
    g.fillRect(W / 2 - 2, 0, 5, H);
}

void TrackStrip::DrawWaveformRectList(juce::Graphics& g)
{
    if (m_image == nullptr || !m_waveformCallback)
        return;
    const int W = m_image->getWidth();
    // N track peaks span the full width at 2 px each, and Q live peaks span the left half up to
    // the playhead.
    const int N = int(float(getWidth()) * 0.5f);
    const int Q = int(float(getWidth()) * 0.25f);
    const int focus = GetFocus();
    // While recording the part left of the playhead shows the take as it is
    // made, so the layer is rebuilt every frame.
    const bool recording = m_recording && focus >= 0;
    int m = 0;
    if (!m_redrawAll)
    {
        // The scroll since the last draw, in centiseconds, clamped so that a large jump counts as
        // a full redraw.
        m = juce::jlimit(-N, N, m_position - m_drawnPosition);
        // While recording the layer scrolls forward only; a move back is rare
        // (a drag) and rebuilds it.
        if (std::abs(m) >= N || (recording && m < 0))
        {
            m_redrawAll = true;
            m = 0;
        }
    }
    // Live peak j sits at track index j + liveOffset (the playhead is at N / 2).
    const int liveOffset = N / 2 - Q;
    // The focus area ends here; the other lanes lie below it.
    const int focusBottom = int(float(m_image->getHeight()) * 0.63f);
    juce::Rectangle<int> middle; // columns just left of the playhead that a recording scroll redraws
    // The image is left untouched when the position has not moved and no rebuild is pending.
    if (m_redrawAll || m != 0)
    {
        juce::Graphics ig(*m_image);
        int firstTrackIndex = 0, lastTrackIndex = N, firstLive = 0, lastLive = Q;
        int trackX = 0, liveX = 2 * liveOffset;
        if (m_redrawAll)
        {
            m_image->clear(m_image->getBounds());
        }
        else
        {
            const int shift = 2 * m;
            // Moves the old content left by 2m pixels (right when m < 0), e.g. m = 3 shifts it 6
            // px and leaves 6 columns at the right edge to draw.
            m_image->moveImageSection(-shift, 0, 0, 0, W, m_image->getHeight());
            const juce::Rectangle<int> exposed =
                m > 0 ? juce::Rectangle<int>(W - shift, 0, shift, m_image->getHeight())
                      : juce::Rectangle<int>(0, 0, -shift, m_image->getHeight());
            // The exposed columns are cleared and become the clip, so each rebuilt bar lands only
            // in new space.
            m_image->clear(exposed);
            juce::RectangleList<int> clip(exposed);
            if (recording)
            {
                // Older audio of the focus track that scrolled past the
                // playhead gives way to the take being recorded.
                middle = juce::Rectangle<int>(W / 2 - shift - 4, 0, shift + 4, focusBottom)
                             .getIntersection(m_image->getBounds());
                // Clearing the columns just left of the playhead removes the older audio that has
                // scrolled under the growing take.
                m_image->clear(middle);
                clip.add(middle);
            }
            ig.reduceClipRegion(clip);
            if (m > 0)
            {
                // Scrolling forward rebuilds only the last m peaks; scrolling back rebuilds only
                // the first -m.
                firstTrackIndex = N - m;
                firstLive = Q - m;
                trackX = W - 2 * m - 1;
                liveX = W / 2 - 2 * m - 1;
            }
            else
            {
                lastTrackIndex = -m;
                lastLive = -m;
            }
        }
        for (int i = 0; i < m_trackCount; ++i)
        {
            // The callback fills N + 1 peaks centred on the current position; an empty result
            // means the track has nothing to draw.
            m_waveformCallback(i, false, m_position, N + 1, &m_peaks);
            const bool useLive = recording && i == focus;
            if (useLive)
                m_waveformCallback(i, true, m_position, Q + 1, &m_livePeaks);
            else
                m_livePeaks.clear();
            if (m_peaks.empty() && m_livePeaks.empty())
                continue;
            const int centre = LaneCentre(i);
            const int a = int(Geometry().WaveformReach(i, focus));
            auto build = [&](const std::vector<float>& peaks, int first, int last, int x, bool live) {
                m_bars.clear();
                int previous = 0;
                // Indices below 0 draw nothing but still advance x by 2, so later bars stay
                // aligned with their time.
                for (int k = first; k <= last && k < int(peaks.size()); ++k)
                {
                    if (k < 0)
                    {
                        x += 2;
                        continue;
                    }
                    // Track peaks are drawn by magnitude; live peaks are used as they come.
                    float peak = live ? peaks[size_t(k)] : std::abs(peaks[size_t(k)]);
                    if (!live && useLive)
                    {
                        // The live take replaces older audio left of the playhead.
                        const int liveIndex = k - (N / 2 - Q);
                        if (liveIndex >= 0 && liveIndex < int(m_livePeaks.size()) && m_livePeaks[size_t(liveIndex)] > 0.0f)
                            peak = 0.0f;
                    }
                    // Whole pixels: the bars are one pixel wide anyway, and
                    // integer rectangles fill without edge blending.
                    const int h = int(2.0f * peak * float(a) + 0.5f);
                    if (h > 0)
                    {
                        m_bars.addWithoutMerging({x, centre - h / 2, 1, h});
                        // A bar in the gap column joins neighbours at their mean height, e.g. 20
                        // and 10 give 15, so the waveform reads as continuous.
                        const int join = (previous + h) / 2;
                        if (previous > 0 && join > 0)
                            m_bars.addWithoutMerging({x - 1, centre - join / 2, 1, join});
                    }
                    x += 2;
                    previous = h;
                }
            };
            // The colour depends on whether the track loops, which is why loop changes rebuild the
            // layer.
            const auto colour = m_controller->GetTrackColor(i, m_controller->IsTrackLoop(i));
            if (!m_peaks.empty())
            {
                build(m_peaks, firstTrackIndex, lastTrackIndex, trackX, false);
                ig.setColour(colour);
                ig.fillRectList(m_bars);
            }
            if (useLive && !m_livePeaks.empty())
            {
                if (!middle.isEmpty())
                {
                    // The focus track's columns left of the playhead again:
                    // its older audio where nothing is recorded yet, then the take.
                    const int firstMiddle = juce::jmax(0, middle.getX() / 2 - 1);
                    build(m_peaks, firstMiddle, N / 2, 2 * firstMiddle, false);
                    ig.setColour(colour);
                    ig.fillRectList(m_bars);
                    const int firstMiddleLive = juce::jmax(0, firstMiddle - liveOffset);
                    build(m_livePeaks, firstMiddleLive, Q, 2 * (firstMiddleLive + liveOffset), true);
                }
                else
                {
                    build(m_livePeaks, firstLive, lastLive, liveX, true);
                }
                ig.setColour(kColorRecordWaveform);
                ig.fillRectList(m_bars);
            }
        }
    }
    // The cached layer is drawn at full opacity whatever opacity was set by earlier drawing.
    g.setOpacity(1.0f); // the layer keeps its own colours whatever was drawn before
    g.drawImageAt(*m_image, 0, 0);
    // Recording the drawn position gives the next paint its scroll distance.
    m_drawnPosition = m_position;
    m_redrawAll = false;
}

void TrackStrip::DrawTickMarks(juce::Graphics& g)
{
    if (m_controller == nullptr)
        return;
    const auto geo = Geometry();
    const double start = geo.WindowStart(m_position);
    const double end = start + geo.WindowCentiseconds();
    double spb = 0.0;
    m_controller->GetSecondsPerBeat(spb);
    // Tick times come from the controller's tick mode, beat length and beats per measure, limited
    // to the visible window.
    const auto ticks = ideaview::ComputeTicks(int(m_controller->GetTickMarkMode()), spb,
                                              int(m_controller->GetTimeSignature().GetBeatsPerMeasure()), start, end);
    g.setColour(juce::Colour(0, 187, 204));
    const float H = float(getHeight());
    for (const auto& t : ticks)
    {
        const float x = float(2.0 * (t.centiseconds - start));
        // Major ticks are 2 px wide and 5% of the height; minor ticks are 1 px wide and 2.5%.
        g.drawLine(x, 0.0f, x, t.major ? H * 0.05f : H * 0.025f, t.major ? 2.0f : 1.0f);
    }
}

void TrackStrip::HandleMouseDown(const juce::MouseEvent& e)
{
    if (m_playing)
        stopTimer(kPlayheadTimer);
    stopTimer(kFlingTimer);
    // A press halts any fling, so a tap stops a moving strip.
    m_flingVelocity = 0;
    m_lastX = e.x;
}

void TrackStrip::HandleMouseDrag(const juce::MouseEvent& e)
{
    const int d = e.x - m_lastX;
    m_lastDelta = d;
    m_flingVelocity = ideaview::DragVelocity(d, m_flingVelocity);
    // The strip follows the finger: dragging 30 px right moves the position 30 centiseconds
    // earlier, never below 0.
    m_position = juce::jmax(0, m_position - d);
    m_lastX = e.x;
    repaint();
}

void TrackStrip::HandleMouseUp(const juce::MouseEvent&)
{
    m_lastX = 0;
    // A final move of at most 5 px counts as a deliberate stop. While playing the strip never
    // flings; it reports the new position and resumes following the playhead.
    if ((m_lastDelta >= -5 && m_lastDelta <= 5) || m_playing)
    {
        m_flingVelocity = 0;
        TellPositionChanged();
        if (m_playing)
            startTimer(kPlayheadTimer, 30);
    }
    else
    {
        // A faster release keeps scrolling through the base class's fling timer every 30 ms.
        startTimer(kFlingTimer, 30);
    }
}

void TrackStrip::DragBy(int startX, const std::vector<int>& xs)
{
    // A press, drags and a release are built at y = 10 and sent straight to the gesture handlers,
    // taking the same path as real input.
    auto source = juce::Desktop::getInstance().getMainMouseSource();
    auto event = [&](int x) {
        return juce::MouseEvent(source, {float(x), 10.0f}, {}, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, this, this,
                                juce::Time::getCurrentTime(), {float(startX), 10.0f}, juce::Time::getCurrentTime(), 1,
                                false);
    };
    HandleMouseDown(event(startX));
    for (int x : xs)
        HandleMouseDrag(event(x));
    // With no drag points, the release happens where the press did.
    HandleMouseUp(event(xs.empty() ? startX : xs.back()));
}

void TrackStrip::InitTrackFocusAnimation(int newFocus, int oldFocus)
{
    m_animatedCentres.clear();
    m_targetCentres.clear();
    const auto geo = Geometry();
    // Every capacity slot gets a start and a target, so LaneCentre can index any track during the
    // zoom.
    for (int i = 0; i < m_trackCapacity; ++i)
    {
        m_animatedCentres.push_back(geo.LaneCentre(i, oldFocus));
        m_targetCentres.push_back(geo.LaneCentre(i, newFocus));
    }
}

void TrackStrip::HandleTrackFocusZoom()
{
    // Each frame moves every lane centre up to 28 px, e.g. 100 to 170 takes three moving frames
    // (28, 28, 14) and ends on the fourth.
    if (StepTowards(m_animatedCentres, m_targetCentres, 28))
    {
        // Moving lanes make the cached waveforms useless, so each frame rebuilds the layer and
        // relays the controls.
        InvalidateDrawBuffer();
        repaint();
        HandleResize();
        return;
    }
    // The vectors are cleared before the zoom ends, so the final layout already uses the resting
    // geometry.
    m_animatedCentres.clear();
    m_targetCentres.clear();
    EndFocusZoom();
    InvalidateDrawBuffer();
    repaint();
    HandleResize();
}

int TrackStrip::GetTrackFromPos(int, int y)
{
    // Only the vertical position picks a lane in the strip.
    return Geometry().TrackFromPos(y, m_trackCount, GetFocus());
}

void TrackStrip::buttonClicked(juce::Button* button)
{
    // Unmuting outside mix mode slides the mute button off the right edge as it fades out, since
    // only muted tracks show it there.
    for (auto& mute : m_muteButtons)
        if (button == mute.get() && !mute->getToggleState() && !m_mixMode)
            AnimateTo(*mute, {getWidth(), mute->getY(), mute->getWidth(), mute->getHeight()}, 0.0f);
    // Loop changes alter waveform colours and loop regions, so the cached layer is rebuilt.
    if (button == m_loopStart.get() || button == m_loopEnd.get())
        InvalidateDrawBuffer();
    TrackComponentBase::buttonClicked(button);
    if (button == m_loopToggle.get())
        InvalidateDrawBuffer();
}

void TrackStrip::SetIsPlaying(bool playing)
{
    const bool wasRecording = m_recording;
    TrackComponentBase::SetIsPlaying(playing);
    // A recording that ends with playback stops drawing the live take, so the layer is rebuilt
    // from the track peaks.
    if (!playing && wasRecording && !m_recording)
        InvalidateDrawBuffer();
}

void TrackStrip::SetIsRecording(bool recording)
{
    TrackComponentBase::SetIsRecording(recording);
    // Recording changes which peaks fill the focus lane left of the playhead.
    InvalidateDrawBuffer();
}

void TrackStrip::HandleDeleteTrack()
{
    TrackComponentBase::HandleDeleteTrack();
    // Deleting a track changes the lanes and their waveforms.
    InvalidateDrawBuffer();
}

void TrackStrip::HandleTrimStart()
{
    TrackComponentBase::HandleTrimStart();
    // Trimming changes the track's audio, so the cached peaks are stale.
    InvalidateDrawBuffer();
}

void TrackStrip::HandleTrimEnd()
{
    TrackComponentBase::HandleTrimEnd();
    InvalidateDrawBuffer();
}
} // namespace td
