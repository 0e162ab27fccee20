#include "platform/QuitSignals.h"

#include <juce_events/juce_events.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <semaphore.h>
#include <thread>
#include <unistd.h>
#include <utility>

namespace
{
constexpr int quitSignals[] = { SIGTERM, SIGHUP, SIGINT };

// What the handler touches: a pipe, a semaphore and a lock-free atomic,
// all safe inside a signal handler.
int wakePipe[2] = { -1, -1 };
sem_t quitStarted;
std::atomic<int> firstSignal { 0 };
static_assert (std::atomic<int>::is_always_lock_free);

std::atomic<bool> installed { false };
std::function<void()> quitRequest; // message thread

// The signal's own default action, as if nobody had taken it: the process
// ends by that signal and leaves its run flag behind.
void endBy (int signal) noexcept
{
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset (&action.sa_mask);
    sigaction (signal, &action, nullptr);
    kill (getpid(), signal);
}

void onQuitSignal (int signal)
{
    const int savedErrno = errno;

    int none = 0;
    if (firstSignal.compare_exchange_strong (none, signal))
    {
        const char wake = 1;
        [[maybe_unused]] const auto written = write (wakePipe[1], &wake, 1);
        sem_post (&quitStarted);
    }
    else
    {
        endBy (signal);
    }

    errno = savedErrno;
}

// Waits for the first signal, then gives the quit its time.
void watchQuit (std::chrono::milliseconds deadline)
{
    while (sem_wait (&quitStarted) != 0)
    {
    }
    std::this_thread::sleep_for (deadline);
    endBy (firstSignal.load());
}

void takeWake (int fd)
{
    char drained[16];
    while (read (fd, drained, sizeof (drained)) > 0)
    {
    }

    if (auto request = std::exchange (quitRequest, {}))
        request();
}
} // namespace

bool Platform::installQuitSignals (std::function<void()> onQuit, std::chrono::milliseconds deadline)
{
    if (installed.exchange (true))
        return false;

    if (pipe2 (wakePipe, O_CLOEXEC | O_NONBLOCK) != 0 || sem_init (&quitStarted, 0, 0) != 0)
        return false;

    quitRequest = std::move (onQuit);
    juce::LinuxEventLoop::registerFdCallback (wakePipe[0], takeWake);
    std::thread (watchQuit, deadline).detach();

    struct sigaction action {};
    action.sa_handler = onQuitSignal;
    sigemptyset (&action.sa_mask);
    action.sa_flags = SA_RESTART;

    bool allTaken = true;
    for (const int signal : quitSignals)
        allTaken = sigaction (signal, &action, nullptr) == 0 && allTaken;
    return allTaken;
}
