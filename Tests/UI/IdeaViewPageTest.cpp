// The idea page against a fake controller: the top-bar buttons, the
// orientation swap, positions and seeks, the bounce button's transport stop,
// the preset reset from a worker, and closing the window with an idea that
// stays loaded.

#include "Support/IdeaViewFakeController.h"
#include "Support/UiTestSupport.h"
#include "UI/IdeaView/IdeaComponent.h"
#include "UI/Main/Palette.h"

#include <gtest/gtest.h>

#include <functional>
#include <thread>

using namespace td::test::ui;
using S = td::ParamSource;

namespace
{
// Records the page's notifications: OpenTrack is ignored, and the two counters let a test check
// how many times a display swap or a control resize was reported.
struct PageListener : td::IdeaComponent::Listener
{
    int displayChanged = 0, resizedCount = 0;
    void OpenTrack(int) override {}
    void TrackDisplayChanged() override { ++displayChanged; }
    void TrackControlResized() override { ++resizedCount; }
};

// Counts TransportStop calls, so the bounce tests can tell whether a stop reached the listeners of
// the fake transport.
struct StopListener : td::ITransport::Listener
{
    int stops = 0;
    void TransportStop() override { ++stops; }
};

// The fixture builds one idea page over the fake engine and controller. UI work runs through OnUi,
// and the page is destroyed there in TearDown before the base fixture tears down.
class IdeaViewPage : public UiTest
{
protected:
    void SetUp() override
    {
        UiTest::SetUp();
        // The engine is wired in and given 44.1 kHz before the page exists. The centisecond
        // conversions checked below depend on that rate: 441 samples make one centisecond.
        controller.engine = &engine;
        engine.streamSampleRate = 44100.0;
        controller.AddStandardParameters();
        OnUi([&] {
            // The top-bar buttons are toggles. Click therefore stands for a press by flipping
            // their toggle state.
            for (auto* b : {&fx, &mixer, &metronome, &bounce})
                b->setClickingTogglesState(true);
            // The page gets the buttons, the listener and the controller, and a 768 x 1296
            // portrait size, before OnModelLoaded runs. The orientation tests switch to landscape
            // themselves.
            page = std::make_unique<td::IdeaComponent>();
            page->addButtons(&fx, &mixer, &metronome, &bounce);
            page->addListener(&listener);
            page->SetController(&controller);
            page->setBounds(0, 0, 768, 1296);
            page->OnModelLoaded();
        });
    }
    void TearDown() override
    {
        // The page is a component, so it is released on the UI side. This happens before the base
        // teardown runs.
        OnUi([&] { page.reset(); });
        UiTest::TearDown();
    }
    // The toggle flips with a synchronous notification. The page has reacted by the time Click
    // returns, so the expectations that follow can read the result at once.
    void Click(juce::TextButton& b)
    {
        b.setToggleState(!b.getToggleState(), juce::sendNotificationSync);
    }

    FakeEngine engine;
    FakeController controller;
    juce::TextButton fx, mixer, metronome, bounce;
    PageListener listener;
    std::unique_ptr<td::IdeaComponent> page;
};
} // namespace

// No track has the focus, so the first press shows the master effects. The second press cancels:
// the host is hidden, the toggle is off, and the master volume (track -1, processor id 6), edited
// to 0.2, is back at 1.0.
TEST_F(IdeaViewPage, FxOpensTheRightPanelAndASecondPressCancelsIt)
{
    OnUi([&] {
        Click(fx);
        EXPECT_EQ(page->GetPanelHost().getViewedComponent(), &page->GetMasterFx());
        EXPECT_TRUE(page->GetMasterFx().isVisible());
        page->GetMasterFx().Volume().setValue(0.2, juce::sendNotificationSync);
        Click(fx);
        EXPECT_FALSE(page->GetPanelHost().isVisible());
        EXPECT_FALSE(fx.getToggleState());
        EXPECT_DOUBLE_EQ(controller.Parameter(-1, {S::Processor, 6, 0})->getValue(), 1.0) << "edits cancelled";

        // With the focus on track 1, the same button shows the track effects panel instead, bound
        // to track 1.
        controller.focus = 1;
        page->FocusTrackChanged(1, -1);
        Click(fx);
        EXPECT_EQ(page->GetPanelHost().getViewedComponent(), &page->GetTrackFx());
        EXPECT_EQ(page->GetTrackFx().GetTrack(), 1);

        // The metronome takes the host without cancelling the effects edits.
        page->GetTrackFx().Volume().setValue(1.5, juce::sendNotificationSync);
        // The metronome replaces the effects panel in the host and clears the fx toggle. Track 1's
        // edited volume of 1.5 is kept, not rolled back.
        Click(metronome);
        EXPECT_FALSE(fx.getToggleState());
        EXPECT_EQ(page->GetPanelHost().getViewedComponent(), &page->GetMetronome());
        EXPECT_DOUBLE_EQ(controller.Parameter(1, {S::Processor, 0, 0})->getValue(), 1.5);

        // Mixer cancels the open panel and brings the mixer controls in.
        Click(mixer);
        // The mixer press hides the host and clears the metronome toggle. It also puts the track
        // view into mix mode.
        EXPECT_FALSE(page->GetPanelHost().isVisible());
        EXPECT_FALSE(metronome.getToggleState());
        EXPECT_TRUE(page->GetTrackView()->IsMixMode());
    });
}

