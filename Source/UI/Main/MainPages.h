#pragma once

// The pages and panels the main window shows, as the main window sees them.
//
// The main window owns one page of each kind and a few panels it opens on
// demand. It reaches them only through the classes below; each page reports
// what the user does through its nested Listener, which the main window
// implements. The screens that fill these slots live in their own libraries
// (the idea page, the IdeaSpace browser, the panels) and derive from these
// classes; the main window gets them from MainWindowParts, a set of factories
// that the plug-in editor fills before it makes its first window:
//
//   td::MainWindowParts::Get().ideaSpace = [] { return std::make_unique<IdeaSpaceComponent>(); };
//
// A slot whose factory is left empty is filled by a placeholder page
// (MainPagePlaceholders.h) that says what will be there.
//
// All of it is message-thread only. Listener lists tell the most recently
// added listener first; adding a listener twice adds it once.

#include "Database/IdeaProperties.h"
#include "Engine/TimeValues.h"
#include "UI/Main/ListenerCalls.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <map>
#include <memory>
#include <string>

namespace td
{
class ITDController;
enum class AccountStatus : int;

// Listener plumbing shared by the page bases.
template <typename ListenerType>
class PageListeners
{
public:
    void addListener(ListenerType* listener)
    {
        if (listener != nullptr && !m_listeners.contains(listener))
            m_listeners.add(listener);
    }
    void removeListener(ListenerType* listener) { m_listeners.remove(listener); }
    int getNumListeners() const { return m_listeners.size(); }

    // Tells every listener, the most recently added first.
    template <typename Callback>
    void callListeners(Callback&& callback)
    {
        td::ui::CallListeners(m_listeners, std::forward<Callback>(callback));
    }

private:
    juce::ListenerList<ListenerType> m_listeners;
};

//==============================================================================
// Display mode 0: the library of ideas.
class IdeaSpacePage : public juce::Component
{
public:
    class Listener
    {
    public:
        virtual ~Listener() = default;
        virtual void NewIdea() = 0;
        virtual void IdeaSelected(std::string name) = 0;
        // A click on the tile that was already selected.
        virtual void IdeaLoaded() = 0;
        virtual void PropertyPageInvoked(const juce::Uuid& uuid) = 0;
        virtual void IdeaSpaceSearchFocusChanged(bool focused) = 0;
    };

    void addListener(Listener* l) { m_listeners.addListener(l); }
    void removeListener(Listener* l) { m_listeners.removeListener(l); }

    virtual void SetController(ITDController* controller) = 0;
    virtual void SetSelectedIdea(const juce::Uuid& uuid) = 0;
    virtual juce::Uuid GetSelectedIdea() const = 0;
    // The listed record of an idea; false when the idea is not listed.
    virtual bool GetIdea(const juce::Uuid& uuid, TDDatabase::IdeaProperties& record) const = 0;
    virtual void UpdateIdea(const TDDatabase::IdeaProperties& record) = 0;
    // Sync marks on the tiles (the null uuid: all of them).
    virtual void StartIdeaSync(const juce::Uuid& uuid) = 0;
    virtual void OnDownloadIdeaEnd(const juce::Uuid& uuid) = 0;
    virtual void OnUploadIdeaEnd(const juce::Uuid& uuid) = 0;
    // The library changed: list the ideas again.
    virtual void DatabaseUpdated() = 0;
    // 0 lay the tiles out again, 1 query the library again, 2 retire all tiles.
    virtual void UpdateIdeaSpace(int refresh) = 0;
    // The cloud sync button, anchor of the notices at the sync location;
    // null when the page has none.
    virtual juce::Component* GetSyncButton() = 0;

protected:
    PageListeners<Listener> m_listeners;
};

//==============================================================================
// Display mode 1: the open idea with its tracks and slide-in panels.
class IdeaPage : public juce::Component
{
public:
    class Listener
    {
    public:
        virtual ~Listener() = default;
        virtual void OpenTrack(int track) = 0;
        virtual void TrackDisplayChanged() = 0;
        virtual void TrackControlResized() = 0;
    };

    void addListener(Listener* l) { m_listeners.addListener(l); }
    void removeListener(Listener* l) { m_listeners.removeListener(l); }

