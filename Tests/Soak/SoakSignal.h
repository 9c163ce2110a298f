#pragma once

// The known signal a device's host thread hands the plug-in's processor
// while a take records. Each device and each run of a device process (its "life")
// gets a stretch of its own, so a take's file tells which device and run
// recorded it and from which frame: the driver compares takes frame by frame
// against it.

#include <cstdint>

namespace td::soak
{
// Frames a host block holds.
constexpr int kBlock = 480;
constexpr double kRate = 48000.0;

// The frame at which the signal of `device`, run `life`, starts.
inline std::uint64_t SignalBase(int device, int life)
{
    return (std::uint64_t(device) << 44) + (std::uint64_t(life) << 34);
}

// Frame `frame` of a stretch, as a 16-bit value: never 0 (a frame the
// recorder dropped for a slow writer reads as 0), -999 .. 1000.
inline int SignalValue(std::uint64_t base, std::uint64_t frame)
{
    std::uint64_t x = (base + frame + 1) * 0x9E3779B97F4A7C15ull;
    x ^= x >> 29;
    x *= 0xBF58476D1CE4E5B9ull;
    x ^= x >> 32;
    const long long k = static_cast<long long>(x % 1999); // 0 .. 1998
    return int(k - 999 + (k >= 999 ? 1 : 0));
}

// The same as the float the host feeds (the 16-bit value over 1024).
inline float SignalSample(std::uint64_t base, std::uint64_t frame)
{
    return float(SignalValue(base, frame)) / 1024.0f;
}
} // namespace td::soak
