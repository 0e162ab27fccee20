/*
 * Tracks the louder channel's peak, derives a wanted gain change in dB from it, glides
 * gainChangeDb towards that and scales both channels alike, which keeps the stereo image still.
 * Switched off, the unit glides back to 0 dB and then leaves the audio alone.
 */
#include "engine/effects/ExpanderUnit.h"

#include <algorithm>
#include <cmath>

void ExpanderUnit::prepare (double newSampleRate)
{
    sampleRate = (float) newSampleRate;
    envelope = 0.0f;
    gainChangeDb = 0.0f;
    decay = std::exp (-1.0f / (sampleRate * 0.01f));
}

void ExpanderUnit::process (float* left, float* right, int numSamples, bool on,
                            float thresholdDb, float ratio, float rangeDb,
                            float attackSeconds, float releaseSeconds) noexcept
{
    if (! on && gainChangeDb >= 0.0f)
        return;

    const auto attack = 1.0f - std::exp (-1.0f / (sampleRate * attackSeconds));
    const auto release = 1.0f - std::exp (-1.0f / (sampleRate * releaseSeconds));

    for (int i = 0; i < numSamples; ++i)
    {
        envelope = std::max (envelope * decay, std::max (std::abs (left[i]), std::abs (right[i])));

        if (on)
        {
            const auto level = 20.0f * std::log10 (std::max (envelope, 0.000001f));
            const auto depth = std::max ((thresholdDb - level) * (ratio - 1.0f), 0.0f);
            const auto target = -std::min (depth, rangeDb);
            // At a threshold of -40 dB, ratio 2 and a level of -50 dB, the target is -10 dB if the
            // range allows it. Attack applies while the gain rises, release while it falls.
            gainChangeDb += (target - gainChangeDb) * (gainChangeDb < target ? attack : release);
        }
        else
        {
            gainChangeDb += (0.0f - gainChangeDb) * attack;
            // The glide alone only creeps towards 0; the snap lets the early return take over.
            if (gainChangeDb > -0.001f)
                gainChangeDb = 0.0f;
        }

        const auto gain = std::pow (10.0f, gainChangeDb / 20.0f);
        left[i] *= gain;
        right[i] *= gain;
    }
}
