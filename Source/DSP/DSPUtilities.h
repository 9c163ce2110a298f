#pragma once

// Small single-precision helpers shared by the effect blocks: buffer gain and
// products, peak measurement and the one-pole coefficient. None of them
// allocates; all work in place.

namespace td
{
// A one-pole low-pass record. The coefficient comes first; the state is the
// filter's last output.
struct OnePole
{
    float m_coefficient = 0.0f;
    float m_state = 0.0f;

    // state += coefficient * (x - state); returns the new state.
    float Advance(float x) noexcept
    {
        m_state += m_coefficient * (x - m_state);
        return m_state;
    }

    void Reset() noexcept { m_state = 0.0f; }
};

// Applies a gain to `count` samples: exactly 0 clears them, exactly 1 leaves
// them untouched (NaNs and denormals included), anything else multiplies.
// Nothing happens for a null buffer.
void ModBuff(float* buffer, float gain, int count) noexcept;

// Same operation as ModBuff, under the name the effect code uses.
void modBuff(float* buffer, float gain, int count) noexcept;

// buffer[i] *= factors[i] for i < count.
void ModulateBufferbyBuffer(float* buffer, float const* factors, int count) noexcept;

// The largest absolute value among the samples; 0 when count is below 1.
float getPeak(float const* samples, int count) noexcept;

// Every sample becomes its absolute value.
void toABS(float* samples, int count) noexcept;

// peaks[i] = max(peaks[i], |samples[i]|).
void mixPeakABS(float* peaks, float const* samples, int count) noexcept;

// coefficient = 1 - exp(-2 pi frequency / sampleRate), in single precision.
void setOnePoleFrq(OnePole* filter, float frequency, float sampleRate) noexcept;
} // namespace td
