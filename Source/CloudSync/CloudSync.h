#pragma once

// td::CloudSync: the cloud sync client, the one implementation of
// td::ICloudSyncController. This part of it carries the request frame of the
// web API (session key, reachability, automatic-sync gate, slow-network
// question), the account services (countries and languages, account
// creation, login, account status), the product update check and the idea
// JSON copies of the cloud client. The sync passes themselves (requests and
// the pending list, the pass, the actions by revision, the download and
// upload stages and the file transfers) build on these operations.

#include "CloudAnswers.h"
#include "CloudIdeaSync.h"
#include "CloudWebClient.h"
#include "ICloudSyncHost.h"
#include "Core/IAppConfig.h"
#include "Controller/ICloudSyncClient.h"

#include <juce_events/juce_events.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

namespace td
{
// The network connection type; 3 means Wi-Fi, the only value reported.
int GetConnectionType();

class CloudSync : public ICloudSyncClient
{
public:
    struct Options
    {
        WebClientOptions web;
        // The running product version; empty: the version of this build.
        juce::String runningVersion;
        // Longest wait of a sync thread for the answer to the slow-network
        // question (no view may be there to answer it); then it counts as No.
        int questionLimitMs = 5 * 60 * 1000;
        // A request that took longer than this (ms) makes the next automatic
        // pass ask whether to stop syncing automatically.
        juce::int64 slowRequestMs = 15000;
    };

    // `config` null: the process-wide configuration.
    explicit CloudSync(IAppConfig* config = nullptr);
    CloudSync(IAppConfig* config, Options options);
    ~CloudSync() override;

    CloudSync(const CloudSync&) = delete;
    CloudSync& operator=(const CloudSync&) = delete;

    // ---- ICloudSyncClient
    // Attaches the controller to report to (null detaches; with waitForSync
    // the running passes are waited for first).
    void SetController(ITDController* controller, bool waitForSync) override;
    Result SetIdeaPendingSync(const juce::Uuid& uuid, bool pending) override;
    bool IsIdeaPendingSync(const juce::Uuid& uuid) override;

    // Attaches a stand-in for the controller (tests): what the client
    // reports goes to `host`.
    void SetHost(ICloudSyncHost* host, bool waitForSync);
    // An account thread (lists, creation, login) is still at work. Detaching
    // the controller waits for them (their requests cancelled).
    bool IsAccountWorkRunning() const;
    // The sync passes over this client's request frame (tests attach a
    // stand-in controller to them directly).
    CloudIdeaSync& GetIdeaSync() { return *m_ideaSync; }

    // ---- ICloudSyncController
    bool IsCloudServerOnline() const override;
    // False while the address is refused or lies under the reserved
    // ".invalid" domain (the built-in default), which names no host.
    bool IsCloudServiceConfigured() const override;
    bool AllowAutoCloudSync() const override;
    std::string UpdateApiSessionKey(std::string user, std::string password) override;
    Result PromptSyncIdeasWithCloud(juce::Uuid uuid, bool includeFiles, juce::int64 lastSyncTimeMs,
                                    bool checkApproval) override;
    Result SyncIdeasWithCloud(juce::Uuid uuid, bool includeFiles, bool async, juce::int64 lastSyncTimeMs) override;
    Result CancelIdeaSync(juce::Uuid uuid) override;
    bool IsIdeaSyncCancelled(juce::Uuid uuid) override;
    Result DeleteIdeaOnCloud(juce::Uuid uuid, bool async) override;
    bool IsSyncing(juce::Uuid uuid) override;
    bool WaitForSyncCompletion(juce::Uuid uuid, int timeoutMs) override;
    void SignalSyncBegin(juce::uint64 beginToken) override;
    bool IsAwaitingSyncBegin(juce::uint64 beginToken) override;
    bool IsCloudIdeaStateComplete(const juce::Uuid& uuid, bool* notFound) const override;
    Result GetIdeaRevision(const juce::File& ideaFile, bool cloudCopy, int& revision, bool* modified) const override;
    Result SetIdeaRevision(const HeldIdeaLock& lock, bool cloudCopy, int revision, bool modified) const override;
    SyncAction GetSyncAction(const juce::File& ideaFile, const juce::var* deviceJson, bool showPrompt,
                             bool forceModified) const override;
    Result GetIdeasModifiedAfter(juce::int64 timeMs, std::set<juce::String>& uuids) const override;
    void DeleteCloudJsonFiles() override;
    std::set<juce::File> EnumerateLatestIdeasJsonFiles() override;
    // The same, each summary read through `read` (a pass reads each once).
    std::set<juce::File> EnumerateLatestIdeasJsonFiles(const IdeaJsonReader& read);
    std::map<std::string, std::string> GetCountriesForAccountCreation() override;
    std::map<int, std::string> GetLanguagesForAccountCreation() override;
    Result FetchCountriesAndLanguagesForAccountCreation() override;
    Result CreateAccount(const std::string& firstName, const std::string& lastName, const std::string& email,
                         const std::string& userName, const std::string& password, const std::string& countryCode,
                         signed char languageId, bool newsletter) override;
    Result LogIn(const std::string& userName, const std::string& password, bool checkApproval) override;
    Result GetAccountStatus(juce::var& status, bool refresh) const override;
    Result GetProductUpdateInfo(juce::String& moreInfoUrl, juce::String& versionText) override;

