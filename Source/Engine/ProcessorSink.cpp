/*
 * Drives a processor graph from the time manager's ticks. Initialize applies the engine's format
 * and registers as a listener, and Finalize or the destructor unregisters. Clock start and stop
 * events call Start and Stop. Each OnTick fetches the engine's buffer, converts the part's offset
 * and length to samples, and renders the part in one of two ways: in place, or slice by slice
 * through the private buffer. SetAudioFormat sizes that buffer to the block size and output
 * channel count.
 */
#include "Engine/ProcessorSink.h"

#include "Core/DebugLog.h"
#include "Engine/IEngine.h"

#include <algorithm>

namespace td
{
ProcessorSink::ProcessorSink(IEngine* engine) : Processor(1, 0) { SetEngine(engine); }

ProcessorSink::~ProcessorSink()
{
    // A driver destroyed while registered must not stay in the time
    // manager's list.
    if (m_registeredWith != nullptr)
        m_registeredWith->RemoveListener(this);
}

Result ProcessorSink::Initialize()
{
    // The base Initialize result is not checked; only a missing engine makes this fail.
    Processor::Initialize();
    IEngine* engine = GetEngine();
    if (engine == nullptr)
        return Failed;
    AudioFormat format;
    engine->GetAudioFormat(format);
    SetAudioFormat(&format);
    // With no time manager the sink stays unregistered and receives no ticks.
    if (ITimeManager* timeManager = engine->GetTimeManager())
    {
        m_registeredWith = timeManager;
        timeManager->AddListener(this);
    }
    return Ok;
}

Result ProcessorSink::Finalize()
{
    Processor::Finalize();
    if (m_registeredWith != nullptr)
    {
        ITimeManager* timeManager = m_registeredWith;
        // Cleared before the call, so a later Finalize or the destructor does not remove the
        // listener a second time.
        m_registeredWith = nullptr;
        timeManager->RemoveListener(this);
    }
    return Ok;
}

Result ProcessorSink::Start()
{
    if (IEngine* engine = GetEngine())
    {
        AudioFormat format;
        engine->GetAudioFormat(format);
        // A bad rate is only logged; the format is still applied.
        if (format.m_sampleRate <= 0.0)
            TD_DBG("Bad Samplerate in engine.");
        SetAudioFormat(&format);
    }
    return Processor::Start();
}

Result ProcessorSink::Stop() { return Processor::Stop(); }

Result ProcessorSink::SetAudioFormat(AudioFormat* format)
{
    const Result r = Processor::SetAudioFormat(format);
    if (r != Ok)
        return r;
    // A negative block size gives a capacity of 0, which makes RenderThroughPrivateBuffer silence
    // every part.
    m_sliceSamples = std::max(0, format->m_blockSize);
    m_sliceChannels = format->GetNumOutputChannels();
    // Storage is reallocated only when the shape changes, so reapplying the same format on Start
    // keeps it.
    if (m_privateBuffer.getNumChannels() != m_sliceChannels || m_privateBuffer.getNumSamples() != m_sliceSamples)
        m_privateBuffer.setSize(m_sliceChannels, m_sliceSamples, false, true, false);
    m_privateBuffer.clear();
    return Ok;
}

Result ProcessorSink::Process(Time const& time, int& flags, juce::AudioBuffer<float>& buffer)
{
    // The base result is dropped; the sink always reports Ok.
    Processor::Process(time, flags, buffer);
    return Ok;
}

void ProcessorSink::ClockStarting() { Start(); }

void ProcessorSink::ClockStopping() { Stop(); }

void ProcessorSink::TempoSignatureChanged(TempoSignature const* tempoSignature)
{
    Processor::SetTempoSignature(tempoSignature);
}

void ProcessorSink::RenderPasses(Time const& time, int baseFlags, juce::AudioBuffer<float>& buffer)
{
    // Process takes the flags by reference, so each pass rebuilds them from baseFlags rather than
    // reusing what the previous pass left.
    int flags = baseFlags | RenderPrepare;
    Process(time, flags, buffer);
    flags = baseFlags | RenderAudio | RenderSilent;
    Process(time, flags, buffer);
    flags = baseFlags | RenderFinish;
    Process(time, flags, buffer);
}

void ProcessorSink::OnTick(Time* sampleTime, Time* offset, Time* length)
{
    IEngine* engine = GetEngine();
    if (engine == nullptr || sampleTime == nullptr || offset == nullptr || length == nullptr)
        return;
    ITimeManager* timeManager = engine->GetTimeManager();
    if (timeManager == nullptr)
        return;

    engine->GetAudioBuffer(m_engineBuffer, false);
    // Offset and length are truncated to whole samples.
    const long long n = timeManager->ToSamples(*length).GetTruncated();
    const long long o = timeManager->ToSamples(*offset).GetTruncated();
    const int base = engine->IsBouncingAudio() ? RenderOffline : 0;

    const int engineSamples = m_engineBuffer.getNumSamples();
    const int engineChannels = m_engineBuffer.getNumChannels();

    // The whole engine buffer in one part that fits the prepared buffers:
    // render in place.
    if (n == engineSamples && n <= m_sliceSamples && engineChannels <= m_sliceChannels)
    {
        // Example: a block size of 512 and a 512-sample part in a 512-sample engine buffer render
        // here; the offset is not used on this path.
        RenderPasses(*sampleTime, base, m_engineBuffer);
        return;
    }

    // A part never reaches outside the engine buffer.
    if (o < 0 || o >= engineSamples || n < 1)
        return;
    // The part is clipped to the end of the engine buffer: offset 300 and length 400 in a
    // 512-sample buffer render 212 samples.
    const int length32 = static_cast<int>(std::min<long long>(n, engineSamples - o));
    RenderThroughPrivateBuffer(*sampleTime, base, static_cast<int>(o), length32);
}

void ProcessorSink::RenderThroughPrivateBuffer(Time const& time, int baseFlags, int offset, int length)
{
    const int engineChannels = m_engineBuffer.getNumChannels();
    // Engine channels beyond the private buffer's capacity cannot be rendered and are cleared
    // below.
    const int channels = std::min(engineChannels, m_sliceChannels);

    if (m_sliceSamples < 1)
    {
        // No format yet: nothing can be rendered, the part stays silent.
        if (!m_engineBuffer.hasBeenCleared())
            for (int ch = 0; ch < engineChannels; ++ch)
                m_engineBuffer.clear(ch, offset, length);
        return;
    }

    for (int done = 0; done < length;)
    {
        // Example: length 1024 with a capacity of 512 gives two slices, at done 0 and 512, each
        // with its start time advanced by done samples.
        const int slice = std::min(m_sliceSamples, length - done);
        const int at = offset + done;

        ResizeBufferInPlace(m_privateBuffer, channels, slice);
        // The private buffer enters each render flagged clear, so a graph that writes nothing
        // leaves the flag set.
        if (!m_privateBuffer.hasBeenCleared())
            m_privateBuffer.clear();

        RenderPasses(time + Time::Samples(done), baseFlags, m_privateBuffer);

        // If no pass wrote to the buffer, the engine range is zeroed instead of copied.
        const bool wroteNothing = m_privateBuffer.hasBeenCleared();
        for (int ch = 0; ch < engineChannels; ++ch)
        {
            if (wroteNothing || ch >= channels)
            {
                // A range is cleared only when the engine buffer is not already flagged clear as a
                // whole.
                if (!m_engineBuffer.hasBeenCleared())
                    m_engineBuffer.clear(ch, at, slice);
            }
            else
            {
                m_engineBuffer.copyFrom(ch, at, m_privateBuffer, ch, 0, slice);
            }
        }

        // Leaves the buffer flagged clear, so the check before the next slice's render finds
        // nothing to do.
        if (!m_privateBuffer.hasBeenCleared())
            m_privateBuffer.clear();
        done += slice;
    }
}
} // namespace td
