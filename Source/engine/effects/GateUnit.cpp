/*
 * Follows the stereo peak, turns it into an open or closed state and glides one shared gain
 * towards 1 or the floor. Between the two thresholds both the state and the hold count stay as
 * they are.
 */
#include "engine/effects/GateUnit.h"

#include <algorithm>
#include <cmath>

void GateUnit::prepare (double newSampleRate)
{
    sampleRate = (float) newSampleRate;
    envelope = 0.0f;
    gain = 1.0f;
    holdCounter = 0;
    open = true;
    decay = std::exp (-1.0f / (sampleRate * 0.01f));
    opening = 1.0f - std::exp (-1.0f / (sampleRate * 0.001f));
}

void GateUnit::process (float* left, float* right, int numSamples, bool on,
                        float thresholdDb, float rangeDb, float holdSeconds, float releaseSeconds) noexcept
{
    if (! on && gain >= 1.0f)
    {
        openFlag.exchange (false);
        return;
    }

    const auto openThreshold = thresholdDb > -100.0f ? std::pow (10.0f, thresholdDb / 20.0f) : 0.0f;
    // 0.63 is about 4 dB down. If the open threshold is 0 this is 0 too, and the envelope cannot
    // fall below it, so an open gate stays open.
    const auto closeThreshold = 0.63f * openThreshold;
    const auto floorGain = rangeDb < 79.0f ? std::pow (10.0f, -rangeDb / 20.0f) : 0.0f;
    const auto holdSamples = (int) (sampleRate * holdSeconds);
    // exp (-4.6) is about 0.01, so 99% of the way to the floor is covered in releaseSeconds.
    const auto closing = 1.0f - std::exp (-4.6f / (sampleRate * releaseSeconds));

    for (int i = 0; i < numSamples; ++i)
    {
        envelope = std::max (envelope * decay, std::max (std::abs (left[i]), std::abs (right[i])));
        if (envelope > openThreshold)
        {
            open = true;
            holdCounter = holdSamples;
        }
        else if (envelope < closeThreshold)
        {
            if (holdCounter > 0)
                --holdCounter;
            else
                open = false;
        }

        const auto target = on && ! open ? floorGain : 1.0f;
        gain += (target - gain) * (target > gain ? opening : closing);
        // Landing on exactly 1 is what lets a switched-off gate reach the early return.
        if (gain > 0.9999f && target >= 1.0f)
            gain = 1.0f;

        left[i] *= gain;
        right[i] *= gain;
    }

    openFlag.exchange (on && open);
}
