/*
 * Wraps each UI component the main window shows (idea view, IdeaSpace library, sign-in, idea
 * properties, settings, welcome, account creation) in a slot that implements the window's abstract
 * page interface. Calls from the window are passed straight down to the owned component, and the
 * component's listener callbacks are passed up to the slot's own listeners. Each slot makes its
 * component a visible child that fills it in resized, and registers itself as that component's
 * listener in its constructor. It removes itself again in its destructor. InstallScreens stores a
 * factory for each slot in MainWindowParts, filling only those entries that are still empty.
 */
#include "Plugin/PluginScreens.h"

#include "Engine/ITransport.h"
#include "UI/Browser/AccountComponent.h"
#include "UI/Browser/AccountCreationComponent.h"
#include "UI/Browser/IdeaPropertiesComponent.h"
#include "UI/Browser/IdeaSpaceComponent.h"
#include "UI/IdeaView/IdeaComponent.h"
#include "UI/Main/ComponentSearch.h"
#include "UI/Main/InfoPages.h"
#include "UI/Main/KitButtons.h"
#include "UI/Main/MainPages.h"
#include "UI/Main/OnboardingComponent.h"
#include "UI/Main/SettingsComponent.h"
#include "UI/Main/WaitOverlays.h"

namespace td
{
namespace
{
// The idea page in the main window's idea slot.
class IdeaPageSlot : public IdeaPage, private IdeaComponent::Listener
{
public:
    // The slot listens to the idea component so that OpenTrack, TrackDisplayChanged and
    // TrackControlResized reach the IdeaPage listeners; the destructor removes the listener before
    // the component goes.
    IdeaPageSlot()
    {
        addAndMakeVisible(m_page);
        m_page.addListener(this);
        // Before a bounce the window stops a take and shows the transport
        // as stopped.
        m_page.m_transportStop = [this] {
            // The window is reached as the slot's parent; if that parent is not an
            // ITransport::Listener, the cast gives null and the stop does nothing.
            if (auto* owner = dynamic_cast<ITransport::Listener*>(getParentComponent()))
                owner->TransportStop();
        };
        // Each call builds a fresh sync overlay that cannot be cancelled, and hands ownership to
        // the caller as a plain component.
        m_page.m_makeWaitOverlay = [] {
            auto overlay = std::make_unique<CloudSyncWaitComponent>(nullptr);
            overlay->AllowCancel(false);
            return std::unique_ptr<juce::Component>(std::move(overlay));
        };
    }

    ~IdeaPageSlot() override { m_page.removeListener(this); }

    void SetController(ITDController* controller) override { m_page.SetController(controller); }
    void addButtons(juce::Button* fx, juce::Button* mixer, juce::Button* metronome, juce::Button* bounce) override
    {
        m_page.addButtons(fx, mixer, metronome, bounce);
    }
    void OnModelLoaded() override { m_page.OnModelLoaded(); }
    void UnloadModel() override { m_page.UnloadModel(); }
    void FocusTrackChanged(int newFocus, int oldFocus) override { m_page.FocusTrackChanged(newFocus, oldFocus); }
    void SetIsRecording(bool recording) override { m_page.SetIsRecording(recording); }
    void ShowWaitScreen(bool show) override { m_page.ShowWaitScreen(show); }
    void SetLandscapeMode(bool landscape) override { m_page.SetLandscapeMode(landscape); }
    bool IsLandscapeMode() const override { return m_page.IsLandscapeMode(); }
    void SetPosition(const Time& position, bool animate) override { m_page.SetPosition(position, animate); }
    void SetisPlaying(bool playing) override { m_page.SetisPlaying(playing); }
    // The component's RefreshState takes an argument the page interface lacks; it is always given
    // null here.
    void RefreshState() override { m_page.RefreshState(nullptr); }
    void CloseSettingsPages() override { m_page.CloseSettingsPages(); }
    void SetTrackFxVisible(bool visible) override { m_page.SetTrackFxVisible(visible); }
    int DefaultsRestored() override { return m_page.DefaultsRestored(); }
    void TracksChanged() override { m_page.TracksChanged(); }
    // A missing track view or an index outside 0 to count-1 gives null; with 4 tracks, track 4 and
    // track -1 both give null.
    juce::Button* GetTrackHandle(int track) override
    {
        auto* view = m_page.GetTrackView();
        if (view == nullptr || track < 0 || track >= view->GetTrackCount())
            return nullptr;
        // The pointer refers to a handle the track view owns, so it stays valid only while that
        // view exists.
        return &view->Handle(track);
    }

