// Gallery pictures of the IdeaSpace browser, the properties panel, the icon
// picker and the account panels, each over an idea library of its own in a
// temporary folder.

#include "Gallery/Gallery.h"
#include "UI/Browser/AccountComponent.h"
#include "UI/Browser/AccountCreationComponent.h"
#include "UI/Browser/BrowserFakes.h"
#include "UI/Browser/BrowserModel.h"
#include "UI/Browser/IdeaIconCache.h"
#include "UI/Browser/IdeaPropertiesComponent.h"
#include "UI/Browser/IdeaSpaceComponent.h"
#include "UI/Main/Palette.h"

namespace
{
using namespace td::test::browser;

// Owns a library, a controller and one screen, which fills it; `afterLayout`
// runs once the screen has its size.
class Scene : public juce::Component
{
public:
    // With `unopenable` set, the library cannot be opened. The fake controller is wired to this
    // library's database and to the scene's cloud before any screen is shown.
    explicit Scene(bool unopenable = false)
    {
        library = std::make_unique<TempLibrary>(unopenable);
        controller.database = &library->Database();
        controller.cloud = &cloud;
    }
    // The screen is destroyed first, while the database the controller points into is still alive.
    ~Scene() override
    {
        screen.reset();
        library.reset();
    }
    void Show(std::unique_ptr<juce::Component> s)
    {
        screen = std::move(s);
        addAndMakeVisible(*screen);
    }
    void paint(juce::Graphics& g) override { g.fillAll(td::kColorBackground); }
    // Runs `afterLayout` at most once, on the first resize with a positive width. It is moved out
    // and cleared before it runs, so a resize triggered from inside it cannot run it a second
    // time.
    void resized() override
    {
        if (screen == nullptr)
            return;
        screen->setBounds(getLocalBounds());
        if (afterLayout && getWidth() > 0)
        {
            auto once = std::move(afterLayout);
            afterLayout = nullptr;
            once();
        }
    }

