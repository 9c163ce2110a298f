#pragma once

#include "Controller/ITDController.h"
#include "Controller/TranscodeThread.h"

#include <juce_events/juce_events.h>

#include <set>

namespace td
{
class TDController;
class IMainView;
class IDatabaseController;

// Work finished on other threads reaches the controller and the window as
// these posted messages. Each holds weak references and copies of what it
// needs; delivered after its controller or window is gone, it does nothing.

// The library's JSON summaries arrived: rebuild the library from them.
class DatabaseSyncMessage : public juce::CallbackMessage
{
public:
    DatabaseSyncMessage(std::set<juce::File> files, TDController* controller, IDatabaseController* database);
    void messageCallback() override;

private:
    std::set<juce::File> m_files;
    juce::WeakReference<TDController> m_controller;
    IDatabaseController* m_database;
};

// One step of an idea's cloud sync.
class IdeaSyncMessage : public juce::CallbackMessage
{
public:
    enum State : int
    {
        DownloadBegins = 0,
        DownloadEnds = 1,
        UploadBegins = 2,
        UploadEnds = 3
    };

    // `beginToken`: what the answer to a download begin names; `how`: what
    // the musician has heard of an end.
    IdeaSyncMessage(int state, TDController* controller, const juce::Uuid& uuid, juce::uint64 beginToken = 0,
                    ITDController::SyncEnd how = ITDController::SyncEnd::Untold);
    void messageCallback() override;

private:
    int m_state;
    juce::WeakReference<TDController> m_controller;
    juce::Uuid m_uuid = juce::Uuid::null();
    juce::uint64 m_beginToken;
    ITDController::SyncEnd m_how;
};

// A conversion of the transcode thread started or ended. The job names the
// idea the converted take belongs to.
class TranscodeMessage : public juce::CallbackMessage
{
public:
    enum MessageState : int
    {
        Started = 0,
        Stopped = 1
    };

    TranscodeMessage(TDController* controller, TranscodeJob job, MessageState state, Result result = 0);
    void messageCallback() override;

private:
    juce::WeakReference<TDController> m_controller;
    TranscodeJob m_job;
    MessageState m_state;
    Result m_result;
};

// A take stopped: turn the window's record state and button off.
class RecordStoppedMessage : public juce::CallbackMessage
{
public:
    explicit RecordStoppedMessage(juce::WeakReference<IMainView> view);
    void messageCallback() override;
    // The same action, for a caller already on the message thread.
    static void Apply(IMainView* view);

private:
    juce::WeakReference<IMainView> m_view;
};
} // namespace td
