// The client against a misbehaving service: stalls, error pages, broken
// JSON, redirects, an untrusted certificate, and what reaches the log.

#include "CloudServiceFixture.h"
#include "Core/DebugLog.h"
#include "Support/RunTool.h"

#include <gtest/gtest.h>

#include <chrono>

namespace
{
using namespace td::test;
using td::CloudSync;

class CloudFault : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(service.IsRunning()) << service.Errors();
        key = service.CreateUserAndLogOn("mallory", "pass-word-1");
        config.SetApiSessionKey(key);
    }

    CloudServiceProcess service;
    std::string key;
    CloudTestConfig config{service.BaseUrl()};
    CloudSync client{&config, StallingServiceClientOptions()};
};

TEST_F(CloudFault, StalledAnswersEndAtTheTimeOut)
{
    using Clock = std::chrono::steady_clock;
    const auto url = client.ServiceUrl({"Countries"});
    for (const char* kind : {"stall", "stall-body"})
    {
        // The service would stall for 30 s; the client gives up after 1 s
        // without (almost) any data.
        service.AddFault("/api/Countries", kind, 30000);
        const auto start = Clock::now();
        EXPECT_TRUE(client.readEntireStreamAsString(url, 0).isEmpty()) << kind;
        EXPECT_LT(Clock::now() - start, std::chrono::seconds(20)) << kind;

        // On the message thread the wait is bounded too, and the window's
        // thread never runs the request itself.
        const auto startMt = Clock::now();
        std::map<std::string, std::string> countries{{"x", "y"}};
        RunOnMessageThread([&] { countries = client.GetCountriesForAccountCreation(); });
        EXPECT_TRUE(countries.empty()) << kind;
        EXPECT_LT(Clock::now() - startMt, std::chrono::seconds(20)) << kind;
        service.ClearFaults();
    }
}

TEST_F(CloudFault, RequestsInFlightCanBeCancelled)
{
    service.AddFault("/api/Countries", "stall", 30000);
    auto options = FastClientOptions();
    options.web.connectTimeoutMs = 60000; // only the cancel ends it
    CloudSync patient(&config, options);
    std::atomic<bool> done{false};
    std::thread caller([&] {
        patient.GetCountriesForAccountCreation();
        done = true;
    });
    // Cancelling reaches a request only once it is in flight: keep asking.
    EXPECT_TRUE(WaitUntil(
        [&] {
            patient.CancelWebRequests();
            return done.load();
        },
        std::chrono::seconds(20)));
    caller.join();
}

TEST_F(CloudFault, ErrorPagesAndBrokenJsonAreNotSuccess)
{
    for (const char* kind : {"status", "malformed", "truncated", "empty"})
    {
        service.AddFault("*", kind, 500);
        config.SetApiSessionKey(key);
        EXPECT_TRUE(client.UpdateApiSessionKey("mallory", "pass-word-1").empty()) << kind;
        EXPECT_TRUE(config.GetApiSessionKey().empty()) << kind; // a failed login logs off

        config.SetApiSessionKey(key);
        juce::var status;
        // A probe that gets any body counts as online; the status itself fails.
        const auto result = client.GetAccountStatus(status, true);
        EXPECT_TRUE(result == td::Failed || result == td::Refused) << kind << " " << result;
        EXPECT_TRUE(client.GetCountriesForAccountCreation().empty()) << kind;
        EXPECT_TRUE(client.GetLanguagesForAccountCreation().empty()) << kind;
        std::set<juce::String> ids;
        EXPECT_EQ(client.GetIdeasModifiedAfter(0, ids), td::Unavailable) << kind;
        service.ClearFaults();
    }
    // The service's own refusals map through the result table.
    const struct
    {
        int service;
        td::Result mapped;
    } table[] = {{2, td::NotLoggedIn}, {4, td::NotFound}, {1, td::Unavailable}, {9, td::Failed}};
    for (const auto& t : table)
    {
        service.AddFault("/api/Tidemark/IdeaId", "result", t.service);
        std::set<juce::String> ids;
        EXPECT_EQ(client.GetIdeasModifiedAfter(0, ids), t.mapped) << t.service;
        service.ClearFaults();
    }
    std::set<juce::String> ids;
    EXPECT_EQ(client.GetIdeasModifiedAfter(0, ids), td::Ok);
}

TEST_F(CloudFault, RedirectsNeverCarryThePassword)
{
    // A login redirected (307 keeps the method and body) to a place that
    // records what reaches it.
    for (int code : {307, 308, 302})
    {
        service.AddFault("/api/Logon", "redirect", code, "{root}/capture/logon");
        EXPECT_TRUE(client.UpdateApiSessionKey("mallory", "pass-word-1").empty()) << code;
        service.ClearFaults();
    }
    EXPECT_EQ(service.Captured(), "[]");

    // Plain reads follow a redirect on the same host...
    service.AddFault("/api/Countries", "redirect", 302, "{base}/Languages", 1);
    EXPECT_FALSE(client.GetCountriesForAccountCreation().empty());
    // ...but not to another host, nor to a file.
    const auto other = "http://localhost:" + std::to_string(service.Port()) + "/api/Countries";
    service.AddFault("/api/Countries", "redirect", 302, other, 1);
    EXPECT_TRUE(client.GetCountriesForAccountCreation().empty());
    service.AddFault("/api/Countries", "redirect", 302, "file:///etc/hostname", 1);
    EXPECT_TRUE(client.GetCountriesForAccountCreation().empty());
    EXPECT_FALSE(client.GetCountriesForAccountCreation().empty()); // the faults are used up
}

