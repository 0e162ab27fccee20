#pragma once

#include "engine/effects/Ramp.h"

// Bit and sample-rate reduction: a sample-and-hold at the crush rate followed
// by rounding to 2^(bits - 1) levels.
class CrusherUnit
{
public:
    void prepare (double sampleRate);

    // bits 2..16, rate in Hz (at or above the sample rate every sample is
    // taken), mix 0..1. With mix at 0 and settled the unit does nothing.
    void process (float* left, float* right, int numSamples,
                  float bits, float rate, float mix) noexcept;

private:
    float sampleRate = 48000.0f;
    float holdPhase = 1.0f;
    float heldLeft = 0.0f;
    float heldRight = 0.0f;
    Ramp mixRamp, bitsRamp;
};
