/*
 * Builds the test doubles for cloud sync. FakeCloudService answers the client's HTTP calls from an
 * in-memory map of ideas served through a LocalHttpServer. DeviceConfig and DeviceFrame give each
 * SyncDevice its own folders, session key and plain HTTP requests against that service, and
 * DeviceHost stands in for the controller, counting sync begins, ends, notices and copies. A
 * SyncDevice writes ideas, tone files and summaries to disk, marks them pending, and drives either
 * a bare CloudIdeaSync or a full CloudSync through m_active. Helpers write and read WAV tones,
 * hold flock locks and compare folder trees.
 */
#include "SyncDeviceFixture.h"

#include "CloudSync/CloudPendingList.h"
#include "Core/FileHelpers.h"
#include "Core/UntrustedJson.h"
#include "Model/IdeaJsonFiles.h"
#include "Model/TDDocument.h"
#include "Support/TestSupport.h"

#include <cmath>
#include <cstdio>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace td::test
{
// =====================================================================================
// The service

FakeCloudService::FakeCloudService()
{
    // Started only once every member exists: its thread reads them.
    m_server = std::make_unique<LocalHttpServer>([this](const HttpRequest& r) { return Handle(r); });
}

// Resetting the server first stops its thread, so no Handle call can still be running while the
// other members are destroyed, whatever their declaration order.
FakeCloudService::~FakeCloudService()
{
    m_server.reset();
}

// The name is URL-escaped here, and Handle unescapes it again before looking it up.
juce::String FakeCloudService::GetFileUrl(const juce::String& uuid, const juce::String& name) const
{
    return m_server->GetBaseAddress() + "/files/" + uuid + "/" + juce::URL::addEscapeChars(name, false);
}

// Returns a copy taken under the lock, so the caller can inspect it without holding the mutex.
std::map<std::string, FakeCloudService::StoredIdea> FakeCloudService::Ideas()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_ideas;
}

void FakeCloudService::Seed(const std::string& uuid, StoredIdea idea)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_ideas[uuid] = std::move(idea);
}

bool FakeCloudService::HasIdea(const juce::String& uuid)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_ideas.count(uuid.toStdString()) != 0;
}

// The log stores paths without their query, so pathStart matches on the path alone. For example,
// ("GET", "/files/") counts every file download.
int FakeCloudService::CountRequests(const std::string& method, const std::string& pathStart) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    int n = 0;
    for (const auto& r : m_log)
        if (r.first == method && r.second.rfind(pathStart, 0) == 0)
            ++n;
    return n;
}

int FakeCloudService::StateOf(const StoredIdea& idea)
{
    // 0 once every file the summary names has arrived, 1 before.
    juce::var json;
    // A summary that fails to parse or has no Files array counts as complete. For example, Files
    // [a, b] with only a stored gives 1.
    ParseUntrustedJson(idea.ideaJson, json);
    if (auto* files = json.getProperty("Files", juce::var()).getArray())
        for (const auto& f : *files)
            if (idea.files.count(f.toString().toStdString()) == 0)
                return 1;
    return 0;
}

// Each file's DownloadUrl points back at this service's /files route, so downloads also pass
// through Handle, override and cutDownloadsBy. The var holds the DynamicObject by reference count.
juce::var FakeCloudService::Entry(const std::string& uuid, const StoredIdea& idea) const
{
    auto* entry = new juce::DynamicObject();
    entry->setProperty("State", StateOf(idea));
    entry->setProperty("IdeaJson", idea.ideaJson);
    juce::Array<juce::var> files;
    for (const auto& [name, file] : idea.files)
    {
        auto* f = new juce::DynamicObject();
        f->setProperty("Name", juce::String(name));
        f->setProperty("DownloadUrl", GetFileUrl(juce::String(uuid), juce::String(name)));
        f->setProperty("ModificationTime", file.modificationTime);
        f->setProperty("Revision", file.revision);
        files.add(juce::var(f));
    }
    entry->setProperty("Files", files);
    return juce::var(entry);
}

namespace
{
HttpResponse Json(const juce::var& value)
{
    // The JSON is written on one line and sent as application/json with status 200.
    return HttpResponse{200, juce::JSON::toString(value, true).toStdString(), "application/json"};
}

HttpResponse ResultOnly(int result)
{
    auto* o = new juce::DynamicObject();
    o->setProperty("Result", result);
    return Json(juce::var(o));
}

std::string PathOf(const HttpRequest& r)
{
    return r.target.substr(0, r.target.find('?'));
}

// Returns the content of the first part: the bytes between the blank line after the first boundary
// and the CRLF before the next boundary. Any missing piece gives an empty string. For example,
// boundary=xyz and body "--xyz\r\nH: v\r\n\r\nDATA\r\n--xyz--" yield "DATA".
std::string MultipartBody(const HttpRequest& r)
{
    const auto type = r.headers.count("content-type") ? r.headers.at("content-type") : std::string();
    const auto at = type.find("boundary=");
    if (at == std::string::npos)
        return {};
    const auto boundary = "--" + type.substr(at + 9);
    const auto start = r.body.find(boundary);
    if (start == std::string::npos)
        return {};
    const auto headersEnd = r.body.find("\r\n\r\n", start);
    if (headersEnd == std::string::npos)
        return {};
    const auto end = r.body.find("\r\n" + boundary, headersEnd + 4);
    if (end == std::string::npos)
        return {};
    return r.body.substr(headersEnd + 4, end - headersEnd - 4);
}
} // namespace

