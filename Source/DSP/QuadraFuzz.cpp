/*
 * Runs the fuzz per channel. QuadraFuzz passes its settings to two QuadraFuzzChannel objects and,
 * in Process, gives each of the buffer's first two channels to its own channel with one shared
 * linear gain. Each channel splits the gained input into bands with three low-passes, limits and
 * soft-clips each band, sums the bands and filters the sum. SetSampleRate retunes everything and
 * puts the bands back at their default frequencies, so any custom band settings must be applied
 * again after it.
 */
#include "DSP/QuadraFuzz.h"

#include <algorithm>
#include <cmath>

namespace td
{
namespace
{
inline float Limit(float x, float limit) noexcept
{
    // Clamps to [-limit, limit]; for example Limit(0.5f, 0.2f) gives 0.2f.
    return x < -limit ? -limit : (x > limit ? limit : x);
}
} // namespace

QuadraFuzzChannel::QuadraFuzzChannel(float rate) : m_rate(rate)
{
    SetSampleRate(rate);
}

void QuadraFuzzChannel::SetSampleRate(float rate)
{
    m_rate = rate;
    for (auto& clipper : m_clippers)
        clipper.Init();

    SetBand(0, kBassHz);
    SetBand(1, kMidHz);
    SetBand(2, kTrebleHz);
    // The remainder's clipper uses the 3400 Hz cutoff as it is, unlike the bands, whose clipper
    // cutoff is divided by 5 (160 Hz gives 32 Hz).
    m_clippers[3].SetCutoff(kOutputLowpassHz, m_rate);
    m_filters[3].InitBiquadQ(kBQLowpass, 0.0f, kOutputLowpassHz, kQ, m_rate);
    m_outputHighpass.InitBiquadQ(kBQHighpass, 0.0f, kOutputHighpassHz, kQ, m_rate);
    // Runs last, so every filter and clipper state is cleared after its coefficients change.
    Reset();
}

void QuadraFuzzChannel::Reset()
{
    for (auto& filter : m_filters)
        filter.Reset();
    for (auto& clipper : m_clippers)
        clipper.Reset();
    m_outputHighpass.Reset();
}

void QuadraFuzzChannel::SetBand(int slot, float frequency)
{
    // Slot 3 is not tunable here: only SetSampleRate sets it.
    if (slot < 0 || slot > 2)
        return;
    const auto i = static_cast<std::size_t>(slot);
    m_clippers[i].SetCutoff(frequency / kClipperRatio, m_rate);
    m_filters[i].InitBiquadQ(kBQLowpass, 0.0f, frequency, kQ, m_rate);
}

void QuadraFuzzChannel::Process(float* samples, float gain, int numSamples) noexcept
{
    if (samples == nullptr)
        return;

    for (int i = 0; i < numSamples; ++i)
    {
        const float x = samples[i] * gain;

        // Each band takes what the band below it left.
        const float y0 = m_filters[0].ProcessSample(x);
        const float y1 = m_filters[1].ProcessSample(x - y0);
        const float y2 = m_filters[2].ProcessSample(x - y1);
        const float r = x - y2;

        const float z0 = m_clippers[0].Advance(Limit(y0, kBandLimit));
        const float z1 = m_clippers[1].Advance(Limit(y1, kBandLimit));
        const float z2 = m_clippers[2].Advance(Limit(y2, kBandLimit));
        const float z3 = m_clippers[3].Advance(Limit(r, kBandLimit));

        const float sum = ((z1 + z0) + z2) + z3;
        // The sum goes through the 80 Hz high-pass first, then the 3400 Hz low-pass.
        samples[i] = m_filters[3].ProcessSample(m_outputHighpass.ProcessSample(sum));
    }
}

//==============================================================================
QuadraFuzz::QuadraFuzz() = default;

void QuadraFuzz::SetSampleRate(float rate)
{
    for (auto& channel : m_channels)
        channel.SetSampleRate(rate);
}

void QuadraFuzz::Reset()
{
    for (auto& channel : m_channels)
        channel.Reset();
}

void QuadraFuzz::SetGain(float db)
{
    // Converts dB to linear: 20 dB gives about 10, 0 dB about 1.
    m_gain = std::pow(10.0f, db / 20.0f + 1e-12f);
}

void QuadraFuzz::SetBand(int slot, float frequency)
{
    for (auto& channel : m_channels)
        channel.SetBand(slot, frequency);
}

void QuadraFuzz::SetBass(float frequency)
{
    SetBand(0, frequency);
}

void QuadraFuzz::SetMid(float frequency)
{
    SetBand(1, frequency);
}

void QuadraFuzz::SetTreble(float frequency)
{
    SetBand(2, frequency);
}

void QuadraFuzz::Process(juce::AudioBuffer<float>* buffer, int numSamples) noexcept
{
    if (buffer == nullptr)
        return;
    // Channels past the second are left untouched, and n never exceeds the buffer's length.
    const int channels = std::min(buffer->getNumChannels(), kNumChannels);
    const int n = std::min(numSamples, buffer->getNumSamples());
    for (int c = 0; c < channels; ++c)
        m_channels[static_cast<std::size_t>(c)].Process(buffer->getWritePointer(c), m_gain, n);
}
} // namespace td
