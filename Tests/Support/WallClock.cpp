// The process's wall clock runs ahead or behind the machine's by an
// offset. The C library's three doors to the wall clock are defined here, in
// the executable: its definitions come first in the process's symbol lookup,
// so every shared library that asks for the time (libstdc++'s
// system_clock, SQLite's 'now', libcurl) gets these, as does the code linked
// in (JUCE's Time, the product). They ask the kernel directly (raw system
// calls: nothing here allocates, locks or starts lazily, so the sanitizers'
// allocator, which reads the clock under its own lock, may call them at any
// time) and add the offset to the wall clocks only (CLOCK_REALTIME and
// CLOCK_REALTIME_COARSE); the monotonic and CPU clocks stay as they are, so
// every wait, timer and timeout keeps its length.
//
// What it does not reach: times the kernel sets. A file's modification,
// change and access times are the machine's, so the process's own files look
// `offset` older (or newer) than its clock says. Glibc's internal callers
// (timespec_get, the time a timed wait of a condition variable compares its
// deadline against) use the machine's clock too.

#include "WallClock.h"

#include <atomic>
#include <ctime>
#include <sys/syscall.h>
#include <sys/time.h>
#include <unistd.h>

namespace
{
// Whole seconds.
std::atomic<long long> g_offset{0};

bool IsWallClock(clockid_t id)
{
    return id == CLOCK_REALTIME || id == CLOCK_REALTIME_COARSE;
}

// The kernel's clock, without the C library's fast path (which would be
// this process's own definition again).
int KernelClock(clockid_t id, timespec* ts)
{
    return int(::syscall(SYS_clock_gettime, id, ts));
}

void Shift(timespec& ts)
{
    ts.tv_sec += time_t(g_offset.load(std::memory_order_relaxed));
}
} // namespace

namespace td::test
{
void SetWallClockOffset(long long seconds) noexcept
{
    g_offset.store(seconds, std::memory_order_relaxed);
}

long long WallClockOffset() noexcept
{
    return g_offset.load(std::memory_order_relaxed);
}
} // namespace td::test

extern "C" int clock_gettime(clockid_t id, timespec* ts) noexcept
{
    const int r = KernelClock(id, ts);
    if (r == 0 && IsWallClock(id))
        Shift(*ts);
    return r;
}

extern "C" int gettimeofday(timeval* __restrict tv, void* __restrict tz) noexcept
{
    // The time zone argument is obsolete: zeroed, as the C library does.
    if (tz != nullptr)
        *static_cast<struct timezone*>(tz) = {};
    timespec ts{};
    const int r = KernelClock(CLOCK_REALTIME, &ts);
    if (r != 0)
        return r;
    Shift(ts);
    tv->tv_sec = ts.tv_sec;
    tv->tv_usec = suseconds_t(ts.tv_nsec / 1000);
    return 0;
}

extern "C" time_t time(time_t* out) noexcept
{
    timespec ts{};
    if (KernelClock(CLOCK_REALTIME, &ts) != 0)
        return time_t(-1);
    Shift(ts);
    if (out != nullptr)
        *out = ts.tv_sec;
    return ts.tv_sec;
}
