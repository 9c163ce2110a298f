/*
 * Runs the account creation form that is drawn over the browser pages. The constructor asks the
 * cloud client for countries and languages and keeps both pickers disabled under spinners until
 * UpdateLanguagesAndCountries fills them. Each setVisible(true) checks for a configured, reachable
 * service and shows either the form or an explanatory message. Every edit re-checks its own field
 * and enables Submit only when all groups are valid. Submit sends the data to the cloud client,
 * and OnAccountCreated later reports the result as a status number. After a success both buttons
 * report AccountCreatedSuccessfully; before it, the close button reports AccountCreateCanceled.
 */
#include "UI/Browser/AccountCreationComponent.h"

#include "Controller/ITDController.h"
#include "UI/Browser/BrowserModel.h"
#include "UI/Main/KitPickers.h"
#include "UI/Main/Palette.h"
#include "UI/Main/TidemarkLookAndFeel.h"

#include <algorithm>

namespace td
{
namespace
{
// The spinner shown over a picker while its list loads.
std::unique_ptr<SpinnerComponent> MakeLoadingSpinner()
{
    auto spinner = std::make_unique<SpinnerComponent>();
    spinner->m_fillSpokes = true;
    return spinner;
}
} // namespace

// Shown by SetOffline when a service is configured but cannot be reached, or when no controller or
// cloud client exists.
const char* const AccountCreationComponent::kOfflineMessage =
    "Tidemark is currently offline. Please connect to the Internet before attempting to create an account.";
// Shown instead when the cloud client reports that no service is configured.
const char* const AccountCreationComponent::kNoServiceMessage =
    "No cloud service is configured for Tidemark, so an account cannot be created. Your ideas are still recorded "
    "and kept on this computer.";

AccountCreationComponent::AccountCreationComponent(ITDController* controller) : m_pController(controller)
{
    setOpaque(true); // it paints its whole box over the pages
    StyleFormField(m_firstName, "First Name");
    StyleFormField(m_lastName, "Last Name");
    StyleFormField(m_email, "E-Mail");
    StyleFormField(m_username, "Username");
    StyleFormField(m_password, "Password");
    StyleFormField(m_confirm, "Confirm Password");
    m_country.setTextWhenNothingSelected("Country");
    m_language.setTextWhenNothingSelected("Language");
    m_submitButton.setButtonText("Submit");
    m_submitButton.setEnabled(false);
    // Nobody is signed up for mail unless they tick the box themselves.
    m_newsletter.setToggleState(false, juce::dontSendNotification);
    m_newsletter.setColour(juce::ToggleButton::textColourId, kColorText);
    m_newsletter.setColour(juce::ToggleButton::tickColourId, kColorText);
    m_newsletter.setColour(juce::ToggleButton::tickDisabledColourId, kColorText.darker(0.5f));

    m_title.setText("Create account", juce::dontSendNotification);
    m_title.setFont(juce::Font(24.0f));
    m_title.setColour(juce::Label::textColourId, kColorText);
    m_title.setJustificationType(juce::Justification::centred);
    m_successLabel.setText("Account created successfully!", juce::dontSendNotification);
    m_successLabel.setFont(juce::Font(18.0f));
    m_successLabel.setColour(juce::Label::textColourId, kColorText);
    m_successLabel.setJustificationType(juce::Justification::centred);
    m_messageLabel.setColour(juce::Label::textColourId, kColorText);
    m_messageLabel.setJustificationType(juce::Justification::centredTop);
    m_messageLabel.setMinimumHorizontalScale(1.0f);
    m_errorLabel.setColour(juce::Label::textColourId, juce::Colours::red);
    m_errorLabel.setJustificationType(juce::Justification::centredTop);

    // Text labels and pickers are cached as images and take the look's effect, if it supplies one;
    // the error label takes the alternative effect.
    for (juce::Component* c : std::initializer_list<juce::Component*> { &m_title, &m_successLabel, &m_messageLabel, &m_errorLabel,
                                                                         &m_country, &m_language })
        c->setBufferedToImage(true);
    if (auto* effect = TidemarkLookAndFeel::GetImageEffectFor(*this))
        for (juce::Component* c : std::initializer_list<juce::Component*> { &m_title, &m_successLabel, &m_messageLabel, &m_country, &m_language })
            c->setComponentEffect(effect);
    if (auto* alt = TidemarkLookAndFeel::GetAltImageEffectFor(*this))
        m_errorLabel.setComponentEffect(alt);

    // Each text field and picker reports its edits to textFieldChanged through the listener
    // callbacks below.
    for (auto* field : { &m_firstName, &m_lastName, &m_email, &m_username, &m_password, &m_confirm })
        field->addListener(this);
    m_country.addListener(this);
    m_language.addListener(this);
    m_closeButton.addListener(this);
    m_submitButton.addListener(this);

    // The form inputs, buttons and title start visible; the success, message and error labels are
    // added hidden until a state calls for them.
    for (auto* c : FormControls())
        addAndMakeVisible(c);
    addAndMakeVisible(m_closeButton);
    addAndMakeVisible(m_submitButton);
    addAndMakeVisible(m_title);
    // The title spans the close button's corner: it must not take its clicks.
    m_title.setInterceptsMouseClicks(false, false);
    addChildComponent(m_successLabel);
    addChildComponent(m_messageLabel);
    addChildComponent(m_errorLabel);

    // Without a controller nothing is fetched, and the pickers stay enabled but empty.
    if (m_pController != nullptr)
    {
        if (auto* cloud = m_pController->GetCloudSyncController())
            cloud->FetchCountriesAndLanguagesForAccountCreation();
        m_country.setEnabled(false);
        m_language.setEnabled(false);
        m_pCountrySpinner = MakeLoadingSpinner();
        m_pLanguageSpinner = MakeLoadingSpinner();
        addAndMakeVisible(*m_pCountrySpinner);
        addAndMakeVisible(*m_pLanguageSpinner);
    }
}

// Effects are held by raw pointer, not owned, so they are detached before the children are
// destroyed.
AccountCreationComponent::~AccountCreationComponent()
{
    for (juce::Component* c : std::initializer_list<juce::Component*> { &m_title, &m_successLabel, &m_messageLabel, &m_errorLabel,
                                                                         &m_country, &m_language })
        c->setComponentEffect(nullptr);
    for (auto* field : { &m_firstName, &m_lastName, &m_email, &m_username, &m_password, &m_confirm })
        field->removeListener(this);
}

// The nine inputs that are hidden while offline or after a success; the buttons, title and labels
// are not among them.
std::vector<juce::Component*> AccountCreationComponent::FormControls()
{
    return { &m_firstName, &m_lastName, &m_email, &m_username, &m_password, &m_confirm, &m_country, &m_language, &m_newsletter };
}

// Null and duplicate listeners are ignored.
void AccountCreationComponent::addListener(Listener* listener)
{
    if (listener != nullptr && std::find(m_listeners.begin(), m_listeners.end(), listener) == m_listeners.end())
        m_listeners.push_back(listener);
}

void AccountCreationComponent::removeListener(Listener* listener)
{
    m_listeners.erase(std::remove(m_listeners.begin(), m_listeners.end(), listener), m_listeners.end());
}

// Every showing starts fresh: the success state is dropped and the service is checked again.
// Example: a configured but unreachable service gives m_noService false and online false, so the
// offline message shows; an unconfigured one gives m_noService true and the no-service message.
void AccountCreationComponent::setVisible(bool shouldBeVisible)
{
    if (shouldBeVisible)
    {
        m_bCreated = false;
        m_successLabel.setVisible(false);
        m_messageLabel.setVisible(false);
        bool online = false;
        m_noService = false;
        if (m_pController != nullptr)
            if (auto* cloud = m_pController->GetCloudSyncController())
            {
                // With no service configured there is nothing to ask, and
                // the Internet is not what is missing.
                m_noService = !cloud->IsCloudServiceConfigured();
                online = !m_noService && cloud->IsCloudServerOnline();
            }
        SetOffline(!online);
    }
    juce::Component::setVisible(shouldBeVisible);
}

// Offline hides the form and Submit and shows a message. Online shows them again, empties every
// text field and restores Submit's label, which a success changes to Close. The error label is
// left as it is.
void AccountCreationComponent::SetOffline(bool offline)
{
    for (auto* c : FormControls())
        c->setVisible(!offline);
    m_submitButton.setVisible(!offline);
    m_messageLabel.setVisible(offline);
    if (offline)
    {
        m_messageLabel.setText(m_noService ? kNoServiceMessage : kOfflineMessage, juce::dontSendNotification);
    }
    else
    {
        for (auto* field : { &m_firstName, &m_lastName, &m_email, &m_username, &m_password, &m_confirm })
            field->clear();
        m_submitButton.setButtonText("Submit");
    }
}

// Countries get item ids 1, 2, … in the map's order, sorted by name, and Submit looks them up
// again by their shown name. Languages keep their own ids and skip 0, which a combo box reserves
// for no selection. The pickers are then enabled, and destroying the spinners also removes them
// from this panel.
void AccountCreationComponent::UpdateLanguagesAndCountries(const std::map<int, std::string>& languages,
                                                           const std::map<std::string, std::string>& countries)
{
    m_countries = countries;
    m_country.clear(juce::dontSendNotification);
    int id = 1;
    for (const auto& [name, code] : countries)
        m_country.addItem(juce::String::fromUTF8(name.c_str()), id++);
    m_language.clear(juce::dontSendNotification);
    for (const auto& [languageId, name] : languages)
        if (languageId != 0)
            m_language.addItem(juce::String::fromUTF8(name.c_str()), languageId);
    m_country.setEnabled(true);
    m_language.setEnabled(true);
    m_pCountrySpinner.reset();
    m_pLanguageSpinner.reset();
}

// Re-checks only the group that the named control belongs to, then enables Submit when all six
// groups are valid. The password and its confirmation only need text here; Submit checks that they
// match. Example: a first name alone leaves the names group invalid until the last name has text
// too.
void AccountCreationComponent::textFieldChanged(juce::String componentName, juce::String)
{
    if (componentName == "FN" || componentName == "LN")
        m_bNamesValid = m_firstName.getText().isNotEmpty() && m_lastName.getText().isNotEmpty();
    else if (componentName == "EM")
        m_bEmailValid = browser::IsPlausibleEmail(m_email.getText());
    else if (componentName == "UN")
        m_bUserValid = m_username.getText().isNotEmpty();
    else if (componentName == "PW" || componentName == "PC")
        m_bPasswordsValid = m_password.getText().isNotEmpty() && m_confirm.getText().isNotEmpty();
    else if (componentName == "Language")
        m_bLanguageValid = m_language.getSelectedId() != 0;
    else if (componentName == "Country")
        m_bCountryValid = m_country.getSelectedId() != 0;
    m_submitButton.setEnabled(m_bNamesValid && m_bEmailValid && m_bUserValid && m_bPasswordsValid && m_bCountryValid
                              && m_bLanguageValid);
}

void AccountCreationComponent::textEditorTextChanged(juce::TextEditor& editor)
{
    textFieldChanged(editor.getName(), editor.getText());
}

void AccountCreationComponent::comboBoxChanged(juce::ComboBox* box)
{
    textFieldChanged(box->getName(), box->getText());
}

void AccountCreationComponent::Submit()
{
    // A mismatch shows the error and returns before any spinner is shown or anything is sent.
    if (m_password.getText() != m_confirm.getText())
    {
        m_errorLabel.setText("The Password and Confirm Password fields must match, please try again.", juce::dontSendNotification);
        m_errorLabel.setVisible(true);
        return;
    }
    // The spinner covers the form until OnAccountCreated removes it; with no controller or cloud
    // client it stays.
    m_pSubmitSpinner = std::make_unique<SpinnerComponent>();
    addAndMakeVisible(*m_pSubmitSpinner);
    resized();
    if (m_errorLabel.isVisible())
        m_errorLabel.setVisible(false);
    if (m_pController == nullptr)
        return;
    auto* cloud = m_pController->GetCloudSyncController();
    if (cloud == nullptr)
        return;
    std::string code;
    // The country code is found by the picker's shown text; with no match an empty code is sent.
    const auto it = m_countries.find(m_country.getText().toStdString());
    if (it != m_countries.end())
        code = it->second;
    // The language item's id is its language id, narrowed to signed char.
    cloud->CreateAccount(m_firstName.getText().toStdString(), m_lastName.getText().toStdString(), m_email.getText().toStdString(),
                         m_username.getText().toStdString(), m_password.getText().toStdString(), code,
                         (signed char) m_language.getSelectedId(), GetNewsletterOptIn());
}

// Any other button is ignored. Listeners are called over a copy, newest first, so they may
// unregister during the call.
void AccountCreationComponent::buttonClicked(juce::Button* button)
{
    if (button != &m_submitButton && button != &m_closeButton)
        return;
    // After a success Submit reads Close, and either button hands the entered name and password to
    // the listeners.
    if (m_bCreated)
    {
        const auto user = m_username.getText().toStdString();
        const auto password = m_password.getText().toStdString();
        const auto listeners = m_listeners;
        for (auto it = listeners.rbegin(); it != listeners.rend(); ++it)
            (*it)->AccountCreatedSuccessfully(user, password);
        return;
    }
    if (button == &m_submitButton)
    {
        Submit();
    }
    else
    {
        const auto listeners = m_listeners;
        for (auto it = listeners.rbegin(); it != listeners.rend(); ++it)
            (*it)->AccountCreateCanceled();
    }
}

// Removes the submit spinner whatever the status is. Status 0 swaps the form for the success and
// instructions text and turns Submit into Close. Codes tied to a field show an error and focus
// that field. The other listed codes show a generic error. An unlisted code changes nothing beyond
// removing the spinner.
void AccountCreationComponent::OnAccountCreated(AccountStatus status)
{
    if (m_pSubmitSpinner != nullptr)
    {
        removeChildComponent(m_pSubmitSpinner.get());
        m_pSubmitSpinner.reset();
    }
    auto showError = [this](const juce::String& text, juce::Component* focus) {
        m_errorLabel.setText(text, juce::dontSendNotification);
        m_errorLabel.setVisible(true);
        // A field hidden by the success or offline state cannot take focus, so focus only moves to
        // a showing one.
        if (focus != nullptr && focus->isShowing())
            focus->grabKeyboardFocus();
    };
    switch ((int) status)
    {
        case 0:
            m_bCreated = true;
            m_successLabel.setVisible(true);
            m_messageLabel.setText("Please check your e-mail. You will receive a message with instructions on how to finish "
                                   "activation of your account.",
                                   juce::dontSendNotification);
            m_messageLabel.setVisible(true);
            for (auto* c : FormControls())
                c->setVisible(false);
            m_submitButton.setButtonText("Close");
            m_errorLabel.setVisible(false);
            break;
        case 1: showError("ERROR: The username entered is invalid.", &m_username); break;
        case 2: showError("ERROR: The password entered is invalid.  Passwords must be at least 6 characters.", &m_password); break;
        case 5: showError("ERROR: The e-mail address entered is invalid.", &m_email); break;
        case 6: showError("ERROR: A Tidemark account already exists with this username.", &m_username); break;
        case 7: showError("ERROR: A Tidemark account already exists for this e-mail address.", nullptr); break;
        case -1:
        case 3:
        case 4:
        case 8:
        case 9:
        case 10:
        case 11: showError("ERROR: Account creation failed for unknown reasons.", nullptr); break;
        default: break;
    }
    repaint();
}

// A click on the panel background takes keyboard focus away from its fields.
void AccountCreationComponent::mouseDown(const juce::MouseEvent&)
{
    if (auto* focused = juce::Component::getCurrentlyFocusedComponent())
        if (isParentOf(focused))
            focused->giveAwayKeyboardFocus();
}

// Fills the whole box, as setOpaque(true) requires, and draws a one-pixel frame in the text
// colour.
void AccountCreationComponent::paint(juce::Graphics& g)
{
    g.fillAll(OpaqueOverBackground(kColorWindowBackground));
    g.setColour(kColorText);
    g.drawRect(getLocalBounds(), 1);
}

void AccountCreationComponent::resized()
{
    const auto own = getLocalBounds();
    auto area = own;
    // Keeps a centred column at most 800 wide. Example: a panel 1000 wide gets g = 100 on each
    // side.
    if (area.getWidth() > 800)
    {
        const int g = (int) (0.5 * (area.getWidth() - 800));
        area = area.reduced(g, 0);
    }
    const int x = area.getX(), y = area.getY(), W = area.getWidth();
    auto column = area;
    // The title, the success line and the message are stacked from the top, each clipped to the
    // height that is left.
    m_title.setBounds(column.removeFromTop(std::min(50, column.getHeight())));
    column.removeFromTop(std::min(10, column.getHeight()));
    m_successLabel.setBounds(column.removeFromTop(std::min(30, column.getHeight())));
    m_messageLabel.setBounds(column.removeFromTop(std::min(75, column.getHeight())).reduced(10, 0));
    if (m_pSubmitSpinner != nullptr)
        m_pSubmitSpinner->setBounds(area);
    m_closeButton.setBounds(x + 5, y + 5, 44, 44);

    const int formX = x + 40;
    const int formW = std::max(0, W - 80);
    int top = y + 55;
    // The rows (the newsletter switch last) end 5 above the Submit button;
    // where the panel is too low for that, the gaps between them shrink.
    const int submitTop = area.getBottom() - 5 - 40;
    // A panel taller than it is wide stacks nine single rows; otherwise four paired rows plus the
    // newsletter row. gapTotal is the sum of the wanted gaps passed below: 110 and 50.
    const bool oneColumn = own.getWidth() < own.getHeight();
    const int rowCount = oneColumn ? 9 : 5;
    const int gapTotal = oneColumn ? 110 : 50;
    // Example, one column at 300x400: top is 55, submitTop is 355, room is 355-5-55-225 = 70, and
    // squeeze is 70/110 ≈ 0.64, so a gap of 20 becomes 12 and one of 10 becomes 6. At 300x500 the
    // room is 170 and the gaps stay full.
    const int room = submitTop - 5 - top - 25 * rowCount;
    // A negative room gives squeeze 0, and the rows touch.
    const double squeeze = room >= gapTotal ? 1.0 : std::max(0, room) / (double) gapTotal;
    auto gap = [squeeze](int wanted) { return (int) (wanted * squeeze); };
    auto row = [&top, &gap](juce::Component& c, int left, int width, int gapAfter) {
        c.setBounds(left, top, width, 25);
        top += 25 + gap(gapAfter);
    };
    if (oneColumn)
    {
        row(m_firstName, formX, formW, 10);
        row(m_lastName, formX, formW, 20);
        row(m_email, formX, formW, 20);
        row(m_username, formX, formW, 10);
        row(m_password, formX, formW, 10);
        row(m_confirm, formX, formW, 20);
        row(m_country, formX, formW, 10);
        row(m_language, formX, formW, 10);
    }
    else
    {
        // The two columns split the form width with a 10-pixel gutter. Example: W 800 gives formW
        // 720 and A 360, so the left field spans 40–395 and the right field 405–760.
        const int A = (int) (0.5 * formW);
        const int leftW = A - 5;
        const int rightX = x + A + 45;
        const int rightW = std::max(0, formW - A - 5);
        auto pair = [&](juce::Component& l, juce::Component& r, int gapAfter) {
            l.setBounds(formX, top, leftW, 25);
            r.setBounds(rightX, top, rightW, 25);
            top += 25 + gap(gapAfter);
        };
        pair(m_firstName, m_lastName, 20);
        pair(m_email, m_username, 10);
        pair(m_password, m_confirm, 10);
        pair(m_country, m_language, 10);
    }
    m_newsletter.setBounds(formX, top, formW, 25);
    // Each loading spinner sits exactly over its picker.
    if (m_pCountrySpinner != nullptr)
        m_pCountrySpinner->setBounds(m_country.getBounds());
    if (m_pLanguageSpinner != nullptr)
        m_pLanguageSpinner->setBounds(m_language.getBounds());

    // Submit is centred under the form.
    m_submitButton.setBounds(formX + formW / 2 - 50, submitTop, 100, 40);
    // The error label fills the space between the newsletter switch and Submit, at most 75 high
    // and never negative. In one column it spans the whole panel less 5 on each side; otherwise it
    // spans the picker row.
    const int errTop = std::min(m_newsletter.getBottom() + 5, submitTop - 5);
    const int errHeight = std::max(0, std::min(submitTop - 5 - errTop, 75));
    if (oneColumn)
        m_errorLabel.setBounds(5, errTop, std::max(0, own.getWidth() - 10), errHeight);
    else
        m_errorLabel.setBounds(m_country.getX(), errTop, m_language.getRight() - m_country.getX(), errHeight);
}
} // namespace td