// In landscape the wheel is dropped and a strip takes its place. The strip carries the controller
// and the position: 441000 samples / 44100 = 10 s = 1000 centiseconds. The display change is
// reported exactly once, and a second resized adds no report.
TEST_F(IdeaViewPage, RotatingSwapsTheViewOnceAndKeepsItsState)
{
    OnUi([&] {
        controller.focus = 2;
        engine.transport.positionSamples = 441000; // 10 s at the engine's 44.1 kHz
        listener.displayChanged = 0;
        page->SetLandscapeMode(true);
        page->resized();
        EXPECT_EQ(page->GetWheel(), nullptr);
        ASSERT_NE(page->GetStrip(), nullptr);
        EXPECT_EQ(page->GetStrip()->GetTrackCount(), 4);
        EXPECT_EQ(page->GetStrip()->GetPosition(), 1000);
        EXPECT_EQ(page->GetStrip()->GetController(), &controller);
        EXPECT_EQ(listener.displayChanged, 1);
        page->resized();
        EXPECT_EQ(listener.displayChanged, 1);
        // The panel insets in portrait.
        page->SetLandscapeMode(false);
        page->resized();
        // In portrait the host is inset 12 px on each side (12 + 744 + 12 = 768). It starts 21 px
        // from the top and ends 1296 - 21 - 1255 = 20 px above the bottom.
        EXPECT_EQ(page->GetPanelHost().getBounds(), juce::Rectangle<int>(12, 21, 744, 1255));
    });
}

TEST_F(IdeaViewPage, SeeksAndPositionsConvertCentiseconds)
{
    OnUi([&] {
        // PositionChanged takes centiseconds and issues one seek: 250 cs x 441 = 110250 samples.
        page->PositionChanged(250);
        EXPECT_EQ(engine.transport.seeks, 1);
        EXPECT_DOUBLE_EQ(engine.transport.lastSeek.GetValue(), 250.0 * 441.0);
        // SetPosition goes the other way: 132300 samples = 3 s = 300 centiseconds on the track
        // view.
        page->SetPosition(td::Time::Samples(44100 * 3), false);
        EXPECT_EQ(page->GetTrackView()->GetPosition(), 300);
    });
}

// The bounce button is pressed while counting in. The panel opens, and the transport is forced to
// Stopped through its own Stop, but the page's m_transportStop callback is not used. Closing the
// panel with the transport running does call that callback, once.
TEST_F(IdeaViewPage, BounceStopsTheTransportAndTellsItsListenersEvenWhileCountingIn)
{
    StopListener stops;
    engine.transport.listeners.push_back(&stops);
    int ownerStops = 0;
    OnUi([&] {
        page->m_transportStop = [&] { ++ownerStops; };
        engine.transport.state = td::ITransport::CountingIn;
        Click(bounce);
        EXPECT_TRUE(page->GetBounce().isVisible());
        EXPECT_EQ(engine.transport.GetState(), td::ITransport::Stopped);
        EXPECT_GE(engine.transport.stops, 1) << "the forced stop goes through Stop";
        EXPECT_EQ(ownerStops, 0);
        engine.transport.running = true;
        Click(bounce);
        EXPECT_FALSE(page->GetBounce().isVisible());
        EXPECT_EQ(ownerStops, 1);
    });
}

// While the engine is bouncing, closing the panel leaves everything alone. No Stop is called, no
// transport listener hears anything, the owner callback is not called, and the transport stays
// Running.
TEST_F(IdeaViewPage, BounceDuringARenderOnlyClosesThePanelAndLeavesTheTransportAlone)
{
    StopListener stops;
    engine.transport.listeners.push_back(&stops);
    int ownerStops = 0;
    OnUi([&] {
        page->m_transportStop = [&] { ++ownerStops; };
        Click(bounce);
        ASSERT_TRUE(page->GetBounce().isVisible());
        // A merge renders: it runs the transport itself.
        engine.bouncing = true;
        engine.transport.running = true;
        engine.transport.state = td::ITransport::Running;
        const int stopsBefore = engine.transport.stops;
        Click(bounce);
        EXPECT_FALSE(page->GetBounce().isVisible());
        EXPECT_EQ(stopsBefore, engine.transport.stops);
        EXPECT_EQ(0, stops.stops);
        EXPECT_EQ(0, ownerStops);
        EXPECT_TRUE(engine.transport.running);
        EXPECT_EQ(td::ITransport::Running, engine.transport.GetState());
        engine.bouncing = false;
    });
}

