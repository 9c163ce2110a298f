// The track strip and wheel against a fake controller: drawing checked on
// rendered pixels, the scrolled waveform layer, gestures, focus, drops and
// binding of the per-track controls.

#include "Support/IdeaViewFakeController.h"
#include "Support/UiTestSupport.h"
#include "UI/IdeaView/TrackStrip.h"
#include "UI/IdeaView/TrackWheel.h"
#include "UI/Main/Palette.h"

#include <gtest/gtest.h>

using namespace td::test::ui;
using S = td::ParamSource;

namespace
{
// Test listener that keeps every position reported through PositionChanged, in order, and counts
// finished focus animations; track clicks are ignored.
struct Positions : td::TrackComponentBase::Listener
{
    // Each PositionChanged value is appended, so the size shows how many reports a gesture
    // produced, not just the last one.
    std::vector<int> positions;
    int focusFinished = 0;
    void TrackClicked(int) override {}
    void PositionChanged(int cs) override { positions.push_back(cs); }
    void FocusAnimationFinished() override { ++focusFinished; }
};

// Fixture shared by every test: SetUp wires the fake controller and fills its waveforms, and Make
// builds a strip or wheel around that one controller, so tests that build several views in turn
// must reset any controller state they change.
class IdeaViewTrackViews : public UiTest
{
protected:
    void SetUp() override
    {
        UiTest::SetUp();
        // The controller is pointed at the engine before the standard parameters are added.
        controller.engine = &engine;
        controller.AddStandardParameters();
        // Track 0: a loud stretch from 10 s to 20 s; track 2: quiet everywhere.
        controller.waveforms[0].assign(4000, 0.0f);
        // The waveform arrays hold one value per centisecond, so indices 1000 to 1999 are the 10 s
        // to 20 s stretch named above; the other 3000 entries stay silent.
        for (int i = 1000; i < 2000; ++i)
            controller.waveforms[0][size_t(i)] = 0.8f;
        // Track 2 gets a constant 0.2, which gives the flat band whose height the strip test
        // checks.
        controller.waveforms[2].assign(4000, 0.2f);
    }
    template <typename View>
    std::unique_ptr<View> Make(int w, int h)
    {
        // Views are built on the UI thread through OnUi, which returns the created view to the
        // test thread.
        return OnUi([&] {
            // The waveform callback forwards every request to the fake controller, so tests can
            // read back each call's centre and count from waveCalls; the last argument 4 goes with
            // the strip test's check that only four of the five added tracks are kept.
            auto v = std::make_unique<View>([] { return 0; },
                                            [this](int t, bool live, int c, int n, std::vector<float>* p) {
                                                controller.GetTrackWaveform(t, live, c, n, p);
                                            },
                                            4);
            // Five tracks are added on purpose, one more than the four the view keeps.
            for (int i = 0; i < 5; ++i)
                v->AddTrack();
            // The controller is attached and the model loaded before the bounds are set, so the
            // layout from setBounds already sees the tracks and their parameters.
            v->SetController(&controller);
            v->OnModelLoaded();
            v->setBounds(0, 0, w, h);
            return v;
        });
    }
    FakeEngine engine;
    FakeController controller;
};

// A tolerance of 30 lets anti-aliased edge pixels still count as the track's colour.
bool IsTrackColour(juce::Colour c, juce::Colour track)
{
    return IsNear(c, track, 30);
}
} // namespace

