#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace td
{
// A slew-limiting soft clipper: the output follows the input, but each step
// is limited by k and softly saturated, so large jumps are rounded off.
class DeltaClipper
{
public:
    DeltaClipper() noexcept = default;

    // k and its inverse become 0; the state stays.
    void Init() noexcept;

    // Clears the state (the last output).
    void Reset() noexcept;

    // k = sin(min(frequency, sampleRate / 2) / sampleRate * pi). Needs a
    // frequency above 0.
    void SetCutoff(float frequency, float sampleRate) noexcept;

    // One output sample.
    float Advance(float x) noexcept
    {
        float d = (x - m_state) * m_inverseK;
        d = d < -1.4f ? -1.4f : (d > 1.4f ? 1.4f : d);
        const float y = m_state + m_k * (d - d * d * d * 0.16666667f);
        m_state = y;
        return y;
    }

    float GetK() const noexcept { return m_k; }
    float GetState() const noexcept { return m_state; }

private:
    float m_state = 0.0f;
    float m_k = 0.0f;
    float m_inverseK = 0.0f;
};

// A look-ahead soft limiter. Each output is the input of eight calls earlier,
// scaled by a gain that falls within the eight-sample window when the coming
// peak would drive the cubic shaper past its knee (sqrt 2), recovers by
// doubling every max(release, 8 samples) up to 1 and never drops below 0.025;
// the result passes the cubic y - y^3/6, held at its maximum beyond the knee.
class Softy
{
public:
    Softy() noexcept = default;

    // Clears the window and sets the release; the compressor uses Init(2, rate).
    void Init(float releaseMs, float sampleRate) noexcept;

    // One output sample, eight samples late.
    float AdvanceSofty(float x) noexcept;

    // The largest output magnitude: the cubic's value at its knee, 2 sqrt(2) / 3.
    static float GetCeiling() noexcept;

    float GetGain() const noexcept { return m_gain; }
    float GetReleaseMultiplier() const noexcept { return m_releaseMultiplier; }

private:
    // 0 to 7: the absolute values of the last eight inputs; 8 to 15: the last
    // eight inputs (the delay line).
    std::array<float, 16> m_window {};
    int32_t m_writePosition = 0;
    float m_recoveryFactor = 0.0f;
    float m_releaseMultiplier = 0.0f;
    float m_gain = 0.0f;
};
} // namespace td
