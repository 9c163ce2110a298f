// Accounts against the reference service, through the real HTTP stack: log
// on and off, the account status, account creation, the country and language
// lists, the reachability probe and the automatic-sync gate.

#include "CloudServiceFixture.h"
#include "Controller/TDController.h"

#include <gtest/gtest.h>

namespace
{
using namespace td::test;
using td::CloudSync;

// Runs account behaviour against a live service process: the CloudAccount fixture starts that
// process, creates and logs on the user "alice", and points a CloudSync client at it through a
// test config. Tests bend the service with AddFault (a path or "*", a fault kind and a number) and
// undo it with ClearFaults. Tests that take reports attach a FakeCloudHost, wait with
// WaitForReports and read its lists under its mutex, then detach with SetHost(nullptr, false)
// before the host goes out of scope. CloudSync::OnShutdownApp resets process-wide state, so tests
// that leave a cached status call it again at their end.
class CloudAccount : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(service.IsRunning()) << service.Errors();
        // CreateUserAndLogOn fills userId through the pointer; key and userId are the values later
        // compared with what the client stores.
        key = service.CreateUserAndLogOn("alice", "correct-horse", &userId);
        ASSERT_FALSE(key.empty());
    }

    // Member order matters: config is built from service.BaseUrl() and client from &config, so
    // service must come before config and config before client.
    CloudServiceProcess service;
    std::string key, userId;
    CloudTestConfig config{service.BaseUrl()};
    CloudSync client{&config, FastClientOptions()};
};

TEST_F(CloudAccount, LogOnStoresTheKeyOrClearsIt)
{
    const struct
    {
        const char* user;
        const char* password;
        bool accepted;
    } cases[] = {
        {"alice", "correct-horse", true},
        {"alice", "wrong-horse", false},
        {"ALICE", "correct-horse", true}, // user names ignore case
        {"nobody", "correct-horse", false},
        {"alice", "", false},
    };
    for (const auto& c : cases)
    {
        // Stale values are set before every case so a refusal can be told apart from a success: a
        // refused login must empty the stored key (got is empty and the key equals it) yet leave
        // the user id alone, e.g. "nobody" keeps "stored-user".
        config.SetApiSessionKey("stale-key");
        config.SetUserId("stored-user");
        const auto got = client.UpdateApiSessionKey(c.user, c.password);
        EXPECT_EQ(!got.empty(), c.accepted) << c.user << "/" << c.password;
        EXPECT_EQ(config.GetApiSessionKey(), got);
        EXPECT_EQ(config.GetUserId(), c.accepted ? userId : std::string("stored-user")) << c.user;
    }
}

TEST_F(CloudAccount, AnEmptyUserNameSendsNothingAndGivesTheStoredKey)
{
    config.SetApiSessionKey("kept");
    // A "status" fault of 500 on every path makes any request fail, so getting "kept" back shows
    // that an empty user name sent no request.
    service.AddFault("*", "status", 500); // any request would now fail
    EXPECT_EQ(client.getApiSessionKey({}, "whatever"), "kept");
    EXPECT_EQ(config.GetApiSessionKey(), "kept");
}

TEST_F(CloudAccount, AccountStatusFollowsTheLoginAndTheCache)
{
    juce::var status;
    config.SetApiSessionKey({});
    EXPECT_EQ(client.GetAccountStatus(status, true), td::Refused); // logged off

    config.SetApiSessionKey(key);
    config.SetUserId(userId);
    ASSERT_EQ(client.GetAccountStatus(status, true), td::Ok);
    EXPECT_TRUE(static_cast<bool>(status["IsAccountApproved"]));
    EXPECT_EQ(status["UserId"].toString().toStdString(), userId);
    EXPECT_EQ(status["UserName"].toString(), "alice");

    // Without refresh the kept status answers even when the service fails.
    service.AddFault("*", "status", 503);
    juce::var cached;
    // Refresh false answers from the status kept by the refreshed call above, so the 503 fault is
    // never seen.
    EXPECT_EQ(client.GetAccountStatus(cached, false), td::Ok);
    EXPECT_EQ(cached["UserName"].toString(), "alice");
    // With refresh the service is asked: an error page is no answer.
    EXPECT_EQ(client.GetAccountStatus(cached, true), td::Failed);
    service.ClearFaults();

    // After the process-wide reset, refresh false asks the service again.
    CloudSync::OnShutdownApp();
    // A "result" fault makes the service answer with Result 7; the client reports Failed but still
    // hands the body back, so the Result field can be read.
    service.AddFault("/api/Tidemark/Status", "result", 7);
    EXPECT_EQ(client.GetAccountStatus(cached, false), td::Failed);
    EXPECT_EQ(static_cast<int>(cached["Result"]), 7);
    service.ClearFaults();

    // A key the service does not know.
    config.SetApiSessionKey("not-a-key");
    EXPECT_EQ(client.GetAccountStatus(cached, true), td::Failed);
    // A key the service does not know comes back with Result 2.
    EXPECT_EQ(static_cast<int>(cached["Result"]), 2);

    // Logging off empties the kept status as well.
    config.SetApiSessionKey({});
    EXPECT_EQ(client.GetAccountStatus(cached, false), td::Refused);
    // Resets again so the status cached here does not reach later tests in the same process.
    CloudSync::OnShutdownApp();
}

