#pragma once

#include <functional>
#include <memory>

#include <juce_core/juce_core.h>

// "Orvo video": a named thread with an 8 MiB stack that runs one function
// (a video render or the delivery of a saved video) and is deleted on the
// message thread once it has ended.
class VideoThread final : public juce::Thread
{
public:
    static constexpr size_t stackBytes = 0x800000;

    explicit VideoThread (std::function<void()> job);
    ~VideoThread() override;

    void run() override;

private:
    std::function<void()> job;
    std::shared_ptr<void> running;

    JUCE_DECLARE_NON_COPYABLE (VideoThread)
};

// Runs job on a new VideoThread; returns at once. False, and job dropped
// without running, when no thread could be started.
bool launchVideoThread (std::function<void()> job);
