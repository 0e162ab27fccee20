#pragma once

#include <csignal>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <vector>

#include <juce_core/juce_core.h>

extern char** environ;

namespace orvo::test
{
// A helper process of the tests (tests/child), started with the given mode
// and arguments. It inherits the test's environment, so its home is the
// test's isolated home. Killed and reaped when the object goes.
class TestChild
{
public:
    explicit TestChild (std::vector<std::string> arguments)
    {
        arguments.insert (arguments.begin(), ORVO_TEST_CHILD);
        std::vector<char*> argv;
        for (auto& a : arguments)
            argv.push_back (a.data());
        argv.push_back (nullptr);
        if (posix_spawn (&pid, ORVO_TEST_CHILD, nullptr, nullptr, argv.data(), environ) != 0)
            pid = -1;
    }

    ~TestChild()
    {
        if (pid > 0 && ! reaped)
        {
            ::kill (pid, SIGKILL);
            wait();
        }
    }

    bool started() const { return pid > 0; }
    juce::String pidText() const { return juce::String ((int) pid); }

    void kill() { ::kill (pid, SIGKILL); }

    // The wait status once the child has ended.
    int wait()
    {
        if (! reaped && ::waitpid (pid, &status, 0) == pid)
            reaped = true;
        return status;
    }

    TestChild (const TestChild&) = delete;
    TestChild& operator= (const TestChild&) = delete;

private:
    pid_t pid = -1;
    int status = 0;
    bool reaped = false;
};
} // namespace orvo::test
