/*
 * Adds stereo low-passed noise to the mix. For each sample, process moves the fade envelope, the
 * level and the drift; every 16 samples updateFilter turns tone and drift into a cutoff, its
 * coefficients and a make-up gain. Both channels share these values but keep their own noise and
 * filter states. A negative cutoff marks a fresh start, where the filter jumps to its cutoff
 * instead of gliding there.
 */
#include "engine/effects/AtmosBed.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr float pi = 3.14159265358979324f;
constexpr float silence = 0.000001f;
constexpr int filterInterval = 16;

// A float holds 24 bits exactly, so the result stays below 1; a full 32-bit value could round up
// to 1.
float unitFromTop24 (std::uint32_t value) noexcept
{
    return (float) (value >> 8) / 16777216.0f;
}
}

void AtmosBed::prepare (double newSampleRate)
{
    sampleRate = (float) std::max (newSampleRate, 8000.0);
    reset();
}

void AtmosBed::reset() noexcept
{
    for (auto& channel : channels)
    {
        channel.ic1 = channel.ic2 = 0.0f;
        channel.previousLow = channel.hp = 0.0f;
    }
    envelope = smoothedLevel = 0.0f;
    drift = driftTarget = 0.0f;
    driftCountdown = 0;
    cutoff = -1.0f;
    counter = 0;
}

void AtmosBed::drawDriftTarget() noexcept
{
    const auto a = step (driftNoise);
    const auto b = step (driftNoise);
    driftTarget = unitFromTop24 (a) * 2.0f - 1.0f;
    // The next draw comes 0.4 to 1.6 s later: 19200 to 76800 samples at 48 kHz.
    driftCountdown = (int) ((unitFromTop24 (b) * 1.2f + 0.4f) * sampleRate);
}

void AtmosBed::updateFilter (float tone, float octaves, float cutoffSmoothing) noexcept
{
    const auto highest = 0.45f * sampleRate;
    const auto wanted = std::max (std::min (tone * std::exp2 (octaves), highest), 20.0f);
    cutoff = cutoff < 0.0f ? wanted : wanted + (cutoff - wanted) * cutoffSmoothing;

    const auto g = std::tan (pi * std::min (cutoff, highest) / sampleRate);
    a1 = 1.0f / (1.0f + g * (g + std::sqrt (2.0f)));
    a2 = g * a1;
    a3 = g * a2;
    // A lower cutoff passes less noise, so the gain rises to make up for it: about 4.65 for 1 kHz
    // at 48 kHz, reaching the limit of 12 near 150 Hz.
    normalisingGain = std::min (std::sqrt ((sampleRate * 0.5f) / (cutoff * 1.11f)), 12.0f);
}

void AtmosBed::process (float* left, float* right, int numSamples, bool active, bool wasActive, int changeAt,
                        float level, float tone, float fade, float move) noexcept
{
    const auto wanted = active || (wasActive && changeAt > 0);
    if (envelope <= silence && (! wanted || level <= 0.0f))
    {
        envelope = 0.0f;
        return;
    }

    // exp (-4.6) is about 0.01, so the envelope covers 99 % of its way in fade seconds.
    const auto fadeCoefficient = std::exp (-4.6f / (std::max (fade, 0.01f) * sampleRate));
    const auto levelCoefficient = std::exp (-1.0f / (sampleRate * 0.02f));
    const auto driftCoefficient = std::exp (-1.0f / (sampleRate * 0.6f));
    // The cutoff moves once in 16 samples, so the 16th power gives it the level's 20 ms time
    // constant.
    const auto cutoffSmoothing = std::pow (levelCoefficient, (float) filterInterval);
    const auto levelTarget = 0.3f * level * level;
    const auto dcPole = 1.0f - 2.0f * pi * 30.0f / sampleRate;
    const auto noiseScale = 1.0f / 2147483648.0f;
    const auto sqrt3 = std::sqrt (3.0f);
    float* const buffers[2] = { left, right };

    for (int i = 0; i < numSamples; ++i)
    {
        const auto target = (i < changeAt ? wasActive : active) ? 1.0f : 0.0f;
        envelope = target + (envelope - target) * fadeCoefficient;
        smoothedLevel = levelTarget + (smoothedLevel - levelTarget) * levelCoefficient;

        if (move > 0.0f && --driftCountdown <= 0)
            drawDriftTarget();
        drift = driftTarget + (drift - driftTarget) * driftCoefficient;
        const auto octaves = move > 0.0f ? drift * move : 0.0f;

        if (counter == 0 || cutoff < 0.0f)
            updateFilter (tone, octaves, cutoffSmoothing);
        counter = (counter + 1) % filterInterval;

        // Uniform noise from -1 to 1 has an RMS of 1/sqrt (3); the last factor brings it to 1.
        const auto gain = envelope * smoothedLevel * normalisingGain * std::exp2 (octaves) * sqrt3;

        for (int c = 0; c < 2; ++c)
        {
            auto& ch = channels[c];
            const auto n = (float) (std::int32_t) step (ch.noise) * noiseScale;
            const auto d = n - ch.ic2;
            const auto band = a1 * ch.ic1 + a2 * d;
            const auto low = ch.ic2 + a2 * ch.ic1 + a3 * d;
            ch.ic1 = 2.0f * band - ch.ic1;
            ch.ic2 = 2.0f * low - ch.ic2;
            // A one-pole high-pass near 30 Hz takes the DC out of the low-passed noise.
            ch.hp = dcPole * (ch.hp + low - ch.previousLow);
            ch.previousLow = low;
            buffers[c][i] += ch.hp * gain;
        }
    }

    // An exact 0 lets the next idle block return early. While active, a tiny envelope is a fade
    // just starting and must be kept.
    if (! active && envelope < silence)
        envelope = 0.0f;
}
