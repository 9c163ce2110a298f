/*
 * Runs the Account page's sign-in form. The fields collect a name and a password, DoLogin hands
 * them to the controller's cloud client and shows a spinner, and the owner later reports the
 * outcome through SetIsLoggedIn, SetBadLoginAttempt and ClearSpinner. Signing out and opening the
 * creation form are passed to registered Listeners, which are called newest first over a copy of
 * the list. The password stays in m_password only between reading a field and handing it on, and
 * it is zeroed after each use and on destruction. Without a started controller, only the
 * forgotten-password link responds.
 */
#include "UI/Browser/AccountComponent.h"

#include "Controller/ITDController.h"
#include "UI/Main/KitPickers.h"
#include "UI/Main/Palette.h"
#include "UI/Main/TidemarkLookAndFeel.h"
#include "UI/Main/WebLinks.h"

#include <algorithm>

namespace td
{
AccountComponent::AccountComponent()
{
    m_title.setText("Tidemark Account", juce::dontSendNotification);
    m_title.setFont(juce::Font(28.0f));
    m_title.setColour(juce::Label::textColourId, kColorText);
    m_title.setJustificationType(juce::Justification::centred);

    // Hidden until SetBadLoginAttempt(true); resized places it between the password field and the
    // sign-in button.
    m_badLogin.setText("Login failed.  Bad username or password.", juce::dontSendNotification);
    m_badLogin.setColour(juce::Label::textColourId, juce::Colours::red);
    m_badLogin.setJustificationType(juce::Justification::centred);

    StyleFormField(m_usernameField, "Username");
    StyleFormField(m_passwordField, "Password");

    // The link never opens an address by itself: clicks go through
    // OpenWebPage (see buttonClicked).
    m_forgotLink.setButtonText("Forgot password?");
    m_forgotLink.setColour(juce::HyperlinkButton::textColourId, kColorText);

    // The static labels and buttons are cached as images and take the look's effect, if it
    // supplies one; the bad-login label takes the alternative effect instead.
    for (juce::Component* c : std::initializer_list<juce::Component*> { &m_title, &m_badLogin, &m_forgotLink, &m_createAccountButton })
        c->setBufferedToImage(true);
    if (auto* effect = TidemarkLookAndFeel::GetImageEffectFor(*this))
        for (juce::Component* c : std::initializer_list<juce::Component*> { &m_title, &m_forgotLink, &m_createAccountButton })
            c->setComponentEffect(effect);
    if (auto* alt = TidemarkLookAndFeel::GetAltImageEffectFor(*this))
        m_badLogin.setComponentEffect(alt);

    m_usernameField.addListener(this);
    m_passwordField.addListener(this);
    m_signInButton.addListener(this);
    m_createAccountButton.addListener(this);
    m_forgotLink.addListener(this);

    // Every child is added visible, then the bad-login label is hidden again until a failed
    // attempt.
    for (juce::Component* c : std::initializer_list<juce::Component*> { &m_title, &m_badLogin, &m_usernameField, &m_passwordField,
                                                                         &m_signInButton, &m_forgotLink, &m_createAccountButton })
        addAndMakeVisible(c);
    m_badLogin.setVisible(false);
    m_signInButton.setButtonText("Sign in");
}

AccountComponent::~AccountComponent()
{
    // Component effects are held by raw pointer, not owned, so they are detached before the
    // children are destroyed.
    for (juce::Component* c : std::initializer_list<juce::Component*> { &m_title, &m_badLogin, &m_forgotLink, &m_createAccountButton })
        c->setComponentEffect(nullptr);
    m_usernameField.removeListener(this);
    m_passwordField.removeListener(this);
    ClearSecret(m_password);
}

// Writes zero over every byte through a volatile pointer so the stores are not dropped as dead,
// then empties the string.
void AccountComponent::ClearSecret(std::string& secret)
{
    volatile char* p = secret.data();
    for (size_t i = 0; i < secret.size(); ++i)
        p[i] = 0;
    secret.clear();
}

// Null and duplicate listeners are ignored, so each registered listener is called once per event.
void AccountComponent::addListener(Listener* listener)
{
    if (listener != nullptr && std::find(m_listeners.begin(), m_listeners.end(), listener) == m_listeners.end())
        m_listeners.push_back(listener);
}

// Removing a listener that was never added changes nothing.
void AccountComponent::removeListener(Listener* listener)
{
    m_listeners.erase(std::remove(m_listeners.begin(), m_listeners.end(), listener), m_listeners.end());
}

template <typename Fn>
void AccountComponent::CallListeners(Fn&& fn)
{
    // Iterates a copy, so a listener may add or remove listeners during its call; the most
    // recently added listener is called first.
    const auto listeners = m_listeners;
    for (auto it = listeners.rbegin(); it != listeners.rend(); ++it)
        fn(*it);
}

// Sets the field with notification, so textEditorTextChanged runs and re-enables the sign-in
// button.
void AccountComponent::SetUsername(const std::string& name)
{
    m_username = name;
    m_usernameField.setText(juce::String::fromUTF8(name.c_str()), true);
}

void AccountComponent::SetPassword(const std::string& password)
{
    m_password = password;
    m_passwordField.setText(juce::String::fromUTF8(password.c_str()), true);
}

// Does nothing when the state is unchanged. Signing in greys out and locks both fields, masks the
// password as six fixed stars and hides the forgot and create links. Signing out restores the
// colours, empties the password and shows the links again. The username is cleared and set back so
// that it is redrawn in the colour just set.
void AccountComponent::SetIsLoggedIn(bool loggedIn)
{
    if (loggedIn == m_bLoggedIn)
        return;
    m_bLoggedIn = loggedIn;
    const auto user = m_usernameField.getText();
    if (loggedIn)
    {
        m_usernameField.setEnabled(false);
        m_usernameField.applyColourToAllText(kColorText.withAlpha(0.5f));
        m_usernameField.setColour(juce::TextEditor::textColourId, kColorText.withAlpha(0.5f));
        m_usernameField.setText({}, true);
        m_usernameField.setText(user, true);
        m_passwordField.setEnabled(false);
        m_passwordField.setColour(juce::TextEditor::textColourId, kColorText.withAlpha(0.5f));
        m_passwordField.setText("******", true);
        m_signInButton.setButtonText("Sign out");
        m_forgotLink.setVisible(false);
        m_createAccountButton.setVisible(false);
    }
    else
    {
        m_usernameField.setEnabled(true);
        m_usernameField.setColour(juce::TextEditor::textColourId, kColorText);
        m_usernameField.setColour(juce::TextEditor::backgroundColourId, kColorBackground);
        m_usernameField.setText({}, true);
        m_usernameField.setText(user, true);
        m_passwordField.setEnabled(true);
        m_passwordField.setColour(juce::TextEditor::textColourId, kColorText);
        m_passwordField.setColour(juce::TextEditor::backgroundColourId, kColorBackground);
        m_passwordField.setText({}, true);
        m_signInButton.setButtonText("Sign in");
        m_forgotLink.setVisible(true);
        m_createAccountButton.setVisible(true);
    }
    resized();
}

// A bad attempt shows the message and disables sign-in until a field is edited
// (textEditorTextChanged). The panel's state follows the flag: true leaves it signed out, and
// false switches it to the signed-in look.
void AccountComponent::SetBadLoginAttempt(bool bad)
{
    if (bad)
    {
        m_badLogin.setVisible(true);
        m_signInButton.setEnabled(false);
    }
    else
    {
        m_badLogin.setVisible(false);
    }
    SetIsLoggedIn(!bad);
}

// Trims the typed name and writes it back without notification. checkApproval is passed to the
// cloud client unchanged. The spinner covers the whole panel (see resized) until ClearSpinner is
// called; with no controller or cloud client nothing is sent and the spinner stays.
void AccountComponent::DoLogin(bool checkApproval)
{
    m_username = m_usernameField.getText().trim().toStdString();
    m_usernameField.setText(juce::String::fromUTF8(m_username.c_str()), false);
    m_password = m_passwordField.getText().toStdString();
    if (m_badLogin.isVisible())
        m_badLogin.setVisible(false);

    m_pSpinner = std::make_unique<SpinnerComponent>();
    addAndMakeVisible(*m_pSpinner);
    resized();

    if (m_pController != nullptr)
        if (auto* cloud = m_pController->GetCloudSyncController())
            cloud->LogIn(m_username, m_password, checkApproval);
    // The cloud client has its copy; this panel keeps none.
    ClearSecret(m_password);
}

// Does nothing when no spinner is shown.
void AccountComponent::ClearSpinner()
{
    if (m_pSpinner != nullptr)
    {
        removeChildComponent(m_pSpinner.get());
        m_pSpinner.reset();
    }
}

// Hides only the two fields while the creation form is open; AccountCreateClosed shows them again.
void AccountComponent::AccountCreateOpened()
{
    m_usernameField.setVisible(false);
    m_passwordField.setVisible(false);
}

void AccountComponent::AccountCreateClosed()
{
    m_usernameField.setVisible(true);
    m_passwordField.setVisible(true);
}

// The forgotten-password link is answered before the controller check, so it works with no
// controller; every other button needs a started controller.
void AccountComponent::buttonClicked(juce::Button* button)
{
    if (button == &m_forgotLink)
    {
        OpenWebPage(kLostPasswordUrl);
        return;
    }
    if (m_pController == nullptr || !m_pController->HasControllerStarted())
        return;
    if (button == &m_signInButton)
    {
        if (!m_bLoggedIn)
        {
            DoLogin(true);
            return;
        }
        // Sign-out is refused while the cloud client reports syncing for the null uuid, and the
        // panel stays signed in.
        auto* cloud = m_pController->GetCloudSyncController();
        if (cloud != nullptr && cloud->IsSyncing(juce::Uuid::null()))
        {
            m_pController->ShowMessageBox(ITDController::Message, juce::MessageBoxIconType::WarningIcon, "Cloud Sync active",
                                          "Cannot log out while Cloud Sync is in progress. Please retry again after sync completes.",
                                          nullptr);
            return;
        }
        ClearSecret(m_password);
        bool signedOut = true;
        // LogOut is evaluated before the &&, so every listener is asked even after one has failed.
        // Example: answers true then false leave signedOut false, and the panel stays signed in.
        CallListeners([&signedOut](Listener* l) { signedOut = l->LogOut() && signedOut; });
        if (!signedOut)
            return;
        SetIsLoggedIn(false);
        repaint();
    }
    else if (button == &m_createAccountButton)
    {
        CallListeners([](Listener* l) { l->ShowAccountCreate(); });
    }
}

// Return in the name field moves focus to the password field. Return in the password field signs
// in only if the button is enabled, meaning it is not blocked by a failed attempt; the stored
// password is zeroed afterwards.
void AccountComponent::textEditorReturnKeyPressed(juce::TextEditor& editor)
{
    if (&editor == &m_usernameField)
    {
        m_username = m_usernameField.getText().trim().toStdString();
        m_passwordField.grabKeyboardFocus();
    }
    else if (&editor == &m_passwordField)
    {
        m_password = m_passwordField.getText().toStdString();
        if (m_signInButton.isEnabled())
            buttonClicked(&m_signInButton);
        ClearSecret(m_password);
    }
}

void AccountComponent::textEditorTextChanged(juce::TextEditor&)
{
    if (!m_signInButton.isEnabled())
        m_signInButton.setEnabled(true);
}

// A click on the panel's own background takes keyboard focus away from whichever of its fields
// holds it.
void AccountComponent::mouseDown(const juce::MouseEvent&)
{
    if (auto* focused = juce::Component::getCurrentlyFocusedComponent())
        if (isParentOf(focused))
            focused->giveAwayKeyboardFocus();
}

// Showing the panel again drops a stale bad-login message.
void AccountComponent::setVisible(bool shouldBeVisible)
{
    if (shouldBeVisible)
        m_badLogin.setVisible(false);
    juce::Component::setVisible(shouldBeVisible);
}

void AccountComponent::paint(juce::Graphics& g)
{
    g.fillAll(kColorBackground);
}

// Centres a column that is 70% of the width, capped at 350. Example 400x500: the column is 280
// wide, the title fills 0–75, the name field sits at x 60 and y 75, the password at y 110, the
// bad-login line at 135–160, and sign-in at max(100+45, 165) = 165 with the link 8 below it.
void AccountComponent::resized()
{
    const auto b = getLocalBounds();
    const int x = b.getX(), y = b.getY(), W = b.getWidth(), H = b.getHeight();
    const int c = std::min((int) (0.7 * W), 350);
    m_usernameField.setBounds(x + W / 2 - (int) (0.5 * c), y + (int) (0.15 * H), c, 25);
    const int titleTop = std::min(y, m_usernameField.getY());
    m_title.setBounds(x, titleTop, W, std::max(0, m_usernameField.getY() - titleTop));
    m_passwordField.setBounds(m_usernameField.getX(), m_usernameField.getBottom() + 10, c, 25);
    m_badLogin.setBounds(x + W / 2 - (int) (0.5 * m_passwordField.getWidth()), m_passwordField.getBottom(),
                         m_passwordField.getWidth(), 25);
    // Below the bad-login line, which would otherwise cover its top.
    m_signInButton.setBounds(x + W / 2 - 60, std::max(m_usernameField.getBottom() + 45, m_badLogin.getBottom() + 5), 120, 40);
    m_forgotLink.setBounds(x + W / 2 - 60, m_signInButton.getBottom() + 8, 120, 20);
    // The create button keeps to the bottom-right corner with a 5-pixel margin.
    m_createAccountButton.setBounds(x + W - 5 - 120, y + H - 40 - 5, 120, 40);
    // The spinner covers the whole panel while a sign-in is pending.
    if (m_pSpinner != nullptr)
        m_pSpinner->setBounds(b);
}
} // namespace td
