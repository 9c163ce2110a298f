#pragma once

// The arithmetic of the idea view, kept apart from the components so that it
// can be checked on its own: positions in centiseconds, the strip's lanes and
// time window, the wheel's rings, angles and zoom, the fling and scroll
// steps, tick marks, the panel insets and where dropped files go.

#include <juce_core/juce_core.h>
#include <juce_graphics/juce_graphics.h>

#include <cstdint>
#include <functional>
#include <vector>

namespace td::ideaview
{
// ---- Centiseconds (one waveform peak each) ---------------------------------
// truncate(samples / (sampleRate / 100)); 0 for a rate that is not positive.
int CentisecondsFromSamples(long long samples, double sampleRate) noexcept;
// truncate(sampleRate / 100 * centiseconds).
long long SamplesFromCentiseconds(int centiseconds, double sampleRate) noexcept;

// ---- Scrolling ---------------------------------------------------------------
inline constexpr int kScrollJumpLimit = 44; // larger moves are animated
inline constexpr int kScrollSteps = 15;

struct FlingState
{
    int position = 0;
    int velocity = 0;
};
// One fling step: position := max(0, position - velocity), velocity := 95 %
// (single precision, toward zero). True while the fling goes on.
bool FlingStep(FlingState& state) noexcept;

// The velocity after a drag step of d.
int DragVelocity(int delta, int velocity) noexcept;

struct ScrollState
{
    int position = 0;
    int step = 0;
    int target = 0;
};
// One animated-scroll step; true when the target was reached.
bool ScrollStep(ScrollState& state) noexcept;

// ---- Track strip ---------------------------------------------------------------
struct StripGeometry
{
    int width = 0;
    int height = 0;
    int capacity = 4;

    int LaneSize() const noexcept { return capacity > 0 ? height / capacity : 0; }
    int FocusedLaneSize() const noexcept { return capacity > 0 ? int(float(height) * 0.33f) / capacity : 0; }
    // Centre y of track i for a focus track (-1: none).
    int LaneCentre(int track, int focus) const noexcept;
    // How far a full-scale peak reaches from the lane centre.
    float WaveformReach(int track, int focus) const noexcept;
    // The visible window in centiseconds and its start for a position.
    int WindowCentiseconds() const noexcept { return int(float(width) * 0.5f); }
    double WindowStart(int position) const noexcept { return position - WindowCentiseconds() / 2.0; }
    static double XForTime(double centiseconds, double windowStart) noexcept { return 2.0 * (centiseconds - windowStart); }
    // Track under a point for file drops (-1: none).
    int TrackFromPos(int y, int trackCount, int focus) const noexcept;
};

// ---- Track wheel ---------------------------------------------------------------
inline constexpr float kWheelMinZoom = 0.002205f;
inline constexpr float kWheelMaxZoom = 0.030870002f;
inline constexpr float kWheelInitialZoom = 0.00882f;
inline constexpr float kWheelCentisecondsPerRadian = 250.0f;

float ClampZoom(float zoom) noexcept;
// Centiseconds on the quarter ring at a zoom.
int WheelWindowCentiseconds(float zoom) noexcept;
// The sample window reported to the controller.
int WheelSampleWindow(int sampleRate, float zoom) noexcept;

struct WheelGeometry
{
    int width = 0;
    int height = 0;
    int capacity = 4;

    int Radius0() const noexcept { return juce::jmin(width, height); }
    int RingWidth() const noexcept { return int(float(Radius0()) * 0.18f); }
    int FocusedRingWidth() const noexcept { return int(float(Radius0()) * 0.05f); }
    float RingRadius(int track, int focus) const noexcept;
    // Amplitude factor of the waveform shapes.
    float Amplitude(int track, int focus) const noexcept;
    // The point at angle a (clockwise from straight up) and distance rho from
    // the bottom-left corner.
    juce::Point<float> PointAt(float angle, float distance) const noexcept;
    // Control centre with the offsets truncated to integers.
    juce::Point<int> ControlCentre(float angle, int distance) const noexcept;
    // Angle of a pointer measured from the bottom-left corner.
    float PointerAngle(float x, float y) const noexcept;
    // Ring under a point for file drops, from each track's radius (-1: none).
    int TrackFromPos(int x, int y, const std::vector<float>& radii, int focus) const noexcept;
};

// ---- Tick marks ----------------------------------------------------------------
struct Tick
{
    double centiseconds = 0.0;
    bool major = false;
};
// Mode 0: a tick per beat (major on the first beat of a measure); mode 1: a
// tick every 10 centiseconds (major each second); other modes: none. Ticks
// run from the window start (or 0) while below the window end.
std::vector<Tick> ComputeTicks(int mode, double secondsPerBeat, int beatsPerMeasure,
                               double windowStart, double windowEnd);

// ---- Idea page -------------------------------------------------------------------
// The slide-in panel rectangle inside a page of the given size.
juce::Rectangle<int> PanelBounds(juce::Rectangle<int> page, bool landscape) noexcept;

// ---- File drops ------------------------------------------------------------------
struct DropPlacement
{
    int fileIndex = 0;
    int track = 0;
    long long startSample = 0;
};
// Where each dropped file goes: supported files walk the tracks from the drop
// target; with Alt the files after the first are appended to the target
// track. Files without a supported extension are skipped.
// The target length is asked again for each appended file, so that a file
// lands after the one appended before it.
std::vector<DropPlacement> PlanDrop(const juce::StringArray& files, const juce::String& extensions, int dropTarget,
                                    int trackCount, bool alt, long long nowSample,
                                    const std::function<long long()>& targetLength,
                                    const std::function<void(const DropPlacement&)>& onPlaced = {});
bool HasSupportedExtension(const juce::String& path, const juce::String& extensions);
} // namespace td::ideaview
