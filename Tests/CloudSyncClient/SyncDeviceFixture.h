#pragma once

// Devices and a cloud service for sync tests. A device is a data folder of
// its own (ideas folder, summaries, pending list) with a cloud client, a
// stand-in controller and the request frame; the service is a small web
// service on 127.0.0.1 that keeps ideas and files in memory and can be told
// to misbehave.

#include "CloudSync/CloudIdeaSync.h"
#include "CloudSync/CloudSync.h"
#include "Core/IAppConfig.h"
#include "LocalHttpFixture.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace td::test
{
// ---- The service -----------------------------------------------------------------
class FakeCloudService
{
public:
    struct StoredFile
    {
        std::string bytes;
        juce::int64 modificationTime = 0;
        int revision = 0;
    };
    struct StoredIdea
    {
        juce::String ideaJson;
        int revision = 0;
        std::map<std::string, StoredFile> files;
    };

    FakeCloudService();
    // Stops the server before the ideas it serves go away.
    ~FakeCloudService();

    juce::String GetBaseUrl() const { return m_server->GetBaseAddress() + "/api"; }
    juce::String GetFileUrl(const juce::String& uuid, const juce::String& name) const;

    // Changes every listing before it is sent (hostile entries).
    std::function<void(juce::var& listing)> listingFilter;
    // Answers a request in place of the service when it returns true.
    std::function<bool(const HttpRequest&, HttpResponse&)> override;
    // File downloads stop this many bytes short (the service dies mid-transfer).
    std::atomic<size_t> cutDownloadsBy{0};

    std::map<std::string, StoredIdea> Ideas();
    // Puts an idea on the service directly (benchmarks set up large libraries).
    void Seed(const std::string& uuid, StoredIdea idea);
    bool HasIdea(const juce::String& uuid);
    int CountRequests(const std::string& method, const std::string& pathStart) const;

private:
    HttpResponse Handle(const HttpRequest& request);
    juce::var Entry(const std::string& uuid, const StoredIdea& idea) const;
    static int StateOf(const StoredIdea& idea);

    std::unique_ptr<LocalHttpServer> m_server;
    mutable std::mutex m_mutex;
    std::map<std::string, StoredIdea> m_ideas;
    std::vector<std::pair<std::string, std::string>> m_log;
};

// ---- A device ----------------------------------------------------------------------
class DeviceConfig;
class DeviceFrame;
class DeviceHost;

class SyncDevice
{
public:
    SyncDevice(const juce::File& root, const juce::String& serviceUrl, const std::string& sessionKey = "key");
    // A device whose passes run over the product's cloud client (its own
    // request frame) as the account `userId`.
    SyncDevice(const juce::File& root, const juce::String& serviceUrl, const std::string& sessionKey,
               const std::string& userId, const CloudSync::Options& options);
    ~SyncDevice();

    CloudIdeaSync& Sync() { return *m_active; }
    // The product's cloud client of the device (null for a device with a
    // plain request frame).
    CloudSync* Client() { return m_client.get(); }
    DeviceHost& Host() { return *m_host; }
    DeviceConfig& Config() { return *m_config; }
    // Logs the device out (an empty key) or in again.
    void SetSessionKey(const std::string& key);
    juce::int64 LastSyncTime() const;
    void SetLastSyncTime(juce::int64 timeMs);
    // Drops the client (as the controller does when it shuts down).
    void CloseClient();
    // Runs `hook` in each delete request of a device with the plain request
    // frame, before the request is sent (a test can hold the request there
    // while the service answers everything else). Set before the first
    // delete.
    void SetDeleteHook(std::function<void()> hook);
    // The same, told the address of the request.
    void SetDeleteHook(std::function<void(const juce::URL&)> hook);
    // The same for each look-up that a device with the plain request frame
    // reads the service's answer of (a delete's look-up of its idea, for
    // one), told the address. Set before the first pass.
    void SetFetchHook(std::function<void(const juce::URL&)> hook);
    // Runs `hook` in each post of an idea's summary by a device with the
    // plain request frame, told the idea's uuid: before the request is sent
    // (`answered` false) and once the service has answered it (true). Set
    // before the first pass.
    void SetPostHook(std::function<void(const juce::String& uuid, bool answered)> hook);
    // The account the device's settings name (a device with the plain
    // request frame signed in to a real service).
    void SetUserId(const std::string& userId);

    juce::File IdeasFolder() const;
    juce::File CacheFolder() const;
    juce::File DocumentOf(const juce::Uuid& uuid) const;
    juce::File AudioOf(const juce::Uuid& uuid, const juce::String& name) const;

    // A new idea saved on this device: document, one audio take (a real wav
    // file of `seconds` of a tone), the rendered preview and the summary,
    // marked modified and pending.
    juce::Uuid CreateIdea(const juce::String& name, double frequency = 440.0, double seconds = 0.25);
    // Changes the idea on this device as a save does: new take content, new
    // name, summary marked modified, idea pending.
    void ChangeIdea(const juce::Uuid& uuid, const juce::String& name, double frequency);
    // A save that records a new take `take` beside the others: new document
    // and name, the take added to the summary's files; the idea is marked
    // pending first, as the controller's save does.
    void SaveWithNewTake(const juce::Uuid& uuid, const juce::String& name, const juce::String& take, double frequency);
    juce::var ReadSummary(const juce::Uuid& uuid, bool cloud = false) const;
    // The revision a save of the idea stamps on its summary: the one the
    // summary names, or the cloud copy's for an idea without one.
    int SavedRevision(const juce::Uuid& uuid) const;
    // What the controller removes on this device when the user deletes an
    // idea: its folder and both summaries.
    void RemoveHere(const juce::Uuid& uuid);

    // A pass run to its end: the sync, then its downloads. The sync's result;
    // Incomplete when the sync succeeded but its downloads were still under
    // way after `timeoutMs` (the pass did not finish, and whatever comes next
    // would run beside it).
    Result SyncAndWait(const juce::Uuid& uuid = juce::Uuid::null(), bool includeFiles = true,
                       int timeoutMs = 20000);
    bool WaitForDownloads(int timeoutMs = 20000);

private:
    juce::File m_root;
    std::unique_ptr<DeviceConfig> m_config;
    std::unique_ptr<DeviceFrame> m_frame;
    std::unique_ptr<DeviceHost> m_host;
    std::unique_ptr<CloudIdeaSync> m_sync;
    std::unique_ptr<CloudSync> m_client;
    CloudIdeaSync* m_active = nullptr;
};

// The stand-in controller: answers every download begin at once, records
// ends and notices, duplicates ideas, and transcodes by copying.
class DeviceHost : public IIdeaSyncHost
{
public:
    explicit DeviceHost(SyncDevice& device) : m_device(device) {}

    void OnIdeaSyncBegin(const juce::Uuid& uuid, SyncType type, juce::uint64 beginToken) override;
    void OnIdeaSyncEnd(const juce::Uuid& uuid, SyncType type, SyncEnd how) override;
    void OnJsonCloudSyncComplete(const std::set<juce::File>& files) override;
    void ShowNotice(const juce::String& title, const juce::String& text) override;
    Result DuplicateIdea(const HeldIdeaLock& source, juce::File& copy) override;
    // The stand-in has no idea open.
    Result DuplicateOpenIdea(const juce::Uuid&, juce::File&) override { return Refused; }
    bool WithOpenIdeaLock(const juce::Uuid&, const std::function<void(const HeldIdeaLock&)>&) override
    {
        return false;
    }
    Result TranscodeFile(const juce::File& source, const juce::File& destination) override;
    bool IsIdeaLoaded(const juce::Uuid&) override { return false; }
    juce::Uuid GetOpenIdeaUuid() override { return openIdea; }
    bool HasModelChanged() override { return openChanged; }
    bool IsRenderingPreview() override { return false; }
    void WaitForPreviewRenderCompletion() override {}
    Result RenderPreviewForIdea(const juce::File& document) override;

    std::vector<juce::String> Notices();
    int CountEnds(const juce::Uuid& uuid, SyncType type);
    // What the last end of `uuid`'s sync of `type` said the musician heard.
    SyncEnd LastEnd(const juce::Uuid& uuid, SyncType type);
    int CountBegins(const juce::Uuid& uuid, SyncType type);

    // When set, download begins are not answered (a controller without view
    // that forgot to): the stage must not hang on it.
    std::atomic<bool> answerBegins{true};
    // Called inside OnIdeaSyncBegin with the begin's token (a test can act
    // mid-pass, or answer later).
    std::function<void(const juce::Uuid&, SyncType, juce::uint64)> onBegin;
    // Called inside OnJsonCloudSyncComplete: a pass has its listing and
    // turns to the ideas' files.
    std::function<void()> onListed;
    // Called inside OnIdeaSyncEnd, after the end was counted.
    std::function<void(const juce::Uuid&, SyncType)> onEnd;
    // The next this many copies fail as a full disk would, copying nothing.
    std::atomic<int> refuseCopies{0};
    // Preview renders fail, rendering nothing (as the controller's for an
    // idea it cannot read, or with a full disk).
    std::atomic<bool> failRenders{false};
    int CountCopies();
    juce::Uuid openIdea;
    bool openChanged = false;

private:
    SyncDevice& m_device;
    std::mutex m_mutex;
    std::vector<juce::String> m_notices;
    std::map<std::string, int> m_begins, m_ends;
    std::map<std::string, SyncEnd> m_lastEnds;
    int m_copies = 0;
};

// Holds an exclusive flock on a file while it lives (as another process
// changing a shared file under its lock does).
class FileLockHolder
{
public:
    explicit FileLockHolder(const juce::File& file);
    ~FileLockHolder();
    FileLockHolder(const FileLockHolder&) = delete;
    FileLockHolder& operator=(const FileLockHolder&) = delete;
    bool Held() const { return m_held; }
    void Release();

private:
    int m_fd = -1;
    bool m_held = false;
};

// Writes a mono 16-bit wav of a tone.
void WriteToneWav(const juce::File& file, double frequency, double seconds, double sampleRate = 44100.0);
// The samples of an audio file (first channel); empty when it cannot be read.
std::vector<float> ReadSamples(const juce::File& file);

// Every file under `folder` with its content, for before/after comparisons.
std::map<std::string, std::string> SnapshotTree(const juce::File& folder);
// The paths that differ between two snapshots (added, removed or changed).
std::vector<std::string> TreeDifferences(const std::map<std::string, std::string>& before,
                                         const std::map<std::string, std::string>& after);
} // namespace td::test