    virtual void SetController(ITDController* controller) = 0;
    // The top bar's four buttons, which the page listens to and which open
    // its panels: effects, mixer, metronome, bounce.
    virtual void addButtons(juce::Button* fx, juce::Button* mixer, juce::Button* metronome, juce::Button* bounce) = 0;
    virtual void OnModelLoaded() = 0;
    virtual void UnloadModel() = 0;
    virtual void FocusTrackChanged(int newFocus, int oldFocus) = 0;
    virtual void SetIsRecording(bool recording) = 0;
    // The cloud-sync wait overlay over the page.
    virtual void ShowWaitScreen(bool show) = 0;
    virtual void SetLandscapeMode(bool landscape) = 0;
    virtual bool IsLandscapeMode() const = 0;
    // The playhead: moved without animation when `animate` is false.
    virtual void SetPosition(const Time& position, bool animate) = 0;
    virtual void SetisPlaying(bool playing) = 0;
    // The track views read the engine's state again.
    virtual void RefreshState() = 0;
    // Closes the slide-in panels and releases the top bar's buttons.
    virtual void CloseSettingsPages() = 0;
    virtual void SetTrackFxVisible(bool visible) = 0;
    // The effect panels' preset selectors back to their defaults; 0.
    virtual int DefaultsRestored() = 0;
    // The tracks' clips changed (a merge): the track views draw everything
    // again, not only what scrolled into view.
    virtual void TracksChanged() { repaint(); }
    // The handle of a track (0-based) in the track view now in use, which
    // the guided tutorial points at; null when the view has no such track.
    virtual juce::Button* GetTrackHandle(int /*track*/) { return nullptr; }

protected:
    PageListeners<Listener> m_listeners;
};

//==============================================================================
// Display mode 3: sign-in and the signed-in account.
class AccountPage : public juce::Component
{
public:
    class Listener
    {
    public:
        virtual ~Listener() = default;
        // True once signed out; false when it was not done (the open idea
        // could not be saved; the user was told).
        [[nodiscard]] virtual bool LogOut() = 0;
        virtual void ShowAccountCreate() = 0;
    };

    void addListener(Listener* l) { m_listeners.addListener(l); }
    void removeListener(Listener* l) { m_listeners.removeListener(l); }

    virtual void SetController(ITDController* controller) = 0;
    virtual void SetIsLoggedIn(bool loggedIn) = 0;
    virtual void SetUsername(const std::string& name) = 0;
    // The user name as entered on the panel.
    virtual std::string GetUsername() const = 0;
    virtual void SetPassword(const std::string& password) = 0;
    virtual void SetBadLoginAttempt(bool bad) = 0;
    virtual void ClearSpinner() = 0;
    // The account-creation form opened or closed over the panel.
    virtual void AccountCreateOpened() = 0;
    virtual void AccountCreateClosed() = 0;
    virtual void DoLogin(bool checkApproval) = 0;

    // What the guided tutorial points at on the sign-in panel (nulls when
    // the page has no such control).
    struct TutorialControls
    {
        juce::Component* panel = nullptr;
        juce::TextEditor* password = nullptr;
        juce::Button* signIn = nullptr;
        juce::Component* forgotLink = nullptr;
    };
    virtual TutorialControls GetTutorialControls() { return {}; }

protected:
    PageListeners<Listener> m_listeners;
};

//==============================================================================
// Display mode 2: settings.
class SettingsPage : public juce::Component
{
public:
    class Listener
    {
    public:
        virtual ~Listener() = default;
        virtual void WalkthroughRestarted() = 0;
        virtual void ShowAudioOptions() = 0;
        virtual void ShowAbout() = 0;
        virtual void ShowPrivacy() = 0;
        virtual void ShowTerms() = 0;
    };

    void addListener(Listener* l) { m_listeners.addListener(l); }
    void removeListener(Listener* l) { m_listeners.removeListener(l); }

    virtual void SetController(ITDController* controller) = 0;
    // The input-echo switch, set without notification.
    virtual void SetInputEcho(bool on) = 0;
    // Shows or hides the entry that starts the guided tutorial.
    virtual void ShowTutorialEntry(bool /*show*/) {}
    // Shows or hides "Follow Host Timeline" (shown at first); the stand-alone
    // program has no host timeline to follow.
    virtual void ShowHostTimelineEntry(bool /*show*/) {}

protected:
    PageListeners<Listener> m_listeners;
};

//==============================================================================
// The idea properties panel laid over the pages.
class PropertiesPanel : public juce::Component
{
public:
    class Listener
    {
    public:
        virtual ~Listener() = default;
        virtual void IdeaPropertiesChanged(TDDatabase::IdeaProperties record) = 0;
        virtual void IdeaPropertiesCanceled() = 0;
        virtual void IdeaDuplicate(juce::Uuid uuid) = 0;
        virtual void IdeaDeleted(juce::Uuid uuid, bool deviceOnly) = 0;
        virtual void IconSelected() {}
    };

