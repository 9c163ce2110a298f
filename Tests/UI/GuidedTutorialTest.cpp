// The guided tutorial over a stand-in window of plain controls: which event
// moves which step on, where each step's hole and bubble go, and controls
// that come late or go away.

#include "UI/Main/OverlayComponent.h"
#include "UI/Main/WalkthroughManager.h"
#include "UI/Support/TutorialStandInWindow.h"
#include "UI/Support/UiTestSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace
{
using namespace td::test::ui;
using Rect = juce::Rectangle<int>;
using td::OverlayComponent;
using td::WalkthroughManager;
using Window = td::test::ui::TutorialStandInWindow;

class GuidedTutorialTest : public UiTest
{
protected:
    // The window is reset inside OnUi before the base teardown runs, so its overlay and controls
    // are deleted while the UI support that OnUi relies on is still in place.
    void TearDown() override
    {
        OnUi([this] { m_window.reset(); });
        UiTest::TearDown();
    }
    // Assigning m_window deletes the window from any earlier call, so a reference returned by an
    // earlier Make dangles once Make is called again; the loops below call Make once per case so
    // that each case starts from a fresh, unstarted tutorial at w by h.
    Window& Make(int w, int h)
    {
        OnUi([&] {
            m_window = std::make_unique<Window>();
            m_window->Place(w, h);
        });
        return *m_window;
    }
    std::unique_ptr<Window> m_window;
};

using Event = td::test::ui::TutorialEvent;
using td::test::ui::Send;

// Checks every event against every step from 1 to 24: for each pair a new window is walked to the
// step, the event is sent, and the step reached and the number of finish notifications are
// compared with the table.
TEST_F(GuidedTutorialTest, StepEventTable)
{
    // The step each event leads to from each step (the step itself: ignored).
    struct Row
    {
        // The step the walk must reach before the event under test is sent.
        int step;
        // The events that move this step on, each with the step they lead to; an event not listed
        // here must leave the step unchanged.
        std::vector<std::pair<Event, int>> moves;
    };
    // Step 25 stands for the tour having ended: only moves into 25 may notify the listener. Step
    // 22 is the only fork, with Option0 leading to 23 and Option1 to 24.
    const Row rows[] = {
        { 1, { { Event::Screen, 2 } } },
        { 2, { { Event::Track1, 3 } } },
        { 3, { { Event::Record, 4 } } },
        { 4, { { Event::Record, 5 } } },
        { 5, { { Event::Rewind, 6 } } },
        { 6, { { Event::Play, 7 } } },
        { 7, { { Event::Play, 8 } } },
        { 8, { { Event::Rewind, 9 } } },
        { 9, { { Event::Track1, 10 } } },
        { 10, { { Event::Track2, 11 } } },
        { 11, { { Event::Record, 12 } } },
        { 12, { { Event::Record, 13 } } },
        { 13, { { Event::Screen, 14 } } },
        { 14, { { Event::Props, 15 } } },
        { 15, { { Event::Screen, 16 } } },
        { 16, { { Event::Icon, 17 } } },
        { 17, { { Event::IconSelected, 18 } } },
        { 18, { { Event::Save, 19 }, { Event::Cancel, 19 } } },
        { 19, { { Event::IdeaSpace, 20 } } },
        { 20, { { Event::Screen, 21 } } },
        { 21, { { Event::Account, 22 } } },
        { 22, { { Event::Option0, 23 }, { Event::Option1, 24 } } },
        { 23, { { Event::Submit, 25 }, { Event::FormClose, 25 }, { Event::SignIn, 25 } } },
        // (Submit and the form's X are not heard: the form was never opened.)
        { 24, { { Event::SignIn, 25 }, { Event::Return, 25 } } },
    };
    // Every event except Exit, which ends the tour without moving the step and is checked on its
    // own below.
    const Event all[] = { Event::Screen, Event::Play, Event::Record, Event::Rewind, Event::Props, Event::IdeaSpace,
                          Event::Account, Event::Track1, Event::Track2, Event::Icon, Event::IconSelected, Event::Save,
                          Event::Cancel, Event::Option0, Event::Option1, Event::Submit, Event::FormClose,
                          Event::SignIn, Event::Return };
    // Twenty-four rows times the nineteen events in all gives 456 cases, each on its own window.
    for (const auto& row : rows)
    {
        for (const auto e : all)
        {
            // Falls back to row.step, so an event missing from the row's moves is expected to be
            // ignored.
            int expected = row.step;
            for (const auto& [event, next] : row.moves)
                if (event == e)
                    expected = next;
            auto& w = Make(800, 500);
            const auto result = OnUi([&] {
                w.manager.StartWalkthorugh();
                // Walk to the row's step along the main path.
                const Event path[] = { Event::Screen, Event::Track1, Event::Record, Event::Record, Event::Rewind,
                                       Event::Play, Event::Play, Event::Rewind, Event::Track1, Event::Track2,
                                       Event::Record, Event::Record, Event::Screen, Event::Props, Event::Screen,
                                       Event::Icon, Event::IconSelected, Event::Save, Event::IdeaSpace,
                                       Event::Screen, Event::Account, Event::Option0 };
                // The walk stops as soon as the step reaches row.step, and i < 22 keeps it inside
                // path. For row 24 the twenty-second send (i == 21) is Option1 instead of Option0,
                // taking the other branch out of step 22; for row 1 the loop sends nothing.
                for (int i = 0; w.manager.GetStep() < row.step && i < 22; ++i)
                    Send(w, row.step == 24 && i == 21 ? Event::Option1 : path[i]);
                // Catches a broken walk before the event under test, so a failure here points at
                // the path rather than at the table.
                EXPECT_EQ(w.manager.GetStep(), row.step);
                Send(w, e);
                return std::pair { w.manager.GetStep(), w.finished };
            });
            // The event is printed as its integer value so a failing case can be found in the
            // enum.
            EXPECT_EQ(result.first, expected) << "step " << row.step << " event " << static_cast<int>(e);
            // Exactly one notification on reaching 25 and none otherwise, so an ignored event must
            // not end the tour either.
            EXPECT_EQ(result.second, expected == 25 ? 1 : 0) << "step " << row.step;
        }
    }
    // Exit at any step finishes without moving the step.
    for (const int step : { 1, 7, 22 })
    {
        auto& w = Make(800, 500);
        OnUi([&] {
            w.manager.StartWalkthorugh();
            // Sends step - 1 screen clicks; the check below compares against the step actually
            // reached, read into before, not against step.
            for (int i = 1; i < step; ++i)
            {
                // Not a real path: only the step number matters for Exit.
                w.manager.ScreenClicked();
            }
            const int before = w.manager.GetStep();
            Send(w, Event::Exit);
            EXPECT_EQ(w.manager.GetStep(), before);
            EXPECT_EQ(w.finished, 1);
        });
    }
}

// For each step from 1 to 22, and then step 24, at both sizes, compares the computed hole and
// bubble with the layout rules written out in expect, plus the step text, the darkness and the
// exit button's corner.
TEST_F(GuidedTutorialTest, GeometryOfEveryStepAtTwoSizes)
{
    // One portrait size (320 by 480) and one landscape size (800 by 500), so the clamping and
    // orientation branches are both taken.
    for (const auto& size : { std::pair { 320, 480 }, std::pair { 800, 500 } })
    {
        const int width = size.first;
        const int height = size.second;
        auto& w = Make(width, height);
        OnUi([&] {
            const Rect o = w.overlay.getLocalBounds();
            // Integer centre: for the 320 wide overlay cx(o) is 160, so the step 1 bubble starts
            // at x = 35.
            auto cx = [](Rect r) { return r.getX() + r.getWidth() / 2; };
            // Expected (hole, bubble) of the step's bubble-carrying highlight.
            auto expect = [&](int step) -> std::pair<Rect, Rect> {
                Rect r;
                switch (step)
                {
                    // No hole; a 250 by 150 bubble centred across the overlay with its bottom 20
                    // above the overlay's: at 480 high it spans y 310 to 460.
                    case 1: return { {}, { cx(o) - 125, o.getBottom() - 170, 250, 150 } };
                    // Bubble 10 right of the track handle, vertically centred on it: 37 is half of
                    // the 75 high bubble, rounded down.
                    case 2: case 9: r = w.In(w.track1); return { r, { r.getRight() + 10, r.getY() + r.getHeight() / 2 - 37, 150, 75 } };
                    case 10: r = w.In(w.track2); return { r, { r.getRight() + 10, r.getY() + r.getHeight() / 2 - 37, 125, 75 } };
                    // The bubble's centre is held at least half its width from the right edge, so
                    // the 150 wide bubble never passes o.getRight(); step 11 does the same for
                    // 250.
                    case 3: r = w.In(w.record); return { r, { std::min(cx(r), o.getRight() - 75) - 75, r.getY() - 110, 150, 100 } };
                    case 11: r = w.In(w.record); return { r, { std::min(cx(r), o.getRight() - 125) - 125, r.getY() - 110, 250, 100 } };
                    // A 50 high bubble whose bottom sits 10 above the record button (y - 60 + 50).
                    case 4: case 12: r = w.In(w.record); return { r, { cx(r) - 75, r.getY() - 60, 150, 50 } };
                    case 5: r = w.In(w.rewind); return { r, { cx(r) - 75, r.getY() - 85, 150, 75 } };
                    case 6: r = w.In(w.play); return { r, { cx(r) - 50, r.getY() - 85, 100, 75 } };
                    case 7: r = w.In(w.play); return { r, { cx(r) - 50, r.getY() - 60, 100, 50 } };
                    case 8: r = w.In(w.rewind); return { r, { cx(r) - 75, r.getY() - 60, 150, 50 } };
                    // Centred both ways with no hole: at 800 by 500 this is (300, 200, 200, 100).
                    case 13: return { {}, { cx(o) - 100, o.getY() + o.getHeight() / 2 - 50, 200, 100 } };
                    case 14: r = w.In(w.props); return { r, { r.getRight() - 150, r.getY() - 60, 150, 50 } };
                    case 15:
                    {
                        const int n = w.In(w.notes).getBottom();
                        // Normally 10 below the notes box; when that 150 high bubble plus its gap
                        // would pass the overlay bottom, it is pinned 5 above the bottom instead
                        // (y = bottom - 155).
                        return { {}, { cx(o) - 100, n + 160 > o.getBottom() ? o.getBottom() - 155 : n + 10, 200, 150 } };
                    }
                    case 16: r = w.In(w.icon); return { r, { cx(r) - 75, r.getBottom() + 10, 150, 100 } };
                    case 17:
                    {
                        r = w.In(*w.picker);
                        // When a 100 high bubble 10 below the picker would not fit, it starts at
                        // most 5 above the overlay bottom and shrinks to end there, down to zero
                        // height. A picker at (40, 150, 200, 120), as the later test finds at 800
                        // by 500, gives 270 + 110 = 380, which fits, hence (65, 280, 150, 100).
                        if (r.getBottom() + 110 > o.getBottom())
                        {
                            const int y = std::min(o.getBottom() - 5, r.getBottom() + 10);
                            return { r, { cx(r) - 75, y, 150, o.getBottom() - 5 - y } };
                        }
                        return { r, { cx(r) - 75, r.getBottom() + 10, 150, 100 } };
                    }
                    // The hole is the Save button grown by 5 on each side; the bubble is centred
                    // on that grown rectangle and ends 15 above the button itself.
                    case 18: r = w.In(w.save); return { r.expanded(5), { r.getX() - 5 + (r.getWidth() + 10) / 2 - 75, r.getY() - 115, 150, 100 } };
                    case 19: r = w.In(w.ideaSpaceTab); return { r, { cx(r) - 75, r.getBottom() + 10, 150, 50 } };
                    // Vertical centre at 70% of the height: at 500 high the bubble spans y 300 to
                    // 400.
                    case 20: return { {}, { cx(o) - 125, static_cast<int>(0.7 * o.getHeight()) - 50, 250, 100 } };
                    case 21: r = w.In(w.accountTab); return { r, { r.getRight() + 10, r.getY() + 5, 250, 100 } };
                    case 22:
                    {
                        // The width is capped at 250 and at the overlay width, the height at half
                        // the overlay height and at 150; at 320 by 480 this gives (35, 30, 250,
                        // 150).
                        const int f = std::min(o.getWidth(), 250);
                        return { {}, { cx(o) - f / 2, 30, f, std::min(o.getHeight() / 2, 150) } };
                    }
                    // Steps 23 and 24 have their own checks after the loop.
                    default: return {};
                }
            };
            w.manager.StartWalkthorugh();
            const Event path[] = { Event::Screen, Event::Track1, Event::Record, Event::Record, Event::Rewind,
                                   Event::Play, Event::Play, Event::Rewind, Event::Track1, Event::Track2,
                                   Event::Record, Event::Record, Event::Screen, Event::Props, Event::Screen,
                                   Event::Icon, Event::IconSelected, Event::Save, Event::IdeaSpace, Event::Screen,
                                   Event::Account };
            // The view is computed for the current step, then path[step - 1] moves the tour to the
            // next one; step 22 is left for the branch below.
            for (int step = 1; step <= 22; ++step)
            {
                // By this point the Icon event has already moved the tour to 17; the icon's
                // onClick is called directly so the picker exists before the view is computed.
                if (step == 17)
                    w.icon.onClick(); // the panel's own handler places the picker
                const auto view = w.manager.ComputeStepView(step);
                ASSERT_FALSE(view.highlights.empty()) << step;
                // The bubble-carrying highlight is the last one; only step 18 has an extra one in
                // front of it.
                const auto& h = view.highlights.back();
                const auto [hole, bubble] = expect(step);
                EXPECT_EQ(h.hole, hole) << "step " << step << " at " << width << "x" << height;
                EXPECT_EQ(h.bubble, bubble) << "step " << step << " at " << width << "x" << height;
                EXPECT_EQ(h.text, WalkthroughManager::GetStepText(step));
                // The lighter shade is used only at steps 1, 15 and 20; step 13 also has no hole
                // but keeps 0.65.
                EXPECT_FLOAT_EQ(view.darkness, step == 1 || step == 15 || step == 20 ? 0.25f : 0.65f) << step;
                if (step == 18)
                {
                    // Step 18 also marks Cancel, with no bubble of its own, since either button
                    // moves the tour on.
                    ASSERT_EQ(view.highlights.size(), 2u);
                    EXPECT_EQ(view.highlights[0].hole, w.In(w.cancel));
                    EXPECT_TRUE(view.highlights[0].bubble.isEmpty());
                    EXPECT_EQ(view.quitPosition, OverlayComponent::BottomLeft);
                }
                if (step == 19)
                    EXPECT_EQ(view.quitPosition, OverlayComponent::TopRight);
                if (step == 22)
                {
                    // Portrait (320 < 480) puts the exit button bottom left, landscape puts it top
                    // left.
                    EXPECT_EQ(view.quitPosition, width < height ? OverlayComponent::BottomLeft : OverlayComponent::TopLeft);
                    const int g = std::min(o.getHeight() / 2, 150);
                    // Options start 10 below the bubble's bottom (30 + g + 10), are 50 high with a
                    // 10 gap, and are capped at 568 wide and centred: at 800 wide, cut = 116; at
                    // 320, cut = 0 and they span the full width.
                    const int cut = o.getWidth() >= 569 ? (o.getWidth() - 568) / 2 : 0;
                    EXPECT_EQ(view.option0, Rect(cut, g + 40, o.getWidth() - 2 * cut, 50));
                    EXPECT_EQ(view.option1, Rect(cut, g + 100, o.getWidth() - 2 * cut, 50));
                }
                if (step < 22)
                    Send(w, path[step - 1]);
            }

            // Step 24 (log in) and step 23 (create), each from step 22.
            Send(w, Event::Option1);
            {
                const auto view = w.manager.ComputeStepView(24);
                const auto panel = w.In(w.accountPanel);
                const int l = w.In(w.forgot).getBottom();
                // The hole covers the account panel from its top down to the bottom of the forgot
                // control; the 200 by 100 bubble is centred on the panel, 10 below that line.
                EXPECT_EQ(view.highlights[0].hole, Rect(panel.getX(), panel.getY(), panel.getWidth(), l - panel.getY()));
                EXPECT_EQ(view.highlights[0].bubble, Rect(cx(panel) - 100, l + 10, 200, 100));
            }
        });
    }
}

TEST_F(GuidedTutorialTest, CreateAccountStepUsesTheFormInTheOverlaysCoordinates)
{
    auto& w = Make(800, 500);
    OnUi([&] {
        w.manager.StartWalkthorugh();
        // Screen only moves step 1 on, so the remaining twenty screen clicks are ignored at step
        // 2.
        for (int i = 1; i < 22; ++i)
            w.manager.ScreenClicked(); // does not move past step 2
        ASSERT_EQ(w.manager.GetStep(), 2);
    });
    // Continues from step 2, so this path leaves out the first Screen; its 21 events end with
    // Option0, which opens the form.
    OnUi([&] {
        // Jump through the main path quickly.
        const Event path[] = { Event::Track1, Event::Record, Event::Record, Event::Rewind, Event::Play, Event::Play,
                               Event::Rewind, Event::Track1, Event::Track2, Event::Record, Event::Record,
                               Event::Screen, Event::Props, Event::Screen, Event::Icon, Event::IconSelected,
                               Event::Save, Event::IdeaSpace, Event::Screen, Event::Account, Event::Option0 };
        for (const auto e : path)
            Send(w, e);
        ASSERT_EQ(w.manager.GetStep(), 23);
        ASSERT_NE(w.form, nullptr);
        const auto view = w.manager.ComputeStepView(23);
        ASSERT_EQ(view.highlights.size(), 2u);
        const auto form = w.In(*w.form);
        const int l = w.In(w.language).getBottom();
        // The hole ends 5 below the Language box in the overlay.
        EXPECT_EQ(view.highlights[0].hole, Rect(form.getX(), form.getY(), form.getWidth(), l + 5 - form.getY()));
        // Submit gets its own hole, grown by 3 on each side.
        EXPECT_EQ(view.highlights[1].hole, w.In(w.submit).expanded(3));
        // Submit is not 75 below: the bubble sits right of it.
        const auto submit = w.In(w.submit);
        const int x = submit.getRight() + 5;
        // The bubble fills the space from 5 right of Submit to 5 short of the 800 wide edge, and
        // from 10 below the Language box to 5 above the 500 high bottom.
        EXPECT_EQ(view.highlights[0].bubble, Rect(x, l + 10, 800 - 5 - x, 500 - 5 - l - 10));
        EXPECT_EQ(view.quitPosition, OverlayComponent::BottomLeft);

        // The main window closes the form (a page change): the step has no
        // hole any more, and nothing reads the deleted controls.
        w.form.reset();
        const auto gone = w.manager.ComputeStepView(23);
        EXPECT_TRUE(gone.highlights.empty());
        EXPECT_FLOAT_EQ(gone.darkness, 0.65f);
        w.manager.Resize();
        EXPECT_TRUE(w.overlay.GetCurrentHighlights().empty());
        Send(w, Event::SignIn);
        EXPECT_EQ(w.finished, 1);
    });
}

TEST_F(GuidedTutorialTest, IconPickerStepIsShownOnceThePanelHasPlacedThePicker)
{
    auto& w = Make(800, 500);
    OnUi([&] {
        w.manager.StartWalkthorugh();
        const Event path[] = { Event::Screen, Event::Track1, Event::Record, Event::Record, Event::Rewind, Event::Play,
                               Event::Play, Event::Rewind, Event::Track1, Event::Track2, Event::Record,
                               Event::Record, Event::Screen, Event::Props, Event::Screen };
        for (const auto e : path)
            Send(w, e);
        ASSERT_EQ(w.manager.GetStep(), 16);
        // A real click: the tutorial hears it before the panel's own handler.
        w.icon.triggerClick();
    });
    // triggerClick delivers the click asynchronously, so the step and the picker are only checked
    // after the queued messages have run.
    FlushMessages();
    OnUi([&] {
        ASSERT_EQ(w.manager.GetStep(), 17);
        ASSERT_NE(w.picker, nullptr);
        const auto& current = w.overlay.GetCurrentHighlights();
        const auto& pending = w.overlay.GetPendingHighlights();
        // The overlay may still hold the new highlights as pending rather than current; whichever
        // set is about to be shown is checked.
        const auto& shown = pending.empty() ? current : pending;
        ASSERT_EQ(shown.size(), 1u);
        // In the window's coordinates, though the window is away from the origin.
        EXPECT_EQ(shown[0].hole, w.In(*w.picker));
        // The fixed rectangle checks that the conversion really applies the window's offset
        // instead of matching a wrong In on both sides.
        EXPECT_EQ(shown[0].hole, Rect(40, 150, 200, 120));
    });
}

TEST_F(GuidedTutorialTest, MissingTrackHandleDarkensUniformly)
{
    auto& w = Make(320, 480);
    OnUi([&] {
        // No second track handle is registered, so step 10, which points at track 2, has nothing
        // to highlight.
        w.manager.SetTrackWheelControls(&w.track1, nullptr);
        w.manager.StartWalkthorugh();
        for (const auto e : { Event::Screen, Event::Track1, Event::Record, Event::Record, Event::Rewind, Event::Play,
                              Event::Play, Event::Rewind, Event::Track1 })
            Send(w, e);
        ASSERT_EQ(w.manager.GetStep(), 10);
        w.manager.Resize();
        // Without a target the overlay keeps the step's 0.65 darkness over the whole window, and
        // neither Track2 nor Screen moves step 10 on here, unlike in the table.
        EXPECT_TRUE(w.overlay.GetCurrentHighlights().empty());
        EXPECT_FLOAT_EQ(w.overlay.GetDarkness(), 0.65f);
        Send(w, Event::Track2);
        Send(w, Event::Screen);
        EXPECT_EQ(w.manager.GetStep(), 10);
        // The exit button still leaves; the listener is told once.
        w.overlay.GetExitButton().triggerClick();
    });
    FlushMessages();
    // After the queued exit click has run, the listener has been told exactly once.
    EXPECT_EQ(OnUi([&] { return w.finished; }), 1);
}
} // namespace