TEST_F(CloudAccount, LogInReportsOnTheMessageThread)
{
    FakeCloudHost host(&client);
    client.SetHost(&host, true);
    // LogIn answers Ok once the login is started, even for a wrong password; the outcome arrives
    // later as a host report.
    EXPECT_EQ(client.LogIn("alice", "correct-horse", false), td::Ok);
    EXPECT_EQ(client.LogIn("alice", "nope-nope", false), td::Ok);
    ASSERT_TRUE(host.WaitForReports(2));
    std::lock_guard<std::mutex> lock(host.mutex);
    ASSERT_EQ(host.logIns.size(), 2u);
    // The two logins race; one succeeded, one failed.
    EXPECT_NE(host.logIns[0], host.logIns[1]);
    EXPECT_EQ(host.reportsOnMessageThread, (std::vector<bool>{true, true}));
    client.SetHost(nullptr, false);
}

TEST_F(CloudAccount, CreateAccountReportsEveryStatus)
{
    FakeCloudHost host(&client);
    client.SetHost(&host, true);
    const struct
    {
        const char* user;
        const char* password;
        const char* email;
        const char* country;
        int status;
    } cases[] = {
        {"bob", "secret-1", "bob@example.invalid", "NO", 0},
        {"b o b", "secret-1", "bob2@example.invalid", "NO", 1},
        {"carol", "short", "carol@example.invalid", "NO", 2},
        {"dave", "secret-1", "dave@example.invalid", "XX", 3},
        {"erin", "secret-1", "not-an-address", "NO", 5},
        {"Alice", "secret-1", "new@example.invalid", "NO", 6},
        {"frank", "secret-1", "ALICE@example.invalid", "NO", 7},
    };
    int reports = 0;
    for (const auto& c : cases)
    {
        // The host's lists grow across cases, so reports counts the total expected so far; each
        // case maps one bad field to one status, e.g. "b o b" gives 1 and the country "XX" gives
        // 3.
        client.CreateAccount("First", "Last", c.email, c.user, c.password, c.country, 2, true);
        ASSERT_TRUE(host.WaitForReports(++reports)) << c.user;
        std::lock_guard<std::mutex> lock(host.mutex);
        EXPECT_EQ(host.accountStatuses.back(), c.status) << c.user;
    }
    // The created account can log on at once.
    EXPECT_FALSE(client.UpdateApiSessionKey("bob", "secret-1").empty());

    // No usable answer: -1.
    for (const char* kind : {"status", "malformed", "empty", "result"})
    {
        // The "result" kind takes 1 (a nonzero Result in a well-formed answer), the other kinds a
        // 500; every kind must end as -1.
        service.AddFault("/api/Create-Account", kind, std::string(kind) == "result" ? 1 : 500);
        client.CreateAccount("F", "L", "gina@example.invalid", "gina", "secret-1", "NO", 1, false);
        ASSERT_TRUE(host.WaitForReports(++reports)) << kind;
        {
            std::lock_guard<std::mutex> lock(host.mutex);
            EXPECT_EQ(host.accountStatuses.back(), -1) << kind;
        }
        service.ClearFaults();
    }
    client.SetHost(nullptr, false);
}

