#pragma once

#include "IAppConfig.h"

#include <juce_data_structures/juce_data_structures.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

namespace td
{
// The configuration store behind td::IAppConfig.
//
// Everything the plug-in keeps per user lives in one application data folder,
// $XDG_CONFIG_HOME/Tidemark (~/.config/Tidemark by default): the settings file
// "Tidemark.settings" (a juce::PropertiesFile in XML form), the library
// database, the ideas cache, the logs and previews. The settings file is
// written atomically and readable by the user only.
//
// The web session key is a secret and never goes into the settings file: it
// lives in its own file, Credentials/ApiSessionKey (mode 0600 in a 0700
// folder). A key left in the settings file by an older version is moved there
// when the store opens.
//
// One mutex guards the store and the mutable members; the two values the
// audio thread reads are cached in atomics.
class AppConfig : public IAppConfig
{
public:
    // The per-user folders of the current user ($XDG_CONFIG_HOME/Tidemark and
    // <documents>/Tidemark Ideas); the application data folder is looked up
    // again at every Initialise().
    AppConfig();

    // A store rooted at the given folders (tests, tools): the application data
    // folder and the folder that holds "Tidemark Ideas".
    AppConfig(const juce::File& appDataFolder, const juce::File& documentsFolder);

    ~AppConfig() override;

    AppConfig(const AppConfig&) = delete;
    AppConfig& operator=(const AppConfig&) = delete;

    // IAppConfig
    void Initialise() override;
    void Shutdown() override;
    void Save() override;

    juce::URL GetCloudServerURL() override;
    std::string GetHostIdentifier() const override;
    juce::Uuid GetProductUuid() const override;

    bool GetEnableDebugLog() const override;
    void SetEnableDebugLog(bool on) override;
    std::string GetDebugLogFile() const override;

    bool GetEnableLowFramerate() const override;
    void SetEnableLowFramerate(bool on) override;

    CloudSyncMode GetCloudSyncMode() const override;
    void SetCloudSyncMode(CloudSyncMode mode) override;

    std::string GetIdeasFolder() const override;
    bool SetIdeasFolder(std::string const& path) override;
    std::string GetIdeaFolder(std::string const& name) const override;
    std::string GetIdeaAudioFolder(std::string const& name) const override;
    std::string GetIdeaRenderFolder(std::string const& name) const override;
    std::string GetIdeasCacheFolder() const override;

    std::string GetApplicationDataFolder(bool userData) const override;

    juce::String GetSupportedAudioFileExts() const override;
    juce::String GetRenderAudioFileExt() const override;
    juce::String GetCloudAudioFileExt() const override;
    void SetCloudAudioFileExt(juce::String ext) override;

    std::string GetLastIdeaPath() const override;
    void SetLastIdeaPath(std::string const& path) override;
    juce::Uuid GetLastIdeaUuid() const override;
    void SetLastIdeaUuid(juce::Uuid uuid) override;

    std::string GetApiSessionKey() const override;
    void SetApiSessionKey(std::string const& key) override;

    juce::int64 GetLastSyncTime() const override;
    void SetLastSyncTime(juce::int64 timeMs) override;

    int GetIdleTimerFrequency() const override;
    void SetIdleTimerFrequency(int ms) override;

    std::string GetUsername() const override;
    void SetUsername(std::string const& name) override;
    std::string GetUserId() const override;
    void SetUserId(std::string const& id) override;

    bool GetIsInitialLaunch() const override;
    void SetIsInitialLaunch(bool initial) override;

    int GetIdeaSpaceSort() const override;
    void SetIdeaSpaceSort(int sort) override;

    bool GetFollowHostTimeline() override;
    void SetFollowHostTimeline(bool follow) override;

    void SetViewAttributes(juce::Rectangle<int> const& bounds, int displayMode) override;
    void GetViewAttributes(juce::Rectangle<int>& bounds, int& displayMode) const override;

    bool GetInputEcho() override;
    void SetInputEcho(bool echo) override;

    int GetAudioLatency() override;
    void SetAudioLatency(int samples) override;

    // Where the files live (for diagnostics and tests).
    juce::File GetSettingsFile() const;
    juce::File GetCredentialFile() const;
    bool IsOpen() const;

    // The base address used when "CloudServerURL" is missing or refused.
    static juce::URL GetDefaultCloudServerURL();
    // True when `text` may serve as the web service's base address: https to
    // any host, plain http only to a loopback host (127.0.0.0/8, localhost,
    // [::1]); no user info, query or fragment.
    static bool IsAcceptableCloudServerURL(const juce::String& text);

private:
    // All of these expect m_mutex to be held.
    bool IsOpenLocked() const noexcept { return m_properties != nullptr; }
    juce::String ReadStringLocked(const char* key, const juce::String& missing, const juce::String& closed) const;
    bool ReadBoolLocked(const char* key, bool missing, bool closed) const;
    int ReadIntLocked(const char* key, int missing, int closed) const;
    void WriteLocked(const char* key, const juce::var& value);
    bool SaveLocked(bool log);
    void CloseLocked(bool log);
    void LoadSessionKeyLocked();
    bool WriteSessionKeyLocked(const std::string& key);
    void SetDebugLoggerLocked(bool on);
    juce::File IdeaFolderLocked(const std::string& name) const;

    static juce::File ResolveUserAppDataFolder();

    mutable std::mutex m_mutex;

    std::unique_ptr<juce::PropertiesFile> m_properties;
    std::string m_ideasFolder;
    juce::String m_cloudAudioFileExt;
    std::atomic<int> m_followHostTimeline{-1};
    std::atomic<int> m_inputEcho{-1};
    // The cache holds the closed store's fallback, not a stored or set
    // value: opening the store reads the real one.
    bool m_followHostTimelineIsFallback = false;
    bool m_inputEchoIsFallback = false;

    // The application data folder; re-resolved at Initialise() unless fixed
    // by the constructor.
    juce::File m_appDataFolder;
    const bool m_appDataFolderFixed;
    // The session key read from (and written to) the credential file.
    std::string m_apiSessionKey;
    // The last refused "CloudServerURL", so it is logged once.
    juce::String m_refusedServerURL;
};
} // namespace td