// For every shown step at both sizes, lays each bubble's text into the bubble minus its padding,
// starting from 16: the text must fit the height and no run may end up below 9 high.
TEST_F(GuidedTutorialTest, EveryStepsTextFitsItsBubbleInALegibleFont)
{
    for (const auto& size : { std::pair { 320, 480 }, std::pair { 800, 500 } })
    {
        for (int step = 1; step <= WalkthroughManager::kLastShownStep; ++step)
        {
            auto& w = Make(size.first, size.second);
            OnUi([&] {
                td::test::ui::WalkTo(w, step);
                ASSERT_EQ(w.manager.GetStep(), step);
                for (const auto& h : w.manager.ComputeStepView(step).highlights)
                {
                    // Highlights without text, such as Cancel at step 18, have no bubble text to
                    // lay out.
                    if (h.text.empty())
                        continue;
                    const auto area = h.bubble.reduced(OverlayComponent::kBubblePadding);
                    const auto layout = OverlayComponent::LayOutBubbleText(h.text, (float) area.getWidth(),
                                                                           (float) area.getHeight(), 16.0f,
                                                                           juce::Colours::black);
                    EXPECT_LE(layout.getHeight(), (float) area.getHeight())
                        << "step " << step << " at " << size.first << "x" << size.second;
                    for (int line = 0; line < layout.getNumLines(); ++line)
                        for (const auto* run : layout.getLine(line).runs)
                            EXPECT_GE(run->font.getHeight(), 9.0f) << "step " << step;
                }
            });
        }
    }
}

