#pragma once

#include "engine/effects/Ramp.h"

#include <vector>

// Output limiter with a 1.5 ms look-ahead and a ceiling of 0.891 (about
// -1 dBFS). Off, it still delays by the same amount and soft-clips above 0.6,
// so switching it never shifts the timing.
class LimiterUnit
{
public:
    // Sizes the look-ahead (the only allocation) and returns it in samples:
    // the signal is delayed by exactly this much, on or off.
    int prepare (double sampleRate);

    void process (float* left, float* right, int numSamples, bool on) noexcept;

    // Clears the look-ahead and the gain state; keeps the size and settings.
    void reset() noexcept;

    int getLookahead() const noexcept { return lookahead; }

private:
    // One ring of exactly lookahead samples per channel: each sample is read
    // out just before the new one takes its slot.
    std::vector<float> leftRing, rightRing;
    int writeIndex = 0;
    int lookahead = 1;
    int holdCounter = 0;
    float smoothedGain = 1.0f;
    float targetGain = 1.0f;
    float attack = 1.0f;
    float release = 1.0f;
    Ramp onRamp;
};