TEST_F(CloudFault, InsecureServiceAddressesAreNotContacted)
{
    CloudTestConfig plain("http://cloud.example.invalid/api");
    CloudSync outside(&plain, FastClientOptions());
    EXPECT_TRUE(outside.GetServiceUrl().isEmpty());
    EXPECT_TRUE(outside.UpdateApiSessionKey("mallory", "pass-word-1").empty());
    EXPECT_FALSE(outside.IsCloudServerOnline());
}

TEST(CloudTls, AServiceWithAnUntrustedCertificateIsRefused)
{
    TempFolder folder;
    const auto cert = folder.GetChild("cert.pem").getFullPathName().toStdString();
    const auto pem = folder.GetChild("key.pem").getFullPathName().toStdString();
    const std::string command = "openssl req -x509 -newkey rsa:2048 -nodes -subj /CN=127.0.0.1 -days 1 -keyout '"
                                + pem + "' -out '" + cert + "' >/dev/null 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0) << "openssl is needed to make a test certificate";

    CloudServiceProcess service({"--tls-cert", cert, "--tls-key", pem});
    ASSERT_TRUE(service.IsRunning()) << service.Errors();
    ASSERT_EQ(service.BaseUrl().rfind("https://127.0.0.1:", 0), 0u) << service.BaseUrl();

    CloudTestConfig config(service.BaseUrl());
    CloudSync client(&config, FastClientOptions());
    EXPECT_FALSE(client.IsCloudServerOnline());
    EXPECT_TRUE(client.GetCountriesForAccountCreation().empty());
    EXPECT_TRUE(client.UpdateApiSessionKey("someone", "pass-word-1").empty());

    // The service does answer TLS: only the certificate check stops the client.
    const auto probe = td::test::RunTool(
        "openssl", {"s_client", "-connect", "127.0.0.1:" + std::to_string(service.Port()), "-brief"});
    ASSERT_NE(probe.exitStatus, -1) << "openssl did not start";
    const juce::String out(probe.out + probe.err);
    EXPECT_TRUE(out.containsIgnoreCase("self-signed") || out.containsIgnoreCase("self signed")
                || out.containsIgnoreCase("verify error"))
        << out;
}

TEST_F(CloudFault, TheLogNeverHoldsTheSessionKeyOrThePassword)
{
    TempFolder folder;
    const auto logFile = folder.GetChild("tidemark.log");
    td::dbg_set_file_logger(logFile.getFullPathName().toRawUTF8(), "** test log **");

    const std::string password = "pass-word-1";
    auto freshKey = client.UpdateApiSessionKey("mallory", password);
    ASSERT_FALSE(freshKey.empty());
    juce::var status;
    EXPECT_EQ(client.GetAccountStatus(status, true), td::Ok);
    // Requests from the message thread log their addresses.
    RunOnMessageThread([&] { EXPECT_EQ(client.GetAccountStatus(status, true), td::Ok); });
    client.cacheProductUpdateInfo();
    std::set<juce::String> ids;
    client.GetIdeasModifiedAfter(5, ids);
    RunOnMessageThread([&] { client.GetCountriesForAccountCreation(); });
    client.IsCloudIdeaStateComplete(juce::Uuid(), nullptr);

    // Failures log more: answers that echo the key, a login answer that
    // echoes the password.
    service.AddFault("*", "body", 0, "{\"Result\":9,\"Echo\":\"" + freshKey + "\"}");
    client.GetAccountStatus(status, true);
    client.GetIdeasModifiedAfter(0, ids);
    juce::var summary = juce::JSON::parse(R"({"UUID":"0123456789abcdef0123456789abcdef","Revision":1})");
    client.postIdeaJson(summary, folder.GetChild("x.json"), false);
    service.ClearFaults();
    service.AddFault("/api/Logon", "body", 0, "{\"Result\":9,\"Echo\":\"" + password + "\"}");
    EXPECT_TRUE(client.UpdateApiSessionKey("mallory", password).empty());
    service.ClearFaults();
    FakeCloudHost host(&client);
    client.SetHost(&host, true);
    client.CreateAccount("F", "L", "m2@example.invalid", "mallory2", "another-pass-1", "NO", 1, false);
    ASSERT_TRUE(host.WaitForReports(1));
    client.SetHost(nullptr, false);

    td::dbg_set_file_logger(nullptr, nullptr);
    const auto text = logFile.loadFileAsString();
    EXPECT_TRUE(text.contains("CloudSync")) << text; // the client did log
    EXPECT_FALSE(text.contains(juce::String(freshKey))) << text;
    EXPECT_FALSE(text.contains(juce::String(key))) << text;
    EXPECT_FALSE(text.contains(juce::String(password))) << text;
    EXPECT_FALSE(text.contains("another-pass-1")) << text;
}
} // namespace