TEST_F(IdeaViewTrackViews, StripDrawsEachLaneAtTwoPixelsPerCentisecond)
{
    // The 1000 px width at two pixels per centisecond shows 500 centiseconds, with the playhead at
    // x = 500.
    auto strip = Make<td::TrackStrip>(1000, 400);
    // A looping track paints its region translucently; the waveforms drawn
    // after it keep their full colour.
    controller.loops[3] = true;
    // At 48000 samples per second the loop runs from 8 s to 12 s, which covers x = 700 once the
    // position is 1000.
    controller.loopStart[3] = 48000LL * 8;
    controller.loopEnd[3] = 48000LL * 12;
    OnUi([&] {
        EXPECT_EQ(strip->GetTrackCount(), 4) << "a fifth track is refused";
        strip->SetPosition(1000, false); // the loud stretch starts at the playhead
        // Calls made during earlier layout are cleared, so only the fetches of this one render are
        // counted.
        controller.waveCalls.clear();
        const auto image = Render(*strip);
        WritePng(image, "ideaview_strip_lanes");
        // One waveform fetch per kept track, so the refused fifth track is never drawn.
        ASSERT_EQ(controller.waveCalls.size(), 4u);
        // 1000 px at two pixels per value needs 500 values plus one for the edge, centred on the
        // playhead's 1000 cs.
        EXPECT_EQ(controller.waveCalls[0].count, 501);
        EXPECT_EQ(controller.waveCalls[0].centre, 1000);

        const auto red = controller.GetTrackColor(0, false);
        // Four lanes in 400 px are 100 px each, and lane 0's centre is at 50.
        const int lane0 = strip->LaneCentre(0); // 50
        // Right of the playhead (x > 500) track 0 is loud, left of it silent.
        const int right = CountPixels(image, {520, lane0 - 40, 400, 80}, [&](juce::Colour c) { return IsTrackColour(c, red); });
        const int left = CountPixels(image, {80, lane0 - 40, 400, 80}, [&](juce::Colour c) { return IsTrackColour(c, red); });
        // An amplitude of 0.8 gives a band 2 * 0.8 * 50 = 80 px high, the whole box; needing only
        // 60 of its 80 rows leaves room for edge pixels.
        EXPECT_GT(right, 400 * 60);
        // x = 700 is 1100 cs, inside the 8 to 12 s loop region, so an exact colour match shows the
        // translucent region does not tint the waveform drawn over it.
        EXPECT_EQ(PixelAt(image, 700, lane0 + 10).getARGB(), red.getARGB());
        EXPECT_EQ(left, 0);
        // Track 2's quiet band: 2 * 0.2 * 50 = 20 pixels high around its centre.
        const auto green = controller.GetTrackColor(2, false);
        const int lane2 = strip->LaneCentre(2);
        // The band reaches 10 px either side of the centre, so +8 lies inside it and +14 outside.
        EXPECT_TRUE(IsTrackColour(PixelAt(image, 300, lane2 + 8), green));
        EXPECT_FALSE(IsTrackColour(PixelAt(image, 300, lane2 + 14), green));
        // The playhead.
        EXPECT_TRUE(IsNear(PixelAt(image, 500, 380), juce::Colour(255, 0, 0), 40));
    });
}

// Scrolling the strip reuses its drawn layer; each step is checked against a second strip drawn
// from nothing at the same position.
TEST_F(IdeaViewTrackViews, StripScrollMovesTheLayerAndMatchesAFullRedraw)
{
    auto strip = Make<td::TrackStrip>(1000, 400);
    auto fresh = Make<td::TrackStrip>(1000, 400);
    OnUi([&] {
        strip->SetPosition(1200, false);
        // The first render fills the layer that the later scrolls shift.
        Render(*strip);
        // Steps include small moves both ways and 600 cs, more than the 500 cs in view, where
        // nothing of the old layer can be reused.
        for (int step : {3, 3, -7, 40, 600})
        {
            strip->SetPosition(strip->GetPosition() + step, false);
            const auto scrolled = Render(*strip);
            fresh->SetPosition(strip->GetPosition(), false);
            // The draw buffer is invalidated so that the reference strip always redraws in full
            // rather than scrolling.
            fresh->InvalidateDrawBuffer();
            const auto full = Render(*fresh);
            int differing = 0;
            // Every second pixel in both directions gives 100000 samples; fewer than 200
            // differing, each beyond a tolerance of 8, allows only seam pixels.
            for (int y = 0; y < 400; y += 2)
                for (int x = 0; x < 1000; x += 2)
                    differing += IsNear(PixelAt(scrolled, x, y), PixelAt(full, x, y), 8) ? 0 : 1;
            EXPECT_LT(differing, 200) << "step " << step;
        }
    });
}

