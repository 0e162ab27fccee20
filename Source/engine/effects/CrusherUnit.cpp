/*
 * Holds one rounded stereo sample until the phase reaches 1, then takes the next, and blends the
 * held pair with the input by the smoothed mix.
 */
#include "engine/effects/CrusherUnit.h"

#include <algorithm>
#include <cmath>

void CrusherUnit::prepare (double newSampleRate)
{
    sampleRate = (float) newSampleRate;
    holdPhase = 1.0f; // the first sample after preparing is always taken
    heldLeft = heldRight = 0.0f;
    mixRamp.reset (newSampleRate, 0.03);
    bitsRamp.reset (newSampleRate, 0.03);
}

void CrusherUnit::process (float* left, float* right, int numSamples,
                           float bits, float rate, float mix) noexcept
{
    mixRamp.setTarget (mix);
    bitsRamp.setTarget (bits);
    if (mix <= 0.0f && mixRamp.isIdle())
        return;

    // 12 kHz at 48 kHz adds 0.25 a sample, so every fourth one is taken. The limit of 1 keeps the
    // phase from outgrowing the single subtraction below.
    const auto increment = std::min (rate / sampleRate, 1.0f);

    for (int i = 0; i < numSamples; ++i)
    {
        const auto g = mixRamp.next();
        // 8 bits give 128 steps per unit: 0.3 becomes 38 / 128 = 0.297.
        const auto levels = std::exp2 (bitsRamp.next() - 1.0f);
        holdPhase += increment;
        if (holdPhase >= 1.0f)
        {
            holdPhase -= 1.0f;
            heldLeft = std::round (levels * left[i]) / levels;
            heldRight = std::round (levels * right[i]) / levels;
        }

        left[i] += (heldLeft - left[i]) * g;
        right[i] += (heldRight - right[i]) * g;
    }
}
