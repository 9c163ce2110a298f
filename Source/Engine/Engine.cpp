/*
 * Implements the engine's lifecycle and stream plumbing. Construction gives the time manager the
 * stream lock and the transport the time manager. Initialize binds a graph under the stream lock
 * and only afterwards publishes it in m_graph, while Finalize withdraws it and waits for blocks
 * still under way before unbinding it. The audio thread brackets each block with BeginAudioPass
 * and EndAudioPass, counted in m_audioPasses. PullAudioBuffer points the engine's buffers at the
 * host's data and ticks the listeners, and GetAudioBuffer hands those buffers, or the bounce
 * buffer, to whoever renders.
 */
#include "Engine/Engine.h"

#include "Engine/Mp3Writer.h"
#include "DSP/ReadAheadReader.h"

#include <thread>

namespace td
{
Engine::Engine()
{
    m_formatManager.registerBasicFormats();
    m_mp3Format = std::make_unique<LinkedLameEncoderFormat>();
    m_sampleRate.store(m_audioFormat.m_sampleRate);
    m_inputChannelCount.store(m_audioFormat.GetNumInputChannels());
    m_outputChannelCount.store(m_audioFormat.GetNumOutputChannels());
    // The transport is given the time manager's pointer, so the time manager must be created
    // first.
    m_timeManager = std::make_unique<TimeManager>(&m_streamLock);
    m_transport = std::make_unique<Transport>(m_timeManager.get());
    m_readAheadWorker = ReadAheadReader::KeepWorker();
}

Engine::~Engine() = default;

//==============================================================================
Result Engine::Initialize(IProcessorGraph* graph)
{
    Result r = Ok;
    {
        std::lock_guard<std::recursive_mutex> lock(m_streamLock);
        if (m_initializeHook)
            m_initializeHook(true);
        r = initializeLocked(graph);
        if (m_initializeHook)
            m_initializeHook(false);
    }
    // The hand-over: the host's audio thread renders the idea from its next
    // block on. Only now that the graph is bound and the stream lock is
    // free, so that it never meets either half done.
    if (r == Ok)
        m_graph.store(graph, std::memory_order_seq_cst);
    return r;
}

Result Engine::initializeLocked(IProcessorGraph* graph)
{
    if (m_initialized.load())
        return WrongState;
    if (m_timeManager == nullptr || graph == nullptr || m_transport == nullptr)
        return Incomplete;

    // The flag is raised before any step runs and cleared on each failure path below, so a second
    // Initialize is refused while this one is in progress.
    m_initialized.store(true);

    // A step that fails undoes the steps before it, so the engine is either
    // fully initialised or not at all.
    Result r = graph->Initialize();
    if (r != Ok)
    {
        // The graph is finalised even though its own Initialize failed, so that any partial setup
        // is released.
        graph->Finalize();
        m_initialized.store(false);
        return r;
    }
    graph->SetAudioFormat(&m_audioFormat);

    r = m_transport->Initialize();
    // The time manager is initialised only if the transport succeeded, yet all three are finalised
    // on any failure, so each Finalize may run on an object whose Initialize never ran.
    if (r == Ok)
        r = m_timeManager->Initialize(m_controller.load());
    if (r != Ok)
    {
        m_timeManager->Finalize();
        m_transport->Finalize();
        graph->Finalize();
        m_initialized.store(false);
    }
    return r;
}

Result Engine::PrepareGraph(IProcessorGraph* graph)
{
    if (graph == nullptr)
        return InvalidArgument;
    AudioFormat format;
    {
        std::lock_guard<std::recursive_mutex> lock(m_streamLock);
        // Only the graph being rendered is refused, so the next idea's graph can be prepared while
        // the current one plays.
        if (m_initialized.load() && graph == m_graph.load())
            return WrongState;
        format = m_audioFormat;
    }
    // This runs after the lock is released, so the per-node work never holds up the audio
    // callback.
    return graph->SetAudioFormat(&format);
}

Result Engine::Finalize()
{
    // The host's audio thread leaves the idea first, without meeting a lock:
    // a block that begins from now on is silence, one under way ends.
    IProcessorGraph* graph = m_graph.exchange(nullptr, std::memory_order_seq_cst);
    // m_graph is already null, so any new pass backs out at once and this wait ends when the
    // blocks under way call EndAudioPass.
    while (m_audioPasses.load(std::memory_order_seq_cst) != 0)
        std::this_thread::yield();

    std::lock_guard<std::recursive_mutex> lock(m_streamLock);
    if (!m_initialized.load())
        return WrongState;
    m_initialized.store(false);
    // The graph can be null if it was never published or SetProcessorGraph cleared it; it is then
    // not finalised here.
    if (graph != nullptr)
        graph->Finalize();
    m_timeManager->Finalize();
    m_transport->Finalize();
    return Ok;
}

bool Engine::BeginAudioPass() noexcept
{
    // The count rises before m_graph is read, both sequentially consistent. Either this load sees
    // Finalize's exchange and the pass backs out, or Finalize's later read of the count sees this
    // pass and waits for it.
    m_audioPasses.fetch_add(1, std::memory_order_seq_cst);
    if (m_graph.load(std::memory_order_seq_cst) != nullptr)
        return true;
    m_audioPasses.fetch_sub(1, std::memory_order_release);
    return false;
}

void Engine::EndAudioPass() noexcept { m_audioPasses.fetch_sub(1, std::memory_order_release); }

//==============================================================================
Result Engine::StartStreaming()
{
    std::lock_guard<std::recursive_mutex> lock(m_streamLock);
    // A restart sends EngineStopped and then EngineStarting; the recursive lock lets StopStreaming
    // take it again.
    if (m_streaming.load())
        StopStreaming();
    if (IProcessorGraph* graph = m_graph.load())
        graph->SetAudioFormat(&m_audioFormat);
    m_streaming.store(true);
    m_listeners.Call([](IEngine::Listener& l) { l.EngineStarting(); });
    return Ok;
}

Result Engine::StopStreaming()
{
    std::lock_guard<std::recursive_mutex> lock(m_streamLock);
    if (!m_streaming.load())
        return Ok;
    m_streaming.store(false);
    m_listeners.Call([](IEngine::Listener& l) { l.EngineStopped(); });
    return Ok;
}

//==============================================================================
Result Engine::PullAudioBuffer(juce::AudioBuffer<float>& in, juce::AudioBuffer<float>& out)
{
    // The lock is held across the listener ticks, so any change made under the lock waits for the
    // whole pull.
    std::lock_guard<std::recursive_mutex> lock(m_streamLock);
    // Refer to the host's data (getArrayOfWritePointers marks both as not
    // clear); fewer than 32 channels need no storage of their own.
    m_inputBuffer.setDataToReferTo(in.getArrayOfWritePointers(), in.getNumChannels(), in.getNumSamples());
    m_outputBuffer.setDataToReferTo(out.getArrayOfWritePointers(), out.getNumChannels(), out.getNumSamples());
    const int numSamples = out.getNumSamples();
    m_listeners.Call([numSamples](IEngine::Listener& l) { l.Tick(numSamples); });
    return Ok;
}

Result Engine::GetAudioBuffer(juce::AudioBuffer<float>& buffer, bool input)
{
    // No lock is taken here; the references are those set by the latest pull, or the bounce buffer
    // while bouncing.
    juce::AudioBuffer<float>& source = IsBouncingAudio() ? m_bounceBuffer : (input ? m_inputBuffer : m_outputBuffer);
    buffer.setDataToReferTo(source.getArrayOfWritePointers(), source.getNumChannels(), source.getNumSamples());
    return Ok;
}

Result Engine::GetAudioFormat(AudioFormat& format)
{
    std::lock_guard<std::recursive_mutex> lock(m_streamLock);
    format = m_audioFormat;
    return Ok;
}

Result Engine::SetAudioFormat(const AudioFormat& format)
{
    std::lock_guard<std::recursive_mutex> lock(m_streamLock);
    m_audioFormat = format;
    // These atomics copy the format for lock-free readers. Being relaxed, a reader may briefly see
    // the new rate with the old channel counts.
    m_sampleRate.store(format.m_sampleRate, std::memory_order_relaxed);
    m_inputChannelCount.store(format.GetNumInputChannels(), std::memory_order_relaxed);
    m_outputChannelCount.store(format.GetNumOutputChannels(), std::memory_order_relaxed);
    return Ok;
}

//==============================================================================
juce::AudioFormat* Engine::GetAudioFormatForExtension(const juce::String& extension, bool forWriting)
{
    juce::String ext = extension.trim();
    if (ext.isEmpty())
        return nullptr;
    // For example, " mp3 " is trimmed to "mp3" and becomes ".mp3", which matches the MP3 writer in
    // any case when writing.
    if (!ext.startsWithChar('.'))
        ext = "." + ext;
    if (forWriting && m_mp3Format != nullptr && ext.equalsIgnoreCase(".mp3"))
        return m_mp3Format.get();
    return m_formatManager.findFormatForFileExtension(ext);
}

//==============================================================================
void Engine::AddListener(IEngine::Listener* listener)
{
    std::lock_guard<std::recursive_mutex> lock(m_streamLock);
    if (listener == nullptr || m_listeners.Contains(listener))
        return;
    // A listener added mid-stream is told EngineStarting at once, like those already registered;
    // null and duplicate listeners are ignored.
    if (m_streaming.load())
        listener->EngineStarting();
    m_listeners.Add(listener);
}

void Engine::RemoveListener(IEngine::Listener* listener)
{
    std::lock_guard<std::recursive_mutex> lock(m_streamLock);
    m_listeners.Remove(listener);
}

void Engine::AddBounceProgressListener(BounceProgressListener* listener)
{
    std::lock_guard<std::recursive_mutex> lock(m_streamLock);
    if (listener == nullptr || m_bounceListeners.Contains(listener))
        return;
    // A listener added mid-bounce is told BounceStarted at once, so it still receives a matching
    // BounceStopped.
    if (IsBouncingAudio())
        listener->BounceStarted();
    m_bounceListeners.Add(listener);
}

void Engine::RemoveBounceProgressListener(BounceProgressListener* listener)
{
    std::lock_guard<std::recursive_mutex> lock(m_streamLock);
    m_bounceListeners.Remove(listener);
}
} // namespace td
