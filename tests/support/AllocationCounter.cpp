/*
 * Replaces the global operator new and delete with forms that count allocations while a scope is
 * open and take their memory from the C heap. A scope notes the running total at its start and
 * reports the difference, so nested scopes do not disturb each other. Scopes for one thread use
 * thread-local numbers and must be read and destroyed on the thread that made them; the others
 * share atomics.
 */
#include "support/AllocationCounter.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <new>

namespace
{
// Plain thread-locals of trivial type: safe to touch from inside operator new.
thread_local int threadScopes = 0;
thread_local long threadCount = 0;
std::atomic<int> globalScopes { 0 };
// Like threadCount, never set back to zero: an open scope still subtracts its own start value from
// it.
std::atomic<long> globalCount { 0 };

// The two totals are independent, so one allocation can count in both. Relaxed order is enough
// because no other data depends on these numbers.
void countOne() noexcept
{
    if (threadScopes > 0)
        ++threadCount;
    if (globalScopes.load (std::memory_order_relaxed) > 0)
        globalCount.fetch_add (1, std::memory_order_relaxed);
}

void* allocate (std::size_t size)
{
    countOne();
    // malloc (0) may return null, which would look like a failure, so an empty request takes one
    // byte.
    if (auto* p = std::malloc (size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}

void* allocateAligned (std::size_t size, std::align_val_t alignment)
{
    countOne();
    void* p = nullptr;
    // posix_memalign needs a multiple of the pointer size: with 8-byte pointers an alignment of 4
    // is raised to 8.
    const auto a = std::max ((std::size_t) alignment, sizeof (void*));
    if (posix_memalign (&p, a, size == 0 ? 1 : size) == 0)
        return p;
    throw std::bad_alloc();
}
} // namespace

namespace orvo::test
{
AllocationCounter::AllocationCounter (Threads which) : threads (which)
{
    if (threads == Threads::thisThread)
    {
        ++threadScopes;
        startCount = threadCount;
    }
    else
    {
        // Opened before the total is read, so what other threads allocate between the two steps is
        // part of the start value and not of count().
        globalScopes.fetch_add (1);
        startCount = globalCount.load();
    }
}

AllocationCounter::~AllocationCounter()
{
    if (threads == Threads::thisThread)
        --threadScopes;
    else
        globalScopes.fetch_sub (1);
}

long AllocationCounter::count() const
{
    return (threads == Threads::thisThread ? threadCount : globalCount.load()) - startCount;
}
} // namespace orvo::test

// The replaced global allocation functions.
void* operator new (std::size_t size) { return allocate (size); }
void* operator new[] (std::size_t size) { return allocate (size); }
void* operator new (std::size_t size, const std::nothrow_t&) noexcept
{
    // An exception leaving a noexcept function would end the program, so a failure becomes null
    // here.
    try { return allocate (size); } catch (...) { return nullptr; }
}
void* operator new[] (std::size_t size, const std::nothrow_t&) noexcept
{
    try { return allocate (size); } catch (...) { return nullptr; }
}
void* operator new (std::size_t size, std::align_val_t a) { return allocateAligned (size, a); }
void* operator new[] (std::size_t size, std::align_val_t a) { return allocateAligned (size, a); }
void* operator new (std::size_t size, std::align_val_t a, const std::nothrow_t&) noexcept
{
    try { return allocateAligned (size, a); } catch (...) { return nullptr; }
}
void* operator new[] (std::size_t size, std::align_val_t a, const std::nothrow_t&) noexcept
{
    try { return allocateAligned (size, a); } catch (...) { return nullptr; }
}

// Memory from malloc and from posix_memalign both goes back through free, so the forms below can
// ignore size and alignment.
void operator delete (void* p) noexcept { std::free (p); }
void operator delete[] (void* p) noexcept { std::free (p); }
void operator delete (void* p, std::size_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::size_t) noexcept { std::free (p); }
void operator delete (void* p, const std::nothrow_t&) noexcept { std::free (p); }
void operator delete[] (void* p, const std::nothrow_t&) noexcept { std::free (p); }
void operator delete (void* p, std::align_val_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::align_val_t) noexcept { std::free (p); }
void operator delete (void* p, std::size_t, std::align_val_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::size_t, std::align_val_t) noexcept { std::free (p); }
void operator delete (void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free (p); }
void operator delete[] (void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free (p); }
