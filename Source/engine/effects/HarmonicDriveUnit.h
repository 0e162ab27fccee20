#pragma once

#include "engine/effects/Ramp.h"

// A waveshaper that blends a tanh curve with an asymmetric one (even
// harmonics), anti-aliased with its first antiderivative, level-normalised and
// DC-blocked. The dry path is delayed by half a sample to line up with it.
class HarmonicDriveUnit
{
public:
    void prepare (double sampleRate);

    // amount in dB (0..24), character -1 (asymmetric) .. +1 (pure tanh), mix 0..1.
    void process (float* left, float* right, int numSamples, bool on,
                  float amountDb, float character, float mix) noexcept;

    // The antiderivative of the curve at v, with u the share of the tanh curve.
    static double shaperIntegral (double v, double u) noexcept;

    // The curve itself.
    static double shaper (double v, double u) noexcept;

private:
    struct Channel
    {
        float previousDriven = 0.0f;
        float previousDry = 0.0f;
        float dc = 0.0f;
    };

    float process (Channel& channel, float x, float drive, float u, float norm, float wet) noexcept;

    float dcCoefficient = 0.0f;
    Channel channels[2];
    Ramp onRamp, driveRamp, characterRamp, mixRamp;
};
