#pragma once

// The root component of the plug-in window and the controller's view.
//
// It owns the pages (the IdeaSpace library, the idea page, the sign-in
// panel, the settings page and the idea properties panel, see MainPages.h)
// and the three bars around them (header with the page tabs, top bar with
// the idea page's panel buttons, transport bar), shows one page per display
// mode (0 IdeaSpace, 1 Idea, 2 Settings, 3 Account), lays everything out for
// a portrait or a landscape window, opens overlays on demand (onboarding,
// the transcode wait, the account-creation form, the About, privacy and
// terms pages, the notice bubble) and turns what the user does into calls
// on the controller.
//
// Threads. Everything runs on the message thread, with three exceptions:
//  - the transport listener slots (SetTransportTime, SnapTransportTime,
//    TransportStart, TransportStop, CountInEnded) may be called on the audio
//    thread. They only write a one-slot mailbox of atomics (no allocation,
//    no lock); the message thread empties it at once when it made the call
//    itself, otherwise at its next 60 Hz tick. Changes that arrive between
//    two ticks are merged: the stop and start events keep their order, the
//    position keeps the newest value.
//  - HideBlurbMessage and HideBlurbFromAudioThread may be called on any
//    thread: off the message thread they only set atomics.
//  - DefaultsRestored is forwarded to the idea page on the caller's thread.
//
// A seek ends a running take only when the take had already captured audio
// when the seek happened: the seek that lines the transport up with the
// host at the start of a take recorded while following the host is part of
// the take, not a jump.

