/*
 * Pure arithmetic for the idea view's track strip, track wheel, scrolling, tick marks, panel
 * insets and file drops. The two geometry structs hold only a width, a height and a track
 * capacity, and every result is derived from these plus the arguments. Nothing is shared between
 * calls except the FlingState and ScrollState structs, which callers step repeatedly until a step
 * returns the end condition. Positions are centiseconds throughout; sample counts appear only in
 * the conversions and in drop placement.
 */
#include "UI/IdeaView/IdeaViewGeometry.h"

#include <cmath>
#include <cstdlib>

namespace td::ideaview
{
int CentisecondsFromSamples(long long samples, double sampleRate) noexcept
{
    // The negated comparison also sends NaN to 0. Example: 44100 samples at 44100 Hz is 44100 /
    // 441 = 100 centiseconds.
    if (!(sampleRate > 0.0))
        return 0;
    return int(double(samples) / (sampleRate / 100.0));
}

long long SamplesFromCentiseconds(int centiseconds, double sampleRate) noexcept
{
    // The rate is not checked here: a zero rate gives 0 and a negative one a negative count.
    return (long long) (sampleRate / 100.0 * double(centiseconds));
}

bool FlingStep(FlingState& state) noexcept
{
    // Example: position 100 and velocity 30 give position 70 and velocity 28 (28.5 truncated).
    // Truncation drives a small velocity to 0 (1 becomes 0), so every fling ends.
    state.position = juce::jmax(0, state.position - state.velocity);
    state.velocity = int(float(state.velocity) * 0.95f);
    return state.velocity != 0 && state.position != 0;
}

int DragVelocity(int delta, int velocity) noexcept
{
    // The first step takes the delta as it is; later steps average, so a delta of 10 after a
    // velocity of 20 gives 15.
    return velocity == 0 ? delta : int(double(delta + velocity) * 0.5);
}

bool ScrollStep(ScrollState& state) noexcept
{
    state.position += state.step;
    const int left = state.target - state.position;
    const bool passed = (state.step > 0 && state.position > state.target)
                        || (state.step < 0 && state.position < state.target);
    // Example: position 0, step 15, target 40 goes to 15, then 30; 10 is left, less than the step,
    // so it snaps to 40. A zero step snaps at once instead of never arriving.
    if (state.step == 0 || std::abs(left) < std::abs(state.step) || passed)
    {
        state.position = state.target;
        return true;
    }
    return false;
}

int StripGeometry::LaneCentre(int track, int focus) const noexcept
{
    if (track < 0 || track >= capacity)
        return 0;
    const int c = LaneSize();
    // Without a focus the lanes are equal: height 400 gives lanes of 100 and track 2 centred at
    // 250.
    if (focus < 0)
        return c * track + int(float(c) * 0.5f);
    if (track == focus)
        return int(float(height) * 0.33f);
    // Other tracks keep their own index in a band starting at 66 % of the height, so the focused
    // track's slot in that band stays empty.
    const float s = float(FocusedLaneSize());
    return int(s * float(track) + s * 0.5f + float(height) * 0.66f);
}

float StripGeometry::WaveformReach(int track, int focus) const noexcept
{
    if (focus < 0)
        return float(height) * 0.125f;
    return track == focus ? float(height) * 0.3f : float(height) * 0.04125f;
}

int StripGeometry::TrackFromPos(int y, int trackCount, int focus) const noexcept
{
    // With a focus every point maps to the focused track.
    if (focus >= 0)
        return focus;
    if (trackCount <= 0)
        return -1;
    const int c = LaneSize();
    int track = 0;
    // The y is clamped to four lanes before the result is checked against the track count.
    if (y < 0)
        track = 0;
    else if (y >= 4 * c)
        track = 3;
    else
        track = c > 0 ? y / c : 0;
    return track < trackCount ? track : -1;
}

float ClampZoom(float zoom) noexcept
{
    return juce::jlimit(kWheelMinZoom, kWheelMaxZoom, zoom);
}

int WheelWindowCentiseconds(float zoom) noexcept
{
    // Adding 0.5 rounds; the initial zoom gives 1.5708 / 0.00882, about 178.09, so 178.
    return int(juce::MathConstants<float>::halfPi / zoom + 0.5f);
}

int WheelSampleWindow(int sampleRate, float zoom) noexcept
{
    // Here the half is added before scaling, so at 44100 Hz and the initial zoom 178.59 × 441
    // truncates to about 78760 samples.
    const double quarter = juce::MathConstants<double>::halfPi / double(zoom) + 0.5;
    return int(double(sampleRate) / 100.0 * quarter);
}

float WheelGeometry::RingRadius(int track, int focus) const noexcept
{
    if (track < 0 || track >= capacity)
        return 0.0f;
    const float r0 = float(Radius0());
    // Unfocused rings step inward from Radius0, track 0 one ring width inside it.
    if (focus < 0)
        return r0 - float((track + 1) * RingWidth());
    if (track == focus)
        return r0 * 0.75f;
    return r0 * 0.35f - float((track + 1) * FocusedRingWidth());
}

float WheelGeometry::Amplitude(int track, int focus) const noexcept
{
    const float r0 = float(Radius0());
    if (focus < 0)
        return r0 * 0.1f;
    return track == focus ? r0 * 0.214f : r0 * 0.043f;
}

juce::Point<float> WheelGeometry::PointAt(float angle, float distance) const noexcept
{
    // The origin is the bottom-left corner; angle 0 points straight up, so y shrinks as distance
    // grows.
    return {distance * std::sin(angle), float(height) - distance * std::cos(angle)};
}

juce::Point<int> WheelGeometry::ControlCentre(float angle, int distance) const noexcept
{
    const int dx = int(float(distance) * std::sin(angle));
    const int dy = int(float(distance) * std::cos(angle));
    return {dx, height - dy};
}

float WheelGeometry::PointerAngle(float x, float y) const noexcept
{
    return std::atan2(x, float(height) - y);
}

int WheelGeometry::TrackFromPos(int x, int y, const std::vector<float>& radii, int focus) const noexcept
{
    if (focus >= 0)
        return focus;
    const int d = int(std::sqrt(double(x) * x + double(y - height) * (y - height)));
    const int c = RingWidth();
    const int n = int(radii.size());
    for (int i = 0; i < n; ++i)
    {
        const int r = int(radii[size_t(i)]);
        // The outermost ring reaches up to the height and the innermost down to 0, so points
        // outside the bands still hit a ring.
        const int outer = i == 0 ? height : r + c / 2;
        const int inner = i == n - 1 ? 0 : r - c / 2;
        if (inner < d && d <= outer)
            return i;
    }
    return -1;
}

std::vector<Tick> ComputeTicks(int mode, double secondsPerBeat, int beatsPerMeasure, double windowStart,
                               double windowEnd)
{
    std::vector<Tick> ticks;
    double step = 0.0;
    int modulo = 1;
    if (mode == 0)
    {
        // Seconds become centiseconds: 0.5 s per beat gives a step of 50.
        step = secondsPerBeat * 100.0;
        modulo = juce::jmax(1, beatsPerMeasure);
    }
    else if (mode == 1)
    {
        step = 10.0;
        modulo = 10;
    }
    if (!(step > 0.0))
        return ticks;
    double tick = 0.0;
    int index = 0;
    if (windowStart >= 0.0)
    {
        // Start at the step multiple at or below the window, with its phase in the measure.
        // Example: step 50, four beats, window start 320 gives 300 and 350 minor, then 400 major.
        const double first = std::floor(windowStart / step);
        tick = step * first;
        index = int(std::fmod(first, double(modulo)));
    }
    // A bound on the count keeps a tiny step from running away.
    for (int guard = 0; tick < windowEnd && guard < 100000; ++guard)
    {
        ticks.push_back({tick, index == 0});
        tick += step;
        index = (index + 1) % modulo;
    }
    return ticks;
}

juce::Rectangle<int> PanelBounds(juce::Rectangle<int> page, bool landscape) noexcept
{
    const float w = float(page.getWidth());
    const float h = float(page.getHeight());
    const auto round = [](float v) { return int(std::nearbyint(v)); };
    // Left and right share one inset; top and bottom each have their own, all rounded to the
    // nearest pixel.
    const int a = round(w * (landscape ? 0.009057971f : 0.016103059f));
    const int t = round(h * (landscape ? 0.029161604f : 0.016170762f));
    const int b = round(h * (landscape ? 0.03888214f : 0.015523933f));
    auto r = page;
    r.removeFromLeft(a);
    r.removeFromRight(a);
    r.removeFromTop(t);
    r.removeFromBottom(b);
    return r;
}

bool HasSupportedExtension(const juce::String& path, const juce::String& extensions)
{
    return juce::File::createFileWithoutCheckingPath(path).hasFileExtension(extensions);
}

std::vector<DropPlacement> PlanDrop(const juce::StringArray& files, const juce::String& extensions, int dropTarget,
                                    int trackCount, bool alt, long long nowSample,
                                    const std::function<long long()>& targetLength,
                                    const std::function<void(const DropPlacement&)>& onPlaced)
{
    std::vector<DropPlacement> plan;
    if (dropTarget < 0)
        return plan;
    int track = dropTarget;
    for (int i = 0; i < files.size(); ++i)
    {
        if (!HasSupportedExtension(files[i], extensions))
            continue;
        // The file at index 0 starts at nowSample on the drop target; without Alt each later file
        // moves one track on, and the walk stops past the last track.
        long long start = nowSample;
        if (i != 0)
        {
            if (alt)
            {
                start = targetLength ? targetLength() : 0;
            }
            else
            {
                ++track;
                if (track >= trackCount)
                    break;
            }
        }
        plan.push_back({i, track, start});
        // The callback runs before the next targetLength call, so a caller that adds the clip here
        // makes the next length include it.
        if (onPlaced)
            onPlaced(plan.back());
    }
    return plan;
}
} // namespace td::ideaview
