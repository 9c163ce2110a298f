#pragma once

namespace td::test
{
// The process's wall clock set off from the machine's by a number of
// seconds: a device whose clock runs ahead (positive) or behind (negative).
// Linking td_wall_clock into a program puts its own clock_gettime,
// gettimeofday and time in front of the C library's (every caller in the
// process goes through them); see WallClock.cpp for what they reach.

// Sets the offset: once before the threads start, or while they run (the
// clock jumps, as when the system sets it right).
void SetWallClockOffset(long long seconds) noexcept;
long long WallClockOffset() noexcept;
} // namespace td::test
