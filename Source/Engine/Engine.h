#pragma once

#include "Engine/IEngine.h"
#include "Engine/IProcessorGraph.h"
#include "Engine/ListenerArray.h"
#include "Engine/TimeManager.h"
#include "Engine/Transport.h"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

namespace td
{
// The audio engine facade. It owns the time manager and the transport,
// holds the open idea's processor graph (not owned), the stream format, the
// host buffers of the buffer being pulled, a bounce buffer, the registry of
// audio file formats plus the MP3 writer, and the recursive stream lock that
// serialises the audio callback against structural changes.
//
// The host's audio callback pulls it once per buffer (PullAudioBuffer),
// holding the stream lock; the pull ticks the engine listeners (the time
// manager), which split the buffer and drive the render. Engine and time
// manager listeners are changed and notified under the stream lock. Nothing
// on the pull path allocates.
//
// The open idea is handed to the audio callback, and taken back from it,
// without the stream lock (BeginAudioPass): Initialize binds the graph
// under the lock and then gives it to the callback; Finalize takes it back
// and waits for the block under way before it takes the lock to unbind it.
// Meanwhile the callback's blocks are silence, and it never meets the lock
// held by either.
class Engine : public IEngine
{
public:
    Engine();
    ~Engine() override;

    ITimeManager* GetTimeManager() override { return m_timeManager.get(); }
    ITransport* GetTransport() override { return m_transport.get(); }
    Result Initialize(IProcessorGraph* graph) override;
    Result Finalize() override;
    // Readies a graph that is about to be initialised for the stream's
    // current format, without the stream lock: every node gets the format
    // (clips configure their sample-rate converters and grow their buffers,
    // effect blocks size theirs), so that Initialize, under the lock, finds
    // it all in place and only binds the graph. The graph must not be the
    // one the engine renders (WrongState; null: InvalidArgument), and
    // nothing else may use it meanwhile. The stream lock is taken only to
    // read the format.
    Result PrepareGraph(IProcessorGraph* graph);
    // For tests: runs under the stream lock as Initialize begins (true) and
    // as it binds the graph (false), before the host's audio thread is given
    // the idea, on the thread that initialises. Set it while no Initialize
    // runs.
    void SetInitializeHook(std::function<void(bool begins)> hook) { m_initializeHook = std::move(hook); }
    Result StartStreaming() override;
    Result StopStreaming() override;
    bool IsStreaming() override { return m_streaming.load(); }
    bool IsInitialized() override { return m_initialized.load(); }
    bool BeginAudioPass() noexcept override;
    void EndAudioPass() noexcept override;
    void AddMissedFrames(int frames) noexcept override
    {
        m_missedFrames.fetch_add(frames, std::memory_order_relaxed);
    }
    long long TakeMissedFrames() noexcept override { return m_missedFrames.exchange(0, std::memory_order_relaxed); }
    void SetProcessorGraph(IProcessorGraph* graph) override { m_graph.store(graph); }
    IProcessorGraph* GetProcessorGraph() const noexcept { return m_graph.load(); }
    juce::AudioFormatManager& GetAudioFormatManager() override { return m_formatManager; }
    juce::AudioFormat* GetAudioFormatForExtension(const juce::String& extension, bool forWriting) override;
    Result BounceAudio(const juce::File& file) override;
    bool IsBouncingAudio() override { return m_bouncing.load() != 0; }
    void SetReadsAhead(bool readsAhead) override { m_readsAhead.store(readsAhead, std::memory_order_relaxed); }
    bool ReadsAhead() override { return m_readsAhead.load(std::memory_order_relaxed) && !IsBouncingAudio(); }
    Result PullAudioBuffer(juce::AudioBuffer<float>& in, juce::AudioBuffer<float>& out) override;
    Result GetAudioFormat(AudioFormat& format) override;
    Result SetAudioFormat(const AudioFormat& format) override;
    void GetChannelCounts(int& inputs, int& outputs) override
    {
        inputs = m_inputChannelCount.load(std::memory_order_relaxed);
        outputs = m_outputChannelCount.load(std::memory_order_relaxed);
    }
    double GetStreamSampleRate() override { return m_sampleRate.load(std::memory_order_relaxed); }
    Result GetAudioBuffer(juce::AudioBuffer<float>& buffer, bool input) override;
    int GetInputLatencySamples() override { return 0; }
    int GetOutputLatencySamples() override { return 0; }
    int GetLatencySamples() override { return 0; }
    Result TranscodeFile(const juce::File& source, juce::File& destination) override;
    std::recursive_mutex& GetStreamMutex() override { return m_streamLock; }
    void AddListener(IEngine::Listener* listener) override;
    void RemoveListener(IEngine::Listener* listener) override;
    void AddBounceProgressListener(BounceProgressListener* listener) override;
    void RemoveBounceProgressListener(BounceProgressListener* listener) override;
    void SetController(IEngineOwner* controller) override { m_controller.store(controller); }
    IEngineOwner* GetController() override { return m_controller.load(); }

    // The MP3 writer format (never used for reading).
    juce::AudioFormat* GetMp3WriterFormat() const noexcept { return m_mp3Format.get(); }

private:
    Result initializeLocked(IProcessorGraph* graph);

    std::recursive_mutex m_streamLock;
    std::function<void(bool)> m_initializeHook;
    ListenerArray<IEngine::Listener> m_listeners;
    ListenerArray<BounceProgressListener> m_bounceListeners;
    std::atomic<IEngineOwner*> m_controller{nullptr};
    std::atomic<bool> m_streaming{false};
    std::atomic<bool> m_initialized{false};
    std::atomic<std::uint8_t> m_bouncing{0};
    std::atomic<bool> m_readsAhead{false};
    // The read-ahead worker thread, kept for the engine's life so that
    // closing one idea and opening the next does not stop and start it.
    std::shared_ptr<void> m_readAheadWorker;
    juce::AudioBuffer<float> m_inputBuffer;
    juce::AudioBuffer<float> m_outputBuffer;
    juce::AudioBuffer<float> m_bounceBuffer;
    AudioFormat m_audioFormat;
    std::atomic<double> m_sampleRate{44100.0};
    // m_audioFormat's channel counts, changed with it.
    std::atomic<int> m_inputChannelCount{0};
    std::atomic<int> m_outputChannelCount{0};
    juce::AudioFormatManager m_formatManager;
    std::unique_ptr<juce::AudioFormat> m_mp3Format;
    // The open idea's graph as the host's audio thread sees it: given to it
    // once Initialize has bound the graph, taken back before Finalize
    // unbinds it.
    std::atomic<IProcessorGraph*> m_graph{nullptr};
    // Passes of the host's audio thread through the idea under way.
    std::atomic<int> m_audioPasses{0};
    std::atomic<long long> m_missedFrames{0};
    std::unique_ptr<TimeManager> m_timeManager;
    std::unique_ptr<Transport> m_transport;

    JUCE_DECLARE_NON_COPYABLE(Engine)
};
} // namespace td
