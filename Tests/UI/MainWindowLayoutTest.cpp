// The main window's layout, display modes, controller binding and overlays.

#include "MainWindowFixture.h"

namespace
{
using namespace td::test::ui;
using R = juce::Rectangle<int>;

// Inputs of ComputeMainLayout (window size, whether the search field has focus, and the top bar
// height passed in) and the rectangles it should return.
struct LayoutCase
{
    int w, h;
    bool searchFocused;
    int topBar;
    R header, topBarRect, transport, ideaPage, pages, properties;
    bool headerVisible;
};

TEST(MainLayout, PortraitAndLandscapeTable)
{
    // The rows hold together: in portrait the header sits at the bottom (600 − 71 = 529), the
    // transport bar above it (529 − 71 = 458) and the idea page between the top bar and the
    // transport bar (458 − 71 = 387). In landscape the header and top bar share the first 82 rows
    // half and half, the transport bar fills the last 82 (500 − 82 = 418) and the idea page takes
    // 418 − 82 = 336.
    const LayoutCase cases[] = {
        // Portrait 300 x 600: t = 55 clamps to 71.
        { 300, 600, false, 0, { 0, 529, 300, 71 }, { 0, 0, 300, 71 }, { 0, 458, 300, 71 }, { 0, 71, 300, 387 },
          { 0, 0, 300, 458 }, { 10, 0, 280, 480 }, true },
        // Landscape 800 x 500: t = 82.
        { 800, 500, false, 0, { 0, 0, 400, 82 }, { 400, 0, 400, 82 }, { 0, 418, 800, 82 }, { 0, 82, 800, 336 },
          { 0, 82, 800, 336 }, { 125, 92, 550, 316 }, true },
        // Landscape with the search field focused: no header, pages from the top.
        { 800, 500, true, 82, {}, {}, { 0, 418, 800, 82 }, { 0, 0, 800, 418 }, { 0, 0, 800, 418 },
          { 125, 51, 550, 398 }, false },
        // A short landscape window: the properties panel takes the height below the top bar.
        { 600, 300, false, 0, { 0, 0, 300, 71 }, { 300, 0, 300, 71 }, { 0, 229, 600, 71 }, { 0, 71, 600, 158 },
          { 0, 71, 600, 158 }, { 25, 5, 550, 290 }, true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(juce::String(c.w) + "x" + juce::String(c.h) + (c.searchFocused ? " search" : ""));
        // The fourth argument is 0 in every row but the search-focused one, which passes 82.
        const auto l = td::ComputeMainLayout(c.w, c.h, c.searchFocused, c.topBar);
        EXPECT_EQ(l.headerVisible, c.headerVisible);
        // Header and top bar are compared only when shown, since the search row leaves them empty.
        if (c.headerVisible)
        {
            EXPECT_EQ(l.header, c.header);
            EXPECT_EQ(l.topBar, c.topBarRect);
        }
        EXPECT_EQ(l.transport, c.transport);
        EXPECT_EQ(l.ideaPage, c.ideaPage);
        EXPECT_EQ(l.pages, c.pages);
        // Landscape example: the panel is 550 wide and centred, (800 − 550) / 2 = 125, and sits 10
        // inside the pages above and below, y 82 + 10 = 92 and height 336 − 20 = 316.
        EXPECT_EQ(l.properties, c.properties);
        // The overlay covers the whole window in every row.
        EXPECT_EQ(l.overlay, R(0, 0, c.w, c.h));
    }
}

TEST(MainLayout, AccountFormEndsAboveTheTabsInPortrait)
{
    // Portrait: the form is inset 5 on each side (320 − 10 = 310 wide) and stops 5 above the tabs,
    // hence a height of header.getY() − 10; landscape: inset 5 all round, 800 − 10 by 500 − 10.
    const auto portrait = td::ComputeMainLayout(320, 480, false, 0);
    EXPECT_EQ(portrait.accountForm, R(5, 5, 310, portrait.header.getY() - 10));
    const auto landscape = td::ComputeMainLayout(800, 500, false, 0);
    EXPECT_EQ(landscape.accountForm, R(5, 5, 790, 490));
    // The information pages end 5 pixels above the transport bar.
    EXPECT_EQ(landscape.infoPage, R(5, 5, 790, 82 + 336 - 10));
}

TEST(MainLayout, DegenerateSizesGiveNoNegativeRectangles)
{
    // Zero, very narrow, very short and one-pixel windows; each listed rectangle must have a
    // non-negative width and height, while the properties rectangle and overlay are not checked
    // here.
    for (auto [w, h] : { std::pair { 0, 0 }, { 10, 500 }, { 500, 10 }, { 1, 1 } })
    {
        const auto l = td::ComputeMainLayout(w, h, false, 0);
        for (const auto& r : { l.header, l.topBar, l.transport, l.ideaPage, l.pages, l.accountForm, l.infoPage })
        {
            EXPECT_GE(r.getWidth(), 0);
            EXPECT_GE(r.getHeight(), 0);
        }
    }
}

//==============================================================================
TEST_F(MainWindowTest, EachDisplayModeShowsOnePage)
{
    // Expected visibility per mode of the library, idea, settings and account pages, the top bar's
    // Fx button and the record button; the header must report the same mode and the properties
    // panel stays hidden in every mode.
    struct Case
    {
        int mode;
        bool space, idea, settings, account, topButtons, record;
    };
    const Case cases[] = {
        { 0, true, false, false, false, false, false },
        { 1, false, true, false, false, true, true },
        { 2, false, false, true, false, false, false },
        { 3, false, false, false, true, false, false },
    };
    OnUi([&] {
        for (const auto& c : cases)
        {
            SCOPED_TRACE(c.mode);
            window->SetDisplayMode(c.mode);
            EXPECT_EQ(window->GetDisplayMode(), c.mode);
            EXPECT_EQ(window->GetIdeaSpacePage().isVisible(), c.space);
            EXPECT_EQ(window->GetIdeaPage().isVisible(), c.idea);
            EXPECT_EQ(window->GetSettingsPage().isVisible(), c.settings);
            EXPECT_EQ(window->GetAccountPage().isVisible(), c.account);
            EXPECT_EQ(window->GetTopBar().GetFxButton().isVisible(), c.topButtons);
            EXPECT_EQ(window->GetTransportBar().GetRecordButton().isVisible(), c.record);
            EXPECT_EQ(window->GetHeader().GetDisplayMode(), c.mode);
            EXPECT_FALSE(window->GetPropertiesPanel().isVisible());
        }
        // Another value changes no page.
        window->SetDisplayMode(7);
        // The account page from mode 3 is still visible, so 7 left the pages as they were.
        EXPECT_TRUE(window->GetAccountPage().isVisible());
    });
}

TEST_F(MainWindowTest, IdeaPageStartsAtTheTransportPositionWithoutAnimation)
{
    OnUi([&] {
        // Entering the idea page takes the transport position of 88200 samples, moves there
        // without animation and refreshes the page at least once.
        engine.transport.positionSamples = 88200;
        window->SetDisplayMode(1);
        EXPECT_EQ(Idea().position.GetTruncated(), 88200);
        EXPECT_FALSE(Idea().lastMoveAnimated);
        EXPECT_GE(Idea().refreshes, 1);
    });
}

TEST_F(MainWindowTest, WindowLayoutFollowsItsSizeAndReportsItsBounds)
{
    OnUi([&] {
        // Resizing lays out the children: 800 x 500 is landscape, and the controller is given the
        // window's full bounds.
        window->setSize(800, 500);
        EXPECT_EQ(window->GetHeader().getBounds(), R(0, 0, 400, 82));
        EXPECT_EQ(window->GetTopBar().getBounds(), R(400, 0, 400, 82));
        EXPECT_EQ(window->GetTransportBar().getBounds(), R(0, 418, 800, 82));
        EXPECT_TRUE(window->IsLandscape());
        EXPECT_EQ(controller.viewBounds, R(0, 0, 800, 500));

        // With the search field focused the header hides and the library page starts at the top;
        // losing focus puts it back below the 82-pixel header.
        window->IdeaSpaceSearchFocusChanged(true);
        EXPECT_FALSE(window->GetHeader().isVisible());
        EXPECT_EQ(window->GetIdeaSpacePage().getY(), 0);
        window->IdeaSpaceSearchFocusChanged(false);
        EXPECT_TRUE(window->GetHeader().isVisible());
        EXPECT_EQ(window->GetIdeaSpacePage().getY(), 82);

        // Back in portrait the header moves to the bottom: 600 − 71 = 529.
        window->setSize(300, 600);
        EXPECT_EQ(window->GetHeader().getBounds(), R(0, 529, 300, 71));
        EXPECT_FALSE(window->IsLandscape());
    });
}

TEST_F(MainWindowTest, ControllerBindingMovesTheTransportListener)
{
    OnUi([&] {
        // Build already bound this controller once; binding the same one again adds and removes
        // nothing.
        EXPECT_EQ(engine.transport.listenerAdds, 1);
        window->SetController(&controller);
        EXPECT_EQ(engine.transport.listenerAdds, 1);
        EXPECT_EQ(engine.transport.listenerRemoves, 0);

        // These fakes are locals, so the window is unbound from them before the lambda ends;
        // otherwise TearDown would unbind a window still pointing at destroyed objects.
        FakeEngine other;
        FakeWindowController second;
        second.engine = &other;
        // Switching controllers moves the listener from the old engine's transport to the new one
        // and hands the new controller to the pages.
        window->SetController(&second);
        EXPECT_EQ(engine.transport.listenerRemoves, 1);
        EXPECT_EQ(other.transport.listenerAdds, 1);
        EXPECT_EQ(Space().controller, &second);

        window->SetController(nullptr);
        EXPECT_EQ(other.transport.listenerRemoves, 1);
        EXPECT_TRUE(other.transport.listeners.empty());
        EXPECT_EQ(Space().controller, nullptr);
        EXPECT_EQ(Idea().controller, nullptr);
    });
}

TEST_F(MainWindowTest, ClosingTheWindowRemovesItsTransportListener)
{
    OnUi([&] {
        ASSERT_EQ(engine.transport.listeners.size(), 1u);
        // Destroying the window without unbinding still removes its listener; TearDown then finds
        // a null window and skips the unbind.
        window.reset();
        EXPECT_TRUE(engine.transport.listeners.empty());
    });
}

TEST_F(MainWindowTest, ModelLoadAndUnloadReachBarsAndPages)
{
    OnUi([&] {
        // OnModelLoaded reads the open idea's name and uuid from the controller; the uuid is a
        // fresh random id, and the library page's selection must follow it.
        controller.ideaLoaded = true;
        controller.ideaName = "Bass line";
        controller.ideaUuid = juce::Uuid();
        window->OnModelLoaded();
        EXPECT_TRUE(Idea().loaded);
        EXPECT_TRUE(window->GetHeader().GetIdeaTab().isEnabled());
        EXPECT_TRUE(window->GetTransportBar().GetPlayButton().isEnabled());
        EXPECT_EQ(window->GetTransportBar().GetNameLabel().getText(), "Bass line");
        EXPECT_EQ(Space().selected, controller.ideaUuid);

        // Unloading disables the idea tab and play button, and the name label falls back to None.
        window->UnloadModel();
        EXPECT_FALSE(Idea().loaded);
        EXPECT_FALSE(window->GetHeader().GetIdeaTab().isEnabled());
        EXPECT_FALSE(window->GetTransportBar().GetPlayButton().isEnabled());
        EXPECT_EQ(window->GetTransportBar().GetNameLabel().getText(), "None");
    });
}

TEST_F(MainWindowTest, ControllerOperationsAreForwarded)
{
    OnUi([&] {
        const juce::Uuid uuid;
        // The three sync notices reach the library page, each with the same uuid.
        window->StartIdeaSync(uuid);
        window->OnDownloadIdeaEnd(uuid);
        window->OnUploadIdeaEnd(uuid);
        EXPECT_EQ(Space().lastSyncStarted, uuid);
        EXPECT_EQ(Space().lastDownloadEnded, uuid);
        EXPECT_EQ(Space().lastUploadEnded, uuid);

        window->FocusTrackChanged(2, 1);
        EXPECT_EQ(Idea().focus, 2);
        EXPECT_EQ(Idea().previousFocus, 1);
        // Record chose the track the controller already announced: heard once.
        window->TrackFocusedByRec(2, 1);
        EXPECT_EQ(Idea().focusChanges, 1);
        // A different track chosen by Record is a new change, making the count 2.
        window->TrackFocusedByRec(3, 2);
        EXPECT_EQ(Idea().focusChanges, 2);
        EXPECT_EQ(Idea().focus, 3);
        window->RecClicked(true);
        EXPECT_TRUE(Idea().recording);
        window->SetRecordButton(true);
        EXPECT_TRUE(window->GetTransportBar().GetRecordButton().getToggleState());
        window->OnSetInputEcho(true);
        EXPECT_TRUE(static_cast<td::PlaceholderSettingsPage&>(window->GetSettingsPage()).inputEcho);
        window->UpdateSampleWindow(512);
        EXPECT_EQ(window->GetTransportBar().GetSampleWindow(), 512);
        window->UpdateIdeaSpace(1);
        EXPECT_EQ(Space().lastRefresh, 1);
        // Nine idea colours are expected, and DefaultsRestored returns 0 here.
        EXPECT_EQ(window->GetIdeaColours().size(), 9u);
        EXPECT_EQ(window->DefaultsRestored(), 0);

        // The wait covers the idea page, which the controller shows where it
        // wants it: the window does not switch pages for it.
        window->ShowIdeaSyncWait(true);
        EXPECT_NE(Idea().waitScreen, nullptr);
        EXPECT_FALSE(controller.Logged("SetViewDisplayMode 1"));
        window->ShowIdeaSyncWait(false);
        EXPECT_EQ(Idea().waitScreen, nullptr);
    });
}

TEST_F(MainWindowTest, SelectIdeaReadsTheLibraryRecord)
{
    OnUi([&] {
        const auto r = AddIdea("Chorus idea");
        // A listed idea: the selection, the name label and the enabled properties button all
        // follow its record.
        window->SelectIdea(juce::Uuid(juce::String(r.uuid)), false);
        EXPECT_EQ(Space().selected.toString().toStdString(), r.uuid);
        EXPECT_EQ(window->GetTransportBar().GetNameLabel().getText(), "Chorus idea");
        EXPECT_TRUE(window->GetTransportBar().GetPropertiesButton().isEnabled());

        // Unknown to the library: only the selection changes.
        const juce::Uuid unknown;
        window->SelectIdea(unknown, false);
        EXPECT_EQ(Space().selected, unknown);
        EXPECT_EQ(window->GetTransportBar().GetNameLabel().getText(), "Chorus idea");
    });
}

TEST_F(MainWindowTest, LogInResultReachesTheSignInPanel)
{
    OnUi([&] {
        // A failed sign-in marks the panel, keeps the typed name in the configuration, clears the
        // spinner once and stays on the page.
        Account().username = "ada";
        window->OnLogIn(false);
        EXPECT_TRUE(Account().badLogin);
        EXPECT_EQ(config.username, "ada");
        EXPECT_EQ(Account().spinnerClears, 1);
        EXPECT_FALSE(controller.Logged("SetViewDisplayMode 0"));

        // Success clears the mark, goes to the library, mode 0, and clears the spinner a second
        // time.
        window->OnLogIn(true);
        EXPECT_FALSE(Account().badLogin);
        EXPECT_TRUE(controller.Logged("SetViewDisplayMode 0"));
        EXPECT_EQ(Account().spinnerClears, 2);
    });
}

//==============================================================================
TEST_F(MainWindowTest, TranscodeOverlayCoversTheWindowUntilItEnds)
{
    OnUi([&] {
        window->TranscodeEnded(); // nothing to end
        EXPECT_EQ(window->GetTranscodeWait(), nullptr);
        window->TranscodeStarted();
        auto* overlay = window->GetTranscodeWait();
        ASSERT_NE(overlay, nullptr);
        // The overlay covers the whole window and is given the bound controller.
        EXPECT_EQ(overlay->getBounds(), window->getLocalBounds());
        EXPECT_TRUE(overlay->isVisible());
        EXPECT_EQ(overlay->GetController(), &controller);
        window->TranscodeStarted(); // replaces it
        EXPECT_NE(window->GetTranscodeWait(), nullptr);
        window->TranscodeEnded();
        EXPECT_EQ(window->GetTranscodeWait(), nullptr);
    });
}

TEST_F(MainWindowTest, FirstLaunchShowsTheWelcomeOverEverythingUntilLogIn)
{
    OnUi([&] {
        // initialLaunch is set before Build so the rebuilt window shows the welcome.
        config.initialLaunch = true;
        Build(320, 480);
        auto* welcome = window->GetOnboardingPanel();
        ASSERT_NE(welcome, nullptr);
        EXPECT_EQ(welcome->getBounds(), window->getLocalBounds());
        // Being the last child puts the welcome panel above every other child of the window.
        EXPECT_EQ(window->getIndexOfChildComponent(welcome), window->getNumChildComponents() - 1);
        // Reporting a sign-in removes the welcome and opens the account page, mode 3.
        static_cast<td::PlaceholderOnboardingPanel*>(welcome)->ReportLogin();
        EXPECT_EQ(window->GetOnboardingPanel(), nullptr);
        EXPECT_EQ(window->GetDisplayMode(), 3);
        EXPECT_TRUE(window->GetAccountPage().isVisible());
    });
    FlushMessages();
    OnUi([&] {
        // A launch that is not the first builds no welcome.
        config.initialLaunch = false;
        Build(320, 480);
        EXPECT_EQ(window->GetOnboardingPanel(), nullptr);
    });
}

TEST_F(MainWindowTest, AccountFormOpensOverSignInAndClosesOnPageChange)
{
    OnUi([&] {
        window->SetDisplayMode(3);
        // From the account page, the sign-in panel's request opens the creation form and marks the
        // panel as having it open.
        Account().ReportShowAccountCreate();
        auto* form = window->GetAccountCreationPanel();
        ASSERT_NE(form, nullptr);
        EXPECT_TRUE(Account().formOpen);
        // Creation results and the language and country lists reach the open form; UserNameExists
        // arrives there as 6.
        window->OnAccountCreated(td::AccountStatus::UserNameExists);
        EXPECT_EQ(static_cast<td::PlaceholderAccountCreationPanel*>(form)->lastStatus, 6);
        window->UpdateLanguagesAndCountries({ { 1, "English" } }, { { "NZ", "New Zealand" } });
        EXPECT_EQ(static_cast<td::PlaceholderAccountCreationPanel*>(form)->languageCount, 1u);

        // A page change closes the form and clears the mark; form is not used after this.
        window->SetDisplayMode(0);
        EXPECT_EQ(window->GetAccountCreationPanel(), nullptr);
        EXPECT_FALSE(Account().formOpen);

        // Ignored while no form is open.
        window->OnAccountCreated(td::AccountStatus::Created);
    });
}

TEST_F(MainWindowTest, AccountCreatedSignsInWithTheNewCredentials)
{
    OnUi([&] {
        window->ShowAccountCreate();
        auto* form = static_cast<td::PlaceholderAccountCreationPanel*>(window->GetAccountCreationPanel());
        // The form reports from inside its own call and is deleted afterwards.
        form->ReportCreated("grace", "s3cret-pass");
        // After the report the form is gone, and the account page holds the new name and password
        // and has signed in once.
        EXPECT_EQ(window->GetAccountCreationPanel(), nullptr);
        EXPECT_EQ(Account().username, "grace");
        EXPECT_EQ(Account().password, "s3cret-pass");
        EXPECT_EQ(Account().logins, 1);
        EXPECT_FALSE(Account().formOpen);
    });
    FlushMessages();
}

// A page of the settings (About, privacy, terms) lies over the settings page
// with a margin of 5 pixels: the settings page is hidden while it shows, so
// that no control of it (the "About Tidemark" button at the bottom of a
// 768 x 560 window) peeks out under the page; closing the page brings the
// settings back.
TEST_F(MainWindowTest, TheSettingsPageHidesUnderAnInformationPage)
{
    OnUi([&] {
        window->setSize(768, 560);
        window->SetDisplayMode(2);
        ASSERT_TRUE(window->GetSettingsPage().isVisible());
        window->ShowAbout();
        auto* about = window->GetInfoPage(td::InfoPageKind::About);
        ASSERT_NE(about, nullptr);
        EXPECT_FALSE(window->GetSettingsPage().isVisible());
        about->setVisible(false); // its Close button
        EXPECT_TRUE(window->GetSettingsPage().isVisible());
        window->ShowTerms();
        EXPECT_FALSE(window->GetSettingsPage().isVisible());
        // Entering mode 2 again with the terms page open closes it and shows the settings.
        window->SetDisplayMode(2);
        EXPECT_TRUE(window->GetSettingsPage().isVisible());
        window->ShowPrivacy();
        // Leaving for the library with the privacy page open shows only the library.
        window->SetDisplayMode(0);
        EXPECT_FALSE(window->GetSettingsPage().isVisible());
        EXPECT_TRUE(window->GetIdeaSpacePage().isVisible());
    });
}

TEST_F(MainWindowTest, InformationPagesReplaceEachOtherAndCloseOnPageChange)
{
    OnUi([&] {
        window->setSize(800, 500);
        window->ShowAbout();
        auto* about = window->GetInfoPage(td::InfoPageKind::About);
        ASSERT_NE(about, nullptr);
        // The page fills the layout's infoPage rectangle.
        EXPECT_EQ(about->getBounds(), window->GetLayout().infoPage);
        // Showing About again still leaves an About page.
        window->ShowAbout();
        EXPECT_NE(window->GetInfoPage(td::InfoPageKind::About), nullptr);
        window->ShowTerms();
        window->ShowPrivacy();
        EXPECT_NE(window->GetInfoPage(td::InfoPageKind::Terms), nullptr);
        // Changing the page closes every kind of information page.
        window->SetDisplayMode(2);
        for (auto kind : { td::InfoPageKind::About, td::InfoPageKind::Privacy, td::InfoPageKind::Terms })
            EXPECT_EQ(window->GetInfoPage(kind), nullptr);
    });
}
} // namespace