HttpResponse FakeCloudService::Handle(const HttpRequest& request)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Every request is logged, including those an override answers. The lock is released
        // before the override runs, so an override may block, as the wait test does, without
        // holding up other requests.
        m_log.emplace_back(request.method, PathOf(request));
    }
    HttpResponse custom;
    if (override && override(request, custom))
        return custom;

    const auto path = PathOf(request);
    // From here on the lock is held for the whole reply. Each request therefore reads and changes
    // m_ideas in one step, and listingFilter runs with the lock held, so it must not call Ideas,
    // Seed, HasIdea or CountRequests, which take the same non-recursive mutex.
    std::lock_guard<std::mutex> lock(m_mutex);
    if (path.rfind("/files/", 0) == 0)
    {
        // The path has the form /files/<uuid>/<escaped name>, and 7 is the length of "/files/".
        const auto rest = path.substr(7);
        const auto slash = rest.find('/');
        const auto uuid = rest.substr(0, slash);
        const auto name = juce::URL::removeEscapeChars(juce::String(rest.substr(slash + 1))).toStdString();
        auto it = m_ideas.find(uuid);
        if (it == m_ideas.end() || it->second.files.count(name) == 0)
            return HttpResponse{404, "<html>not found</html>", "text/html"};
        auto body = it->second.files[name].bytes;
        // The last cut bytes are dropped but still announced through missingBytes, capped at the
        // file's size. For example, a 100-byte file with cutDownloadsBy 30 sends 70 bytes and
        // announces 100.
        const size_t cut = std::min(cutDownloadsBy.load(), body.size());
        HttpResponse r{200, body.substr(0, body.size() - cut)};
        r.missingBytes = cut;
        return r;
    }
    // Only /api/Tidemark/Idea skips the sessionKey query check, for any method. The POST there
    // checks ApiSessionKey in its JSON body instead.
    if (request.Query("sessionKey").empty() && path != "/api/Tidemark/Idea")
        return ResultOnly(2);

    if (request.method == "GET" && (path == "/api/Tidemark/Ideas" || path == "/api/Tidemark/Idea"))
    {
        // With an ideaId only that idea is listed, and an unknown id gives an empty list. Without
        // one, every stored idea is listed.
        const auto only = request.Query("ideaId");
        juce::Array<juce::var> entries;
        for (const auto& [uuid, idea] : m_ideas)
            if (only.empty() || only == uuid)
                entries.add(Entry(uuid, idea));
        auto* o = new juce::DynamicObject();
        o->setProperty("Result", 0);
        o->setProperty("CurrentUtcTimeMS", juce::Time::currentTimeMillis());
        o->setProperty("Ideas", entries);
        juce::var listing(o);
        if (listingFilter)
            listingFilter(listing);
        return Json(listing);
    }
    if (request.method == "GET" && path == "/api/Tidemark/IdeaId")
    {
        juce::Array<juce::var> ids;
        for (const auto& [uuid, idea] : m_ideas)
            ids.add(juce::String(uuid));
        auto* o = new juce::DynamicObject();
        o->setProperty("Result", 0);
        o->setProperty("IdeaIdCollection", ids);
        return Json(juce::var(o));
    }
    // The body is JSON whose Idea field is itself JSON text, so it is parsed twice. Any parse
    // failure or an empty ApiSessionKey gives Result 1. The idea is stored under its UUID and
    // created if new, and its files stay unless a flush is asked for.
    if (request.method == "POST" && path == "/api/Tidemark/Idea")
    {
        juce::var body, idea;
        if (ParseUntrustedJson(juce::String(request.body), body) != Ok
            || body.getProperty("ApiSessionKey", "").toString().isEmpty()
            || ParseUntrustedJson(body.getProperty("Idea", "").toString(), idea) != Ok)
            return ResultOnly(1);
        const auto uuid = idea.getProperty("UUID", "").toString().toStdString();
        auto& stored = m_ideas[uuid];
        stored.ideaJson = body.getProperty("Idea", "").toString();
        stored.revision = static_cast<int>(idea.getProperty("Revision", 0));
        // Stored files that the new Files list does not name are erased. For example, stored {a,
        // b, c} with Files [a, c] leaves {a, c}.
        if (body.getProperty("FlushUnusedFiles", "").toString() == "true")
        {
            std::set<std::string> named;
            if (auto* files = idea.getProperty("Files", juce::var()).getArray())
                for (const auto& f : *files)
                    named.insert(f.toString().toStdString());
            for (auto it = stored.files.begin(); it != stored.files.end();)
                it = named.count(it->first) ? std::next(it) : stored.files.erase(it);
        }
        return ResultOnly(0);
    }
    if (request.method == "POST" && path == "/api/Tidemark/File")
    {
        // An upload for an idea whose summary was not posted first gets Result 4. Otherwise the
        // file is created or overwritten with the first multipart part, and its time and revision
        // are taken from the query.
        auto it = m_ideas.find(request.Query("ideaId"));
        if (it == m_ideas.end())
            return ResultOnly(4);
        auto& file = it->second.files[request.Query("fileName")];
        file.bytes = MultipartBody(request);
        file.modificationTime = juce::String(request.Query("modificationTime")).getLargeIntValue();
        file.revision = juce::String(request.Query("revision")).getIntValue();
        return ResultOnly(0);
    }
    if (request.method == "DELETE" && path == "/api/Tidemark/Idea")
    {
        m_ideas.erase(request.Query("ideaId"));
        return ResultOnly(0);
    }
    if (request.method == "DELETE" && path == "/api/Tidemark/Ideas")
    {
        m_ideas.clear();
        return ResultOnly(0);
    }
    // Any other method and path pair is answered with Result 4.
    return ResultOnly(4);
}

