#pragma once

#include <functional>
#include <memory>

// The threads of the moment features that may outlive the editor that
// started them: moment jobs, video runs and MP4 writers. Their code lives in
// the plug-in's module, so the module must not be unloaded while one runs.
// The first token made puts a waiter among JUCE's shut-down objects; when
// JUCE shuts down (the host's last instance is gone, before the module may
// be unloaded), it asks a running video to stop and waits, a few seconds at
// most, until every counted thread has ended.
namespace MomentThreads
{
// Counts one running thread for as long as any copy of the token lives.
// Make it before the thread starts and let the thread drop it as the last
// thing it does.
std::shared_ptr<void> token();

// Runs job on a new detached thread ("Orvo moment job") that holds a token
// until job has returned and been destroyed. False, and job dropped, when
// no thread could be started. (JUCE 7's Thread::launch deletes its thread
// object while the starting thread still holds that object's lock.)
bool launch (std::function<void()> job);

// How many threads are counted now.
int running() noexcept;

// Waits until no thread is counted, at most timeoutMs; with stopVideo it
// raises the video cancel flag meanwhile, again and again, since a run
// clears it as it starts. True when none runs.
bool waitForAll (int timeoutMs, bool stopVideo);

// How long JUCE's shut-down waits.
constexpr int shutdownWaitMs = 4000;
} // namespace MomentThreads
