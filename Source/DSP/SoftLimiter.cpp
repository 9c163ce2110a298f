/*
 * Two per-sample shapers that share the cubic y - y^3/6. DeltaClipper limits each output step by
 * k. Softy delays its input by eight samples, and its gain follows the peak of the last eight
 * inputs and of the sample leaving the delay. Each call multiplies the gain by m_releaseMultiplier
 * and caps it at 1. When the peak would cross the knee, the gain is pulled toward knee / peak, and
 * it is never allowed below 0.025.
 */
#include "DSP/SoftLimiter.h"

#include <algorithm>
#include <cmath>

namespace td
{
namespace
{
constexpr float kPi = 3.1415927f;
constexpr float kKnee = 1.4142135f;
constexpr double kKneeExact = 1.4142135623730951;
constexpr float kMinimumGain = 0.025f;

inline float Shape(float y) noexcept
{
    // Past the knee the cubic would fold back (and, for large values, run
    // away with the opposite sign): hold it at its maximum instead.
    y = y < -kKnee ? -kKnee : (y > kKnee ? kKnee : y);
    return y - y * y * y * 0.16666667f;
}
} // namespace

void DeltaClipper::Init() noexcept
{
    m_k = 0.0f;
    m_inverseK = 0.0f;
}

void DeltaClipper::Reset() noexcept
{
    m_state = 0.0f;
}

void DeltaClipper::SetCutoff(float frequency, float sampleRate) noexcept
{
    m_k = std::sin(std::min(frequency, sampleRate / 2.0f) / sampleRate * kPi);
    m_inverseK = 1.0f / m_k;
}

//==============================================================================
void Softy::Init(float releaseMs, float sampleRate) noexcept
{
    m_window.fill(0.0f);
    m_recoveryFactor = 0.43765867f;
    m_releaseMultiplier = std::pow(2.0f, 1.0f / std::max(releaseMs * sampleRate * 0.001f, 8.0f));
    m_gain = 1.0f;
    m_writePosition = 0;
}

float Softy::AdvanceSofty(float x) noexcept
{
    const int32_t p = m_writePosition & 7;
    const float delayed = m_window[static_cast<std::size_t>(8 + p)];
    m_window[static_cast<std::size_t>(8 + p)] = x;
    m_window[static_cast<std::size_t>(p)] = std::abs(x);
    m_writePosition = (p + 1) & 7;

    float peak = std::abs(delayed);
    for (std::size_t i = 0; i < 8; ++i)
        peak = std::max(peak, m_window[i]);

    float g = m_gain * m_releaseMultiplier;
    if (! (g < 1.0f)) // also a NaN product
        g = 1.0f;

    if (static_cast<double>(peak * g) >= kKneeExact)
        g = (kKnee / peak - m_gain) * m_recoveryFactor + m_gain;

    if (! (g > kMinimumGain)) // also NaN
        g = kMinimumGain;
    m_gain = g;

    return Shape(delayed * g);
}

float Softy::GetCeiling() noexcept
{
    return Shape(kKnee);
}
} // namespace td