// =====================================================================================
// A device's configuration: everything lives under its root.

class DeviceConfig : public IAppConfig
{
public:
    // Every path the sync code asks for resolves under root, so two devices in one test share
    // nothing but the service. The getters only compute paths, so these two folders are created
    // here.
    DeviceConfig(const juce::File& root, const juce::String& serviceUrl, std::string key)
        : m_root(root), m_serviceUrl(serviceUrl), m_key(std::move(key))
    {
        m_root.getChildFile("Ideas").createDirectory();
        m_root.getChildFile("AppData").getChildFile("IdeasCache").createDirectory();
    }

    void Initialise() override {}
    void Shutdown() override {}
    void Save() override {}
    juce::URL GetCloudServerURL() override { return juce::URL(m_serviceUrl); }
    std::string GetHostIdentifier() const override { return "Linux"; }
    juce::Uuid GetProductUuid() const override { return juce::Uuid("6d1f8c3e2a7b4c5d9e0f1a2b3c4d5e6f"); }
    bool GetEnableDebugLog() const override { return false; }
    void SetEnableDebugLog(bool) override {}
    std::string GetDebugLogFile() const override { return {}; }
    bool GetEnableLowFramerate() const override { return false; }
    void SetEnableLowFramerate(bool) override {}
    CloudSyncMode GetCloudSyncMode() const override { return Always; }
    void SetCloudSyncMode(CloudSyncMode) override {}
    std::string GetIdeasFolder() const override { return m_root.getChildFile("Ideas").getFullPathName().toStdString(); }
    bool SetIdeasFolder(std::string const&) override { return true; }
    std::string GetIdeaFolder(std::string const& name) const override
    {
        return m_root.getChildFile("Ideas").getChildFile(juce::String(name)).getFullPathName().toStdString();
    }
    std::string GetIdeaAudioFolder(std::string const& name) const override
    {
        return juce::File(juce::String(GetIdeaFolder(name))).getChildFile("Audio").getFullPathName().toStdString();
    }
    // Rendered previews go to the same Audio folder as the takes.
    std::string GetIdeaRenderFolder(std::string const& name) const override { return GetIdeaAudioFolder(name); }
    std::string GetIdeasCacheFolder() const override
    {
        return m_root.getChildFile("AppData").getChildFile("IdeasCache").getFullPathName().toStdString();
    }
    std::string GetApplicationDataFolder(bool) const override
    {
        return m_root.getChildFile("AppData").getFullPathName().toStdString();
    }
    juce::String GetSupportedAudioFileExts() const override { return "wav;flac;ogg;mp3"; }
    juce::String GetRenderAudioFileExt() const override { return ".wav"; }
    juce::String GetCloudAudioFileExt() const override { return ".flac"; }
    void SetCloudAudioFileExt(juce::String) override {}
    std::string GetLastIdeaPath() const override { return {}; }
    void SetLastIdeaPath(std::string const&) override {}
    juce::Uuid GetLastIdeaUuid() const override { return juce::Uuid::null(); }
    void SetLastIdeaUuid(juce::Uuid) override {}
    std::string GetApiSessionKey() const override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_key;
    }
    void SetApiSessionKey(std::string const& key) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_key = key;
    }
    juce::int64 GetLastSyncTime() const override { return m_lastSync.load(); }
    void SetLastSyncTime(juce::int64 t) override { m_lastSync.store(t); }
    int GetIdleTimerFrequency() const override { return 1000; }
    void SetIdleTimerFrequency(int) override {}
    std::string GetUsername() const override { return "musician"; }
    void SetUsername(std::string const&) override {}
    std::string GetUserId() const override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_userId;
    }
    void SetUserId(std::string const& id) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_userId = id;
    }
    bool GetIsInitialLaunch() const override { return false; }
    void SetIsInitialLaunch(bool) override {}
    int GetIdeaSpaceSort() const override { return 1; }
    void SetIdeaSpaceSort(int) override {}
    bool GetFollowHostTimeline() override { return false; }
    void SetFollowHostTimeline(bool) override {}
    void SetViewAttributes(juce::Rectangle<int> const&, int) override {}
    void GetViewAttributes(juce::Rectangle<int>&, int&) const override {}
    bool GetInputEcho() override { return false; }
    void SetInputEcho(bool) override {}
    int GetAudioLatency() override { return 0; }
    void SetAudioLatency(int) override {}

private:
    juce::File m_root;
    juce::String m_serviceUrl;
    // Guards m_key and m_userId, which a test can change through SyncDevice while sync code reads
    // them. m_lastSync is atomic for the same reason.
    mutable std::mutex m_mutex;
    std::string m_key;
    std::string m_userId = "user-1";
    std::atomic<juce::int64> m_lastSync{0};
};