    void resized() override { m_page.setBounds(getLocalBounds()); }

private:
    // Relays reach every IdeaPage listener registered on the slot; they are private because only
    // the component calls them, through its listener interface.
    void OpenTrack(int track) override
    {
        m_listeners.callListeners([track](IdeaPage::Listener& l) { l.OpenTrack(track); });
    }
    void TrackDisplayChanged() override
    {
        m_listeners.callListeners([](IdeaPage::Listener& l) { l.TrackDisplayChanged(); });
    }
    void TrackControlResized() override
    {
        m_listeners.callListeners([](IdeaPage::Listener& l) { l.TrackControlResized(); });
    }

    IdeaComponent m_page;
};

// The IdeaSpace library in the slot of display mode 0.
class IdeaSpaceSlot : public IdeaSpacePage, private IdeaSpaceComponent::Listener
{
public:
    // Same pattern as the idea slot: the library's callbacks for new, selected, loaded and
    // property-page ideas are relayed to the IdeaSpacePage listeners.
    IdeaSpaceSlot()
    {
        addAndMakeVisible(m_page);
        m_page.addListener(this);
    }
    ~IdeaSpaceSlot() override { m_page.removeListener(this); }

    void SetController(ITDController* controller) override { m_page.SetController(controller); }
    void SetSelectedIdea(const juce::Uuid& uuid) override { m_page.SetSelectedIdea(uuid); }
    juce::Uuid GetSelectedIdea() const override { return m_page.GetSelectedIdea(); }
    bool GetIdea(const juce::Uuid& uuid, TDDatabase::IdeaProperties& record) const override
    {
        // The component's Result is turned into a bool that is true only for Ok; on any other
        // result the record holds whatever the component left in it.
        return m_page.GetIdea(uuid, record) == Ok;
    }
    void UpdateIdea(const TDDatabase::IdeaProperties& record) override { m_page.UpdateIdea(record); }
    void StartIdeaSync(const juce::Uuid& uuid) override { m_page.StartIdeaSync(uuid); }
    void OnDownloadIdeaEnd(const juce::Uuid& uuid) override { m_page.OnDownloadIdeaEnd(uuid); }
    void OnUploadIdeaEnd(const juce::Uuid& uuid) override { m_page.OnUploadIdeaEnd(uuid); }
    void DatabaseUpdated() override { m_page.DatabaseUpdated(); }
    void UpdateIdeaSpace(int refresh) override
    {
        // The int is clamped to 0..2 before the cast, so no enum value outside that range is made:
        // 5 becomes 2 and -1 becomes 0.
        m_page.UpdateIdeaSpace(static_cast<IdeaSpaceComponent::Refresh>(juce::jlimit(0, 2, refresh)));
    }
    // The sync button is looked up by type inside the library component, because the slot holds no
    // member for it.
    juce::Component* GetSyncButton() override { return FindChildOfType<SyncButton>(m_page); }

    void resized() override { m_page.setBounds(getLocalBounds()); }

private:
    void NewIdea() override
    {
        m_listeners.callListeners([](IdeaSpacePage::Listener& l) { l.NewIdea(); });
    }
    void IdeaSelected(std::string name) override
    {
        // The name is captured by reference, so every listener is handed the same string.
        m_listeners.callListeners([&name](IdeaSpacePage::Listener& l) { l.IdeaSelected(name); });
    }
    void IdeaLoaded() override
    {
        m_listeners.callListeners([](IdeaSpacePage::Listener& l) { l.IdeaLoaded(); });
    }
    void PropertyPageInvoked(const juce::Uuid& uuid) override
    {
        m_listeners.callListeners([&uuid](IdeaSpacePage::Listener& l) { l.PropertyPageInvoked(uuid); });
    }
    void IdeaSpaceSearchFocusChanged(bool focused) override
    {
        m_listeners.callListeners([focused](IdeaSpacePage::Listener& l) { l.IdeaSpaceSearchFocusChanged(focused); });
    }

