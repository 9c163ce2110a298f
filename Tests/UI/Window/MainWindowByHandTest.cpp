// The main window with its real pages on a real display (run under Xvfb),
// bound to a fake controller, used as a musician uses it: left clicks and
// key presses are delivered through the window's peer, so each one reaches
// whatever component the windowing system would give it to. Each case is a
// click or a key that once silently did the wrong thing.

#include "Gallery/LayoutCheck.h"
#include "Plugin/PluginScreens.h"
#include "UI/Browser/IdeaSpaceHeaderComponent.h"
#include "UI/IdeaView/IdeaComponent.h"
#include "UI/IdeaView/TrackComponentBase.h"
#include "UI/Main/ComponentSearch.h"
#include "UI/Main/KitPickers.h"
#include "UI/Main/MainContentComponent.h"
#include "UI/Main/MessageBoxWindow.h"
#include "UI/Support/PagesFakeController.h"
#include "UI/PluginWindow/WindowOnDisplay.h"
#include "UI/Support/UiTestSupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>


namespace
{
using namespace td::test::ui;

// A left click at a point of `root`, delivered through the peer of its
// window as the windowing system delivers one.
void ClickIn(juce::Component& root, juce::Point<int> at)
{
    OnUi([&] {
        auto* peer = root.getPeer();
        ASSERT_NE(peer, nullptr);
        const auto local = peer->globalToLocal(root.localPointToGlobal(at).toFloat());
        const auto now = juce::Time::currentTimeMillis();
        const auto mouse = juce::MouseInputSource::InputSourceType::mouse;
        peer->handleMouseEvent(mouse, local, juce::ModifierKeys::leftButtonModifier,
                               juce::MouseInputSource::defaultPressure, 0.0f, now);
        peer->handleMouseEvent(mouse, local, juce::ModifierKeys::noModifiers, juce::MouseInputSource::defaultPressure,
                               0.0f, now + 60);
    });
    FlushMessages();
}

// A key press delivered through the peer of `root`'s window (to the focused
// component, then up its parents).
void PressKey(juce::Component& root, const juce::KeyPress& key)
{
    OnUi([&] {
        auto* peer = root.getPeer();
        ASSERT_NE(peer, nullptr);
        peer->handleKeyPress(key);
    });
    FlushMessages();
}

void Type(juce::Component& root, const std::string& text)
{
    for (char c : text)
        PressKey(root, juce::KeyPress((int) c, juce::ModifierKeys(), (juce::juce_wchar) c));
}

class MainWindowByHand : public UiTest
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
            if (auto* config = td::IAppConfig::GetInstance())
                config->Shutdown();
        });
        FlushMessages();
        UiTest::TearDown();
    }

    void Open(int width, int height)
    {
        OnUi([&] {
            td::InstallScreens();
            auto* config = td::IAppConfig::GetInstance();
            config->Initialise();
            config->SetIsInitialLaunch(false);
            engine.streaming = true;
            controller.engine = &engine;
            controller.config = config;
            MakeWindow(width, height);
        });
        FlushMessages();
        // The windowing system's focus reaches the new window later; once
        // it has, it no longer moves the keyboard focus from under a click.
        WaitFor([&] {
            auto* peer = window->getPeer();
            return peer != nullptr && peer->isFocused();
        }, std::chrono::milliseconds(3000));
        // The peer reports the focus before its focus event has been handled;
        // once handled, the window (which takes keys) holds the keyboard focus.
        WaitFor([&] { return window->hasKeyboardFocus(true); }, std::chrono::milliseconds(3000));
        FlushMessages();
    }

    // The window as the editor makes it for a controller that already has
    // an idea open: the controller is given, told of the model, and shows
    // its page.
    void MakeWindow(int width, int height)
    {
        window = std::make_unique<td::MainContentComponent>(td::IAppConfig::GetInstance());
        controller.view = window.get();
        window->SetController(&controller);
        window->setSize(width, height);
        if (controller.loaded)
        {
            window->OnModelLoaded();
            window->SetDisplayMode(1);
        }
        frame = std::make_unique<juce::DocumentWindow>("Host", juce::Colours::black, 0, true);
        frame->setUsingNativeTitleBar(true);
        frame->setContentNonOwned(window.get(), true);
        frame->setTopLeftPosition(173, 119);
        frame->setVisible(true);
    }

    void CloseWindow()
    {
        OnUi([&] {
            window->SetController(nullptr);
            frame->clearContentComponent();
            frame.reset();
            window.reset();
            controller.view = nullptr;
        });
        FlushMessages();
    }

    // An idea open on the idea page.
    void OpenIdeaPage()
    {
        OnUi([&] {
            controller.OpenIdea("Idea", 21.0);
            controller.SetViewDisplayMode(1);
        });
        Settle();
    }

    td::TrackComponentBase* TrackView()
    {
        return OnUi([&]() -> td::TrackComponentBase* {
            auto* handle = window->GetIdeaPage().GetTrackHandle(0);
            return handle != nullptr ? dynamic_cast<td::TrackComponentBase*>(handle->getParentComponent()) : nullptr;
        });
    }

    // Waits until nothing in the track view moves any more.
    void Settle()
    {
        FlushMessages();
        // A tutorial overlay that fades a step out still has that step's holes.
        WaitFor([&] {
            auto* overlay = window->GetTutorialOverlay();
            return overlay == nullptr || !overlay->IsFadingOut();
        });
        WaitFor([&] {
            auto* handle = window->GetIdeaPage().GetTrackHandle(0);
            auto* view = handle != nullptr ? dynamic_cast<td::TrackComponentBase*>(handle->getParentComponent()) : nullptr;
            if (view == nullptr)
                return true;
            if (view->IsFocusAnimating())
                return false;
            auto& animator = juce::Desktop::getInstance().getAnimator();
            for (auto* c : view->getChildren())
                if (animator.isAnimating(c))
                    return false;
            return true;
        });
        FlushMessages();
    }

    void Click(juce::Component& control)
    {
        const auto at = OnUi([&] { return window->getLocalPoint(&control, control.getLocalBounds().getCentre()); });
        ClickIn(*window, at);
    }

    FakeEngine engine;
    PagesController controller;
    std::unique_ptr<td::MainContentComponent> window;
    std::unique_ptr<juce::DocumentWindow> frame;
};