TEST_F(IdeaViewTrackViews, StripWhileRecordingShowsTheTakeLeftOfThePlayheadAndScrollsLikeARedraw)
{
    // Track 1 is focused and gets both older audio and a live take, so the two sources can be told
    // apart by colour.
    controller.focus = 1;
    controller.waveforms[1].assign(4000, 0.3f);      // older audio on the track
    controller.liveWaveforms[1].assign(4000, 0.0f);  // the take, recorded from 10 s on
    for (int i = 1000; i < 4000; ++i)
        controller.liveWaveforms[1][size_t(i)] = 0.7f;
    auto strip = Make<td::TrackStrip>(1000, 400);
    auto fresh = Make<td::TrackStrip>(1000, 400);
    OnUi([&] {
        // Both views get the same focus, play and record state, so their renders can be compared.
        for (auto* v : {strip.get(), fresh.get()})
        {
            v->FocusTrackChanged(1, -1, false);
            v->SetIsPlaying(true);
            v->SetIsRecording(true);
            // The playhead timer is stopped so the position moves only through the explicit
            // SetPosition calls below.
            v->stopTimer(td::TrackComponentBase::kPlayheadTimer);
        }
        strip->SetPosition(1100, false);
        Render(*strip);
        const auto take = td::kColorRecordWaveform;
        const auto older = controller.GetTrackColor(1, false);
        // Eight frames of 3 cs each end at 1124 cs.
        for (int frame = 0; frame < 8; ++frame)
        {
            strip->SetPosition(strip->GetPosition() + 3, false);
            const auto scrolled = Render(*strip);
            fresh->SetPosition(strip->GetPosition(), false);
            fresh->InvalidateDrawBuffer();
            const auto full = Render(*fresh);
            int differing = 0;
            for (int y = 0; y < 400; y += 2)
                for (int x = 0; x < 1000; x += 2)
                    differing += IsNear(PixelAt(scrolled, x, y), PixelAt(full, x, y), 8) ? 0 : 1;
            EXPECT_LT(differing, 200) << "frame " << frame;
            if (frame == 7)
            {
                WritePng(scrolled, "ideaview_strip_recording");
                const int y = strip->LaneCentre(1) + 20;
                // Left of the playhead after 10 s: the take; right of it: the older audio.
                EXPECT_TRUE(IsNear(PixelAt(scrolled, 480, y), take, 10));
                EXPECT_TRUE(IsNear(PixelAt(scrolled, 600, y), older, 10));
                EXPECT_FALSE(IsNear(PixelAt(scrolled, 480, y), older, 10));
            }
        }
    });
}

TEST_F(IdeaViewTrackViews, StripDragSeeksAtOnceOrFlings)
{
    auto strip = Make<td::TrackStrip>(1000, 400);
    Positions listener;
    OnUi([&] {
        strip->addListener(&listener);
        strip->SetPosition(500, false);
        // The drag starts at x 600 and ends at 590; its last step is only 2 px, so the position is
        // set at once and reported once, with no fling.
        strip->DragBy(600, {596, 592, 590}); // slow: last step 2 pixels
        EXPECT_EQ(strip->GetPosition(), 510);
        ASSERT_EQ(listener.positions.size(), 1u);
        EXPECT_EQ(listener.positions[0], 510);

        // A last step of 20 px counts as fast: the fling timer starts and no PositionChanged is
        // reported yet.
        strip->DragBy(600, {580, 560}); // fast: flings
        EXPECT_TRUE(strip->isTimerRunning(td::TrackComponentBase::kFlingTimer));
        EXPECT_EQ(listener.positions.size(), 1u);
        // The timer is stopped so the fling below is driven only by the manual ticks.
        strip->stopTimer(td::TrackComponentBase::kFlingTimer);

        // The fling: 40, 38, 36, ... then one PositionChanged.
        listener.positions.clear();
        // A high start position keeps the decaying fling clear of the start of the timeline.
        strip->SetPosition(100000, false);
        strip->SetFlingVelocity(40);
        std::vector<int> moves;
        // Ticks run until the listener hears of the fling's end, capped at 200 so a fling that
        // never stops fails the test instead of hanging it.
        for (int i = 0; i < 200 && listener.positions.empty(); ++i)
        {
            const int before = strip->GetPosition();
            strip->timerCallback(td::TrackComponentBase::kFlingTimer);
            // A positive move means the position went down; the expected values show the speed
            // dropping by 2 per tick from 40.
            moves.push_back(before - strip->GetPosition());
        }
        ASSERT_GE(moves.size(), 3u);
        EXPECT_EQ(moves[0], 40);
        EXPECT_EQ(moves[1], 38);
        EXPECT_EQ(moves[2], 36);
        EXPECT_EQ(listener.positions.size(), 1u);
        strip->removeListener(&listener);
    });
}

