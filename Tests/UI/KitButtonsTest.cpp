// The kit's buttons: cancel cross, fly-out fan, lozenge and sync button.

#include "UI/Main/KitButtons.h"
#include "UI/Main/Palette.h"
#include "UI/Support/UiFakes.h"
#include "UI/Support/UiTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>

namespace
{
using namespace td::test::ui;

// Empty fixture for the tests that need UiTest's helpers; the plain TEST cases below need none.
class KitButtonsTest : public UiTest
{
};

TEST(CancelButtonColour, BrightensWhileHoveredOrPressed)
{
    // The first flag, alone or together with the second, brightens the cross by 0.5. The second
    // flag alone brightens it by 0.8, and with neither flag set the cross keeps the text colour.
    EXPECT_EQ(td::CancelButton::GetCrossColour(false, false), td::kColorText);
    EXPECT_EQ(td::CancelButton::GetCrossColour(true, false), td::kColorText.brighter(0.5f));
    EXPECT_EQ(td::CancelButton::GetCrossColour(true, true), td::kColorText.brighter(0.5f));
    EXPECT_EQ(td::CancelButton::GetCrossColour(false, true), td::kColorText.brighter(0.8f));
}

TEST_F(KitButtonsTest, CancelButtonDrawsACrossInsideA10PixelMargin)
{
    OnUi([] {
        td::CancelButton button("Cancel");
        // Rendered at 50 x 50. The centre and the point (12, 12) on the diagonal are drawn, while
        // (25, 12) on the vertical midline is empty, so the strokes run along the diagonals.
        const auto image = RenderAt(button, 50, 50);
        EXPECT_GT(image.getPixelAt(25, 25).getAlpha(), 100);
        EXPECT_GT(image.getPixelAt(12, 12).getAlpha(), 60);
        // Rows 0 to 8 stay fully transparent, because nothing is drawn inside the margin.
        EXPECT_EQ(CountOpaque(image, { 0, 0, 50, 9 }), 0);
        EXPECT_EQ(image.getPixelAt(25, 12).getAlpha(), 0);
    });
}

// A host with a fly-out button at (100, 100, 40, 30) and four fanned buttons.
struct FlyOutRig
{
    // Both the fly-out button and the fanned buttons are children of this parent, so all their
    // positions share one coordinate space.
    juce::Component parent;
    td::FlyOutButton fly { "Options", juce::DrawableButton::ImageFitted };
    juce::TextButton buttons[4];

