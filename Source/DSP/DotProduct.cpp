#include "DSP/DotProduct.h"

#include <cstring>

namespace td
{
#if defined(__GNUC__) || defined(__clang__)

namespace
{
// Four floats in one SSE/NEON register. GCC and Clang lower arithmetic on
// this type to vector instructions whatever the optimisation level.
typedef float Float4 __attribute__((vector_size(16)));

inline Float4 Load4(const float* p) noexcept
{
    Float4 v;
    std::memcpy(&v, p, sizeof(v)); // unaligned load
    return v;
}
} // namespace

float DotProduct(const float* a, const float* b, int count) noexcept
{
    Float4 s0 = {0.0f, 0.0f, 0.0f, 0.0f};
    Float4 s1 = s0;
    Float4 s2 = s0;
    Float4 s3 = s0;
    int i = 0;
    // Four independent accumulators hide the latency of the adds.
    for (; i + 16 <= count; i += 16)
    {
        s0 += Load4(a + i) * Load4(b + i);
        s1 += Load4(a + i + 4) * Load4(b + i + 4);
        s2 += Load4(a + i + 8) * Load4(b + i + 8);
        s3 += Load4(a + i + 12) * Load4(b + i + 12);
    }
    for (; i + 4 <= count; i += 4)
        s0 += Load4(a + i) * Load4(b + i);
    const Float4 s = (s0 + s1) + (s2 + s3);
    float sum = (s[0] + s[1]) + (s[2] + s[3]);
    for (; i < count; ++i)
        sum += a[i] * b[i];
    return sum;
}

#else

float DotProduct(const float* a, const float* b, int count) noexcept
{
    float lanes[8] = {};
    int i = 0;
    for (; i + 8 <= count; i += 8)
        for (int j = 0; j < 8; ++j)
            lanes[j] += a[i + j] * b[i + j];
    float sum = 0.0f;
    for (int j = 0; j < 8; ++j)
        sum += lanes[j];
    for (; i < count; ++i)
        sum += a[i] * b[i];
    return sum;
}

#endif
} // namespace td
