// The idea view's arithmetic: centiseconds, strip lanes and window, wheel
// rings and zoom, fling and scroll steps, ticks, panel insets, drop plans.

#include "UI/IdeaView/IdeaViewGeometry.h"

#include <gtest/gtest.h>

#include <cmath>

namespace iv = td::ideaview;

TEST(IdeaViewGeometry, CentisecondConversionIsTruncatedAtAnyRate)
{
    struct Case { long long samples; double rate; int cs; };
    // Truncation, not rounding: at 48000 Hz one centisecond is 480 samples, so 479 gives 0 and 481
    // gives 1. A rate of 0 must give 0 instead of dividing by zero.
    for (const auto& c : std::vector<Case>{{441000, 44100.0, 1000}, {480000, 48000.0, 1000}, {960000, 96000.0, 1000},
                                           {479, 48000.0, 0}, {481, 48000.0, 1}, {0, 0.0, 0}})
        EXPECT_EQ(iv::CentisecondsFromSamples(c.samples, c.rate), c.cs) << c.samples << " @ " << c.rate;
    // 250 cs × 480 samples = 120000 at 48000 Hz; 3 cs × 441 = 1323 at 44100 Hz.
    EXPECT_EQ(iv::SamplesFromCentiseconds(250, 48000.0), 250LL * 480);
    EXPECT_EQ(iv::SamplesFromCentiseconds(3, 44100.0), 1323);
}

TEST(IdeaViewGeometry, FlingSlowsByFivePercentAndEndsWhenTheVelocityTruncatesToZero)
{
    // The start position of 100000 is far enough from 0 that only the velocity decides when the
    // fling stops.
    iv::FlingState f{100000, 40};
    std::vector<int> moves;
    int last = f.position;
    bool going = true;
    int steps = 0;
    while (going && steps < 1000)
    {
        going = iv::FlingStep(f);
        moves.push_back(last - f.position);
        last = f.position;
        ++steps;
    }
    ASSERT_GE(moves.size(), 4u);
    // Each step moves by the velocity, then scales it by 0.95 and truncates: 40, then 38, then
    // 36.1 → 36, then 34.2 → 34, until it reaches 0.
    EXPECT_EQ(moves[0], 40);
    EXPECT_EQ(moves[1], 38);
    EXPECT_EQ(moves[2], 36);
    EXPECT_EQ(moves[3], 34);
    EXPECT_EQ(f.velocity, 0);
    EXPECT_LT(steps, 1000);

    // From 50 the first step moves 40 to reach 10; the second step would move 38, so it stops at 0
    // and returns false.
    iv::FlingState nearStart{50, 40};
    iv::FlingStep(nearStart);
    EXPECT_FALSE(iv::FlingStep(nearStart));
    EXPECT_EQ(nearStart.position, 0);
}

TEST(IdeaViewGeometry, DragVelocityAveragesWithThePreviousStep)
{
    // A previous step of 0 is not averaged in; otherwise the two are averaged with integer
    // division: (10 + 20) / 2 = 15, and (3 + 4) / 2 = 3.
    EXPECT_EQ(iv::DragVelocity(10, 0), 10);
    EXPECT_EQ(iv::DragVelocity(10, 20), 15);
    EXPECT_EQ(iv::DragVelocity(-3, 0), -3);
    EXPECT_EQ(iv::DragVelocity(3, 4), 3);
}

TEST(IdeaViewGeometry, AnimatedScrollStepsAndLandsExactlyOnTheTarget)
{
    const int p = 1000;
    // A 45-pixel scroll gives a step of 3; fourteen calls report not done, and the fifteenth lands
    // exactly on 1045.
    iv::ScrollState s{p, (p + 45 - p) / iv::kScrollSteps, p + 45};
    EXPECT_EQ(s.step, 3);
    int steps = 0;
    while (!iv::ScrollStep(s) && steps < 100)
        ++steps;
    EXPECT_EQ(s.position, p + 45);
    EXPECT_EQ(steps, 14);

    iv::ScrollState back{p, -60 / iv::kScrollSteps, p - 60};
    while (!iv::ScrollStep(back)) {}
    EXPECT_EQ(back.position, p - 60);

    // With a zero step, the first call jumps straight to the target and reports done.
    iv::ScrollState none{p, 0, p + 10};
    EXPECT_TRUE(iv::ScrollStep(none));
    EXPECT_EQ(none.position, p + 10);
}

