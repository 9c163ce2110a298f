#pragma once

#include "Engine/IEngine.h"
#include "Engine/TimeValues.h"
#include "Plugin/ProjectState.h"

#include <functional>
#include <memory>

namespace td
{
// What the plug-in processor needs of its instance's controller. The
// processor owns one, made by a factory on first need (the first
// prepareToPlay) on the message thread.
//
// Threads: the message-thread operations are only ever called on the JUCE
// message thread (the processor moves host calls that arrive elsewhere onto
// it). The audio-thread operations are called by the host's audio callback
// while it holds the engine's stream lock: they never allocate, lock, log,
// touch files or call views.
class IPluginController
{
public:
    virtual ~IPluginController() = default;

    // The controller's engine; lives as long as the controller. Also read on
    // the audio thread.
    virtual IEngine* GetEngine() = 0;

    // --- message thread ---------------------------------------------------
    // Fills the project state: open idea (name, uuid, document file name)
    // and the view's bounds and page.
    virtual void WriteProjectState(ProjectState& state) = 0;
    // Opens `ideaFile` (a checked document inside the ideas folder; none when
    // the state named nothing usable) and applies the view data. Ok when
    // the idea opened or the state names none; otherwise why it did not open
    // (NotFound: not on this machine yet, InUse: open in another instance),
    // which the controller tells the user once.
    virtual Result RestoreProjectState(const ProjectState& state, const juce::File& ideaFile) = 0;
    // The idea is open in another instance (of this process or another).
    virtual bool IsIdeaOpenElsewhere(const juce::Uuid&) { return false; }
    // The idea open in this controller (null when none).
    virtual juce::Uuid GetOpenIdea()
    {
        ProjectState state;
        WriteProjectState(state);
        return state.uuid;
    }
    // Some idea is open in this controller.
    virtual bool HasOpenIdea() { return !GetOpenIdea().isNull(); }
    // The open idea holds work its file does not (unsaved changes, a take):
    // a restore that would close it now is refused.
    virtual bool HasUnsavedWork() { return false; }
    // The host saves its project: the open idea is saved too, without the
    // host waiting for it. A save that cannot be written tells the user.
    virtual void SaveOpenIdea() {}
    // Finishes a take whose capture the audio thread stopped: closes the
    // file, adds the clip, turns the record button off.
    virtual void FinishRecording() = 0;
    // Asks whether the idea should take the host's tempo and time signature;
    // `answer` is called on the message thread with the reply, and never
    // when the controller is gone first. False when nobody can be asked now
    // (no window): the question is asked again later.
    virtual bool AskToAdoptHostTempo(std::function<void(bool yes)> answer) = 0;
    // Gives the open idea the host's tempo and time signature.
    virtual void AdoptHostTempo(const TempoSignature& tempoSignature) = 0;
    // Called every few milliseconds on the message thread: refreshes what the
    // audio thread reads and carries out what it asked for.
    virtual void ServiceMessageThread() {}
    // The stand-alone program is its own host: no host timeline to follow,
    // the idea's own transport runs the engine.
    virtual void SetRunsOwnTransport(bool own) { (void) own; }
    // The processor is going away: saves the open idea, stops recording and
    // the transport, and shuts the controller down.
    virtual void Quit() = 0;

    // --- audio thread -----------------------------------------------------
    virtual bool IsRecording() = 0;
    // An idea is open and the idea page is shown.
    virtual bool IsIdeaPageShown() = 0;
    // The open idea's length in seconds (0 without an idea).
    virtual double GetIdeaDurationSeconds() = 0;
    // Hides the notice asking to start the host's playback, if it shows.
    virtual void HideBlurbMessage() = 0;
};

// Makes the controller of one plug-in instance (with its engine and cloud
// client). Null when this build has no controller: the processor then
// leaves the host's audio as it came.
using PluginControllerFactory = std::function<std::unique_ptr<IPluginController>()>;
PluginControllerFactory GetDefaultPluginControllerFactory();
} // namespace td
