#pragma once

#include <cstdint>

namespace td
{
// A linear ramp that moves one float towards a goal, a whole number of
// samples long. The float is either the smoother's own value or an outside
// float (a gain factor of an effect block). The ramp length is proportional to
// the size of the change: `rate` samples per unit.
class Smoother
{
public:
    Smoother() noexcept = default;

    // A copy of a smoother bound to its own value is bound to the copy's own
    // value; one bound to an outside float stays bound to that float.
    Smoother(const Smoother& other) noexcept;
    Smoother& operator=(const Smoother& other) noexcept;

    // Binds the ramp to its own value (set to 0), with time * sampleRate
    // samples per unit of change.
    void InitSmoother(float time, float sampleRate) noexcept;

    // Binds the ramp to an outside float, which is set to 0.
    void InitSmootherPtr(float* target, float time, float sampleRate) noexcept;

    // Value, rate, step and samples left become 0; the binding stays.
    void ClearData() noexcept;

    // Sets the bound float at once and ends any ramp.
    void SetSmoother(float v) noexcept;

    // Starts a ramp from the bound float's current value to `goal`. A change
    // worth less than one sample of ramp is not applied.
    void PrimeSmoother(float goal) noexcept;

    // Moves the ramp on by n samples (at most the samples left).
    void AdvanceSmootherN(int n) noexcept;

    // The bound float's current value (0 when unbound).
    float GetValue() const noexcept { return m_target != nullptr ? *m_target : 0.0f; }
    float GetRate() const noexcept { return m_rate; }
    float GetStep() const noexcept { return m_step; }
    int32_t GetSamplesLeft() const noexcept { return m_samplesLeft; }
    bool IsRamping() const noexcept { return m_samplesLeft != 0; }

private:
    float m_value = 0.0f;
    float* m_target = nullptr;
    float m_rate = 0.0f;
    float m_step = 0.0f;
    int32_t m_samplesLeft = 0;
};
} // namespace td