TEST(IdeaViewGeometry, StripLanesWindowAndDropTargets)
{
    // A 1000-wide, 400-high strip with 4 tracks: the window spans 500 cs, and for a playhead at
    // 1000 it starts at 750, so the playhead is drawn at x 500, the middle.
    iv::StripGeometry g{1000, 400, 4};
    EXPECT_EQ(g.WindowCentiseconds(), 500);
    EXPECT_DOUBLE_EQ(g.WindowStart(1000), 750.0);
    EXPECT_DOUBLE_EQ(iv::StripGeometry::XForTime(1000, g.WindowStart(1000)), 500.0); // playhead in the middle
    EXPECT_EQ(g.LaneSize(), 100);
    EXPECT_EQ(g.FocusedLaneSize(), 33);

    struct Lane { int track, focus, centre; };
    // Unfocused lanes are 100 high, so track t is centred at 100t + 50. With track 1 focused, it
    // is centred at 132 and the others sit in 33-pixel lanes from 264 (track 3: 99 + 16.5 + 264 =
    // 379.5 → 379). Track 4 is out of range and gives 0.
    for (const auto& c : std::vector<Lane>{{0, -1, 50}, {3, -1, 350}, {1, 1, 132}, {0, 1, int(33 * 0 + 16.5f + 264.0f)},
                                           {3, 1, int(33.0f * 3 + 16.5f + 264.0f)}, {4, -1, 0}})
        EXPECT_EQ(g.LaneCentre(c.track, c.focus), c.centre) << c.track << "/" << c.focus;

    // The waveform reaches half its lane: 50 unfocused, 16.5 in a 33-pixel lane, and 120 for the
    // focused track.
    EXPECT_FLOAT_EQ(g.WaveformReach(0, -1), 50.0f);
    EXPECT_FLOAT_EQ(g.WaveformReach(1, 1), 120.0f);
    EXPECT_FLOAT_EQ(g.WaveformReach(0, 1), 16.5f);

    struct Drop { int y, tracks, focus, expected; };
    // y 101 hits track 1 and 99 hits track 0. Negative y clamps to track 0 and y 400 to track 3. y
    // 250 with only 2 tracks, or any y with no tracks, gives −1, and a focused track is returned
    // whatever y is.
    for (const auto& c : std::vector<Drop>{{101, 4, -1, 1}, {99, 4, -1, 0}, {-5, 4, -1, 0}, {400, 4, -1, 3},
                                           {250, 2, -1, -1}, {10, 0, -1, -1}, {10, 4, 2, 2}})
        EXPECT_EQ(g.TrackFromPos(c.y, c.tracks, c.focus), c.expected) << c.y;
}