// The request frame of a device: plain requests with a time-out.
class DeviceFrame : public IIdeaSyncFrame
{
public:
    // Keeps a reference, so the config must outlive the frame. SyncDevice constructs m_config
    // before m_frame.
    explicit DeviceFrame(DeviceConfig& config) : m_config(config) {}

    std::string GetSessionKey() override { return m_config.GetApiSessionKey(); }
    juce::URL GetServiceUrl() override { return m_config.GetCloudServerURL(); }
    bool IsServiceOnline() override { return true; }
    bool AllowAutoCloudSync() override { return true; }
    // Redirects are not followed, and a failed connection yields an empty string rather than an
    // error.
    juce::String Get(const juce::URL& url) override
    {
        auto in = url.createInputStream(juce::URL::InputStreamOptions(juce::URL::ParameterHandling::inAddress)
                                            .withConnectionTimeoutMs(10000)
                                            .withNumRedirectsToFollow(0));
        return in != nullptr ? in->readEntireStreamAsString() : juce::String();
    }
    // fetchHook runs before the request is sent, so a test can change the service first. When no
    // stream opens, the outcome keeps its defaults, with connected false.
    CloudRequestOutcome Fetch(const juce::URL& url) override
    {
        if (fetchHook)
            fetchHook(url);
        CloudRequestOutcome out;
        int status = 0;
        auto in = url.createInputStream(juce::URL::InputStreamOptions(juce::URL::ParameterHandling::inAddress)
                                            .withConnectionTimeoutMs(10000)
                                            .withStatusCode(&status)
                                            .withNumRedirectsToFollow(0));
        if (in == nullptr)
            return out;
        out.connected = true;
        out.response = in->readEntireStreamAsString();
        out.httpStatus = status;
        out.result = ReadServiceResult(out.response);
        return out;
    }
    CloudRequestOutcome Delete(const juce::URL& url) override
    {
        if (deleteHook)
            deleteHook(url);
        return SendDeleteRequest(url, 10000);
    }
    void CancelRequests() override {}
    // The plain frame has no idea documents to rebuild a summary from.
    int LoadClientIdeaJson(const HeldIdeaLock& lock, juce::var& result) override
    {
        // Reads <IdeaName>.json from the cache folder. Any read failure is reported as NotFound.
        return ReadIdeaJsonFile(
                   juce::File(juce::String(m_config.GetIdeasCacheFolder())).getChildFile(lock.IdeaName() + ".json"),
                   result)
                       == Ok
                   ? Ok
                   : NotFound;
    }
    // Increments Revision and clears Modified in the caller's json before posting. On failure it
    // sets Revision back down by one and Modified to 1. For example, a summary at revision 3 is
    // posted as 4 with Modified 0, and a failed post leaves it at 3 with Modified 1.
    int PostIdeaJson(juce::var& json, const juce::File&, bool flush, int revisionInPart) override
    {
        if (!json.isObject())
            return WriteFailed;
        auto* o = json.getDynamicObject();
        o->setProperty("Revision", static_cast<int>(json.getProperty("Revision", 0)) + 1);
        o->setProperty("Modified", 0);
        o->setProperty("UserId", juce::String(m_config.GetUserId()));
        o->setProperty("UserName", juce::String(m_config.GetUsername()));
        auto* body = new juce::DynamicObject();
        body->setProperty("ApiSessionKey", juce::String(m_config.GetApiSessionKey()));
        body->setProperty("Idea", IdeaJsonToText(json));
        if (flush)
            body->setProperty("FlushUnusedFiles", "true");
        if (revisionInPart > 0)
            body->setProperty("RevisionInPart", revisionInPart);
        // As the product's client: an idea the service deleted is kept as a
        // new idea, never posted again under its uuid.
        body->setProperty("RefuseIfDeleted", "true");
        const auto url = GetServiceUrl()
                             .getChildURL("Tidemark")
                             .getChildURL("Idea")
                             .withPOSTData(juce::JSON::toString(juce::var(body), false, 20));
        const auto uuid = json.getProperty("UUID", "").toString();
        // postHook is called with false just before the request and with true once it has been
        // answered or has failed, so a test can act on either side of the post.
        if (postHook)
            postHook(uuid, false);
        auto in = url.createInputStream(juce::URL::InputStreamOptions(juce::URL::ParameterHandling::inPostData)
                                            .withExtraHeaders("Content-Type: application/json")
                                            .withConnectionTimeoutMs(10000)
                                            .withNumRedirectsToFollow(0));
        // A request that opens no stream counts as result 1 and so ends as WriteFailed.
        const int result = in != nullptr ? ReadServiceResult(in->readEntireStreamAsString()) : 1;
        if (postHook)
            postHook(uuid, true);
        if (result != 0)
        {
            o->setProperty("Revision", static_cast<int>(json.getProperty("Revision", 0)) - 1);
            o->setProperty("Modified", 1);
            // As the product's client: the idea was deleted on the service.
            return result == 9 ? NotFound : WriteFailed;
        }
        return Ok;
    }
    bool CheckSlowNetwork() override { return false; }
    void CacheProductUpdateInfo() override {}
    std::set<juce::File> EnumerateLatestIdeasJsonFiles(const IdeaJsonReader&) override { return {}; }

