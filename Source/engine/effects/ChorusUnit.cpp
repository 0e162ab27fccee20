/*
 * Writes each input sample to a left, a right and a mono delay line, then reads them back at
 * delays moved by sine LFOs. The left and right lines give the plain chorus; three taps of the
 * mono line replace it as the ensemble ramp rises. Either way the wet signal goes through a 7 kHz
 * low-pass and is mixed with the dry input.
 */
#include "engine/effects/ChorusUnit.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr float twoPi = 6.28318530717958647f;

// One subtraction is enough as long as an increment stays below a whole cycle.
float wrapUnit (float phase) noexcept
{
    return phase >= 1.0f ? phase - 1.0f : phase;
}
}

void ChorusUnit::prepare (double newSampleRate)
{
    sampleRate = (float) newSampleRate;
    // 30 ms leaves room to spare: the longest delay read below is 12 ms, at full depth.
    const auto length = (int) (sampleRate * 0.03f) + 2;
    leftLine.setSize (length);
    rightLine.setSize (length);
    midLine.setSize (length);
    lowpassCoefficient = OnePole::coefficient (7000.0f, sampleRate);
    mixRamp.reset (newSampleRate, 0.03);
    depthRamp.reset (newSampleRate, 0.03);
    ensembleRamp.reset (newSampleRate, 0.05);
}

void ChorusUnit::process (float* left, float* right, int numSamples,
                          float rate, float depth, float mix, bool ensemble) noexcept
{
    mixRamp.setTarget (mix);
    depthRamp.setTarget (depth);
    ensembleRamp.setTarget (ensemble ? 1.0f : 0.0f);

    const auto increment = rate / sampleRate;
    const auto vibratoIncrement = 6.0f / sampleRate;
    const auto baseDelay = 0.007f * sampleRate;

    for (int i = 0; i < numSamples; ++i)
    {
        const auto inL = left[i];
        const auto inR = right[i];
        leftLine.write (inL);
        rightLine.write (inR);
        midLine.write ((inL + inR) * 0.5f);

        const auto h = mixRamp.next();
        const auto o = depthRamp.next();
        const auto u = ensembleRamp.next();

        const auto sweep = o * 0.005f * sampleRate;
        const auto d = 0.5f * std::sin (twoPi * mainPhase);
        mainPhase = wrapUnit (mainPhase + increment);

        // The two sides mirror each other around 9.5 ms at full depth: when left reads at 12 ms,
        // right reads at 7 ms. The floor of 1 is the sample just written; a delay of 0 would land
        // on the oldest one in the line.
        auto k = leftLine.read (std::max ((0.5f + d) * sweep + baseDelay, 1.0f));
        auto q = rightLine.read (std::max ((0.5f - d) * sweep + baseDelay, 1.0f));

        // The ensemble's phases run on even while it is off, so that switching
        // it on joins a moving chorus rather than a frozen one.
        slowPhase = wrapUnit (slowPhase + increment);
        vibratoPhase = wrapUnit (vibratoPhase + vibratoIncrement);

        if (u > 0.0f)
        {
            float taps[3];
            for (int t = 0; t < 3; ++t)
            {
                const auto offset = (float) t / 3.0f;
                // Each voice swings around 6 ms, by up to 0.35 ms at 6 Hz and 2.5 ms at the chorus
                // rate, a third of a cycle from the next voice.
                const auto delay = sampleRate * (o * (0.00035f * std::sin (twoPi * (vibratoPhase + offset))
                                                      + 0.0025f * std::sin (twoPi * (slowPhase + offset)))
                                                 + 0.006f);
                taps[t] = midLine.read (std::max (delay, 1.0f));
            }
            // Tap 1 is shared by both sides, taps 0 and 2 belong to one each. Dividing by the
            // weights' sum, 1.25, keeps the level of a single tap.
            q += ((taps[2] + 0.25f * taps[1]) / 1.25f - q) * u;
            k += ((taps[0] + 0.25f * taps[1]) / 1.25f - k) * u;
        }

        const auto wetL = leftLowpass.process (k, lowpassCoefficient);
        const auto wetR = rightLowpass.process (q, lowpassCoefficient);
        // Full mix gives 0.6 dry and 0.8 wet, whose squares add up to 1; mix 0 returns the input
        // unchanged.
        left[i] = wetL * h * 0.8f + (1.0f - 0.4f * h) * inL;
        right[i] = wetR * h * 0.8f + (1.0f - 0.4f * h) * inR;
    }
}
