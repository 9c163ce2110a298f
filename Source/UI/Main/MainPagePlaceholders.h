#pragma once

// Stand-ins for the pages and panels of the main window until the screens
// that fill those slots are built (see MainPages.h). Each paints a short
// line saying what will be there and keeps what the main window tells it in
// public fields, so the main window works, and can be checked, end to end.
// They are not features: they draw no controls of their own.

#include "UI/Main/MainPages.h"
#include "UI/Main/WaitOverlays.h"

#include <map>
#include <memory>
#include <string>

namespace td
{
// Paints the window background and a centred line of text.
void PaintPlaceholder(juce::Graphics& g, juce::Rectangle<int> area, const juce::String& text);

class PlaceholderIdeaSpacePage : public IdeaSpacePage
{
public:
    PlaceholderIdeaSpacePage();

    void SetController(ITDController* c) override { controller = c; }
    void SetSelectedIdea(const juce::Uuid& uuid) override { selected = uuid; }
    juce::Uuid GetSelectedIdea() const override { return selected; }
    bool GetIdea(const juce::Uuid& uuid, TDDatabase::IdeaProperties& record) const override;
    void UpdateIdea(const TDDatabase::IdeaProperties& record) override;
    void StartIdeaSync(const juce::Uuid& uuid) override { lastSyncStarted = uuid; }
    void OnDownloadIdeaEnd(const juce::Uuid& uuid) override { lastDownloadEnded = uuid; }
    void OnUploadIdeaEnd(const juce::Uuid& uuid) override { lastUploadEnded = uuid; }
    void DatabaseUpdated() override { ++databaseUpdates; }
    void UpdateIdeaSpace(int refresh) override { lastRefresh = refresh; }
    juce::Component* GetSyncButton() override { return &syncAnchor; }

    // What a listener hears, for the owner's tests: the page "reports" these.
    void ReportNewIdea();
    void ReportIdeaSelected(const std::string& name);
    void ReportSearchFocus(bool focused);

    void paint(juce::Graphics&) override;
    void resized() override;

    ITDController* controller = nullptr;
    juce::Uuid selected = juce::Uuid::null();
    std::map<juce::Uuid, TDDatabase::IdeaProperties> records;
    juce::Uuid lastSyncStarted, lastDownloadEnded, lastUploadEnded;
    int databaseUpdates = 0;
    int lastRefresh = -1;
    // Where the sync button will be: the notices' anchor.
    juce::Component syncAnchor;
    // The library's "New Idea" button, so that the window can make an idea
    // before the library is there.
    juce::TextButton newIdea { "New Idea" };
};

class PlaceholderIdeaPage : public IdeaPage
{
public:
    PlaceholderIdeaPage();
    ~PlaceholderIdeaPage() override;

    void SetController(ITDController* c) override { controller = c; }
    void addButtons(juce::Button* fx, juce::Button* mixer, juce::Button* metronome, juce::Button* bounce) override;
    void OnModelLoaded() override { loaded = true; }
    void UnloadModel() override { loaded = false; }
    void FocusTrackChanged(int newFocus, int oldFocus) override;
    void SetIsRecording(bool r) override { recording = r; }
    void ShowWaitScreen(bool show) override;
    void SetLandscapeMode(bool l) override { landscape = l; }
    bool IsLandscapeMode() const override { return landscape; }
    void SetPosition(const Time& p, bool animate) override;
    void SetisPlaying(bool p) override { playing = p; }
    void RefreshState() override { ++refreshes; }
    void CloseSettingsPages() override;
    void SetTrackFxVisible(bool v) override { trackFxVisible = v; }
    int DefaultsRestored() override { return 0; }

    void paint(juce::Graphics&) override;
    void resized() override;

    ITDController* controller = nullptr;
    juce::Button* buttons[4] = { nullptr, nullptr, nullptr, nullptr };
    bool loaded = false, recording = false, landscape = false, playing = false, trackFxVisible = false;
    Time position;
    bool lastMoveAnimated = false;
    int positionMoves = 0, refreshes = 0, closes = 0, focusChanges = 0;
    int focus = -1, previousFocus = -1;
    std::unique_ptr<CloudSyncWaitComponent> waitScreen;
};

class PlaceholderAccountPage : public AccountPage
{
public:
    void SetController(ITDController* c) override { controller = c; }
    void SetIsLoggedIn(bool l) override { loggedIn = l; }
    void SetUsername(const std::string& n) override { username = n; }
    std::string GetUsername() const override { return username; }
    void SetPassword(const std::string& p) override { password = p; }
    void SetBadLoginAttempt(bool b) override { badLogin = b; }
    void ClearSpinner() override { ++spinnerClears; }
    void AccountCreateOpened() override { formOpen = true; }
    void AccountCreateClosed() override { formOpen = false; }
    void DoLogin(bool checkApproval) override;

    bool ReportLogOut();
    void ReportShowAccountCreate();

    void paint(juce::Graphics&) override;

    ITDController* controller = nullptr;
    bool loggedIn = false, badLogin = false, formOpen = false;
    std::string username, password;
    int spinnerClears = 0, logins = 0;
};

class PlaceholderSettingsPage : public SettingsPage
{
public:
    void SetController(ITDController* c) override { controller = c; }
    void SetInputEcho(bool on) override { inputEcho = on; }

    void ReportShowAbout();

    void paint(juce::Graphics&) override;

    ITDController* controller = nullptr;
    bool inputEcho = false;
};

class PlaceholderPropertiesPanel : public PropertiesPanel
{
public:
    void SetController(ITDController* c) override { controller = c; }
    void SetIdea(const std::string& uuid) override { idea = uuid; }

    void ReportChanged(const TDDatabase::IdeaProperties& record);
    void ReportDuplicate(const juce::Uuid& uuid);

    void paint(juce::Graphics&) override;

    ITDController* controller = nullptr;
    std::string idea;
};

class PlaceholderOnboardingPanel : public OnboardingPanel
{
public:
    PlaceholderOnboardingPanel();

    void ReportLogin();
    void paint(juce::Graphics&) override;
    void resized() override;

    // Leaves the welcome with a fresh four-track idea on the idea page (what
    // starting the guided tour does), so that the welcome never holds the
    // window while the tour is not there.
    juce::TextButton start { "Get Started" };
};

class PlaceholderAccountCreationPanel : public AccountCreationPanel
{
public:
    void OnAccountCreated(AccountStatus status) override;
    void UpdateLanguagesAndCountries(const std::map<int, std::string>& languages,
                                     const std::map<std::string, std::string>& countries) override;

    void ReportCreated(const std::string& user, const std::string& password);
    void ReportCanceled();

    void paint(juce::Graphics&) override;

    int lastStatus = -2;
    size_t languageCount = 0, countryCount = 0;
};

// The About, privacy and terms pages: a line of text and a Close button
// that hides the page.
class PlaceholderInfoPage : public juce::Component
{
public:
    explicit PlaceholderInfoPage(InfoPageKind kind);

    void paint(juce::Graphics&) override;
    void resized() override;

    const InfoPageKind kind;
    juce::TextButton close { "Close" };
};
} // namespace td