    std::function<void(const juce::URL&)> deleteHook;
    std::function<void(const juce::URL&)> fetchHook;
    std::function<void(const juce::String&, bool)> postHook;

private:
    DeviceConfig& m_config;
};

// =====================================================================================
// A device

SyncDevice::SyncDevice(const juce::File& root, const juce::String& serviceUrl, const std::string& sessionKey)
    : m_root(root),
      m_config(std::make_unique<DeviceConfig>(root, serviceUrl, sessionKey)),
      m_frame(std::make_unique<DeviceFrame>(*m_config)),
      m_host(std::make_unique<DeviceHost>(*this)),
      m_sync(std::make_unique<CloudIdeaSync>(*m_config, *m_frame))
{
    // This constructor drives a bare CloudIdeaSync through DeviceFrame. The other constructor
    // builds a full CloudSync and creates no m_frame. m_active points at whichever sync object is
    // in use.
    m_active = m_sync.get();
    m_active->SetHost(m_host.get(), true);
}

SyncDevice::SyncDevice(const juce::File& root, const juce::String& serviceUrl, const std::string& sessionKey,
                       const std::string& userId, const CloudSync::Options& options)
    : m_root(root),
      m_config(std::make_unique<DeviceConfig>(root, serviceUrl, sessionKey)),
      m_host(std::make_unique<DeviceHost>(*this))
{
    // The user id is set before CloudSync is built from the config.
    m_config->SetUserId(userId);
    m_client = std::make_unique<CloudSync>(m_config.get(), options);
    m_active = &m_client->GetIdeaSync();
    m_active->SetHost(m_host.get(), true);
}

SyncDevice::~SyncDevice()
{
    CloseClient();
}

void SyncDevice::CloseClient()
{
    // The host is cleared from the sync object before that object is destroyed. A second call
    // finds m_active null and both owners already empty.
    if (m_active != nullptr)
        m_active->SetHost(nullptr, true);
    m_active = nullptr;
    m_sync.reset();
    m_client.reset();
}

void SyncDevice::SetDeleteHook(std::function<void()> hook)
{
    SetDeleteHook([hook = std::move(hook)](const juce::URL&) { hook(); });
}

void SyncDevice::SetDeleteHook(std::function<void(const juce::URL&)> hook)
{
    // Only the bare mode has a frame, so in CloudSync mode the hook is dropped. The same holds for
    // the fetch and post hooks.
    if (m_frame != nullptr)
        m_frame->deleteHook = std::move(hook);
}

void SyncDevice::SetFetchHook(std::function<void(const juce::URL&)> hook)
{
    if (m_frame != nullptr)
        m_frame->fetchHook = std::move(hook);
}

void SyncDevice::SetPostHook(std::function<void(const juce::String& uuid, bool answered)> hook)
{
    if (m_frame != nullptr)
        m_frame->postHook = std::move(hook);
}

void SyncDevice::SetUserId(const std::string& userId)
{
    m_config->SetUserId(userId);
}

void SyncDevice::SetSessionKey(const std::string& key)
{
    m_config->SetApiSessionKey(key);
}

juce::int64 SyncDevice::LastSyncTime() const
{
    return m_config->GetLastSyncTime();
}

void SyncDevice::SetLastSyncTime(juce::int64 timeMs)
{
    m_config->SetLastSyncTime(timeMs);
}

juce::File SyncDevice::IdeasFolder() const { return juce::File(juce::String(m_config->GetIdeasFolder())); }
juce::File SyncDevice::CacheFolder() const { return juce::File(juce::String(m_config->GetIdeasCacheFolder())); }

// An idea lives in Ideas/<uuid>/<uuid>.td, with its audio in Ideas/<uuid>/Audio.
juce::File SyncDevice::DocumentOf(const juce::Uuid& uuid) const
{
    return IdeasFolder().getChildFile(uuid.toString()).getChildFile(uuid.toString() + ".td");
}

juce::File SyncDevice::AudioOf(const juce::Uuid& uuid, const juce::String& name) const
{
    return IdeasFolder().getChildFile(uuid.toString()).getChildFile("Audio").getChildFile(name);
}

// cloud selects <uuid>_cloud.json over <uuid>.json in the cache. The read's result code is
// ignored, so callers check what the returned var holds.
juce::var SyncDevice::ReadSummary(const juce::Uuid& uuid, bool cloud) const
{
    juce::var json;
    ReadIdeaJsonFile(CacheFolder().getChildFile(uuid.toString() + (cloud ? "_cloud.json" : ".json")), json);
    return json;
}

// Removes only local copies: the idea folder and both summaries. The service and the pending flag
// are left as they are.
void SyncDevice::RemoveHere(const juce::Uuid& uuid)
{
    DocumentOf(uuid).getParentDirectory().deleteRecursively();
    CacheFolder().getChildFile(uuid.toString() + ".json").deleteFile();
    CacheFolder().getChildFile(uuid.toString() + "_cloud.json").deleteFile();
}

