// The quit signals in a process of their own (tests/child, mode "quit"):
// installing them in the test process would take its own SIGTERM and SIGINT.

#include <gtest/gtest.h>

#include "foundation/FileLog.h"
#include "support/IsolatedHome.h"
#include "support/TestChild.h"

#include <chrono>
#include <csignal>
#include <sys/wait.h>

namespace
{
using Clock = std::chrono::steady_clock;

struct QuitCase
{
    const char* name;
    std::vector<int> signals; // sent one after the other, the first once the child waits
    int deadlineMs;
    int quitMs; // how long the quit keeps the message thread
    bool endsNormally;
    double withinSeconds;
};

class QuitSignalsTest : public ::testing::TestWithParam<QuitCase>
{
protected:
    orvo::test::IsolatedHome home;
    juce::File logs = FileLog::defaultLogsFolder();

    juce::String logText() const { return logs.getChildFile ("orvo.log").loadFileAsString(); }

    bool waitForLog (const juce::String& text, int timeoutMs = 20000) const
    {
        for (int waited = 0; ! logText().contains (text); waited += 10)
        {
            if (waited >= timeoutMs)
                return false;
            juce::Thread::sleep (10);
        }
        return true;
    }
};
} // namespace

TEST_P (QuitSignalsTest, EndsAsAQuitOrAtOnce)
{
    const auto& c = GetParam();
    orvo::test::TestChild child ({ "quit", std::to_string (c.deadlineMs), std::to_string (c.quitMs) });
    ASSERT_TRUE (child.started());
    ASSERT_TRUE (waitForLog ("waiting for a quit signal"));
    const auto flag = logs.getChildFile ("running-" + child.pidText() + ".flag");
    ASSERT_TRUE (flag.existsAsFile());

    const auto sent = Clock::now();
    for (size_t i = 0; i < c.signals.size(); ++i)
    {
        if (i > 0)
        {
            ASSERT_TRUE (waitForLog ("quit requested"));
        }
        ::kill ((pid_t) child.pidText().getIntValue(), c.signals[i]);
    }
    const int status = child.wait();
    const double seconds = std::chrono::duration<double> (Clock::now() - sent).count();

    EXPECT_LT (seconds, c.withinSeconds);
    if (c.endsNormally)
    {
        ASSERT_TRUE (WIFEXITED (status)) << status;
        EXPECT_EQ (WEXITSTATUS (status), 0);
        EXPECT_FALSE (flag.existsAsFile());
        EXPECT_TRUE (logText().contains ("quit requested"));
    }
    else
    {
        // Ended as a hang is: by the signal, with the run flag left.
        ASSERT_TRUE (WIFSIGNALED (status)) << status;
        EXPECT_EQ (WTERMSIG (status), c.signals.back());
        EXPECT_TRUE (flag.existsAsFile());
    }
}

INSTANTIATE_TEST_SUITE_P (
    Signals, QuitSignalsTest,
    ::testing::Values (QuitCase { "SigtermQuits", { SIGTERM }, 10000, 0, true, 5.0 },
                       QuitCase { "SighupQuits", { SIGHUP }, 10000, 0, true, 5.0 },
                       QuitCase { "SigintQuits", { SIGINT }, 10000, 0, true, 5.0 },
                       QuitCase { "ASecondSignalEndsASlowQuitAtOnce", { SIGTERM, SIGHUP }, 10000, 5000, false, 4.0 },
                       QuitCase { "AQuitPastItsDeadlineEndsAtOnce", { SIGTERM }, 300, 5000, false, 4.0 }),
    [] (const auto& info) { return std::string (info.param.name); });