//==============================================================================
// Mixer off: the volume, pan and mute controls fade away and can no longer
// be clicked, neither while they fade nor afterwards. A click where the mute
// control of track 1 used to be leaves the track playing.
class MixerOffSizes : public MainWindowByHand, public ::testing::WithParamInterface<std::pair<int, int>>
{
};

TEST_P(MixerOffSizes, NoHiddenControlTakesAClick)
{
    Open(GetParam().first, GetParam().second);
    OpenIdeaPage();
    auto* view = TrackView();
    ASSERT_NE(view, nullptr);
    auto& mixer = window->GetTopBar().GetMixerButton();
    auto& mute = *OnUi([&]() -> juce::Component* { return &view->MuteButton(0); });
    auto* muteParameter = controller.Parameter(0, { td::ParamSource::Processor, 2, 0 });
    ASSERT_NE(muteParameter, nullptr);
    auto muted = [&] { return OnUi([&] { return muteParameter->getValue() > 0.5; }); };

    Click(mixer);
    Settle();
    ASSERT_TRUE(OnUi([&] { return view->IsMixMode() && mute.isShowing(); }));
    const auto mixerPlace = OnUi([&] { return window->getLocalArea(view, mute.getBounds()); });

    // Mixer off; at once a click where the mute control stood.
    Click(mixer);
    ASSERT_FALSE(OnUi([&] { return view->IsMixMode(); }));
    ClickIn(*window, mixerPlace.getCentre());
    EXPECT_FALSE(muted()) << "a click during the fade muted track 1";
    Settle();

    // Faded out: hidden, and a click where it came to rest reaches the track
    // view, not the control.
    EXPECT_FALSE(OnUi([&] { return mute.isVisible(); }));
    for (auto* control : { (juce::Component*) &mute, (juce::Component*) &view->VolumeKnob(0),
                           (juce::Component*) &view->PanKnob(0) })
    {
        const auto rest = OnUi([&] {
            return window->getLocalArea(view, control->getBounds()).getIntersection(window->getLocalArea(view, view->getLocalBounds()));
        });
        ASSERT_FALSE(rest.isEmpty());
        EXPECT_NE(OnUi([&] { return window->getComponentAt(rest.getCentre()); }), control) << control->getName();
        ClickIn(*window, rest.getCentre());
    }
    EXPECT_FALSE(muted()) << "a click on the faded-out mute control muted track 1";

    // The mixer still works: on again, the mute control takes its click.
    Click(mixer);
    Settle();
    Click(mute);
    EXPECT_TRUE(muted());
}

