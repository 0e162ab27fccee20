#pragma once

#include "engine/effects/Ramp.h"

// Width (mid/side) and balance. Settled at width 1 and balance 0 it does
// nothing at all.
class StereoImageUnit
{
public:
    void prepare (double sampleRate);

    // width 0 (mono) .. 2 (doubled side), balance -1 (right lowered to
    // silence at -1) .. +1 (left lowered).
    void process (float* left, float* right, int numSamples, float width, float balance) noexcept;

private:
    Ramp widthRamp, balanceRamp;
};
