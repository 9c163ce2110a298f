#pragma once

#include "Core/IAppConfig.h"
#include "Engine/TimeValues.h"
#include "Plugin/HostTransport.h"
#include "Plugin/PluginController.h"
#include "Plugin/ProjectState.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <memory>
#include <mutex>

// The plug-in's processor, made by the VST3, LV2 and stand-alone wrappers
// through createPluginFilter. It owns the instance's controller (made on the
// first prepareToPlay), hands every audio block to the engine under the
// engine's stream lock, makes the idea's transport follow the host's play
// head, offers to adopt the host's tempo and time signature, and keeps a
// small state in the host's project naming the open idea and the view.
//
// Threads. processBlock runs on the host's audio thread and never allocates,
// waits, logs, touches files or calls views. It renders only the idea the
// engine has handed over to it (IEngine::BeginAudioPass: silence while no
// idea is open or the open idea changes, whose swap never holds the stream
// lock where the block could meet it). What needs the message thread
// (finishing a take, asking about the tempo) is raised in atomics that the
// processor's timer picks up there. Linux hosts call prepareToPlay, the
// state calls and the destructor on threads other than the JUCE message
// thread (LV2 always, VST3 until the host attaches its run loop); those
// calls are moved onto the message thread, and nothing waits on it without
// a bound. A state restored before the controller exists is kept, saved
// back unchanged, and applied when the controller is made.
class TidemarkPluginAudioProcessor : public juce::AudioProcessor
{
public:
    TidemarkPluginAudioProcessor();
    explicit TidemarkPluginAudioProcessor(td::PluginControllerFactory factory);
    ~TidemarkPluginAudioProcessor() override;

    void prepareToPlay(double sampleRate, int samplesPerBlock) override;
    void releaseResources() override;
    bool isBusesLayoutSupported(const BusesLayout& layouts) const override;
    void processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    using juce::AudioProcessor::processBlock;

    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override;

    const juce::String getName() const override { return "TidemarkPlugin"; }
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    bool isMidiEffect() const override { return false; }
    double getTailLengthSeconds() const override { return 0.0; }

    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram(int) override {}
    // Hosts list the one program by this name (an LV2 host lists the
    // bundle's preset under it).
    const juce::String getProgramName(int) override { return getName(); }
    void changeProgramName(int, const juce::String&) override {}

    void getStateInformation(juce::MemoryBlock& destData) override;
    void setStateInformation(const void* data, int sizeInBytes) override;

    // Makes the controller (message thread), replacing a previous one, applies
    // a state the host restored before, and starts streaming when prepared.
    // Null when this build has no controller.
    td::IPluginController* CreateController();
    td::IPluginController* GetController() const noexcept { return m_controller.get(); }

    // Host-following flags (tests and the editor read them).
    bool MayAskHostTempo() const noexcept { return m_mayAskHostTempo.load(); }
    bool UsesHostTempo() const noexcept { return m_useHostTempo.load(); }
    bool IsHostTempoQuestionOpen() const noexcept { return m_hostTempoQuestionOpen.load(); }
    long long GetLastHostPosition() const noexcept { return m_lastHostPosition; }
    // The stand-alone program is its own host: there is no host timeline,
    // and the product's own transport runs the engine while it plays,
    // counts in or records.
    bool RunsOwnTransport() const noexcept { return m_ownTransport; }
    // Runs what the audio thread asked of the message thread (the timer does
    // this every few milliseconds; tests call it directly).
    void ServiceAudioThreadRequests();