INSTANTIATE_TEST_SUITE_P(Sizes, MixerOffSizes, ::testing::Values(std::pair { 800, 500 }, std::pair { 320, 480 }),
                         [](const auto& info) {
                             return std::to_string(info.param.first) + "x" + std::to_string(info.param.second);
                         });

//==============================================================================
// A portrait window opened again on an idea whose track 1 has the focus
// shows the time options button, and its fan opens to loop start/end and
// trim.
TEST_F(MainWindowByHand, ReopenedPortraitWindowKeepsTheTimeOptions)
{
    Open(320, 480);
    OpenIdeaPage();
    Click(*OnUi([&] { return window->GetIdeaPage().GetTrackHandle(0); }));
    Settle();
    ASSERT_EQ(controller.focus, 0);
    ASSERT_TRUE(OnUi([&] { return TrackView()->OptionsButton().isShowing(); }));

    CloseWindow();
    OnUi([&] { MakeWindow(320, 480); });
    Settle();
    auto* view = TrackView();
    ASSERT_NE(view, nullptr);
    EXPECT_FALSE(OnUi([&] { return window->GetIdeaPage().IsLandscapeMode(); }));
    auto& options = *OnUi([&]() -> juce::Component* { return &view->OptionsButton(); });
    ASSERT_TRUE(OnUi([&] { return options.isShowing() && options.isEnabled(); })) << "the time options are gone";
    const auto centre = OnUi([&] { return window->getLocalPoint(&options, options.getLocalBounds().getCentre()); });
    EXPECT_EQ(OnUi([&] { return window->getComponentAt(centre); }), &options);
    Click(options);
    Settle();
    EXPECT_TRUE(OnUi([&] { return view->LoopStartButton().isShowing(); }));
    Click(view->LoopStartButton());
    EXPECT_EQ(controller.loopStart.count(0), 1u) << "loop start reached";
}

//==============================================================================
// An open idea with audio shows its length beside the position, not the
// "-:--" of no idea: the transport bar asks whether any idea is loaded (the
// null uuid), which the fake answers as the controller does.
TEST_F(MainWindowByHand, TheTransportBarShowsTheOpenIdeasLength)
{
    Open(800, 500);
    OnUi([&] {
        controller.OpenIdea("Morning riff in D minor", 95.0);
        window->SetDisplayMode(1);
        window->DurationUpdated();
        window->GetTransportBar().timerCallback();
    });
    EXPECT_EQ(OnUi([&] { return window->GetTransportBar().GetLengthLabel().getText().toStdString(); }), "1:35");
    EXPECT_EQ(OnUi([&] { return window->GetTransportBar().GetPositionLabel().getText().toStdString(); }), "0:00");
}

//==============================================================================
// "Exit Tutorial" during the tour's take ends the take (it is kept, as
// releasing Record keeps it) and stops the transport.
TEST_F(MainWindowByHand, ExitTutorialStopsTheTakeAndTheTransport)
{
    Open(800, 500);
    OnUi([&] { window->WalkthroughClicked(); });
    Settle();
    ASSERT_EQ(OnUi([&] { return window->GetWalkthrough()->GetStep(); }), 1);
    // Step 1 waits for a click anywhere; step 2 for track 1's handle, step 3
    // for Record.
    OnUi([&] { window->GetWalkthrough()->ScreenClicked(); });
    Settle();
    Click(*OnUi([&] { return window->GetIdeaPage().GetTrackHandle(0); }));
    Settle();
    auto& record = window->GetTransportBar().GetRecordButton();
    Click(record);
    ASSERT_TRUE(controller.Called("StartRecording 0"));
    // The controller starts the transport with the take.
    OnUi([&] { engine.transport.running = true; });
    ASSERT_TRUE(OnUi([&] { return record.getToggleState(); }));

    Click(*OnUi([&]() -> juce::Component* { return &window->GetTutorialOverlay()->GetExitButton(); }));
    EXPECT_TRUE(OnUi([&] { return window->GetWalkthrough() == nullptr; }));
    EXPECT_TRUE(controller.Called("StopRecording 0")) << "the take runs on";
    EXPECT_FALSE(controller.recording);
    EXPECT_FALSE(OnUi([&] { return engine.transport.running; })) << "the transport runs on";
    EXPECT_FALSE(OnUi([&] { return record.getToggleState(); })) << "Record stays lit";
    // Nothing was thrown away.
    EXPECT_FALSE(controller.Called("DeleteTrack 0"));
}

