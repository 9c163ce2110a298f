// The header's tabs, the top bar and the wait overlays.

#include "UI/Main/HeaderComponent.h"
#include "UI/Main/WaitOverlays.h"
#include "UI/Support/UiFakeController.h"
#include "UI/Support/UiFakes.h"
#include "UI/Support/UiTestSupport.h"

namespace
{
using namespace td::test::ui;

// Empty fixture: every test here takes its setup from UiTest and does its component work inside
// OnUi.
class HeaderBarsTest : public UiTest
{
};

TEST_F(HeaderBarsTest, HeaderTabsAndTopBarButtonsShareTheWidth)
{
    OnUi([] {
        td::HeaderComponent header;
        // 301 pixels over four tabs gives 75 each (4 × 75 = 300), so the tabs leave one pixel
        // spare instead of stretching the last tab.
        header.setSize(301, 80);
        for (auto* tab : { &header.GetIdeaTab(), &header.GetIdeaSpaceTab(), &header.GetSettingsTab(),
                           &header.GetAccountTab() })
            EXPECT_EQ(tab->getWidth(), 75);
        // The account tab ends at 300, not 301: the spare pixel from the 301-pixel width is not
        // added to it.
        EXPECT_EQ(header.GetAccountTab().getRight(), 300);

        td::TopBarComponent top;
        top.setSize(301, 80);
        EXPECT_EQ(top.GetMixerButton().getBounds(), juce::Rectangle<int>(0, 0, 75, 80));
        EXPECT_EQ(top.GetFxButton().getX(), 75);
        EXPECT_EQ(top.GetMetronomeButton().getX(), 150);
        // The top bar's last button takes the remainder instead: 301 − 3 × 75 = 76 pixels wide,
        // starting at 225.
        EXPECT_EQ(top.GetBounceButton().getBounds(), juce::Rectangle<int>(225, 0, 76, 80));
    });
}

TEST_F(HeaderBarsTest, DisplayModeSwitchesOneTabOn)
{
    OnUi([] {
        td::HeaderComponent header;
        // With no model loaded, the idea tab starts disabled; OnModelLoaded enables it and
        // UnloadModel disables it again.
        EXPECT_FALSE(header.GetIdeaTab().isEnabled());
        header.SetDisplayMode(2);
        EXPECT_TRUE(header.GetSettingsTab().getToggleState());
        EXPECT_FALSE(header.GetIdeaSpaceTab().getToggleState());
        // Mode 4 is expected to be ignored: the display mode stays 2 and the settings tab stays
        // toggled on.
        header.SetDisplayMode(4);
        EXPECT_EQ(header.GetDisplayMode(), 2);
        EXPECT_TRUE(header.GetSettingsTab().getToggleState());
        header.OnModelLoaded();
        EXPECT_TRUE(header.GetIdeaTab().isEnabled());
        header.UnloadModel();
        EXPECT_FALSE(header.GetIdeaTab().isEnabled());

        td::TopBarComponent top;
        // Of modes 0 to 3, only mode 1 shows the fx and bounce buttons; every other mode hides
        // both.
        for (int mode : { 0, 1, 2, 3 })
        {
            top.setDisplayMode(mode);
            EXPECT_EQ(top.GetFxButton().isVisible(), mode == 1);
            EXPECT_EQ(top.GetBounceButton().isVisible(), mode == 1);
        }
    });
}

TEST_F(HeaderBarsTest, HeaderDrawsASeparatorOnlyBesideTheTopBar)
{
    OnUi([] {
        juce::Component window;
        td::HeaderComponent header;
        window.addAndMakeVisible(header);
        window.setSize(800, 82);
        // Half the window's 800-pixel width: the test expects a black separator down the header's
        // right edge, at mid-height (y 41) but not near the top (y 2).
        header.setBounds(0, 0, 400, 82);
        const auto landscape = Render(header);
        EXPECT_TRUE(IsNear(PixelAt(landscape, 399, 41), juce::Colours::black, 10));
        EXPECT_FALSE(IsNear(PixelAt(landscape, 399, 2), juce::Colours::black, 10));

        // At the full window width, the pixel at the right edge on the middle row must not be
        // black, so no separator is drawn there.
        header.setBounds(0, 0, 800, 82);
        const auto portrait = Render(header);
        EXPECT_FALSE(IsNear(PixelAt(portrait, 799, 41), juce::Colours::black, 10));
        // The gradient: light at the top, darker below the middle.
        td::TopBarComponent top;
        top.setSize(200, 100);
        top.setDisplayMode(0);
        const auto bar = Render(top);
        // Tolerance 4 per channel: the top row is near (244, 244, 244) and row 61 of 100 is near
        // (203, 203, 203).
        EXPECT_TRUE(IsNear(PixelAt(bar, 100, 0), juce::Colour(244, 244, 244), 4));
        EXPECT_TRUE(IsNear(PixelAt(bar, 100, 61), juce::Colour(203, 203, 203), 4));
    });
}

//==============================================================================
TEST_F(HeaderBarsTest, TranscodePanelAndTextGeometry)
{
    // Pure geometry, checked off the UI thread: a 320 × 480 area gives a panel inset by 16 and 24
    // (5% of each side), 288 × 432, with the text area 3 pixels inside the panel.
    const auto bounds = juce::Rectangle<float>(0, 0, 320, 480);
    EXPECT_EQ(td::GetWaitPanel(bounds), juce::Rectangle<float>(16, 24, 288, 432));
    EXPECT_EQ(td::GetWaitTextArea(bounds), juce::Rectangle<int>(19, 27, 282, 137));
    OnUi([] {
        // A null controller: the overlay must still render and keep turning with nothing to report
        // to.
        td::TranscodeWaitComponent overlay(nullptr);
        overlay.setSize(320, 480);
        const auto image = Render(overlay);
        WritePng(image, "transcode_wait_320x480");
        EXPECT_TRUE(IsNear(PixelAt(image, 30, 400), juce::Colours::white, 3));
        // x 16 is the panel's left edge at mid-height; the loose tolerance of 40 accepts a dark
        // edge that is not pure black.
        EXPECT_TRUE(IsNear(PixelAt(image, 16, 240), juce::Colours::black, 40));
        EXPECT_TRUE(overlay.IsTurning());
    });
}

TEST_F(HeaderBarsTest, CloudSyncOverlayWithoutControllerOnlyTurns)
{
    OnUi([] {
        td::CloudSyncWaitComponent overlay(nullptr);
        // With cancelling disallowed the cancel button stays hidden, and a timer tick with no
        // controller leaves the spinner turning.
        overlay.AllowCancel(false);
        overlay.setSize(320, 480);
        EXPECT_FALSE(overlay.GetCancelButton().isVisible());
        overlay.timerCallback();
        EXPECT_TRUE(overlay.IsTurning());
    });
}

TEST_F(HeaderBarsTest, CloudSyncOverlayShutsTheControllerDownOnceTheSyncEnds)
{
    OnUi([] {
        FakeCloudSync cloud;
        FakeWindowController controller;
        controller.cloud = &cloud;
        td::CloudSyncWaitComponent overlay(&controller);
        overlay.setSize(320, 480);
        cloud.syncing = true;
        // While the fake cloud reports a sync in progress, a tick keeps turning and does not shut
        // the controller down.
        overlay.timerCallback();
        EXPECT_TRUE(overlay.IsTurning());
        EXPECT_EQ(controller.shutdowns, 0);
        cloud.syncing = false;
        // The first tick after syncing stops ends the turning and calls the controller's shutdown
        // exactly once.
        overlay.timerCallback();
        EXPECT_FALSE(overlay.IsTurning());
        EXPECT_EQ(controller.shutdowns, 1);
    });
}

TEST_F(HeaderBarsTest, CloudSyncCancelButtonSitsBelowTheSpokesOrIsPulledUp)
{
    OnUi([] {
        td::CloudSyncWaitComponent overlay(nullptr);
        overlay.setSize(320, 480);
        const auto button = overlay.GetCancelButton().getBounds();
        const auto spokes = overlay.GetSpokes().getBounds();
        // At 320 × 480 the cancel button must sit below the spokes, be at most 250 wide and end at
        // least 24 pixels above the bottom.
        EXPECT_GT(button.getY(), (int) spokes.getBottom());
        EXPECT_LE(button.getWidth(), 250);
        EXPECT_LE(button.getBottom(), 480 - 24);

        overlay.setSize(400, 60);
        const auto low = overlay.GetCancelButton().getBounds();
        // A 60-pixel-high overlay gives a panel inset by 3, so the panel ends at 3 + 54 = 57; the
        // button must end by 57 − 5 + 1 = 53, pulled up inside the panel.
        const int panelBottom = 3 + (60 - 2 * 3);
        EXPECT_LE(low.getBottom(), panelBottom - 5 + 1);
    });
}
} // namespace
