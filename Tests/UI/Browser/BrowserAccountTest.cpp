// The sign-in panel and the account creation form, against a cloud double
// that records what they send.

#include "UI/Browser/AccountComponent.h"
#include "UI/Browser/AccountCreationComponent.h"
#include "UI/Browser/BrowserFakes.h"
#include "UI/Main/WebLinks.h"

#include "UI/Support/UiTestSupport.h"

#include <gtest/gtest.h>

namespace
{
using namespace td::test::ui;
using namespace td::test::browser;
using td::AccountComponent;
using td::AccountCreationComponent;

// Drives the sign-in panel and the account creation form directly on the message thread, with a
// fake controller wired to a recording cloud double and a listener that records its calls. Tests
// call the widgets' click, return and text-change handlers themselves instead of sending input,
// then check what the double received and how the widgets look, writing PNG renders at key states.
// Cases cover sign-in trimming and forgetting the password, refused sign-outs, a controller not
// yet started, the lost-password link, validation, every creation status, the offline message and
// the form's layout at several sizes.
struct AccountLog : AccountComponent::Listener, AccountCreationComponent::Listener
{
    // Listener calls in order; most checks read only the last one.
    std::vector<std::string> calls;
    std::string user, password;
    // What the window answers: signed out, or not (the open idea could not
    // be saved).
    bool signOut = true;
    bool LogOut() override
    {
        calls.push_back("LogOut");
        // False stands for the window refusing to sign out.
        return signOut;
    }
    void ShowAccountCreate() override { calls.push_back("ShowAccountCreate"); }
    void AccountCreatedSuccessfully(const std::string& u, const std::string& p) override
    {
        // Kept so tests can check that success reports what was typed.
        user = u;
        password = p;
        calls.push_back("Created");
    }
    void AccountCreateCanceled() override { calls.push_back("Canceled"); }
};

class BrowserAccount : public UiTest
{
protected:
    void SetUp() override
    {
        UiTest::SetUp();
        // The controller's logins and account requests land in the recording double.
        controller.cloud = &cloud;
    }
    RecordingCloud cloud;
    FakeBrowserController controller;
    AccountLog log;
};

TEST_F(BrowserAccount, SignInSendsTheTrimmedNameAndTheExactPasswordThenForgetsIt)
{
    OnUi([this] {
        AccountComponent panel;
        panel.SetController(&controller);
        panel.addListener(&log);
        panel.setSize(500, 500);
        // Renders the empty panel to an image for inspection.
        WritePng(Render(panel), "browser_sign_in");
        panel.m_usernameField.setText("  dana  ", true);
        panel.m_passwordField.setText(" pass word ", true);
        // The login is sent at once; the double only records it, so no answer comes back.
        panel.buttonClicked(&panel.m_signInButton);
        ASSERT_EQ(cloud.logins.size(), 1u);
        EXPECT_EQ(cloud.logins[0].first, "dana");
        // The password keeps its spaces, unlike the name.
        EXPECT_EQ(cloud.logins[0].second, " pass word ");
        EXPECT_TRUE(cloud.loginApprovals[0]);
        // The field itself is rewritten with the trimmed name.
        EXPECT_EQ(panel.m_usernameField.getText(), "dana");
        EXPECT_EQ(panel.GetUsername(), "dana");
        EXPECT_TRUE(panel.GetStoredPassword().empty());
        EXPECT_TRUE(panel.HasSpinner());
        WritePng(Render(panel), "browser_sign_in_waiting");

        // Failed: label shown, Sign in disabled until an edit, Return does nothing.
        panel.ClearSpinner();
        panel.SetBadLoginAttempt(true);
        EXPECT_TRUE(panel.m_badLogin.isVisible());
        EXPECT_FALSE(panel.m_signInButton.isEnabled());
        EXPECT_FALSE(panel.IsLoggedIn());
        WritePng(Render(panel), "browser_sign_in_failed");
        // Return while Sign in is disabled sends no second login.
        panel.textEditorReturnKeyPressed(panel.m_passwordField);
        EXPECT_EQ(cloud.logins.size(), 1u);
        panel.m_passwordField.setText("other", false);
        panel.textEditorTextChanged(panel.m_passwordField);
        EXPECT_TRUE(panel.m_signInButton.isEnabled());
        // Showing the panel again hides the bad-login label.
        panel.setVisible(true);
        EXPECT_FALSE(panel.m_badLogin.isVisible());

        // Succeeded: the signed-in look.
        panel.SetBadLoginAttempt(false);
        EXPECT_TRUE(panel.IsLoggedIn());
        EXPECT_EQ(panel.m_signInButton.getButtonText(), "Sign out");
        EXPECT_EQ(panel.m_passwordField.getText(), "******");
        EXPECT_FALSE(panel.m_usernameField.isEnabled());
        EXPECT_FALSE(panel.m_forgotLink.isVisible());
        EXPECT_FALSE(panel.m_createAccountButton.isVisible());
        WritePng(Render(panel), "browser_signed_in");

        // Signing out while the library syncs is refused.
        cloud.syncing = true;
        // With a sync running, the click shows one box titled Cloud Sync active and the panel
        // stays signed in.
        panel.buttonClicked(&panel.m_signInButton);
        ASSERT_EQ(controller.boxTitles.size(), 1u);
        EXPECT_EQ(controller.boxTitles[0], "Cloud Sync active");
        EXPECT_TRUE(panel.IsLoggedIn());
        cloud.syncing = false;
        // The window refuses it (the open idea could not be saved; it said
        // why): the panel stays signed in as it was.
        log.signOut = false;
        // The panel asks the listener and keeps its state when the answer is false.
        panel.buttonClicked(&panel.m_signInButton);
        EXPECT_EQ(log.calls.back(), "LogOut");
        EXPECT_TRUE(panel.IsLoggedIn());
        EXPECT_EQ(panel.m_signInButton.getButtonText(), "Sign out");
        EXPECT_EQ(panel.m_passwordField.getText(), "******");
        log.signOut = true;
        // Signed out: the name stays, the password field empties.
        panel.buttonClicked(&panel.m_signInButton);
        EXPECT_EQ(log.calls.back(), "LogOut");
        EXPECT_FALSE(panel.IsLoggedIn());
        EXPECT_EQ(panel.GetUsername(), "dana");
        EXPECT_EQ(panel.m_passwordField.getText(), "");
        EXPECT_EQ(panel.m_signInButton.getButtonText(), "Sign in");
    });
}

TEST_F(BrowserAccount, NothingHappensBeforeTheControllerHasStarted)
{
    OnUi([this] {
        AccountComponent panel;
        panel.addListener(&log);
        panel.m_passwordField.setText("secret", true);
        // No controller yet: the click must do nothing.
        panel.buttonClicked(&panel.m_signInButton); // no controller
        // A controller that has not started blocks both buttons too; nothing reaches the cloud or
        // the listener.
        controller.started = false;
        panel.SetController(&controller);
        panel.buttonClicked(&panel.m_signInButton);
        panel.buttonClicked(&panel.m_createAccountButton);
        EXPECT_TRUE(cloud.logins.empty());
        EXPECT_TRUE(log.calls.empty());
        controller.started = true;
        // Once started, Create account reaches the listener.
        panel.buttonClicked(&panel.m_createAccountButton);
        EXPECT_EQ(log.calls.back(), "ShowAccountCreate");
    });
}

TEST_F(BrowserAccount, LostPasswordOpensOurFixedSecurePageThroughTheLinkHelper)
{
    std::vector<juce::StringArray> launched;
    // Swaps in a launcher that records its arguments; the previous one is put back afterwards.
    auto previous = td::SetProgramLauncherForTesting([&launched](const juce::StringArray& args) {
        launched.push_back(args);
        return true;
    });
    OnUi([] {
        AccountComponent panel;
        EXPECT_FALSE(panel.m_forgotLink.getURL().isWellFormed()); // the button itself opens nothing
        // The click goes through the link helper instead of the button's own URL.
        panel.buttonClicked(&panel.m_forgotLink);
    });
    td::SetProgramLauncherForTesting(previous);
    ASSERT_EQ(launched.size(), 1u);
    // The URL is the last argument the launcher got.
    EXPECT_EQ(launched[0][launched[0].size() - 1], AccountComponent::kLostPasswordUrl);
    EXPECT_TRUE(juce::String(AccountComponent::kLostPasswordUrl).startsWith("https://"));
    EXPECT_TRUE(juce::String(AccountComponent::kLostPasswordUrl).endsWith("/My-Account/Lost-Password"));
}

TEST_F(BrowserAccount, TextsNameOnlyTidemark)
{
    OnUi([this] {
        AccountComponent panel;
        EXPECT_EQ(panel.m_title.getText(), "Tidemark Account");
        AccountCreationComponent form(&controller);
        // Statuses 6 and 7 are the duplicate-name and duplicate-e-mail answers in the table below.
        for (auto status : { 6, 7 })
        {
            form.OnAccountCreated((td::AccountStatus) status);
            EXPECT_TRUE(form.m_errorLabel.getText().contains("A Tidemark account already exists"));
        }
    });
}

// Types into a field of the form: the editor's change message is delivered
// later by the message loop, so the form is told here at once.
void Type(AccountCreationComponent& form, juce::TextEditor& field, const juce::String& text)
{
    // setText with false sends no change message, so the form is told next.
    field.setText(text, false);
    form.textEditorTextChanged(field);
}

// The defaults give a valid form; another confirm makes the passwords differ. Ids 2 and 3 pick
// from whichever lists the test gave.
void FillForm(AccountCreationComponent& form, const char* email = "dana@example.org", const char* confirm = "secret1")
{
    Type(form, form.m_firstName, "Dana");
    Type(form, form.m_lastName, "Smith");
    Type(form, form.m_email, email);
    Type(form, form.m_username, "dana");
    Type(form, form.m_password, "secret1");
    Type(form, form.m_confirm, confirm);
    form.m_country.setSelectedId(2, juce::sendNotificationSync);
    form.m_language.setSelectedId(3, juce::sendNotificationSync);
}

TEST_F(BrowserAccount, CreationFormValidatesAndSendsWhatWasTyped)
{
    OnUi([this] {
        AccountCreationComponent form(&controller);
        form.addListener(&log);
        form.setSize(700, 500);
        // Making the form asks the cloud for the lists exactly once and shows spinners until they
        // come.
        EXPECT_EQ(cloud.fetches, 1);
        EXPECT_TRUE(form.HasLoadingSpinners());
        EXPECT_FALSE(form.m_country.isEnabled());
        form.setVisible(true);
        WritePng(Render(form), "browser_account_create_loading");
        form.UpdateLanguagesAndCountries({ { 1, "English" }, { 2, "Deutsch" }, { 3, "Fran\xc3\xa7" "ais" } },
                                         { { "Germany", "DE" }, { "Norway", "NO" }, { "Austria", "AT" } });
        EXPECT_FALSE(form.HasLoadingSpinners());
        // Countries are sorted by name and numbered from 1 in that order: Austria 1, Germany 2,
        // Norway 3.
        EXPECT_EQ(form.m_country.getItemText(0), "Austria");
        EXPECT_EQ(form.m_country.getItemId(0), 1);
        // Languages keep the ids they were given.
        EXPECT_EQ(form.m_language.getItemId(2), 3);

        // Submit stays disabled until every field is valid.
        EXPECT_FALSE(form.m_submitButton.isEnabled());
        FillForm(form);
        EXPECT_TRUE(form.m_submitButton.isEnabled());
        // "dana@example" is rejected, which disables submit again.
        Type(form, form.m_email, "dana@example");
        EXPECT_FALSE(form.m_submitButton.isEnabled());
        Type(form, form.m_email, "dana@example.org");
        EXPECT_TRUE(form.m_submitButton.isEnabled());
        WritePng(Render(form), "browser_account_create_filled");

        // Sends the typed values; the double records them as one account request.
        form.buttonClicked(&form.m_submitButton);
        ASSERT_EQ(cloud.accounts.size(), 1u);
        const auto& sent = cloud.accounts[0];
        EXPECT_EQ(sent.first, "Dana");
        EXPECT_EQ(sent.email, "dana@example.org");
        EXPECT_EQ(sent.user, "dana");
        EXPECT_EQ(sent.password, "secret1");
        // Id 2 from FillForm is Germany after sorting, so its code DE is sent.
        EXPECT_EQ(sent.country, "DE");
        EXPECT_EQ(sent.language, 3);
        // The newsletter box is sent as unticked.
        EXPECT_FALSE(sent.newsletter); // nobody ticked the box
        EXPECT_TRUE(form.HasSubmitSpinner());

        // A failure clears the spinner and allows another submit.
        form.OnAccountCreated(td::AccountStatus::UnknownFailure);
        EXPECT_FALSE(form.HasSubmitSpinner());
        form.m_newsletter.setToggleState(true, juce::dontSendNotification);
        form.buttonClicked(&form.m_submitButton);
        ASSERT_EQ(cloud.accounts.size(), 2u);
        // The second request carries the ticked newsletter box.
        EXPECT_TRUE(cloud.accounts[1].newsletter);
    });
}

TEST_F(BrowserAccount, MismatchedPasswordsAreReportedAndNothingIsSent)
{
    OnUi([this] {
        AccountCreationComponent form(&controller);
        form.setSize(700, 500);
        form.UpdateLanguagesAndCountries({ { 1, "English" }, { 3, "Other" } }, { { "Austria", "AT" }, { "Norway", "NO" } });
        FillForm(form, "dana@example.org", "different");
        // Submit is enabled even with differing passwords; the mismatch is caught only on click.
        EXPECT_TRUE(form.m_submitButton.isEnabled());
        form.buttonClicked(&form.m_submitButton);
        // No request is sent for mismatched passwords.
        EXPECT_TRUE(cloud.accounts.empty());
        EXPECT_TRUE(form.m_errorLabel.isVisible());
        EXPECT_EQ(form.m_errorLabel.getText(), "The Password and Confirm Password fields must match, please try again.");
        EXPECT_FALSE(form.HasSubmitSpinner());
    });
}

TEST_F(BrowserAccount, EveryCreationStatusShowsItsAnswer)
{
    struct Case
    {
        int status;
        const char* error; // null: no error shown
        bool created;
    };
    // Statuses 0, 1, 2, 5, 6 and 7 have their own answers; -1, 3, 4, 8 and 11 share the unknown
    // one; 12 shows no error and creates nothing.
    const Case cases[] = {
        { 0, nullptr, true },
        { 1, "ERROR: The username entered is invalid.", false },
        { 2, "ERROR: The password entered is invalid.  Passwords must be at least 6 characters.", false },
        { 5, "ERROR: The e-mail address entered is invalid.", false },
        { 6, "ERROR: A Tidemark account already exists with this username.", false },
        { 7, "ERROR: A Tidemark account already exists for this e-mail address.", false },
        { -1, "ERROR: Account creation failed for unknown reasons.", false },
        { 3, "ERROR: Account creation failed for unknown reasons.", false },
        { 4, "ERROR: Account creation failed for unknown reasons.", false },
        { 8, "ERROR: Account creation failed for unknown reasons.", false },
        { 11, "ERROR: Account creation failed for unknown reasons.", false },
        { 12, nullptr, false },
    };
    for (const auto& c : cases)
    {
        OnUi([&] {
            AccountCreationComponent form(&controller);
            form.addListener(&log);
            form.setSize(700, 500);
            form.setVisible(true);
            // English carries id 3 so FillForm's language pick exists.
            form.UpdateLanguagesAndCountries({ { 3, "English" } }, { { "Austria", "AT" }, { "Norway", "NO" } });
            FillForm(form);
            form.buttonClicked(&form.m_submitButton);
            // ASSERT here leaves only the lambda, skipping the rest of this case.
            ASSERT_TRUE(form.HasSubmitSpinner());
            form.OnAccountCreated((td::AccountStatus) c.status);
            EXPECT_FALSE(form.HasSubmitSpinner()) << c.status;
            EXPECT_EQ(form.IsCreated(), c.created) << c.status;
            EXPECT_EQ(form.m_errorLabel.isVisible(), c.error != nullptr) << c.status;
            if (c.error != nullptr)
                EXPECT_EQ(form.m_errorLabel.getText(), c.error) << c.status;
            if (c.status == 1)
                WritePng(Render(form), "browser_account_create_error");
            if (c.created)
            {
                EXPECT_TRUE(form.m_successLabel.isVisible());
                EXPECT_TRUE(form.m_messageLabel.isVisible());
                EXPECT_FALSE(form.m_email.isVisible());
                // After creation the submit button reads Close.
                EXPECT_EQ(form.m_submitButton.getButtonText(), "Close");
                WritePng(Render(form), "browser_account_created");
                // Both the X and Close report success with what was typed.
                form.buttonClicked(&form.m_closeButton);
                EXPECT_EQ(log.calls.back(), "Created");
                EXPECT_EQ(log.user, "dana");
                EXPECT_EQ(log.password, "secret1");
                // Cleared so the next check proves Close itself reported.
                log.calls.clear();
                form.buttonClicked(&form.m_submitButton);
                EXPECT_EQ(log.calls.back(), "Created");
            }
        });
    }
    OnUi([this] {
        // A form never created reports a cancel when closed.
        AccountCreationComponent form(&controller);
        form.addListener(&log);
        form.buttonClicked(&form.m_closeButton);
        EXPECT_EQ(log.calls.back(), "Canceled");
    });
}

TEST_F(BrowserAccount, OfflineShowsOnlyTheMessage)
{
    // The double reports offline before the form is made.
    cloud.online = false;
    OnUi([this] {
        AccountCreationComponent form(&controller);
        form.setSize(500, 700);
        form.setVisible(true);
        EXPECT_TRUE(form.m_messageLabel.isVisible());
        EXPECT_TRUE(form.m_messageLabel.getText().startsWith("Tidemark is currently offline."));
        EXPECT_FALSE(form.m_firstName.isVisible());
        EXPECT_FALSE(form.m_submitButton.isVisible());
        WritePng(Render(form), "browser_account_create_offline");
        cloud.online = true;
        // Hidden and shown again with the cloud online, the form returns with empty fields; typed
        // text is not kept.
        form.setVisible(false);
        form.m_firstName.setText("left over", false);
        form.setVisible(true);
        EXPECT_FALSE(form.m_messageLabel.isVisible());
        EXPECT_TRUE(form.m_firstName.isVisible());
        EXPECT_EQ(form.m_firstName.getText(), "");
    });
}
} // namespace