//==============================================================================
// The effects panel opened from the top bar in a small window (the master's
// with no track focused, the focused track's otherwise) keeps a whole
// layout while the window is widened pixel by pixel and made taller: its
// arrangement follows the room it has, and no caption or preset is cut, no
// slider or preset box crushed, nothing overlaps. Widths 513 to 535 once
// gave the master's one-row arrangement, which needs more.
TEST_F(MainWindowByHand, TheEffectsPanelStaysWholeWhileTheWindowIsResized)
{
    for (const bool trackFocused : { false, true })
    {
        SCOPED_TRACE(trackFocused ? "track effects" : "master effects");
        Open(480, 480);
        OpenIdeaPage();
        if (trackFocused)
        {
            Click(*OnUi([&] { return window->GetIdeaPage().GetTrackHandle(0); }));
            Settle();
            ASSERT_EQ(controller.focus, 0);
        }
        Click(window->GetTopBar().GetFxButton());
        auto* idea = OnUi([&] { return td::FindChildOfType<td::IdeaComponent>(window->GetIdeaPage()); });
        ASSERT_NE(idea, nullptr);
        auto* panel = trackFocused ? (juce::Component*) &idea->GetTrackFx() : (juce::Component*) &idea->GetMasterFx();
        auto& host = idea->GetPanelHost();
        // Faded in: shown whole (a panel still transparent is not checked).
        ASSERT_TRUE(WaitFor([&] {
            auto& animator = juce::Desktop::getInstance().getAnimator();
            return panel->isShowing() && !animator.isAnimating(panel) && !animator.isAnimating(panel->getParentComponent())
                   && panel->getAlpha() == 1.0f;
        }));
        int broken = 0;
        for (const int height : { 480, 564 })
            for (int width = 500; width <= 560; ++width)
                OnUi([&] {
                    window->setSize(width, height);
                    ASSERT_TRUE(panel->isShowing() && host.getViewedComponent() == panel) << width << "x" << height;
                    for (const auto& problem : td::gallery::CheckLayout(host))
                        if (++broken <= 10)
                            ADD_FAILURE() << width << "x" << height << ": " << problem;
                });
        EXPECT_EQ(broken, 0);
        CloseWindow();
    }
}

//==============================================================================
// Escape in the search box cancels the search and leaves the box, so that
// the landscape window shows its page tabs again.
// A message box opens inside the window, whatever its size: in the
// smallest window (a phone's portrait screen) its text wraps to the box and
// its buttons stand inside it, all inside the window; when the window is
// resized the box follows; its buttons answer.
TEST_F(MainWindowByHand, AMessageBoxFitsTheWindowAtEverySizeAndFollowsItsResize)
{
    Open(td::MainContentComponent::kMinimumWidth, td::MainContentComponent::kMinimumHeight);
    int answer = -1;
    OnUi([&] {
        window->ShowMessageBox(td::ITDController::YesNoCancel, juce::MessageBoxIconType::WarningIcon, "Remove Idea",
                               "Are you sure you wish to permanently delete this Idea from the cloud and all "
                               "devices? This operation is not reversible!",
                               [&answer](int a) { answer = a; });
    });
    FlushMessages();
    auto* box = OnUi([&] { return dynamic_cast<td::MessageBoxWindow*>(juce::Component::getCurrentlyModalComponent()); });
    ASSERT_NE(box, nullptr);
    auto fits = [&](const char* when) {
        OnUi([&] {
            EXPECT_EQ(box->getParentComponent(), window.get()) << when;
            const auto inside = window->getLocalBounds().reduced(td::MessageBoxWindow::kWindowMargin);
            EXPECT_TRUE(inside.contains(box->getBounds())) << when << " " << box->getBounds().toString();
            const auto layout = box->CurrentLayout();
            EXPECT_TRUE(layout.textFits) << when << " " << layout.textHeight << " in " << layout.text.toString();
            ASSERT_EQ(box->GetButtons().size(), 3u);
            for (auto* b : box->GetButtons())
            {
                EXPECT_TRUE(box->getLocalBounds().contains(b->getBounds())) << when << " " << b->getButtonText();
                EXPECT_FALSE(b->getBounds().intersects(layout.text)) << when << " " << b->getButtonText();
                const auto font = box->getLookAndFeel().getTextButtonFont(*b, b->getHeight());
                EXPECT_LE(font.getStringWidthFloat(b->getButtonText()), (float) b->getWidth() - 10.0f)
                    << when << " " << b->getButtonText();
                for (auto* other : box->GetButtons())
                    EXPECT_TRUE(other == b || !other->getBounds().intersects(b->getBounds())) << when;
            }
        });
    };
    fits("smallest window");
    OnUi([&] { window->setSize(800, 500); });
    fits("800 x 500");
    OnUi([&] { window->setSize(td::MainContentComponent::kMinimumWidth, td::MainContentComponent::kMinimumHeight); });
    fits("back to the smallest");
    OnUi([&] { box->GetButtons()[1]->triggerClick(); });
    FlushMessages();
    EXPECT_EQ(answer, 2); // "No"
}