TEST_F(IdeaViewTrackViews, AnimatedScrollLandsOnTheTarget)
{
    auto strip = Make<td::TrackStrip>(1000, 400);
    OnUi([&] {
        strip->SetPosition(1000, false);
        // From rest, the first animated move arrives at once.
        strip->SetPosition(1044, true);
        EXPECT_EQ(strip->GetPosition(), 1044);
        // A second animated move only starts the scroll timer; the position stays at 1044 until
        // the ticks run.
        strip->SetPosition(1089, true);
        EXPECT_EQ(strip->GetPosition(), 1044);
        int steps = 0;
        while (strip->isTimerRunning(td::TrackComponentBase::kScrollTimer) && steps < 100)
        {
            strip->timerCallback(td::TrackComponentBase::kScrollTimer);
            ++steps;
        }
        EXPECT_EQ(strip->GetPosition(), 1089);
        // The remaining 45 cs take 15 ticks, 3 cs per tick on average.
        EXPECT_EQ(steps, 15);
    });
}

TEST_F(IdeaViewTrackViews, HandlesFocusAndTheFocusedLayoutFinishesItsAnimation)
{
    auto strip = Make<td::TrackStrip>(1000, 400);
    Positions listener;
    OnUi([&] {
        strip->addListener(&listener);
        // Clicking a handle only asks the controller to focus; the view changes once
        // FocusTrackChanged is called.
        strip->buttonClicked(&strip->Handle(1));
        EXPECT_EQ(controller.focus, 1);
        // The final true starts the focus animation, during which further handle clicks are
        // dropped.
        strip->FocusTrackChanged(1, -1, true);
        EXPECT_TRUE(strip->IsFocusAnimating());
        strip->buttonClicked(&strip->Handle(2)); // ignored while animating
        EXPECT_EQ(controller.focusCalls.size(), 1u);
        for (int i = 0; i < 100 && strip->IsFocusAnimating(); ++i)
            strip->timerCallback(td::TrackComponentBase::kFocusTimer);
        EXPECT_FALSE(strip->IsFocusAnimating());
        EXPECT_EQ(listener.focusFinished, 1);
        // Once focused, track 1's lane centre sits at a third of the 400 px height, 132.
        EXPECT_EQ(strip->LaneCentre(1), int(400 * 0.33f));
        EXPECT_TRUE(strip->OptionsButton().isVisible());
        EXPECT_FALSE(strip->Handle(0).isVisible());
        EXPECT_TRUE(strip->DeleteButton().isVisible());

        // The focused track loops: its region is translucent, its waveform not.
        controller.waveforms[1].assign(4000, 0.5f);
        controller.loops[3] = true;
        controller.loopStart[3] = 0;
        controller.loopEnd[3] = 48000LL * 30;
        strip->SetPosition(1500, false);
        strip->InvalidateDrawBuffer();
        const auto image = Render(*strip);
        EXPECT_EQ(PixelAt(image, 700, strip->LaneCentre(1) + 10).getARGB(), controller.GetTrackColor(1, false).getARGB());

        // A second click on the focused track's handle asks the controller to clear the focus.
        strip->buttonClicked(&strip->Handle(1)); // clicking the focused handle clears the focus
        EXPECT_EQ(controller.focus, -1);

        // Both the controller and the strip are put into recording, and in that state the strip
        // ignores a handle click.
        controller.recording = true;
        controller.focus = 1;
        strip->SetIsRecording(true);
        strip->buttonClicked(&strip->Handle(2));
        EXPECT_EQ(controller.focus, 1) << "no clicks while recording";
        strip->removeListener(&listener);
    });
}

TEST_F(IdeaViewTrackViews, DestructiveEditsAskFirst)
{
    auto strip = Make<td::TrackStrip>(1000, 400);
    controller.focus = 2;
    OnUi([&] {
        // Delete acts on the focused track, 2, and first opens a confirmation box through the
        // controller.
        strip->buttonClicked(&strip->DeleteButton());
        ASSERT_EQ(controller.messageBoxes.size(), 1u);
        EXPECT_EQ(std::get<1>(controller.messageBoxes[0]), "Are you sure you want to delete this track?");
        // Calling the box's callback with 0 cancels and 1 confirms; only the confirmed call
        // reaches deleteCalls.
        controller.lastMessageBoxCallback(0);
        EXPECT_TRUE(controller.deleteCalls.empty());
        controller.lastMessageBoxCallback(1);
        EXPECT_EQ(controller.deleteCalls, std::vector<int>{2});
        // Trim end also waits for confirmation, while the loop toggle below reaches the controller
        // with no callback run.
        strip->buttonClicked(&strip->TrimEndButton());
        controller.lastMessageBoxCallback(1);
        EXPECT_EQ(controller.trimEndCalls, std::vector<int>{2});
        strip->buttonClicked(&strip->LoopToggle());
        EXPECT_EQ(controller.toggleLoopCalls, std::vector<int>{2});
    });
}

