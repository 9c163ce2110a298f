// The sign-in panel and the account creation form against the reference
// service (started as a child process), through the real cloud client: what
// the service answers is what the panels show.

#include "Cloud/CloudServiceFixture.h"
#include "Core/DebugLog.h"
#include "UI/Browser/AccountComponent.h"
#include "UI/Browser/AccountCreationComponent.h"
#include "UI/Browser/BrowserFakes.h"

#include "UI/Support/UiTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>

namespace
{
using namespace td::test;
using namespace td::test::ui;
using namespace td::test::browser;
using td::AccountComponent;
using td::AccountCreationComponent;

// Routes the cloud client's reports to the panels as the main window does:
// a login result to the sign-in panel (bad-login state, spinner removed),
// creation results and the lists to the form.
class PanelRoutingController : public FakeBrowserController
{
public:
    // Runs the sign-in panel and the account creation form against the reference service through a
    // real CloudSync client. A routing controller passes the client's login, creation and list
    // reports to whichever panel or form is registered, and counts each report. Each test saves a
    // counter, acts on the message thread, then waits until the counter grows. SetUp joins
    // controller and client both ways. TearDown detaches the controller first, then destroys the
    // widgets on the message thread, flushes messages and shuts the client down. Cases cover
    // accepted and rejected sign-ins, a log free of secrets, every creation answer, and
    // unreachable or unconfigured services.
    AccountComponent* panel = nullptr;
    AccountCreationComponent* form = nullptr;
    // Raised by the controller's report callbacks and read by waits on the test thread, so they
    // are atomic; a test compares them only against a value saved before it acted.
    std::atomic<int> logIns { 0 }, creations { 0 }, lists { 0 };

    bool BWAccountLogIn(std::string user, std::string password, bool) override
    {
        // Signs in through the real client, so the answer comes from the service: success means a
        // non-empty session key. With no client set it fails at once.
        return cloud != nullptr && !cloud->UpdateApiSessionKey(std::move(user), std::move(password)).empty();
    }
    void OnLogIn(bool success) override
    {
        // The panel and form pointers are null while a widget is being replaced, so a report
        // arriving then is only counted.
        if (panel != nullptr)
        {
            panel->SetBadLoginAttempt(!success);
            panel->ClearSpinner();
        }
        ++logIns;
    }
    // Passes the status on unchanged; the form picks its message or success look from it.
    void OnAccountCreated(td::AccountStatus status) override
    {
        if (form != nullptr)
            form->OnAccountCreated(status);
        ++creations;
    }
    // Called for failed fetches too; the offline tests expect empty lists to arrive this way.
    void OnLanguageAndCountriesUpdated(const std::map<int, std::string>& languages,
                                       const std::map<std::string, std::string>& countries) override
    {
        if (form != nullptr)
            form->UpdateLanguagesAndCountries(languages, countries);
        ++lists;
    }
};

// One upper bound for every wait on the service, generous because each answer crosses a child
// process and the network stack.
constexpr auto kServiceWait = std::chrono::seconds(20);

class BrowserAccountService : public UiTest
{
protected:
    void SetUp() override
    {
        UiTest::SetUp();
        // Stops the test before any step if the child process did not start, printing what it
        // reported.
        ASSERT_TRUE(service.IsRunning()) << service.Errors();
        controller.cloud = &client;
        // After this the controller's BWAccountLogIn talks to this client, and the client reports
        // to the controller.
        client.SetController(&controller, false);
    }

    void TearDown() override
    {
        // Done before the widgets go, so no late report from the client reaches a panel or form
        // destroyed below.
        client.SetController(nullptr, true); // waits for the account threads
        OnUi([this] {
            // Pointers cleared before the widgets are destroyed, so the controller never routes to
            // a freed object.
            controller.panel = nullptr;
            controller.form = nullptr;
            panel.reset();
            form.reset();
        });
        FlushMessages();
        // Shuts the client down last, after the widgets and the queued messages are gone.
        td::CloudSync::OnShutdownApp();
        UiTest::TearDown();
    }

