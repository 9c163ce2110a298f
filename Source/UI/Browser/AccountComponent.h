#pragma once

// The Account page: sign in to the Tidemark cloud service with a user name
// and password, sign out, recover a lost password or open the account
// creation form.

#include "UI/Main/KitButtons.h"
#include "UI/Main/KitPickers.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>
#include <string>
#include <vector>

namespace td
{
class ITDController;

class AccountComponent : public juce::Component, public juce::Button::Listener, public juce::TextEditor::Listener
{
public:
    // The lost-password page, a fixed address of ours.
    static constexpr const char* kLostPasswordUrl = "https://www.tidemark.invalid/My-Account/Lost-Password";

    class Listener
    {
    public:
        virtual ~Listener() = default;
        // The user signs out: true once signed out; false when it was not
        // done (the open idea could not be saved, and the user was told),
        // and the panel then stays as it was.
        [[nodiscard]] virtual bool LogOut() = 0;
        virtual void ShowAccountCreate() = 0;
    };

    AccountComponent();
    ~AccountComponent() override;

    void SetController(ITDController* controller) { m_pController = controller; }
    void addListener(Listener* listener);
    void removeListener(Listener* listener);

    void SetUsername(const std::string& name);
    void SetPassword(const std::string& password);
    void SetIsLoggedIn(bool loggedIn);
    bool IsLoggedIn() const noexcept { return m_bLoggedIn; }
    void SetBadLoginAttempt(bool bad);
    void DoLogin(bool checkApproval);
    void ClearSpinner();
    void AccountCreateOpened();
    void AccountCreateClosed();
    void ShowTextFields(bool) {}

    const std::string& GetUsername() const noexcept { return m_username; }
    // The password kept for a sign-in in progress; empty once the request
    // has been handed to the cloud client.
    const std::string& GetStoredPassword() const noexcept { return m_password; }
    bool HasSpinner() const noexcept { return m_pSpinner != nullptr; }

    void mouseDown(const juce::MouseEvent&) override;
    void setVisible(bool shouldBeVisible) override;
    void paint(juce::Graphics&) override;
    void resized() override;
    void buttonClicked(juce::Button*) override;
    void textEditorReturnKeyPressed(juce::TextEditor&) override;
    void textEditorTextChanged(juce::TextEditor&) override;

    juce::Label m_title;
    juce::Label m_badLogin;
    TextEditorEx m_usernameField { "Username" };
    TextEditorEx m_passwordField { "Password", (juce::juce_wchar) '*' };
    LozengeButton m_signInButton { "Sign in" };
    juce::HyperlinkButton m_forgotLink;
    juce::TextButton m_createAccountButton { "Create Account" };

private:
    static void ClearSecret(std::string& secret);
    template <typename Fn>
    void CallListeners(Fn&& fn);

    std::unique_ptr<SpinnerComponent> m_pSpinner;
    std::string m_username;
    std::string m_password;
    bool m_bLoggedIn = false;
    ITDController* m_pController = nullptr;
    std::vector<Listener*> m_listeners;
};
} // namespace td
