// The guided tutorial on the real main window with its real pages (the idea
// view, the IdeaSpace, the properties panel, the sign-in panel and the
// account form), bound to a fake controller, in a window away from the
// screen's origin on a real display (run under Xvfb). Every step is
// answered with a left click delivered through the window's peer at the
// control the step shows, so the click has to pass through the step's hole
// in the overlay to reach the control.

#include "Plugin/PluginScreens.h"
#include "UI/Browser/IdeaIconCache.h"
#include "UI/IdeaView/TrackComponentBase.h"
#include "UI/Main/ComponentSearch.h"
#include "UI/Main/MainContentComponent.h"
#include "UI/Main/Palette.h"
#include "UI/Main/SettingsComponent.h"
#include "UI/Main/WalkthroughManager.h"
#include "UI/Support/PagesFakeController.h"
#include "UI/PluginWindow/WindowOnDisplay.h"
#include "UI/Support/UiTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <typeinfo>
#include <utility>
#include <string>
#include <vector>


namespace
{
using namespace td::test::ui;
using Rect = juce::Rectangle<int>;

// The main window in a host window on the desktop, at (173, 119).
class TutorialWindowTest : public UiTest
{
protected:
    void SetUp() override
    {
        UiTest::SetUp();
        if (!HasDisplay())
            GTEST_SKIP() << "no display (run under xvfb-run)";
    }

    void TearDown() override
    {
        OnUi([this] {
            if (window != nullptr)
                window->SetController(nullptr);
            if (frame != nullptr)
                frame->clearContentComponent();
            frame.reset();
            window.reset();
            td::IAppConfig::GetInstance()->Shutdown();
        });
        FlushMessages();
        UiTest::TearDown();
    }

    void Open(int width, int height, bool firstLaunch = false)
    {
        OnUi([&] {
            td::InstallScreens();
            auto* config = td::IAppConfig::GetInstance();
            config->Initialise();
            config->SetIsInitialLaunch(firstLaunch);
            engine.streaming = true;
            controller.engine = &engine;
            controller.config = config;
            window = std::make_unique<td::MainContentComponent>(config);
            window->GetSettingsPage().ShowTutorialEntry(true);
            controller.view = window.get();
            window->SetController(&controller);
            window->setSize(width, height);
            frame = std::make_unique<juce::DocumentWindow>("Host", juce::Colours::black, 0, true);
            frame->setUsingNativeTitleBar(true);
            frame->setContentNonOwned(window.get(), true);
            frame->setTopLeftPosition(173, 119);
            frame->setVisible(true);
        });
        FlushMessages();
    }

    int Step() { return OnUi([&] { return window->GetWalkthrough() != nullptr ? window->GetWalkthrough()->GetStep() : -1; }); }

    // Waits until the overlay has faded the last step out: from then on its
    // holes are the current step's (the fade-in only changes the shading).
    void Settle()
    {
        FlushMessages();
        WaitFor([&] {
            auto* overlay = window->GetTutorialOverlay();
            return overlay == nullptr || !overlay->IsFadingOut();
        });
        // The track view takes no handle presses while it zooms to a track,
        // as a user sees.
        WaitFor([&] {
            auto* handle = window->GetIdeaPage().GetTrackHandle(0);
            auto* view = handle != nullptr ? dynamic_cast<td::TrackComponentBase*>(handle->getParentComponent()) : nullptr;
            return view == nullptr || !view->IsFocusAnimating();
        });
    }

    // A left click at a point of the main window, delivered through the
    // peer of its window as the windowing system delivers one.
    void ClickAt(juce::Point<int> inWindow)
    {
        OnUi([&] {
            auto* peer = window->getPeer();
            ASSERT_NE(peer, nullptr);
            const auto local = peer->globalToLocal(window->localPointToGlobal(inWindow).toFloat());
            const auto now = juce::Time::currentTimeMillis();
            const auto mouse = juce::MouseInputSource::InputSourceType::mouse;
            peer->handleMouseEvent(mouse, local, juce::ModifierKeys::leftButtonModifier,
                                   juce::MouseInputSource::defaultPressure, 0.0f, now);
            peer->handleMouseEvent(mouse, local, juce::ModifierKeys::noModifiers,
                                   juce::MouseInputSource::defaultPressure, 0.0f, now + 60);
        });
        Settle();
    }