// Writes the document plus take1.wav and <uuid>.wav tones, then a summary at Revision 0 with
// Modified 1. The preview is listed as <uuid>.flac, the cloud audio extension the config names,
// though it is written as .wav. Marking the idea pending last lets the next pass upload it.
juce::Uuid SyncDevice::CreateIdea(const juce::String& name, double frequency, double seconds)
{
    const juce::Uuid uuid;
    const auto text = uuid.toString();
    const auto doc = DocumentOf(uuid);
    doc.getParentDirectory().getChildFile("Audio").createDirectory();
    doc.replaceWithText("document of " + name + " " + juce::String(frequency));
    WriteToneWav(AudioOf(uuid, "take1.wav"), frequency, seconds);
    WriteToneWav(AudioOf(uuid, text + ".wav"), frequency, seconds);

    auto* o = new juce::DynamicObject();
    o->setProperty("UUID", text);
    o->setProperty("Name", name);
    o->setProperty("FileName", text + ".td");
    o->setProperty("Revision", 0);
    o->setProperty("Modified", 1);
    o->setProperty("Duration", seconds);
    o->setProperty("Files", juce::Array<juce::var>{text + ".flac", "take1.wav", text + ".td"});
    WriteIdeaJsonFile(CacheFolder().getChildFile(text + ".json"), IdeaJsonToText(juce::var(o)));
    m_active->SetIdeaPendingSync(uuid, true);
    return uuid;
}

int SyncDevice::SavedRevision(const juce::Uuid& uuid) const
{
    return td::SavedIdeaRevision(DocumentOf(uuid), CacheFolder());
}

void SyncDevice::ChangeIdea(const juce::Uuid& uuid, const juce::String& name, double frequency)
{
    const auto text = uuid.toString();
    DocumentOf(uuid).replaceWithText("document of " + name + " " + juce::String(frequency));
    WriteToneWav(AudioOf(uuid, "take1.wav"), frequency, 0.25);
    WriteToneWav(AudioOf(uuid, text + ".wav"), frequency, 0.25);
    // Files written in the same millisecond as the upload must still look newer.
    const auto later = juce::Time::getCurrentTime() + juce::RelativeTime::seconds(2);
    AudioOf(uuid, "take1.wav").setLastModificationTime(later);
    auto json = ReadSummary(uuid);
    // A save stamps the summary with the revision it already names (the
    // cloud copy's for an idea without one) and marks it.
    const int cloudRevision = SavedRevision(uuid);
    json.getDynamicObject()->setProperty("Name", name);
    json.getDynamicObject()->setProperty("Revision", cloudRevision);
    json.getDynamicObject()->setProperty("Modified", 1);
    WriteIdeaJsonFile(CacheFolder().getChildFile(text + ".json"), IdeaJsonToText(json));
    m_active->SetIdeaPendingSync(uuid, true);
}

void SyncDevice::SaveWithNewTake(const juce::Uuid& uuid, const juce::String& name, const juce::String& take,
                                 double frequency)
{
    const auto text = uuid.toString();
    // Unlike ChangeIdea, the idea is marked pending before its files change. The new take also
    // gets no later modification time.
    m_active->SetIdeaPendingSync(uuid, true);
    DocumentOf(uuid).replaceWithText("document of " + name + " " + juce::String(frequency) + " with " + take);
    WriteToneWav(AudioOf(uuid, take), frequency, 0.25);
    auto json = ReadSummary(uuid);
    const int cloudRevision = SavedRevision(uuid);
    // Rebuilds Files with the document kept last. For example, [u.flac, take1.wav, u.td] plus
    // take2.wav becomes [u.flac, take1.wav, take2.wav, u.td].
    juce::Array<juce::var> files;
    if (auto* listed = json.getProperty("Files", juce::var()).getArray())
        for (const auto& f : *listed)
            if (f.toString() != text + ".td")
                files.add(f);
    files.add(take);
    files.add(text + ".td");
    json.getDynamicObject()->setProperty("Files", files);
    json.getDynamicObject()->setProperty("Name", name);
    json.getDynamicObject()->setProperty("Revision", cloudRevision);
    json.getDynamicObject()->setProperty("Modified", 1);
    WriteIdeaJsonFile(CacheFolder().getChildFile(text + ".json"), IdeaJsonToText(json));
}

Result SyncDevice::SyncAndWait(const juce::Uuid& uuid, bool includeFiles, int timeoutMs)
{
    // Runs one pass from the device's last sync time, then waits for its downloads. If the pass
    // returned Ok but its downloads outlast timeoutMs, the result becomes Incomplete. Any other
    // result is passed through unchanged.
    const auto r = m_active->SyncIdeasWithCloud(uuid, includeFiles, false, m_config->GetLastSyncTime());
    if (WaitForDownloads(timeoutMs))
        return r;
    std::fprintf(stderr, "SyncAndWait: the pass's downloads were still under way after %d ms\n", timeoutMs);
    return r == Ok ? Incomplete : r;
}

bool SyncDevice::WaitForDownloads(int timeoutMs)
{
    // Polls until no download is in flight and IsSyncing for the null uuid is false. Returns false
    // if timeoutMs passes first.
    return WaitUntil([this] { return m_active->GetDownloadsInFlight() == 0 && !m_active->IsSyncing(juce::Uuid::null()); },
                     std::chrono::milliseconds(timeoutMs));
}

// =====================================================================================
// The stand-in controller