TEST_F(MainWindowByHand, EscapeInTheSearchBoxBringsTheTabsBack)
{
    Open(800, 500);
    OnUi([&] { controller.SetViewDisplayMode(0); });
    FlushMessages();
    auto* header = OnUi([&] { return td::FindChildOfType<td::IdeaSpaceHeaderComponent>(window->GetIdeaSpacePage()); });
    ASSERT_NE(header, nullptr);
    auto* search = OnUi([&] { return td::FindChildOfType<juce::TextEditor>(*header); });
    ASSERT_NE(search, nullptr);
    auto& tabs = window->GetHeader();
    ASSERT_TRUE(OnUi([&] { return tabs.isShowing(); }));

    // A focus event of the windowing system that arrives late can take the
    // keyboard focus from the box while the keys are typed. Such an attempt
    // is noticed (the focus left the box before Escape) and made again.
    struct FocusWatch : juce::FocusChangeListener
    {
        juce::Component* box = nullptr;
        bool left = false;
        explicit FocusWatch(juce::Component* b) : box(b)
        {
            OnUi([this] { juce::Desktop::getInstance().addFocusChangeListener(this); });
        }
        ~FocusWatch() override
        {
            OnUi([this] { juce::Desktop::getInstance().removeFocusChangeListener(this); });
        }
        void globalFocusChanged(juce::Component* now) override
        {
            if (now != box)
                left = true;
        }
    } watch(search);
    bool undisturbed = false;
    for (int attempt = 0; attempt < 20 && !undisturbed; ++attempt)
    {
        OnUi([&] { search->clear(); });
        bool focused = false;
        for (int click = 0; click < 20 && !focused; ++click)
        {
            Click(*search);
            focused = WaitFor([&] { return search->hasKeyboardFocus(false); }, std::chrono::milliseconds(500));
        }
        ASSERT_TRUE(focused);
        OnUi([&] { watch.left = false; });
        Type(*window, "drums");
        // What the box holds, and Escape, in one go on the message thread, so
        // no focus event can come between them.
        bool disturbed = false, typed = false, tabsShown = false;
        OnUi([&] {
            disturbed = watch.left || !search->hasKeyboardFocus(false);
            typed = search->getText() == "drums";
            tabsShown = tabs.isShowing();
            window->getPeer()->handleKeyPress(juce::KeyPress(juce::KeyPress::escapeKey));
        });
        FlushMessages();
        if (disturbed)
            continue;
        undisturbed = true;
        EXPECT_TRUE(typed) << "the typed text did not reach the focused search box";
        EXPECT_FALSE(tabsShown) << "the search field takes the top of the window";
    }
    ASSERT_TRUE(undisturbed);
    EXPECT_EQ(OnUi([&] { return search->getText(); }), "");
    EXPECT_FALSE(OnUi([&] { return search->hasKeyboardFocus(false); }));
    EXPECT_TRUE(OnUi([&] { return tabs.isShowing(); })) << "the page tabs stay hidden";
    // The tabs take clicks again.
    Click(tabs.GetAccountTab());
    EXPECT_EQ(OnUi([&] { return window->GetDisplayMode(); }), 3);
}