TEST(IdeaViewGeometry, WheelZoomWindowAndSampleWindow)
{
    // The wheel's window is 178 cs at the initial zoom, 712 at the least zoom and 51 at the most;
    // the sample window uses the unrounded 178.5948 cs × 441 samples per cs at 44100 Hz.
    EXPECT_EQ(iv::WheelWindowCentiseconds(iv::kWheelInitialZoom), 178);
    EXPECT_EQ(iv::WheelWindowCentiseconds(iv::kWheelMinZoom), 712);
    EXPECT_EQ(iv::WheelWindowCentiseconds(iv::kWheelMaxZoom), 51);
    EXPECT_EQ(iv::WheelSampleWindow(44100, iv::kWheelInitialZoom), int(441.0 * 178.5948));
    EXPECT_FLOAT_EQ(iv::ClampZoom(1.0f), iv::kWheelMaxZoom);
    EXPECT_FLOAT_EQ(iv::ClampZoom(0.0f), iv::kWheelMinZoom);
    // A pinch that doubles the distance doubles the zoom, up to the limit.
    EXPECT_FLOAT_EQ(iv::ClampZoom(iv::kWheelInitialZoom * 2.0f), 0.01764f);
    EXPECT_FLOAT_EQ(iv::ClampZoom(0.02f * 2.0f), iv::kWheelMaxZoom);
    // A quarter turn in one drag event.
    EXPECT_EQ(int(juce::MathConstants<float>::halfPi * iv::kWheelCentisecondsPerRadian), 392);
}

TEST(IdeaViewGeometry, WheelRingsAnglesAndHitTest)
{
    // With an outer radius of 800 and 4 tracks, rings are 144 wide and ring i sits at 800 − 144(i
    // + 1): 656 for track 0 and 224 for track 3. A focused ring is 40 wide.
    iv::WheelGeometry g{800, 1000, 4};
    EXPECT_EQ(g.Radius0(), 800);
    EXPECT_EQ(g.RingWidth(), 144);
    EXPECT_EQ(g.FocusedRingWidth(), 40);
    EXPECT_FLOAT_EQ(g.RingRadius(0, -1), 656.0f);
    EXPECT_FLOAT_EQ(g.RingRadius(3, -1), 224.0f);
    EXPECT_FLOAT_EQ(g.RingRadius(2, 2), 600.0f);
    EXPECT_FLOAT_EQ(g.RingRadius(0, 2), 280.0f - 40.0f);

    // Angle 0 points straight up from the centre at (0, 1000), so a distance of 100 gives (0,
    // 900); π/2 points right, giving (100, 1000).
    const auto up = g.PointAt(0.0f, 100.0f);
    EXPECT_NEAR(up.x, 0.0f, 1e-3f);
    EXPECT_NEAR(up.y, 900.0f, 1e-3f);
    const auto right = g.PointAt(juce::MathConstants<float>::halfPi, 100.0f);
    EXPECT_NEAR(right.x, 100.0f, 1e-3f);
    EXPECT_NEAR(right.y, 1000.0f, 1e-3f);
    EXPECT_NEAR(g.PointerAngle(100.0f, 900.0f), juce::MathConstants<float>::pi / 4.0f, 1e-5f);

    std::vector<float> radii;
    for (int i = 0; i < 4; ++i)
        radii.push_back(g.RingRadius(i, -1));
    struct Hit { int d; int expected; };
    // Bands: track 1 (radius 512) spans 440 < d <= 584.
    for (const auto& c : std::vector<Hit>{{584, 1}, {585, 0}, {441, 1}, {440, 2}, {999, 0}, {1, 3}})
        EXPECT_EQ(g.TrackFromPos(c.d, 1000, radii, -1), c.expected) << c.d;
    // A focused track (1) is returned whatever the distance.
    EXPECT_EQ(g.TrackFromPos(5, 5, radii, 1), 1);
}