TEST_F(CloudAccount, CountriesAndLanguagesReachTheController)
{
    // Two countries share the name "Twice"; only the first abbreviation, T1, is expected to
    // survive.
    ASSERT_TRUE(service.SetCountries(
        R"([{"Name":"Norway","Abbreviation":"NO"},{"Name":"Twice","Abbreviation":"T1"},{"Name":"Twice","Abbreviation":"T2"}])"));
    FakeCloudHost host(&client);
    client.SetHost(&host, true);
    EXPECT_EQ(client.FetchCountriesAndLanguagesForAccountCreation(), td::Ok);
    ASSERT_TRUE(host.WaitForReports(1));
    {
        std::lock_guard<std::mutex> lock(host.mutex);
        EXPECT_EQ(host.countries[0], (std::map<std::string, std::string>{{"Norway", "NO"}, {"Twice", "T1"}}));
        EXPECT_EQ(host.languages[0].at(2), "Deutsch");
        EXPECT_EQ(host.languages[0].at(4), "Japanese");
        EXPECT_EQ(host.languages[0].at(6), "Russian");
        // Languages arrive keyed by number, seven in all.
        EXPECT_EQ(host.languages[0].size(), 7u);
        EXPECT_TRUE(host.reportsOnMessageThread[0]);
    }
    // Unavailable lists arrive empty.
    service.AddFault("*", "status", 502);
    client.FetchCountriesAndLanguagesForAccountCreation();
    ASSERT_TRUE(host.WaitForReports(2));
    {
        std::lock_guard<std::mutex> lock(host.mutex);
        EXPECT_TRUE(host.countries[1].empty());
        EXPECT_TRUE(host.languages[1].empty());
    }
    client.SetHost(nullptr, false);
    service.ClearFaults();

    // The combined path answers both lists in one object.
    const auto both = juce::JSON::parse(juce::String(service.Request("GET", "/api/Countries/Languages")));
    EXPECT_EQ(static_cast<int>(both["Result"]), 0);
    EXPECT_TRUE(both["Countries"].isArray());
    EXPECT_TRUE(both["Languages"].isArray());
}

TEST_F(CloudAccount, ReportsStopWhenTheControllerIsDetached)
{
    FakeCloudHost host(&client);
    client.SetHost(&host, true);
    // The delay keeps the first fetch in flight while the first host is detached.
    service.AddFault("/api/Languages", "delay", 300);
    client.FetchCountriesAndLanguagesForAccountCreation();
    client.SetHost(nullptr, false);
    // The report of the detached controller is dropped; a later one arrives.
    FakeCloudHost second(&client);
    client.SetHost(&second, true);
    service.ClearFaults();
    client.FetchCountriesAndLanguagesForAccountCreation();
    ASSERT_TRUE(second.WaitForReports(1));
    // Waits 500 ms for a report that must never reach the detached host.
    EXPECT_FALSE(host.WaitForReports(1, 500));
    client.SetHost(nullptr, false);
}

TEST_F(CloudAccount, ProbeAndAutomaticSyncGate)
{
    // The fixture's service answers even when it refuses, which counts as online.
    EXPECT_TRUE(client.IsCloudServerOnline()); // a refusal is an answer
    td::test::RunOnMessageThread([&] { EXPECT_TRUE(client.IsCloudServerOnline()); });

    // The test expects nothing to answer on port 1 of the loopback address, so the probe reports
    // offline.
    CloudTestConfig offline("http://127.0.0.1:1/api");
    CloudSync nowhere(&offline, FastClientOptions());
    EXPECT_FALSE(nowhere.IsCloudServerOnline());

    const struct
    {
        td::IAppConfig::CloudSyncMode mode;
        bool allowed;
    } modes[] = {{td::IAppConfig::Always, true}, {td::IAppConfig::WifiOnly, true}, {td::IAppConfig::Manual, false}};
    for (const auto& m : modes)
    {
        config.SetCloudSyncMode(m.mode);
        EXPECT_EQ(client.AllowAutoCloudSync(), m.allowed) << m.mode;
    }
}

TEST_F(CloudAccount, SlowNetworkQuestionAboveTheThreshold)
{
    FakeCloudHost host(&client);
    client.SetHost(&host, true);
    config.SetCloudSyncMode(td::IAppConfig::Always);

    // 15000 ms is not above the threshold, so no question is asked; 15001 is.
    client.SetLongestRequestMs(15000);
    EXPECT_FALSE(client.checkSlowNetwork());
    EXPECT_TRUE(host.boxTitles.empty());

    // Declining keeps the mode at Always and resets the longest request to 0.
    host.boxAnswer = 0; // No
    client.SetLongestRequestMs(15001);
    EXPECT_FALSE(client.checkSlowNetwork());
    EXPECT_EQ(config.GetCloudSyncMode(), td::IAppConfig::Always);
    EXPECT_EQ(client.GetLongestRequestMs(), 0);

    // Accepting switches the mode to Manual and returns true; two questions have been asked by
    // now.
    host.boxAnswer = 1; // Yes
    client.SetLongestRequestMs(20000);
    EXPECT_TRUE(client.checkSlowNetwork());
    EXPECT_EQ(config.GetCloudSyncMode(), td::IAppConfig::Manual);
    ASSERT_EQ(host.boxTitles.size(), 2u);
    EXPECT_EQ(host.boxTitles[0], "Slow Network");

    // Manual mode or no controller: no question.
    client.SetLongestRequestMs(20000);
    EXPECT_FALSE(client.checkSlowNetwork());
    config.SetCloudSyncMode(td::IAppConfig::Always);
    client.SetHost(nullptr, false);
    EXPECT_FALSE(client.checkSlowNetwork());
    EXPECT_EQ(host.boxTitles.size(), 2u);
}
} // namespace

