/*
 * Fills the table from a curve callback and rescales it so its magnitudes span 0 to 1. Both steps
 * end by copying the last entry into the guard slot.
 */
#include "DSP/WaveTable.h"

#include <algorithm>
#include <cmath>

namespace td
{
void WaveTable::InitCustomWaveTable(void* context, float (*curve)(void* context, float x))
{
    if (curve == nullptr)
        return;

    for (int i = 0; i < kSize; ++i)
        m_table[static_cast<std::size_t>(i)] = curve(context, static_cast<float>(i - 512) / 512.0f);
    m_table[kSize] = m_table[kSize - 1];
}

void WaveTable::NormalizeWavetable() noexcept
{
    float lo = std::abs(m_table[0]);
    float hi = lo;
    for (int i = 1; i < kSize; ++i)
    {
        const float m = std::abs(m_table[static_cast<std::size_t>(i)]);
        lo = std::min(lo, m);
        hi = std::max(hi, m);
    }

    const float range = hi - lo;
    if (! (range > 0.0f))
        return;

    for (int i = 0; i < kSize; ++i)
    {
        float& v = m_table[static_cast<std::size_t>(i)];
        // With lo = 0.2 and hi = 1.0, 0.6 becomes (0.6 - 0.2) / 0.8 = 0.5 and -0.6 becomes -0.5.
        v = (v >= 0.0f) ? (v - lo) / range : (v + lo) / range;
    }
    m_table[kSize] = m_table[kSize - 1];
}
} // namespace td
