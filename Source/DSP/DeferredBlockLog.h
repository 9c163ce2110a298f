#pragma once

// Debug messages that an effect block raises on the audio thread and that are
// written to the log later, from a thread that may log (the message thread's
// parameter timer, or the next format change). The audio thread only sets a
// bit; each message is handed out at most once per block instance.

#include <atomic>
#include <cstdint>

namespace td
{
class DeferredBlockLog
{
public:
    // Audio thread: marks the message(s) in `bits` as raised. Lock-free and
    // allocation-free.
    void Raise(std::uint32_t bits) noexcept { m_raised.fetch_or(bits, std::memory_order_relaxed); }

    // True once the message was raised (whether or not it was logged yet).
    bool IsRaised(std::uint32_t bits) const noexcept
    {
        return (m_raised.load(std::memory_order_relaxed) & bits) == bits;
    }

    // Off the audio thread: the messages raised and not handed out before.
    // Safe when two non-audio threads call it at once: each bit goes to one.
    std::uint32_t TakeNew() noexcept
    {
        const std::uint32_t raised = m_raised.load(std::memory_order_relaxed);
        if (raised == 0)
            return 0;
        const std::uint32_t before = m_taken.fetch_or(raised, std::memory_order_relaxed);
        return raised & ~before;
    }

private:
    std::atomic<std::uint32_t> m_raised{0};
    std::atomic<std::uint32_t> m_taken{0};
};
} // namespace td
