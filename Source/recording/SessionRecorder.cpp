#include "recording/SessionRecorder.h"

#include <atomic>

int SessionRecorder::removeLeftovers ([[maybe_unused]] bool standalone)
{
    static std::atomic<bool> swept { false };
    if (swept.exchange (true))
        return 0;

    return 0;
}
