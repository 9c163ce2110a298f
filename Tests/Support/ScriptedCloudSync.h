/*
 * Stands in for ICloudSyncController in tests. Public fields hold the answers the overrides
 * return, and private lists under m_mutex record sync requests, deletions, cancellations and begin
 * answers for the getters to hand back. Revision stamps are read and written in the real idea JSON
 * summary files, through td::GetIdeaRevision and GetIdeaJsonFile with cacheFolder passed along.
 * Lookup and begin counts are atomics, and the recorded lists are copied out under the lock, so a
 * test can check them while another thread still records. Among the script fields only
 * awaitingSyncBegin is atomic, so it is the one a test can flip while other threads read it.
 */
#pragma once

// A cloud client for tests: every operation answers what the test scripted
// and records that it was called. The revision stamps read the real summary
// files (the ideas cache folder of the configuration, or the folder given),
// so documents saved in tests are stamped as the product stamps them.

#include "Model/ICloudSyncController.h"
#include "Model/IdeaJsonFiles.h"

#include <atomic>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace td::test
{
class ScriptedCloudSync : public ICloudSyncController
{
public:
    // ---- Script ---------------------------------------------------------------
    bool online = true;
    bool allowAutoSync = true;
    std::string sessionKey = "session";
    // Returned by SyncIdeasWithCloud for every call, whatever the uuid or flags.
    Result syncResult = Ok;
    // Returned by PromptSyncIdeasWithCloud; the call is recorded even when this is a failure.
    Result promptResult = Ok;
    Result deleteResult = Ok;
    bool syncing = false;
    // Whether a download stage still waits for the begin answer.
    std::atomic<bool> awaitingSyncBegin{true};
    // IsCloudIdeaStateComplete returns this, and writes cloudNotFound only when the caller passes
    // a pointer.
    bool cloudComplete = true;
    bool cloudNotFound = false;
    SyncAction syncAction = InSync;
    Result modifiedAfterResult = Ok;
    // Copied whole into the caller's set by GetIdeasModifiedAfter, whatever time is asked for.
    std::set<juce::String> modifiedUuids;
    std::set<juce::File> latestJsonFiles;
    std::map<std::string, std::string> countries;
    std::map<int, std::string> languages;
    Result accountStatusResult = Ok;
    juce::var accountStatus;
    juce::String updateUrl;
    juce::String updateVersion;
    // Where the revision stamps are read; the configured cache when empty.
    juce::File cacheFolder;

    // ---- Record ---------------------------------------------------------------
    struct SyncCall
    {
        juce::Uuid uuid;
        bool includeFiles = false;
        bool async = false;
        juce::int64 lastSyncTimeMs = 0;
    };

    // Returns a copy taken under the lock, so the test gets a stable list even if a sync thread
    // records more afterwards.
    std::vector<SyncCall> GetSyncCalls() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_syncCalls;
    }
    std::vector<juce::Uuid> GetDeletedIdeas() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_deleted;
    }
    // Counts GetIdeaRevision calls. The counter is atomic and mutable because that override is
    // const and may run on several threads.
    int GetRevisionLookups() const { return m_revisionLookups.load(); }
    int GetSignalSyncBeginCalls() const { return m_signalSyncBegin.load(); }
    // The tokens the download begins were answered with, in order.
    std::vector<juce::uint64> GetSyncBeginAnswers() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_syncBeginAnswers;
    }

    // ---- ICloudSyncController -------------------------------------------------
    bool IsCloudServerOnline() const override { return online; }
    bool AllowAutoCloudSync() const override { return allowAutoSync; }
    std::string UpdateApiSessionKey(std::string user, std::string password) override
    {
        // An empty user or password yields an empty key; any other pair gets the scripted
        // sessionKey, and the credentials themselves are not checked.
        return user.empty() || password.empty() ? std::string() : sessionKey;
    }
    Result PromptSyncIdeasWithCloud(juce::Uuid uuid, bool includeFiles, juce::int64 lastSyncTimeMs,
                                    bool checkApproval) override
    {
        juce::ignoreUnused(checkApproval);
        // Prompted syncs are recorded with async set to true, so in GetSyncCalls they look like
        // asynchronous syncs; checkApproval leaves no trace.
        Record(uuid, includeFiles, true, lastSyncTimeMs);
        return promptResult;
    }
    Result SyncIdeasWithCloud(juce::Uuid uuid, bool includeFiles, bool async, juce::int64 lastSyncTimeMs) override
    {
        Record(uuid, includeFiles, async, lastSyncTimeMs);
        return syncResult;
    }
    Result CancelIdeaSync(juce::Uuid uuid) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_cancelled.insert(uuid.toString());
        return Ok;
    }
    bool IsIdeaSyncCancelled(juce::Uuid uuid) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // A cancel of the null uuid counts as cancelling every idea. For example,
        // CancelIdeaSync(Uuid::null()) makes this return true for any uuid. Keys are the uuids'
        // strings, so the set orders and compares juce::String values.
        return m_cancelled.count(uuid.toString()) > 0 || m_cancelled.count(juce::Uuid::null().toString()) > 0;
    }
    Result DeleteIdeaOnCloud(juce::Uuid uuid, bool async) override
    {
        juce::ignoreUnused(async);
        std::lock_guard<std::mutex> lock(m_mutex);
        // Every delete is recorded, even when deleteResult scripts a failure.
        m_deleted.push_back(uuid);
        return deleteResult;
    }
    bool IsSyncing(juce::Uuid uuid) override
    {
        juce::ignoreUnused(uuid);
        return syncing;
    }
    bool WaitForSyncCompletion(juce::Uuid uuid, int timeoutMs) override
    {
        juce::ignoreUnused(uuid, timeoutMs);
        // Reports completion at once, whatever `syncing` says.
        return true;
    }
    bool IsAwaitingSyncBegin(juce::uint64 beginToken) override
    {
        juce::ignoreUnused(beginToken);
        // Every token gets the same answer, so a test steers all waiting download stages together.
        return awaitingSyncBegin.load();
    }
    void SignalSyncBegin(juce::uint64 beginToken) override
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            // The token is appended under the lock and the count is bumped after it. Another
            // thread can therefore briefly see one more answer than the count.
            m_syncBeginAnswers.push_back(beginToken);
        }
        ++m_signalSyncBegin;
    }
    bool IsCloudIdeaStateComplete(const juce::Uuid& uuid, bool* notFound) const override
    {
        juce::ignoreUnused(uuid);
        if (notFound != nullptr)
            *notFound = cloudNotFound;
        return cloudComplete;
    }
    Result GetIdeaRevision(const juce::File& ideaFile, bool cloudCopy, int& revision, bool* modified) const override
    {
        // Counted before delegating, so lookups that fail still count.
        ++m_revisionLookups;
        return td::GetIdeaRevision(ideaFile, cloudCopy, revision, modified, cacheFolder);
    }
    Result SetIdeaRevision(const HeldIdeaLock& lock, bool cloudCopy, int revision, bool modified) const override
    {
        // Builds the idea's document path (Folder/IdeaName.td) and maps it to its summary JSON;
        // cloudCopy picks the cloud copy's summary instead of the device's.
        const juce::File file = GetIdeaJsonFile(lock.Folder().getChildFile(lock.IdeaName() + ".td"), cloudCopy,
                                                cacheFolder);
        juce::var json;
        // A missing summary gives NotFound, and no file is created.
        if (file == juce::File() || !file.existsAsFile())
            return NotFound;
        // An unreadable summary, or one that is not a JSON object, gives WriteFailed and leaves
        // the file as it was.
        if (ReadIdeaJsonFile(file, json) != Ok || !json.isObject())
            return WriteFailed;
        // Only Revision and Modified are set; the other properties read from the file are written
        // back unchanged.
        json.getDynamicObject()->setProperty("Revision", revision);
        json.getDynamicObject()->setProperty("Modified", modified);
        return WriteIdeaJsonFile(file, IdeaJsonToText(json));
    }
    SyncAction GetSyncAction(const juce::File& ideaFile, const juce::var* deviceJson, bool showPrompt,
                             bool forceModified) const override
    {
        juce::ignoreUnused(ideaFile, deviceJson, showPrompt, forceModified);
        return syncAction;
    }
    Result GetIdeasModifiedAfter(juce::int64 timeMs, std::set<juce::String>& uuids) const override
    {
        juce::ignoreUnused(timeMs);
        uuids = modifiedUuids;
        return modifiedAfterResult;
    }
    void DeleteCloudJsonFiles() override {}
    std::set<juce::File> EnumerateLatestIdeasJsonFiles() override { return latestJsonFiles; }
    std::map<std::string, std::string> GetCountriesForAccountCreation() override { return countries; }
    std::map<int, std::string> GetLanguagesForAccountCreation() override { return languages; }
    Result FetchCountriesAndLanguagesForAccountCreation() override { return Ok; }
    Result CreateAccount(const std::string&, const std::string&, const std::string&, const std::string&,
                         const std::string&, const std::string&, signed char, bool) override
    {
        return Ok;
    }
    Result LogIn(const std::string&, const std::string&, bool) override { return Ok; }
    Result GetAccountStatus(juce::var& status, bool refresh) const override
    {
        juce::ignoreUnused(refresh);
        status = accountStatus;
        return accountStatusResult;
    }
    Result GetProductUpdateInfo(juce::String& moreInfoUrl, juce::String& versionText) override
    {
        moreInfoUrl = updateUrl;
        versionText = updateVersion;
        // Both out values are written in every case, but the result is Ok only when the URL and
        // the version text are both non-empty.
        return updateUrl.isNotEmpty() && updateVersion.isNotEmpty() ? Ok : NotFound;
    }

private:
    void Record(juce::Uuid uuid, bool includeFiles, bool async, juce::int64 lastSyncTimeMs)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Shared by both sync entry points, so GetSyncCalls lists prompted and direct syncs in
        // call order.
        m_syncCalls.push_back({uuid, includeFiles, async, lastSyncTimeMs});
    }

    mutable std::mutex m_mutex;
    std::vector<SyncCall> m_syncCalls;
    std::vector<juce::Uuid> m_deleted;
    std::vector<juce::uint64> m_syncBeginAnswers;
    std::set<juce::String> m_cancelled;
    mutable std::atomic<int> m_revisionLookups{0};
    std::atomic<int> m_signalSyncBegin{0};
};
} // namespace td::test
