#pragma once

#include <juce_core/juce_core.h>

// Plays a finished take back into the output. Its reader thread "Orvo take"
// is built with the processor and started only when listening begins.
class TakePlayer : public juce::Thread
{
public:
    static constexpr int stopTimeoutMs = 2000;

    TakePlayer();
    ~TakePlayer() override;

    void run() override;
};
