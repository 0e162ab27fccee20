/*
 * Drives each sample into a blended curve, averages that curve between neighbouring samples
 * through its antiderivative, then levels, DC-blocks and mixes the result with the dry signal. The
 * per-sample method needs the previous driven and dry samples, so each channel keeps its own
 * state, while both share the four ramps.
 */
#include "engine/effects/HarmonicDriveUnit.h"

#include <cmath>
#include <initializer_list>

void HarmonicDriveUnit::prepare (double sampleRate)
{
    dcCoefficient = (float) (1.0 - std::exp (-2.0 * 3.14159265358979324 * 5.0 / sampleRate));
    channels[0] = channels[1] = {};
    // The start values go in before reset, which jumps to whatever target is set.
    onRamp.setCurrentAndTarget (0.0f);
    driveRamp.setCurrentAndTarget (1.0f);
    characterRamp.setCurrentAndTarget (0.0f);
    mixRamp.setCurrentAndTarget (1.0f);
    for (auto* ramp : { &onRamp, &driveRamp, &characterRamp, &mixRamp })
        ramp->reset (sampleRate, 0.02);
}

double HarmonicDriveUnit::shaper (double v, double u) noexcept
{
    return u * std::tanh (v) + (1.0 - u) * (v + 0.6 * v * v / (1.0 + v * v));
}

double HarmonicDriveUnit::shaperIntegral (double v, double u) noexcept
{
    const auto magnitude = std::abs (v);
    // This equals log (cosh (v)), the integral of tanh, written so that a large v cannot overflow
    // the exponential.
    const auto logCosh = magnitude + std::log (0.5 * std::exp (-2.0 * magnitude) + 0.5);
    return u * logCosh + (1.0 - u) * (0.6 * (v - std::atan (v)) + 0.5 * v * v);
}

// The antiderivative difference is taken in double: in float, two nearby
// values of F near 100 lose most of their digits, and the quotient turns to
// noise on slowly moving loud signals.
float HarmonicDriveUnit::process (Channel& channel, float x, float drive, float u, float norm, float wet) noexcept
{
    // If the two driven samples nearly coincide the quotient tends to 0/0, so the curve at their
    // midpoint stands in for it.
    const auto x1 = (double) (x * drive);
    const auto x0 = (double) channel.previousDriven;
    const auto shaped = std::abs (x1 - x0) >= 0.00001
                            ? (shaperIntegral (x1, u) - shaperIntegral (x0, u)) / (x1 - x0)
                            : shaper ((x1 + x0) * 0.5, u);
    const auto y = (float) shaped * norm;
    channel.dc += (y - channel.dc) * dcCoefficient;
    // Averaging two samples gives the half-sample delay that the antiderivative method also has;
    // without it the mix would comb-filter the treble.
    const auto dry = (x + channel.previousDry) * 0.5f;
    channel.previousDriven = (float) x1;
    channel.previousDry = x;
    return dry + (y - channel.dc - dry) * wet;
}

void HarmonicDriveUnit::process (float* left, float* right, int numSamples, bool on,
                                 float amountDb, float character, float mix) noexcept
{
    onRamp.setTarget (on ? 1.0f : 0.0f);
    driveRamp.setTarget (amountDb <= -100.0f ? 0.0f : std::pow (10.0f, amountDb / 20.0f));
    characterRamp.setTarget (character);
    mixRamp.setTarget (mix);
    if (! on && onRamp.isIdle())
        return;

    // The history dates from before the unit went idle, so a fade-in starts from cleared channels.
    if (onRamp.getCurrent() <= 0.0f)
        channels[0] = channels[1] = {};

    for (int i = 0; i < numSamples; ++i)
    {
        const auto onAmount = onRamp.next();
        const auto m = mixRamp.next();
        const auto d = driveRamp.next();
        const auto c = characterRamp.next();
        const auto u = (c + 1.0f) * 0.5f;
        const auto wet = m * onAmount;
        // For pure tanh, an input of 0.5 comes out at 0.5 whatever the drive; for the asymmetric
        // curve, 1 / d undoes the gain of small signals.
        const auto norm = 0.5f * u / std::tanh (0.5f * d) + (1.0f - u) / d;

        left[i] = process (channels[0], left[i], d, u, norm, wet);
        right[i] = process (channels[1], right[i], d, u, norm, wet);
    }
}