    // With withNull, a null entry goes in second and the fourth button is left out, so the fly-out
    // still holds four entries.
    explicit FlyOutRig(bool withNull = false)
    {
        parent.setBounds(0, 0, 300, 300);
        parent.setVisible(true);
        for (auto& b : buttons)
            parent.addChildComponent(b);
        parent.addAndMakeVisible(fly);
        fly.setClickingTogglesState(true);
        fly.AddButton(&buttons[0]);
        if (withNull)
            fly.AddButton(nullptr);
        fly.AddButton(&buttons[1]);
        fly.AddButton(&buttons[2]);
        if (!withNull)
            fly.AddButton(&buttons[3]);
        // The fly-out's bounds are set last, after every button has been added.
        fly.setBounds(100, 100, 40, 30);
    }
};

TEST_F(KitButtonsTest, OpenFanPlacesButtonsOnACircleAroundTheButton)
{
    struct Row
    {
        // In mode 0 the buttons land on the axes, starting straight below. In mode 1 the fan is
        // turned 45 degrees onto the diagonals.
        int fanMode;
        bool withNull;
        // These are the expected top-left corners: the fly-out's top-left (100, 100) plus 44 along
        // each angle. On a diagonal, 44 x cos 45 = 31.1 gives 31, hence (131, 131).
        std::vector<juce::Point<int>> positions;
    };
    // R = 1.1 x 40 = 44 around (100, 100); n = 4 entries either way.
    const Row rows[] = {
        { 0, false, { { 100, 144 }, { 144, 100 }, { 100, 56 }, { 56, 100 } } },
        { 1, false, { { 131, 131 }, { 131, 69 }, { 69, 69 }, { 69, 131 } } },
        // A null entry counts for the step but takes no angle.
        { 0, true, { { 100, 144 }, { 144, 100 }, { 100, 56 } } },
    };
    OnUi([&] {
        for (const auto& row : rows)
        {
            FlyOutRig rig(row.withNull);
            // The mode is set directly, before the fan opens.
            rig.fly.m_fanMode = row.fanMode;
            // PositionButtons reads open or closed from the toggle state. dontSendNotification
            // keeps any click handling from running first.
            rig.fly.setToggleState(true, juce::dontSendNotification);
            // false means no animation, so position, visibility, enabling and alpha are final at
            // once.
            rig.fly.PositionButtons(false);
            for (size_t i = 0; i < row.positions.size(); ++i)
            {
                // buttons[i] is the i-th non-null entry, so its expected position is the same in
                // both rigs; the null entry leaves its angle unused.
                const auto& b = rig.buttons[i];
                EXPECT_EQ(b.getPosition(), row.positions[i]) << "mode " << row.fanMode << " button " << i;
                // Each fanned button takes the fly-out's size of 40 x 30.
                EXPECT_EQ(b.getWidth(), 40);
                EXPECT_EQ(b.getHeight(), 30);
                EXPECT_TRUE(b.isVisible());
                EXPECT_TRUE(b.isEnabled());
                EXPECT_EQ(b.getAlpha(), 1.0f);
            }
        }
    });
}

TEST_F(KitButtonsTest, ClosingWithoutAnimationHidesAndDisablesAtOnce)
{
    OnUi([] {
        FlyOutRig rig;
        rig.fly.setToggleState(true, juce::dontSendNotification);
        rig.fly.PositionButtons(false);
        rig.fly.setToggleState(false, juce::dontSendNotification);
        rig.fly.PositionButtons(false);
        for (auto& b : rig.buttons)
        {
            EXPECT_FALSE(b.isVisible());
            EXPECT_FALSE(b.isEnabled());
            // Closed buttons collapse onto the fly-out button's own bounds.
            EXPECT_EQ(b.getBounds(), rig.fly.getBounds());
        }
        // (120, 115) is the fly-out's centre. The hidden buttons stacked there must not take the
        // hit.
        EXPECT_EQ(rig.parent.getComponentAt(120, 115), &rig.fly);

        // Moving a closed fly-out button takes its hidden buttons along.
        rig.fly.setTopLeftPosition(20, 30);
        for (auto& b : rig.buttons)
            EXPECT_EQ(b.getBounds(), juce::Rectangle<int>(20, 30, 40, 30));
    });
}

TEST_F(KitButtonsTest, AClosedFanNeitherShowsNorTakesTheButtonsClicks)
{
    // The rig is built on the UI thread and returned, so that WaitFor can poll it while the fade
    // runs.
    auto rig = OnUi([] {
        auto r = std::make_unique<FlyOutRig>();
        // The fanned buttons sit above the fly-out button in z-order.
        for (auto& b : r->buttons)
            b.toFront(false);
        r->fly.setToggleState(true, juce::dontSendNotification);
        r->fly.PositionButtons(false);
        r->fly.setToggleState(false, juce::dontSendNotification);
        // true animates the close. The buttons are disabled at once while they are still fading
        // out.
        r->fly.PositionButtons(true);
        for (auto& b : r->buttons)
            EXPECT_FALSE(b.isEnabled());
        // Already while they fade out, clicks reach the fly-out button.
        EXPECT_EQ(r->parent.getComponentAt(120, 115), &r->fly);
        return r;
    });
    // Polls until the fade has hidden every button.
    EXPECT_TRUE(WaitFor([&] {
        for (auto& b : rig->buttons)
            if (b.isVisible())
                return false;
        return true;
    }));
    OnUi([&] {
        EXPECT_EQ(rig->parent.getComponentAt(120, 115), &rig->fly);
        for (auto& b : rig->buttons)
            EXPECT_EQ(b.getBounds(), rig->fly.getBounds());
        // Opening again brings them back, clickable.
        rig->fly.setToggleState(true, juce::dontSendNotification);
        rig->fly.PositionButtons(false);
        // (120, 159) is the centre of button 0 at (100, 144) with size 40 x 30: 100 + 20 and 144 +
        // 15.
        EXPECT_EQ(rig->parent.getComponentAt(120, 159), &rig->buttons[0]);
        // The rig is destroyed on the UI thread.
        rig.reset();
    });
}

TEST(LozengeColour, FollowsDisabledPressedHoverOrder)
{
    struct Row
    {
        bool enabled, on, down, over;
        juce::Colour expected;
    };
    // The rows probe precedence. Disabled beats down and over, giving the normal or on colour at
    // half alpha. When enabled, down beats over whether or not the button is on. Otherwise over
    // picks hover or on-hover, and the rest fall back to normal or on.
    const Row rows[] = {
        { false, false, true, true, td::kColorBtnNormal.withAlpha(0.5f) },
        { false, true, true, true, td::kColorBtnOn.withAlpha(0.5f) },
        { true, false, true, true, td::kColorBtnDown },
        { true, true, true, false, td::kColorBtnDown },
        { true, false, false, true, td::kColorBtnHover },
        { true, true, false, true, td::kColorBtnOnHover },
        { true, false, false, false, td::kColorBtnNormal },
        { true, true, false, false, td::kColorBtnOn },
    };
    for (const auto& row : rows)
        EXPECT_EQ(td::LozengeButton::ChooseColour(row.enabled, row.on, row.down, row.over), row.expected);
}

TEST_F(KitButtonsTest, LozengeOutlineHasRoundOrFlatEnds)
{
    OnUi([] {
        for (int flat = 0; flat <= 3; ++flat)
        {
            td::LozengeButton button("L");
            // 0 gives two round ends, 1 a flat left end, 2 a flat right end and 3 two flat ends,
            // as the checks below show.
            button.m_flatEnds = flat;
            button.setSize(124, 44);
            // The outline is read after setSize, so it is built for 124 x 44.
            const auto& outline = button.GetOutline();
            // Every form spans the bounds less 2 px.
            const auto bounds = outline.getBounds();
            EXPECT_NEAR(bounds.getX(), 2.0f, 0.01f);
            EXPECT_NEAR(bounds.getRight(), 122.0f, 0.01f);
            EXPECT_NEAR(bounds.getY(), 2.0f, 0.01f);
            EXPECT_NEAR(bounds.getBottom(), 42.0f, 0.01f);
            // A corner point lies on the outline only at a flat end.
            const bool leftFlat = flat == 1 || flat == 3;
            const bool rightFlat = flat == 2 || flat == 3;
            // Points 1 px inside the top-left and bottom-right corners lie inside only where that
            // end is flat, because a round end curves away from the corner.
            EXPECT_EQ(outline.contains(3.0f, 3.0f), leftFlat) << flat;
            EXPECT_EQ(outline.contains(121.0f, 41.0f), rightFlat) << flat;
            EXPECT_TRUE(outline.contains(62.0f, 22.0f));
        }
    });
}

TEST_F(KitButtonsTest, DisabledOnLozengeIsDrawnInHalfAlphaOnColour)
{
    OnUi([] {
        td::LozengeButton button("L");
        button.m_isOn = true;
        button.setEnabled(false);
        // Hover is set on a disabled button; the disabled colour must still win.
        button.setState(juce::Button::buttonOver);
        const auto image = RenderAt(button, 120, 40);
        // (60, 2) sits on the top edge of the 2 px inset. Its colour must be near the on colour,
        // at about half alpha.
        const auto top = image.getPixelAt(60, 2);
        EXPECT_TRUE(IsNear(top, td::kColorBtnOn, 30));
        EXPECT_NEAR(top.getAlpha(), 127, 50);
    });
}

using FakeSync = td::test::ui::FakeCloudSync;

TEST_F(KitButtonsTest, SyncButtonSpinsWhileTheClientSyncsAndSnapsBack)
{
    OnUi([] {
        FakeSync client;
        td::SyncButton button;
        button.setSize(55, 55);
        // The client is set directly. With syncing false, a poll neither starts the spin nor
        // disables the button.
        button.m_cloudSync = &client;
        button.timerCallback(td::SyncButton::kPollTimer);
        EXPECT_FALSE(button.IsSpinning());
        EXPECT_TRUE(button.isEnabled());

        client.syncing = true;
        // Once the client syncs, the next poll starts the spin and disables the button.
        button.timerCallback(td::SyncButton::kPollTimer);
        EXPECT_TRUE(button.IsSpinning());
        EXPECT_FALSE(button.isEnabled());
        for (int i = 1; i <= 3; ++i)
        {
            // Each spin tick adds kSpinStep to the angle.
            button.timerCallback(td::SyncButton::kSpinTimer);
            EXPECT_NEAR(button.GetAngle(), i * td::SyncButton::kSpinStep, 1e-5f);
        }
        // A full turn wraps to 0 (within the rounding of the steps).
        int steps = 3;
        // The cap of 30 steps keeps the loop finite even if the angle never wraps. A full turn
        // takes 24 or 25 steps, so kSpinStep is about a 24th of a turn.
        while (button.GetAngle() > 0.0f && steps < 30)
        {
            button.timerCallback(td::SyncButton::kSpinTimer);
            ++steps;
        }
        EXPECT_EQ(button.GetAngle(), 0.0f);
        EXPECT_GE(steps, 24);
        EXPECT_LE(steps, 25);

        // One more tick leaves the angle off zero, so the stop below must snap it back to 0.
        button.timerCallback(td::SyncButton::kSpinTimer);
        client.syncing = false;
        button.timerCallback(td::SyncButton::kPollTimer);
        EXPECT_FALSE(button.IsSpinning());
        EXPECT_EQ(button.GetAngle(), 0.0f);
        EXPECT_TRUE(button.isEnabled());
        // Three polls made three isSyncing calls, so spin ticks never ask the client.
        EXPECT_EQ(client.isSyncingCalls, 3);
    });
}

TEST_F(KitButtonsTest, SyncButtonWithoutClientNeverSpins)
{
    OnUi([] {
        // m_cloudSync is never set, so every poll has no client to ask.
        td::SyncButton button;
        for (int i = 0; i < 5; ++i)
            button.timerCallback(td::SyncButton::kPollTimer);
        EXPECT_FALSE(button.IsSpinning());
        EXPECT_TRUE(button.isEnabled());
    });
}

TEST_F(KitButtonsTest, SyncButtonRescalesFromItsOriginalsOnEveryResize)
{
    OnUi([] {
        td::SyncButton button;
        // The 110 px original stays unchanged through every resize.
        ASSERT_TRUE(button.GetOriginalImage(0).isValid());
        EXPECT_EQ(button.GetOriginalImage(0).getWidth(), 110);
        // The 12 px step comes first, so any rescale of a rescaled image would show. Matching a
        // direct 90 px rescale of the original pixel for pixel shows that every scale starts from
        // the original.
        button.setSize(12, 12);
        button.setSize(90, 90);
        const auto direct =
            button.GetOriginalImage(0).rescaled(90, 90, juce::Graphics::highResamplingQuality);
        const auto& scaled = button.GetScaledImage(0);
        ASSERT_EQ(scaled.getWidth(), 90);
        int differing = 0;
        for (int y = 0; y < 90; ++y)
            for (int x = 0; x < 90; ++x)
                if (scaled.getPixelAt(x, y) != direct.getPixelAt(x, y))
                    ++differing;
        EXPECT_EQ(differing, 0);
        EXPECT_EQ(button.GetOriginalImage(0).getWidth(), 110);
    });
}

TEST_F(KitButtonsTest, HiddenSyncButtonStopsPollingAndResumesSpinningWhenShown)
{
    auto* button = OnUi([] {
        // Created with new on the UI thread so that it can outlive several OnUi calls while
        // WaitFor runs on the test thread.
        auto* b = new td::SyncButton();
        b->setSize(55, 55);
        return b;
    });
    FakeSync client;
    client.syncing = true;
    OnUi([&] {
        button->m_cloudSync = &client;
        // Made visible with a syncing client, so the button's own poll timer runs.
        button->setVisible(true);
    });
    // The poll timer (every 500 ms) starts the spin by itself.
    EXPECT_TRUE(WaitFor([&] { return button->IsSpinning() && button->GetAngle() > 0.0f; }));
    OnUi([&] {
        // Hiding keeps the spin and its angle. Showing the button again continues from there, and
        // the button stays disabled.
        button->setVisible(false);
        const auto angle = button->GetAngle();
        EXPECT_TRUE(button->IsSpinning());
        button->setVisible(true);
        EXPECT_FALSE(button->isEnabled());
        EXPECT_GE(button->GetAngle(), angle);
        // Deleted on the UI thread before client, which it points to, goes out of scope.
        delete button;
    });
}
} // namespace