TEST_F(IdeaViewTrackViews, DroppedFilesAreImportedTrackByTrack)
{
    auto strip = Make<td::TrackStrip>(1000, 400);
    OnUi([&] {
        // One audio file among others is enough for interest, and the extension match ignores
        // case.
        EXPECT_TRUE(strip->isInterestedInFileDrag({"a.txt", "b.WAV"}));
        EXPECT_FALSE(strip->isInterestedInFileDrag({"a.txt"}));
        // y = 150 falls in the second 100 px lane, so the drop target becomes track 1.
        strip->fileDragMove({"a.wav"}, 10, 150); // second lane
        EXPECT_EQ(strip->GetDropTarget(), 1);
        // Several files fill consecutive tracks from the target: three files land on tracks 1, 2
        // and 3, and the target is cleared afterwards.
        strip->filesDropped({"a.wav", "b.wav", "c.mp3"}, 10, 150);
        ASSERT_EQ(controller.clipCalls.size(), 3u);
        EXPECT_EQ(std::get<0>(controller.clipCalls[0]), 1);
        EXPECT_EQ(std::get<0>(controller.clipCalls[2]), 3);
        EXPECT_EQ(strip->GetDropTarget(), -1);

        controller.clipCalls.clear();
        // With Alt held, every dropped file goes to the target track, the second one placed at the
        // end of the track.
        strip->m_modifiers = [] { return juce::ModifierKeys(juce::ModifierKeys::altModifier); };
        strip->fileDragMove({"a.wav"}, 10, 150);
        strip->filesDropped({"a.wav", "b.wav"}, 10, 150);
        ASSERT_EQ(controller.clipCalls.size(), 2u);
        EXPECT_EQ(std::get<0>(controller.clipCalls[1]), 1);
        EXPECT_EQ(std::get<2>(controller.clipCalls[1]), 1000) << "appended at the end of the track";

        controller.clipCalls.clear();
        // Without a fileDragMove since the last drop, the target is still -1 and the drop is
        // ignored.
        strip->filesDropped({"a.wav"}, 10, 150); // no target: nothing
        EXPECT_TRUE(controller.clipCalls.empty());
    });
}

TEST_F(IdeaViewTrackViews, KnobsAndMuteAreBoundAndLeaveTheirParametersWhenTheViewGoes)
{
    auto strip = Make<td::TrackStrip>(1000, 400);
    OnUi([&] {
        // Volume knobs bind to processor parameter 0 of their track and mute buttons to parameter
        // 2.
        EXPECT_EQ(strip->VolumeKnob(3).getParameter(), controller.Parameter(3, {S::Processor, 0, 0}));
        EXPECT_EQ(strip->MuteButton(0).getParameter(), controller.Parameter(0, {S::Processor, 2, 0}));
        strip->SetMixMode(true, false);
        EXPECT_TRUE(strip->VolumeKnob(0).isVisible());
        strip->SetMixMode(false, false);
        EXPECT_FALSE(strip->VolumeKnob(0).isVisible());
        // Muting from outside the view and laying out again keeps track 1's mute button visible
        // outside mix mode.
        controller.Parameter(1, {S::Processor, 2, 0})->SetFromElsewhere(1.0);
        strip->resized();
        EXPECT_TRUE(strip->MuteButton(1).isVisible()) << "a muted track stays marked";
        // Destroying the view must detach every control from its parameter, which the listener
        // counts show.
        strip.reset();
        for (int t = 0; t < 4; ++t)
            EXPECT_EQ(controller.Parameter(t, {S::Processor, 0, 0})->listeners.size(), 0);
    });
}

