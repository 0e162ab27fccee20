#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

namespace orvo::test
{
// Ends the test process with a message when the scope it guards is still
// running at its deadline, so that input which makes the code under test
// loop for ever fails the run instead of stalling it.
class Watchdog
{
public:
    explicit Watchdog (std::string whatToGuard, std::chrono::seconds limit = std::chrono::seconds (20))
        : what (std::move (whatToGuard)),
          guard ([this, limit]
                 {
                     std::unique_lock<std::mutex> lock (mutex);
                     if (! done.wait_for (lock, limit, [this] { return finished; }))
                     {
                         std::fprintf (stderr, "watchdog: %s did not return within %d s\n", what.c_str(),
                                       static_cast<int> (limit.count()));
                         std::fflush (stderr);
                         std::_Exit (3);
                     }
                 })
    {
    }

    ~Watchdog()
    {
        {
            const std::lock_guard<std::mutex> lock (mutex);
            finished = true;
        }
        done.notify_one();
        guard.join();
    }

    Watchdog (const Watchdog&) = delete;
    Watchdog& operator= (const Watchdog&) = delete;

private:
    std::string what;
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
    std::thread guard;
};
} // namespace orvo::test