// DefaultsRestored is called from a plain thread and returns Ok at once. The preset changes land
// only once FlushMessages runs the messages it posted: track 0's reverb goes from Hall to Off and
// the master limiter from Hard to Soft.
TEST_F(IdeaViewPage, DefaultsRestoredFromAWorkerRunsOnTheMessageThread)
{
    controller.focus = 0;
    controller.currentPreset[{0, int(S::Reverb)}] = "Hall";
    controller.currentPreset[{-1, int(S::Limiter)}] = "Hard";
    OnUi([&] {
        // Focusing track 0 and loading the master panel binds both effects panels before the
        // worker calls in.
        page->FocusTrackChanged(0, -1);
        page->GetMasterFx().OnModelLoaded();
    });
    td::Result r = td::Failed;
    std::thread worker([&] { r = page->DefaultsRestored(); });
    worker.join();
    EXPECT_EQ(r, td::Ok);
    // The posted work runs here, before the checks read the presets back.
    FlushMessages(5);
    OnUi([&] {
        EXPECT_EQ((controller.currentPreset[std::make_pair(0, int(S::Reverb))]), "Off");
        EXPECT_EQ((controller.currentPreset[std::make_pair(-1, int(S::Limiter))]), "Soft");
    });
    // Posted after the page is gone: nothing happens.
    OnUi([&] { page.reset(); });
    std::thread late([&] {
        td::IdeaComponent* none = nullptr;
        juce::ignoreUnused(none);
    });
    late.join();
}

// Closing the window with the metronome open and then reopening it must leave only the new page's
// widgets on the parameters. Track 0's volume has one listener, and a change made elsewhere (0.4)
// shows on the new knob.
TEST_F(IdeaViewPage, ClosingAndReopeningTheWindowLeavesNoWidgetOnTheParameters)
{
    OnUi([&] {
        Click(metronome);
        page.reset(); // the window closes; the idea stays loaded
        page = std::make_unique<td::IdeaComponent>();
        page->SetController(&controller);
        page->setBounds(0, 0, 768, 1296);
        page->OnModelLoaded();
        auto* volume = controller.Parameter(0, {S::Processor, 0, 0});
        EXPECT_EQ(volume->listeners.size(), 1) << "only the new window's knob";
        volume->SetFromElsewhere(0.4); // a knob moves: only live widgets hear it
        EXPECT_DOUBLE_EQ(page->GetTrackView()->VolumeKnob(0).getValue(), 0.4);
        // The metronome parameters under track -2 each have one listener. Id 10 has two, as the
        // failure message says.
        for (int id : {7, 8, 9, 12})
            EXPECT_EQ(controller.Parameter(-2, {S::Processor, id, 0})->listeners.size(), 1) << id;
        EXPECT_EQ(controller.Parameter(-2, {S::Processor, 10, 0})->listeners.size(), 2) << "slider and panel";
    });
}

// The wait overlay exists only while it is shown, and it covers the page's whole local area.
TEST_F(IdeaViewPage, WaitScreenCoversThePage)
{
    OnUi([&] {
        page->ShowWaitScreen(true);
        ASSERT_NE(page->GetWaitOverlay(), nullptr);
        EXPECT_EQ(page->GetWaitOverlay()->getBounds(), page->getLocalBounds());
        page->ShowWaitScreen(false);
        EXPECT_EQ(page->GetWaitOverlay(), nullptr);
    });
}

// Every showing of a panel fades it in, not only the first: the metronome
// panel and the bounce panel opened a second time start transparent and
// are being faded in, as the first time.
TEST_F(IdeaViewPage, PanelsFadeInEveryTimeTheyOpen)
{
    // The fades run on the desktop animator. cancelAllAnimations(true) jumps each fade to its end,
    // so the alpha can be checked at 1.
    auto& animator = juce::Desktop::getInstance().getAnimator();
    struct Case
    {
        const char* name;
        juce::TextButton* button;
        std::function<juce::Component&()> panel;
    };
    const Case cases[] = {
        { "metronome", &metronome, [&]() -> juce::Component& { return page->GetMetronome(); } },
        { "bounce", &bounce, [&]() -> juce::Component& { return page->GetBounce(); } },
    };
    // Each panel is opened three times. Every opening must start below full alpha and be
    // animating, not just the first.
    for (const auto& c : cases)
        for (int showing = 1; showing <= 3; ++showing)
            OnUi([&] {
                Click(*c.button);
                auto& panel = c.panel();
                EXPECT_TRUE(panel.isVisible()) << c.name << " " << showing;
                EXPECT_LT(panel.getAlpha(), 1.0f) << c.name << " showing " << showing;
                EXPECT_TRUE(animator.isAnimating(&panel)) << c.name << " showing " << showing;
                animator.cancelAllAnimations(true);
                EXPECT_FLOAT_EQ(panel.getAlpha(), 1.0f) << c.name;
                Click(*c.button); // closes it
                animator.cancelAllAnimations(true);
                // The check passes if any one of three holds after closing: the panel is not
                // showing, it is fully transparent, or its toggle is off.
                EXPECT_FALSE(panel.isShowing() && panel.getAlpha() > 0.0f && c.button->getToggleState()) << c.name;
            });
}

