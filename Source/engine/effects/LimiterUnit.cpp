/*
 * Measures each incoming peak, works out the gain it needs, and applies that gain to samples
 * delayed by the look-ahead, so the reduction is under way before the peak comes out. targetGain
 * drops at once and is held, then recovers; smoothedGain follows it and is what the audio gets.
 * Detection and delay run even when the unit is off, so switching on finds a current gain.
 */
#include "engine/effects/LimiterUnit.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr float ceiling = 0.891f;

// Transparent up to 0.6, then bends towards 1.0.
float softCeiling (float x) noexcept
{
    const auto magnitude = std::abs (x);
    if (magnitude <= 0.6f)
        return x;
    // The slope is 1 on both sides of 0.6, so the bend has no corner. An input of 1.0 gives about
    // 0.905.
    return std::copysign (0.6f + 0.4f * std::tanh ((magnitude - 0.6f) / 0.4f), x);
}
}

int LimiterUnit::prepare (double sampleRate)
{
    // At 48 kHz this is 72 samples. The minimum of 1 keeps the rings from being empty.
    lookahead = (int) std::round (sampleRate * 0.0015);
    if (lookahead < 2)
        lookahead = 1;

    leftRing.assign ((size_t) lookahead, 0.0f);
    rightRing.assign ((size_t) lookahead, 0.0f);
    writeIndex = 0;
    holdCounter = 0;
    smoothedGain = 1.0f;
    targetGain = 1.0f;
    release = 1.0f - std::exp (-1.0f / ((float) sampleRate * 0.08f));
    // The time constant is a quarter of the look-ahead, so about 98% of a drop is done when the
    // peak is read out.
    attack = 1.0f - std::exp (-1.0f / ((float) lookahead * 0.25f));
    onRamp.reset (sampleRate, 0.05);
    return lookahead;
}

void LimiterUnit::reset() noexcept
{
    std::fill (leftRing.begin(), leftRing.end(), 0.0f);
    std::fill (rightRing.begin(), rightRing.end(), 0.0f);
    writeIndex = 0;
    holdCounter = 0;
    smoothedGain = 1.0f;
    targetGain = 1.0f;
}

void LimiterUnit::process (float* left, float* right, int numSamples, bool on) noexcept
{
    onRamp.setTarget (on ? 1.0f : 0.0f);

    for (int i = 0; i < numSamples; ++i)
    {
        const auto inL = left[i];
        const auto inR = right[i];
        const auto peak = std::max (std::abs (inL), std::abs (inR));
        // A peak of 1.782 asks for a gain of 0.5.
        const auto wanted = peak > ceiling ? ceiling / peak : 1.0f;

        if (wanted <= targetGain)
        {
            // An equal or louder peak renews the hold, which keeps the gain down until the delayed
            // peak reaches the output.
            holdCounter = lookahead;
            targetGain = wanted;
        }
        else
        {
            // The count stops at 0 so that hours of steady signal cannot wrap it.
            if (holdCounter > 0)
                --holdCounter;
            if (holdCounter <= 0)
                targetGain = std::min (1.0f, targetGain + (1.0f - targetGain) * release * 8.0f);
        }

        smoothedGain += (targetGain - smoothedGain) * (targetGain < smoothedGain ? attack : release);

        // Reading before writing makes the delay exactly lookahead samples; the other order would
        // shorten it to nothing when the ring holds one sample.
        const auto dL = leftRing[(size_t) writeIndex];
        const auto dR = rightRing[(size_t) writeIndex];
        leftRing[(size_t) writeIndex] = inL;
        rightRing[(size_t) writeIndex] = inR;
        if (++writeIndex >= lookahead)
            writeIndex = 0;

        // Only while the on ramp moves are both paths needed.
        const auto m = onRamp.next();
        if (m >= 1.0f)
        {
            // The smoothed gain may not have quite arrived at the peak, so the clamp enforces the
            // ceiling.
            left[i] = std::clamp (smoothedGain * dL, -ceiling, ceiling);
            right[i] = std::clamp (smoothedGain * dR, -ceiling, ceiling);
        }
        else if (m <= 0.0f)
        {
            left[i] = softCeiling (dL);
            right[i] = softCeiling (dR);
        }
        else
        {
            left[i] = (1.0f - m) * softCeiling (dL) + m * std::clamp (smoothedGain * dL, -ceiling, ceiling);
            right[i] = (1.0f - m) * softCeiling (dR) + m * std::clamp (smoothedGain * dR, -ceiling, ceiling);
        }
    }
}
