/*
 * Sends each channel through six first-order all-pass stages whose corner an LFO sweeps, and mixes
 * the result with the input; notches form where the two cancel. Each channel feeds its last output
 * back into its own chain, and both share one phase and the three ramps.
 */
#include "engine/effects/PhaserUnit.h"

#include <algorithm>
#include <cmath>

void PhaserUnit::prepare (double newSampleRate)
{
    for (auto& channel : channels)
        channel = {};

    sampleRate = (float) newSampleRate;
    mixRamp.reset (newSampleRate, 0.05);
    depthRamp.reset (newSampleRate, 0.05);
    feedbackRamp.reset (newSampleRate, 0.05);
}

void PhaserUnit::process (float* left, float* right, int numSamples,
                          float rate, float depth, float feedback, float mix) noexcept
{
    mixRamp.setTarget (mix);
    depthRamp.setTarget (depth);
    feedbackRamp.setTarget (feedback);

    const auto increment = rate / sampleRate;

    if (mix <= 0.0f && mixRamp.isIdle())
    {
        // The skipped samples are added in one go, so the sweep resumes where it would have been.
        phase = std::fmod (phase + increment * (float) numSamples, 1.0f);
        return;
    }

    constexpr float twoPi = 6.28318530717958647f;
    constexpr float pi = 3.14159265358979324f;
    const auto highestSweep = 0.45f * sampleRate;
    float* const buffers[2] = { left, right };

    for (int i = 0; i < numSamples; ++i)
    {
        const auto g = mixRamp.next();
        const auto dep = depthRamp.next();
        const auto fb = feedbackRamp.next();
        phase += increment;
        if (phase >= 1.0f)
            phase -= 1.0f;

        for (int j = 0; j < 2; ++j)
        {
            auto& channel = channels[j];
            const auto s = std::sin (twoPi * (phase + 0.25f * (float) j));
            // At full depth the sweep runs from 180 Hz up to 180 * 2^5.2, about 6.6 kHz; at depth
            // 0 it rests at 180 Hz.
            const auto sweep = 180.0f * std::exp2 ((0.5f * s + 0.5f) * dep * 5.2f);
            // The limit stays below half the sample rate, where tan would blow up.
            const auto t = std::tan (pi * std::min (sweep, highestSweep) / sampleRate);
            const auto a = (t - 1.0f) / (t + 1.0f);
            channel.coefficient = a;

            const auto in = buffers[j][i];
            // tanh keeps the feedback within -1 to 1, so the loop cannot run away.
            auto x = in + std::tanh (fb * channel.lastOut);
            for (auto& state : channel.stages)
            {
                // An all-pass with a single state: it turns the phase and leaves the level alone.
                const auto y = a * x + state;
                state = x - a * y;
                x = y;
            }
            channel.lastOut = x;
            // Full mix means equal halves of wet and dry, where the notches are deepest.
            buffers[j][i] = x * 0.5f * g + (1.0f - 0.5f * g) * in;
        }
    }
}
