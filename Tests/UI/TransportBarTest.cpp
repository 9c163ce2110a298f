// The transport bar: Record, Play states, the timeline slider, the labels,
// the layout per display mode and its drawing.

#include "UI/Main/TransportComponent.h"
#include "UI/Support/UiFakeController.h"
#include "UI/Support/UiFakes.h"
#include "UI/Support/UiTestSupport.h"

namespace
{
using namespace td::test::ui;

// Records each callback as a string, in call order, for comparison with expected vectors; e.g.
// TrackFocusedByRec(2, -1) becomes "Focus 2 -1".
struct ListenerLog : td::TransportComponent::Listener
{
    std::vector<std::string> calls;
    void PlayClicked() override { calls.push_back("Play"); }
    void RecClicked(bool on) override { calls.push_back(on ? "Rec on" : "Rec off"); }
    void TrackFocusedByRec(int n, int o) override
    {
        calls.push_back("Focus " + std::to_string(n) + " " + std::to_string(o));
    }
    void RtzClicked() override { calls.push_back("Rtz"); }
    void PropsClicked() override { calls.push_back("Props"); }
};

class TransportBarTest : public UiTest
{
protected:
    void SetUp() override
    {
        UiTest::SetUp();
        OnUi([this] {
            // The engine is attached to the fake controller before the bar gets the controller, so
            // the bar sees the fake transport and time manager from the start.
            controller.engine = &engine;
            bar = std::make_unique<td::TransportComponent>();
            bar->setSize(800, 82);
            bar->SetController(&controller);
            bar->addListener(&listener);
            bar->OnModelLoaded();
            // Mode 1 is the only mode that shows Record, per RecordIsShownOnTheIdeaPageOnly.
            bar->SetDisplayMode(1);
        });
    }
    void TearDown() override
    {
        // The bar is destroyed on the message thread before the base class removes the look it may
        // still use.
        OnUi([this] { bar.reset(); });
        UiTest::TearDown();
    }

    // Clicks Record the way a mouse click does: the toggle flips first.
    void ClickRecord()
    {
        auto& rec = bar->GetRecordButton();
        rec.setToggleState(!rec.getToggleState(), juce::dontSendNotification);
        // buttonClicked is called directly, not through triggerClick, so the reaction happens
        // synchronously and no message flush is needed.
        bar->buttonClicked(&rec);
    }