    IdeaSpaceComponent m_page;
};

// The sign-in panel in the slot of display mode 3.
class AccountSlot : public AccountPage, private AccountComponent::Listener
{
public:
    // The sign-in component's LogOut and ShowAccountCreate callbacks are relayed to the
    // AccountPage listeners.
    AccountSlot()
    {
        addAndMakeVisible(m_page);
        m_page.addListener(this);
    }
    ~AccountSlot() override { m_page.removeListener(this); }

    void SetController(ITDController* controller) override { m_page.SetController(controller); }
    void SetIsLoggedIn(bool loggedIn) override { m_page.SetIsLoggedIn(loggedIn); }
    void SetUsername(const std::string& name) override { m_page.SetUsername(name); }
    std::string GetUsername() const override { return m_page.GetUsername(); }
    void SetPassword(const std::string& password) override { m_page.SetPassword(password); }
    void SetBadLoginAttempt(bool bad) override { m_page.SetBadLoginAttempt(bad); }
    void ClearSpinner() override { m_page.ClearSpinner(); }
    void AccountCreateOpened() override { m_page.AccountCreateOpened(); }
    void AccountCreateClosed() override { m_page.AccountCreateClosed(); }
    void DoLogin(bool checkApproval) override { m_page.DoLogin(checkApproval); }
    TutorialControls GetTutorialControls() override
    {
        // The pointers refer to controls the slot's component owns, so they stay valid only as
        // long as the slot.
        return { &m_page, &m_page.m_passwordField, &m_page.m_signInButton, &m_page.m_forgotLink };
    }

    void resized() override { m_page.setBounds(getLocalBounds()); }

private:
    bool LogOut() override
    {
        bool signedOut = true;
        // LogOut is called before the && test, so every listener is asked even after one refuses.
        // The result is true only if all of them agree. For example, answers of true, false, true
        // give false, and no listeners at all give true.
        m_listeners.callListeners([&signedOut](AccountPage::Listener& l) { signedOut = l.LogOut() && signedOut; });
        return signedOut;
    }
    void ShowAccountCreate() override
    {
        m_listeners.callListeners([](AccountPage::Listener& l) { l.ShowAccountCreate(); });
    }

    AccountComponent m_page;
};

// The idea properties panel. The panel hides itself after Save, Cancel,
// Duplicate and the deletes; the slot follows it, so that it never stays
// over the page unseen, catching the clicks meant for the page.
class PropertiesSlot : public PropertiesPanel, private IdeaPropertiesComponent::Listener, private juce::ComponentListener
{
public:
    // The slot listens twice: once for the panel's properties callbacks, and once as a
    // ComponentListener so that it sees the panel hide itself.
    PropertiesSlot()
    {
        addAndMakeVisible(m_page);
        m_page.addListener(this);
        m_page.addComponentListener(this);
    }
    ~PropertiesSlot() override
    {
        // Both registrations made in the constructor are undone here, before the panel is
        // destroyed.
        m_page.removeComponentListener(this);
        m_page.removeListener(this);
    }

    void SetController(ITDController* controller) override { m_page.SetController(controller); }
    void SetIdea(const std::string& uuid) override { m_page.SetIdea(uuid); }
    TutorialControls GetTutorialControls() override
    {
        return { &m_page, &m_page.m_iconButton, &m_page.m_notesEditor, &m_page.m_saveButton, &m_page.m_cancelButton };
    }
    juce::Component* CreateIconPicker() override { return m_page.CreateIconPicker(); }