void DeviceHost::OnIdeaSyncBegin(const juce::Uuid& uuid, SyncType type, juce::uint64 beginToken)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Keys are the uuid text followed by the type's number. Counts are kept under m_mutex
        // because tests read them through CountBegins and CountEnds.
        ++m_begins[uuid.toString().toStdString() + std::to_string(type)];
    }
    if (onBegin)
        onBegin(uuid, type, beginToken);
    // Only download begins are answered, and only while answerBegins is set. Clearing it leaves
    // the begin token unsignalled, so a test can answer it itself through onBegin.
    if (type == Download && answerBegins.load())
        m_device.Sync().SignalSyncBegin(beginToken);
}

void DeviceHost::OnIdeaSyncEnd(const juce::Uuid& uuid, SyncType type, SyncEnd how)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        ++m_ends[uuid.toString().toStdString() + std::to_string(type)];
        // m_lastEnds keeps only the most recent end for each key, and LastEnd reports Untold when
        // there is none.
        m_lastEnds[uuid.toString().toStdString() + std::to_string(type)] = how;
    }
    if (onEnd)
        onEnd(uuid, type);
}

void DeviceHost::OnJsonCloudSyncComplete(const std::set<juce::File>&)
{
    if (onListed)
        onListed();
}

void DeviceHost::ShowNotice(const juce::String& title, const juce::String& text)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_notices.push_back(title + ": " + text);
}

std::vector<juce::String> DeviceHost::Notices()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_notices;
}

int DeviceHost::CountEnds(const juce::Uuid& uuid, SyncType type)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // operator[] inserts a zero count for an unseen key, so the result is 0.
    return m_ends[uuid.toString().toStdString() + std::to_string(type)];
}

DeviceHost::SyncEnd DeviceHost::LastEnd(const juce::Uuid& uuid, SyncType type)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto it = m_lastEnds.find(uuid.toString().toStdString() + std::to_string(type));
    return it != m_lastEnds.end() ? it->second : SyncEnd::Untold;
}

int DeviceHost::CountBegins(const juce::Uuid& uuid, SyncType type)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_begins[uuid.toString().toStdString() + std::to_string(type)];
}

Result DeviceHost::DuplicateIdea(const HeldIdeaLock& lock, juce::File& copy)
{
    const auto source = lock.Folder().getChildFile(lock.IdeaName() + ".td");
    // refuseCopies counts down the calls that fail. For example, 2 makes the next two calls return
    // WriteFailed before anything is copied.
    if (refuseCopies.load() > 0)
    {
        --refuseCopies;
        return WriteFailed;
    }
    const juce::Uuid fresh;
    const auto oldText = source.getFileNameWithoutExtension();
    const auto text = fresh.toString();
    const auto folder = m_device.IdeasFolder().getChildFile(text);
    // As the controller's copy: whole or not at all (a full disk leaves no
    // half copy behind).
    const auto whole = [&] {
        if (!source.getParentDirectory().copyDirectoryTo(folder))
            return false;
        // The copy counts as whole only if every file below the source folder exists in the copy
        // with the same size. Otherwise the partial folder is deleted.
        for (const auto& file : source.getParentDirectory().findChildFiles(juce::File::findFiles, true))
            if (folder.getChildFile(file.getRelativePathFrom(source.getParentDirectory())).getSize() != file.getSize())
                return false;
        return true;
    };
    if (!whole())
    {
        folder.deleteRecursively();
        return WriteFailed;
    }
    // The lock file of the idea copied is not the copy's.
    folder.getChildFile(kIdeaOpenLockFileName).deleteFile();
    // Only the document and the preview carry the uuid in their names, so these two are renamed.
    // The takes keep their names.
    folder.getChildFile(oldText + ".td").moveFileTo(folder.getChildFile(text + ".td"));
    folder.getChildFile("Audio").getChildFile(oldText + ".wav").moveFileTo(folder.getChildFile("Audio").getChildFile(text + ".wav"));
    juce::var json;
    ReadIdeaJsonFile(m_device.CacheFolder().getChildFile(oldText + ".json"), json);
    // This default list is used when the source summary reads as an object. It is replaced below
    // when the summary is lost.
    juce::Array<juce::var> files{text + ".flac", "take1.wav", text + ".td"};
    if (!json.isObject())
    {
        // Its summary is lost: as the controller's copy, the copy's is made
        // from the document (a real one; a stand-in text is named by its
        // uuid and lists the files the copy has).
        juce::String made;
        files.clear();
        if (TDDocument::LoadIdeaAttributesJSONString(nullptr, source, made) == Ok && ParseIdeaJsonText(made, json) == Ok)
        {
            // The old uuid text is replaced in each listed name. For example, <old>.td becomes
            // <new>.td.
            if (auto* listed = json.getProperty("Files", juce::var()).getArray())
                for (const auto& f : *listed)
                    files.add(f.toString().replace(oldText, text));
        }
        else
        {
            json = juce::var(new juce::DynamicObject());
            json.getDynamicObject()->setProperty("Name", oldText);
            files.add(text + ".flac");
            if (folder.getChildFile("Audio").getChildFile("take1.wav").existsAsFile())
                files.add("take1.wav");
            files.add(text + ".td");
        }
    }
    // Whichever summary was used, the identity fields are overwritten: a new UUID and file name, "
    // (copy)" added to the name, Revision 0 and Modified 1.
    auto* o = json.getDynamicObject();
    o->setProperty("UUID", text);
    o->setProperty("FileName", text + ".td");
    o->setProperty("Name", json.getProperty("Name", "").toString() + " (copy)");
    o->setProperty("Revision", 0);
    o->setProperty("Modified", 1);
    o->setProperty("Files", files);
    WriteIdeaJsonFile(m_device.CacheFolder().getChildFile(text + ".json"), IdeaJsonToText(json));
    m_device.Sync().SetIdeaPendingSync(fresh, true);
    copy = folder.getChildFile(text + ".td");
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        ++m_copies;
    }
    return Ok;
}