TEST_F(IdeaViewTrackViews, WheelDrawsRingsTurnsAndZooms)
{
    auto wheel = Make<td::TrackWheel>(600, 800);
    OnUi([&] {
        // The wheel asks the controller for a sample window built from 48 kHz and the initial
        // zoom.
        EXPECT_EQ(controller.sampleWindows.back(), td::ideaview::WheelSampleWindow(48000, td::ideaview::kWheelInitialZoom));
        wheel->SetPosition(1050, false);
        const auto image = Render(*wheel);
        WritePng(image, "ideaview_wheel_rings");
        // Track 0's ring (radius 600 - 108 = 492) is loud on the playhead line.
        const auto red = controller.GetTrackColor(0, false);
        const auto geo = wheel->Geometry();
        const float R = wheel->RingRadius(0);
        // Just past π/4, and 20 px outside ring 0, lies the playhead line, where the loud stretch
        // has begun at 1050 cs.
        const auto onPlayhead = geo.PointAt(juce::MathConstants<float>::pi / 4.0f + 0.1f, R + 20.0f).toInt();
        EXPECT_TRUE(IsTrackColour(PixelAt(image, onPlayhead.x, onPlayhead.y), red));
        const auto beforeStart = geo.PointAt(0.05f, R + 20.0f).toInt(); // 10 s not yet reached there
        EXPECT_FALSE(IsTrackColour(PixelAt(image, beforeStart.x, beforeStart.y), red));

        // A quarter turn clockwise in one drag event: back 392 centiseconds.
        wheel->TouchDown(0, geo.PointAt(0.0f, 300.0f));
        wheel->TouchDrag(0, geo.PointAt(juce::MathConstants<float>::halfPi, 300.0f));
        EXPECT_EQ(wheel->GetPosition(), 1050 - 392);
        wheel->TouchUp(0);
        // The fling started by lifting the finger is stopped so it does not move the position
        // during the later steps.
        wheel->stopTimer(td::TrackComponentBase::kFlingTimer);

        // A pinch that doubles the finger distance doubles the zoom.
        wheel->TouchDown(0, {100.0f, 700.0f});
        wheel->TouchDown(1, {150.0f, 700.0f});
        wheel->TouchDrag(1, {200.0f, 700.0f});
        EXPECT_NEAR(wheel->GetZoom(), td::ideaview::kWheelInitialZoom * 2.0f, 1e-6f);
        wheel->TouchUp(1);
        wheel->TouchUp(0);
        wheel->stopTimer(td::TrackComponentBase::kFlingTimer);

        // Zoom requests are clamped, so 1.0 ends at kWheelMaxZoom.
        wheel->SetZoom(1.0f);
        EXPECT_FLOAT_EQ(wheel->GetZoom(), td::ideaview::kWheelMaxZoom);

        // Drops by ring.
        const auto onRing1 = geo.PointAt(0.7f, wheel->RingRadius(1)).toInt();
        EXPECT_EQ(wheel->GetTrackFromPos(onRing1.x, onRing1.y), 1);
    });
}

TEST_F(IdeaViewTrackViews, WheelMixModeShowsPanOnlyOnTheFocusRing)
{
    auto wheel = Make<td::TrackWheel>(600, 800);
    OnUi([&] {
        // With no focus, mix mode shows volume and mute on all four rings and pan on none.
        wheel->SetMixMode(true, false);
        for (int t = 0; t < 4; ++t)
        {
            EXPECT_TRUE(wheel->VolumeKnob(t).isVisible());
            EXPECT_TRUE(wheel->MuteButton(t).isVisible());
            EXPECT_FALSE(wheel->PanKnob(t).isVisible());
        }
        // With a focus, pan appears on the focused ring and the other rings' volume knobs are
        // hidden.
        controller.focus = 2;
        wheel->resized();
        EXPECT_TRUE(wheel->PanKnob(2).isVisible());
        EXPECT_FALSE(wheel->VolumeKnob(0).isVisible());
    });
}

