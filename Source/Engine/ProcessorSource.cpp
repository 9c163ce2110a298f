/*
 * Implements the default source node as a sine test tone. SetAudioFormat resets the phase and
 * derives the per-sample phase step from the sample rate. Process writes the tone only in the
 * audio pass, and only while the engine's transport runs.
 */
#include "Engine/ProcessorSource.h"

#include "Engine/IEngine.h"
#include "Engine/ITransport.h"

#include <cmath>

namespace td
{
ProcessorSource::ProcessorSource(IEngine* engine) : Processor(0, 1) { SetEngine(engine); }

Result ProcessorSource::SetAudioFormat(AudioFormat* format)
{
    if (format == nullptr)
        return InvalidArgument;
    m_frequency = kTestToneFrequency;
    m_phase = 0.0;
    // At 48000 Hz the step is 440 / 48000 × 2π ≈ 0.0576 radians per sample.
    m_phaseIncrement = format->m_sampleRate > 0.0
                           ? m_frequency / format->m_sampleRate * juce::MathConstants<double>::twoPi
                           : 0.0;
    Processor::SetAudioFormat(format);
    return Ok;
}

Result ProcessorSource::Process(Time const&, int& flags, juce::AudioBuffer<float>& buffer)
{
    // Prepare and finish passes leave the buffer untouched.
    if ((flags & RenderAudio) == 0)
        return Ok;

    IEngine* engine = GetEngine();
    ITransport* transport = engine != nullptr ? engine->GetTransport() : nullptr;
    if (transport == nullptr || !transport->IsRunning())
    {
        if (!buffer.hasBeenCleared())
            buffer.clear();
        return Ok;
    }

    const int channels = buffer.getNumChannels();
    const int samples = buffer.getNumSamples();
    float* const* data = buffer.getArrayOfWritePointers(); // marks the buffer not clear
    for (int i = 0; i < samples; ++i)
    {
        // The phase carries over between calls, so the tone stays continuous across buffers; the
        // time argument is ignored.
        const float value = static_cast<float>(std::sin(m_phase));
        for (int ch = 0; ch < channels; ++ch)
            data[ch][i] = value;
        m_phase += m_phaseIncrement;
    }
    return Ok;
}
} // namespace td
