#pragma once

#include "DSP/Smoother.h"

#include <cstdint>

namespace td
{
// Filter types of a biquad section. The equaliser's type parameter also
// admits values past kBQAllpass; such a section passes the signal unchanged.
enum BQType : int32_t
{
    kBQLowpass = 0,
    kBQHighpass = 1,
    kBQLowShelf = 2,
    kBQHighShelf = 3,
    kBQPeak = 4,
    kBQNotch = 5,
    kBQBandpass = 6, // 0 dB at the centre frequency
    kBQAllpass = 7
};

// One second-order section in direct form II, single precision. The
// coefficients are set up from the cookbook formulas in double precision and
// stored normalised by a0.
class Biquad
{
public:
    Biquad() noexcept = default;

    // Coefficients from a type, a gain (dB; used by the shelves and the peak),
    // a frequency (Hz), a bandwidth in octaves and the sample rate. The
    // filter state is kept. A type outside 0 to 7 gives a pass-through.
    void InitBiquadWidth(BQType type, float gainDb, float frequency, float bandwidth, float sampleRate) noexcept;

    // As InitBiquadWidth, with the bandwidth derived from a Q.
    void InitBiquadQ(BQType type, float gainDb, float frequency, float q, float sampleRate) noexcept;

    void InitLowpassWidth(float frequency, float bandwidth, float sampleRate) noexcept;
    void InitHighshelfQ(float gainDb, float frequency, float q, float sampleRate) noexcept;

    // Filters `count` samples in place; the state carries over to the next call.
    void ApplyBQ(float* samples, int count) noexcept;

    // One sample through the section (the same arithmetic as ApplyBQ).
    float ProcessSample(float x) noexcept
    {
        const float w = x - m_a1 * m_w1 - m_a2 * m_w2;
        const float y = m_b0 * w + m_b1 * m_w1 + m_b2 * m_w2;
        m_w2 = m_w1;
        m_w1 = w;
        return y;
    }

    // Clears the filter state.
    void Reset() noexcept;

    // Takes the other section's sample rate and coefficients; the state is kept.
    void Copy(const Biquad* other) noexcept;

    // Sets the normalised coefficients directly; the state is kept.
    void SetCoefficients(float b0, float b1, float b2, float a1, float a2) noexcept;

    // The bandwidth in octaves that InitBiquadQ uses for a Q (single precision).
    static float QToBandwidth(float q) noexcept;

    float GetSampleRate() const noexcept { return m_sampleRate; }
    float GetA1() const noexcept { return m_a1; }
    float GetA2() const noexcept { return m_a2; }
    float GetB0() const noexcept { return m_b0; }
    float GetB1() const noexcept { return m_b1; }
    float GetB2() const noexcept { return m_b2; }

    // The filter state, so that one coefficient set can serve several
    // channels with their own state.
    float GetW1() const noexcept { return m_w1; }
    float GetW2() const noexcept { return m_w2; }
    void SetState(float w1, float w2) noexcept
    {
        m_w1 = w1;
        m_w2 = w2;
    }

private:
    friend class BiquadSmoother;

    float m_sampleRate = 48000.0f;
    float m_a1 = 0.0f;
    float m_a2 = 0.0f;
    float m_b0 = 0.0f;
    float m_b1 = 0.0f;
    float m_b2 = 0.0f;
    float m_w1 = 0.0f;
    float m_w2 = 0.0f;
};

// Glides a biquad's coefficients to new values over a ramp so that a retuned
// filter does not click. A change asked for while a glide runs is queued and
// starts when the glide ends; a newer queued change replaces an older one.
class BiquadSmoother
{
public:
    BiquadSmoother() noexcept = default;

    // Binds the smoother to `target` with rampTime * sampleRate samples for a
    // full glide, and clears the coefficient sets and the queue.
    void InitBQSmoother(Biquad* target, float rampTime, float sampleRate) noexcept;

    // Ends any glide and gives the target b's coefficients at once.
    void SetBQSmoother(const Biquad* b) noexcept;

    // Starts a glide towards b's coefficients, or queues b while a glide runs.
    void PrimeBQSmoother(const Biquad* b) noexcept;

    // Moves the glide on by n samples and writes the interpolated
    // coefficients into the target.
    void AdvanceBQSmootherN(int n) noexcept;

    bool IsGliding() const noexcept { return m_ramp.IsRamping(); }
    bool HasPending() const noexcept { return m_pending; }
    Biquad* GetTarget() const noexcept { return m_target; }

private:
    void StartGlide(const Biquad& end) noexcept;

    Smoother m_ramp;
    Biquad m_start;
    Biquad m_end;
    Biquad m_pendingSet;
    Biquad* m_target = nullptr;
    bool m_pending = false;
};
} // namespace td
