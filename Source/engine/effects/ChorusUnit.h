#pragma once

#include "engine/effects/DelayLine.h"
#include "engine/effects/OnePole.h"
#include "engine/effects/Ramp.h"

// Stereo chorus with two counter-moving taps and an optional three-voice
// ensemble drawn from a mono line. Works in place on the mix buffers.
class ChorusUnit
{
public:
    // Sizes and zeroes the lines (the only allocation) and resets the ramps.
    // The LFO phases and low-pass states carry on from where they were.
    void prepare (double sampleRate);

    // rate in Hz, depth and mix 0..1; ensemble blends the mono-line voices in
    // over 50 ms.
    void process (float* left, float* right, int numSamples,
                  float rate, float depth, float mix, bool ensemble) noexcept;

private:
    float sampleRate = 48000.0f;
    DelayLine leftLine, rightLine, midLine;
    float mainPhase = 0.0f;
    float slowPhase = 0.0f;
    float vibratoPhase = 0.0f;
    OnePole leftLowpass, rightLowpass;
    float lowpassCoefficient = 0.0f;
    Ramp mixRamp, depthRamp, ensembleRamp;
};
