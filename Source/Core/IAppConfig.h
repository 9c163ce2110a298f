#pragma once

#include <juce_core/juce_core.h>
#include <juce_graphics/juce_graphics.h>

#include <string>

namespace td
{
// The process-wide configuration: the settings file shared by every plug-in
// instance, the folders where ideas, summaries, logs and previews live, and a
// few fixed values of the web service.
//
// The settings file is opened by Initialise() and closed by Shutdown(). While
// it is closed, getters give fixed fallbacks and setters of stored keys do
// nothing. Every operation may be called from any thread; the audio thread
// only calls GetFollowHostTimeline() and GetInputEcho(), which read cached
// atomics once the store has been opened.
class IAppConfig
{
public:
    // The stored "CloudSyncMode".
    enum CloudSyncMode
    {
        Always = 0,
        WifiOnly = 1,
        Manual = 2
    };

    // The process-wide instance, built on first use and destroyed at exit.
    static IAppConfig* GetInstance();

    // Opens the settings store (nothing when already open) and applies the
    // stored debug-log switch.
    virtual void Initialise() = 0;
    // Saves and closes the store (nothing when not open).
    virtual void Shutdown() = 0;
    // Writes pending changes (nothing when not open or nothing changed).
    virtual void Save() = 0;

    // The web service's base address.
    virtual juce::URL GetCloudServerURL() = 0;
    virtual std::string GetHostIdentifier() const = 0;
    virtual juce::Uuid GetProductUuid() const = 0;

    virtual bool GetEnableDebugLog() const = 0;
    // Installs (on) or removes (off) the debug log's file logger, then stores
    // the switch when the store is open.
    virtual void SetEnableDebugLog(bool on) = 0;
    // <application data folder>/Logs/tidemark.log (path only).
    virtual std::string GetDebugLogFile() const = 0;

    virtual bool GetEnableLowFramerate() const = 0;
    virtual void SetEnableLowFramerate(bool on) = 0;

    virtual CloudSyncMode GetCloudSyncMode() const = 0;
    virtual void SetCloudSyncMode(CloudSyncMode mode) = 0;

    // Folder getters create the folder when it does not exist and return the
    // path even when that fails.
    virtual std::string GetIdeasFolder() const = 0;
    // Makes `path` the ideas folder, creating it when needed. Returns true
    // when the folder could not be made (the ideas folder is then unchanged),
    // false on success.
    virtual bool SetIdeasFolder(std::string const& path) = 0;
    virtual std::string GetIdeaFolder(std::string const& name) const = 0;
    virtual std::string GetIdeaAudioFolder(std::string const& name) const = 0;
    virtual std::string GetIdeaRenderFolder(std::string const& name) const = 0;
    virtual std::string GetIdeasCacheFolder() const = 0;

    // true: the per-user application data folder; false: the read-only
    // resources folder shipped beside the plug-in binary.
    virtual std::string GetApplicationDataFolder(bool userData) const = 0;

    virtual juce::String GetSupportedAudioFileExts() const = 0;
    virtual juce::String GetRenderAudioFileExt() const = 0;
    virtual juce::String GetCloudAudioFileExt() const = 0;
    virtual void SetCloudAudioFileExt(juce::String ext) = 0;

    virtual std::string GetLastIdeaPath() const = 0;
    virtual void SetLastIdeaPath(std::string const& path) = 0;
    virtual juce::Uuid GetLastIdeaUuid() const = 0;
    virtual void SetLastIdeaUuid(juce::Uuid uuid) = 0;

    virtual std::string GetApiSessionKey() const = 0;
    virtual void SetApiSessionKey(std::string const& key) = 0;

    virtual juce::int64 GetLastSyncTime() const = 0;
    virtual void SetLastSyncTime(juce::int64 timeMs) = 0;

    virtual int GetIdleTimerFrequency() const = 0;
    virtual void SetIdleTimerFrequency(int ms) = 0;

    virtual std::string GetUsername() const = 0;
    virtual void SetUsername(std::string const& name) = 0;
    virtual std::string GetUserId() const = 0;
    virtual void SetUserId(std::string const& id) = 0;

    virtual bool GetIsInitialLaunch() const = 0;
    virtual void SetIsInitialLaunch(bool initial) = 0;

    virtual int GetIdeaSpaceSort() const = 0;
    virtual void SetIdeaSpaceSort(int sort) = 0;

    // Lock-free once the cache is filled (the store's opening fills it).
    virtual bool GetFollowHostTimeline() = 0;
    virtual void SetFollowHostTimeline(bool follow) = 0;

    virtual void SetViewAttributes(juce::Rectangle<int> const& bounds, int displayMode) = 0;
    // Leaves both arguments unchanged when nothing is stored.
    virtual void GetViewAttributes(juce::Rectangle<int>& bounds, int& displayMode) const = 0;

    // Lock-free once the cache is filled (the store's opening fills it).
    virtual bool GetInputEcho() = 0;
    virtual void SetInputEcho(bool echo) = 0;

    virtual int GetAudioLatency() = 0;
    virtual void SetAudioLatency(int samples) = 0;

    virtual ~IAppConfig() = default;
};
} // namespace td