namespace
{
// At five sizes, checks that rows stack without overlap at least 5 pixels above submit, that roomy
// sizes get the full gaps, and that the close button's centre hits the button itself.
TEST_F(BrowserAccount, CreationFormRowsNeverRunUnderSubmitAndItsCloseButtonTakesClicks)
{
    OnUi([this] {
        AccountCreationComponent form(&controller);
        form.setVisible(true);
        struct Case
        {
            int w, h;
            bool fullGaps;
        };
        // Portrait and landscape, roomy and as low as the main window makes
        // the form.
        for (const auto c : { Case { 420, 700, true }, Case { 310, 400, false }, Case { 310, 330, false },
                              Case { 790, 490, true }, Case { 700, 230, false } })
        {
            form.setSize(c.w, c.h);
            // Top to bottom: one column when portrait, the left one else.
            std::vector<const juce::Component*> rows { &form.m_firstName, &form.m_email, &form.m_password,
                                                       &form.m_country, &form.m_newsletter };
            // Width below height counts as portrait, with all nine rows in one column.
            if (c.w < c.h)
                rows = { &form.m_firstName, &form.m_lastName, &form.m_email, &form.m_username, &form.m_password,
                         &form.m_confirm, &form.m_country, &form.m_language, &form.m_newsletter };
            for (auto* r : rows)
                EXPECT_LE(r->getBottom(), form.m_submitButton.getY() - 5) << c.w << "x" << c.h;
            // Each row starts at or below the bottom of the one above.
            for (size_t i = 1; i < rows.size(); ++i)
                EXPECT_GE(rows[i]->getY(), rows[i - 1]->getBottom()) << c.w << "x" << c.h;
            // Where there is room, the gaps are the full ones.
            if (c.fullGaps)
                EXPECT_EQ(rows[1]->getY() - rows[0]->getBottom(), c.w < c.h ? 10 : 20) << c.w << "x" << c.h;
            // The title spans the close button's corner but leaves it the clicks.
            const auto corner = form.m_closeButton.getBounds().getCentre();
            // The click point goes to the button, not to the title lying over that corner.
            EXPECT_EQ(form.getComponentAt(corner), &form.m_closeButton) << c.w << "x" << c.h;
        }
    });
}
} // namespace
