/*
 * Draws the ideaview tracks as concentric quarter-circle rings around the view's bottom-left
 * corner, with time running along each ring from straight up (angle 0) to the right (pi/2) at
 * m_zoom radians per centisecond, and the red playhead drawn on the 45-degree diagonal.
 * HandlePaint fills the disc, marks the focused ring, drop target and loop sectors, then draws
 * waveforms from m_waveformCallback, tick marks and the playhead. HandleResize lays out each
 * ring's handle, mute, volume and pan controls and uses FitRingControls to shrink them where rings
 * crowd. Mouse and touch input both go through Down, Drag and Up, which scrub the position, fling
 * it or pinch-zoom. RingRadius reads the animated radii while a focus change runs, so painting,
 * layout and hit-testing follow the animation together.
 */
#include "UI/IdeaView/TrackWheel.h"

#include "Engine/ITimeManager.h"
#include "UI/Main/Palette.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace td
{
namespace
{
// Control angles use JUCE's arc convention, measured clockwise from straight up around the corner
// (0, height), so 0 lies on the left edge and pi/2 on the bottom edge.
constexpr float kPi = juce::MathConstants<float>::pi;
constexpr float kRadTimeOptions = kPi / 4.0f;
constexpr float kRadTrackHandle = 0.14f * kPi;
constexpr float kRadDelete = 0.06f * kPi;
constexpr float kRadLoop = 0.06f * kPi;
constexpr float kRadUpperKnob = 0.3f * kPi;
constexpr float kRadLowerKnob = 0.375f * kPi;
constexpr float kRadMute = 0.45f * kPi;
constexpr float kHalfPi = kPi / 2.0f;
constexpr int kControlSide = 50;

// The largest side two square controls centred at `a` and `b` can have
// without overlapping.
int ClearSide(juce::Point<int> a, juce::Point<int> b)
{
    // Two equal squares centred at a and b stay apart up to a side equal to the larger axis
    // distance; for centres (100,50) and (130,90) that is max(30,40) = 40.
    return std::max(std::abs(a.x - b.x), std::abs(a.y - b.y));
}
} // namespace

TrackWheel::TrackWheel(PlayheadCallback playhead, WaveformCallback waveform, int trackCapacity)
    : TrackComponentBase(std::move(playhead), std::move(waveform), trackCapacity)
{
}

TrackWheel::~TrackWheel() = default;

// Out-of-range tracks get radius 0; callers across this file index up to m_trackCount or
// m_trackCapacity.
float TrackWheel::RingRadius(int track) const
{
    if (track < 0 || track >= m_trackCapacity)
        return 0.0f;
    // While a focus change animates, the in-between radii win over the static layout, so drawing
    // and hit-testing match what is on screen.
    if (m_focusAnimating && size_t(track) < m_animatedRadii.size())
        return m_animatedRadii[size_t(track)];
    return Geometry().RingRadius(track, GetFocus());
}

void TrackWheel::SetZoom(float zoom)
{
    m_zoom = ideaview::ClampZoom(zoom);
    ReportSampleWindow();
    repaint();
}

// Does nothing without a controller or a positive sample rate, so zoom changes made before a model
// loads are only reported later from OnModelLoaded.
void TrackWheel::ReportSampleWindow()
{
    if (m_controller == nullptr)
        return;
    const double rate = GetSampleRate();
    if (rate > 0.0)
        m_controller->UpdateSampleWindow(ideaview::WheelSampleWindow(int(rate), m_zoom));
}

void TrackWheel::OnModelLoaded()
{
    // The base class runs first; then the stored zoom is clamped and reported, since it may have
    // been set before any sample rate was known.
    TrackComponentBase::OnModelLoaded();
    m_zoom = ideaview::ClampZoom(m_zoom);
    ReportSampleWindow();
    repaint();
}

// The control layout depends on the radii, focus and mix mode, so it is re-run after focus
// animation steps as well as on real resizes.
void TrackWheel::HandleResize()
{
    const auto geo = Geometry();
    const int r0 = geo.Radius0();
    const int c = geo.RingWidth();
    m_laneSize = c;
    m_focusedLaneSize = geo.FocusedRingWidth();
    if (r0 == 0)
        m_options->setBounds(0, 0, 50, 50);
    else
        PlaceControl(*m_options, geo.ControlCentre(kRadTimeOptions, r0));
    const int focus = GetFocus();
    // With no focused ring, the delete and loop buttons belong to no ring and are hidden.
    if (focus < 0)
    {
        m_delete->setVisible(false);
        m_loopToggle->setVisible(false);
    }
    // Track handles (and the focused ring's delete and loop buttons) are
    // 50 px; a small wheel brings neighbouring rings closer than that, so
    // there they shrink to the size that keeps them clear of each other.
    int side = kControlSide;
    // Focused: the handle must clear the delete button placed 0.66 ring widths outside the ring
    // and the loop button 0.66 inside. Unfocused: each handle must clear the handle of the next
    // ring inward.
    if (focus >= 0 && focus < m_trackCount)
    {
        const int R = int(RingRadius(focus));
        const auto handleAt = geo.ControlCentre(kRadTrackHandle, R);
        side = std::min(side, ClearSide(handleAt, geo.ControlCentre(kRadDelete, R + int(float(c) * 0.66f))));
        side = std::min(side, ClearSide(handleAt, geo.ControlCentre(kRadLoop, R - int(float(c) * 0.66f))));
    }
    else if (focus < 0)
        for (int i = 1; i < m_trackCount; ++i)
            side = std::min(side, ClearSide(geo.ControlCentre(kRadTrackHandle, int(RingRadius(i - 1))),
                                            geo.ControlCentre(kRadTrackHandle, int(RingRadius(i)))));
    // The side never drops below 1, which is also the floor FitRingControls shrinks to.
    side = std::max(side, 1);
    const auto ringSides = FitRingControls(side);
    for (int i = 0; i < m_trackCount; ++i)
    {
        auto& handle = *m_handles[size_t(i)];
        auto& volume = *m_volumeKnobs[size_t(i)];
        auto& pan = *m_panKnobs[size_t(i)];
        auto& mute = *m_muteButtons[size_t(i)];
        const int R = int(RingRadius(i));
        // Once a ring is focused, every other ring's controls are hidden and skip the placement
        // below.
        if (focus >= 0 && i != focus)
        {
            for (juce::Component* comp : {static_cast<juce::Component*>(&handle), static_cast<juce::Component*>(&volume),
                                          static_cast<juce::Component*>(&pan), static_cast<juce::Component*>(&mute)})
                comp->setVisible(false);
            continue;
        }
        if (i == focus)
        {
            // Delete and loop use the shared side, not the ring's fitted side; FitRingControls
            // treats them as fixed boxes of that same side.
            PlaceControl(*m_delete, geo.ControlCentre(kRadDelete, R + int(float(c) * 0.66f)), side);
            PlaceControl(*m_loopToggle, geo.ControlCentre(kRadLoop, R - int(float(c) * 0.66f)), side);
            m_delete->setVisible(true);
            m_loopToggle->setVisible(true);
        }
        const int ringSide = ringSides[size_t(i)];
        auto boxAt = [this, ringSide](juce::Point<int> centre) { return RingControlBox(centre, ringSide); };
        handle.setBounds(boxAt(geo.ControlCentre(kRadTrackHandle, R)));
        handle.setVisible(true);
        // The anchor is a 50 px box centred where the ring meets the bottom edge; hidden mixer
        // controls are parked there, so they animate in from and back to that spot.
        const juce::Rectangle<int> anchor(R - 25, getHeight() - 25, 50, 50);
        if (!m_mixMode)
        {
            // Outside mix mode, a mute button stays on the ring only while it is toggled on, so
            // muted tracks still show it.
            if (!m_animateMix)
            {
                volume.setBounds(anchor);
                volume.setVisible(false);
                pan.setBounds(anchor);
                pan.setVisible(false);
                if (mute.getToggleState())
                {
                    OpenControl(mute);
                    mute.setBounds(boxAt(geo.ControlCentre(kRadMute, R)));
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
                // The animated exit fades the mixer controls into the anchor; a mute that is on
                // stays in place, and a pan that is already hidden is only moved, not animated.
                if (!mute.getToggleState())
                    AnimateTo(mute, anchor, 0.0f);
                AnimateTo(volume, anchor, 0.0f);
                if (pan.isVisible())
                    AnimateTo(pan, anchor, 0.0f);
                else
                    pan.setBounds(anchor);
            }
        }
        else
        {
            const auto muteAt = boxAt(geo.ControlCentre(kRadMute, R));
            const auto volAt = boxAt(geo.ControlCentre(kRadUpperKnob, R));
            const auto panAt = boxAt(geo.ControlCentre(kRadLowerKnob, R));
            // Pan is only offered on a focused ring; unfocused, it is hidden and parked on the
            // volume knob's box.
            const bool withPan = focus >= 0;
            auto place = [this](juce::Component& comp, juce::Rectangle<int> r) {
                comp.setVisible(true);
                if (m_animateMix)
                {
                    AnimateTo(comp, r, 1.0f);
                }
                else
                {
                    OpenControl(comp);
                    comp.setBounds(r);
                    comp.setAlpha(1.0f);
                }
            };
            place(mute, muteAt);
            place(volume, volAt);
            if (withPan)
            {
                place(pan, panAt);
            }
            else
            {
                pan.setVisible(false);
                pan.setBounds(volAt);
            }
        }
    }
    // m_animateMix covers only this one layout pass; later resizes place controls without
    // animation.
    m_animateMix = false;
}

juce::Rectangle<int> TrackWheel::RingControlBox(juce::Point<int> centre, int side) const
{
    const juce::Rectangle<int> box(centre.x - side / 2, centre.y - side / 2, side, side);
    // Shifting a box inside the view keeps controls near the corner or the foot fully visible and
    // clickable.
    return box.constrainedWithin(getLocalBounds());
}

std::vector<int> TrackWheel::FitRingControls(int handleSide) const
{
    // Each ring's controls (its handle and the mixer controls it shows) are
    // 50 px squares on the ring, at most as large as the handles. Near the
    // corner the rings are short and close together: there the controls of
    // a ring would overlap each other, the neighbouring rings' controls or
    // the foot of the view. Such a ring's controls shrink, one pixel at a
    // time (the larger of two crowding rings first), until nothing overlaps;
    // a control that would cross the view's edge is moved just inside it.
    const auto geo = Geometry();
    const int focus = GetFocus();
    const int c = geo.RingWidth();
    struct Item
    {
        juce::Point<int> centre;
        int ring;                      // -1: a control of fixed size
        juce::Rectangle<int> fixed;
    };
    std::vector<Item> items;
    // The options button joins the overlap test as a fixed box, so ring controls shrink away from
    // it.
    if (m_options->isVisible())
        items.push_back({ {}, -1, m_options->getBounds() });
    for (int i = 0; i < m_trackCount; ++i)
    {
        if (focus >= 0 && i != focus)
            continue;
        const int R = int(RingRadius(i));
        if (i == focus)
        {
            // Delete and loop sit 0.66 ring widths outside and inside the focused ring; they never
            // shrink here, so anything they touch gives way.
            for (const auto& at : { geo.ControlCentre(kRadDelete, R + int(float(c) * 0.66f)),
                                    geo.ControlCentre(kRadLoop, R - int(float(c) * 0.66f)) })
                items.push_back({ {}, -1, { at.x - handleSide / 2, at.y - handleSide / 2, handleSide, handleSide } });
        }
        items.push_back({ geo.ControlCentre(kRadTrackHandle, R), i, {} });
        if (m_mixMode)
        {
            items.push_back({ geo.ControlCentre(kRadMute, R), i, {} });
            items.push_back({ geo.ControlCentre(kRadUpperKnob, R), i, {} });
            if (focus >= 0)
                items.push_back({ geo.ControlCentre(kRadLowerKnob, R), i, {} });
        }
        else if (m_muteButtons[size_t(i)]->getToggleState())
            items.push_back({ geo.ControlCentre(kRadMute, R), i, {} });
    }
    // Sides are indexed by track. Rings not listed keep handleSide.
    std::vector<int> sides(size_t(std::max(m_trackCount, 0)), handleSide);
    auto box = [&](const Item& item) {
        return item.ring < 0 ? item.fixed : RingControlBox(item.centre, sides[size_t(item.ring)]);
    };
    auto shrink = [&](int ring) {
        if (sides[size_t(ring)] <= 1)
            return false;
        --sides[size_t(ring)];
        return true;
    };
    // Every shrink stops both pair loops (through !changed) and the scan restarts, because one
    // shrink alters boxes already checked. The loop ends because sides only fall and stop at 1; an
    // overlap that cannot shrink leaves changed false and the scan moves on.
    for (bool changed = true; changed;)
    {
        changed = false;
        for (size_t a = 0; a < items.size() && !changed; ++a)
            for (size_t b = a + 1; b < items.size() && !changed; ++b)
            {
                const int ra = items[a].ring, rb = items[b].ring;
                if ((ra < 0 && rb < 0) || !box(items[a]).intersects(box(items[b])))
                    continue;
                // Two fixed boxes are never resolved. Against a fixed box the ring always gives
                // way (max picks the index that is not -1). Equal sides shrink both rings, and
                // otherwise the larger ring shrinks first.
                if (ra < 0 || rb < 0)
                    changed = shrink(std::max(ra, rb));
                else if (ra == rb)
                    changed = shrink(ra);
                else if (sides[size_t(ra)] == sides[size_t(rb)])
                {
                    const bool first = shrink(ra);
                    const bool second = shrink(rb);
                    changed = first || second;
                }
                else
                    changed = shrink(sides[size_t(ra)] > sides[size_t(rb)] ? ra : rb);
            }
    }
    return sides;
}

// Builds a ring sector around (0, height). The outer arc runs a0 to a1, and the inner arc is added
// back from a1 to a0 so the outline closes as one band. With inner 0 it becomes a wedge to the
// corner.
juce::Path TrackWheel::Annulus(float inner, float outer, float a0, float a1) const
{
    juce::Path p;
    const float cx = 0.0f, cy = float(getHeight());
    p.addCentredArc(cx, cy, outer, outer, 0.0f, a0, a1, true);
    if (inner > 0.0f)
        p.addCentredArc(cx, cy, inner, inner, 0.0f, a1, a0, false);
    else
        p.lineTo(cx, cy);
    p.closeSubPath();
    return p;
}

void TrackWheel::HandlePaint(juce::Graphics& g)
{
    if (m_controller == nullptr || m_controller->GetEngineController() == nullptr)
        return;
    const auto geo = Geometry();
    const float r0 = float(geo.Radius0());
    const int c = geo.RingWidth();
    const int s = geo.FocusedRingWidth();
    const int focus = GetFocus();
    const float H = float(getHeight());
    // Nothing is drawn before the engine controller exists. Later layers paint over earlier ones:
    // background, rings, loops, waveforms, ticks, then the playhead.
    g.fillAll(juce::Colour(6, 64, 73));
    g.setColour(kColorTrackBkgd);
    g.fillPath(Annulus(0.0f, r0 - 1.0f, 0.0f, kHalfPi));
    if (focus >= 0)
    {
        // The highlight band is mirrored about the focused ring out to the disc edge. For r0 = 400
        // and R = 300, inner = 600 - 399 = 201, giving 201..399 around 300. A negative result
        // becomes 1 and the band reaches the corner.
        float inner = 2.0f * RingRadius(focus) - (r0 - 1.0f);
        if (inner < 0.0f)
            inner = 1.0f;
        g.setColour(kColorActiveTrackBkgd);
        g.fillPath(Annulus(inner, r0 - 1.0f, 0.0f, kHalfPi));
    }
    // The visible window is centred on m_position. A time t is drawn at angle (t - windowStart) *
    // m_zoom, so at zoom 0.01 a time 50 cs after windowStart sits at 0.5 rad.
    const int n = ideaview::WheelWindowCentiseconds(m_zoom);
    const double windowStart = m_position - n / 2.0;
    const double windowEnd = windowStart + n;
    for (int i = 0; i < m_trackCount; ++i)
    {
        const float R = RingRadius(i);
        juce::Colour ring(110, 32, 39);
        double ls = 0, le = 0;
        if (i == m_dropTarget)
        {
            // A drop target shows a band of half-width c/2, widened to c while some ring is
            // focused, and its ring line is drawn in faint blue.
            const float h = float(focus < 0 ? c / 2 : c);
            const auto band = Annulus(R - h, R + h, 0.0f, kHalfPi);
            g.setColour(juce::Colours::mediumblue);
            g.strokePath(band, juce::PathStrokeType(1.0f));
            ring = juce::Colours::mediumblue.withAlpha(0.1f);
            g.setColour(ring);
            g.fillPath(band);
        }
        else if (GetLoopCentiseconds(i, ls, le))
        {
            // The loop sector is drawn only if the loop overlaps the window. Ends outside the
            // window clamp to 0 or pi/2. With windowStart 1000, zoom 0.01 and a loop of 900..1100,
            // the sector spans 0 to 1.0 rad.
            if (ls <= windowEnd && windowStart <= le)
            {
                const float h = i == focus ? float(c) : (focus >= 0 ? float(s / 2) : float(c / 2));
                const float a0 = (ls > windowStart && ls < windowEnd) ? float((ls - windowStart) * m_zoom) : 0.0f;
                const float a1 = (le > windowStart && le < windowEnd) ? float((le - windowStart) * m_zoom) : kHalfPi;
                const auto sector = Annulus(R - h, R + h, a0, a1);
                const auto colour = m_controller->GetTrackLoopBGColor(i);
                g.setColour(colour.withAlpha(0.3f));
                g.strokePath(sector, juce::PathStrokeType(1.0f));
                g.setColour(colour.withAlpha(0.2f));
                g.fillPath(sector);
            }
            // A looping track's ring turns dark green even when its loop lies outside the window.
            ring = juce::Colours::darkgreen;
        }
        juce::Path arc;
        arc.addCentredArc(0.0f, H, R, R, 0.0f, 0.0f, kHalfPi, true);
        g.setColour(ring);
        g.strokePath(arc, juce::PathStrokeType(1.0f));
    }
    DrawWaveformPaths(g);
    DrawTickMarks(g);
    // Both ends of the playhead line lie on the 45-degree diagonal, with d the axis offset of
    // radius r0 - 1 at that angle. It is drawn once thin and opaque and once wide and faint.
    const float d = (r0 - 1.0f) * 0.70710677f;
    g.setColour(juce::Colour(255, 0, 0));
    g.drawLine(0.0f, H, d, H - d, 1.0f);
    g.setColour(juce::Colour(255, 0, 0).withAlpha(juce::uint8(50)));
    g.drawLine(0.0f, H, d, H - d, 6.0f);
    g.setColour(juce::Colour(255, 255, 255).withAlpha(juce::uint8(55)));
    g.fillRect(0, getHeight() - 1, getWidth(), 1);
}

void TrackWheel::DrawWaveformPaths(juce::Graphics& g)
{
    if (!m_waveformCallback)
        return;
    const auto geo = Geometry();
    const int focus = GetFocus();
    const int n = ideaview::WheelWindowCentiseconds(m_zoom);
    // Counts the peak columns from angle 0 up to the playhead at pi/4. At zoom 0.01 that is
    // int(78.54 + 0.5) = 79.
    const int liveCount = int(kPi / 4.0f / m_zoom + 0.5f);
    const bool recording = m_recording && focus >= 0;
    for (int i = 0; i < m_trackCount; ++i)
    {
        // Recorded peaks are fetched for every track. Live peaks are fetched only for the focused
        // track while recording. Clearing m_livePeaks otherwise keeps the empty check and the
        // overlap test below from seeing stale data.
        m_waveformCallback(i, false, m_position, n, &m_peaks);
        const bool useLive = recording && i == focus;
        if (useLive)
            m_waveformCallback(i, true, m_position, liveCount, &m_livePeaks);
        else
            m_livePeaks.clear();
        if (m_peaks.empty() && m_livePeaks.empty())
            continue;
        const float R = RingRadius(i);
        const float A = geo.Amplitude(i, focus);
        auto build = [&](const std::vector<float>& peaks, bool live, float limit, juce::Colour colour) {
            juce::Path outer, inner;
            outer.startNewSubPath(geo.PointAt(0.0f, R));
            inner.startNewSubPath(geo.PointAt(0.0f, R));
            float previous = 0.0f;
            float angle = 0.0f;
            for (size_t k = 0; k < peaks.size(); ++k)
            {
                // Peak k is drawn at angle k * m_zoom. A peak past the limit ends the trace: pi/2
                // for stored peaks, and pi/4 (the playhead) for live ones.
                angle = float(k) * m_zoom;
                if (angle > limit)
                    break;
                float p = std::abs(peaks[k]);
                // Where the live recording already has a positive peak, the stored peak at that
                // column is flattened to 0, so the red live waveform replaces it.
                if (!live && useLive && k < m_livePeaks.size() && m_livePeaks[k] > 0.0f)
                    p = 0.0f;
                // On rising out of silence, the trace first drops onto the ring line, and on
                // falling back to silence it returns there, so silent stretches lie on the ring
                // instead of as slanted edges. 0.001 is the silence threshold.
                if (previous <= 0.001f && p > 0.001f)
                {
                    outer.lineTo(geo.PointAt(angle, R));
                    inner.lineTo(geo.PointAt(angle, R));
                }
                outer.lineTo(geo.PointAt(angle, R + p * A));
                inner.lineTo(geo.PointAt(angle, juce::jmax(0.0f, R - p * A)));
                if (previous > 0.001f && p < 0.001f)
                {
                    outer.lineTo(geo.PointAt(angle, R));
                    inner.lineTo(geo.PointAt(angle, R));
                }
                previous = p;
            }
            // Each envelope is closed back to the ring at the last angle, then along the ring to
            // angle 0, giving filled shapes outside and inside the ring.
            for (auto* path : {&outer, &inner})
            {
                path->lineTo(geo.PointAt(angle, R));
                path->addCentredArc(0.0f, float(getHeight()), R, R, 0.0f, angle, 0.0f, false);
                path->closeSubPath();
            }
            g.setColour(colour);
            g.fillPath(outer);
            g.fillPath(inner);
        };
        // Stored waveforms take the track's colour, which depends on whether the track loops. The
        // live waveform is drawn after them, on top.
        if (!m_peaks.empty())
            build(m_peaks, false, kHalfPi, m_controller->GetTrackColor(i, m_controller->IsTrackLoop(i)));
        if (useLive && !m_livePeaks.empty())
            build(m_livePeaks, true, kPi / 4.0f, kColorRecordWaveform);
    }
}

void TrackWheel::DrawTickMarks(juce::Graphics& g)
{
    if (m_controller == nullptr)
        return;
    const int n = ideaview::WheelWindowCentiseconds(m_zoom);
    const double start = m_position - n / 2.0;
    double spb = 0.0;
    m_controller->GetSecondsPerBeat(spb);
    const auto ticks = ideaview::ComputeTicks(int(m_controller->GetTickMarkMode()), spb,
                                              int(m_controller->GetTimeSignature().GetBeatsPerMeasure()), start,
                                              start + n);
    const auto geo = Geometry();
    const float r0 = float(geo.Radius0());
    g.setColour(juce::Colour(0, 187, 204));
    for (const auto& t : ticks)
    {
        // Each tick is a radial line at its time's angle, running inward from the disc edge: to
        // 95% for major ticks (2 px) and to 97.5% for minor ones (1 px).
        const float a = float((t.centiseconds - start) * m_zoom);
        const auto p0 = geo.PointAt(a, r0);
        const auto p1 = geo.PointAt(a, r0 * (t.major ? 0.95f : 0.975f));
        g.drawLine({p0, p1}, t.major ? 2.0f : 1.0f);
    }
}

void TrackWheel::Down(int source, juce::Point<float> p)
{
    // While playing, the playhead timer is stopped during a touch so it cannot move the position
    // under the finger. Up restarts it.
    if (m_playing)
        stopTimer(kPlayheadTimer);
    ++m_touches;
    if (source == 0)
    {
        // Only the primary pointer (index 0) records the press point and angle and cancels any
        // running fling. The press point is later used as the pinch's fixed end.
        m_lastX = p.x;
        m_lastY = p.y;
        stopTimer(kFlingTimer);
        m_flingVelocity = 0;
        m_lastAngle = Geometry().PointerAngle(p.x, p.y);
    }
    else if (source == 1)
    {
        // A second pointer starts a pinch, measuring its distance from where the primary pointer
        // went down; m_lastX and m_lastY are not updated while dragging.
        m_pinchZoom = m_zoom;
        m_pinchDistance = juce::Point<float>(m_lastX, m_lastY).getDistanceFrom(p);
    }
}

void TrackWheel::Drag(int source, juce::Point<float> p)
{
    if (m_controller == nullptr)
        return;
    if (source == 0 && m_touches <= 1)
    {
        const float a = Geometry().PointerAngle(p.x, p.y);
        // The change in pointer angle is converted to centiseconds. The position moves against the
        // drag and never goes below 0. Each step also feeds the fling velocity.
        const int d = int((a - m_lastAngle) * ideaview::kWheelCentisecondsPerRadian);
        m_lastDelta = d;
        m_flingVelocity = ideaview::DragVelocity(d, m_flingVelocity);
        m_position = juce::jmax(0, m_position - d);
        m_lastAngle = a;
    }
    else if (source == 1 && m_pinchDistance > 0.0f)
    {
        const float distance = juce::Point<float>(m_lastX, m_lastY).getDistanceFrom(p);
        // Zoom scales with the pinch distance. From 100 px at zoom 0.01, a distance of 150 px
        // gives 0.015 before clamping.
        m_zoom = ideaview::ClampZoom(distance * m_pinchZoom / m_pinchDistance);
        ReportSampleWindow();
    }
    repaint();
}

void TrackWheel::Up(int source)
{
    m_touches = juce::jmax(0, m_touches - 1);
    if (source != 0)
        return;
    m_lastAngle = 0.0f;
    // A last drag step of at most 5 cs either way, or any release while playing, counts as a plain
    // release: the position is reported at once and playback tracking resumes. A faster release
    // starts the 30 ms fling timer instead.
    if ((m_lastDelta >= -5 && m_lastDelta <= 5) || m_playing)
    {
        m_flingVelocity = 0;
        TellPositionChanged();
        if (m_playing)
            startTimer(kPlayheadTimer, 30);
    }
    else
    {
        startTimer(kFlingTimer, 30);
    }
}

void TrackWheel::HandleMouseDown(const juce::MouseEvent& e)
{
    Down(e.source.getIndex(), e.position);
}
void TrackWheel::HandleMouseDrag(const juce::MouseEvent& e)
{
    Drag(e.source.getIndex(), e.position);
}
void TrackWheel::HandleMouseUp(const juce::MouseEvent& e)
{
    Up(e.source.getIndex());
}
void TrackWheel::TouchDown(int source, juce::Point<float> p)
{
    Down(source, p);
}
void TrackWheel::TouchDrag(int source, juce::Point<float> p)
{
    Drag(source, p);
}
void TrackWheel::TouchUp(int source)
{
    Up(source);
}

void TrackWheel::HandleMouseWheel(const juce::MouseEvent&, const juce::MouseWheelDetails& w)
{
    // Wheel deltaY 1.0 adds 0.001 to the zoom, clamped, and the new sample window is reported.
    m_zoom = ideaview::ClampZoom(m_zoom + w.deltaY * 0.001f);
    ReportSampleWindow();
    repaint();
}

void TrackWheel::InitTrackFocusAnimation(int, int oldFocus)
{
    // Restarts from a clean state. It uses GetFocus() as the target focus rather than its first
    // argument, and fills radii for the full capacity so RingRadius can index any track.
    m_animatedRadii.clear();
    m_targetRadii.clear();
    m_focusAnimating = false;
    stopTimer(kFocusTimer);
    const auto geo = Geometry();
    const int current = GetFocus();
    for (int i = 0; i < m_trackCapacity; ++i)
    {
        m_animatedRadii.push_back(geo.RingRadius(i, oldFocus));
        m_targetRadii.push_back(geo.RingRadius(i, current));
    }
}

void TrackWheel::HandleTrackFocusZoom()
{
    // While StepTowards still reports movement (28 px per step), each step repaints and re-lays
    // out controls. Once it is done, the animated radii are dropped and EndFocusZoom runs before a
    // final paint and layout on the static radii.
    if (StepTowards(m_animatedRadii, m_targetRadii, 28.0f))
    {
        repaint();
        HandleResize();
        return;
    }
    m_animatedRadii.clear();
    m_targetRadii.clear();
    EndFocusZoom();
    repaint();
    HandleResize();
}

int TrackWheel::GetTrackFromPos(int x, int y)
{
    // Hit-testing uses the same possibly-animated radii as painting, so a click mid-animation
    // lands on the ring drawn there.
    std::vector<float> radii;
    for (int i = 0; i < m_trackCount; ++i)
        radii.push_back(RingRadius(i));
    return Geometry().TrackFromPos(x, y, radii, GetFocus());
}

void TrackWheel::buttonClicked(juce::Button* button)
{
    // A mute that is off when clicked, outside mix mode, slides down past the bottom edge and
    // fades before the base class handles the click.
    for (auto& mute : m_muteButtons)
        if (button == mute.get() && !mute->getToggleState() && !m_mixMode)
            AnimateTo(*mute, {mute->getX(), getHeight(), mute->getWidth(), mute->getHeight()}, 0.0f);
    TrackComponentBase::buttonClicked(button);
}
} // namespace td
