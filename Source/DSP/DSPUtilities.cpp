/*
 * Implements the buffer helpers: gain, products and absolute values go through JUCE's
 * FloatVectorOperations, and peaks use plain loops. The buffer functions return without touching
 * memory for a null pointer or a count below 1.
 */
#include "DSP/DSPUtilities.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <algorithm>
#include <cmath>

namespace td
{
namespace
{
constexpr float kPi = 3.1415927f;
} // namespace

void ModBuff(float* buffer, float gain, int count) noexcept
{
    // Returning at gain 1 skips the write entirely, so NaNs and denormals stay as they were.
    if (buffer == nullptr || count < 1 || gain == 1.0f)
        return;

    // Clearing instead of multiplying by 0 turns NaN and infinite samples into 0, which a multiply
    // would keep as NaN.
    if (gain == 0.0f)
        juce::FloatVectorOperations::clear(buffer, count);
    else
        juce::FloatVectorOperations::multiply(buffer, gain, count);
}

void modBuff(float* buffer, float gain, int count) noexcept
{
    ModBuff(buffer, gain, count);
}

void ModulateBufferbyBuffer(float* buffer, float const* factors, int count) noexcept
{
    if (buffer == nullptr || factors == nullptr || count < 1)
        return;

    juce::FloatVectorOperations::multiply(buffer, factors, count);
}

float getPeak(float const* samples, int count) noexcept
{
    if (samples == nullptr || count < 1)
        return 0.0f;

    float peak = 0.0f;
    for (int i = 0; i < count; ++i)
        peak = std::max(peak, std::abs(samples[i]));
    return peak;
}

void toABS(float* samples, int count) noexcept
{
    if (samples == nullptr || count < 1)
        return;

    juce::FloatVectorOperations::abs(samples, samples, count);
}

void mixPeakABS(float* peaks, float const* samples, int count) noexcept
{
    if (peaks == nullptr || samples == nullptr || count < 1)
        return;

    for (int i = 0; i < count; ++i)
        peaks[i] = std::max(peaks[i], std::abs(samples[i]));
}

void setOnePoleFrq(OnePole* filter, float frequency, float sampleRate) noexcept
{
    if (filter == nullptr)
        return;

    // Example: frequency 0 gives coefficient 1 - exp(0) = 0, a filter that holds its state;
    // frequency = sampleRate / (2 pi) gives 1 - exp(-1), about 0.632.
    filter->m_coefficient = 1.0f - std::exp(-2.0f * kPi * frequency / sampleRate);
}
} // namespace td