    // Clicks the centre of a control the current step shows, after checking
    // that the step's hole is over it and that the click reaches it.
    void ClickShown(juce::Component& control, const char* what)
    {
        const auto check = OnUi([&] {
            auto* tour = window->GetWalkthrough();
            auto* overlay = window->GetTutorialOverlay();
            std::string problem;
            if (tour == nullptr || overlay == nullptr)
                return std::pair { juce::Point<int>(), std::string("no tutorial") };
            const auto centre = window->getLocalPoint(&control, control.getLocalBounds().getCentre());
            const auto inOverlay = overlay->getLocalPoint(window.get(), centre);
            bool inHole = false;
            for (const auto& h : tour->ComputeStepView(tour->GetStep()).highlights)
                inHole = inHole || h.hole.contains(inOverlay);
            if (!inHole)
                problem = "no hole over it";
            auto* hit = window->getComponentAt(centre);
            if (hit == nullptr || (hit != &control && !control.isParentOf(hit)))
                problem += std::string(problem.empty() ? "" : ", ") + "a click reaches "
                           + (hit != nullptr ? hit->getName().toStdString() + " (" + typeid(*hit).name() + ")" : "nothing");
            return std::pair { centre, problem };
        });
        EXPECT_EQ(check.second, "") << what << " at step " << Step();
        ClickAt(check.first);
    }

    // Clicks the darkened window away from the bubbles and the buttons.
    void ClickScreen()
    {
        const auto point = OnUi([&] {
            auto* tour = window->GetWalkthrough();
            const auto view = tour->ComputeStepView(tour->GetStep());
            const auto bounds = window->getLocalBounds();
            auto* overlay = window->GetTutorialOverlay();
            for (int y = bounds.getHeight() - 3; y > 0; y -= 7)
                for (int x = bounds.getWidth() / 2; x > 2; x -= 9)
                {
                    const juce::Point<int> p { x, y };
                    bool free = overlay->getComponentAt(p) == overlay;
                    for (const auto& h : view.highlights)
                        free = free && !h.bubble.expanded(12).contains(p) && !h.hole.contains(p);
                    if (free)
                        return p;
                }
            return juce::Point<int>();
        });
        ClickAt(point);
    }

    // Walks the tour from the settings page's "Tutorial" entry to its end,
    // clicking only what each step shows; step 22 answers "create an
    // account" or "log in".
    void WalkWholeTour(bool createAccount);

