#pragma once

// A soak device's wall clock, set off from the machine's by a number of
// seconds: a device whose clock runs ahead (positive) or behind (negative).
// See SoakClock.cpp for what it reaches and what it does not.

namespace td::soak
{
// Sets the offset; called once in main, before any thread starts.
void SetClockOffset(long long seconds);
long long ClockOffset();
} // namespace td::soak