// On a small wheel the rings lie closer than the 50 px of a track handle:
// the handles (and the focused ring's delete and loop buttons) shrink so
// that no two of them overlap, and keep 50 px where there is room.
TEST_F(IdeaViewTrackViews, WheelControlsKeepClearOfEachOtherOnASmallWheel)
{
    // full means the wheel is large enough for 50 px controls; otherwise they need only be at
    // least 36 px.
    struct Case
    {
        int w, h, focus;
        bool full;
    };
    const Case cases[] = {
        { 600, 800, -1, true }, { 600, 800, 1, true }, { 320, 270, -1, false },
        { 320, 270, 1, false }, { 300, 400, -1, false }, { 300, 400, 0, false },
    };
    for (const auto& c : cases)
    {
        // Each case gets a fresh wheel, since the layout depends on the size it was built with.
        auto wheel = Make<td::TrackWheel>(c.w, c.h);
        OnUi([&] {
            controller.focus = c.focus;
            wheel->resized();
            std::vector<juce::Component*> shown;
            for (int t = 0; t < wheel->GetTrackCount(); ++t)
                if (wheel->Handle(t).isVisible())
                    shown.push_back(&wheel->Handle(t));
            if (c.focus >= 0)
            {
                EXPECT_TRUE(wheel->DeleteButton().isVisible());
                shown.push_back(&wheel->DeleteButton());
                shown.push_back(&wheel->LoopToggle());
            }
            // At least three controls must be shown for the overlap check to mean anything.
            EXPECT_GE(shown.size(), 3u);
            for (size_t i = 0; i < shown.size(); ++i)
            {
                const auto b = shown[i]->getBounds();
                EXPECT_EQ(b.getWidth(), b.getHeight());
                if (c.full)
                    EXPECT_EQ(b.getWidth(), 50) << c.w << "x" << c.h << " focus " << c.focus;
                else
                    EXPECT_GE(b.getWidth(), 36) << c.w << "x" << c.h << " focus " << c.focus;
                for (size_t j = i + 1; j < shown.size(); ++j)
                    EXPECT_FALSE(b.intersects(shown[j]->getBounds()))
                        << c.w << "x" << c.h << " focus " << c.focus << ": " << b.toString() << " and "
                        << shown[j]->getBounds().toString();
            }
        });
        // The wheel is destroyed on the UI thread and the shared controller's focus reset, so the
        // next case starts unfocused.
        OnUi([&] { wheel.reset(); });
        controller.focus = -1;
    }
}

namespace
{
// The visible controls of a track view that take clicks (handles, knobs,
// buttons), with their bounds in the view.
std::vector<juce::Component*> ShownControls(juce::Component& view)
{
    // Only visible, not faded-out Buttons and Sliders among the direct children count; the 0.01
    // alpha threshold drops controls that are fading away.
    std::vector<juce::Component*> shown;
    for (auto* child : view.getChildren())
        if (child->isVisible() && child->getAlpha() > 0.01f
            && (dynamic_cast<juce::Button*>(child) != nullptr || dynamic_cast<juce::Slider*>(child) != nullptr))
            shown.push_back(child);
    return shown;
}

// No two shown controls overlap, each is a square inside the view at least
// `smallest` wide; returns the sides found.
std::vector<int> ExpectClearControls(juce::Component& view, int smallest, const std::string& where)
{
    // Every shown control is checked against every later one, so each pair is tested once.
    std::vector<int> sides;
    const auto shown = ShownControls(view);
    for (size_t i = 0; i < shown.size(); ++i)
    {
        const auto b = shown[i]->getBounds();
        sides.push_back(b.getWidth());
        EXPECT_EQ(b.getWidth(), b.getHeight()) << where << " " << shown[i]->getName();
        EXPECT_GE(b.getWidth(), smallest) << where << " " << shown[i]->getName();
        EXPECT_TRUE(view.getLocalBounds().contains(b))
            << where << ": " << shown[i]->getName() << " " << b.toString() << " leaves the view";
        for (size_t j = i + 1; j < shown.size(); ++j)
            EXPECT_FALSE(b.intersects(shown[j]->getBounds()))
                << where << ": " << shown[i]->getName() << " " << b.toString() << " and " << shown[j]->getName()
                << " " << shown[j]->getBounds().toString();
    }
    return sides;
}
} // namespace