// The exit button lies above everything the overlay shows: at every step and
// size it leaves the highlighted control and the step's bubble uncovered,
// wide as its caption makes it.
TEST_F(GuidedTutorialTest, TheExitButtonNeverCoversAStepsHighlight)
{
    for (const auto& size : { std::pair { 320, 480 }, std::pair { 800, 500 } })
    {
        for (int step = 1; step <= WalkthroughManager::kLastShownStep; ++step)
        {
            auto& w = Make(size.first, size.second);
            OnUi([&] {
                td::test::ui::WalkTo(w, step);
                ASSERT_EQ(w.manager.GetStep(), step);
                const auto view = w.manager.ComputeStepView(step);
                // Update places the exit button at the step's quit corner before its bounds are
                // read, so the check uses the position the step actually asks for.
                w.overlay.Update(false, 0.65f, view.quitPosition);
                const auto exit = w.overlay.GetExitButton().getBounds();
                for (const auto& h : view.highlights)
                {
                    EXPECT_FALSE(exit.intersects(h.hole))
                        << "step " << step << " at " << size.first << "x" << size.second << ": exit "
                        << exit.toString() << " hole " << h.hole.toString();
                    EXPECT_FALSE(exit.intersects(h.bubble))
                        << "step " << step << " at " << size.first << "x" << size.second << ": exit "
                        << exit.toString() << " bubble " << h.bubble.toString();
                }
            });
        }
    }
}
