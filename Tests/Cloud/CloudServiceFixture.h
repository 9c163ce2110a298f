#pragma once

// Test helpers for the cloud client: the reference service (Tools/cloudsvc)
// run as a child process on a free loopback port, a configuration pointed at
// it, and a controller stand-in that records what the client reports.
//
//   td::test::CloudServiceProcess service;            // starts, waits for its address
//   td::test::CloudTestConfig config(service.BaseUrl());
//   td::CloudSync client(&config, options);
//   service.AddFault("/api/Logon", "status", 503);     // test control endpoints
//
// The service is stopped (SIGTERM, then SIGKILL after five seconds) when the
// object goes; it also dies with the test process.

#include "CloudSync/CloudSync.h"
#include "Core/AppConfig.h"
#include "Support/TestSupport.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace td::test
{
class CloudServiceProcess
{
public:
    // Extra command-line arguments for cloudsvc; "--test-control" and a fast
    // password hash are always given.
    explicit CloudServiceProcess(std::vector<std::string> extraArgs = {});
    ~CloudServiceProcess();

    CloudServiceProcess(const CloudServiceProcess&) = delete;
    CloudServiceProcess& operator=(const CloudServiceProcess&) = delete;

    bool IsRunning() const { return m_pid > 0 && !m_baseUrl.empty(); }
    // "http://127.0.0.1:<port>/api" (https with TLS arguments).
    const std::string& BaseUrl() const { return m_baseUrl; }
    // The base address without "/api".
    std::string Root() const { return m_baseUrl.substr(0, m_baseUrl.size() - 4); }
    int Port() const;
    // The service's process id (to read its /proc entries).
    int Pid() const { return m_pid; }
    const juce::File& DataFolder() const { return m_data.GetFolder(); }
    // What the service wrote to stderr so far (for failure messages).
    std::string Errors() const;

    // Plain HTTP to the service (not through the product's client): method
    // "GET", "POST", "PUT" or "DELETE" on a path below Root(). Returns the
    // body, or "<error>" without an answer.
    std::string Request(const std::string& method, const std::string& path, const std::string& body = {},
                        const std::string& contentType = "application/json") const;

    bool AddFault(const std::string& path, const std::string& kind, long long arg = 0, const std::string& text = {},
                  int count = -1) const;
    // The same for requests of one method only ("DELETE"): the others to
    // the path are answered normally.
    bool AddMethodFault(const std::string& method, const std::string& path, const std::string& kind,
                        long long arg = 0, const std::string& text = {}, int count = -1) const;
    bool ClearFaults() const;
    // The service's database refuses the commits of its next `count`
    // changes (as on a full disk).
    bool RefuseCommits(int count) const;
    // The service forgets which ideas it deleted, as a data folder of a
    // service from before it kept that record.
    bool ForgetDeletedIdeas() const;
    bool SetUpdates(const std::string& jsonArray) const;
    bool SetCountries(const std::string& jsonArray) const;
    // What reached /capture/... (a JSON array of {Method, Path, Body}).
    std::string Captured() const;

    // Creates an account and logs it on directly; returns the session key.
    std::string CreateUserAndLogOn(const std::string& user, const std::string& password,
                                   std::string* userId = nullptr) const;

private:
    void Stop();

    TempFolder m_data;
    int m_pid = -1;
    int m_errFd = -1;
    std::string m_baseUrl;
};

// Runs cloudsvc with `args` (without the program), `input` on its standard
// input; its exit status (-1 when it did not exit normally).
int RunCloudsvc(std::vector<std::string> args, const std::string& input);

struct CloudTestRoot
{
    TempFolder root;
};

// An open configuration store in a temporary folder whose service address is
// the given one.
class CloudTestConfig : private CloudTestRoot, public AppConfig
{
public:
    explicit CloudTestConfig(const std::string& serviceUrl);
    ~CloudTestConfig() override;

    juce::URL GetCloudServerURL() override { return juce::URL(m_url); }
    void SetServiceUrl(const std::string& url) { m_url = juce::String::fromUTF8(url.c_str()); }
    const juce::File& Root() const { return root.GetFolder(); }

private:
    juce::String m_url;
};

// Options for a client under test: time-outs shorter than the product's,
// yet far longer than any answer of the local service takes on a loaded
// machine (a 60-idea list on a slow link took over a second there).
CloudSync::Options FastClientOptions();
// The same with a stall limit of one second, for tests of a service that
// stalls on purpose.
CloudSync::Options StallingServiceClientOptions();

// Records what the client reports; answers message boxes from a script.
class FakeCloudHost : public ICloudSyncHost
{
public:
    explicit FakeCloudHost(CloudSync* client = nullptr) : m_client(client) {}

    bool BWAccountLogIn(std::string user, std::string password, bool checkApproval) override;
    void OnLogIn(bool success) override;
    void OnAccountCreated(AccountStatus status) override;
    void OnLanguageAndCountriesUpdated(const std::map<int, std::string>& languages,
                                       const std::map<std::string, std::string>& countries) override;
    void ShowMessageBox(td::ITDController::MessageBoxType type, juce::MessageBoxIconType icon, const juce::String& title,
                        const juce::String& text, std::function<void(int)> callback) override;
    void OnJsonCloudSyncComplete(const std::set<juce::File>& files) override;

    // Waits until `count` reports of any kind have arrived.
    bool WaitForReports(int count, int timeoutMs = 20000);

    std::mutex mutex;
    std::vector<bool> logIns;
    std::vector<int> accountStatuses;
    std::vector<std::map<int, std::string>> languages;
    std::vector<std::map<std::string, std::string>> countries;
    std::vector<juce::String> boxTitles;
    std::vector<bool> reportsOnMessageThread;
    // The answer given to message boxes; -1 leaves them unanswered.
    int boxAnswer = 0;

private:
    void Reported();

    CloudSync* m_client;
    std::condition_variable m_cv;
    int m_reports = 0;
};
} // namespace td::test
