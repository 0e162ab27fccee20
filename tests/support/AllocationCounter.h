#pragma once

namespace orvo::test
{
/** Counts heap allocations (every form of global operator new) while it lives.
    The test binary replaces the global allocation functions with counting ones.

    By default it counts only on the thread that made it; with allThreads it counts
    allocations on every thread (for code that hands work to other threads). Scopes
    may nest and overlap; each counts from its own start. */
class AllocationCounter
{
public:
    enum class Threads { thisThread, allThreads };

    explicit AllocationCounter (Threads which = Threads::thisThread);
    ~AllocationCounter();

    /** Allocations seen since this scope began. */
    long count() const;

    AllocationCounter (const AllocationCounter&) = delete;
    AllocationCounter& operator= (const AllocationCounter&) = delete;

private:
    Threads threads;
    long startCount;
};
} // namespace orvo::test
