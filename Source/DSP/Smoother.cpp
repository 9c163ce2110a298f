/*
 * Moves one bound float linearly toward a goal in whole samples. PrimeSmoother turns the change
 * into a sample count (the change's size times m_rate, truncated) and a per-sample step, and
 * AdvanceSmootherN adds step times the samples taken, never more than the count left. The float is
 * reached through m_target, which the Init calls point at m_value or at an outside float. Every
 * write goes through that pointer, so calls made while it is null change no value.
 */
#include "DSP/Smoother.h"

#include <algorithm>
#include <cmath>

namespace td
{
namespace
{
// The largest float below 2^31: longer ramps are cut to this many samples
// instead of overflowing the sample count.
constexpr float kMaxRampSamples = 2147483520.0f;
} // namespace

Smoother::Smoother(const Smoother& other) noexcept
{
    *this = other;
}

Smoother& Smoother::operator=(const Smoother& other) noexcept
{
    if (this == &other)
        return *this;

    m_value = other.m_value;
    // A copy bound to its own value is rebound to its own m_value, so it never writes into the
    // other smoother's m_value.
    m_target = (other.m_target == &other.m_value) ? &m_value : other.m_target;
    m_rate = other.m_rate;
    m_step = other.m_step;
    m_samplesLeft = other.m_samplesLeft;
    return *this;
}

void Smoother::InitSmoother(float time, float sampleRate) noexcept
{
    m_target = &m_value;
    m_rate = time * sampleRate;
    m_value = 0.0f;
    m_samplesLeft = 0;
}

void Smoother::InitSmootherPtr(float* target, float time, float sampleRate) noexcept
{
    m_target = target;
    if (m_target != nullptr)
        *m_target = 0.0f;
    m_rate = time * sampleRate;
    m_samplesLeft = 0;
}

void Smoother::ClearData() noexcept
{
    m_value = 0.0f;
    m_rate = 0.0f;
    m_step = 0.0f;
    m_samplesLeft = 0;
}

void Smoother::SetSmoother(float v) noexcept
{
    if (m_target != nullptr)
        *m_target = v;
    m_samplesLeft = 0;
}

void Smoother::PrimeSmoother(float goal) noexcept
{
    m_samplesLeft = 0;
    if (m_target == nullptr)
        return;

    const float d = goal - *m_target;
    if (d == 0.0f)
        return;

    // Truncation toward zero; NaN, negative and sub-sample lengths give no ramp.
    const float length = std::abs(d) * m_rate;
    int32_t count = 0;
    // Example: a change of 0.5 at a rate of 441 gives 220.5, so the ramp is 220 samples with a
    // step of 0.5 / 220. When the count is 0, the old step is left as it was.
    if (length >= kMaxRampSamples)
        count = static_cast<int32_t>(kMaxRampSamples);
    else if (length >= 1.0f)
        count = static_cast<int32_t>(length);

    m_samplesLeft = count;
    if (count != 0)
        m_step = d / static_cast<float>(count);
}

void Smoother::AdvanceSmootherN(int n) noexcept
{
    if (m_samplesLeft == 0 || n <= 0 || m_target == nullptr)
        return;

    const int32_t k = std::min(static_cast<int32_t>(n), m_samplesLeft);
    *m_target += static_cast<float>(k) * m_step;
    m_samplesLeft -= k;
}
} // namespace td
