#include "AllocationCounter.h"

#include <cstdlib>
#include <new>

namespace
{
thread_local bool t_counting = false;
thread_local std::size_t t_count = 0;
thread_local std::size_t t_bytes = 0;

void* countedAlloc(std::size_t size, std::size_t alignment)
{
    if (t_counting)
    {
        ++t_count;
        t_bytes += size;
    }
    if (size == 0)
        size = 1;
    void* p = nullptr;
    if (alignment > alignof(std::max_align_t))
    {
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
ScopedAllocationCounter::ScopedAllocationCounter()
    : m_startCount(t_count), m_startBytes(t_bytes), m_wasCounting(t_counting)
{
    t_counting = true;
}

ScopedAllocationCounter::~ScopedAllocationCounter()
{
    t_counting = m_wasCounting;
}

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

void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