TEST(IdeaViewGeometry, TicksFollowBeatsOrSeconds)
{
    // 120 BPM in 4/4: a tick every 50 centiseconds, every fourth one major.
    const auto beats = iv::ComputeTicks(0, 0.5, 4, 0.0, 500.0);
    ASSERT_EQ(beats.size(), 10u);
    EXPECT_DOUBLE_EQ(beats[1].centiseconds - beats[0].centiseconds, 50.0);
    EXPECT_TRUE(beats[0].major);
    EXPECT_FALSE(beats[1].major);
    EXPECT_TRUE(beats[4].major);

    // The window starts at 120, so the first tick is at 100, beat index 2; not major, while
    // shifted[2] (beat 4) is.
    const auto shifted = iv::ComputeTicks(0, 0.5, 4, 120.0, 300.0); // first tick at 100, beat index 2
    ASSERT_FALSE(shifted.empty());
    EXPECT_DOUBLE_EQ(shifted[0].centiseconds, 100.0);
    EXPECT_FALSE(shifted[0].major);
    EXPECT_TRUE(shifted[2].major);

    const auto seconds = iv::ComputeTicks(1, 0.0, 0, -20.0, 100.0);
    ASSERT_EQ(seconds.size(), 10u);
    EXPECT_TRUE(seconds[0].major);
    EXPECT_FALSE(seconds[9].major);

    // Mode 2 yields no ticks, and neither does a beat length of 0.
    EXPECT_TRUE(iv::ComputeTicks(2, 0.5, 4, 0.0, 500.0).empty());
    EXPECT_TRUE(iv::ComputeTicks(0, 0.0, 4, 0.0, 500.0).empty());
}

TEST(IdeaViewGeometry, PanelInsetsByOrientation)
{
    // Portrait insets are 12 at each side, 21 at the top and 20 at the bottom (1296 − 41 − 21 =
    // 1234 is the bottom edge... 21 + 1255 = 1276, so 20 pixels below).
    const auto portrait = iv::PanelBounds({0, 0, 768, 1296}, false);
    EXPECT_EQ(portrait, juce::Rectangle<int>(12, 21, 768 - 24, 1296 - 41));
    const auto landscape = iv::PanelBounds({0, 0, 1000, 600}, true);
    EXPECT_EQ(landscape.getX(), 9);
    EXPECT_EQ(landscape.getY(), 17);
    EXPECT_EQ(landscape.getBottom(), 600 - 23);
    // Empty bounds give an empty rectangle rather than negative sizes.
    EXPECT_EQ(iv::PanelBounds({0, 0, 0, 0}, true), juce::Rectangle<int>());
}

TEST(IdeaViewGeometry, DropPlansWalkTheTracks)
{
    const juce::String exts = "wav;flac;ogg;mp3";
    struct Case
    {
        const char* name;
        juce::StringArray files;
        int target;
        bool alt;
        std::vector<std::pair<int, long long>> expected; // track, start
    };
    long long length = 5000;
    // Without Alt, files go onto successive tracks from the target, all at sample 100, and stop at
    // track 3 of 4. With Alt, all go onto the target: the first at 100, the rest at the track's
    // growing length. A non-audio file is skipped but still uses up its track, and a target of −1
    // plans nothing.
    const std::vector<Case> cases{
        {"three on track 1", {"a.wav", "b.wav", "c.flac"}, 1, false, {{1, 100}, {2, 100}, {3, 100}}},
        {"with Alt", {"a.wav", "b.wav", "c.wav"}, 1, true, {{1, 100}, {1, 5000}, {1, 6000}}},
        {"five on track 2", {"a.wav", "b.wav", "c.wav", "d.wav", "e.wav"}, 2, false, {{2, 100}, {3, 100}}},
        {"first is not audio", {"notes.txt", "a.wav"}, 1, false, {{2, 100}}},
        {"no target", {"a.wav"}, -1, false, {}},
    };
    for (const auto& c : cases)
    {
        length = 5000;
        const auto plan = iv::PlanDrop(c.files, exts, c.target, 4, c.alt, 100, [&] {
            const auto l = length;
            // Each call reports the current length and then grows it, so the Alt case's second and
            // third files land at 5000 and 6000.
            length += 1000; // each appended file makes the track longer
            return l;
        });
        ASSERT_EQ(plan.size(), c.expected.size()) << c.name;
        for (size_t i = 0; i < plan.size(); ++i)
        {
            EXPECT_EQ(plan[i].track, c.expected[i].first) << c.name << " #" << i;
            EXPECT_EQ(plan[i].startSample, c.expected[i].second) << c.name << " #" << i;
        }
    }
}