    FakeEngine engine;
    FakeWindowController controller;
    ListenerLog listener;
    std::unique_ptr<td::TransportComponent> bar;
};

// Each case clears both logs, sets the focus and track lengths, and starts with Record off. With
// no focus and lengths {10,20,0,0}, track 2 is the first of length zero: the controller is told
// SetFocusTrack 2, then StartRecording 2, and listeners hear the focus move from -1 to 2.
TEST_F(TransportBarTest, RecordChoosesATrackTable)
{
    struct Case
    {
        const char* name;
        int focus;
        std::vector<juce::int64> lengths;
        std::vector<std::string> controllerCalls;
        std::vector<std::string> listenerCalls;
        bool recordOn;
    };
    const Case cases[] = {
        { "focused track", 1, { 10, 0, 0, 0 }, { "StartRecording 1" }, { "Rec on" }, true },
        { "first empty track", -1, { 10, 20, 0, 0 }, { "SetFocusTrack 2", "StartRecording 2" },
          { "Focus 2 -1", "Rec on" }, true },
        { "no empty track", -1, { 10, 20, 30, 40 }, {}, {}, false },
        { "no tracks", -1, {}, {}, {}, false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        OnUi([&] {
            controller.log.clear();
            listener.calls.clear();
            controller.focusTrack = c.focus;
            controller.trackLengths = c.lengths;
            bar->SetRecord(false);
            ClickRecord();
            std::vector<std::string> recording;
            for (auto& line : controller.log)
                if (line.rfind("ShowMessageBox", 0) != 0)
                    recording.push_back(line);
            EXPECT_EQ(recording, c.controllerCalls);
            EXPECT_EQ(listener.calls, c.listenerCalls);
            EXPECT_EQ(bar->GetRecordButton().getToggleState(), c.recordOn);
            // The box appears exactly once when no track can take a recording, and never when
            // recording starts.
            const bool boxShown = controller.Count("ShowMessageBox 0 No empty tracks: All tracks have audio data on "
                                                   "them.  To record on a specific track, please select it before "
                                                   "clicking record.")
                                  == 1u;
            EXPECT_EQ(boxShown, !c.recordOn);
        });
    }
}

TEST_F(TransportBarTest, ReleasingRecordStopsARunningTransportAndNeverStartsOne)
{
    OnUi([&] {
        controller.focusTrack = 0;
        controller.trackLengths = { 0 };
        ClickRecord();
        // Simulates playback started by the take, so releasing Record must stop the transport
        // once.
        engine.transport.running = true;
        ClickRecord();
        EXPECT_TRUE(controller.Logged("StopRecording 0"));
        EXPECT_EQ(engine.transport.stops, 1);
        EXPECT_FALSE(engine.transport.running);
        EXPECT_EQ(listener.calls.back(), "Rec off");

        // The host already stopped the transport: releasing Record leaves it stopped.
        ClickRecord();
        engine.transport.running = false;
        ClickRecord();
        EXPECT_FALSE(engine.transport.running);
        // With the transport already stopped, releasing Record neither pauses (which would toggle
        // it back on) nor starts it.
        EXPECT_EQ(engine.transport.pauses, 0);
        EXPECT_EQ(engine.transport.starts, 0);
    });
}

TEST_F(TransportBarTest, ButtonsReportToTheListener)
{
    OnUi([&] {
        bar->buttonClicked(&bar->GetPlayButton());
        bar->buttonClicked(&bar->GetRtzButton());
        bar->buttonClicked(&bar->GetPropertiesButton());
        EXPECT_EQ(listener.calls, (std::vector<std::string> { "Play", "Rtz", "Props" }));
    });
}

TEST_F(TransportBarTest, PlaybackStatesOfRecordAndSlider)
{
    OnUi([&] {
        // Playing without a take: Record cannot start one mid-play.
        bar->SetPlayback(true);
        EXPECT_TRUE(bar->GetPlayButton().getToggleState());
        EXPECT_FALSE(bar->GetRecordButton().isEnabled());
        // Playing with a take: Record stays usable to stop it.
        bar->SetRecord(true);
        bar->SetPlayback(true);
        EXPECT_TRUE(bar->GetRecordButton().isEnabled());
        // Stopped: Record enabled and off.
        bar->SetPlayback(false);
        EXPECT_FALSE(bar->GetPlayButton().getToggleState());
        EXPECT_TRUE(bar->GetRecordButton().isEnabled());
        EXPECT_FALSE(bar->GetRecordButton().getToggleState());
    });
}

TEST_F(TransportBarTest, ZeroDurationKeepsAValidTimelineRange)
{
    OnUi([&] {
        // A zero duration still gives a range of positive length, so the slider's proportion stays
        // finite.
        controller.duration = td::Time::Seconds(0.0);
        bar->DurationUpdated();
        const auto range = bar->GetSlider().getRange();
        EXPECT_GT(range.getLength(), 0.0);
        bar->SetTimelineSliderPos(td::Time::Seconds(0.0));
        EXPECT_TRUE(std::isfinite(bar->GetSlider().valueToProportionOfLength(bar->GetSlider().getValue())));

        controller.duration = td::Time::Seconds(42.5);
        bar->DurationUpdated();
        EXPECT_DOUBLE_EQ(bar->GetSlider().getMaximum(), 42.5);
    });
}

TEST_F(TransportBarTest, SliderClicksSeekAndDragsSnap)
{
    OnUi([&] {
        controller.duration = td::Time::Seconds(10.0);
        bar->DurationUpdated();
        // A synchronous value change outside a drag counts as a click and seeks to 3.5.
        bar->GetSlider().setValue(3.5, juce::sendNotificationSync);
        EXPECT_EQ(engine.transport.seeks, 1);
        EXPECT_DOUBLE_EQ(engine.transport.lastSeek.GetValue(), 3.5);
        // Between drag start and end, value changes snap instead of seeking, so seeks stays at 1.
        bar->sliderDragStarted(&bar->GetSlider());
        bar->GetSlider().setValue(4.0, juce::sendNotificationSync);
        EXPECT_EQ(engine.transport.snaps, 1);
        EXPECT_EQ(engine.transport.seeks, 1);
        bar->sliderDragEnded(&bar->GetSlider());
        EXPECT_FALSE(bar->IsDragging());
    });
}

TEST(TransportBarFormat, MinutesAndSeconds)
{
    // Minutes are unpadded and seconds are two digits: 75 → "1:15", 750 → "12:30". Negative inputs
    // show "0:00".
    const std::pair<long long, const char*> cases[] = { { 0, "0:00" }, { 7, "0:07" }, { 9, "0:09" },
                                                         { 75, "1:15" }, { 750, "12:30" }, { -3, "0:00" } };
    for (auto [seconds, text] : cases)
        EXPECT_EQ(td::TransportComponent::FormatTime(seconds), text) << seconds;
}

TEST_F(TransportBarTest, TimerShowsPositionAndLength)
{
    OnUi([&] {
        controller.ideaLoaded = false;
        bar->timerCallback();
        EXPECT_EQ(bar->GetPositionLabel().getText(), "0:00");
        EXPECT_EQ(bar->GetLengthLabel().getText(), "-:--");

        controller.ideaLoaded = true;
        controller.duration = td::Time::Seconds(9.0);
        // 75.9 s shows as "1:15": the fractional second is dropped.
        engine.timeManager.SetTimelineClockTime(td::Time::Seconds(75.9));
        bar->timerCallback();
        EXPECT_EQ(bar->GetPositionLabel().getText(), "1:15");
        // A take past the idea's end: the length grows with it.
        controller.recording = true;
        bar->timerCallback();
        EXPECT_EQ(bar->GetLengthLabel().getText(), "1:15");
        controller.recording = false;
        bar->timerCallback();
        EXPECT_EQ(bar->GetLengthLabel().getText(), "0:09");
    });
}

TEST_F(TransportBarTest, SliderFollowsTheRunningTransportOnly)
{
    OnUi([&] {
        controller.duration = td::Time::Seconds(100.0);
        bar->DurationUpdated();
        engine.timeManager.SetTimelineClockTime(td::Time::Seconds(20.0));
        // Stopped, count-in and priming leave the slider at 0 even with the clock at 20 s; only
        // Running moves it.
        for (auto state : { td::ITransport::Stopped, td::ITransport::CountingIn, td::ITransport::Priming })
        {
            engine.transport.state = state;
            bar->timerCallback();
            EXPECT_DOUBLE_EQ(bar->GetSlider().getValue(), 0.0) << (int) state;
        }
        engine.transport.state = td::ITransport::Running;
        bar->timerCallback();
        EXPECT_DOUBLE_EQ(bar->GetSlider().getValue(), 20.0);
        // A loop wraps the playhead back: the slider follows.
        engine.transport.looping = true;
        engine.timeManager.SetTimelineClockTime(td::Time::Seconds(4.0));
        bar->timerCallback();
        EXPECT_DOUBLE_EQ(bar->GetSlider().getValue(), 4.0);
    });
}

TEST_F(TransportBarTest, RecordIsShownOnTheIdeaPageOnly)
{
    OnUi([&] {
        // For modes 0–3, Record is visible only in mode 1. In every other mode, Play's right edge
        // meets the Properties button.
        for (int mode : { 0, 1, 2, 3 })
        {
            bar->SetDisplayMode(mode);
            EXPECT_EQ(bar->GetRecordButton().isVisible(), mode == 1) << mode;
            // Play and Return to Zero move to the right edge without Record.
            const int right = bar->GetPlayButton().getRight();
            EXPECT_EQ(right == bar->GetPropertiesButton().getX(), mode != 1) << mode;
        }
        // Out-of-range modes leave the previous mode in place, here 3 from the loop.
        bar->SetDisplayMode(9); // ignored
        EXPECT_EQ(bar->GetDisplayMode(), 3);
    });
}

TEST_F(TransportBarTest, DrawsItsBackgroundTopLineAndSeparators)
{
    OnUi([&] {
        const auto image = Render(*bar);
        WritePng(image, "transport_bar_800x82");
        // Samples the body at y=5, the top line at y=0 and the bottom-left corner. The Rtz button
        // is checked at its left edge with a wider tolerance of 40.
        EXPECT_TRUE(IsNear(PixelAt(image, 400, 5), juce::Colour(27, 27, 27), 3));
        EXPECT_TRUE(IsNear(PixelAt(image, 400, 0), juce::Colour(49, 49, 49), 3));
        EXPECT_TRUE(IsNear(PixelAt(image, 2, 80), juce::Colours::black, 3));
        const auto rtz = bar->GetRtzButton().getBounds();
        EXPECT_TRUE(IsNear(PixelAt(image, rtz.getX(), rtz.getCentreY()), juce::Colour(0, 187, 204), 40));
    });
}
} // namespace