// The wheel's mixer controls stand on the rings at fixed angles. Where the
// rings are long enough they are 50 px squares centred on those points; near
// the corner of a small or narrow wheel they shrink (and a mute button at the
// foot moves up into the view) so that nothing overlaps or leaves the view.
TEST_F(IdeaViewTrackViews, WheelMixerControlsKeepClearAndInsideAtEverySize)
{
    // muted sets every mute button's toggle before layout; smallest is the least side any shown
    // control may have.
    struct Case
    {
        int w, h, focus;
        bool muted, mix, full;
        int smallest;
    };
    const Case cases[] = {
        { 600, 800, -1, false, true, true, 50 },   { 600, 800, 2, false, true, true, 50 },
        { 540, 880, -1, false, true, false, 50 },  { 400, 700, -1, false, true, false, 40 },
        { 320, 880, -1, false, true, false, 34 },  { 320, 265, -1, false, true, false, 30 },
        { 320, 265, 3, false, true, false, 40 },   { 320, 880, -1, true, false, false, 50 },
        { 320, 265, -1, true, false, false, 40 },
    };
    for (const auto& c : cases)
    {
        auto wheel = Make<td::TrackWheel>(c.w, c.h);
        OnUi([&] {
            const std::string where = std::to_string(c.w) + "x" + std::to_string(c.h) + " focus "
                                      + std::to_string(c.focus) + (c.mix ? " mix" : "") + (c.muted ? " muted" : "");
            controller.focus = c.focus;
            // The model is loaded again after the focus change so the wheel lays out with that
            // focus.
            wheel->OnModelLoaded();
            for (int t = 0; t < 4; ++t)
                wheel->MuteButton(t).setToggleState(c.muted, juce::dontSendNotification);
            wheel->SetMixMode(c.mix, false);
            wheel->resized();
            const auto sides = ExpectClearControls(*wheel, c.smallest, where);
            // With a focus one fewer control is expected than without.
            EXPECT_GE(sides.size(), c.focus >= 0 ? 7u : 8u) << where;
            if (c.full)
            {
                // The geometry is built separately for the same size and four tracks, so the
                // expected centres do not come from the wheel itself.
                const td::ideaview::WheelGeometry geo{ c.w, c.h, 4 };
                const float pi = juce::MathConstants<float>::pi;
                for (int t = 0; t < 4; ++t)
                {
                    // With a focus only the focused ring's controls are checked at their angles.
                    if (c.focus >= 0 && t != c.focus)
                        continue;
                    // The ring radius depends on the focus, so it is looked up with the case's
                    // focus.
                    const int R = int(geo.RingRadius(t, c.focus));
                    EXPECT_EQ(wheel->VolumeKnob(t).getBounds(),
                              juce::Rectangle<int>(50, 50).withCentre(geo.ControlCentre(0.3f * pi, R)))
                        << where;
                    EXPECT_EQ(wheel->MuteButton(t).getBounds(),
                              juce::Rectangle<int>(50, 50).withCentre(geo.ControlCentre(0.45f * pi, R)))
                        << where;
                }
            }
        });
        OnUi([&] { wheel.reset(); });
        controller.focus = -1;
    }
}

// The strip's controls on a lane stand an eighth of the width apart; in a
// strip narrower than 400 px that is less than their 50 px, and there they
// shrink to the spacing instead of overlapping.
TEST_F(IdeaViewTrackViews, StripControlsKeepClearInANarrowStrip)
{
    // side is the exact size every shown control must have: 50 where w / 8 is at least 50, else w
    // / 8.
    struct Case
    {
        int w, h, focus;
        bool mix;
        int side;
    };
    // 800 / 8 = 100 leaves the full 50 px; 360 / 8 = 45 and 320 / 8 = 40 are the shrunken sides.
    const Case cases[] = {
        { 800, 300, 1, false, 50 }, { 800, 300, -1, true, 50 }, { 800, 300, 1, true, 50 },
        { 360, 260, 1, false, 45 }, { 360, 260, -1, true, 45 }, { 360, 260, 1, true, 45 },
        { 320, 180, -1, true, 40 },
    };
    for (const auto& c : cases)
    {
        auto strip = Make<td::TrackStrip>(c.w, c.h);
        OnUi([&] {
            const std::string where = std::to_string(c.w) + "x" + std::to_string(c.h) + " focus "
                                      + std::to_string(c.focus) + (c.mix ? " mix" : "");
            controller.focus = c.focus;
            strip->OnModelLoaded();
            strip->SetMixMode(c.mix, false);
            strip->resized();
            const auto sides = ExpectClearControls(*strip, c.side, where);
            EXPECT_GE(sides.size(), 4u) << where;
            for (int s : sides)
                EXPECT_EQ(s, c.side) << where;
            // f is the eighth-width spacing: the handle is centred at x = f and the mute button at
            // w / 2 + 3f, for example 315 in a 360 px strip.
            const int f = c.w / 8;
            // The focused track's handle is measured, or track 0's when nothing is focused.
            const int y = strip->Handle(c.focus >= 0 ? c.focus : 0).getBounds().getCentreY();
            EXPECT_EQ(strip->Handle(c.focus >= 0 ? c.focus : 0).getBounds().getCentre(), juce::Point<int>(f, y))
                << where;
            if (c.mix)
                EXPECT_EQ(strip->MuteButton(c.focus >= 0 ? c.focus : 0).getBounds().getCentre(),
                          juce::Point<int>(c.w / 2 + 3 * f, y))
                    << where;
        });
        // The strip is destroyed on the UI thread and the focus reset before the next case.
        OnUi([&] { strip.reset(); });
        controller.focus = -1;
    }
}