int DeviceHost::CountCopies()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_copies;
}

Result DeviceHost::TranscodeFile(const juce::File& source, const juce::File& destination)
{
    // Transcoding is a plain byte copy, so the destination holds the source's bytes whatever its
    // extension.
    return source.copyFileTo(destination) ? Ok : WriteFailed;
}

Result DeviceHost::RenderPreviewForIdea(const juce::File& document)
{
    if (failRenders.load())
        return WriteFailed;
    WriteToneWav(document.getParentDirectory().getChildFile("Audio").getChildFile(
                     document.getFileNameWithoutExtension() + ".wav"),
                 220.0, 0.1);
    return Ok;
}

// =====================================================================================

FileLockHolder::FileLockHolder(const juce::File& file)
    : m_fd(::open(file.getFullPathName().toRawUTF8(), O_RDWR | O_CREAT | O_CLOEXEC, 0600))
{
    // Blocks until any other holder of an exclusive flock on the file lets go. m_held is false if
    // the file cannot be opened or locked.
    m_held = m_fd >= 0 && ::flock(m_fd, LOCK_EX) == 0;
}

FileLockHolder::~FileLockHolder()
{
    Release();
}

void FileLockHolder::Release()
{
    // Closing the descriptor drops the flock. A second call does nothing, since m_fd is then -1.
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
}

void WriteToneWav(const juce::File& file, double frequency, double seconds, double sampleRate)
{
    file.getParentDirectory().createDirectory();
    file.deleteFile();
    // The sample count is seconds times rate, truncated. For example, 0.25 s at 44100 Hz gives
    // 11025 mono samples at half amplitude, written as 16-bit.
    const int samples = static_cast<int>(seconds * sampleRate);
    juce::AudioBuffer<float> buffer(1, samples);
    for (int i = 0; i < samples; ++i)
        buffer.setSample(0, i, 0.5f * static_cast<float>(std::sin(2.0 * juce::MathConstants<double>::pi * frequency * i / sampleRate)));
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::OutputStream> out = file.createOutputStream();
    std::unique_ptr<juce::AudioFormatWriter> writer(wav.createWriterFor(out.get(), sampleRate, 1, 16, {}, 0));
    if (writer == nullptr)
        return;
    // A writer that was created owns the stream, so the unique_ptr lets go of it, and the writer
    // closes the file when it is destroyed. If creation failed, out still owns the stream and
    // frees it.
    out.release();
    writer->writeFromAudioSampleBuffer(buffer, 0, samples);
}

std::vector<float> ReadSamples(const juce::File& file)
{
    juce::WavAudioFormat wav;
    auto in = file.createInputStream(); // null for a missing file
    if (in == nullptr)
        return {};
    // The reader takes ownership of the stream. Only the first channel is read.
    std::unique_ptr<juce::AudioFormatReader> reader(wav.createReaderFor(in.release(), true));
    if (reader == nullptr)
        return {};
    juce::AudioBuffer<float> buffer(1, static_cast<int>(reader->lengthInSamples));
    reader->read(&buffer, 0, static_cast<int>(reader->lengthInSamples), 0, true, false);
    return std::vector<float>(buffer.getReadPointer(0), buffer.getReadPointer(0) + buffer.getNumSamples());
}

std::map<std::string, std::string> SnapshotTree(const juce::File& folder)
{
    std::map<std::string, std::string> out;
    // Maps each file's path, relative to folder, to its whole contents. Folders themselves are not
    // entries, so an empty folder leaves no trace.
    for (const auto& f : folder.findChildFiles(juce::File::findFiles, true, "*"))
    {
        const auto bytes = ReadBytes(f);
        out[f.getRelativePathFrom(folder).toStdString()] =
            std::string(static_cast<const char*>(bytes.getData()), bytes.getSize());
    }
    return out;
}

std::vector<std::string> TreeDifferences(const std::map<std::string, std::string>& before,
                                         const std::map<std::string, std::string>& after)
{
    // Removed and changed paths come first in path order, then added ones. For example, before
    // {a:1, b:2} and after {b:3, c:4} give "removed a", "changed b", "added c".
    std::vector<std::string> out;
    for (const auto& [path, bytes] : before)
    {
        auto it = after.find(path);
        if (it == after.end())
            out.push_back("removed " + path);
        else if (it->second != bytes)
            out.push_back("changed " + path);
    }
    for (const auto& [path, bytes] : after)
        if (before.count(path) == 0)
            out.push_back("added " + path);
    return out;
}
} // namespace td::test
