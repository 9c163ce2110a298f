#pragma once

// What the browser tests and the gallery share: a controller that records
// what the screens ask of it, a cloud client double that records sign-ins
// and account requests, and an idea library in a temporary folder.

#include "Core/IAppConfig.h"
#include "Database/IdeaDatabase.h"
#include "UI/Browser/NullController.h"

#include <atomic>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace td::test::browser
{
// A cloud client that records what the account panels send.
class RecordingCloud : public td::ICloudSyncController
{
public:
    bool online = true;
    bool configured = true;
    bool syncing = false;
    int fetches = 0;
    int prompts = 0;
    std::vector<std::pair<std::string, std::string>> logins; // user, password
    std::vector<bool> loginApprovals;
    struct Account
    {
        std::string first, last, email, user, password, country;
        int language = 0;
        bool newsletter = false;
    };
    std::vector<Account> accounts;

    bool IsCloudServerOnline() const override { return online; }
    bool IsCloudServiceConfigured() const override { return configured; }
    bool AllowAutoCloudSync() const override { return false; }
    std::string UpdateApiSessionKey(std::string, std::string) override { return {}; }
    Result PromptSyncIdeasWithCloud(juce::Uuid, bool, juce::int64, bool) override
    {
        ++prompts;
        return Ok;
    }
    Result SyncIdeasWithCloud(juce::Uuid, bool, bool, juce::int64) override { return Ok; }
    Result CancelIdeaSync(juce::Uuid) override { return Ok; }
    bool IsIdeaSyncCancelled(juce::Uuid) override { return false; }
    Result DeleteIdeaOnCloud(juce::Uuid, bool) override { return Ok; }
    bool IsSyncing(juce::Uuid) override { return syncing; }
    bool WaitForSyncCompletion(juce::Uuid, int) override { return true; }
    void SignalSyncBegin(juce::uint64) override {}
    bool IsCloudIdeaStateComplete(const juce::Uuid&, bool*) const override { return true; }
    Result GetIdeaRevision(const juce::File&, bool, int&, bool*) const override { return NotFound; }
    Result SetIdeaRevision(const HeldIdeaLock&, bool, int, bool) const override { return Ok; }
    SyncAction GetSyncAction(const juce::File&, const juce::var*, bool, bool) const override { return InSync; }
    Result GetIdeasModifiedAfter(juce::int64, std::set<juce::String>&) const override { return Ok; }
    void DeleteCloudJsonFiles() override {}
    std::set<juce::File> EnumerateLatestIdeasJsonFiles() override { return {}; }
    std::map<std::string, std::string> GetCountriesForAccountCreation() override { return {}; }
    std::map<int, std::string> GetLanguagesForAccountCreation() override { return {}; }
    Result FetchCountriesAndLanguagesForAccountCreation() override
    {
        ++fetches;
        return Ok;
    }
    Result CreateAccount(const std::string& first, const std::string& last, const std::string& email,
                         const std::string& user, const std::string& password, const std::string& country,
                         signed char language, bool newsletter) override
    {
        accounts.push_back({ first, last, email, user, password, country, language, newsletter });
        return Ok;
    }
    Result LogIn(const std::string& user, const std::string& password, bool checkApproval) override
    {
        logins.emplace_back(user, password);
        loginApprovals.push_back(checkApproval);
        return Ok;
    }
    Result GetAccountStatus(juce::var&, bool) const override { return Ok; }
    Result GetProductUpdateInfo(juce::String&, juce::String&) override { return NotFound; }
};

// The controller as the browser and the panels see it: the library, the
// cloud double, an open idea, and a log of the calls they make.
class FakeBrowserController : public NullController
{
public:
    IDatabaseController* database = nullptr;
    ICloudSyncController* cloud = nullptr;
    bool started = true;
    juce::Uuid openIdea;
    juce::String modelPath;
    Result loadResult = Ok;
    // What closing the open idea answers (a preview or a close):
    // WriteFailed when it could not be saved and stays open.
    Result closeResult = Ok;
    BlurbMessageLocation blurbLocation = PlayButton;
    std::vector<std::string> calls;
    std::vector<juce::String> boxTitles;
    // Answers of the boxes that were shown with a callback, in order.
    std::vector<std::function<void(int)>> boxAnswers;
    // DeleteIdea asks first, as the controller does ("Remove Idea"), and
    // deletes when the box is answered with 1.
    bool askBeforeDelete = false;
    juce::String lastLoadPath;
    juce::Uuid lastDeleted;

    IDatabaseController* GetDatabaseController() override { return database; }
    ICloudSyncController* GetCloudSyncController() override { return cloud; }
    bool HasControllerStarted() const override { return started; }
    Result GetIdeaUuid(juce::Uuid& uuid) override
    {
        uuid = openIdea;
        return openIdea.isNull() ? NotFound : Ok;
    }
    juce::String GetModelPath() const override { return modelPath; }
    // The open idea's attributes as its model holds them (empty: none).
    juce::String openAttributes;
    Result GetIdeaAttributesJSONString(juce::String& json) override
    {
        json = openAttributes;
        return openIdea.isNull() ? NotFound : Ok;
    }
    // Writes the record and the idea's name marker beside its document,
    // named by the model's rule; refuses (and tells, "Idea Not Changed") a
    // record of an idea that is not the open one.
    Result UpdateIdeaAttributes(const TDDatabase::IdeaProperties& record) override;
    Result DeleteIdea(juce::Uuid uuid, bool deviceOnly, bool) override;
    Result CreateOrLoadModel(const juce::String& path, bool, const juce::Uuid& uuid, bool) override
    {
        calls.push_back("CreateOrLoadModel");
        lastLoadPath = path;
        if (loadResult == Ok)
        {
            openIdea = uuid;
            modelPath = path;
        }
        return loadResult;
    }
    Result NewPreviewModel(const juce::String& path, const juce::String&) override
    {
        calls.push_back("NewPreviewModel");
        lastLoadPath = path;
        return closeResult;
    }
    Result UnloadModel() override
    {
        calls.push_back("UnloadModel");
        if (closeResult != Ok)
            return closeResult;
        openIdea = juce::Uuid::null();
        modelPath = {};
        return Ok;
    }
    Result SaveModel() override
    {
        calls.push_back("SaveModel");
        return Ok;
    }
    void ShowMessageBox(MessageBoxType, juce::MessageBoxIconType, const juce::String& title, const juce::String&,
                        std::function<void(int)> callback) override
    {
        boxTitles.push_back(title);
        if (callback)
            boxAnswers.push_back(std::move(callback));
    }
    BlurbMessageLocation GetBlurbLocation() override { return blurbLocation; }
    void HideBlurbMessage() override { calls.push_back("HideBlurbMessage"); }

    int Count(const std::string& call) const;
};

// An idea library in a temporary folder, with the configuration's ideas
// folder pointing at it while the library lives.
class TempLibrary
{
public:
    // `unopenable`: the library's file lies under a file, so the library
    // cannot be opened (as on a full disk) until Unblock().
    explicit TempLibrary(bool unopenable = false);
    ~TempLibrary();
    // Makes the library's folder, so that the next try opens it.
    void Unblock();

    IdeaDatabase& Database() noexcept { return *m_database; }
    juce::File IdeasFolder() const { return m_ideas.GetFolder(); }
    juce::File DatabaseFile() const { return m_files.GetChild(m_unopenable ? "blocked/library.db" : "library.db"); }

    // Adds an idea; with `onDisk` its folder and document are made so the
    // library counts it as on this computer. Returns the record as stored.
    TDDatabase::IdeaProperties Add(const std::string& name, int colourIndex = 1, juce::int64 modified = 0,
                                   juce::int64 created = 0, bool onDisk = true, std::set<std::string> tags = {});
    // Adds `count` ideas named "Idea 0001".. in one transaction-free loop.
    void AddMany(int count, bool onDisk = false);

private:
    // A fresh folder under the system's temporary folder, deleted with it.
    struct Folder
    {
        Folder();
        ~Folder();
        const juce::File& GetFolder() const noexcept { return folder; }
        juce::File GetChild(const juce::String& name) const { return folder.getChildFile(name); }
        juce::File folder;
    };
    bool m_unopenable = false;
    Folder m_ideas;
    Folder m_files;
    std::unique_ptr<IdeaDatabase> m_database;
    std::string m_previousIdeasFolder;
    std::atomic<int> m_counter{ 0 };
};
} // namespace td::test::browser
