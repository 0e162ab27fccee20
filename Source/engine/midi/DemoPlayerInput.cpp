// The loaders: message thread, writing only while the input block is not ready.
#include "engine/midi/DemoPlayer.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace
{
// Not-a-number times sort last, so that the orderings stay strict weak ones.
template <typename T>
T timeKey (T t) noexcept
{
    return std::isnan (t) ? std::numeric_limits<T>::infinity() : t;
}

bool pointBefore (const DemoGesturePoint& a, const DemoGesturePoint& b) noexcept
{
    if (a.controller != b.controller)
        return a.controller < b.controller;
    return timeKey (a.time) < timeKey (b.time);
}

// Stable; short gesture lists are sorted in place without a scratch buffer.
template <typename It, typename Less>
void stableSort (It first, It last, Less less)
{
    if (last - first > 32)
    {
        std::stable_sort (first, last, less);
        return;
    }

    for (auto i = first; i != last; ++i)
        for (auto j = i; j != first && less (*j, *(j - 1)); --j)
            std::iter_swap (j, j - 1);
}
} // namespace

bool DemoPlayer::loadRecording (const std::vector<DemoNote>& newNotes,
                                const std::vector<DemoGesturePoint>& newPoints)
{
    if (input.ready.load (std::memory_order_acquire))
        return false;

    input.inNoteCount = (int) std::min (newNotes.size(), (size_t) maxNotes);
    std::copy_n (newNotes.begin(), input.inNoteCount, input.inNotes.begin());

    input.inPointCount = (int) std::min (newPoints.size(), (size_t) maxPoints);
    std::copy_n (newPoints.begin(), input.inPointCount, input.inPoints.begin());
    stableSort (input.inPoints.begin(), input.inPoints.begin() + input.inPointCount, pointBefore);

    input.queueMode = false;
    input.ready.store (true, std::memory_order_release);
    return true;
}

bool DemoPlayer::loadQueue (std::vector<DemoQueueEvent>&& events, double length, double quantum,
                            float yieldSeconds, int repeatMode)
{
    if (input.ready.load (std::memory_order_acquire))
    {
        std::vector<DemoQueueEvent>().swap (events);
        return false;
    }

    // The half the audio thread does not play; what it held is freed here.
    const int target = 1 - input.playingQueue;
    input.queues[(size_t) target] = std::move (events);
    input.nextQueue = target;

    auto& queue = input.queues[(size_t) target];
    std::stable_sort (queue.begin(), queue.end(), [] (const DemoQueueEvent& a, const DemoQueueEvent& b) {
        return timeKey (a.start) < timeKey (b.start);
    });

    input.queueLength = length >= 0.25 ? length : 0.25;
    input.queueFade = (quantum > 0.05 && quantum < input.queueLength) ? quantum : input.queueLength;
    input.queueWindow = yieldSeconds > 0.0f ? yieldSeconds : 0.0f;
    input.queueRepeat = repeatMode;

    input.queueMode = true;
    input.ready.store (true, std::memory_order_release);
    return true;
}

void DemoPlayer::requestStop() noexcept
{
    // `queueMode` is stable while `ready` is set: only a loader writes it,
    // and only while `ready` is clear.
    if (input.ready.load (std::memory_order_acquire) && input.queueMode)
        haltQueueRequest.store (true);
    stopRequest.store (true);
}
