/*
 * Counts the detached threads of the moment features and holds up JUCE's shut-down until the count
 * is back at zero or a time limit passes. A token adds one to a shared atomic, and the deleter of
 * its last copy takes one off. Making a token also puts a single waiter object among JUCE's
 * shut-down objects, whose destructor polls the count. Threads must therefore take their token
 * before they start.
 */
#include "recording/MomentThreads.h"

#include <atomic>
#include <mutex>
#include <system_error>
#include <thread>

#include <pthread.h>

#include <juce_events/juce_events.h>

#include "platform/MomentVideo.h"

namespace
{
std::atomic<int> counted { 0 };

// Deleted by JUCE's shut-down; made again by the next token after it.
class ShutdownWait final : public juce::DeletedAtShutdown
{
public:
    ~ShutdownWait() override;
};

std::mutex waiterLock;
ShutdownWait* waiter = nullptr;

ShutdownWait::~ShutdownWait()
{
    {
        // The lock covers just the pointer, not the wait below: a job asking for another token
        // meanwhile would otherwise block in ensureWaiter.
        const std::lock_guard<std::mutex> hold (waiterLock);
        if (waiter == this)
            waiter = nullptr;
    }
    const bool someRan = MomentThreads::running() > 0;
    MomentThreads::waitForAll (MomentThreads::shutdownWaitMs, true);
    // A thread that dropped its token still returns through our module's
    // code (JUCE's thread end among it): give it that moment.
    if (someRan)
        std::this_thread::sleep_for (std::chrono::milliseconds (50));
}

void ensureWaiter()
{
    const std::lock_guard<std::mutex> hold (waiterLock);
    if (waiter == nullptr)
        waiter = new ShutdownWait();
}
} // namespace

namespace MomentThreads
{
std::shared_ptr<void> token()
{
    ensureWaiter();
    counted.fetch_add (1);
    // The pointer is null, yet the shared_ptr still owns a control block, so the deleter runs when
    // the last copy goes. Test use by the count, not by comparing the token with null.
    return std::shared_ptr<void> (nullptr, [] (void*) { counted.fetch_sub (1); });
}

bool launch (std::function<void()> job)
{
    try
    {
        std::thread ([job = std::move (job), counted = token()]() mutable
                     {
                         pthread_setname_np (pthread_self(), "Orvo moment job");
                         job();
                         // Destroys what the job captured while the token still counts this
                         // thread.
                         job = nullptr;
                     })
            .detach();
        return true;
    }
    catch (const std::system_error&)
    {
        // The closure has been destroyed by now, and its token with it, so the count is back where
        // it was.
        return false;
    }
}

int running() noexcept
{
    return counted.load();
}

bool waitForAll (int timeoutMs, bool stopVideo)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds (timeoutMs);
    for (;;)
    {
        // The count is looked at before the deadline, so a timeout of 0 still gives true when
        // nothing runs.
        if (running() == 0)
            return true;
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        if (stopVideo)
            Platform::cancelMomentVideo();
        std::this_thread::sleep_for (std::chrono::milliseconds (5));
    }
}
} // namespace MomentThreads
