/*
 * Replaces the global operator new and delete so a test can count the allocations made on its own
 * thread. The state is thread-local: a flag that turns counting on, and running totals of
 * allocations and bytes that only grow. ScopedAllocationCounter turns the flag on and reports how
 * much the totals grew since it was built, so counters can nest.
 */
#include "AllocationCounter.h"

#include <cstdlib>
#include <new>

// Audio buffers take their storage with malloc (juce::HeapBlock), which a
// counting operator new never sees. Under AddressSanitizer every malloc
// (operator new included, it calls malloc below) passes the allocator's
// hooks, so the count covers both; otherwise only operator new is counted.
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TD_ALLOC_MALLOC_HOOKS 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) && !defined(TD_ALLOC_MALLOC_HOOKS)
#define TD_ALLOC_MALLOC_HOOKS 1
#endif

#if TD_ALLOC_MALLOC_HOOKS
#include <sanitizer/allocator_interface.h>
#endif

namespace
{
thread_local bool t_counting = false;
thread_local std::size_t t_count = 0;
thread_local std::size_t t_bytes = 0;

#if TD_ALLOC_MALLOC_HOOKS
// Called by the sanitizer's allocator for every malloc-family allocation, operator new's included,
// with the requested size.
void OnMalloc(const volatile void*, std::size_t size)
{
    if (t_counting)
    {
        ++t_count;
        t_bytes += size;
    }
}
void OnFree(const volatile void*) {}

// Installed while the process starts, before any other thread runs.
const int g_mallocHooks = __sanitizer_install_malloc_and_free_hooks(&OnMalloc, &OnFree);
#endif

// Counting happens here only without the hooks, since with them the malloc below would be counted
// a second time by OnMalloc.
void* countedAlloc(std::size_t size, std::size_t alignment)
{
#if !TD_ALLOC_MALLOC_HOOKS
    if (t_counting)
    {
        ++t_count;
        t_bytes += size;
    }
#endif
    // A zero-byte request still yields a distinct non-null pointer, as operator new must.
    if (size == 0)
        size = 1;
    void* p = nullptr;
    if (alignment > alignof(std::max_align_t))
    {
        // aligned_alloc wants a size that is a multiple of the alignment: 10 bytes at alignment 64
        // becomes (10 + 63) / 64 * 64 = 64.
        const std::size_t rounded = (size + alignment - 1) / alignment * alignment;
        p = std::aligned_alloc(alignment, rounded);
    }
    else
    {
        p = std::malloc(size);
    }
    return p;
}
} // namespace

namespace td::test
{
// Saving the previous flag lets the destructor restore it, so an outer counter keeps counting
// after an inner one ends.
ScopedAllocationCounter::ScopedAllocationCounter()
    : m_startCount(t_count), m_startBytes(t_bytes), m_wasCounting(t_counting)
{
    t_counting = true;
}

ScopedAllocationCounter::~ScopedAllocationCounter()
{
    t_counting = m_wasCounting;
}

// A counter that started at a total of 5, read when the total is 8, reports 3.
std::size_t ScopedAllocationCounter::GetCount() const noexcept { return t_count - m_startCount; }
std::size_t ScopedAllocationCounter::GetBytes() const noexcept { return t_bytes - m_startBytes; }
} // namespace td::test

void* operator new(std::size_t size)
{
    if (void* p = countedAlloc(size, 0))
        return p;
    throw std::bad_alloc();
}

void* operator new[](std::size_t size)
{
    if (void* p = countedAlloc(size, 0))
        return p;
    throw std::bad_alloc();
}

// The nothrow forms hand back null on failure instead of throwing.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return countedAlloc(size, 0); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return countedAlloc(size, 0); }

void* operator new(std::size_t size, std::align_val_t al)
{
    if (void* p = countedAlloc(size, static_cast<std::size_t>(al)))
        return p;
    throw std::bad_alloc();
}

void* operator new[](std::size_t size, std::align_val_t al)
{
    if (void* p = countedAlloc(size, static_cast<std::size_t>(al)))
        return p;
    throw std::bad_alloc();
}

// Every pointer came from malloc or aligned_alloc, both of which free releases, so each form
// ignores size and alignment.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
