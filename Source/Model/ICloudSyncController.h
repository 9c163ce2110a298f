#pragma once

// The cloud sync client as the controller, the document and the views see it.
// td::CloudSync (Source/CloudSync) is its one implementation; the model only
// declares it, so that documents can stamp and write the idea JSON summaries
// without depending on the client.

#include "Core/FileHelpers.h"
#include "Core/Result.h"

#include <juce_core/juce_core.h>

#include <map>
#include <set>
#include <string>

namespace td
{
// What a sync does with one idea, from its device and cloud revisions.
enum SyncAction : int
{
    InSync = 0,
    Download = 1,
    Upload = 2,
    Conflict = 3
};

class ICloudSyncController
{
public:
    virtual bool IsCloudServerOnline() const = 0;
    // A service address is configured at all (one that could ever answer);
    // false means there is nothing to reach, whatever the connection.
    virtual bool IsCloudServiceConfigured() const { return true; }
    // Automatic sync is allowed now (by the stored sync mode and the connection).
    virtual bool AllowAutoCloudSync() const = 0;
    // Logs in; the new session key, empty when the login failed.
    virtual std::string UpdateApiSessionKey(std::string user, std::string password) = 0;
    virtual Result PromptSyncIdeasWithCloud(juce::Uuid uuid, bool includeFiles, juce::int64 lastSyncTimeMs,
                                            bool checkApproval) = 0;
    virtual Result SyncIdeasWithCloud(juce::Uuid uuid, bool includeFiles, bool async, juce::int64 lastSyncTimeMs) = 0;
    virtual Result CancelIdeaSync(juce::Uuid uuid) = 0;
    virtual bool IsIdeaSyncCancelled(juce::Uuid uuid) = 0;
    virtual Result DeleteIdeaOnCloud(juce::Uuid uuid, bool async) = 0;
    // The null uuid: anything syncs.
    virtual bool IsSyncing(juce::Uuid uuid) = 0;
    virtual bool WaitForSyncCompletion(juce::Uuid uuid, int timeoutMs) = 0;
    // The controller's answer to the download begin it was told with
    // `beginToken` (ITDController::OnIdeaSyncBegin): that download stage goes
    // on. An answer whose stage gave up releases nothing.
    virtual void SignalSyncBegin(juce::uint64 beginToken) = 0;
    // Whether the download stage told with `beginToken` still waits for its
    // answer (false once it gave up or was answered).
    virtual bool IsAwaitingSyncBegin(juce::uint64 beginToken)
    {
        juce::ignoreUnused(beginToken);
        return true;
    }
    virtual bool IsCloudIdeaStateComplete(const juce::Uuid& uuid, bool* notFound) const = 0;
    // Reads "Revision" (0 when missing) and "Modified" (false when missing)
    // of the idea's device copy, or of its cloud copy when `cloudCopy` is
    // set. NotFound when that copy does not exist (outputs untouched).
    virtual Result GetIdeaRevision(const juce::File& ideaFile, bool cloudCopy, int& revision,
                                   bool* modified) const = 0;
    // Stamps "Revision" and "Modified" into a copy of the idea whose lock is
    // held (its other keys kept). NotFound when that copy does not exist.
    virtual Result SetIdeaRevision(const HeldIdeaLock& lock, bool cloudCopy, int revision, bool modified) const = 0;
    virtual SyncAction GetSyncAction(const juce::File& ideaFile, const juce::var* deviceJson, bool showPrompt,
                                     bool forceModified) const = 0;
    virtual Result GetIdeasModifiedAfter(juce::int64 timeMs, std::set<juce::String>& uuids) const = 0;
    virtual void DeleteCloudJsonFiles() = 0;
    // The newest JSON summary file per idea in the ideas cache folder.
    virtual std::set<juce::File> EnumerateLatestIdeasJsonFiles() = 0;
    // Display name -> country code.
    virtual std::map<std::string, std::string> GetCountriesForAccountCreation() = 0;
    // Language id -> display name.
    virtual std::map<int, std::string> GetLanguagesForAccountCreation() = 0;
    virtual Result FetchCountriesAndLanguagesForAccountCreation() = 0;
    virtual Result CreateAccount(const std::string& firstName, const std::string& lastName, const std::string& email,
                                 const std::string& userName, const std::string& password,
                                 const std::string& countryCode, signed char languageId, bool newsletter) = 0;
    virtual Result LogIn(const std::string& userName, const std::string& password, bool checkApproval) = 0;
    virtual Result GetAccountStatus(juce::var& status, bool refresh) const = 0;
    virtual Result GetProductUpdateInfo(juce::String& moreInfoUrl, juce::String& versionText) = 0;

    // Writes an idea JSON summary into the ideas cache folder (a full path
    // is used as it is): the UTF-8 text and one zero byte, replacing the
    // file atomically. Empty text or an empty name writes nothing (Ok).
    // WriteFailed (and a log line) when the file could not be written.
    // Defined with the model's summary files (Model/IdeaJsonFiles.cpp).
    static Result WriteIdeaJsonToFile(juce::String fileName, juce::String json);

    virtual ~ICloudSyncController() = default;
};
} // namespace td
