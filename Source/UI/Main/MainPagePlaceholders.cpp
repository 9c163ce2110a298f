/*
 * Builds the pages and panels of the main window and gives each a painted line of text.
 * MainWindowParts is one shared object holding optional factory functions: each Make call uses the
 * factory that is set, or else builds the matching Placeholder class. The Placeholder pages keep
 * what the window tells them in public fields and counters, and their Report methods send listener
 * events as if the user had acted. An info page's Close button only hides it.
 */
#include "UI/Main/MainPagePlaceholders.h"

#include "Controller/ITDController.h"
#include "UI/Main/Palette.h"

namespace td
{
// fillAll paints the whole clip region, not just `area`; the text is inset 16 px on every side and
// may use up to four lines.
void PaintPlaceholder(juce::Graphics& g, juce::Rectangle<int> area, const juce::String& text)
{
    g.fillAll(kColorBackground);
    g.setColour(kColorText.withAlpha(0.75f));
    g.setFont(juce::Font(18.0f));
    // Wrapped onto more lines rather than squeezed.
    g.drawFittedText(text, area.reduced(16), juce::Justification::centred, 4, 1.0f);
}

//==============================================================================
MainWindowParts& MainWindowParts::Get()
{
    // A function-local static, so every caller gets the same object, built on the first call.
    static MainWindowParts parts;
    return parts;
}

std::unique_ptr<IdeaSpacePage> MainWindowParts::MakeIdeaSpace() const
{
    // An empty std::function counts as unset, so the placeholder is built; the other Make
    // functions below follow the same rule.
    return ideaSpace ? ideaSpace() : std::make_unique<PlaceholderIdeaSpacePage>();
}

std::unique_ptr<IdeaPage> MainWindowParts::MakeIdea() const
{
    return idea ? idea() : std::make_unique<PlaceholderIdeaPage>();
}

std::unique_ptr<AccountPage> MainWindowParts::MakeAccount() const
{
    return account ? account() : std::make_unique<PlaceholderAccountPage>();
}

std::unique_ptr<SettingsPage> MainWindowParts::MakeSettings() const
{
    return settings ? settings() : std::make_unique<PlaceholderSettingsPage>();
}

std::unique_ptr<PropertiesPanel> MainWindowParts::MakeProperties() const
{
    return properties ? properties() : std::make_unique<PlaceholderPropertiesPanel>();
}

std::unique_ptr<OnboardingPanel> MainWindowParts::MakeOnboarding() const
{
    return onboarding ? onboarding() : std::make_unique<PlaceholderOnboardingPanel>();
}

std::unique_ptr<AccountCreationPanel> MainWindowParts::MakeAccountCreation(ITDController* controller) const
{
    // Only the account-creation factory is handed the controller; the placeholder is built without
    // it.
    return accountCreation ? accountCreation(controller) : std::make_unique<PlaceholderAccountCreationPanel>();
}

std::unique_ptr<juce::Component> MainWindowParts::MakeInfoPage(InfoPageKind kind) const
{
    return infoPage ? infoPage(kind) : std::make_unique<PlaceholderInfoPage>(kind);
}

//==============================================================================
PlaceholderIdeaSpacePage::PlaceholderIdeaSpacePage()
{
    // The anchor ignores mouse clicks, so they reach the page below it; it only marks where a
    // notice points.
    syncAnchor.setInterceptsMouseClicks(false, false);
    addAndMakeVisible(syncAnchor);
    // Clicking the button does not take keyboard focus.
    newIdea.setWantsKeyboardFocus(false);
    newIdea.onClick = [this] { ReportNewIdea(); };
    addAndMakeVisible(newIdea);
}

bool PlaceholderIdeaSpacePage::GetIdea(const juce::Uuid& uuid, TDDatabase::IdeaProperties& record) const
{
    // On a miss it returns false and leaves `record` unchanged.
    const auto it = records.find(uuid);
    if (it == records.end())
        return false;
    record = it->second;
    return true;
}

void PlaceholderIdeaSpacePage::UpdateIdea(const TDDatabase::IdeaProperties& record)
{
    // The key is parsed from the record's uuid string, so a second record with the same uuid
    // replaces the first.
    records[juce::Uuid(juce::String(record.uuid))] = record;
}

void PlaceholderIdeaSpacePage::ReportNewIdea()
{
    // Every registered listener hears the event, in the list's order.
    m_listeners.callListeners([](Listener& l) { l.NewIdea(); });
}

void PlaceholderIdeaSpacePage::ReportIdeaSelected(const std::string& name)
{
    m_listeners.callListeners([&name](Listener& l) { l.IdeaSelected(name); });
}

void PlaceholderIdeaSpacePage::ReportSearchFocus(bool focused)
{
    m_listeners.callListeners([focused](Listener& l) { l.IdeaSpaceSearchFocusChanged(focused); });
}

void PlaceholderIdeaSpacePage::paint(juce::Graphics& g)
{
    PaintPlaceholder(g, getLocalBounds(), "IdeaSpace: the library of your ideas will be here.");
}

void PlaceholderIdeaSpacePage::resized()
{
    // Where the library's sync button will sit: the top right corner.
    syncAnchor.setBounds(std::max(0, getWidth() - 56), 8, 48, 48);
    // The button is 160 wide (or the page's width if narrower), 40 high, and 60 px below centre:
    // on a 320x480 page it spans x 80 to 240 and y 280 to 320.
    newIdea.setBounds(getLocalBounds().withSizeKeepingCentre(std::min(160, getWidth()), 40).translated(0, 60));
}

//==============================================================================
PlaceholderIdeaPage::PlaceholderIdeaPage() = default;

PlaceholderIdeaPage::~PlaceholderIdeaPage() = default;

void PlaceholderIdeaPage::addButtons(juce::Button* fx, juce::Button* mixer, juce::Button* metronome,
                                     juce::Button* bounce)
{
    // The slot order (fx, mixer, metronome, bounce) is the order CloseSettingsPages walks them.
    buttons[0] = fx;
    buttons[1] = mixer;
    buttons[2] = metronome;
    buttons[3] = bounce;
}

void PlaceholderIdeaPage::FocusTrackChanged(int newFocus, int oldFocus)
{
    // Counted on every call, even when the values repeat.
    focus = newFocus;
    previousFocus = oldFocus;
    ++focusChanges;
}

void PlaceholderIdeaPage::ShowWaitScreen(bool show)
{
    // Hiding deletes the wait screen; showing again always replaces it with a fresh one.
    if (!show)
    {
        waitScreen.reset();
        return;
    }
    waitScreen = std::make_unique<CloudSyncWaitComponent>(nullptr);
    waitScreen->AllowCancel(false);
    addAndMakeVisible(*waitScreen);
    // It covers the whole page, and resized keeps it that way.
    waitScreen->setBounds(getLocalBounds());
}

void PlaceholderIdeaPage::SetPosition(const Time& p, bool animate)
{
    position = p;
    lastMoveAnimated = animate;
    // Counts every move, animated or not.
    ++positionMoves;
}

void PlaceholderIdeaPage::CloseSettingsPages()
{
    ++closes;
    // Toggles are cleared without notification, so no click handler or listener runs; slots are
    // null until addButtons fills them and are skipped.
    for (auto* b : buttons)
        if (b != nullptr)
            b->setToggleState(false, juce::dontSendNotification);
}

void PlaceholderIdeaPage::paint(juce::Graphics& g)
{
    PaintPlaceholder(g, getLocalBounds(),
                     loaded ? "Idea: the tracks of the open idea will be here."
                            : "Idea: open an idea to see its tracks here.");
}

void PlaceholderIdeaPage::resized()
{
    if (waitScreen != nullptr)
        waitScreen->setBounds(getLocalBounds());
}

//==============================================================================
void PlaceholderAccountPage::DoLogin(bool)
{
    // Only counts the calls; the approval flag is ignored.
    ++logins;
}

bool PlaceholderAccountPage::ReportLogOut()
{
    bool signedOut = true;
    // LogOut runs on every listener even after one says no, because it is evaluated before the
    // AND; with no listeners the result is true.
    m_listeners.callListeners([&signedOut](Listener& l) { signedOut = l.LogOut() && signedOut; });
    return signedOut;
}

void PlaceholderAccountPage::ReportShowAccountCreate()
{
    m_listeners.callListeners([](Listener& l) { l.ShowAccountCreate(); });
}

void PlaceholderAccountPage::paint(juce::Graphics& g)
{
    // The username is held as UTF-8 bytes and converted for drawing.
    PaintPlaceholder(g, getLocalBounds(),
                     loggedIn ? "Account: signed in as " + juce::String::fromUTF8(username.c_str()) + "."
                              : "Account: signing in to the cloud will be here.");
}

void PlaceholderSettingsPage::ReportShowAbout()
{
    m_listeners.callListeners([](Listener& l) { l.ShowAbout(); });
}

void PlaceholderSettingsPage::paint(juce::Graphics& g)
{
    PaintPlaceholder(g, getLocalBounds(), "Settings: the plug-in's settings will be here.");
}

void PlaceholderPropertiesPanel::ReportChanged(const TDDatabase::IdeaProperties& record)
{
    m_listeners.callListeners([&record](Listener& l) { l.IdeaPropertiesChanged(record); });
}

void PlaceholderPropertiesPanel::ReportDuplicate(const juce::Uuid& uuid)
{
    m_listeners.callListeners([&uuid](Listener& l) { l.IdeaDuplicate(uuid); });
}

void PlaceholderPropertiesPanel::paint(juce::Graphics& g)
{
    // A 1 px frame sets the panel apart from the page it lies over.
    g.fillAll(kColorWindowBackground);
    g.setColour(kColorText);
    g.drawRect(getLocalBounds(), 1);
    g.setFont(juce::Font(18.0f));
    g.drawFittedText("Idea properties: name, notes, colour and tags will be here.", getLocalBounds().reduced(16),
                     juce::Justification::centred, 4);
}

PlaceholderOnboardingPanel::PlaceholderOnboardingPanel()
{
    start.setWantsKeyboardFocus(false);
    // Pressing the button is reported as WalkthroughClicked to every listener.
    start.onClick = [this] { m_listeners.callListeners([](Listener& l) { l.WalkthroughClicked(); }); };
    addAndMakeVisible(start);
}

void PlaceholderOnboardingPanel::resized()
{
    // Same sizing as the New Idea button but 70 px below centre: on 320x480 it spans y 290 to 330.
    start.setBounds(getLocalBounds().withSizeKeepingCentre(std::min(160, getWidth()), 40).translated(0, 70));
}

void PlaceholderOnboardingPanel::ReportLogin()
{
    m_listeners.callListeners([](Listener& l) { l.OnboardingLoginClicked(); });
}

void PlaceholderOnboardingPanel::paint(juce::Graphics& g)
{
    PaintPlaceholder(g, getLocalBounds(), "Welcome to Tidemark: the first-launch welcome will be here.");
}

void PlaceholderAccountCreationPanel::OnAccountCreated(AccountStatus status)
{
    // Kept as an int; it stays -2 until the first call.
    lastStatus = static_cast<int>(status);
}

void PlaceholderAccountCreationPanel::UpdateLanguagesAndCountries(const std::map<int, std::string>& languages,
                                                                  const std::map<std::string, std::string>& countries)
{
    // Only the counts are kept; the entries themselves are dropped.
    languageCount = languages.size();
    countryCount = countries.size();
}

void PlaceholderAccountCreationPanel::ReportCreated(const std::string& user, const std::string& password)
{
    m_listeners.callListeners([&](Listener& l) { l.AccountCreatedSuccessfully(user, password); });
}

void PlaceholderAccountCreationPanel::ReportCanceled()
{
    m_listeners.callListeners([](Listener& l) { l.AccountCreateCanceled(); });
}

void PlaceholderAccountCreationPanel::paint(juce::Graphics& g)
{
    PaintPlaceholder(g, getLocalBounds(), "Create an account: the form will be here.");
}

//==============================================================================
PlaceholderInfoPage::PlaceholderInfoPage(InfoPageKind k) : kind(k)
{
    addAndMakeVisible(close);
    // Close only hides the page; it is not deleted here.
    close.onClick = [this] { setVisible(false); };
}

void PlaceholderInfoPage::paint(juce::Graphics& g)
{
    g.fillAll(kColorWindowBackground);
    g.setColour(kColorText);
    g.drawRect(getLocalBounds(), 1);
    // Any kind other than About or Privacy draws the terms text.
    const char* what = kind == InfoPageKind::About     ? "About Tidemark: version and credits will be here."
                       : kind == InfoPageKind::Privacy ? "Privacy: the privacy notice will be here."
                                                       : "Terms: the terms of use will be here.";
    g.setFont(juce::Font(18.0f));
    // The bottom 60 px are left free for the Close button's row.
    g.drawFittedText(what, getLocalBounds().reduced(16).withTrimmedBottom(60), juce::Justification::centred, 4);
}

void PlaceholderInfoPage::resized()
{
    // The bottom 54 px strip shrinks by 10 to 34 px high, with a 120 wide button centred in it: on
    // a 320x480 page, x 100 to 220, y 436 to 470.
    close.setBounds(getLocalBounds().removeFromBottom(54).reduced(10).withSizeKeepingCentre(120, 34));
}
} // namespace td