//==============================================================================
// The tag box: one tag after another by typing and Return, and a tag with a
// space is refused with a reason beside the box.
class TagBoxByHand : public UiTest
{
protected:
    void SetUp() override
    {
        UiTest::SetUp();
        if (!HasDisplay())
            GTEST_SKIP() << "no display (run under xvfb-run)";
        OnUi([&] {
            picker = std::make_unique<td::TagPickerComponent>();
            picker->setSize(300, 200);
            frame = std::make_unique<juce::DocumentWindow>("Host", juce::Colours::black, 0, true);
            frame->setUsingNativeTitleBar(true);
            frame->setContentNonOwned(picker.get(), true);
            frame->setTopLeftPosition(173, 119);
            frame->setVisible(true);
        });
        FlushMessages();
    }

    void TearDown() override
    {
        OnUi([&] {
            if (frame != nullptr)
                frame->clearContentComponent();
            frame.reset();
            picker.reset();
        });
        FlushMessages();
        UiTest::TearDown();
    }

    std::set<std::string> Tags() { return OnUi([&] { return picker->m_tags; }); }

    std::unique_ptr<td::TagPickerComponent> picker;
    std::unique_ptr<juce::DocumentWindow> frame;
};

TEST_F(TagBoxByHand, TagsFollowEachOtherAndASpaceIsExplained)
{
    auto& box = picker->GetComboBox();
    ClickIn(*picker, OnUi([&] { return box.getBounds().getCentre(); }));
    ASSERT_TRUE(OnUi([&] { return box.hasKeyboardFocus(true); })) << "the box takes no typing";

    Type(*picker, "drums");
    PressKey(*picker, juce::KeyPress(juce::KeyPress::returnKey));
    EXPECT_EQ(Tags(), (std::set<std::string> { "drums" }));
    // Still typing: the next tag goes straight in.
    Type(*picker, "bass");
    PressKey(*picker, juce::KeyPress(juce::KeyPress::returnKey));
    EXPECT_EQ(Tags(), (std::set<std::string> { "bass", "drums" })) << "the second tag was not taken";
    EXPECT_EQ(OnUi([&] { return picker->GetNumChips(); }), 2);

    // A space: refused, and the reason shows beside the box.
    EXPECT_FALSE(OnUi([&] { return picker->GetRefusalLabel().isShowing(); }));
    Type(*picker, "lead vox");
    PressKey(*picker, juce::KeyPress(juce::KeyPress::returnKey));
    EXPECT_EQ(Tags(), (std::set<std::string> { "bass", "drums" }));
    EXPECT_TRUE(OnUi([&] { return picker->GetRefusalLabel().isShowing(); })) << "refused without a word";
    EXPECT_EQ(OnUi([&] { return picker->GetRefusalLabel().getText(); }),
              juce::String(td::TagPickerComponent::kSpaceRefused));
    // The reason fits its line and keeps clear of the box and the chips.
    OnUi([&] {
        auto& label = picker->GetRefusalLabel();
        EXPECT_LE(label.getFont().getStringWidthFloat(label.getText()), (float) label.getWidth());
        EXPECT_FALSE(label.getBounds().intersects(box.getBounds()));
        for (int i = 0; i < picker->GetNumChips(); ++i)
            EXPECT_FALSE(label.getBounds().intersects(picker->GetChip(i)->getBounds()));
    });
    WritePng(OnUi([&] { return Render(*picker); }), "tag_box_refused");

    // The entry stays in the box, selected, to be typed over; a tag without
    // the space is taken, and the reason goes.
    EXPECT_TRUE(OnUi([&] { return box.getText() == "lead vox" && box.hasKeyboardFocus(true); }));
    Type(*picker, "leadvox");
    PressKey(*picker, juce::KeyPress(juce::KeyPress::returnKey));
    EXPECT_EQ(Tags(), (std::set<std::string> { "bass", "drums", "leadvox" }));
    EXPECT_FALSE(OnUi([&] { return picker->GetRefusalLabel().isShowing(); }));
}
} // namespace