#include "Controller/IMainView.h"
#include "Controller/ITDController.h"
#include "Core/IAppConfig.h"
#include "Engine/ITransport.h"
#include "UI/Main/BlurbComponent.h"
#include "UI/Main/HeaderComponent.h"
#include "UI/Main/MainPages.h"
#include "UI/Main/TransportComponent.h"
#include "UI/Main/WaitOverlays.h"
#include "UI/Main/WalkthroughManager.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace td
{
// Where every part of the window goes for a size (the layout rules in one
// place, so that they can be checked without a window).
struct MainLayout
{
    bool landscape = false;
    bool headerVisible = true;
    juce::Rectangle<int> header, topBar, transport, ideaPage, pages, properties;
    // The overlays covering the whole window, the account-creation form and
    // the About, privacy and terms pages.
    juce::Rectangle<int> overlay, accountForm, infoPage;
    // The idea page's landscape flag.
    bool ideaLandscape = false;
};

// `topBarHeight` is the top bar's height before this layout (the landscape
// layout reads it when the search field hides the header).
MainLayout ComputeMainLayout(int width, int height, bool searchFocused, int topBarHeight);

// The size and place of a notice bubble for a text, an optional link text
// and the anchor's bounds, inside an owner of the given size. Empty when
// there is no anchor. `font` measures the text.
struct BlurbPlacement
{
    juce::Rectangle<int> area;
    juce::Point<float> arrowTip;
    bool above = true;
};
BlurbPlacement ComputeBlurbPlacement(const juce::String& text, const juce::String& linkText,
                                     juce::Rectangle<int> anchor, juce::Rectangle<int> ownerBounds,
                                     const juce::Font& font);

class MainContentComponent : public juce::Component,
                             public IMainView,
                             public IdeaSpacePage::Listener,
                             public HeaderComponent::Listener,
                             public TransportComponent::Listener,
                             public IdeaPage::Listener,
                             public PropertiesPanel::Listener,
                             public AccountPage::Listener,
                             public AccountCreationPanel::Listener,
                             public SettingsPage::Listener,
                             public ITransport::Listener,
                             public OnboardingPanel::Listener,
                             public WalkthroughManager::Listener,
                             private WalkthroughHost,
                             private juce::Timer
{
public:
    using DisplayMode = int;

    // Shows a message box for `owner` and calls `done` once with the answer
    // (on the message thread). The window's own presenter makes a modal
    // alert window; tests put a scripted one in.
    using MessageBoxPresenter =
        std::function<void(juce::Component& owner, ITDController::MessageBoxType type, juce::MessageBoxIconType icon,
                            const juce::String& title, const juce::String& text, std::function<void(int)> done)>;

    // The mailbox's bits (see the threads note above).
    enum TransportMail : std::uint32_t
    {
        kMailStop = 1u << 0,
        kMailStart = 1u << 1,
        kMailStartLast = 1u << 2,
        kMailPositionSet = 1u << 3,
        kMailPositionSnap = 1u << 4,
        kMailTakeUnderway = 1u << 5
    };

    static constexpr int kInitialWidth = 320;
    static constexpr int kInitialHeight = 480;
    // The smallest window every page, panel and message box is laid out
    // for without overlapping or cutting anything: a phone's portrait
    // screen. The plug-in's window cannot be made smaller.
    static constexpr int kMinimumWidth = 320;
    static constexpr int kMinimumHeight = 480;
    static constexpr int kMailHz = 60;
    static constexpr const char* kHostNotStreaming =
        "Host Not Streaming\n\nTo resume play, enable input monitoring or start playback in the host.";

    // `config` null: the process-wide configuration.
    explicit MainContentComponent(IAppConfig* config = nullptr);
    ~MainContentComponent() override;

    // --- IMainView (message thread unless said otherwise) ------------------
    void SetController(ITDController* controller) override;
    ITDController* GetController() const noexcept { return m_controller; }
    void SetDisplayMode(int mode) override;
    int GetDisplayMode() const override { return m_displayMode; }
    juce::Rectangle<int> GetViewBounds() const override { return getBounds(); }
    bool IsLandscape() const override;
    std::vector<juce::Colour> GetIdeaColours() const override;
    void OnModelLoaded() override;
    void UnloadModel() override;
    void SelectIdea(const juce::Uuid& uuid, bool open) override;
    void FocusTrackChanged(int newFocus, int oldFocus) override;
    void RecClicked(bool recording) override;
    void SetRecordButton(bool on) override;
    void DurationUpdated() override;
    void SetTimelineSliderPos(const Time& position) override;
    void UpdateSampleWindow(int samples) override;
    void StartIdeaSync(const juce::Uuid& uuid) override;
    void OnDownloadIdeaEnd(const juce::Uuid& uuid) override;
    void OnUploadIdeaEnd(const juce::Uuid& uuid) override;
    void ShowIdeaSyncWait(bool show) override;
    void TranscodeStarted() override;
    void TranscodeEnded() override;
    void OnSetInputEcho(bool on) override;
    void ShowMessageBox(ITDController::MessageBoxType type, juce::MessageBoxIconType icon, const juce::String& title,
                        const juce::String& message, std::function<void(int)> callback) override;
    void ShowBlurbMessage(const std::string& text, ITDController::BlurbMessageLocation location) override;
    void ShowBlurbMessage(const std::string& text, const std::string& linkText, const std::string& link,
                          ITDController::BlurbMessageLocation location) override;
    void ShowBlurbMessage(const std::string& text, const std::string& buttonText,
                          ITDController::BlurbMessageLocation location) override;
    void HideBlurbMessage() override;
    ITDController::BlurbMessageLocation GetBlurbLocation() const override { return m_blurbLocation.load(); }
    void OnAccountCreated(AccountStatus status) override;
    void OnLogIn(bool success) override;
    void UpdateLanguagesAndCountries(const std::map<int, std::string>& languages,
                                     const std::map<std::string, std::string>& countries) override;
    void UpdateIdeaSpace(int refresh) override;
    juce::Uuid GetSelectedIdea() const override;
    void SetTrackFxVisible(bool visible) override;
    void RepaintIdeaView() override;
    Result DefaultsRestored() override;

    // Any thread, lock-free and allocation-free: hides a notice shown at the
    // Play or Record button (the host is streaming again). Notices at the
    // sync button (update and sync notices) stay until they are hidden on
    // the message thread.
    void HideBlurbFromAudioThread() noexcept;
    bool IsBlurbShown() const noexcept { return m_blurbShown.load(); }

    // --- transport listener (any thread, see above) -------------------------
    void SetTransportTime(const Time& t) override;
    void SnapTransportTime(const Time& t) override;
    void TransportStart() override;
    void TransportStop() override;
    void CountInEnded() override {}
    // Runs what the mailbox holds now (message thread); the 60 Hz tick does it.
    void DrainTransportMail();

    // --- listeners of the pages and bars (message thread) ------------------
    void NewIdea() override;
    void IdeaSelected(std::string name) override;
    void IdeaLoaded() override;
    void PropertyPageInvoked(const juce::Uuid& uuid) override;
    void IdeaSpaceSearchFocusChanged(bool focused) override;
    void PlayClicked() override;
    void RtzClicked() override;
    void TrackFocusedByRec(int newTrack, int oldFocus) override;
    void PropsClicked() override;
    void IdeaClicked() override;
    void IdeaSpaceClicked() override;
    void SettingsClicked() override;
    void AccountClicked() override;
    void OpenTrack(int) override {}
    void TrackDisplayChanged() override;
    void TrackControlResized() override;
    void IdeaPropertiesChanged(TDDatabase::IdeaProperties record) override;
    void IdeaPropertiesCanceled() override {}
    void IdeaDuplicate(juce::Uuid uuid) override;
    void IdeaDeleted(juce::Uuid uuid, bool deviceOnly) override;
    bool LogOut() override;
    void ShowAccountCreate() override;
    void AccountCreatedSuccessfully(const std::string& user, const std::string& password) override;
    void AccountCreateCanceled() override;
    void WalkthroughRestarted() override { WalkthroughClicked(); }
    void ShowAudioOptions() override { resized(); }
    void ShowAbout() override { ShowInfoPage(InfoPageKind::About); }
    void ShowPrivacy() override { ShowInfoPage(InfoPageKind::Privacy); }
    void ShowTerms() override { ShowInfoPage(InfoPageKind::Terms); }
    void WalkthroughClicked() override;
    void OnboardingLoginClicked() override;
    void WalkthroughFinished() override;

    // The properties toggle for an idea.
    void ToggleProperties(const juce::Uuid& uuid);

    // --- juce::Component -----------------------------------------------------
    void paint(juce::Graphics&) override;
    void resized() override;
    bool keyPressed(const juce::KeyPress&) override;

    // --- parts, for the controller, the editor and tests --------------------
    void SetMessageBoxPresenter(MessageBoxPresenter presenter) { m_presenter = std::move(presenter); }
    // The presenter windows made from now on start with (message thread;
    // empty: the alert window). For a test that drives windows it does not
    // make itself (the plug-in's editor makes its own), before the controller
    // binds the new window and may show it what it held meanwhile.
    static void SetPresenterForNewWindows(MessageBoxPresenter presenter);
    int GetOpenMessageBoxCount() const noexcept { return (int) m_openBoxes.size(); }
    TopBarComponent& GetTopBar() noexcept { return m_topBar; }
    TransportComponent& GetTransportBar() noexcept { return m_transport; }
    HeaderComponent& GetHeader() noexcept { return m_header; }
    IdeaSpacePage& GetIdeaSpacePage() noexcept { return *m_ideaSpace; }
    IdeaPage& GetIdeaPage() noexcept { return *m_idea; }
    AccountPage& GetAccountPage() noexcept { return *m_account; }
    PropertiesPanel& GetPropertiesPanel() noexcept { return *m_properties; }
    SettingsPage& GetSettingsPage() noexcept { return *m_settings; }
    OnboardingPanel* GetOnboardingPanel() const noexcept { return m_onboarding.get(); }
    // The guided tutorial and its overlay while the tutorial runs, else null.
    WalkthroughManager* GetWalkthrough() const noexcept { return m_walkthrough.get(); }
    OverlayComponent* GetTutorialOverlay() const noexcept { return m_tutorialOverlay.get(); }
    TranscodeWaitComponent* GetTranscodeWait() const noexcept { return m_transcodeWait.get(); }
    AccountCreationPanel* GetAccountCreationPanel() const noexcept { return m_accountCreation.get(); }
    juce::Component* GetInfoPage(InfoPageKind kind) const noexcept;
    BlurbComponent& GetBlurb() noexcept { return *m_blurb; }
    bool IsSearchFocused() const noexcept { return m_searchFocused; }
    const MainLayout& GetLayout() const noexcept { return m_layout; }

private:
    struct OpenBox;

    void timerCallback() override;
    void PostTransportMail(std::uint32_t kind, const Time* time) noexcept;
    bool TakeUnderway() const noexcept;
    void RunTransportMail(std::uint32_t bits, const Time& time);
    void HandleTransportStop();
    void HandleTransportStart();
    void HandleTransportPosition(std::uint32_t bits, const Time& time);
    void ShowBlurb(const std::string& text, const std::string& linkText, const std::string& link,
                   ITDController::BlurbMessageLocation location);
    juce::Component* GetBlurbAnchor(ITDController::BlurbMessageLocation location);
    void ShowInfoPage(InfoPageKind kind);
    // A page of the settings (About, privacy, terms) lies over the settings
    // page with a margin: the settings page is hidden while one shows, so
    // that none of its controls peeks out beside it, and comes back when
    // the page is closed (its Close button hides it).
    void CoverSettingsByInfoPage();
    void CloseAccountCreation();
    void AddFourTracks();
    // Hands the guided tutorial the controls it points at.
    void GiveWalkthroughControls();
    void GiveWalkthroughTrackHandles();
    // Ends the guided tutorial: its overlay leaves the window now, both are
    // deleted once the call reporting the end has returned.
    void RetireWalkthrough();
    // Ends a running take (keeping it) and stops a running transport.
    void StopTakeAndTransport();
    WalkthroughAccountForm ShowAccountCreateForWalkthrough() override;
    // The document file of a listed idea inside the ideas folder; false when
    // its name is not a plain file name or leads out of the folder.
    bool GetIdeaDocument(const TDDatabase::IdeaProperties& record, juce::File& document) const;
    bool IsInOwnIdeaFolder(const juce::String& documentPath) const;
    ITransport* GetTransport() const;
    ITimeManager* GetTimeManager() const;
    void AttachTransport(ITDController* controller, bool attach);
    static void PresentAlertWindow(juce::Component& owner, ITDController::MessageBoxType type,
                                   juce::MessageBoxIconType icon, const juce::String& title,
                                   const juce::String& text, std::function<void(int)> done);

    // Members in construction order; destroyed in reverse.
    IAppConfig* m_config;
    ITDController* m_controller = nullptr;
    std::atomic<ITDController*> m_listenerController { nullptr };
    DisplayMode m_displayMode = 0;
    TopBarComponent m_topBar;
    TransportComponent m_transport;
    HeaderComponent m_header;
    std::unique_ptr<IdeaSpacePage> m_ideaSpace;
    std::unique_ptr<IdeaPage> m_idea;
    std::unique_ptr<AccountPage> m_account;
    std::unique_ptr<PropertiesPanel> m_properties;
    std::unique_ptr<SettingsPage> m_settings;
    std::unique_ptr<OnboardingPanel> m_onboarding;
    std::unique_ptr<OverlayComponent> m_tutorialOverlay;
    std::unique_ptr<WalkthroughManager> m_walkthrough;
    std::unique_ptr<TranscodeWaitComponent> m_transcodeWait;
    std::unique_ptr<AccountCreationPanel> m_accountCreation;
    // Tells CoverSettingsByInfoPage when an info page shows or hides itself;
    // declared before the pages it listens to, which are deleted first.
    std::unique_ptr<juce::ComponentListener> m_infoPageWatch;
    bool m_settingsCovered = false;
    std::unique_ptr<juce::Component> m_about, m_privacy, m_terms;
    std::unique_ptr<BlurbComponent> m_blurb;
    std::atomic<ITDController::BlurbMessageLocation> m_blurbLocation { ITDController::SyncButton };
    std::atomic<bool> m_blurbShown { false };
    bool m_searchFocused = false;
    MainLayout m_layout;
    // The last focus change handed to the idea page (new, old).
    std::pair<int, int> m_lastFocusChange { -2, -2 };

    std::atomic<std::uint32_t> m_mail { 0 };
    AtomicTime m_mailTime;

    MessageBoxPresenter m_presenter;
    std::vector<std::shared_ptr<OpenBox>> m_openBoxes;

    JUCE_DECLARE_NON_COPYABLE(MainContentComponent)
};
} // namespace td