    void resized() override { m_page.setBounds(getLocalBounds()); }
    // The panel may have hidden itself the last time it was used; showing the slot again makes the
    // panel visible, so a reopened slot is never empty.
    void visibilityChanged() override
    {
        if (isVisible() && !m_page.isVisible())
            m_page.setVisible(true);
    }

private:
    void componentVisibilityChanged(juce::Component& component) override
    {
        // The check for the slot's own visibility means only a panel that hides itself while shown
        // pulls the slot down. Hiding the slot then calls visibilityChanged, which does nothing
        // while the slot is hidden.
        if (&component == &m_page && !m_page.isVisible() && isVisible())
            setVisible(false);
    }
    void IconSelected() override { m_listeners.callListeners([](PropertiesPanel::Listener& l) { l.IconSelected(); }); }
    void IdeaPropertiesChanged(TDDatabase::IdeaProperties record) override
    {
        m_listeners.callListeners([&record](PropertiesPanel::Listener& l) { l.IdeaPropertiesChanged(record); });
    }
    void IdeaPropertiesCanceled() override
    {
        m_listeners.callListeners([](PropertiesPanel::Listener& l) { l.IdeaPropertiesCanceled(); });
    }
    void IdeaDuplicate(juce::Uuid uuid) override
    {
        m_listeners.callListeners([&uuid](PropertiesPanel::Listener& l) { l.IdeaDuplicate(uuid); });
    }
    void IdeaDeleted(juce::Uuid uuid, bool deviceOnly) override
    {
        // The uuid and the deviceOnly flag are both captured by reference and passed unchanged to
        // each listener.
        m_listeners.callListeners([&](PropertiesPanel::Listener& l) { l.IdeaDeleted(uuid, deviceOnly); });
    }

    IdeaPropertiesComponent m_page;
};

// The settings page in the slot of display mode 2.
class SettingsSlot : public SettingsPage, private SettingsComponent::Listener
{
public:
    // The settings component's buttons for the walkthrough, audio options and info pages are
    // relayed to the SettingsPage listeners.
    SettingsSlot()
    {
        addAndMakeVisible(m_page);
        m_page.addListener(this);
    }
    ~SettingsSlot() override { m_page.removeListener(this); }

    void SetController(ITDController* controller) override { m_page.SetController(controller); }
    void SetInputEcho(bool on) override { m_page.SetInputEcho(on); }
    void ShowTutorialEntry(bool show) override { m_page.ShowTutorialEntry(show); }
    void ShowHostTimelineEntry(bool show) override { m_page.ShowHostTimelineEntry(show); }

    void resized() override { m_page.setBounds(getLocalBounds()); }

private:
    void WalkthroughRestarted() override
    {
        m_listeners.callListeners([](SettingsPage::Listener& l) { l.WalkthroughRestarted(); });
    }
    void ShowAudioOptions() override
    {
        m_listeners.callListeners([](SettingsPage::Listener& l) { l.ShowAudioOptions(); });
    }
    void ShowAbout() override
    {
        m_listeners.callListeners([](SettingsPage::Listener& l) { l.ShowAbout(); });
    }
    void ShowPrivacy() override
    {
        m_listeners.callListeners([](SettingsPage::Listener& l) { l.ShowPrivacy(); });
    }
    void ShowTerms() override
    {
        m_listeners.callListeners([](SettingsPage::Listener& l) { l.ShowTerms(); });
    }

    SettingsComponent m_page;
};

// The welcome of the first launch.
class OnboardingSlot : public OnboardingPanel, private OnboardingComponent::Listener
{
public:
    // The welcome's walkthrough and sign-in clicks are relayed to the OnboardingPanel listeners.
    OnboardingSlot()
    {
        addAndMakeVisible(m_panel);
        m_panel.addListener(this);
    }
    ~OnboardingSlot() override { m_panel.removeListener(this); }