    std::unique_ptr<TempLibrary> library;
    RecordingCloud cloud;
    FakeBrowserController controller;
    std::unique_ptr<juce::Component> screen;
    // Set by the scene builders for steps that need a laid-out screen; left empty when no such
    // step is needed.
    std::function<void()> afterLayout;
};

// Twelve names, one for each idea on MakeBrowserScene's hand-named path of up to 12 ideas.
const char* const kNames[] = { "Morning riff", "Bass groove", "Chorus idea", "Verse 2", "Bridge", "Late night",
                               "\xc3\x89t\xc3\xa9 song", "Drum loop", "Synth pad", "Hook", "Outro", "Tape warmth" };

// With `unopenable` the library cannot be opened (as on a full disk).
std::unique_ptr<juce::Component> MakeBrowserScene(int ideas,
                                                  std::function<void(td::IdeaSpaceComponent&)> after = nullptr,
                                                  bool unopenable = false)
{
    auto scene = std::make_unique<Scene>(unopenable);
    // Sort mode 5 is written to the shared config before the browser loads, so every browser
    // picture lists its ideas in the same order.
    td::IAppConfig::GetInstance()->SetIdeaSpaceSort(5);
    if (ideas <= 12)
    {
        // Icons cycle through indices 0 to 8, and every fourth idea (i = 3, 7, 11) passes false as
        // the last argument, so the 12-idea picture mixes both cases.
        for (int i = 0; i < ideas; ++i)
            scene->library->Add(kNames[i], i % 9, 0, 0, i % 4 != 3);
    }
    else
    {
        // Past 12 ideas there are no more names, so the library generates the ideas in bulk.
        scene->library->AddMany(ideas, false);
    }
    auto browser = std::make_unique<td::IdeaSpaceComponent>();
    browser->SetController(&scene->controller);
    browser->UpdateIdeaSpace(td::IdeaSpaceComponent::Refresh::Reload);
    auto* raw = browser.get();
    // Selects the second listed idea, or the first when only one exists: std::min(1, 2) - 1 = 0,
    // and std::min(12, 2) - 1 = 1.
    if (ideas > 0)
        raw->SetSelectedIdea(juce::Uuid(juce::String(raw->GetListedIdeas()[std::min(ideas, 2) - 1].uuid)));
    if (after)
        scene->afterLayout = [raw, after] { after(*raw); };
    scene->Show(std::move(browser));
    return scene;
}

std::unique_ptr<juce::Component> MakePropertiesScene(bool iconPicker)
{
    auto scene = std::make_unique<Scene>();
    const auto record = scene->library->Add("Morning riff", 4, 0, 0, true, { "guitar", "sketch" });
    // The second idea gives the library a second tag set alongside the first idea's tags.
    scene->library->Add("Other", 2, 0, 0, true, { "drums" });
    const juce::Uuid uuid(juce::String(record.uuid));
    // The fake controller reports the first idea as the open one, with that idea's document path
    // as the model path.
    scene->controller.openIdea = uuid;
    scene->controller.modelPath = td::browser::GetIdeaFiles(uuid, scene->library->IdeasFolder()).document.getFullPathName();
    auto panel = std::make_unique<td::IdeaPropertiesComponent>();
    panel->SetController(&scene->controller);
    panel->SetIdea(record.uuid);
    auto* raw = panel.get();
    if (iconPicker)
        scene->afterLayout = [raw] { raw->buttonClicked(&raw->m_iconButton); };
    scene->Show(std::move(panel));
    return scene;
}

std::unique_ptr<juce::Component> MakeSignInScene(int state)
{
    auto scene = std::make_unique<Scene>();
    auto panel = std::make_unique<td::AccountComponent>();
    panel->SetController(&scene->controller);
    panel->SetUsername("dana");
    // State 0 shows the plain panel. State 1 sets a password and a failed attempt after the panel
    // is shown. State 2 passes false for the failed-attempt flag before showing.
    if (state == 1)
    {
        // After showing: a panel that is shown again drops an old failure.
        auto* raw = panel.get();
        scene->afterLayout = [raw] {
            raw->SetPassword("secret");
            raw->SetBadLoginAttempt(true);
        };
    }
    else if (state == 2)
    {
        panel->SetBadLoginAttempt(false);
    }
    scene->Show(std::move(panel));
    return scene;
}

std::unique_ptr<juce::Component> MakeAccountScene(int state)
{
    auto scene = std::make_unique<Scene>();
    // States: 0 has no languages loaded, 1 is a filled form, 2 is filled with a username-taken
    // reply, 3 is offline, 4 is filled and created, and 5 has no service configured and is offline
    // too.
    scene->cloud.online = state != 3 && state != 5;
    scene->cloud.configured = state != 5;
    auto form = std::make_unique<td::AccountCreationComponent>(&scene->controller);
    auto* raw = form.get();
    // Filled once shown: showing the form clears its fields.
    scene->afterLayout = [raw, state] {
        if (state != 0)
            raw->UpdateLanguagesAndCountries({ { 1, "English" }, { 2, "Deutsch" }, { 3, "Norsk" } },
                                             { { "Austria", "AT" }, { "Germany", "DE" }, { "Norway", "NO" } });
        // Text is set without notifications, and then the change handlers are called directly for
        // four of the six text fields and for both combo boxes. The last name and confirmation
        // fields get no handler call.
        if (state == 1 || state == 2 || state == 4)
        {
            raw->m_firstName.setText("Dana", false);
            raw->m_lastName.setText("Smith", false);
            raw->m_email.setText("dana@example.org", false);
            raw->m_username.setText("dana", false);
            raw->m_password.setText("secret1", false);
            raw->m_confirm.setText("secret1", false);
            raw->m_country.setSelectedId(3, juce::dontSendNotification);
            raw->m_language.setSelectedId(3, juce::dontSendNotification);
            for (auto* f : { &raw->m_firstName, &raw->m_email, &raw->m_username, &raw->m_password })
                raw->textEditorTextChanged(*f);
            raw->comboBoxChanged(&raw->m_country);
            raw->comboBoxChanged(&raw->m_language);
        }
        if (state == 2)
            raw->OnAccountCreated(td::AccountStatus::UserNameExists);
        if (state == 4)
            raw->OnAccountCreated(td::AccountStatus::Created);
    };
    scene->Show(std::move(form));
    return scene;
}

TD_GALLERY_STATE(kBrowserEmpty, "browser_empty", [] { return MakeBrowserScene(0); }, { { 800, 600 } });
TD_GALLERY_STATE(kBrowserLibraryUnavailable, "browser_library_unavailable",
                 [] { return MakeBrowserScene(0, nullptr, true); }, { { 800, 600 }, { 360, 640 } });
TD_GALLERY_STATE(kBrowser12, "browser_12_ideas", [] { return MakeBrowserScene(12); }, { { 800, 600 }, { 420, 700 } });
// Forty scrolls of 45 run after layout, when the browser has its size.
TD_GALLERY_STATE(kBrowser500, "browser_500_scrolled",
                 [] {
                     return MakeBrowserScene(500, [](td::IdeaSpaceComponent& b) {
                         for (int i = 0; i < 40; ++i)
                             b.ScrollBy(45);
                     });
                 },
                 { { 800, 600 } });
// The header is set up by hand and the search timer is fired directly, so the filtered list is in
// place without waiting for the timer.
TD_GALLERY_STATE(kBrowserSearching, "browser_searching",
                 [] {
                     return MakeBrowserScene(12, [](td::IdeaSpaceComponent& b) {
                         b.GetHeader().m_searchBox.setText("o", false);
                         b.GetHeader().m_cancelSearchButton.setVisible(true);
                         b.SearchChanged("o");
                         b.timerCallback(td::IdeaSpaceComponent::kSearchTimer);
                     });
                 },
                 { { 800, 600 } });
TD_GALLERY_STATE(kBrowserProperties, "browser_properties", [] { return MakePropertiesScene(false); },
                 { { 550, 400 }, { 360, 640 } });
TD_GALLERY_STATE(kBrowserPropertiesIcons, "browser_properties_icon_picker", [] { return MakePropertiesScene(true); },
                 { { 550, 400 } });
// The picker alone, framed on the window background, with no scene or library behind it.
TD_GALLERY_STATE(kBrowserIconPicker, "browser_icon_picker",
                 [] { return td::gallery::Framed(std::make_unique<td::IdeaIconPicker>()); }, { { 234, 234 } });
TD_GALLERY_STATE(kBrowserSignIn, "browser_sign_in", [] { return MakeSignInScene(0); }, { { 500, 500 }, { 800, 500 } });
TD_GALLERY_STATE(kBrowserSignInFailed, "browser_sign_in_failed", [] { return MakeSignInScene(1); }, { { 500, 500 } });
TD_GALLERY_STATE(kBrowserSignedIn, "browser_signed_in", [] { return MakeSignInScene(2); }, { { 500, 500 } });
TD_GALLERY_STATE(kBrowserAccountLoading, "browser_account_create_loading", [] { return MakeAccountScene(0); },
                 { { 700, 500 } });
TD_GALLERY_STATE(kBrowserAccountFilled, "browser_account_create", [] { return MakeAccountScene(1); },
                 { { 700, 500 }, { 420, 700 }, { 1000, 500 } });
TD_GALLERY_STATE(kBrowserAccountError, "browser_account_create_error", [] { return MakeAccountScene(2); },
                 { { 700, 500 } });
TD_GALLERY_STATE(kBrowserAccountOffline, "browser_account_create_offline", [] { return MakeAccountScene(3); },
                 { { 700, 500 } });
TD_GALLERY_STATE(kBrowserAccountNoService, "browser_account_create_no_service", [] { return MakeAccountScene(5); },
                 { { 700, 500 }, { 320, 480 } });
TD_GALLERY_STATE(kBrowserAccountCreated, "browser_account_created", [] { return MakeAccountScene(4); }, { { 700, 500 } });
} // namespace