    FakeEngine engine;
    PagesController controller;
    std::unique_ptr<td::MainContentComponent> window;
    std::unique_ptr<juce::DocumentWindow> frame;
};

class TutorialWindowSizes : public TutorialWindowTest, public ::testing::WithParamInterface<std::pair<int, int>>
{
};

void TutorialWindowTest::WalkWholeTour(bool createAccount)
{
    auto& t = *this;
    auto& w = *window;
    // The settings page's entry starts it.
    OnUi([&] { t.controller.SetViewDisplayMode(2); });
    auto& settings = *OnUi([&]() -> juce::TextButton* {
        auto* page = td::FindChildOfType<td::SettingsComponent>(w.GetSettingsPage());
        return page != nullptr ? &page->GetTutorialButton() : nullptr;
    });
    ASSERT_TRUE(OnUi([&] { return settings.isShowing(); }));
    t.ClickAt(w.getLocalPoint(&settings, settings.getLocalBounds().getCentre()));
    ASSERT_EQ(t.Step(), 1);
    EXPECT_TRUE(t.controller.Called("NewModel"));
    EXPECT_EQ(OnUi([&] { return w.GetDisplayMode(); }), 1);
    // The overlay covers the whole window.
    EXPECT_EQ(OnUi([&] { return w.GetTutorialOverlay()->getBounds(); }), OnUi([&] { return w.getLocalBounds(); }));

    auto handle = [&](int track) -> juce::Button& {
        return *OnUi([&] { return w.GetIdeaPage().GetTrackHandle(track); });
    };
    auto& transport = w.GetTransportBar();

    t.ClickScreen();
    ASSERT_EQ(t.Step(), 2);
    t.ClickShown(handle(0), "track 1 handle");
    ASSERT_EQ(t.Step(), 3);
    t.ClickShown(transport.GetRecordButton(), "Record");
    ASSERT_EQ(t.Step(), 4);
    t.ClickShown(transport.GetRecordButton(), "Record again");
    ASSERT_EQ(t.Step(), 5);
    t.ClickShown(transport.GetRtzButton(), "Return to Zero");
    ASSERT_EQ(t.Step(), 6);
    t.ClickShown(transport.GetPlayButton(), "Play");
    ASSERT_EQ(t.Step(), 7);
    t.ClickShown(transport.GetPlayButton(), "Play again");
    ASSERT_EQ(t.Step(), 8);
    t.ClickShown(transport.GetRtzButton(), "Return to Zero");
    ASSERT_EQ(t.Step(), 9);
    t.ClickShown(handle(0), "track 1 handle (deselect)");
    ASSERT_EQ(t.Step(), 10);
    t.ClickShown(handle(1), "track 2 handle");
    ASSERT_EQ(t.Step(), 11);
    t.ClickShown(transport.GetRecordButton(), "Record");
    ASSERT_EQ(t.Step(), 12);
    t.ClickShown(transport.GetRecordButton(), "Record again");
    ASSERT_EQ(t.Step(), 13);
    t.ClickScreen();
    ASSERT_EQ(t.Step(), 14);
    t.ClickShown(transport.GetPropertiesButton(), "properties");
    ASSERT_EQ(t.Step(), 15);
    ASSERT_TRUE(OnUi([&] { return w.GetPropertiesPanel().isShowing(); }));
    t.ClickScreen();
    ASSERT_EQ(t.Step(), 16);

    auto controls = OnUi([&] { return w.GetPropertiesPanel().GetTutorialControls(); });
    t.ClickShown(*controls.icon, "icon button");
    ASSERT_EQ(t.Step(), 17);
    auto* picker = OnUi([&] { return td::FindChildOfType<td::IdeaIconPicker>(w.GetPropertiesPanel()); });
    ASSERT_NE(picker, nullptr);
    ASSERT_GT(OnUi([&] { return picker->GetNumButtons(); }), 1);
    // The hole is the picker itself, in the window's coordinates.
    EXPECT_EQ(OnUi([&] {
                  auto* tour = w.GetWalkthrough();
                  return tour->ComputeStepView(17).highlights.at(0).hole;
              }),
              OnUi([&] { return w.GetTutorialOverlay()->getLocalArea(picker, picker->getLocalBounds()); }));
    t.ClickShown(*OnUi([&] { return picker->GetButton(1); }), "an icon");
    ASSERT_EQ(t.Step(), 18);
    t.ClickShown(*controls.save, "Save Changes");
    ASSERT_EQ(t.Step(), 19);
    EXPECT_FALSE(OnUi([&] { return w.GetPropertiesPanel().isVisible(); }));

    t.ClickShown(w.GetHeader().GetIdeaSpaceTab(), "IdeaSpace tab");
    ASSERT_EQ(t.Step(), 20);
    EXPECT_EQ(OnUi([&] { return w.GetDisplayMode(); }), 0);
    t.ClickScreen();
    ASSERT_EQ(t.Step(), 21);
    t.ClickShown(w.GetHeader().GetAccountTab(), "Account tab");
    ASSERT_EQ(t.Step(), 22);
    EXPECT_EQ(OnUi([&] { return w.GetDisplayMode(); }), 3);

    // Step 22's option buttons lie over the sign-in panel: none of the
    // panel's controls reads between them or takes a click or a key.
    const auto signInControls = OnUi([&] { return w.GetAccountPage().GetTutorialControls(); });
    ASSERT_NE(signInControls.signIn, nullptr);
    ASSERT_NE(signInControls.forgotLink, nullptr);
    ASSERT_NE(signInControls.password, nullptr);
    auto readable = [&](juce::Component* control) {
        return OnUi([&] {
            float alpha = 1.0f;
            for (auto* c = control; c != nullptr; c = c->getParentComponent())
                alpha *= c->getAlpha();
            return control->isShowing() && alpha > 0.0f;
        });
    };
    auto usable = [&](juce::Component* control) { return OnUi([&] { return control->isEnabled(); }); };
    const std::vector<std::pair<juce::Component*, const char*>> covered {
        { signInControls.signIn, "Sign in" },
        { signInControls.forgotLink, "Forgot password?" },
        { signInControls.password, "the password field" }
    };
    for (const auto& [control, name] : covered)
    {
        EXPECT_FALSE(readable(control)) << name << " reads under the option buttons";
        EXPECT_FALSE(usable(control)) << name << " answers under the option buttons";
    }

    auto& overlay = *OnUi([&] { return w.GetTutorialOverlay(); });
    if (createAccount)
    {
        t.ClickAt(OnUi([&] {
            auto& b = overlay.GetOptionButton(0);
            return w.getLocalPoint(&b, b.getLocalBounds().getCentre());
        }));
        ASSERT_EQ(t.Step(), 23);
        auto* form = OnUi([&] { return w.GetAccountCreationPanel(); });
        ASSERT_NE(form, nullptr);
        // The form opened under the overlay, which still catches the window.
        EXPECT_LT(OnUi([&] { return w.getIndexOfChildComponent(form); }),
                  OnUi([&] { return w.getIndexOfChildComponent(&overlay); }));
        const auto formControls = OnUi([&] { return form->GetTutorialControls(); });
        // The first hole shows the form down to its Language box, the second
        // the Submit button; both in the window's coordinates.
        const auto view = OnUi([&] { return w.GetWalkthrough()->ComputeStepView(23); });
        ASSERT_EQ(view.highlights.size(), 2u);
        const auto language = OnUi([&] {
            return overlay.getLocalArea(formControls.language, formControls.language->getLocalBounds());
        });
        const auto submit = OnUi([&] {
            return overlay.getLocalArea(formControls.submit, formControls.submit->getLocalBounds());
        });
        // The form's last row is the newsletter tick box under the Language
        // box: the hole shows it too, and the bubble and its arrow keep clear
        // of its caption.
        ASSERT_NE(formControls.newsletter, nullptr);
        const auto newsletter = OnUi([&] {
            return overlay.getLocalArea(formControls.newsletter, formControls.newsletter->getLocalBounds());
        });
        EXPECT_EQ(view.highlights[0].hole.getBottom(), newsletter.getBottom() + 5);
        EXPECT_TRUE(view.highlights[0].hole.contains(language));
        EXPECT_TRUE(view.highlights[0].hole.contains(newsletter));
        EXPECT_EQ(view.highlights[1].hole, submit.expanded(3));
        EXPECT_GE(view.highlights[0].bubble.getY(), newsletter.getBottom())
            << "the bubble " << view.highlights[0].bubble.toString() << " covers the newsletter tick box "
            << newsletter.toString();
        t.ClickShown(*formControls.close, "the form's close button");
    }
    else
    {
        t.ClickAt(OnUi([&] {
            auto& b = overlay.GetOptionButton(1);
            return w.getLocalPoint(&b, b.getLocalBounds().getCentre());
        }));
        ASSERT_EQ(t.Step(), 24);
        const auto account = OnUi([&] { return w.GetAccountPage().GetTutorialControls(); });
        ASSERT_NE(account.signIn, nullptr);
        // Step 24 shows the sign-in panel again.
        for (const auto& [control, name] : covered)
        {
            EXPECT_TRUE(readable(control)) << name;
            EXPECT_TRUE(usable(control)) << name;
        }
        t.ClickShown(*account.signIn, "Sign in");
    }

    // What the clicks did besides moving the tour on: the controls' own
    // actions ran as usual.
    auto calls = t.controller.calls;
    ASSERT_EQ(calls.size(), 13u);
    EXPECT_NE(calls[10], "UpdateIdeaAttributes ") << "an icon was chosen";
    calls[10] = "UpdateIdeaAttributes";
    const std::vector<std::string> expected { "SetViewDisplayMode 2", "NewModel", "SetViewDisplayMode 1",
                                              "SetFocusTrack 0", "StartRecording 0", "StopRecording 0",
                                              "SetFocusTrack -1", "SetFocusTrack 1", "StartRecording 1",
                                              "StopRecording 1", "UpdateIdeaAttributes", "SetViewDisplayMode 0",
                                              "SetViewDisplayMode 3" };
    EXPECT_EQ(calls, expected);
    // The end: the tutorial and its overlay leave the window.
    EXPECT_TRUE(OnUi([&] { return w.GetWalkthrough() == nullptr && w.GetTutorialOverlay() == nullptr; }));
    FlushMessages();
    // The sign-in panel is there as before the tutorial.
    for (const auto& [control, name] : covered)
        EXPECT_TRUE(OnUi([&, c = control] {
            float alpha = 1.0f;
            for (auto* p = c; p != nullptr; p = p->getParentComponent())
                alpha *= p->getAlpha();
            return alpha == 1.0f && c->isEnabled();
        })) << name;
    // Keys reach the window again.
    EXPECT_TRUE(OnUi([&] { return w.keyPressed(juce::KeyPress(juce::KeyPress::spaceKey)); }));
}

TEST_P(TutorialWindowSizes, TheWholeTourByClicksCreatingAnAccount)
{
    Open(GetParam().first, GetParam().second);
    WalkWholeTour(true);
}

TEST_P(TutorialWindowSizes, TheWholeTourByClicksSigningIn)
{
    Open(GetParam().first, GetParam().second);
    WalkWholeTour(false);
}

INSTANTIATE_TEST_SUITE_P(Sizes, TutorialWindowSizes, ::testing::Values(std::pair { 320, 480 }, std::pair { 800, 500 }),
                         [](const auto& info) {
                             return std::to_string(info.param.first) + "x" + std::to_string(info.param.second);
                         });

TEST_F(TutorialWindowTest, ExitLeavesTheIdeaAndTheWindowAsTheyAre)
{
    Open(800, 500);
    OnUi([&] { window->WalkthroughClicked(); });
    Settle();
    ClickScreen();
    ASSERT_EQ(Step(), 2);
    // Keys are not the window's while the tutorial runs.
    EXPECT_FALSE(OnUi([&] { return window->keyPressed(juce::KeyPress(juce::KeyPress::spaceKey)); }));
    ClickAt(OnUi([&] {
        auto& exit = window->GetTutorialOverlay()->GetExitButton();
        return window->getLocalPoint(&exit, exit.getLocalBounds().getCentre());
    }));
    EXPECT_TRUE(OnUi([&] { return window->GetWalkthrough() == nullptr && window->GetTutorialOverlay() == nullptr; }));
    FlushMessages();
    // The idea made for the tour stays open on the idea page.
    EXPECT_EQ(OnUi([&] { return window->GetDisplayMode(); }), 1);
    EXPECT_TRUE(controller.loaded);
    // The controls the tour listened to work on without it.
    ClickAt(OnUi([&] {
        auto& rtz = window->GetTransportBar().GetRtzButton();
        return window->getLocalPoint(&rtz, rtz.getLocalBounds().getCentre());
    }));
}

TEST_F(TutorialWindowTest, StartingReplacesTheWelcomeAndAFailedIdeaStartsNothing)
{
    Open(320, 480, true);
    ASSERT_NE(OnUi([&] { return window->GetOnboardingPanel(); }), nullptr);

    controller.newModelResult = td::Failed;
    OnUi([&] { window->WalkthroughClicked(); });
    FlushMessages();
    EXPECT_EQ(OnUi([&] { return window->GetWalkthrough(); }), nullptr);
    EXPECT_EQ(OnUi([&] { return window->GetTutorialOverlay(); }), nullptr);
    EXPECT_NE(OnUi([&] { return window->GetOnboardingPanel(); }), nullptr);

    controller.newModelResult = td::Ok;
    OnUi([&] { window->WalkthroughClicked(); });
    FlushMessages();
    EXPECT_EQ(Step(), 1);
    EXPECT_EQ(OnUi([&] { return window->GetOnboardingPanel(); }), nullptr);
    // A second start replaces the running tour.
    auto* first = OnUi([&] { return window->GetWalkthrough(); });
    OnUi([&] { window->WalkthroughClicked(); });
    FlushMessages();
    EXPECT_NE(OnUi([&] { return window->GetWalkthrough(); }), first);
    EXPECT_EQ(Step(), 1);
    // Only the new tour's overlay is left in the window.
    EXPECT_EQ(OnUi([&] {
                  int overlays = 0;
                  for (auto* c : window->getChildren())
                      overlays += dynamic_cast<td::OverlayComponent*>(c) != nullptr ? 1 : 0;
                  return overlays;
              }),
              1);
}

// The confirmation a user meets when removing an idea, shown by the main
// window's own presenter on the display: the box is drawn in the window's
// colours with its icon inside the box beside the title (not a pale shape
// running off its corner behind the text), and its buttons are as tall as
// the screens' other buttons, each wide enough for its word.
TEST_F(TutorialWindowTest, MessageBoxesAreDrawnInTheWindowsLook)
{
    Open(800, 500);
    int answer = -1;
    OnUi([&] {
        window->ShowMessageBox(td::ITDController::YesNo, juce::MessageBoxIconType::WarningIcon, "Remove Idea",
                               "Are you sure you wish to permanently delete this Idea from the cloud and all "
                               "devices? This operation is not reversible!",
                               [&answer](int a) { answer = a; });
    });
    FlushMessages();
    auto* box = OnUi([&] { return dynamic_cast<juce::AlertWindow*>(juce::Component::getCurrentlyModalComponent()); });
    ASSERT_NE(box, nullptr);
    OnUi([&] {
        const auto image = Render(*box);
        WritePng(image, "message_box_remove_idea");
        const auto bounds = box->getLocalBounds();
        // Window colours, not the framework's light grey.
        EXPECT_TRUE(IsNear(PixelAt(image, bounds.getWidth() - 20, bounds.getHeight() / 2), td::kColorBackground, 4));
        int buttonsTop = bounds.getBottom();
        int i = 0;
        for (auto* child : box->getChildren())
        {
            auto* button = dynamic_cast<juce::TextButton*>(child);
            if (button == nullptr)
                continue;
            ++i;
            EXPECT_GE(button->getHeight(), td::TidemarkLookAndFeel::kAlertButtonHeight) << i;
            const juce::Font font = box->getLookAndFeel().getTextButtonFont(*button, button->getHeight());
            EXPECT_LE(font.getStringWidthFloat(button->getButtonText()), (float) button->getWidth() - 24.0f) << i;
            EXPECT_TRUE(bounds.contains(button->getBounds())) << i;
            buttonsTop = std::min(buttonsTop, button->getY());
        }
        EXPECT_EQ(i, 2);
        // The icon lies inside the box, and below it the column left of the
        // text is plain background down to the buttons.
        const auto icon = td::TidemarkLookAndFeel::GetAlertIconArea(bounds.reduced(10)).toNearestInt();
        EXPECT_TRUE(bounds.reduced(2).contains(icon));
        EXPECT_GT(CountPixels(image, icon, [](juce::Colour c) { return IsNear(c, td::kColorBtnOn, 40); }), 20);
        const Rect column(2, icon.getBottom() + 4, icon.getRight() + 8, buttonsTop - icon.getBottom() - 8);
        EXPECT_EQ(CountPixels(image, column, [](juce::Colour c) { return !IsNear(c, td::kColorBackground, 4); }), 0)
            << column.toString();
        box->exitModalState(0);
    });
    FlushMessages();
    EXPECT_EQ(answer, 0);
}

TEST_F(TutorialWindowTest, HolesFollowTheWindowWhenItIsResized)
{
    // Portrait shows the track wheel; landscape the track strip, whose
    // handles the tour is handed when the view changes.
    Open(320, 480);
    OnUi([&] { window->WalkthroughClicked(); });
    Settle();
    ClickScreen();
    ASSERT_EQ(Step(), 2);
    auto* wheelHandle = OnUi([&] { return window->GetIdeaPage().GetTrackHandle(0); });
    OnUi([&] { window->setSize(800, 500); });
    Settle();
    auto* stripHandle = OnUi([&] { return window->GetIdeaPage().GetTrackHandle(0); });
    ASSERT_NE(stripHandle, nullptr);
    EXPECT_NE(stripHandle, wheelHandle);
    ClickShown(*stripHandle, "track 1 handle of the strip");
    ASSERT_EQ(Step(), 3);
    for (const auto& size : { std::pair { 320, 480 }, std::pair { 1024, 700 } })
    {
        const int w = size.first, h = size.second;
        OnUi([&] { window->setSize(w, h); });
        Settle();
        const auto [hole, record] = OnUi([&] {
            auto& rec = window->GetTransportBar().GetRecordButton();
            return std::pair { window->GetTutorialOverlay()->GetCurrentHighlights().at(0).hole,
                               window->GetTutorialOverlay()->getLocalArea(&rec, rec.getLocalBounds()) };
        });
        EXPECT_EQ(hole, record) << w << "x" << h;
        EXPECT_EQ(OnUi([&] { return window->GetTutorialOverlay()->getBounds(); }), Rect(0, 0, w, h));
    }
    ClickShown(window->GetTransportBar().GetRecordButton(), "Record");
    EXPECT_EQ(Step(), 4);
}
} // namespace