    // Signs in from a fresh panel and waits for the answer to reach it.
    void SignIn(const std::string& user, const std::string& password)
    {
        // Saved before acting so only a report for this sign-in ends the wait.
        const int before = controller.logIns;
        OnUi([&] {
            // Unregistered while the old panel is replaced, then pointed at the new one once it
            // exists.
            controller.panel = nullptr;
            panel = std::make_unique<AccountComponent>();
            panel->SetController(&controller);
            panel->setSize(500, 500);
            controller.panel = panel.get();
            panel->m_usernameField.setText(juce::String::fromUTF8(user.c_str()), true);
            panel->m_passwordField.setText(juce::String::fromUTF8(password.c_str()), true);
            // Calls the click handler directly, as a press of Sign in would.
            panel->buttonClicked(&panel->m_signInButton);
            // The request is on its way; the panel kept no copy of the password.
            EXPECT_TRUE(panel->GetStoredPassword().empty());
        });
        // The user name is printed so a timeout says which case stalled.
        ASSERT_TRUE(WaitUntil([&] { return controller.logIns > before; }, kServiceWait)) << user;
    }

    // Makes the form, shows it and waits for the service's lists.
    void OpenForm()
    {
        // Saved first: the form asks for the lists as soon as it is made.
        const int before = controller.lists;
        OnUi([&] {
            form = std::make_unique<AccountCreationComponent>(&controller);
            controller.form = form.get();
            form->setSize(700, 500);
            form->setVisible(true);
        });
        // ASSERT ends the calling test if the lists never arrive within the bound.
        ASSERT_TRUE(WaitUntil([&] { return controller.lists > before; }, kServiceWait));
    }