    // Empties the account status kept for the process.
    static void OnShutdownApp();

    // Makes this client the one every controller made with a cloud client
    // gets (td::TDController::SetDefaultCloudSyncFactory), using the
    // process-wide configuration. The plug-in calls it once at start-up.
    static void InstallAsDefaultCloudClient();

    // ---- The request frame (also used by the sync passes)

    // The service's base address (".../api"); empty when the configured one
    // is neither https nor http on this machine.
    juce::URL GetServiceUrl() const;
    // The base address with child path segments appended one by one.
    juce::URL ServiceUrl(std::initializer_list<const char*> segments) const;
    // POSTs `body` as JSON; `url` becomes the URL carrying the POST data.
    // A credentialed request (password or session key in the body) follows
    // no redirect. The answer text, empty without an answer.
    juce::String postBodyParams(juce::URL& url, const juce::var& body, bool credentialed = true) const;
    // GETs the URL; the answer text, empty without an answer. The time-out
    // (ms) bounds connecting and stalls; 0 or below: the client's own.
    juce::String readEntireStreamAsString(const juce::URL& url, int timeoutMs) const;
    // GET with the answer's status (its connection, HTTP status and body).
    CloudRequestOutcome fetchRequest(const juce::URL& url) const;
    // DELETE, following no redirect (the address carries the session key);
    // ends without an answer once `cancelled` is set.
    CloudRequestOutcome deleteRequest(const juce::URL& url, const std::atomic<bool>* cancelled = nullptr) const;
    // With an empty user name: the stored session key (nothing is sent).
    // Otherwise sends "Logon", stores and returns the new key (empty and the
    // stored key cleared when the login failed).
    std::string getApiSessionKey(std::string user, std::string password) const;
    juce::String getCloudIdeaUuidsResponse(std::string sessionKey, juce::int64 lastSyncTimeMs, int timeoutMs) const;
    // Asks whether to stop syncing automatically when requests have become
    // slow; true when the user chose to stop.
    bool checkSlowNetwork();
    // Cancels every web request in flight.
    void CancelWebRequests();

    juce::int64 GetLongestRequestMs() const { return m_nLongestRequestMs.load(); }
    void SetLongestRequestMs(juce::int64 ms) { m_nLongestRequestMs.store(ms); }

    // ---- Product update check

    // Asks the service for product updates once it answers; run by the
    // library sync pass while a session key is stored.
    void cacheProductUpdateInfo();
    bool IsUpdateInfoCached() const;
    const juce::String& GetRunningVersion() const { return m_runningVersion; }

    // ---- Idea JSON copies of the cloud client

    // Posts the device copy with its revision raised by one (rolled back with
    // the "Modified" mark on failure). 0 accepted, NotFound when the service
    // deleted the idea (it takes no revision of it again), WriteFailed
    // otherwise.
    int postIdeaJson(juce::var& deviceJson, const juce::File& deviceCopy, bool flush, int revisionInPart = 0);
    // The cloud copy names a file the device copy does not.
    static bool hasUnusedFiles(const juce::var& deviceJson, const juce::var& cloudJson);
    // 0 with the parsed device copy of the idea whose lock is held,
    // NotFound when it is missing and cannot be made again (the cloud copy
    // then replaces it).
    int loadClientIdeaJson(const HeldIdeaLock& lock, juce::var& result);
    // Makes a missing device copy again from its idea document.
    bool createOrphanedClientJsonFile(const HeldIdeaLock& lock);

private:
    struct Liveness;
    class AccountThread;
    class ControllerHost;
    class SyncFrame;

    IAppConfig& Config() const { return *m_config; }
    void RaiseLongest(juce::int64 startMs) const;
    // Runs `body` on a request thread of that name and waits (bounded; then
    // cancels the web requests).
    void RunOnRequestThread(const juce::String& name, const std::function<void()>& body) const;
    // Starts `work` on a thread of its own; `report` then runs on the message
    // thread with the controller of this moment, if the client and that
    // controller are still attached.
    void WaitForAccountWork();
    void StartAccountThread(const juce::String& name, std::function<std::function<void(ICloudSyncHost&)>()> work);

    IAppConfig* m_config;
    Options m_options;
    juce::String m_runningVersion;
    mutable CloudWebClient m_web;
    std::shared_ptr<Liveness> m_liveness;

    std::unique_ptr<ControllerHost> m_controllerHost; // adapts the attached controller
    std::vector<std::unique_ptr<ControllerHost>> m_retiredHosts; // earlier ones, kept for reports in flight
    std::atomic<ICloudSyncHost*> m_pController{nullptr};
    std::atomic<int> m_nAccountThreads{0};
    mutable std::atomic<juce::int64> m_nLongestRequestMs{0};

    // The cached product update information.
    mutable std::mutex m_mtxUpdateInfo;
    bool m_bUpdateInfoCached = false;
    juce::String m_strUpdateUrl;
    juce::String m_strUpdateVersion;

    // Wakes a sync thread waiting for the slow-network answer when the
    // client goes away.
    juce::WaitableEvent m_evtShutdown{true};

    // The sync passes, over this client's request frame; destroyed first.
    std::unique_ptr<SyncFrame> m_syncFrame;
    std::unique_ptr<CloudIdeaSync> m_ideaSync;
};
} // namespace td
