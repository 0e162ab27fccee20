#pragma once

#include "services/HttpFetch.h"

#include <juce_core/juce_core.h>

#include <mutex>

// A worker of the online services that runs one HTTP exchange. Owners end it
// with finish() in their destructors: the exchange is cut short first, so the
// thread ends within about a second instead of sitting out a connection
// time-out (past which JUCE would kill it inside libcurl, with the message
// thread blocked meanwhile).
class ServiceThread : public juce::Thread
{
public:
    explicit ServiceThread (const juce::String& threadName) : juce::Thread (threadName) {}

    void run() final
    {
        // JUCE waits for a thread by polling; handing the end of the run over
        // through this lock makes it visible to ThreadSanitizer too.
        const std::lock_guard<std::mutex> running (runLock);
        exchange();
    }

protected:
    // The thread's work; fetch is the exchange that finish() cancels.
    virtual void exchange() = 0;

    void finish (int timeoutMs)
    {
        signalThreadShouldExit();
        fetch.cancel();
        if (stopThread (timeoutMs))
        {
            const std::lock_guard<std::mutex> ended (runLock);
        }
    }

    HttpFetch fetch;

private:
    std::mutex runLock;
};
