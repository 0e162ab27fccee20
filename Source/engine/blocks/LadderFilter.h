#pragma once

#include "engine/blocks/FilterCutoff.h"
#include "engine/blocks/SoftClip.h"

/** Four-pole zero-delay-feedback ladder low pass with a saturated first stage. Feedback
    4.15 at full resonance lets it self-oscillate; the clipped input keeps that bounded.

    Per sample: S = (G^3 s1 + G^2 s2 + G s3 + s4) * beta, u = x - k (S + G^4 x) / (k G^4 + 1),
    then one-pole stages y = s + (in - s) G, s += 2 (in - s) G, the first fed softClip (u);
    out = y4 (1 + k / 4). The coefficients fold the feedback terms together and each stage
    is written as G in + beta s, which keeps the dependency chain between samples short. */
struct LadderFilter
{
    float s1 = 0.0f, s2 = 0.0f, s3 = 0.0f, s4 = 0.0f;
    float G = 0.0f;
    float beta = 1.0f;
    float k = 0.0f;

    // Derived with the coefficients: u = inputGain x - (f1 s1 + f2 s2 + f3 s3 + f4 s4).
    float inputGain = 1.0f;
    float f1 = 0.0f, f2 = 0.0f, f3 = 0.0f, f4 = 0.0f;
    float outputGain = 1.0f;

    /** cutoff in Hz (held to 20 Hz .. 0.45 fs), resonance 0..1 (1 gives feedback 4.15). */
    void setCoefficients (float cutoff, float resonance, float sampleRate) noexcept
    {
        const auto g = filterGain (cutoff, sampleRate);
        G = g / (1.0f + g);
        beta = 1.0f - G;
        k = 4.15f * clampResonance (resonance);

        const auto G2 = G * G;
        const auto G4 = G2 * G2;
        const auto scale = k / (k * G4 + 1.0f);
        inputGain = 1.0f - scale * G4;
        f4 = scale * beta;
        f3 = f4 * G;
        f2 = f3 * G;
        f1 = f2 * G;
        // makes up part of the pass-band gain that resonance takes away
        outputGain = 1.0f + k * 0.25f;
    }

    void reset() noexcept { s1 = s2 = s3 = s4 = 0.0f; }

    float tick (float x) noexcept
    {
        const auto u = inputGain * x - ((f1 * s1 + f2 * s2) + (f3 * s3 + f4 * s4));
        const auto y1 = stage (softClip (u), s1);
        const auto y2 = stage (y1, s2);
        const auto y3 = stage (y2, s3);
        const auto y4 = stage (y3, s4);
        return y4 * outputGain;
    }

private:
    float stage (float in, float& s) const noexcept
    {
        const auto y = G * in + beta * s;
        s = 2.0f * y - s;
        return y;
    }
};
