#pragma once

#include <cstddef>

namespace td::test
{
// Counts the heap allocations made by the current thread while a
// ScopedAllocationCounter is alive on it: every malloc and operator new in
// the sanitizer build, operator new alone elsewhere. Linking
// td_alloc_counter into a test binary replaces the global operator new.
class ScopedAllocationCounter
{
public:
    ScopedAllocationCounter();
    ~ScopedAllocationCounter();
    ScopedAllocationCounter(const ScopedAllocationCounter&) = delete;
    ScopedAllocationCounter& operator=(const ScopedAllocationCounter&) = delete;

    std::size_t GetCount() const noexcept;
    std::size_t GetBytes() const noexcept;

private:
    std::size_t m_startCount;
    std::size_t m_startBytes;
    bool m_wasCounting;
};
} // namespace td::test
