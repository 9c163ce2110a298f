#pragma once

// The form in which a user creates a Tidemark account: names, e-mail, user
// name, password twice, country and language; checked while the user types,
// sent through the cloud client, and the service's answer shown.

#include "UI/Main/KitButtons.h"
#include "UI/Main/KitPickers.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace td
{
class ITDController;
enum class AccountStatus : int;

class NativeTextFieldListener
{
public:
    virtual void textFieldChanged(juce::String componentName, juce::String text) = 0;

protected:
    ~NativeTextFieldListener() = default;
};

class AccountCreationComponent : public juce::Component,
                                 public juce::TextEditor::Listener,
                                 public juce::ComboBox::Listener,
                                 public juce::Button::Listener,
                                 public NativeTextFieldListener
{
public:
    class Listener
    {
    public:
        virtual void AccountCreatedSuccessfully(const std::string& user, const std::string& password) = 0;
        virtual void AccountCreateCanceled() = 0;

    protected:
        ~Listener() = default;
    };

    explicit AccountCreationComponent(ITDController* controller);
    ~AccountCreationComponent() override;

    void addListener(Listener* listener);
    void removeListener(Listener* listener);

    // The message shown instead of the form: the service is configured but
    // cannot be reached, or no service is configured at all.
    static const char* const kOfflineMessage;
    static const char* const kNoServiceMessage;

    void SetOffline(bool offline);
    void UpdateLanguagesAndCountries(const std::map<int, std::string>& languages,
                                     const std::map<std::string, std::string>& countries);
    void OnAccountCreated(AccountStatus status);
    // The newsletter opt-in sent with the request: the user's own choice.
    bool GetNewsletterOptIn() const { return m_newsletter.getToggleState(); }
    bool IsCreated() const noexcept { return m_bCreated; }
    bool HasSubmitSpinner() const noexcept { return m_pSubmitSpinner != nullptr; }
    bool HasLoadingSpinners() const noexcept { return m_pCountrySpinner != nullptr || m_pLanguageSpinner != nullptr; }

    void textFieldChanged(juce::String componentName, juce::String text) override;
    void textEditorTextChanged(juce::TextEditor&) override;
    void comboBoxChanged(juce::ComboBox*) override;
    void buttonClicked(juce::Button*) override;
    void mouseDown(const juce::MouseEvent&) override;
    void setVisible(bool shouldBeVisible) override;
    void paint(juce::Graphics&) override;
    void resized() override;

    TextEditorEx m_firstName { "FN" };
    TextEditorEx m_lastName { "LN" };
    TextEditorEx m_email { "EM" };
    TextEditorEx m_username { "UN" };
    TextEditorEx m_password { "PW", (juce::juce_wchar) '*' };
    TextEditorEx m_confirm { "PC", (juce::juce_wchar) '*' };
    juce::ComboBox m_country { "Country" };
    juce::ComboBox m_language { "Language" };
    juce::ToggleButton m_newsletter { "Send me the Tidemark newsletter" };
    CancelButton m_closeButton { "Close" };
    LozengeButton m_submitButton { "Submit" };
    juce::Label m_title;
    juce::Label m_successLabel;
    juce::Label m_messageLabel;
    juce::Label m_errorLabel;

private:
    void Submit();
    std::vector<juce::Component*> FormControls();

    ITDController* m_pController = nullptr;
    std::unique_ptr<SpinnerComponent> m_pSubmitSpinner;
    std::unique_ptr<SpinnerComponent> m_pCountrySpinner;
    std::unique_ptr<SpinnerComponent> m_pLanguageSpinner;
    std::map<std::string, std::string> m_countries;
    bool m_bCreated = false;
    // No service is configured (rather than one out of reach).
    bool m_noService = false;
    bool m_bNamesValid = false;
    bool m_bEmailValid = false;
    bool m_bUserValid = false;
    bool m_bPasswordsValid = false;
    bool m_bCountryValid = false;
    bool m_bLanguageValid = false;
    std::vector<Listener*> m_listeners;
};
} // namespace td
