/*
 * Checks the counts of nested scopes on one thread and of scopes that do or do not include a
 * second thread. OtherThread allocates on request and reports back, so the test knows that the
 * allocation has happened before it reads a count.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "support/AllocationCounter.h"

using orvo::test::AllocationCounter;

namespace
{
// Keeps the compiler from dropping an allocation it can see is unused.
void* volatile sink = nullptr;
template <typename T>
void keep (const T& owner) { sink = (void*) owner.get(); }

// A thread started before any scope, which allocates once per request.
class OtherThread
{
public:
    OtherThread()
        : thread ([this]
                  {
                      // Ends after two requests, so a test must call allocateOnce() twice, or the
                      // join in the destructor waits for ever.
                      for (int served = 0; served < 2; )
                      {
                          if (requests.load() > served)
                          {
                              auto p = std::make_unique<int> (served);
                              keep (p);
                              // Raised only after the allocation, which is what lets
                              // allocateOnce() return with it already counted.
                              done = ++served;
                          }
                          std::this_thread::yield();
                      }
                  })
    {
    }

    ~OtherThread() { thread.join(); }

    void allocateOnce()
    {
        const int wanted = ++requests;
        while (done.load() < wanted)
            std::this_thread::yield();
    }

private:
    // Declared before thread, because members are initialised in order and the new thread reads
    // these at once.
    std::atomic<int> requests { 0 }, done { 0 };
    std::thread thread;
};
} // namespace

TEST (AllocationCounter, CountsEveryFormOfNewWithinItsScope)
{
    AllocationCounter counter;
    EXPECT_EQ (counter.count(), 0);

    auto single = std::make_unique<int> (1);
    auto array = std::make_unique<int[]> (8);
    // An alignment of 64 is above the usual default of new, so this type goes through the aligned
    // form.
    struct alignas (64) Wide { char bytes[64]; };
    auto wide = std::make_unique<Wide>();
    keep (single);
    keep (array);
    keep (wide);
    EXPECT_EQ (counter.count(), 3);

    {
        AllocationCounter inner;
        auto another = std::make_unique<int> (2);
        keep (another);
        EXPECT_EQ (inner.count(), 1);
    }
    // The outer scope also sees the allocation made inside the inner one: 3 + 1 = 4.
    EXPECT_EQ (counter.count(), 4);
}

TEST (AllocationCounter, OtherThreadsCountOnlyInAnAllThreadsScope)
{
    OtherThread other;

    {
        AllocationCounter mine;
        other.allocateOnce();
        EXPECT_EQ (mine.count(), 0);
    }

    AllocationCounter all (AllocationCounter::Threads::allThreads);
    other.allocateOnce();
    EXPECT_EQ (all.count(), 1);
}
