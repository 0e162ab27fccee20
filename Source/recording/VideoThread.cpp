#include "recording/VideoThread.h"

#include <juce_events/juce_events.h>

#include "recording/MomentThreads.h"

VideoThread::VideoThread (std::function<void()> j)
    : juce::Thread ("Orvo video", stackBytes), job (std::move (j)), running (MomentThreads::token())
{
}

VideoThread::~VideoThread() = default;

void VideoThread::run()
{
    jassert (job != nullptr);
    if (job != nullptr)
        job();
    job = nullptr;

    // Deleted on the message thread once this thread has returned, also when
    // JUCE shuts down and drops the message instead of delivering it.
    struct Reaper
    {
        VideoThread* thread;
        ~Reaper()
        {
            if (juce::Thread::getCurrentThread() == thread)
                return; // no message loop to post to: nothing can wait here
            thread->waitForThreadToExit (-1);
            delete thread;
        }
    };
    auto counted = std::move (running);
    std::shared_ptr<Reaper> reaper (new Reaper { this });
    juce::MessageManager::callAsync ([reaper = std::move (reaper)] {});
}

bool launchVideoThread (std::function<void()> job)
{
    auto thread = std::make_unique<VideoThread> (std::move (job));
    if (! thread->startThread())
        return false;
    thread.release();
    return true;
}