    CloudServiceProcess service;
    // Members are built in declaration order: the service first so its BaseUrl exists for the
    // config, and the config before the client that keeps its address.
    CloudTestConfig config { service.BaseUrl() };
    td::CloudSync client { &config, FastClientOptions() };
    PanelRoutingController controller;
    std::unique_ptr<AccountComponent> panel;
    std::unique_ptr<AccountCreationComponent> form;
};

TEST_F(BrowserAccountService, SignInShowsWhatTheServiceAnswered)
{
    std::string userId;
    // Creates the account on the service and keeps its id, which a good sign-in must store in the
    // config.
    ASSERT_FALSE(service.CreateUserAndLogOn("alice", "correct-horse", &userId).empty());

    TempFolder folder;
    const auto logFile = folder.GetChild("tidemark.log");
    // Sends debug logging to a temporary file so the test can search it for keys and passwords
    // afterwards.
    td::dbg_set_file_logger(logFile.getFullPathName().toRawUTF8(), "** test log **");

    const struct
    {
        const char* user;
        const char* password;
        bool accepted;
    } cases[] = {
        { "alice", "correct-horse", true },
        { "  alice ", "correct-horse", true }, // the name is trimmed before it is sent
        { "alice", "wrong-horse", false },
        { "alice", "correct-horse ", false }, // the password is sent exactly as typed
        { "nobody", "correct-horse", false },
    };
    // Keys from the accepted cases; none may appear in the log.
    std::vector<std::string> keys;
    for (const auto& c : cases)
    {
        // Cleared each round, so a rejected case must leave it empty and an accepted one fills it
        // anew.
        config.SetApiSessionKey({});
        SignIn(c.user, c.password);
        OnUi([&] {
            EXPECT_FALSE(panel->HasSpinner()) << c.user;
            EXPECT_EQ(panel->IsLoggedIn(), c.accepted) << c.user << "/" << c.password;
            EXPECT_EQ(panel->m_badLogin.isVisible(), !c.accepted) << c.user;
            // After a rejection Sign in stays disabled until an edit; after acceptance the same
            // button reads Sign out.
            EXPECT_EQ(panel->m_signInButton.isEnabled(), c.accepted) << c.user;
            EXPECT_EQ(panel->m_signInButton.getButtonText(), c.accepted ? "Sign out" : "Sign in") << c.user;
            EXPECT_TRUE(panel->GetStoredPassword().empty()) << c.user;
            if (c.accepted)
                EXPECT_EQ(panel->m_passwordField.getText(), "******"); // never the password itself
            EXPECT_EQ(panel->m_createAccountButton.isVisible(), !c.accepted) << c.user;
        });
        // A key is stored exactly when the service accepted the sign-in.
        EXPECT_EQ(!config.GetApiSessionKey().empty(), c.accepted) << c.user;
        if (c.accepted)
        {
            EXPECT_EQ(config.GetUserId(), userId);
            keys.push_back(config.GetApiSessionKey());
        }
    }
    // Waits for the client's background account work to finish so all its log lines are written
    // before the file is read.
    ASSERT_TRUE(WaitUntil([&] { return !client.IsAccountWorkRunning(); }, kServiceWait));

    // Stops file logging so the file is complete before it is read.
    td::dbg_set_file_logger(nullptr, nullptr);
    const auto text = logFile.loadFileAsString();
    EXPECT_TRUE(text.contains("CloudSync")) << text; // the client did log
    // Two accepted cases: the exact name and the padded one.
    ASSERT_EQ(keys.size(), 2u);
    for (const auto& key : keys)
        EXPECT_FALSE(text.contains(juce::String(key))) << text;
    EXPECT_FALSE(text.contains("correct-horse")) << text;
    EXPECT_FALSE(text.contains("wrong-horse")) << text;
}

TEST_F(BrowserAccountService, AnAccountMadeInTheFormSignsIn)
{
    // The form needs the service's lists before a country and a language can be picked.
    OpenForm();
    OnUi([&] {
        form->m_firstName.setText("Dana", false);
        form->m_lastName.setText("Smith", false);
        form->m_email.setText("dana@example.invalid", false);
        form->m_username.setText("dana", false);
        form->m_password.setText("secret-1", false);
        form->m_confirm.setText("secret-1", false);
        // setText with false sends no change message, so each edit is reported to the form by
        // hand, which enables submit.
        for (auto* field : { &form->m_firstName, &form->m_lastName, &form->m_email, &form->m_username, &form->m_password,
                             &form->m_confirm })
            form->textEditorTextChanged(*field);
        // The first entry of each list the service gave; any valid choice will do.
        form->m_country.setSelectedItemIndex(0, juce::sendNotificationSync);
        form->m_language.setSelectedItemIndex(0, juce::sendNotificationSync);
        EXPECT_TRUE(form->m_submitButton.isEnabled());
        form->buttonClicked(&form->m_submitButton);
        // The spinner shows while the request is with the service.
        EXPECT_TRUE(form->HasSubmitSpinner());
    });
    // Exactly one creation report is expected for one submit.
    ASSERT_TRUE(WaitUntil([&] { return controller.creations == 1; }, kServiceWait));
    OnUi([&] {
        EXPECT_TRUE(form->IsCreated());
        EXPECT_FALSE(form->HasSubmitSpinner());
        EXPECT_FALSE(form->m_errorLabel.isVisible());
    });
    // The account just made must be accepted by the same service.
    SignIn("dana", "secret-1");
    OnUi([&] { EXPECT_TRUE(panel->IsLoggedIn()); });
}

TEST_F(BrowserAccountService, TheFormListsTheServicesCountriesAndLanguages)
{
    // Given out of order; the form is expected to sort them by name.
    ASSERT_TRUE(service.SetCountries(R"([{"Name":"Norway","Abbreviation":"NO"},{"Name":"Austria","Abbreviation":"AT"}])"));
    OpenForm();
    OnUi([&] {
        EXPECT_FALSE(form->HasLoadingSpinners());
        EXPECT_TRUE(form->m_country.isEnabled());
        ASSERT_EQ(form->m_country.getNumItems(), 2);
        EXPECT_EQ(form->m_country.getItemText(0), "Austria");
        EXPECT_EQ(form->m_country.getItemText(1), "Norway");
        // The service's seven languages, by their ids.
        EXPECT_EQ(form->m_language.getNumItems(), 7);
        // Keeps the id of the last item named Deutsch, which must be 2.
        bool deutsch = false;
        for (int i = 0; i < form->m_language.getNumItems(); ++i)
            if (form->m_language.getItemText(i) == "Deutsch")
                deutsch = form->m_language.getItemId(i) == 2;
        EXPECT_TRUE(deutsch);
    });
}

TEST_F(BrowserAccountService, EveryCreationAnswerOfTheServiceIsShown)
{
    // An existing user, so the duplicate cases have something to collide with; "Alice" and
    // "ALICE@..." are expected to count as taken.
    ASSERT_FALSE(service.CreateUserAndLogOn("alice", "correct-horse").empty());
    OpenForm();
    // The one message shared by the three fault cases.
    const char* unknown = "ERROR: Account creation failed for unknown reasons.";
    const struct
    {
        const char* user;
        const char* password;
        const char* email;
        const char* fault; // a fault the service answers creation with, or null
        bool created;
        const char* error; // null: no error shown
    } cases[] = {
        { "bob", "secret-1", "bob@example.invalid", nullptr, true, nullptr },
        { "b o b", "secret-1", "bob2@example.invalid", nullptr, false, "ERROR: The username entered is invalid." },
        { "carol", "short", "carol@example.invalid", nullptr, false,
          "ERROR: The password entered is invalid.  Passwords must be at least 6 characters." },
        { "erin", "secret-1", "not-an-address", nullptr, false, "ERROR: The e-mail address entered is invalid." },
        { "Alice", "secret-1", "new@example.invalid", nullptr, false,
          "ERROR: A Tidemark account already exists with this username." },
        { "frank", "secret-1", "ALICE@example.invalid", nullptr, false,
          "ERROR: A Tidemark account already exists for this e-mail address." },
        { "gina", "secret-1", "gina@example.invalid", "status", false, unknown },
        { "gina", "secret-1", "gina@example.invalid", "malformed", false, unknown },
        { "gina", "secret-1", "gina@example.invalid", "result", false, unknown },
    };
    for (const auto& c : cases)
    {
        // Labels any failure with the user and the fault.
        SCOPED_TRACE(c.user + std::string(" ") + (c.fault != nullptr ? c.fault : ""));
        if (c.fault != nullptr)
            service.AddFault("/api/Create-Account", c.fault, std::string(c.fault) == "result" ? 1 : 503);
        const int before = controller.creations;
        OnUi([&] {
            // A fresh form each time: a created one shows only its message.
            controller.form = nullptr;
            // A fresh form each time, since a created form hides its fields.
            form = std::make_unique<AccountCreationComponent>(&controller);
            form->setSize(700, 500);
            form->setVisible(true);
            controller.form = form.get();
            // Lists are given directly so id 1 can be selected below without waiting for the
            // service.
            form->UpdateLanguagesAndCountries({ { 1, "English" } }, { { "Norway", "NO" } });
            form->m_firstName.setText("First", false);
            form->m_lastName.setText("Last", false);
            form->m_email.setText(c.email, false);
            form->m_username.setText(c.user, false);
            form->m_password.setText(c.password, false);
            form->m_confirm.setText(c.password, false);
            form->m_country.setSelectedId(1, juce::sendNotificationSync);
            form->m_language.setSelectedId(1, juce::sendNotificationSync);
            form->buttonClicked(&form->m_submitButton);
            EXPECT_TRUE(form->HasSubmitSpinner());
        });
        // Creation must report within the bound for every case, fault or not.
        ASSERT_TRUE(WaitUntil([&] { return controller.creations > before; }, kServiceWait));
        // Cleared before the next case so a fault affects one creation only.
        service.ClearFaults();
        OnUi([&] {
            EXPECT_FALSE(form->HasSubmitSpinner());
            EXPECT_EQ(form->IsCreated(), c.created);
            EXPECT_EQ(form->m_successLabel.isVisible(), c.created);
            EXPECT_EQ(form->m_errorLabel.isVisible(), c.error != nullptr);
            if (c.error != nullptr)
                EXPECT_EQ(form->m_errorLabel.getText(), c.error);
            // A created form hides its fields, the e-mail one among them.
            EXPECT_EQ(form->m_email.isVisible(), !c.created);
        });
    }
    // The created account exists on the service.
    EXPECT_FALSE(client.UpdateApiSessionKey("bob", "secret-1").empty());
}

TEST_F(BrowserAccountService, AnUnreachableServiceShowsTheOfflineMessageAndEmptyLists)
{
    const int before = controller.lists;
    // A loopback address on port 1, which the test expects to be out of reach.
    config.SetServiceUrl("http://127.0.0.1:1/api");
    OnUi([&] {
        form = std::make_unique<AccountCreationComponent>(&controller);
        controller.form = form.get();
        form->setSize(700, 500);
        form->setVisible(true);
        // The offline message shows at once, before the list request has answered.
        EXPECT_TRUE(form->m_messageLabel.isVisible());
        EXPECT_TRUE(form->m_messageLabel.getText().startsWith("Tidemark is currently offline."));
        EXPECT_FALSE(form->m_firstName.isVisible());
        EXPECT_FALSE(form->m_submitButton.isVisible());
    });
    // The failed fetch still reports, with empty lists.
    ASSERT_TRUE(WaitUntil([&] { return controller.lists > before; }, kServiceWait));
    OnUi([&] {
        EXPECT_EQ(form->m_country.getNumItems(), 0);
        EXPECT_EQ(form->m_language.getNumItems(), 0);
    });

    // Back online: shown again, the form is there.
    config.SetServiceUrl(service.BaseUrl());
    OnUi([&] {
        // Hiding and showing again makes the form check the service anew.
        form->setVisible(false);
        form->setVisible(true);
        EXPECT_FALSE(form->m_messageLabel.isVisible());
        EXPECT_TRUE(form->m_firstName.isVisible());
    });
}

// With no service configured at all (the built-in address, any address under
// the reserved ".invalid" domain, or one the client refuses) the form says
// so; only a configured service out of reach asks for the Internet.
TEST_F(BrowserAccountService, NoConfiguredServiceIsNotBlamedOnTheInternet)
{
    struct Case
    {
        std::string url;
        const char* message;
    };
    // The built-in default address, a host under .invalid and a non-HTTP scheme all count as no
    // service; only the loopback port counts as offline.
    const Case cases[] = {
        { td::AppConfig::GetDefaultCloudServerURL().toString(false).toStdString(),
          AccountCreationComponent::kNoServiceMessage },
        { "https://ideas.example.invalid/api", AccountCreationComponent::kNoServiceMessage },
        { "ftp://127.0.0.1/api", AccountCreationComponent::kNoServiceMessage },
        { "http://127.0.0.1:1/api", AccountCreationComponent::kOfflineMessage },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.url);
        const int before = controller.lists;
        config.SetServiceUrl(c.url);
        OnUi([&] {
            form = std::make_unique<AccountCreationComponent>(&controller);
            controller.form = form.get();
            form->setSize(700, 500);
            form->setVisible(true);
            EXPECT_TRUE(form->m_messageLabel.isVisible());
            EXPECT_EQ(form->m_messageLabel.getText(), juce::String(c.message));
            EXPECT_FALSE(form->m_firstName.isVisible());
            EXPECT_FALSE(form->m_submitButton.isVisible());
        });
        // Waits for each form's lists, so a late report is not routed to the next case's form or
        // counted for it.
        ASSERT_TRUE(WaitUntil([&] { return controller.lists > before; }, kServiceWait));
    }

    // A service configured and reachable: the form itself.
    config.SetServiceUrl(service.BaseUrl());
    // Shown again with a reachable service, the last form replaces its message with the fields.
    OnUi([&] {
        form->setVisible(false);
        form->setVisible(true);
        EXPECT_FALSE(form->m_messageLabel.isVisible());
        EXPECT_TRUE(form->m_firstName.isVisible());
    });
}
} // namespace