    void addListener(Listener* l) { m_listeners.addListener(l); }
    void removeListener(Listener* l) { m_listeners.removeListener(l); }

    virtual void SetController(ITDController* controller) = 0;
    // Shows an idea (its uuid as text).
    virtual void SetIdea(const std::string& uuid) = 0;

    // What the guided tutorial points at on the panel (nulls when the panel
    // has no such control).
    struct TutorialControls
    {
        juce::Component* panel = nullptr;
        juce::Button* icon = nullptr;
        juce::TextEditor* notes = nullptr;
        juce::Button* save = nullptr;
        juce::Button* cancel = nullptr;
    };
    virtual TutorialControls GetTutorialControls() { return {}; }
    // The icon picker the icon button opens, made when it does not exist
    // yet; null when the panel has none.
    virtual juce::Component* CreateIconPicker() { return nullptr; }

protected:
    PageListeners<Listener> m_listeners;
};

//==============================================================================
// The welcome panel of the first launch.
class OnboardingPanel : public juce::Component
{
public:
    class Listener
    {
    public:
        virtual ~Listener() = default;
        virtual void WalkthroughClicked() = 0;
        virtual void OnboardingLoginClicked() = 0;
    };

    void addListener(Listener* l) { m_listeners.addListener(l); }
    void removeListener(Listener* l) { m_listeners.removeListener(l); }

    // The stand-alone program offers the tutorial on its own settings page:
    // the welcome then points there rather than to the stand-alone program.
    virtual void SetTutorialOfferedHere(bool /*offered*/) {}

protected:
    PageListeners<Listener> m_listeners;
};

// The account-creation form laid over the sign-in panel.
class AccountCreationPanel : public juce::Component
{
public:
    class Listener
    {
    public:
        virtual ~Listener() = default;
        virtual void AccountCreatedSuccessfully(const std::string& user, const std::string& password) = 0;
        virtual void AccountCreateCanceled() = 0;
    };

    void addListener(Listener* l) { m_listeners.addListener(l); }
    void removeListener(Listener* l) { m_listeners.removeListener(l); }

    virtual void OnAccountCreated(AccountStatus status) = 0;
    virtual void UpdateLanguagesAndCountries(const std::map<int, std::string>& languages,
                                             const std::map<std::string, std::string>& countries) = 0;

    // What the guided tutorial points at on the form (nulls when the form
    // has no such control).
    struct TutorialControls
    {
        juce::Component* language = nullptr;
        juce::Button* submit = nullptr;
        juce::Button* close = nullptr;
        // The newsletter tick box under the Language box, which the
        // tutorial's bubble keeps clear of.
        juce::Component* newsletter = nullptr;
    };
    virtual TutorialControls GetTutorialControls() { return {}; }

protected:
    PageListeners<Listener> m_listeners;
};

// The About, privacy and terms pages; each closes itself (hides) with its
// own Close button.
enum class InfoPageKind
{
    About,
    Privacy,
    Terms
};

//==============================================================================
// Where the main window gets its pages and panels. Fill the factories once
// at start-up, on the message thread, before the first window is made; an
// empty factory gives the placeholder.
struct MainWindowParts
{
    std::function<std::unique_ptr<IdeaSpacePage>()> ideaSpace;
    std::function<std::unique_ptr<IdeaPage>()> idea;
    std::function<std::unique_ptr<AccountPage>()> account;
    std::function<std::unique_ptr<SettingsPage>()> settings;
    std::function<std::unique_ptr<PropertiesPanel>()> properties;
    std::function<std::unique_ptr<OnboardingPanel>()> onboarding;
    std::function<std::unique_ptr<AccountCreationPanel>(ITDController*)> accountCreation;
    std::function<std::unique_ptr<juce::Component>(InfoPageKind)> infoPage;

    static MainWindowParts& Get();

    std::unique_ptr<IdeaSpacePage> MakeIdeaSpace() const;
    std::unique_ptr<IdeaPage> MakeIdea() const;
    std::unique_ptr<AccountPage> MakeAccount() const;
    std::unique_ptr<SettingsPage> MakeSettings() const;
    std::unique_ptr<PropertiesPanel> MakeProperties() const;
    std::unique_ptr<OnboardingPanel> MakeOnboarding() const;
    std::unique_ptr<AccountCreationPanel> MakeAccountCreation(ITDController* controller) const;
    std::unique_ptr<juce::Component> MakeInfoPage(InfoPageKind kind) const;
};
} // namespace td
