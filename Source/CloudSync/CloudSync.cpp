/*
 * Runs the client side of the cloud service: logging in, account creation, status and update
 * checks, the idea listings, and the upload of idea summaries, while the sync passes themselves
 * run in CloudIdeaSync. Requests go through m_web; the blocking ones run on a request thread
 * bounded by requestLimitMs, and each timed one raises m_nLongestRequestMs, which checkSlowNetwork
 * compares with slowRequestMs. Account work runs on AccountThreads that post their report to the
 * message thread. A report reaches the controller only while the shared Liveness says the client
 * lives and that controller is still the attached one. The destructor waits for m_nAccountThreads
 * to reach zero.
 */
#include "CloudSync.h"

#include "CloudSyncKeys.h"
#include "CloudSyncNames.h"
#include "Controller/TDController.h"
#include "Core/DebugLog.h"
#include "Core/FileHelpers.h"
#include "Core/TDJuceThread.h"
#include "Model/IdeaJsonFiles.h"
#include "Model/TDDocument.h"

#include <juce_events/juce_events.h>

#include <limits>
#include <thread>

#ifndef TD_PRODUCT_VERSION
#error "td_cloudsync is built with the product version (TD_PRODUCT_VERSION)"
#endif

namespace td
{
// Always 3, so every comparison with 3 in this file (the WifiOnly mode and the mobile-data prompt)
// takes the branch that matches it.
int GetConnectionType()
{
    return 3;
}

namespace
{
// Sent as the "Client" field of each logon body built by getApiSessionKey.
constexpr const char* kClientText = "TidemarkPlugin-1.0.0";

// How long requests take is measured on the monotonic clock: the wall clock
// may be set (forward by days) while a request runs.
juce::int64 ElapsedMs()
{
    // The counter is a double in milliseconds; the cast drops the fraction, so only differences
    // between two readings mean anything.
    return juce::int64(juce::Time::getMillisecondCounterHiRes());
}

// The process-wide account status of the last successful status read.
std::mutex& AccountStatusMutex()
{
    // A function-local static: built on first use and shared by every client in the process, so
    // one client's status read is seen by all.
    static std::mutex m;
    return m;
}

juce::var& AccountStatusCache()
{
    // Void means nothing is remembered. It is cleared when no session key is found and by
    // OnShutdownApp, and filled only after a successful status read.
    static juce::var status;
    return status;
}

// A copy that shares nothing with the original (juce::var objects are
// shared by reference).
juce::var DeepCopy(const juce::var& value)
{
    // Objects go through clone(), arrays are rebuilt item by item with each item copied the same
    // way, and anything else is returned as it is.
    if (auto* object = value.getDynamicObject())
        return juce::var(object->clone().get());
    if (const auto* array = value.getArray())
    {
        juce::Array<juce::var> copy;
        for (const auto& item : *array)
            copy.add(DeepCopy(item));
        return copy;
    }
    return value;
}

// URLs are moved into place: copy-assigning one copies its empty POST data
// block through a null pointer.
juce::String ToJsonText(const juce::var& body)
{
    return juce::JSON::toString(body, false, 20);
}
} // namespace

// Shared with the posted account messages: they report to the controller
// only while the client lives and that controller is still attached.
struct CloudSync::Liveness
{
    // Recursive, so a callback already holding it may call code that takes it again on the same
    // thread.
    std::recursive_mutex mutex;
    // Set to false under the mutex by the destructor. Every holder checks it under the same lock
    // before touching the client, its configuration or its controller.
    bool alive = true;
    // The controller attached now; reports compare it with the one captured when their thread
    // started.
    ICloudSyncHost* controller = nullptr;
};

// A thread that runs one piece of account work, then posts its report.
class CloudSync::AccountThread : public juce::Thread
{
public:
    using Work = std::function<std::function<void(ICloudSyncHost&)>()>;

    // `running` is the client's counter of account threads. StartAccountThread has already raised
    // it, and run() lowers it as its last step.
    AccountThread(const juce::String& name, Work work, std::shared_ptr<Liveness> liveness, ICloudSyncHost* controller,
                  std::atomic<int>& running)
        : juce::Thread(name), m_work(std::move(work)), m_liveness(std::move(liveness)), m_controller(controller),
          m_running(running)
    {
    }

    // Waits without a limit: the thread object is only destroyed after run() has returned.
    ~AccountThread() override { stopThread(-1); }

    void run() override;

private:
    class Report : public juce::CallbackMessage
    {
    public:
        Report(std::unique_ptr<AccountThread> thread, std::function<void(ICloudSyncHost&)> report)
            : m_thread(std::move(thread)), m_report(std::move(report))
        {
        }

        void messageCallback() override
        {
            // Runs on the message thread. The report is delivered only if the client lives, a
            // controller was captured, that controller is still the attached one, and the work
            // produced a report (it is empty when the work threw).
            auto& thread = *m_thread;
            {
                std::lock_guard<std::recursive_mutex> lock(thread.m_liveness->mutex);
                if (thread.m_liveness->alive && thread.m_controller != nullptr
                    && thread.m_liveness->controller == thread.m_controller && m_report)
                    m_report(*thread.m_controller);
            }
            // run() posts this message before it returns, so the thread may still be running here.
            // Waiting makes the unique_ptr delete it only once it has ended.
            thread.waitForThreadToExit(-1);
        }

    private:
        std::unique_ptr<AccountThread> m_thread;
        std::function<void(ICloudSyncHost&)> m_report;
    };