    void resized() override { m_panel.setBounds(getLocalBounds()); }
    void SetTutorialOfferedHere(bool offered) override { m_panel.SetTutorialOfferedHere(offered); }

private:
    void WalkthroughClicked() override
    {
        m_listeners.callListeners([](OnboardingPanel::Listener& l) { l.WalkthroughClicked(); });
    }
    void OnboardingLoginClicked() override
    {
        m_listeners.callListeners([](OnboardingPanel::Listener& l) { l.OnboardingLoginClicked(); });
    }

    OnboardingComponent m_panel;
};

// The account-creation form.
class AccountCreationSlot : public AccountCreationPanel, private AccountCreationComponent::Listener
{
public:
    // Unlike the other slots, this one gets the controller at construction and has no
    // SetController, so its factory in InstallScreens takes the controller as an argument.
    explicit AccountCreationSlot(ITDController* controller) : m_form(controller)
    {
        addAndMakeVisible(m_form);
        m_form.addListener(this);
    }
    ~AccountCreationSlot() override { m_form.removeListener(this); }

    void OnAccountCreated(AccountStatus status) override { m_form.OnAccountCreated(status); }
    void UpdateLanguagesAndCountries(const std::map<int, std::string>& languages,
                                     const std::map<std::string, std::string>& countries) override
    {
        m_form.UpdateLanguagesAndCountries(languages, countries);
    }
    TutorialControls GetTutorialControls() override
    {
        return { &m_form.m_language, &m_form.m_submitButton, &m_form.m_closeButton, &m_form.m_newsletter };
    }

    void resized() override { m_form.setBounds(getLocalBounds()); }
    // Showing the slot shows the form, which asks whether the service is
    // online (offline it shows only its message) and clears its fields.
    void visibilityChanged() override { m_form.setVisible(isVisible()); }

private:
    void AccountCreatedSuccessfully(const std::string& user, const std::string& password) override
    {
        // The user name and password are captured by reference and passed to each listener
        // unchanged.
        m_listeners.callListeners([&](AccountCreationPanel::Listener& l) { l.AccountCreatedSuccessfully(user, password); });
    }
    void AccountCreateCanceled() override
    {
        m_listeners.callListeners([](AccountCreationPanel::Listener& l) { l.AccountCreateCanceled(); });
    }

    AccountCreationComponent m_form;
};
} // namespace

// Only empty factory entries are filled, so factories set beforehand are kept, and a second call
// changes nothing.
void InstallScreens()
{
    auto& parts = MainWindowParts::Get();
    if (!parts.idea)
        parts.idea = [] { return std::unique_ptr<IdeaPage>(std::make_unique<IdeaPageSlot>()); };
    if (!parts.ideaSpace)
        parts.ideaSpace = [] { return std::unique_ptr<IdeaSpacePage>(std::make_unique<IdeaSpaceSlot>()); };
    if (!parts.account)
        parts.account = [] { return std::unique_ptr<AccountPage>(std::make_unique<AccountSlot>()); };
    if (!parts.properties)
        parts.properties = [] { return std::unique_ptr<PropertiesPanel>(std::make_unique<PropertiesSlot>()); };
    if (!parts.settings)
        parts.settings = [] { return std::unique_ptr<SettingsPage>(std::make_unique<SettingsSlot>()); };
    if (!parts.onboarding)
        parts.onboarding = [] { return std::unique_ptr<OnboardingPanel>(std::make_unique<OnboardingSlot>()); };
    if (!parts.accountCreation)
        parts.accountCreation = [](ITDController* controller) {
            return std::unique_ptr<AccountCreationPanel>(std::make_unique<AccountCreationSlot>(controller));
        };
    if (!parts.infoPage)
        parts.infoPage = [](InfoPageKind kind) -> std::unique_ptr<juce::Component> {
            switch (kind)
            {
                case InfoPageKind::About:
                    return std::make_unique<AboutComponent>();
                case InfoPageKind::Privacy:
                    return std::make_unique<PrivacyComponent>();
                case InfoPageKind::Terms:
                    return std::make_unique<TermsAndConditionsComponent>();
            }
            // Reached only for a kind value outside the three listed, which gives no page.
            return nullptr;
        };
}
} // namespace td