    static constexpr int kStreamLockAttempts = 10;
    static constexpr int kServiceIntervalMs = 20;
    // How long a state call from another thread waits for the message thread
    // before it answers with the last state known.
    static constexpr int kStateWaitMs = 2000;
    // Service ticks between two tries to open the idea a restored project
    // names while it cannot be opened (about half a second).
    static constexpr int kRetryProjectIdeaTicks = 25;
    // The restored project names an idea that has not opened here yet: its
    // state is saved back unchanged, and opening is tried again.
    bool IsAwaitingProjectIdea() const noexcept { return m_awaitingProjectIdea.load(); }
    // Blocks given back as silence, without reaching the engine, because the
    // stream lock stayed busy (any thread): their input is in no take (a
    // take that runs counts them as missed, and its stop tells the user).
    long long GetDroppedBlockCount() const noexcept { return m_droppedBlocks.load(std::memory_order_relaxed); }

private:
    class MessageSide;

    void syncPlayHead(bool& process) noexcept;
    void StopRecordingFromHost(td::ITransport& transport) noexcept;
    void MoveTransportTo(td::ITransport& transport, long long position) noexcept;

    void PrepareOnMessageThread(double sampleRate, int blockSize);
    void ApplyStateOnMessageThread(const juce::MemoryBlock& data);
    void WriteStateOnMessageThread(juce::MemoryBlock& data);
    void StartStreaming();
    void RetryProjectIdea();
    // While awaiting the project's idea: the user opened another idea here
    // meanwhile (message thread).
    bool UserOpenedAnotherIdea();

    juce::AudioBuffer<float> m_inputBuffer;
    juce::AudioBuffer<float> m_outputBuffer;
    td::AudioFormat m_audioFormat;
    td::PluginControllerFactory m_factory;
    const bool m_ownTransport;
    std::unique_ptr<td::IPluginController> m_controller;
    // The controller as the audio thread sees it: published after it is made,
    // withdrawn before it goes.
    std::atomic<td::IPluginController*> m_audioController{nullptr};
    td::IAppConfig* m_config = nullptr;

    std::atomic<bool> m_mayAskHostTempo{true};
    std::atomic<bool> m_useHostTempo{false};
    std::atomic<bool> m_hostTempoQuestionOpen{false};
    bool m_hostPlayedWhileRecording = false;
    // The host played at the last position it gave (audio thread only).
    bool m_hostWasPlaying = false;
    // The idea's transport ran in the last block the host played (audio
    // thread): found stopped in the next one without a start of the host,
    // the user stopped it here.
    bool m_ideaRanWithHost = false;
    long long m_lastHostPosition = -1;
    // Frames of a take that follows the host which were dropped to silence
    // because the stream lock was busy (audio thread only): the host moved
    // on through them while the transport stood, so they are no jump.
    long long m_framesDroppedWhileRecording = 0;
    std::atomic<long long> m_droppedBlocks{0};

    // Raised by the audio thread, served on the message thread.
    std::atomic<bool> m_tempoQuestionRequested{false};
    // The host's tempo and time signature for the idea, adopted there.
    std::atomic<bool> m_adoptTempoRequested{false};
    std::atomic<double> m_hostTempo{0.0};
    std::atomic<int> m_hostBeatsPerMeasure{4};
    std::atomic<int> m_hostBeatNote{4};
    // A take whose capture the host's stop (or jump) ended: the engine is not
    // pulled until the message thread has finished it.
    std::atomic<bool> m_finishTakeRequested{false};

    // The last state the host gave or that was written for it; handed back
    // while there is no controller and when the message thread is busy.
    std::mutex m_stateMutex;
    juce::MemoryBlock m_lastState;
    bool m_pendingStateToApply = false;
    // Written on the message thread only.
    std::atomic<bool> m_awaitingProjectIdea{false};
    td::ProjectState m_awaitedState;
    // The idea open here when the project's idea could not be opened (it
    // could not be closed, or the project's idea was not to be had): it is
    // not one the user opened instead, and the project keeps its own idea.
    // Null once no idea is open: any idea opened after is the user's.
    juce::Uuid m_openWhenRefused = juce::Uuid::null();
    int m_ticksToRetry = 0;

    bool m_prepared = false;
    double m_preparedRate = 44100.0;
    int m_preparedBlockSize = 441;

    std::shared_ptr<MessageSide> m_messageSide;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(TidemarkPluginAudioProcessor)
};
