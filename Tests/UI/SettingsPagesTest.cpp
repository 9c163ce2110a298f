// The settings page, the About, privacy and terms pages and the welcome
// panel: switches against a configuration in a temporary folder, the
// layouts, and the listeners.

#include "Core/AppConfig.h"
#include "Core/DebugLog.h"
#include "Support/TestSupport.h"
#include "UI/Main/InfoPages.h"
#include "UI/Main/OnboardingComponent.h"
#include "UI/Main/Palette.h"
#include "UI/Main/SettingsComponent.h"
#include "UI/Main/WebLinks.h"
#include "UI/Support/UiFakeController.h"
#include "UI/Support/UiTestSupport.h"

#include <gtest/gtest.h>

#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace
{
using namespace td::test::ui;
using Rect = juce::Rectangle<int>;

//==============================================================================
// About, privacy and terms pages.

class InfoPagesTest : public UiTest
{
};

TEST_F(InfoPagesTest, LayoutTable)
{
    struct Case
    {
        int w, h;
        Rect text, button;
    };
    const Case cases[] = {
        // Close button 88 x 44 centred on the bottom margin, the text 10 above it.
        { 400, 500, { 10, 10, 380, 426 }, { 156, 446, 88, 44 } },
        { 300, 200, { 10, 10, 280, 126 }, { 106, 146, 88, 44 } },
        // Very low: the button takes what is left and the text nothing.
        { 200, 60, { 10, 10, 180, 0 }, { 56, 10, 88, 40 } },
        { 120, 74, { 10, 10, 100, 0 }, { 16, 20, 88, 44 } },
        // Smaller than 20 x 20: empty sizes.
        { 15, 12, { 10, 10, 0, 0 }, { -34, 10, 88, 0 } },
        { 0, 0, { 10, 10, 0, 0 }, { -34, 10, 88, 0 } },
    };
    for (const auto& c : cases)
    {
        const auto l = td::ComputeInfoPageLayout(c.w, c.h);
        EXPECT_EQ(l.text, c.text) << c.w << "x" << c.h;
        EXPECT_EQ(l.closeButton, c.button) << c.w << "x" << c.h;
    }
}

// The three pages share InfoPageComponent, so one loop checks the editor settings, the Close
// button and the layout they all inherit.
TEST_F(InfoPagesTest, PagesHoldTheirTextInOrderAndCloseHides)
{
    OnUi([] {
        td::AboutComponent about;
        td::PrivacyComponent privacy;
        td::TermsAndConditionsComponent terms;
        for (td::InfoPageComponent* page : std::initializer_list<td::InfoPageComponent*> { &about, &privacy, &terms })
        {
            auto& text = page->GetTextEditor();
            EXPECT_TRUE(text.isReadOnly());
            EXPECT_TRUE(text.isMultiLine());
            EXPECT_FALSE(text.isCaretVisible());
            EXPECT_FALSE(text.isPopupMenuEnabled());
            EXPECT_TRUE(text.isVisible());
            EXPECT_TRUE(page->GetCloseButton().isVisible());
            EXPECT_EQ(page->GetCloseButton().getButtonText(), "Close");

            // 400 x 500 is the first row of the layout table above, so the child bounds checked
            // below must match that row exactly.
            page->setBounds(0, 0, 400, 500);
            page->setVisible(true);
            // A page opens at the beginning of its text, not scrolled to its end.
            EXPECT_EQ(text.getCaretPosition(), 0);
            // A caret at 0 alone would not show where the view is scrolled. The character index 8
            // pixels inside the editor's top-left corner being below 5 shows that the opening
            // characters are the ones on screen.
            EXPECT_LT(text.getTextIndexAt(text.getLocalBounds().getTopLeft().translated(8, 8)), 5);
            EXPECT_EQ(page->GetCloseButton().getBounds(), Rect(156, 446, 88, 44));
            EXPECT_EQ(text.getBounds(), Rect(10, 10, 380, 426));
            // buttonClicked is called directly rather than through triggerClick, so the page is
            // hidden at once and no FlushMessages is needed before the check.
            page->buttonClicked(&page->GetCloseButton());
            EXPECT_FALSE(page->isVisible());
        }

        // About: heading, encoder credit, team, rights, each ending with an empty line.
        const auto a = about.GetTextEditor().getText();
        const int heading = a.indexOf("Acknowledgements");
        const int lame = a.indexOf("LAME");
        const int team = a.indexOf("Tidemark team:");
        const int rights = a.indexOf("All rights reserved");
        // "Tidemark " is nine characters long. This equality only holds if the first
        // "Acknowledgements" in the text is the one directly after the product name.
        EXPECT_EQ(heading, a.indexOf("Tidemark Acknowledgements") + 9);
        EXPECT_LT(heading, lame);
        EXPECT_LT(lame, team);
        EXPECT_LT(team, rights);
        EXPECT_TRUE(a.endsWith("\n\n"));
        // Comparing with GetProductVersionText alone would pass if both were empty, so the next
        // line also requires a non-empty version.
        EXPECT_EQ(about.GetVersionText(), td::GetProductVersionText().toStdString());
        EXPECT_FALSE(about.GetVersionText().empty());

        // Privacy: says where things are stored and that nothing is sent without an account.
        const auto p = privacy.GetTextEditor().getText();
        for (const char* fact : { "Tidemark Ideas", "~/.config/Tidemark", "Enable Logging",
                                  "Nothing is sent anywhere until you sign in", "Last updated" })
            EXPECT_TRUE(p.contains(fact)) << fact;
        // trimEnd drops trailing whitespace and newlines, so the support address must be the last
        // real text on both the privacy and terms pages.
        EXPECT_TRUE(p.trimEnd().endsWith("https://tidemark.invalid/support"));
        const auto t = terms.GetTextEditor().getText();
        EXPECT_TRUE(t.startsWith("Terms of Use\n\nLast updated"));
        EXPECT_TRUE(t.trimEnd().endsWith("https://tidemark.invalid/support"));
    });
}

TEST_F(InfoPagesTest, FrameTextAndVersionArePainted)
{
    OnUi([] {
        td::AboutComponent about;
        about.setBounds(0, 0, 400, 500);
        // WritePng keeps the rendering for inspection; only the pixel checks below decide the
        // result.
        const auto image = Render(about);
        WritePng(image, "about_page_400x500");
        // The cyan frame on every edge.
        for (auto [x, y] : { std::pair { 0, 250 }, std::pair { 399, 250 }, std::pair { 200, 0 }, std::pair { 200, 499 } })
            EXPECT_TRUE(IsNear(PixelAt(image, x, y), td::kColorText, 8)) << x << "," << y;
        // The version is drawn in the strip left of the Close button.
        EXPECT_GT(CountPixels(image, { 10, 446, 140, 44 }, [](juce::Colour c) { return IsNear(c, td::kColorText, 60); }), 10);

        // Tiny pages still paint their frame.
        td::PrivacyComponent privacy;
        // 12 x 12 is below the 20 x 20 size at which the layout table gives empty text and button
        // sizes. The frame must still reach the opposite corners 0,0 and 11,11.
        privacy.setBounds(0, 0, 12, 12);
        const auto tiny = Render(privacy);
        EXPECT_TRUE(IsNear(PixelAt(tiny, 0, 0), td::kColorText, 8));
        EXPECT_TRUE(IsNear(PixelAt(tiny, 11, 11), td::kColorText, 8));
    });
}

//==============================================================================
// Settings page.

class SettingsPageTest : public UiTest
{
protected:
    // The configuration is created on the temporary folders and initialised before any page uses
    // it. The program launcher is swapped so that Help records its arguments instead of starting a
    // program, and returning true reports the launch as successful.
    void SetUp() override
    {
        UiTest::SetUp();
        m_config = std::make_unique<td::AppConfig>(m_appData, m_documents);
        m_config->Initialise();
        m_previousLauncher = td::SetProgramLauncherForTesting([this](const juce::StringArray& args) {
            m_launched.push_back(args);
            return true;
        });
    }
    void TearDown() override
    {
        // The page was built on *m_config, so it is destroyed first. Then the old launcher is
        // restored, the configuration is shut down, and any file logger that the logging switch
        // attached is detached.
        OnUi([this] { m_page.reset(); });
        td::SetProgramLauncherForTesting(m_previousLauncher);
        m_config->Shutdown();
        td::dbg_set_file_logger(nullptr, nullptr);
        UiTest::TearDown();
    }

    // Each call replaces m_page, which destroys any earlier page inside the same OnUi. The
    // returned reference is valid only until the next MakePage or TearDown. 320 x 480 gives the
    // tall layout form.
    td::SettingsComponent& MakePage()
    {
        OnUi([this] {
            m_page = std::make_unique<td::SettingsComponent>(*m_config);
            m_page->setBounds(0, 0, 320, 480);
        });
        return *m_page;
    }

    // A fresh store on the same folder: what is really on disk.
    std::unique_ptr<td::AppConfig> Reread()
    {
        // Saving first means the second store reads the current values. Because a new AppConfig on
        // the same folders sees only what reached disk, this checks persistence rather than
        // in-memory state.
        m_config->Save();
        auto other = std::make_unique<td::AppConfig>(m_appData, m_documents);
        other->Initialise();
        return other;
    }

    // The declaration order matters: m_temp must be initialised before m_appData and m_documents,
    // which are built from it.
    td::test::TempFolder m_temp;
    juce::File m_appData = m_temp.GetChild("config").getChildFile("Tidemark");
    juce::File m_documents = m_temp.GetChild("Documents");
    std::unique_ptr<td::AppConfig> m_config;
    std::unique_ptr<td::SettingsComponent> m_page;
    // Each entry holds the arguments of one launch requested through the test launcher.
    std::vector<juce::StringArray> m_launched;
    td::ProgramLauncher m_previousLauncher;
};

TEST_F(SettingsPageTest, SwitchesShowAndStoreTheConfiguration)
{
    struct Switch
    {
        const char* name;
        std::function<juce::ToggleButton&(td::SettingsComponent&)> control;
        std::function<bool(td::IAppConfig&)> get;
        std::function<void(td::IAppConfig&, bool)> set;
    };
    // Each row pairs a toggle accessor with the configuration getter and setter it should drive,
    // so a single loop covers all three switches.
    const Switch switches[] = {
        { "Follow Host Timeline", [](td::SettingsComponent& p) -> juce::ToggleButton& { return p.GetHostTimelineToggle(); },
          [](td::IAppConfig& c) { return c.GetFollowHostTimeline(); },
          [](td::IAppConfig& c, bool on) { c.SetFollowHostTimeline(on); } },
        { "Enable Logging", [](td::SettingsComponent& p) -> juce::ToggleButton& { return p.GetLoggingToggle(); },
          [](td::IAppConfig& c) { return c.GetEnableDebugLog(); },
          [](td::IAppConfig& c, bool on) { c.SetEnableDebugLog(on); } },
        { "Low framerate", [](td::SettingsComponent& p) -> juce::ToggleButton& { return p.GetLowFramerateToggle(); },
          [](td::IAppConfig& c) { return c.GetEnableLowFramerate(); },
          [](td::IAppConfig& c, bool on) { c.SetEnableLowFramerate(on); } },
    };
    for (const auto& s : switches)
    {
        // The loop tries both starting states, so a toggle that ignored the stored value would
        // fail for one of them.
        for (const bool stored : { false, true })
        {
            s.set(*m_config, stored);
            // The page is built after the value is set, so the toggle must pick up the stored
            // state when it is constructed.
            auto& page = MakePage();
            OnUi([&] {
                auto& toggle = s.control(page);
                EXPECT_EQ(toggle.getButtonText(), s.name);
                EXPECT_EQ(toggle.getToggleState(), stored) << s.name;
                // A click flips the switch and stores the new state.
                toggle.triggerClick();
            });
            // juce::Button::triggerClick posts the click as a message. Without flushing, neither
            // the toggle nor the configuration would have changed yet.
            FlushMessages();
            OnUi([&] { EXPECT_EQ(s.control(page).getToggleState(), !stored) << s.name; });
            EXPECT_EQ(s.get(*m_config), !stored) << s.name;
            // Reread checks that the flipped value was also written to disk, not just held in
            // m_config.
            EXPECT_EQ(s.get(*Reread()), !stored) << s.name;
        }
    }
}

TEST_F(SettingsPageTest, LoggingSwitchCreatesTheLogFile)
{
    m_config->SetEnableDebugLog(false);
    auto& page = MakePage();
    // Turning logging on through the page must make the debug-log file usable.
    OnUi([&] { page.GetLoggingToggle().triggerClick(); });
    FlushMessages();
    ASSERT_TRUE(m_config->GetEnableDebugLog());
    // One line is logged so that the file at GetDebugLogFile exists by the time of the check that
    // follows.
    TD_DBG("settings page log check");
    EXPECT_TRUE(juce::File(m_config->GetDebugLogFile()).existsAsFile());
    OnUi([&] { page.GetLoggingToggle().triggerClick(); });
    FlushMessages();
    EXPECT_FALSE(m_config->GetEnableDebugLog());
}

// Building the page queues a change notification from the sync-mode box. When that notification is
// delivered, it stores the mode the box shows, which may differ from the mode stored before.
TEST_F(SettingsPageTest, SyncModeFirstNotificationAndSelections)
{
    struct Case
    {
        td::IAppConfig::CloudSyncMode stored;
        int shownId;
        td::IAppConfig::CloudSyncMode afterFirstNotification;
    };
    // WifiOnly is the one case that changes. It has no item in the box, so it is shown under
    // kSyncManualId and becomes Manual once the first notification runs.
    const Case cases[] = {
        { td::IAppConfig::Always, td::SettingsComponent::kSyncAlwaysId, td::IAppConfig::Always },
        // No item for the Wi-Fi mode: it shows and becomes "Sync Manually".
        { td::IAppConfig::WifiOnly, td::SettingsComponent::kSyncManualId, td::IAppConfig::Manual },
        { td::IAppConfig::Manual, td::SettingsComponent::kSyncManualId, td::IAppConfig::Manual },
    };
    for (const auto& c : cases)
    {
        m_config->SetCloudSyncMode(c.stored);
        OnUi([&] {
            m_page = std::make_unique<td::SettingsComponent>(*m_config);
            EXPECT_EQ(m_page->GetSyncModeBox().getSelectedId(), c.shownId);
            // The notification is asynchronous: nothing is stored yet.
            EXPECT_EQ(m_config->GetCloudSyncMode(), c.stored);
        });
        FlushMessages();
        EXPECT_EQ(m_config->GetCloudSyncMode(), c.afterFirstNotification);
        // Rereading confirms that the WifiOnly-to-Manual change reaches disk as well.
        EXPECT_EQ(Reread()->GetCloudSyncMode(), c.afterFirstNotification);
    }

    // Selections store id - 1; no selection stores "always".
    auto& page = MakePage();
    // The page's own first notification is flushed here so that the selections below start from a
    // settled state.
    FlushMessages();
    // By the id minus 1 rule, kSyncManualId maps to Manual and kSyncAlwaysId maps to Always. Id 0,
    // meaning no selection, falls back to Always. The order alternates so that every step changes
    // the stored mode.
    const std::pair<int, td::IAppConfig::CloudSyncMode> selections[] = {
        { td::SettingsComponent::kSyncManualId, td::IAppConfig::Manual },
        { td::SettingsComponent::kSyncAlwaysId, td::IAppConfig::Always },
        { td::SettingsComponent::kSyncManualId, td::IAppConfig::Manual },
        { 0, td::IAppConfig::Always },
    };
    for (const auto& selection : selections)
    {
        // sendNotificationSync runs the page's handler inside setSelectedId, so the stored mode
        // can be checked without flushing.
        OnUi([&] { page.GetSyncModeBox().setSelectedId(selection.first, juce::sendNotificationSync); });
        EXPECT_EQ(m_config->GetCloudSyncMode(), selection.second) << selection.first;
    }
    // The box holds only two items, Always and Manual, which is why WifiOnly cannot be shown.
    EXPECT_EQ(OnUi([&] { return page.GetSyncModeBox().getNumItems(); }), 2);
}

TEST_F(SettingsPageTest, WithoutAStartedControllerInputEchoSpringsBackAndDeletesDoNothing)
{
    // Without a controller, clicking the switch is undone once messages are flushed, the delete
    // buttons have no visible effect, and the stored input echo stays off.
    m_config->SetInputEcho(false);
    auto& page = MakePage();
    OnUi([&] {
        EXPECT_EQ(page.GetInputEchoSwitch().getName(), "Input Echo");
        EXPECT_FALSE(page.GetInputEchoSwitch().getToggleState());
        page.GetInputEchoSwitch().triggerClick();
    });
    FlushMessages();
    OnUi([&] {
        EXPECT_FALSE(page.GetInputEchoSwitch().getToggleState());
        page.GetDeleteAllButton().triggerClick();
        page.GetDeleteLocalButton().triggerClick();
    });
    FlushMessages();
    EXPECT_FALSE(m_config->GetInputEcho());
    // The controller's report sets the switch without any other effect.
    OnUi([&] { page.SetInputEcho(true); });
    FlushMessages();
    EXPECT_TRUE(OnUi([&] { return page.GetInputEchoSwitch().getToggleState(); }));
    EXPECT_FALSE(m_config->GetInputEcho());
}

TEST_F(SettingsPageTest, WithAStartedControllerInputEchoAndDeletesGoThroughIt)
{
    // The fake records every input-echo request and answers Ok, so the switch keeps each state it
    // is clicked to.
    struct Controller : td::test::ui::FakeWindowController
    {
        std::vector<bool> echoes;
        Result SetInputEcho(bool on) override
        {
            echoes.push_back(on);
            return Ok;
        }
    };
    Controller controller;
    auto& page = MakePage();
    OnUi([&] {
        // The controller is attached before the first click, which turns echo on through the
        // controller.
        page.SetController(&controller);
        page.GetInputEchoSwitch().triggerClick();
    });
    FlushMessages();
    OnUi([&] {
        EXPECT_TRUE(page.GetInputEchoSwitch().getToggleState());
        page.GetInputEchoSwitch().triggerClick();
        page.GetDeleteAllButton().triggerClick();
        page.GetDeleteLocalButton().triggerClick();
    });
    FlushMessages();
    // Exactly two requests are expected, in click order: on, then off.
    EXPECT_EQ(controller.echoes, (std::vector<bool> { true, false }));
    // A fresh page has no idea selected, so both delete requests carry the null Uuid string. The
    // trailing "all" or "device" tells the two buttons apart.
    const auto null = juce::Uuid::null().toString().toStdString();
    EXPECT_TRUE(controller.Logged("DeleteIdea " + null + " all"));
    EXPECT_TRUE(controller.Logged("DeleteIdea " + null + " device"));

    // Until the controller has started, nothing goes through it.
    controller.started = false;
    controller.log.clear();
    OnUi([&] {
        page.GetInputEchoSwitch().triggerClick();
        page.GetDeleteAllButton().triggerClick();
    });
    FlushMessages();
    EXPECT_EQ(controller.echoes.size(), 2u);
    EXPECT_TRUE(controller.log.empty());
    EXPECT_FALSE(OnUi([&] { return page.GetInputEchoSwitch().getToggleState(); }));
    // The page is detached from the controller, which lives on this test's stack, while both still
    // exist.
    OnUi([&] { page.SetController(nullptr); });
}

TEST_F(SettingsPageTest, PageButtonsTellListenersAndHelpOpensItsPageSafely)
{
    struct Recorder : td::SettingsComponent::Listener
    {
        explicit Recorder(std::string n, std::vector<std::string>& l) : name(std::move(n)), log(l) {}
        void WalkthroughRestarted() override { log.push_back(name + " tutorial"); }
        void ShowAudioOptions() override { log.push_back(name + " audio"); }
        void ShowAbout() override { log.push_back(name + " about"); }
        void ShowPrivacy() override { log.push_back(name + " privacy"); }
        void ShowTerms() override { log.push_back(name + " terms"); }
        std::string name;
        std::vector<std::string>& log;
    };
    std::vector<std::string> log;
    // first is added twice. The expected log shows each listener told once per click, with b
    // before a.
    Recorder first("a", log), second("b", log);
    auto& page = MakePage();
    OnUi([&] {
        page.addListener(&first);
        page.addListener(&second);
        page.addListener(&first);
        // These calls go straight to buttonClicked, so the listeners have run before the log is
        // compared and no flush is needed.
        page.buttonClicked(&page.GetAboutButton());
        page.buttonClicked(&page.GetPrivacyButton());
        page.buttonClicked(&page.GetTermsButton());
        // Hidden until it is offered, and without a started controller it
        // does nothing.
        EXPECT_FALSE(page.GetTutorialButton().isVisible());
        // The hidden tutorial entry, clicked with no controller, adds nothing to the log. Help
        // tells no listener; it only launches.
        page.buttonClicked(&page.GetTutorialButton());
        page.buttonClicked(&page.GetHelpButton());
    });
    EXPECT_EQ(log, (std::vector<std::string> { "b about", "a about", "b privacy", "a privacy", "b terms", "a terms" }));
    // Help requests exactly one launch: xdg-open with the help address.
    ASSERT_EQ(m_launched.size(), 1u);
    EXPECT_EQ(m_launched[0], juce::StringArray(juce::String("xdg-open"), page.GetHelpAddress().toString(true)));
    EXPECT_TRUE(page.GetHelpAddress().toString(true).startsWith("https://"));
    // The listeners are locals of this test, while the page lives until TearDown, so they are
    // removed first.
    OnUi([&] {
        page.removeListener(&first);
        page.removeListener(&second);
    });
}

TEST_F(SettingsPageTest, TheOfferedTutorialEntryStartsTheTourOnceTheControllerHasStarted)
{
    struct Recorder : td::SettingsComponent::Listener
    {
        // Only restarts matter here; the other notifications are ignored.
        int restarts = 0;
        void WalkthroughRestarted() override { ++restarts; }
        void ShowAudioOptions() override {}
        void ShowAbout() override {}
        void ShowPrivacy() override {}
        void ShowTerms() override {}
    } recorder;
    td::test::ui::FakeWindowController controller;
    auto& page = MakePage();
    OnUi([&] {
        page.setBounds(0, 0, 320, 480);
        page.addListener(&recorder);
        page.ShowTutorialEntry(true);
        EXPECT_TRUE(page.GetTutorialButton().isVisible());
        EXPECT_EQ(page.GetTutorialButton().getParentComponent(), &page);
        // When offered, the entry is a child of the page, placed where ComputeSettingsLayout puts
        // the tutorial slot for the page's local bounds.
        EXPECT_EQ(page.GetTutorialButton().getBounds(), td::ComputeSettingsLayout(page.getLocalBounds()).tutorial);
        // No controller, then one that has not started: nothing.
        page.GetTutorialButton().triggerClick();
    });
    FlushMessages();
    // A controller that has not started must block the tour just as a missing controller does.
    controller.started = false;
    OnUi([&] {
        page.SetController(&controller);
        page.GetTutorialButton().triggerClick();
    });
    FlushMessages();
    EXPECT_EQ(recorder.restarts, 0);
    controller.started = true;
    OnUi([&] { page.GetTutorialButton().triggerClick(); });
    FlushMessages();
    // One restart after the single click with a started controller proves that the two earlier
    // clicks were both ignored.
    EXPECT_EQ(recorder.restarts, 1);
    OnUi([&] {
        WritePng(Render(page), "settings_page_with_tutorial_320x480");
        // Withdrawing the offer hides the entry again.
        page.ShowTutorialEntry(false);
        EXPECT_FALSE(page.GetTutorialButton().isVisible());
        page.removeListener(&recorder);
        page.SetController(nullptr);
    });
}

TEST_F(SettingsPageTest, LayoutForms)
{
    // Tall: 320 x 480.
    {
        // Echo switch and label form a 150-wide group centred at (320 - 150) / 2 = 85, with the
        // label from 135 to 235. The two 160 columns are narrowed to 150, giving x 5 and 165. The
        // sync box is its column's cell inset by 2.
        const auto l = td::ComputeSettingsLayout({ 0, 0, 320, 480 });
        EXPECT_TRUE(l.tall);
        EXPECT_EQ(l.inputEcho, Rect(85, 10, 50, 50));
        EXPECT_EQ(l.inputEchoLabel, Rect(135, 10, 100, 50));
        // Content from y 80, split 160 | 160, each narrowed to 150.
        EXPECT_EQ(l.syncMode, Rect(7, 82, 146, 25));
        EXPECT_EQ(l.hostTimeline, Rect(5, 115, 150, 25));
        EXPECT_EQ(l.help, Rect(5, 210, 150, 50));
        EXPECT_EQ(l.tutorial, Rect(5, 150, 150, 50));
        EXPECT_EQ(l.logging, Rect(5, 455, 150, 25));
        EXPECT_EQ(l.lowFramerate, Rect(5, 420, 150, 25));
        EXPECT_EQ(l.deleteAll, Rect(165, 80, 150, 50));
        EXPECT_EQ(l.deleteLocal, Rect(165, 140, 150, 50));
        EXPECT_EQ(l.terms, Rect(165, 210, 150, 50));
        EXPECT_EQ(l.privacy, Rect(165, 270, 150, 50));
        EXPECT_EQ(l.about, Rect(165, 330, 150, 50));
    }
    // Tall and wide: the content is cut to 360 in the middle.
    {
        // The 800-wide content is cut to 360 starting at x 220 and split 180 | 180. Each column
        // narrowed to 150 is inset by 15, giving x 235 and 415. The echo group is at (800 - 150) /
        // 2 = 325.
        const auto l = td::ComputeSettingsLayout({ 0, 0, 800, 500 });
        EXPECT_TRUE(l.tall);
        EXPECT_EQ(l.inputEcho, Rect(325, 10, 50, 50));
        EXPECT_EQ(l.deleteAll, Rect(415, 80, 150, 50));
        EXPECT_EQ(l.hostTimeline, Rect(235, 115, 150, 25));
    }
    // The edge between the forms: 370 high is tall, 369 short.
    EXPECT_TRUE(td::ComputeSettingsLayout({ 0, 0, 400, 370 }).tall);
    EXPECT_FALSE(td::ComputeSettingsLayout({ 0, 0, 400, 369 }).tall);
    // Short: 800 x 300; four columns of 190 in the middle 760, wide enough
    // for "Always Sync With Cloud" and "Delete Ideas From Device".
    {
        // The middle 760 starts at x 20, so the 190 columns begin at 20, 210, 400 and 590.
        // Narrowed to 180, they sit at 25, 215, 405 and 595.
        const auto l = td::ComputeSettingsLayout({ 0, 0, 800, 300 });
        EXPECT_FALSE(l.tall);
        EXPECT_EQ(l.inputEcho, Rect(25, 5, 50, 50));
        EXPECT_EQ(l.inputEchoLabel, Rect(75, 5, 130, 50));
        EXPECT_EQ(l.syncMode, Rect(27, 65, 176, 25));
        EXPECT_EQ(l.hostTimeline, Rect(25, 100, 180, 25));
        EXPECT_EQ(l.logging, Rect(25, 275, 180, 25));
        EXPECT_EQ(l.lowFramerate, Rect(210, 275, 180, 25));
        EXPECT_EQ(l.deleteAll, Rect(215, 5, 180, 50));
        EXPECT_EQ(l.deleteLocal, Rect(215, 63, 180, 50));
        EXPECT_EQ(l.help, Rect(405, 5, 180, 50));
        EXPECT_EQ(l.tutorial, Rect(405, 63, 180, 50));
        EXPECT_EQ(l.terms, Rect(595, 5, 180, 50));
        EXPECT_EQ(l.privacy, Rect(595, 63, 180, 50));
        EXPECT_EQ(l.about, Rect(595, 121, 180, 50));
    }
    // Narrow and not tall (the page of a 320 x 480 window): two columns
    // packed closer, every entry whole and inside the page, none overlapping.
    for (const auto& size : { Rect(0, 0, 320, 335), Rect(0, 0, 400, 369), Rect(0, 0, 540, 326) })
    {
        const auto l = td::ComputeSettingsLayout(size);
        EXPECT_FALSE(l.tall);
        const Rect all[] = { l.inputEcho, l.inputEchoLabel, l.syncMode, l.hostTimeline, l.logging, l.lowFramerate,
                             l.deleteAll, l.deleteLocal, l.help, l.about, l.privacy, l.terms, l.tutorial };
        for (size_t i = 0; i < std::size(all); ++i)
        {
            EXPECT_TRUE(size.contains(all[i])) << size.toString() << ": " << all[i].toString();
            EXPECT_GE(all[i].getWidth(), 44) << size.toString() << ": " << all[i].toString();
            EXPECT_GE(all[i].getHeight(), 25) << size.toString() << ": " << all[i].toString();
            for (size_t j = i + 1; j < std::size(all); ++j)
                EXPECT_FALSE(all[i].intersects(all[j])) << size.toString() << ": " << all[i].toString() << " "
                                                        << all[j].toString();
        }
    }
    // The "Tutorial" entry, where it is offered, overlaps nothing in either
    // form.
    for (const auto& size : { Rect(0, 0, 320, 480), Rect(0, 0, 240, 370), Rect(0, 0, 1024, 700),
                              Rect(0, 0, 800, 300), Rect(0, 0, 320, 240), Rect(0, 0, 1024, 369) })
    {
        const auto l = td::ComputeSettingsLayout(size);
        for (const auto& other : { l.inputEcho, l.inputEchoLabel, l.syncMode, l.hostTimeline, l.logging,
                                   l.lowFramerate, l.deleteAll, l.deleteLocal, l.help, l.about, l.privacy, l.terms })
            EXPECT_FALSE(l.tutorial.intersects(other)) << size.toString() << ": " << other.toString();
        EXPECT_TRUE(size.contains(l.tutorial)) << size.toString();
    }
    // Short and very low: heights are cut to what is left.
    {
        // At 400 x 40 the short form's 5 top margin leaves 35 for the echo switch, and Delete All
        // ends exactly at the bottom. Entries lower down end up empty.
        const auto l = td::ComputeSettingsLayout({ 0, 0, 400, 40 });
        EXPECT_FALSE(l.tall);
        EXPECT_EQ(l.inputEcho.getHeight(), 35);
        EXPECT_EQ(l.deleteAll.getBottom(), 40);
        EXPECT_TRUE(l.deleteLocal.isEmpty());
        EXPECT_TRUE(l.about.isEmpty());
    }
    // The page applies it, away from the origin too.
    auto& page = MakePage();
    OnUi([&] {
        // Child bounds are relative to the page, so even at 30,40 the Help button gets the same
        // 405,5 as the layout computed at the origin.
        page.setBounds(30, 40, 800, 300);
        EXPECT_EQ(page.GetHelpButton().getBounds(), Rect(405, 5, 180, 50));
        const auto image = Render(page);
        WritePng(image, "settings_page_800x300");
        // x 2 lies in the margin left of the first column at 25, so it must show only the
        // background colour.
        EXPECT_TRUE(IsNear(PixelAt(image, 2, 150), td::kColorBackground, 4));
    });
}

//==============================================================================
// Welcome panel.

class OnboardingTest : public UiTest
{
};

TEST_F(OnboardingTest, BoxesTable)
{
    struct Case
    {
        int w, h;
        Rect title, first, second, login;
    };
    // For 320 x 480 the inner width is 310. The first box is at 5 + 47 + 5 = 57 and the second at
    // 57 + 150 + 5 = 212. Login sits at x (320 - 100) / 2 = 110 and y 480 - 70 = 410.
    const Case cases[] = {
        // Inner width 310 (< 475): 150-high boxes.
        { 320, 480, { 5, 5, 310, 47 }, { 5, 57, 310, 150 }, { 5, 212, 310, 150 }, { 110, 410, 100, 50 } },
        // The edge is on the inner width: 484 wide (474 inner) has 150, 485 wide (475 inner) 100.
        { 484, 500, { 5, 5, 474, 49 }, { 5, 59, 474, 150 }, { 5, 214, 474, 150 }, { 192, 430, 100, 50 } },
        { 485, 500, { 5, 5, 475, 49 }, { 5, 59, 475, 100 }, { 5, 164, 475, 100 }, { 192, 430, 100, 50 } },
        // Inner width above 568: a centred column of 568 or 569.
        { 800, 500, { 5, 5, 790, 49 }, { 116, 59, 568, 100 }, { 116, 164, 568, 100 }, { 350, 430, 100, 50 } },
        { 579, 500, { 5, 5, 569, 49 }, { 5, 59, 569, 100 }, { 5, 164, 569, 100 }, { 239, 430, 100, 50 } },
        { 580, 500, { 5, 5, 570, 49 }, { 6, 59, 568, 100 }, { 6, 164, 568, 100 }, { 240, 430, 100, 50 } },
        // Low panels: the boxes are cut to the height left.
        { 320, 200, { 5, 5, 310, 19 }, { 5, 29, 310, 150 }, { 5, 184, 310, 11 }, { 110, 130, 100, 50 } },
    };
    for (const auto& c : cases)
    {
        const auto l = td::ComputeOnboardingLayout({ 0, 0, c.w, c.h });
        EXPECT_EQ(l.title, c.title) << c.w << "x" << c.h;
        EXPECT_EQ(l.firstParagraph, c.first) << c.w << "x" << c.h;
        EXPECT_EQ(l.secondParagraph, c.second) << c.w << "x" << c.h;
        EXPECT_EQ(l.loginButton, c.login) << c.w << "x" << c.h;
    }
}

TEST_F(OnboardingTest, LogInTellsListenersAndTheListenerMayDeleteThePanel)
{
    struct Deleter : td::OnboardingComponent::Listener
    {
        std::unique_ptr<td::OnboardingComponent>* owner = nullptr;
        int logins = 0, tutorials = 0;
        void WalkthroughClicked() override { ++tutorials; }
        // Resetting the owner destroys the panel from inside its own notification. The test checks
        // that the panel then tells no further listener.
        void OnboardingLoginClicked() override
        {
            ++logins;
            owner->reset();
        }
    };
    Deleter a, b;
    std::unique_ptr<td::OnboardingComponent> panel;
    OnUi([&] {
        panel = std::make_unique<td::OnboardingComponent>();
        // Both listeners share the owner pointer, so whichever is told first deletes the panel.
        a.owner = b.owner = &panel;
        panel->setBounds(0, 0, 320, 480);
        EXPECT_TRUE(panel->GetLoginButton().isVisible());
        EXPECT_EQ(panel->GetLoginButton().getBounds(), Rect(110, 410, 100, 50));
        // The tutorial button has no parent, yet a direct buttonClicked still tells both
        // listeners.
        EXPECT_EQ(panel->GetTutorialButton().getParentComponent(), nullptr);
        panel->addListener(&a);
        panel->addListener(&b);
        panel->buttonClicked(&panel->GetTutorialButton());
        EXPECT_EQ(a.tutorials + b.tutorials, 2);
        // The first listener told (b) deletes the panel; a is not reached.
        panel->GetLoginButton().triggerClick();
    });
    // The login click arrives as a posted message, so the deletion happens during this flush.
    FlushMessages();
    OnUi([&] {
        // After the flush the panel is gone. b counted the login and a never saw it, which matches
        // listeners being told in reverse order of adding.
        EXPECT_EQ(panel, nullptr);
        EXPECT_EQ(b.logins, 1);
        EXPECT_EQ(a.logins, 0);
    });
}

TEST_F(OnboardingTest, PaintsFrameAndTitle)
{
    OnUi([] {
        td::OnboardingComponent panel;
        panel.setBounds(0, 0, 800, 500);
        const auto image = Render(panel);
        WritePng(image, "onboarding_800x500");
        // The frame is checked at the midpoints of the left and right edges of the 800 x 500
        // panel.
        EXPECT_TRUE(IsNear(PixelAt(image, 0, 250), td::kColorText, 8));
        EXPECT_TRUE(IsNear(PixelAt(image, 799, 250), td::kColorText, 8));
        const auto title = td::ComputeOnboardingLayout({ 0, 0, 800, 500 }).title;
        // The title area is taken from the same layout function, and more than 50 pixels near the
        // text colour there show that the title was drawn.
        EXPECT_GT(CountPixels(image, title, [](juce::Colour c) { return IsNear(c, td::kColorText, 60); }), 50);
    });
}
} // namespace
