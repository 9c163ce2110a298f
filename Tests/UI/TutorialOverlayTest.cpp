// The tutorial overlay: fades, arrow tips, holes that let presses through,
// the exit corner and the answer buttons.

#include "UI/Main/OverlayComponent.h"
#include "UI/Main/Palette.h"
#include "UI/Support/UiTestSupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace
{
using namespace td::test::ui;
using Rect = juce::Rectangle<int>;
using td::OverlayComponent;
using td::OverlayHighlight;

// Each callback is logged as one string in call order, so a test can compare the whole sequence of
// events with a single vector; an option press logs its index, e.g. "option 1".
struct Recorder : OverlayComponent::Listener
{
    std::vector<std::string> log;
    void CancelClicked() override { log.push_back("cancel"); }
    void ScreenClicked() override { log.push_back("screen"); }
    void OptionButtonClicked(int index) override { log.push_back("option " + std::to_string(index)); }
};

// Every component is made and destroyed inside OnUi, on the UI thread; m_parent and m_below are
// used only by the test that puts the overlay over a real button.
class TutorialOverlayTest : public UiTest
{
protected:
    // The overlay is reset first, while the parent it may sit in still exists, and all three go
    // before the base TearDown runs.
    void TearDown() override
    {
        OnUi([this] {
            m_overlay.reset();
            m_parent.reset();
            m_below.reset();
        });
        UiTest::TearDown();
    }

    // The recorder is registered here, so every button or screen press reaches m_recorder.log; the
    // reference stays valid until TearDown or until a test resets m_overlay.
    OverlayComponent& Make(int w = 800, int h = 500)
    {
        OnUi([&] {
            m_overlay = std::make_unique<OverlayComponent>();
            m_overlay->setBounds(0, 0, w, h);
            m_overlay->addListener(&m_recorder);
        });
        return *m_overlay;
    }

    std::unique_ptr<OverlayComponent> m_overlay;
    std::unique_ptr<juce::Component> m_parent;
    std::unique_ptr<juce::TextButton> m_below;
    Recorder m_recorder;
};

TEST_F(TutorialOverlayTest, FadeOutTakesFourTicksAndFadeInFifteen)
{
    auto& o = Make();
    OnUi([&] {
        // Before any Update a new overlay is fully faded in (level 1) with darkness 0.7.
        EXPECT_FLOAT_EQ(o.GetFadeLevel(), 1.0f);
        EXPECT_FLOAT_EQ(o.GetDarkness(), 0.7f);
        // First animated update: no fade-out, fade in from 0.
        o.AddHighlight({ { 10, 10, 50, 50 }, { 100, 10, 150, 50 }, "one" });
        // With nothing shown yet there is nothing to fade out, so the new highlight becomes
        // current at once and the level restarts from 0.
        o.Update(true, 0.65f, OverlayComponent::TopLeft);
        EXPECT_FALSE(o.IsFadingOut());
        EXPECT_FLOAT_EQ(o.GetFadeLevel(), 0.0f);
        ASSERT_EQ(o.GetCurrentHighlights().size(), 1u);
        EXPECT_TRUE(o.isTimerRunning());
        // A 33 ms tick and 15 ticks make the fade in last about 15 x 33 = 495 ms.
        EXPECT_EQ(o.getTimerInterval(), 33);
        // The cap of 100 ticks makes a timer that never stops fail the count instead of hanging
        // the test.
        int ticks = 0;
        while (o.isTimerRunning() && ticks < 100)
        {
            o.timerCallback();
            ++ticks;
        }
        EXPECT_EQ(ticks, 15);
        EXPECT_FLOAT_EQ(o.GetFadeLevel(), 1.0f);

        // Next step: 4 ticks out (the old highlight stays until then), then 15 in.
        o.AddHighlight({ { 300, 300, 40, 40 }, {}, "" });
        // With a highlight already shown, an animated Update begins by fading out.
        o.Update(true, 0.25f, OverlayComponent::TopRight);
        EXPECT_TRUE(o.IsFadingOut());
        int out = 0;
        while (o.IsFadingOut() && out < 100)
        {
            // During the fade out the old highlight is still the current one; the new one waits as
            // pending.
            EXPECT_EQ(o.GetCurrentHighlights()[0].text, "one");
            o.timerCallback();
            ++out;
        }
        EXPECT_EQ(out, 4);
        EXPECT_FLOAT_EQ(o.GetFadeLevel(), 0.0f);
        // When the fade out ends, the pending highlight becomes current and the pending list is
        // emptied.
        EXPECT_EQ(o.GetCurrentHighlights()[0].hole, Rect(300, 300, 40, 40));
        EXPECT_TRUE(o.GetPendingHighlights().empty());
        int in = 0;
        while (o.isTimerRunning() && in < 100)
        {
            o.timerCallback();
            ++in;
        }
        EXPECT_EQ(in, 15);

        // AddHighlight during a fade stops it at full level; the next Update goes on from there.
        o.AddHighlight({ { 1, 1, 5, 5 }, {}, "" });
        o.Update(true, 0.65f, OverlayComponent::TopLeft);
        o.timerCallback();
        EXPECT_LT(o.GetFadeLevel(), 1.0f);
        // AddHighlight in the middle of a fade stops the timer and sets the level back to 1.
        o.AddHighlight({ { 2, 2, 5, 5 }, {}, "two" });
        EXPECT_FALSE(o.isTimerRunning());
        EXPECT_FLOAT_EQ(o.GetFadeLevel(), 1.0f);
        // Without animation: at once, the level unchanged.
        o.Update(false, 0.65f, OverlayComponent::TopLeft);
        EXPECT_FALSE(o.isTimerRunning());
        EXPECT_EQ(o.GetCurrentHighlights()[0].text, "two");
        EXPECT_FLOAT_EQ(o.GetFadeLevel(), 1.0f);
    });
}

// Read as hole start h and size s, bubble start b and size t, every row follows one rule. A hole
// wholly after the bubble gets its start, and one wholly before it gets its end. When they
// overlap, the tip is the hole's centre if the bubble covers it, three quarters of the way along
// if the bubble starts after the centre, and one quarter if it ends before. The last row: 100 + 41
// / 2 = 120 with integer division.
TEST_F(TutorialOverlayTest, ArrowTipTable)
{
    struct Case
    {
        int h, s, b, t, tip;
    };
    const Case cases[] = {
        { 200, 40, 50, 100, 200 },  // hole after the bubble: its start
        { 150, 40, 50, 100, 150 },  // touching after
        { 10, 40, 60, 100, 50 },    // hole before the bubble: its end
        { 10, 40, 50, 100, 50 },    // touching before
        { 0, 100, 60, 100, 75 },    // overlapping, bubble starts after the centre: 3/4
        { 100, 100, 0, 120, 125 },  // bubble ends before the centre: 1/4
        { 100, 100, 120, 100, 150 }, // centre inside the bubble: centre
        { 100, 41, 0, 200, 120 },   // integer half
    };
    for (const auto& c : cases)
        EXPECT_EQ(OverlayComponent::ComputeArrowTipOnAxis(c.h, c.s, c.b, c.t), c.tip)
            << c.h << " " << c.s << " " << c.b << " " << c.t;
    // Each axis follows the table. On x the hole is 10..50 and the bubble 60..210, so the tip is
    // at the hole's end, 50. On y the hole is 200..230 and the bubble 100..150, so the tip is at
    // the hole's start, 200.
    EXPECT_EQ(OverlayComponent::ComputeArrowTip({ 10, 200, 40, 30 }, { 60, 100, 150, 50 }), juce::Point<int>(50, 200));
}

TEST_F(TutorialOverlayTest, PressesInHolesReachTheControlBelowAndOthersAreScreenClicks)
{
    juce::TextButton* below = nullptr;
    int belowClicks = 0;
    OnUi([&] {
        m_parent = std::make_unique<juce::Component>();
        m_parent->setBounds(0, 0, 400, 300);
        m_parent->setVisible(true);
        m_below = std::make_unique<juce::TextButton>("Below");
        below = m_below.get();
        below->setBounds(100, 100, 60, 30);
        below->onClick = [&] { ++belowClicks; };
        m_parent->addAndMakeVisible(*m_below);
        m_overlay = std::make_unique<OverlayComponent>();
        m_overlay->addListener(&m_recorder);
        m_parent->addAndMakeVisible(*m_overlay);
        m_overlay->setBounds(m_parent->getLocalBounds());
        m_overlay->AddHighlight({ { 100, 100, 60, 30 }, { 200, 100, 150, 60 }, "Press it" });
        m_overlay->Update(false, 0.65f, OverlayComponent::TopLeft);

        struct Case
        {
            int x, y;
            bool overlay;
        };
        // The hole covers x 100..159 and y 100..129, and inside it hitTest is false, so the press
        // falls through. The right edge 160, the bottom edge 130, x 99 and the far point all
        // belong to the overlay.
        for (const auto c : { Case { 100, 100, false }, Case { 159, 129, false }, Case { 160, 129, true },
                              Case { 159, 130, true }, Case { 99, 110, true }, Case { 300, 250, true } })
            EXPECT_EQ(m_overlay->hitTest(c.x, c.y), c.overlay) << c.x << "," << c.y;
        // Because the overlay refuses the point, the parent's lookup finds the button under the
        // hole.
        EXPECT_EQ(m_parent->getComponentAt(120, 110), below);
        EXPECT_EQ(m_parent->getComponentAt(300, 250), m_overlay.get());
    });

    // Real presses through the desktop's mouse source.
    juce::MouseInputSource source = juce::Desktop::getInstance().getMainMouseSource();
    OnUi([&] {
        auto* target = m_parent->getComponentAt(120, 110);
        // The event is built by hand from the desktop's main mouse source, so a press can be sent
        // straight to a component.
        const auto e = juce::MouseEvent(source, { 20.0f, 10.0f }, {}, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f, target, target,
                                        juce::Time::getCurrentTime(), { 20.0f, 10.0f }, juce::Time::getCurrentTime(),
                                        1, false);
        EXPECT_EQ(target, below);
        auto* at = m_parent->getComponentAt(300, 250);
        // The component at 300,250 is the overlay, and its mouseDown reports one screen click; the
        // button under the hole never sees that press.
        at->mouseDown(e.getEventRelativeTo(at));
    });
    EXPECT_EQ(m_recorder.log, (std::vector<std::string> { "screen" }));
    EXPECT_EQ(belowClicks, 0);

    // An empty hole: every press is a screen press.
    OnUi([&] {
        // An empty hole rectangle lets nothing through, so the overlay takes the point over the
        // button too.
        m_overlay->AddHighlight({ {}, { 100, 100, 150, 60 }, "Anywhere" });
        m_overlay->Update(false, 0.65f, OverlayComponent::TopLeft);
        EXPECT_TRUE(m_overlay->hitTest(120, 110));
        EXPECT_EQ(m_parent->getComponentAt(120, 110), m_overlay.get());
    });
}

TEST_F(TutorialOverlayTest, ExitCornerAndAnswerButtons)
{
    auto& o = Make(400, 300);
    OnUi([&] {
        // At least 70 wide, and wide enough that the screens' look draws
        // "Exit Tutorial" whole on one line: 5 px frame and 2 px margin on
        // either side, squeezed by no more than a tenth.
        auto& exit = o.GetExitButton();
        // The font is asked for height 44, the exit button's height.
        const auto font = exit.getLookAndFeel().getTextButtonFont(exit, 44);
        o.Update(false, 0.65f, OverlayComponent::TopLeft);
        const int w = exit.getWidth();
        EXPECT_GE(w, 70);
        // 14 is the 5 px frame plus the 2 px margin on each side (2 x 7). The label may be
        // squeezed to 0.9 of its natural width.
        EXPECT_GE((float) (w - 14), font.getStringWidthFloat("Exit Tutorial") * 0.9f);
        // The button sits 5 px in from each edge of the 400 x 300 overlay. The right edge gives x
        // = 400 - 5 - w = 395 - w, and the bottom gives y = 300 - 5 - 44 = 251. Corner 7, outside
        // the four positions, lands where corner 3 does.
        const std::pair<int, Rect> corners[] = {
            { 0, { 5, 5, w, 44 } },
            { 1, { 395 - w, 5, w, 44 } },
            { 2, { 5, 251, w, 44 } },
            { 3, { 395 - w, 251, w, 44 } },
            { 7, { 395 - w, 251, w, 44 } },
        };
        for (const auto& [corner, bounds] : corners)
        {
            o.Update(false, 0.65f, static_cast<OverlayComponent::QuitPosition>(corner));
            EXPECT_EQ(exit.getBounds(), bounds) << corner;
            EXPECT_TRUE(exit.isVisible());
        }

        o.SetOptionButtons("create", { 10, 100, 200, 50 }, "log in", { 10, 160, 200, 50 });
        o.Update(true, 0.65f, OverlayComponent::TopLeft);
        EXPECT_TRUE(o.GetOptionButton(0).isVisible());
        EXPECT_TRUE(o.GetOptionButton(1).isVisible());
        EXPECT_EQ(o.GetOptionButton(1).getButtonText(), "log in");
        EXPECT_EQ(o.GetOptionButton(1).getBounds(), Rect(10, 160, 200, 50));
        // Calling buttonClicked directly reports each press synchronously, in the order made:
        // option 1, option 0, then cancel.
        o.buttonClicked(&o.GetOptionButton(1));
        o.buttonClicked(&o.GetOptionButton(0));
        o.buttonClicked(&o.GetExitButton());
        // They last one update.
        o.Update(false, 0.65f, OverlayComponent::TopLeft);
        EXPECT_FALSE(o.GetOptionButton(0).isVisible());
        EXPECT_FALSE(o.GetOptionButton(1).isVisible());
    });
    EXPECT_EQ(m_recorder.log, (std::vector<std::string> { "option 1", "option 0", "cancel" }));
}

TEST_F(TutorialOverlayTest, AListenerMayDeleteTheOverlayWhileItIsTold)
{
    // Whichever listener hears the exit press first destroys the overlay through the shared owner
    // pointer.
    struct Deleter : OverlayComponent::Listener
    {
        std::unique_ptr<OverlayComponent>* owner = nullptr;
        int calls = 0;
        void CancelClicked() override
        {
            ++calls;
            owner->reset();
        }
        void ScreenClicked() override {}
        void OptionButtonClicked(int) override {}
    };
    Deleter a, b;
    OnUi([&] {
        m_overlay = std::make_unique<OverlayComponent>();
        a.owner = b.owner = &m_overlay;
        m_overlay->addListener(&a);
        m_overlay->addListener(&b);
        // triggerClick delivers its press asynchronously, so FlushMessages must run before the
        // overlay is gone.
        m_overlay->GetExitButton().triggerClick();
    });
    FlushMessages();
    EXPECT_EQ(m_overlay, nullptr);
    // A sum of 1 shows the second listener was not told once the first had deleted the overlay.
    EXPECT_EQ(a.calls + b.calls, 1);
}

TEST_F(TutorialOverlayTest, HolesStayClearAndBubblesAreDrawn)
{
    auto& o = Make(400, 300);
    OnUi([&] {
        o.AddHighlight({ { 40, 200, 60, 40 }, { 150, 80, 200, 80 }, "Click here to listen to your recording." });
        o.Update(false, 0.65f, OverlayComponent::TopRight);
        // Paint over a white background to see the darkness.
        const auto image = Draw(400, 300, [&](juce::Graphics& g) {
            g.fillAll(juce::Colours::white);
            o.paintEntireComponent(g, false);
        });
        WritePng(image, "overlay_hole_and_bubble");
        // The point 70,220 lies in the hole (x 40..100, y 200..240), which is left unshaded.
        EXPECT_EQ(PixelAt(image, 70, 220), juce::Colours::white);
        const auto dark = PixelAt(image, 20, 20);
        // The 0.65 given to Update leaves 1 - 0.65 = 0.35 of the white, so red is about 89, within
        // 3.
        EXPECT_NEAR(dark.getRed(), 255 * 0.35, 3);
        EXPECT_TRUE(IsNear(PixelAt(image, 200, 150), juce::Colour(245, 245, 245), 10));
        // The text is in the bubble.
        EXPECT_GT(CountPixels(image, { 152, 82, 196, 76 }, [](juce::Colour c) { return c.getBrightness() < 0.6f; }), 20);
    });
}
} // namespace
