#pragma once

#include <array>
#include <cstddef>

namespace td
{
// A 1024-point transfer curve over the input range -1 ... 1 - 1/512, read
// with linear interpolation. A guard value after the last entry repeats it,
// so that inputs between the last point and 1.0 have a right-hand neighbour.
class WaveTable
{
public:
    static constexpr int kSize = 1024;

    WaveTable() noexcept = default;

    // entry i = curve(context, (i - 512) / 512) for i = 0 ... 1023; the guard
    // repeats entry 1023.
    void InitCustomWaveTable(void* context, float (*curve)(void* context, float x));

    // Rescales the entries so that their magnitudes span 0 to 1, keeping
    // signs: v becomes (v - lo) / (hi - lo) for v >= 0 and (v + lo) / (hi - lo)
    // for v < 0, with lo and hi the smallest and largest magnitudes. The guard
    // follows the last entry. A table whose magnitudes are all equal is left
    // as it is.
    void NormalizeWavetable() noexcept;

    // The curve's value at *in, linearly interpolated, into *out. Expects *in
    // in [-1, 1); outside it the index wraps around the table.
    void AdvanceWaveTableClipped(float* in, float* out) const noexcept
    {
        const float a = *in * 512.0f + 512.0f;
        const int truncated = static_cast<int>(a);
        const int i = truncated & (kSize - 1);
        const float left = m_table[static_cast<std::size_t>(i)];
        *out = left + (a - static_cast<float>(truncated)) * (m_table[static_cast<std::size_t>(i + 1)] - left);
    }

    // Entry i (0 ... 1023), or the guard for 1024.
    float GetEntry(int i) const noexcept { return m_table[static_cast<std::size_t>(i)]; }

private:
    std::array<float, kSize + 1> m_table {};
};
} // namespace td