namespace
{
// The client made by the controller's factory: a login started from the
// sign-in panel runs through the controller and stores the key.
TEST(CloudWithController, LogInRunsThroughTheController)
{
    CloudServiceProcess service;
    ASSERT_TRUE(service.IsRunning()) << service.Errors();
    service.CreateUserAndLogOn("carla", "secret-1");
    CloudTestConfig config(service.BaseUrl());
    CloudSync* client = nullptr;
    // The factory records the raw pointer of each client it makes, so the test can drive the
    // controller's client directly.
    td::CloudSyncFactory factory = [&] {
        auto made = std::make_unique<CloudSync>(&config, FastClientOptions());
        client = made.get();
        return std::unique_ptr<td::ICloudSyncClient>(std::move(made));
    };
    std::unique_ptr<td::TDController> controller;
    // The controller is built and destroyed on the message thread.
    RunOnMessageThread([&] { controller = std::make_unique<td::TDController>(nullptr, nullptr, factory); });
    ASSERT_NE(client, nullptr);
    EXPECT_EQ(controller->GetCloudSyncController(), client);

    EXPECT_EQ(client->LogIn("carla", "secret-1", false), td::Ok);
    EXPECT_TRUE(WaitUntil([&] { return !config.GetApiSessionKey().empty(); }, std::chrono::seconds(20)));
    EXPECT_TRUE(WaitUntil([&] { return !client->IsAccountWorkRunning(); }, std::chrono::seconds(20)));
    RunOnMessageThread([&] { controller.reset(); }); // detaches and deletes the client

    // A controller shut down while a login is under way: detaching waits
    // for the login thread, which then no longer reaches the controller.
    RunOnMessageThread([&] { controller = std::make_unique<td::TDController>(nullptr, nullptr, factory); });
    // The delay keeps the login under way while the controller is reset.
    service.AddFault("/api/Logon", "delay", 300);
    EXPECT_EQ(client->LogIn("carla", "secret-1", false), td::Ok);
    RunOnMessageThread([&] { controller.reset(); });

    // Installed as the default, every controller with a cloud client gets one.
    CloudSync::InstallAsDefaultCloudClient();
    RunOnMessageThread([&] { controller = std::make_unique<td::TDController>(nullptr, nullptr, true); });
    EXPECT_NE(dynamic_cast<CloudSync*>(controller->GetCloudSyncController()), nullptr);
    RunOnMessageThread([&] { controller.reset(); });
    // Restoring an empty factory keeps later tests from getting the default cloud client.
    td::TDController::SetDefaultCloudSyncFactory({});
}
} // namespace

namespace
{
// Sync requests from the screens: notices for what stops them, otherwise a
// library pass starts.
TEST(CloudSyncRequest, PromptedSyncExplainsWhatStopsIt)
{
    // This service is started so that newly created accounts are not yet approved.
    CloudServiceProcess service({"--unapproved-accounts"});
    ASSERT_TRUE(service.IsRunning()) << service.Errors();
    CloudTestConfig config(service.BaseUrl());
    CloudSync client(&config, FastClientOptions());
    FakeCloudHost host(&client);
    client.SetHost(&host, true);

    // With no key stored the request stops at once with NotLoggedIn.
    EXPECT_EQ(client.PromptSyncIdeasWithCloud(juce::Uuid(), true, 0, false), td::NotLoggedIn);
    std::string userId;
    config.SetApiSessionKey(service.CreateUserAndLogOn("newbie", "secret-1", &userId));
    config.SetUserId(userId);
    // Not yet approved: told, and the sync goes on all the same.
    EXPECT_EQ(client.PromptSyncIdeasWithCloud(juce::Uuid(), true, 0, true), td::Ok);
    EXPECT_TRUE(client.WaitForSyncCompletion(juce::Uuid(), 20000));

    CloudTestConfig offline("http://127.0.0.1:1/api");
    offline.SetApiSessionKey("key");
    CloudSync nowhere(&offline, FastClientOptions());
    nowhere.SetHost(&host, true);
    // Even with a key, a service that cannot be reached answers NotLoggedIn, with its own notice.
    EXPECT_EQ(nowhere.PromptSyncIdeasWithCloud(juce::Uuid(), true, 0, false), td::NotLoggedIn);
    nowhere.SetHost(nullptr, false);
    client.SetHost(nullptr, false);

    std::lock_guard<std::mutex> lock(host.mutex);
    // Both clients report to the same host, so its titles list the three notices in the order they
    // were raised.
    EXPECT_EQ(host.boxTitles, (std::vector<juce::String>{"Not Logged In", "Account Validation Incomplete",
                                                         "Tidemark Cloud Unavailable"}));
    CloudSync::OnShutdownApp();
}
} // namespace