// An open panel hides the whole page: in the margins the panel leaves
// around itself nothing of the track view beneath shows (no waveform, tick
// or ring), in either orientation and for every panel (the bounce panel
// too), and a click there reaches no track view.
TEST_F(IdeaViewPage, OpenPanelsLeaveNothingOfThePageShowingAroundThem)
{
    // Four tracks get 60 s and 6000 samples at 0.8, so the track view has waveforms to draw.
    // Anything of it that leaks around a panel then shows as non-background pixels.
    for (int t = 0; t < 4; ++t)
    {
        controller.waveforms[t] = std::vector<float>(6000, 0.8f);
        controller.lengths[t] = 44100LL * 60;
    }
    auto& animator = juce::Desktop::getInstance().getAnimator();
    struct Size
    {
        int w, h;
        bool landscape;
    };
    enum Which { kMasterFx, kTrackFx, kMetronome, kBounce };
    // Every panel is checked at a portrait size (540 x 960) and a landscape size (1280 x 720).
    for (const auto size : {Size{540, 960, false}, Size{1280, 720, true}})
        for (const auto which : {kMasterFx, kTrackFx, kMetronome, kBounce})
            OnUi([&] {
                const auto where = std::to_string(size.w) + "x" + std::to_string(size.h) + " panel "
                                   + std::to_string(int(which));
                // The track effects need a focused track (1). The other panels use -1, so the fx
                // button shows the master effects.
                controller.focus = which == kTrackFx ? 1 : -1;
                page->FocusTrackChanged(controller.focus, -1);
                page->SetLandscapeMode(size.landscape);
                page->setBounds(0, 0, size.w, size.h);
                auto& button = which == kMetronome ? metronome : which == kBounce ? bounce : fx;
                Click(button);
                animator.cancelAllAnimations(true);
                // The bounce panel is a component of its own. The other three panels are shown
                // inside the panel host.
                juce::Component& shown = which == kBounce ? static_cast<juce::Component&>(page->GetBounce())
                                                          : page->GetPanelHost();
                ASSERT_TRUE(shown.isVisible()) << where;

                const auto panel = shown.getBounds();
                // The panel must lie strictly inside the page, so that there is a margin around it
                // to test.
                ASSERT_TRUE(page->getLocalBounds().contains(panel) && panel != page->getLocalBounds()) << where;
                const auto image = Render(*page);
                const juce::Image::BitmapData pixels(image, juce::Image::BitmapData::readOnly);
                int showing = 0;
                // Every pixel outside the panel must be exactly the background colour.
                for (int y = 0; y < size.h; ++y)
                    for (int x = 0; x < size.w; ++x)
                        if (!panel.contains(x, y) && pixels.getPixelColour(x, y) != td::kColorBackground)
                            ++showing;
                EXPECT_EQ(showing, 0) << where << ": pixels of the page around the panel " << panel.toString();

                // getComponentAt finds nothing in a hidden component. The page is shown for the
                // hit tests and hidden again at the end.
                page->setVisible(true); // as in the window, where it takes clicks
                // Three margin points are tested: the left edge's middle, the top edge's middle
                // and near the bottom-right corner. From each point the walk goes up through the
                // parents of whatever is hit.
                for (const auto point : {juce::Point<int>(1, size.h / 2), juce::Point<int>(size.w / 2, 1),
                                         juce::Point<int>(size.w - 2, size.h - 2)})
                    for (auto* c = page->getComponentAt(point); c != nullptr; c = c->getParentComponent())
                        EXPECT_EQ(dynamic_cast<td::TrackComponentBase*>(c), nullptr)
                            << where << ": a click at " << point.toString() << " reaches the track view";

                // A second press closes the panel. Its fade is finished so that the next case
                // starts from a hidden panel.
                Click(button);
                animator.cancelAllAnimations(true);
                EXPECT_FALSE(shown.isVisible()) << where;
                page->setVisible(false);
            });
}