    Work m_work;
    std::shared_ptr<Liveness> m_liveness;
    ICloudSyncHost* m_controller;
    std::atomic<int>& m_running;
};

void CloudSync::AccountThread::run()
{
    // Stays empty when the work throws; the message then still goes out, only to end and delete
    // the thread.
    std::function<void(ICloudSyncHost&)> report;
    try
    {
        // The work runs here on the account thread. What it returns runs later, on the message
        // thread, against the controller.
        report = m_work();
    }
    catch (...)
    {
        TD_DBG("ERROR: CloudSync: account work on thread " << getThreadName() << " failed");
    }
    // The message owns this thread from now on and deletes it once it ended.
    (new Report(std::unique_ptr<AccountThread>(this), std::move(report)))->post();
    // Last touch of the client: it may be destroyed once this is zero.
    m_running.fetch_sub(1);
}

// ---------------------------------------------------------------------------

CloudSync::CloudSync(IAppConfig* config) : CloudSync(config, Options())
{
}

CloudSync::CloudSync(IAppConfig* config, Options options)
    : m_config(config != nullptr ? config : IAppConfig::GetInstance()), m_options(options),
      m_runningVersion(options.runningVersion.isNotEmpty() ? options.runningVersion
                                                           : juce::String(TD_PRODUCT_VERSION)),
      m_web(options.web), m_liveness(std::make_shared<Liveness>())
{
    m_syncFrame = std::make_unique<SyncFrame>(*this);
    m_ideaSync = std::make_unique<CloudIdeaSync>(*m_config, *m_syncFrame);
}

// The order matters: sync passes first, then liveness is cleared so late reports and answer
// callbacks do nothing, then the shutdown event ends a pending slow-network wait, then account
// threads are drained.
CloudSync::~CloudSync()
{
    // The passes use everything else here: they go first.
    m_ideaSync.reset();
    {
        std::lock_guard<std::recursive_mutex> lock(m_liveness->mutex);
        m_liveness->alive = false;
        m_liveness->controller = nullptr;
    }
    m_evtShutdown.signal();
    // Account threads use this client until they have posted their reports.
    while (m_nAccountThreads.load() > 0)
    {
        // Cancelling on each round cuts short any request an account thread is blocked in, so the
        // loop ends once each thread has posted and lowered the counter.
        m_web.CancelAll();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// The attached controller, as the client and its sync passes report to it.
class CloudSync::ControllerHost : public ICloudSyncHost, public IIdeaSyncHost
{
public:
    // Holds a reference only: the controller must outlive this adapter, which SetController keeps
    // until the client ends.
    explicit ControllerHost(ITDController& controller) : m_controller(controller) {}

    IIdeaSyncHost& SyncHost() { return *this; }

    // ICloudSyncHost
    bool BWAccountLogIn(std::string user, std::string password, bool checkApproval) override
    {
        // Called from an account thread (see LogIn), not from the message thread.
        return m_controller.BWAccountLogIn(std::move(user), std::move(password), checkApproval);
    }
    void OnLogIn(bool success) override { m_controller.OnLogIn(success); }
    void OnAccountCreated(AccountStatus status) override { m_controller.OnAccountCreated(status); }
    void OnLanguageAndCountriesUpdated(const std::map<int, std::string>& languages,
                                       const std::map<std::string, std::string>& countries) override
    {
        m_controller.OnLanguageAndCountriesUpdated(languages, countries);
    }
    void ShowMessageBox(ITDController::MessageBoxType type, juce::MessageBoxIconType icon, const juce::String& title,
                        const juce::String& text, std::function<void(int)> callback) override
    {
        m_controller.ShowMessageBox(type, icon, title, text, std::move(callback));
    }
    void OnJsonCloudSyncComplete(const std::set<juce::File>& files) override
    {
        m_controller.OnJsonCloudSyncComplete(files);
    }

    // IIdeaSyncHost (notices never wait for the user)
    void OnIdeaSyncBegin(const juce::Uuid& uuid, SyncType type, juce::uint64 beginToken) override
    {
        m_controller.OnIdeaSyncBegin(uuid, static_cast<ITDController::IdeaSyncType>(type), beginToken);
    }
    void OnIdeaSyncEnd(const juce::Uuid& uuid, SyncType type, SyncEnd how) override
    {
        m_controller.OnIdeaSyncEnd(uuid, static_cast<ITDController::IdeaSyncType>(type),
                                   static_cast<ITDController::SyncEnd>(how));
    }
    void ShowNotice(const juce::String& title, const juce::String& text) override
    {
        // The empty callback means nothing waits for the user to close the message.
        m_controller.ShowMessageBox(ITDController::Message, juce::MessageBoxIconType::WarningIcon, title, text,
                                    [](int) {});
    }
    Result DuplicateIdea(const HeldIdeaLock& source, juce::File& copy) override
    {
        // Held by the caller: open nowhere, the idea is copied from its files.
        return m_controller.DuplicateIdea(source.Folder().getChildFile(source.IdeaName() + ".td"), copy);
    }
    Result DuplicateOpenIdea(const juce::Uuid& uuid, juce::File& copy) override
    {
        return m_controller.DuplicateOpenIdea(uuid, copy);
    }
    bool WithOpenIdeaLock(const juce::Uuid& uuid, const std::function<void(const HeldIdeaLock&)>& act) override
    {
        return m_controller.WithOpenIdeaLock(uuid, act);
    }
    Result TranscodeFile(const juce::File& source, const juce::File& destination) override
    {
        // A non-const copy, since the controller's TranscodeFile takes the destination by
        // non-const reference.
        juce::File target(destination);
        return m_controller.TranscodeFile(source, target);
    }
    bool IsIdeaLoaded(const juce::Uuid& uuid) override { return m_controller.IsIdeaLoaded(uuid); }
    juce::Uuid GetOpenIdeaUuid() override
    {
        juce::Uuid uuid;
        // A failed lookup reads as the null uuid rather than an error.
        return m_controller.GetIdeaUuid(uuid) == Ok ? uuid : juce::Uuid::null();
    }
    bool HasModelChanged() override { return m_controller.HasUnsavedWork(); }
    bool IsRenderingPreview() override { return m_controller.IsRenderingPreview(); }
    void WaitForPreviewRenderCompletion() override { m_controller.WaitForPreviewRenderCompletion(); }
    Result RenderPreviewForIdea(const juce::File& document) override
    {
        // Goes to the static ITDController function, not to this controller.
        return ITDController::RenderPreviewForIdea(document);
    }

private:
    ITDController& m_controller;
};

// The request frame and summary services as the sync passes use them.
class CloudSync::SyncFrame : public IIdeaSyncFrame
{
public:
    explicit SyncFrame(CloudSync& client) : m_client(client) {}

    // Empty credentials make getApiSessionKey return the stored key without logging in.
    std::string GetSessionKey() override { return m_client.getApiSessionKey({}, {}); }
    juce::URL GetServiceUrl() override { return m_client.GetServiceUrl(); }
    bool IsServiceOnline() override { return m_client.IsCloudServerOnline(); }
    bool AllowAutoCloudSync() override { return m_client.AllowAutoCloudSync(); }
    // The listings of a pass: logged and timed like every other request,
    // so a slow service raises the slow-network question.
    juce::String Get(const juce::URL& url) override
    {
        TD_DBG("CloudSync::Get " << CloudWebClient::ForLog(url));
        const auto start = ElapsedMs();
        auto text = m_client.readEntireStreamAsString(url, 0);
        m_client.RaiseLongest(start);
        return text;
    }
    CloudRequestOutcome Fetch(const juce::URL& url) override
    {
        TD_DBG("CloudSync::Fetch " << CloudWebClient::ForLog(url));
        const auto start = ElapsedMs();
        auto answer = m_client.fetchRequest(url);
        m_client.RaiseLongest(start);
        return answer;
    }
    // Passes m_closing, so CancelRequests can also stop a delete in flight, beyond the
    // cancellation of the web client's own requests.
    CloudRequestOutcome Delete(const juce::URL& url) override { return m_client.deleteRequest(url, &m_closing); }
    void CancelRequests() override
    {
        // Set before cancelling, so a delete that starts after this sees the flag.
        m_closing.store(true);
        m_client.CancelWebRequests();
    }
    int LoadClientIdeaJson(const HeldIdeaLock& lock, juce::var& result) override
    {
        return m_client.loadClientIdeaJson(lock, result);
    }
    int PostIdeaJson(juce::var& deviceJson, const juce::File& deviceCopy, bool flush, int revisionInPart) override
    {
        return m_client.postIdeaJson(deviceJson, deviceCopy, flush, revisionInPart);
    }
    bool CheckSlowNetwork() override { return m_client.checkSlowNetwork(); }
    void CacheProductUpdateInfo() override
    {
        // Only the first successful check per client fetches; a failed one leaves the flag clear
        // and is tried again on the next call.
        if (!m_client.IsUpdateInfoCached())
            m_client.cacheProductUpdateInfo();
    }
    std::set<juce::File> EnumerateLatestIdeasJsonFiles(const IdeaJsonReader& read) override
    {
        return m_client.EnumerateLatestIdeasJsonFiles(read);
    }

private:
    CloudSync& m_client;
    std::atomic<bool> m_closing{false};
};

// With a controller, the new adapter is handed to the passes first, then to the client, then
// becomes current under the liveness lock while the old one is kept in m_retiredHosts. With
// nullptr both hosts are detached and m_controllerHost is left in place.
void CloudSync::SetController(ITDController* controller, bool waitForSync)
{
    // The previous adapter stays alive until the client goes: a report in
    // flight may still hold it (it is then no longer the attached one and
    // reports nothing).
    auto host = controller != nullptr ? std::make_unique<ControllerHost>(*controller) : nullptr;
    // The passes are told before the client, so with waitForSync their pass ends before the client
    // stops reporting.
    m_ideaSync->SetHost(host ? &host->SyncHost() : nullptr, waitForSync);
    SetHost(host.get(), waitForSync);
    if (host)
    {
        std::lock_guard<std::recursive_mutex> lock(m_liveness->mutex);
        m_retiredHosts.push_back(std::move(m_controllerHost));
        m_controllerHost = std::move(host);
    }
}

void CloudSync::SetHost(ICloudSyncHost* host, bool waitForSync)
{
    // On detach with waitForSync, syncs are waited for without a limit (-1) before the controller
    // pointer is cleared.
    if (host == nullptr && waitForSync)
        WaitForSyncCompletion({}, -1);
    m_pController.store(host);
    {
        std::lock_guard<std::recursive_mutex> lock(m_liveness->mutex);
        // Reports and answer callbacks compare against this under the same lock, so once it is
        // updated no report reaches the old controller.
        m_liveness->controller = host;
    }
    if (host == nullptr)
        WaitForAccountWork();
}

void CloudSync::WaitForAccountWork()
{
    // A login calls into the controller from its own thread: once detached,
    // no account thread may still be inside it. Their requests are cancelled
    // so the wait is short; it is bounded all the same.
    const auto until = juce::Time::getMillisecondCounter() + static_cast<juce::uint32>(m_web.GetOptions().requestLimitMs);
    while (m_nAccountThreads.load() > 0)
    {
        m_web.CancelAll();
        if (juce::Time::getMillisecondCounter() > until)
        {
            TD_DBG("ERROR: CloudSync: account work still running after the controller was detached");
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

bool CloudSync::IsAccountWorkRunning() const
{
    return m_nAccountThreads.load() > 0;
}

Result CloudSync::SetIdeaPendingSync(const juce::Uuid& uuid, bool pending)
{
    return m_ideaSync->SetIdeaPendingSync(uuid, pending);
}

bool CloudSync::IsIdeaPendingSync(const juce::Uuid& uuid)
{
    return m_ideaSync->IsIdeaPendingSync(uuid);
}

// ---------------------------------------------------------------------------
// Request frame

juce::URL CloudSync::GetServiceUrl() const
{
    const auto url = Config().GetCloudServerURL();
    // An address that fails the check gives an empty URL. Every request builder here tests
    // isEmpty() and sends nothing.
    if (!CloudWebClient::IsAcceptableServiceUrl(url.toString(false)))
    {
        TD_DBG("ERROR: CloudSync: the service address must be https (plain http only on this machine)");
        return {};
    }
    return url;
}

// Appends each segment as a child path; {"Tidemark", "IdeaId"} gives base/Tidemark/IdeaId. An
// unusable base stays empty.
juce::URL CloudSync::ServiceUrl(std::initializer_list<const char*> segments) const
{
    auto url = GetServiceUrl();
    if (url.isEmpty())
        return url;
    for (const char* segment : segments)
        url = url.getChildURL(segment);
    return url;
}

void CloudSync::RaiseLongest(juce::int64 startMs) const
{
    // Keeps the largest duration seen. compare_exchange_weak reloads `current` when it fails, so
    // the loop stops once `took` is no longer larger: with 800 stored, a 1200 ms request stores
    // 1200, and a 900 ms one running at the same time leaves it.
    const auto took = ElapsedMs() - startMs;
    auto current = m_nLongestRequestMs.load();
    while (took > current && !m_nLongestRequestMs.compare_exchange_weak(current, took))
    {
    }
}

void CloudSync::RunOnRequestThread(const juce::String& name, const std::function<void()>& body) const
{
    // The body is captured by reference and usually writes to the caller's locals. That is why
    // this function never returns before the thread has ended.
    TDJuceFunctionThread thread(name, [&body] {
        body();
        return 0;
    });
    thread.startThread();
    // After the limit the requests in flight are cancelled, and the wait goes on without a limit
    // so the captured references stay valid.
    if (!thread.waitForThreadToExit(m_web.GetOptions().requestLimitMs))
    {
        TD_DBG("ERROR: CloudSync: " << name << " takes too long; cancelling the requests in flight");
        m_web.CancelAll();
        thread.waitForThreadToExit(-1);
    }
}

void CloudSync::CancelWebRequests()
{
    m_web.CancelAll();
}

juce::String CloudSync::postBodyParams(juce::URL& url, const juce::var& body, bool credentialed) const
{
    const auto text = ToJsonText(body);
    // Writes the POST data into the caller's URL, which therefore comes back with the body
    // attached.
    url = url.withPOSTData(text);
    // The body may hold a password or a session key: only the address is
    // logged, never the POST data.
    TD_DBG("CloudSync::postBodyParams " << CloudWebClient::ForLog(url));
    WebRequest request;
    request.url = juce::URL(url);
    request.method = WebRequest::Method::PostJson;
    request.json = text;
    request.credentialed = credentialed;
    request.threadName = "createInputStream";
    const auto answer = m_web.Perform(request);
    // Only a missing connection gives an empty result. Any answered body is returned whatever its
    // HTTP status, and the callers parse it.
    if (!answer.connected)
    {
        TD_DBG("ERROR: Couldn't create input stream to POST to cloud");
        return {};
    }
    return answer.body;
}

juce::String CloudSync::readEntireStreamAsString(const juce::URL& url, int timeoutMs) const
{
    // Logs only when there is no message manager or on the message thread; requests from other
    // threads are not logged here.
    if (juce::MessageManager::getInstanceWithoutCreating() == nullptr
        || juce::MessageManager::existsAndIsCurrentThread())
        TD_DBG("CloudSync::readEntireStreamAsString " << CloudWebClient::ForLog(url));
    WebRequest request;
    request.url = juce::URL(url);
    request.method = WebRequest::Method::Get;
    request.threadName = "readEntireStreamAsString";
    request.timeoutMs = timeoutMs;
    const auto answer = m_web.Perform(request);
    if (!answer.connected)
    {
        TD_DBG("ERROR: Couldn't create input stream to GET from cloud");
        return {};
    }
    return answer.body;
}

// Unlike readEntireStreamAsString, keeps the connection flag, HTTP status and raw body, plus the
// service result parsed from that body. It does not log; SyncFrame::Fetch does.
CloudRequestOutcome CloudSync::fetchRequest(const juce::URL& url) const
{
    WebRequest request;
    request.url = juce::URL(url);
    request.method = WebRequest::Method::Get;
    request.threadName = "readEntireStreamAsString";
    const auto answer = m_web.Perform(request);
    CloudRequestOutcome out;
    out.connected = answer.connected;
    out.httpStatus = answer.status;
    out.response = answer.body;
    out.result = ReadServiceResult(answer.body);
    out.webPage = answer.webPage;
    return out;
}

CloudRequestOutcome CloudSync::deleteRequest(const juce::URL& url, const std::atomic<bool>* cancelled) const
{
    TD_DBG("CloudSync::deleteRequest " << CloudWebClient::ForLog(url));
    return SendDeleteRequest(url, m_web.GetOptions().connectTimeoutMs, cancelled);
}

std::string CloudSync::getApiSessionKey(std::string user, std::string password) const
{
    auto& config = Config();
    std::string key = config.GetApiSessionKey();
    std::string userId = config.GetUserId();
    // Without a user name no request is made: the stored key is returned, empty when logged out.
    if (user.empty())
        return key;

    const auto start = ElapsedMs();
    auto url = ServiceUrl({"Logon"});
    auto* body = new juce::DynamicObject();
    body->setProperty("User", juce::String::fromUTF8(user.c_str()));
    body->setProperty("Password", juce::String::fromUTF8(password.c_str()));
    body->setProperty("Client", kClientText);
    body->setProperty("Host", juce::String::fromUTF8(config.GetHostIdentifier().c_str()));
    const juce::var bodyVar(body);
    // With an unusable address the text is empty and is parsed like any other answer.
    const auto text = url.isEmpty() ? juce::String() : postBodyParams(url, bodyVar, true);

    const auto answer = cloud::ParseLogon(text);
    if (answer.result != cloud::ServiceOk)
    {
        // A refused or unanswered login clears the stored key, which logs the client out. The
        // stored user id is written back unchanged.
        key.clear();
        TD_DBG("CloudSync::getApiSessionKey: the login was refused or not answered (Result " << answer.result
                                                                                             << ")");
    }
    else
    {
        key = answer.sessionKey;
        userId = answer.userId;
    }
    config.SetApiSessionKey(key);
    config.SetUserId(userId);
    RaiseLongest(start);
    return key;
}

std::string CloudSync::UpdateApiSessionKey(std::string user, std::string password)
{
    std::string key;
    // Runs the login on a request thread, so it is bounded by requestLimitMs and its request is
    // cancelled past that.
    RunOnRequestThread("UpdateApiSessionKey", [&] { key = getApiSessionKey(user, password); });
    return key;
}

juce::String CloudSync::getCloudIdeaUuidsResponse(std::string sessionKey, juce::int64 lastSyncTimeMs,
                                                  int timeoutMs) const
{
    const auto start = ElapsedMs();
    auto url = ServiceUrl({"Tidemark", "IdeaId"});
    if (url.isEmpty())
        return {};
    url = url.withParameter("sessionKey", juce::String::fromUTF8(sessionKey.c_str()));
    // A time of zero or less leaves the parameter out and asks for the full listing.
    if (lastSyncTimeMs > 0)
        url = url.withParameter("lastSyncTime", juce::String(lastSyncTimeMs));
    const auto text = readEntireStreamAsString(url, timeoutMs);
    RaiseLongest(start);
    return text;
}

bool CloudSync::IsCloudServerOnline() const
{
    juce::String text;
    RunOnRequestThread("CloudIdeaUuidsResponse",
                       [&] { text = getCloudIdeaUuidsResponse({}, juce::Time::currentTimeMillis(), 0); });
    return text.isNotEmpty();
}

bool CloudSync::IsCloudServiceConfigured() const
{
    const auto url = GetServiceUrl();
    if (url.isEmpty())
        return false;
    // Trailing dots are dropped and case ignored, so "Api.INVALID." becomes "api.invalid" and
    // reads as not configured, like a bare "invalid".
    auto host = url.getDomain().toLowerCase();
    while (host.endsWithChar('.'))
        host = host.dropLastCharacters(1);
    return host.isNotEmpty() && host != "invalid" && !host.endsWith(".invalid");
}

bool CloudSync::AllowAutoCloudSync() const
{
    // Any mode other than Always and WifiOnly, Manual included, gives false.
    switch (Config().GetCloudSyncMode())
    {
    case IAppConfig::Always:
        return true;
    case IAppConfig::WifiOnly:
        return GetConnectionType() == 3;
    default:
        return false;
    }
}

bool CloudSync::checkSlowNetwork()
{
    // Static, so it is shared by every client: only one slow-network question is open in the
    // process. It is lowered by the answer callback, not on return, so a question left unanswered
    // keeps others from being asked.
    static std::atomic<int> s_cRecursion{0};
    auto* controller = m_pController.load();
    // No question in manual mode, without a controller, or while the longest request so far is
    // within slowRequestMs.
    if (Config().GetCloudSyncMode() == IAppConfig::Manual || controller == nullptr
        || m_nLongestRequestMs.load() <= m_options.slowRequestMs)
        return false;
    if (s_cRecursion.fetch_add(1) >= 1)
    {
        s_cRecursion.fetch_sub(1);
        return false;
    }

    struct Answer
    {
        juce::WaitableEvent answered;
        std::atomic<bool> stop{false};
        std::atomic<bool> done{false};
    };
    auto answer = std::make_shared<Answer>();
    // The callback gets raw pointers, not `this`. It uses them only while liveness says the client
    // lives.
    auto* config = m_config;
    std::atomic<juce::int64>* longest = &m_nLongestRequestMs;
    // The callback may come after this client is gone: it only touches the
    // shared answer, and the configuration and the counter while the
    // question is still awaited.
    auto liveness = m_liveness;
    controller->ShowMessageBox(ITDController::YesNo, juce::MessageBoxIconType::WarningIcon, "Slow Network",
                               "Cloud Sync is taking longer than expected.\nDisable syncing automatically?",
                               [answer, config, longest, liveness](int result) {
                                   std::lock_guard<std::recursive_mutex> lock(liveness->mutex);
                                   if (liveness->alive)
                                   {
                                       // A nonzero answer switches to manual sync. Any answer
                                       // resets the longest time, so the question comes back only
                                       // after a new slow request.
                                       if (result != 0)
                                           config->SetCloudSyncMode(IAppConfig::Manual);
                                       longest->store(0);
                                   }
                                   answer->stop.store(result != 0);
                                   answer->done.store(true);
                                   // The next question may be asked as soon
                                   // as the waiting thread wakes.
                                   s_cRecursion.fetch_sub(1);
                                   answer->answered.signal();
                               });
    // Only a thread other than the message thread waits. On the message thread, or without a
    // message manager, the current answer is returned at once, usually false.
    if (juce::MessageManager::getInstanceWithoutCreating() != nullptr
        && !juce::MessageManager::existsAndIsCurrentThread())
    {
        // Bounded: without a view nobody may answer; the client's end also
        // ends the wait.
        const auto until = juce::Time::getMillisecondCounter() + static_cast<juce::uint32>(m_options.questionLimitMs);
        // Polls in 50 ms slices so that the shutdown event and the limit are checked between them.
        while (!answer->answered.wait(50) && !m_evtShutdown.wait(0) && juce::Time::getMillisecondCounter() < until)
        {
        }
    }
    if (!answer->done.load())
        TD_DBG("CloudSync::checkSlowNetwork: no answer to the slow-network question; syncing goes on");
    // True only when the user said yes before the wait ended.
    return answer->stop.load();
}

// ---------------------------------------------------------------------------
// Account services

void CloudSync::StartAccountThread(const juce::String& name, AccountThread::Work work)
{
    // Raised before the thread exists, so the destructor and WaitForAccountWork count it from the
    // start. If the start fails it is lowered again here, since run() never lowers it.
    m_nAccountThreads.fetch_add(1);
    // Captures the controller attached now; the report is delivered only if that same controller
    // is still attached when it arrives.
    auto* thread = new AccountThread(name, std::move(work), m_liveness, m_pController.load(), m_nAccountThreads);
    if (!thread->startThread())
    {
        m_nAccountThreads.fetch_sub(1);
        delete thread;
        TD_DBG("ERROR: CloudSync: cannot start the thread " << name);
    }
}

std::map<std::string, std::string> CloudSync::GetCountriesForAccountCreation()
{
    const auto url = ServiceUrl({"Countries"});
    // With an unusable address an empty text is parsed.
    return cloud::ParseCountries(url.isEmpty() ? juce::String() : readEntireStreamAsString(url, 0));
}

std::map<int, std::string> CloudSync::GetLanguagesForAccountCreation()
{
    const auto url = ServiceUrl({"Languages"});
    return cloud::ParseLanguages(url.isEmpty() ? juce::String() : readEntireStreamAsString(url, 0));
}

Result CloudSync::FetchCountriesAndLanguagesForAccountCreation()
{
    // Returns Ok at once. Both lists are read on the account thread, and the controller receives
    // them later on the message thread.
    StartAccountThread("LanguageAndCountry", [this]() -> std::function<void(ICloudSyncHost&)> {
        auto languages = GetLanguagesForAccountCreation();
        auto countries = GetCountriesForAccountCreation();
        return [languages, countries](ICloudSyncHost& controller) {
            controller.OnLanguageAndCountriesUpdated(languages, countries);
        };
    });
    return Ok;
}

Result CloudSync::CreateAccount(const std::string& firstName, const std::string& lastName, const std::string& email,
                                const std::string& userName, const std::string& password,
                                const std::string& countryCode, signed char languageId, bool newsletter)
{
    // The body is built and turned into text on the calling thread. The thread gets only the URL
    // and text, which hold the password.
    auto* body = new juce::DynamicObject();
    body->setProperty("FirstName", juce::String::fromUTF8(firstName.c_str()));
    body->setProperty("LastName", juce::String::fromUTF8(lastName.c_str()));
    body->setProperty("Country", juce::String::fromUTF8(countryCode.c_str()));
    body->setProperty("IsNewsletterOptIn", newsletter);
    body->setProperty("UserName", juce::String::fromUTF8(userName.c_str()));
    body->setProperty("Password", juce::String::fromUTF8(password.c_str()));
    body->setProperty("Email", juce::String::fromUTF8(email.c_str()));
    // The signed char goes out as an int, so a value such as -1 is sent as -1.
    body->setProperty("LanguageId", static_cast<int>(languageId));
    body->setProperty("Source", "tidemark");
    const juce::var bodyVar(body);
    const auto text = ToJsonText(bodyVar);
    const auto url = ServiceUrl({"Create-Account"});

    StartAccountThread("AccountCreation", [this, url, text]() -> std::function<void(ICloudSyncHost&)> {
        // Stays UnknownFailure when the address is unusable or no connection was made; otherwise
        // the answer body decides.
        int status = static_cast<int>(AccountStatus::UnknownFailure);
        if (!url.isEmpty())
        {
            TD_DBG("CloudSync::CreateAccount " << CloudWebClient::ForLog(url));
            WebRequest request;
            request.url = url.withPOSTData(text);
            request.method = WebRequest::Method::PostJson;
            request.json = text;
            request.credentialed = true;
            const auto answer = m_web.Perform(request);
            if (!answer.connected)
                TD_DBG("ERROR: Couldn't create input stream to POST account creation request");
            else
                status = cloud::ParseAccountCreation(answer.body);
        }
        return [status](ICloudSyncHost& controller) { controller.OnAccountCreated(static_cast<AccountStatus>(status)); };
    });
    return Ok;
}

Result CloudSync::LogIn(const std::string& userName, const std::string& password, bool checkApproval)
{
    auto* controller = m_pController.load();
    StartAccountThread("AccountCreation",
                       [controller, userName, password, checkApproval]() -> std::function<void(ICloudSyncHost&)> {
                           // The login itself runs in the controller captured at the call, on the
                           // account thread; it fails at once when none was attached.
                           const bool ok = controller != nullptr
                                           && controller->BWAccountLogIn(userName, password, checkApproval);
                           return [ok](ICloudSyncHost& c) { c.OnLogIn(ok); };
                       });
    return Ok;
}

Result CloudSync::GetAccountStatus(juce::var& status, bool refresh) const
{
    const auto start = ElapsedMs();
    const auto key = getApiSessionKey({}, {});
    // Every return goes through this, so each path, the cached one too, raises the longest request
    // time.
    auto finish = [&](Result r) {
        RaiseLongest(start);
        return r;
    };
    // Without a session key any remembered status is dropped, so a logged-out client never returns
    // it.
    if (key.empty())
    {
        std::lock_guard<std::mutex> lock(AccountStatusMutex());
        AccountStatusCache() = juce::var();
    }
    if (!refresh)
    {
        std::lock_guard<std::mutex> lock(AccountStatusMutex());
        if (!AccountStatusCache().isVoid())
        {
            // A deep copy, so a caller changing its status cannot change the remembered one.
            status = DeepCopy(AccountStatusCache());
            return finish(Ok);
        }
    }
    // IsCloudServerOnline is itself a request, run on a request thread before the status read.
    if (key.empty() || !IsCloudServerOnline())
        return finish(Refused);

    auto url = ServiceUrl({"Tidemark", "Status"});
    if (url.isEmpty())
        return finish(Refused);
    url = url.withParameter("sessionKey", juce::String::fromUTF8(key.c_str()));
    juce::var answer;
    const int result = cloud::ParseAnswer(readEntireStreamAsString(url, 0), answer);
    // The caller gets the parsed answer even when the service reports failure.
    status = answer;
    if (result != cloud::ServiceOk)
        return finish(Failed);
    if (auto* object = status.getDynamicObject())
        object->setProperty("UserId", juce::String::fromUTF8(Config().GetUserId().c_str()));
    {
        std::lock_guard<std::mutex> lock(AccountStatusMutex());
        AccountStatusCache() = DeepCopy(status);
    }
    return finish(Ok);
}

void CloudSync::InstallAsDefaultCloudClient()
{
    // The factory builds clients with the default configuration and options.
    TDController::SetDefaultCloudSyncFactory([] { return std::make_unique<CloudSync>(); });
}

void CloudSync::OnShutdownApp()
{
    std::lock_guard<std::mutex> lock(AccountStatusMutex());
    AccountStatusCache() = juce::var();
}

// ---------------------------------------------------------------------------
// Product update check

void CloudSync::cacheProductUpdateInfo()
{
    auto url = ServiceUrl({"Installer", "Product", "Updates"});
    if (url.isEmpty())
        return;
    url = url.withParameter("sessionKey", juce::String::fromUTF8(getApiSessionKey({}, {}).c_str()))
              .withParameter("productId", Config().GetProductUuid().toDashedString());
    const auto text = readEntireStreamAsString(url, 0);
    cloud::ProductUpdate latest;
    const int result = cloud::ParseProductUpdates(text, latest);
    // A failed read returns before the flag is set, so the next CacheProductUpdateInfo tries
    // again.
    if (result != cloud::ServiceOk)
    {
        TD_DBG("CloudSync::cacheProductUpdateInfo: no update information (Result " << result << ")");
        return;
    }

    juce::String link, version;
    if (latest.found)
    {
        bool valid = false;
        // Only a readable version with a positive order against the running version gives a
        // version text; otherwise both texts stay empty but the information counts as cached.
        const int order = cloud::CompareVersions(latest.version, m_runningVersion, &valid);
        if (!valid)
            TD_DBG("CloudSync::cacheProductUpdateInfo: ignoring the unreadable version \""
                   << CloudWebClient::Shorten(latest.version, 40) << "\"");
        else if (order > 0)
        {
            version = latest.displayText;
            // The link is kept only if IsAcceptableUpdateLink accepts it for the service address;
            // a refused link leaves the version text alone.
            if (cloud::IsAcceptableUpdateLink(latest.moreInfoUrl, GetServiceUrl().toString(false)))
                link = latest.moreInfoUrl;
            else if (latest.moreInfoUrl.isNotEmpty())
                TD_DBG("ERROR: CloudSync::cacheProductUpdateInfo: refused the update link \""
                       << CloudWebClient::Shorten(latest.moreInfoUrl, 80)
                       << "\" (only https on the service's host)");
        }
    }
    std::lock_guard<std::mutex> lock(m_mtxUpdateInfo);
    m_strUpdateUrl = link;
    m_strUpdateVersion = version;
    m_bUpdateInfoCached = true;
}

bool CloudSync::IsUpdateInfoCached() const
{
    std::lock_guard<std::mutex> lock(m_mtxUpdateInfo);
    return m_bUpdateInfoCached;
}

Result CloudSync::GetProductUpdateInfo(juce::String& moreInfoUrl, juce::String& versionText)
{
    {
        std::lock_guard<std::mutex> lock(m_mtxUpdateInfo);
        moreInfoUrl = m_bUpdateInfoCached ? m_strUpdateUrl : juce::String();
        versionText = m_bUpdateInfoCached ? m_strUpdateVersion : juce::String();
    }
    // Ok needs both texts, so a newer version whose link was refused reads as NotFound.
    return moreInfoUrl.isNotEmpty() && versionText.isNotEmpty() ? Ok : NotFound;
}

// ---------------------------------------------------------------------------
// Listings used by requests and prompts

Result CloudSync::GetIdeasModifiedAfter(juce::int64 timeMs, std::set<juce::String>& uuids) const
{
    const auto key = getApiSessionKey({}, {});
    // Without a session key no listing is asked for.
    if (key.empty())
        return Refused;
    const auto text = getCloudIdeaUuidsResponse(key, timeMs, 0);
    return cloud::MapServiceResult(cloud::ParseIdeaIdCollection(text, uuids));
}

bool CloudSync::IsCloudIdeaStateComplete(const juce::Uuid& uuid, bool* notFound) const
{
    // A null uuid returns false at once and leaves *notFound untouched.
    if (uuid.isNull())
        return false;
    auto url = ServiceUrl({"Tidemark", "Idea"});
    if (!url.isEmpty())
    {
        url = url.withParameter("sessionKey", juce::String::fromUTF8(getApiSessionKey({}, {}).c_str()));
        if (!uuid.isNull())
            url = url.withParameter("ideaId", uuid.toString());
    }
    // Only the state is read here; nothing of the entry becomes a path.
    const auto start = ElapsedMs();
    juce::var answer;
    const int result = cloud::ParseAnswer(url.isEmpty() ? juce::String() : readEntireStreamAsString(url, 0), answer);
    RaiseLongest(start);
    const auto* ideas = answer["Ideas"].getArray();
    // A failed answer, a missing "Ideas" array and an empty one all count as not found.
    if (result != cloud::ServiceOk || ideas == nullptr || ideas->isEmpty())
    {
        if (notFound != nullptr)
            *notFound = true;
        return false;
    }
    // A missing "State" reads as 2, which is not among the complete states 0, 4 and 6.
    const auto state = cloud::IntField(ideas->getReference(0), "State", 2);
    return state == 0 || state == 4 || state == 6;
}

// ---------------------------------------------------------------------------
// Sync requests; the passes themselves are CloudIdeaSync's.

Result CloudSync::PromptSyncIdeasWithCloud(juce::Uuid uuid, bool includeFiles, juce::int64 lastSyncTimeMs,
                                           bool checkApproval)
{
    // Notices are shown with an answer callback: they never hold up the
    // calling thread (a login thread, the message thread).
    auto notice = [this](const juce::String& title, const juce::String& text) {
        if (auto* host = m_pController.load())
            host->ShowMessageBox(ITDController::Message, juce::MessageBoxIconType::WarningIcon, title, text,
                                 [](int) {});
    };
    // An unapproved account only gets a notice; the sync goes on.
    if (checkApproval)
    {
        juce::var status;
        if (GetAccountStatus(status, true) == Ok && !cloud::BoolField(status, "IsAccountApproved", true))
            notice("Account Validation Incomplete",
                   "You must activate your Tidemark account before downloading ideas from the cloud.\n"
                   "For instructions, please refer to the e-mail you received when you created your account.");
    }
    if (getApiSessionKey({}, {}).empty())
    {
        notice("Not Logged In", "Please log in to your Tidemark account to sync ideas with the cloud.");
        return NotLoggedIn;
    }
    if (!IsCloudServerOnline())
    {
        notice("Tidemark Cloud Unavailable",
               "Device offline or server may be down for maintenance. If offline, please connect to the internet in "
               "order to sync ideas with the cloud.");
        // Being offline also returns NotLoggedIn, after its own notice.
        return NotLoggedIn;
    }
    if (Config().GetCloudSyncMode() == IAppConfig::WifiOnly && includeFiles && GetConnectionType() != 3)
    {
        if (IsSyncing(uuid))
        {
            TD_DBG("ERROR: SyncIdeasWithCloud: Idea " << uuid.toString() << " is already being synced, skipping sync request!");
            return InUse;
        }
        auto* host = m_pController.load();
        if (host == nullptr)
            return Declined;
        auto liveness = m_liveness;
        host->ShowMessageBox(ITDController::YesNo, juce::MessageBoxIconType::WarningIcon, "Cloud Sync",
                             "Data charges may apply since you aren't connected to a Wi-Fi network.\n"
                             "Proceed to sync ideas using mobile data?",
                             [this, liveness, uuid, includeFiles, lastSyncTimeMs](int answer) {
                                 std::lock_guard<std::recursive_mutex> lock(liveness->mutex);
                                 if (answer != 0 && liveness->alive)
                                     SyncIdeasWithCloud(uuid, includeFiles, true, lastSyncTimeMs);
                             });
        // The caller gets Declined even if the user later agrees; the sync then starts from the
        // callback.
        return Declined; // the answer comes later, on the message thread
    }
    return SyncIdeasWithCloud(uuid, includeFiles, true, lastSyncTimeMs);
}

Result CloudSync::SyncIdeasWithCloud(juce::Uuid uuid, bool includeFiles, bool async, juce::int64 lastSyncTimeMs)
{
    // This and the calls below hand the request to CloudIdeaSync unchanged.
    return m_ideaSync->SyncIdeasWithCloud(uuid, includeFiles, async, lastSyncTimeMs);
}

Result CloudSync::CancelIdeaSync(juce::Uuid uuid)
{
    return m_ideaSync->CancelIdeaSync(uuid);
}

bool CloudSync::IsIdeaSyncCancelled(juce::Uuid uuid)
{
    return m_ideaSync->IsIdeaSyncCancelled(uuid);
}

Result CloudSync::DeleteIdeaOnCloud(juce::Uuid uuid, bool async)
{
    return m_ideaSync->DeleteIdeaOnCloud(uuid, async);
}

bool CloudSync::IsSyncing(juce::Uuid uuid)
{
    return m_ideaSync->IsSyncing(uuid);
}

bool CloudSync::WaitForSyncCompletion(juce::Uuid uuid, int timeoutMs)
{
    return m_ideaSync->WaitForSyncCompletion(uuid, timeoutMs);
}

void CloudSync::SignalSyncBegin(juce::uint64 beginToken)
{
    m_ideaSync->SignalSyncBegin(beginToken);
}

bool CloudSync::IsAwaitingSyncBegin(juce::uint64 beginToken)
{
    return m_ideaSync->IsAwaitingSyncBegin(beginToken);
}

SyncAction CloudSync::GetSyncAction(const juce::File& ideaFile, const juce::var* deviceJson, bool showPrompt,
                                    bool forceModified) const
{
    return static_cast<SyncAction>(m_ideaSync->GetSyncAction(ideaFile, deviceJson, showPrompt, forceModified));
}

void CloudSync::DeleteCloudJsonFiles()
{
    const juce::File cache(juce::String::fromUTF8(Config().GetIdeasCacheFolder().c_str()));
    // Recursive: every file ending in "_cloud.json" anywhere under the cache folder is deleted,
    // and failed deletes are ignored.
    for (const auto& entry : juce::RangedDirectoryIterator(cache, true, "*_cloud.json", juce::File::findFiles))
        entry.getFile().deleteFile();
}

// ---------------------------------------------------------------------------
// Idea JSON copies

Result CloudSync::GetIdeaRevision(const juce::File& ideaFile, bool cloudCopy, int& revision, bool* modified) const
{
    return td::GetIdeaRevision(ideaFile, cloudCopy, revision, modified,
                               juce::File(juce::String::fromUTF8(Config().GetIdeasCacheFolder().c_str())));
}

Result CloudSync::SetIdeaRevision(const HeldIdeaLock& lock, bool cloudCopy, int revision, bool modified) const
{
    return cloud::StampSummary(lock, juce::File(juce::String::fromUTF8(Config().GetIdeasCacheFolder().c_str())),
                               cloudCopy, revision, modified);
}

std::set<juce::File> CloudSync::EnumerateLatestIdeasJsonFiles()
{
    // The default reader reads and parses every summary afresh; a pass passes a cached reader
    // instead.
    return EnumerateLatestIdeasJsonFiles(
        [](const juce::File& file, juce::var& json) { return ReadIdeaJsonFile(file, json); });
}

std::set<juce::File> CloudSync::EnumerateLatestIdeasJsonFiles(const IdeaJsonReader& read)
{
    auto& config = Config();
    const bool loggedIn = !config.GetApiSessionKey().empty();
    const auto userId = loggedIn ? juce::String::fromUTF8(config.GetUserId().c_str()) : juce::String();
    const auto userName = loggedIn ? juce::String::fromUTF8(config.GetUsername().c_str()) : juce::String();

    struct Candidate
    {
        juce::File file;
        bool modified;
        int revision;
    };
    std::map<juce::String, std::vector<Candidate>> byUuid;
    const juce::File cache(juce::String::fromUTF8(config.GetIdeasCacheFolder().c_str()));
    // The summaries of the folder and its sub-folders, never through a link:
    // the library is rebuilt from these files, and a link could lead it to
    // read anything.
    for (const auto& file : ListSummaryFiles(cache))
    {
        juce::var json;
        // An unreadable or non-object summary becomes an empty object and is then filtered like
        // any other.
        if (read(file, json) != Ok || !json.isObject())
            json = juce::var(new juce::DynamicObject()); // unreadable: an empty object
        const auto state = JsonToInt(json[keys::WebApiIdeaState()]);
        // Only summaries in states 0, 4 or 6 are considered.
        if (state != 0 && state != 4 && state != 6)
            continue;
        const auto ownerId = cloud::TextField(json, keys::UserId());
        const auto ownerName = cloud::TextField(json, keys::UserName());
        // An owner id, when present, must match the logged-in user id regardless of case. Without
        // one, an owner name must match the user name the same way. When logged out, any summary
        // with an owner is skipped; one with neither field is always kept.
        if (ownerId.isNotEmpty())
        {
            if (!ownerId.equalsIgnoreCase(userId) || userId.isEmpty())
                continue;
        }
        else if (ownerName.isNotEmpty() && (!ownerName.equalsIgnoreCase(userName) || userName.isEmpty()))
            continue;
        // Summaries without a uuid all fall under the null uuid's text and compete as one idea.
        const auto uuid = cloud::TextField(json, keys::UUID(), juce::Uuid::null().toString());
        byUuid[uuid].push_back({file, cloud::BoolField(json, keys::Modified(), false), JsonToInt(json[keys::Revision()])});
    }

    std::set<juce::File> chosen;
    for (const auto& [uuid, candidates] : byUuid)
    {
        juce::File best;
        int highest = 0;
        // The first modified candidate wins at once, even over a higher revision seen before it.
        // Otherwise the highest revision above zero wins, an earlier one keeping ties, and without
        // any the first candidate is kept. For revisions 3, 5 and a modified 2, the modified one
        // is chosen; for 3 and 5 alone, the 5.
        for (const auto& c : candidates)
        {
            if (best == juce::File())
                best = c.file;
            if (c.modified)
            {
                best = c.file;
                break;
            }
            if (c.revision > highest)
            {
                best = c.file;
                highest = c.revision;
            }
        }
        chosen.insert(best);
    }
    return chosen;
}

// True when the cloud "Files" list names a non-empty string absent from the device list: device
// {a, b} and cloud {a, c} give true. Entries that are not strings are ignored, and a cloud summary
// without the array gives false.
bool CloudSync::hasUnusedFiles(const juce::var& deviceJson, const juce::var& cloudJson)
{
    std::set<juce::String> device;
    if (const auto* files = deviceJson["Files"].getArray())
        for (const auto& f : *files)
            if (f.isString() && f.toString().isNotEmpty())
                device.insert(f.toString());
    if (const auto* files = cloudJson["Files"].getArray())
        for (const auto& f : *files)
            if (f.isString() && f.toString().isNotEmpty() && device.count(f.toString()) == 0)
                return true;
    return false;
}

bool CloudSync::createOrphanedClientJsonFile(const HeldIdeaLock& lock)
{
    const juce::File cache(juce::String::fromUTF8(Config().GetIdeasCacheFolder().c_str()));
    // Returns false when the device summary already exists: there is nothing to regenerate.
    if (cloud::SummaryOf(lock, cache, false).existsAsFile())
        return false;
    juce::File document;
    if (ResolveChildFile(lock.Folder(), lock.IdeaName() + ".td", document) != Ok || !document.existsAsFile())
        return false;
    juce::String json;
    // The summary is rebuilt from the attributes stored in the idea's .td document; a load error
    // or an empty text gives false.
    if (TDDocument::LoadIdeaAttributesJSONString(nullptr, document, json) != 0 || json.isEmpty())
        return false;
    return cloud::WriteSummary(lock, cache, false, json) == Ok;
}

int CloudSync::loadClientIdeaJson(const HeldIdeaLock& lock, juce::var& result)
{
    const juce::File cache(juce::String::fromUTF8(Config().GetIdeasCacheFolder().c_str()));
    const auto deviceCopy = cloud::SummaryOf(lock, cache, false);
    // Regeneration is tried only when the device summary is missing.
    if (!deviceCopy.existsAsFile() && !createOrphanedClientJsonFile(lock))
    {
        TD_DBG("ERROR: loadClientIdeaJson: Client JSON '" << deviceCopy.getFileName()
                                                          << "' could not be regenerated, idea will not be uploaded!");
        // When it cannot be regenerated, CopySummary is called with true, but only if the cache
        // folder exists; the result is still NotFound.
        if (cache.isDirectory())
            cloud::CopySummary(lock, cache, true);
        return NotFound;
    }
    // An unreadable device summary still returns Ok, with an empty object as the result.
    if (ReadIdeaJsonFile(deviceCopy, result) != Ok)
        result = juce::var(new juce::DynamicObject());
    return Ok;
}

int CloudSync::postIdeaJson(juce::var& deviceJson, const juce::File& deviceCopy, bool flush, int revisionInPart)
{
    const auto start = ElapsedMs();
    auto url = ServiceUrl({"Tidemark", "Idea"});
    auto& config = Config();
    auto* object = deviceJson.getDynamicObject();
    // A revision already at the int maximum fails before any request and leaves deviceJson
    // unchanged.
    if (object != nullptr && JsonToInt(deviceJson["Revision"]) >= std::numeric_limits<int>::max())
    {
        // The next revision would not fit: refused rather than wrapped.
        TD_DBG("ERROR: Failed to upload idea JSON file " << deviceCopy.getFileName()
                                                         << " (its revision cannot be raised any further)");
        RaiseLongest(start);
        return WriteFailed;
    }
    if (object != nullptr)
    {
        // The revision is raised in place before posting, so the posted text carries it: 7 goes
        // out as 8.
        object->setProperty("Revision", JsonToInt(deviceJson["Revision"]) + 1);
        object->setProperty("Modified", 0);
        // Owner fields are written only when the configuration has them, and they are not undone
        // on failure.
        if (!config.GetUserId().empty())
            object->setProperty("UserId", juce::String::fromUTF8(config.GetUserId().c_str()));
        if (!config.GetUsername().empty())
            object->setProperty("UserName", juce::String::fromUTF8(config.GetUsername().c_str()));
    }
    auto* body = new juce::DynamicObject();
    body->setProperty("ApiSessionKey", juce::String::fromUTF8(getApiSessionKey({}, {}).c_str()));
    // The idea goes as text inside the body, made after the changes above.
    body->setProperty("Idea", IdeaJsonToText(deviceJson));
    if (flush)
        body->setProperty("FlushUnusedFiles", "true");
    if (revisionInPart > 0)
        body->setProperty("RevisionInPart", revisionInPart);
    // An idea the service deleted is never posted again under its uuid: this
    // client keeps such a version as a new idea.
    body->setProperty("RefuseIfDeleted", "true");
    const juce::var bodyVar(body);

    int result = WriteFailed;
    const auto text = url.isEmpty() ? juce::String() : postBodyParams(url, bodyVar, true);
    // An empty text, from an unusable address or a failed connection, leaves WriteFailed.
    if (text.isNotEmpty())
    {
        juce::var answer;
        const int serviceResult = cloud::ParseAnswer(text, answer);
        if (serviceResult != cloud::ServiceOk)
        {
            TD_DBG("ERROR: Failed to upload idea JSON file " << deviceCopy.getFileName() << " "
                                                             << CloudWebClient::Shorten(text));
            // Only the deleted-idea answer maps to NotFound; every other service error stays
            // WriteFailed.
            if (serviceResult == cloud::ServiceIdeaDeleted)
                result = NotFound;
        }
        else
        {
            result = Ok;
            // Files the service reports as purged are only logged, with the idea's name.
            if (const auto* purged = answer["PurgedFiles"].getArray(); purged != nullptr && !purged->isEmpty())
            {
                std::stringstream line;
                line << "Purged files from idea -- " << cloud::TextField(deviceJson, "Name");
                for (const auto& name : *purged)
                    line << "\n" << name.toString();
                dbg_message(line);
            }
        }
    }
    // Any failure takes the revision back by one and marks the summary modified, so 8 returns to 7
    // with Modified set to 1 even if it was 0 before.
    if (result != Ok && object != nullptr)
    {
        object->setProperty("Revision", JsonToInt(deviceJson["Revision"]) - 1);
        object->setProperty("Modified", 1);
    }
    RaiseLongest(start);
    return result;
}
} // namespace td
