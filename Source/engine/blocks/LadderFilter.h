#pragma once

#include "engine/blocks/FilterCutoff.h"
#include "engine/blocks/SoftClip.h"

/** Four-pole zero-delay-feedback ladder low pass with a saturated first stage. Feedback
    4.15 at full resonance lets it self-oscillate; the clipped input keeps that bounded. */
struct LadderFilter
{
    float s1 = 0.0f, s2 = 0.0f, s3 = 0.0f, s4 = 0.0f;
    float G = 0.0f;
    float beta = 1.0f;
    float k = 0.0f;

    // Powers of G and the feedback normaliser, derived with the coefficients.
    float G2 = 0.0f, G3 = 0.0f, G4 = 0.0f;
    float feedbackScale = 0.0f;

    /** cutoff in Hz (held to 20 Hz .. 0.45 fs), resonance 0..1 (1 gives feedback 4.15). */
    void setCoefficients (float cutoff, float resonance, float sampleRate) noexcept
    {
        const auto g = filterGain (cutoff, sampleRate);
        G = g / (1.0f + g);
        beta = 1.0f - G;
        k = 4.15f * clampResonance (resonance);
        G2 = G * G;
        G3 = G2 * G;
        G4 = G2 * G2;
        feedbackScale = k / (k * G4 + 1.0f);
    }

    void reset() noexcept { s1 = s2 = s3 = s4 = 0.0f; }

    float tick (float x) noexcept
    {
        const auto S = (G3 * s1 + G2 * s2 + G * s3 + s4) * beta;
        const auto u = x - feedbackScale * (S + G4 * x);
        const auto y1 = stage (softClip (u), s1);
        const auto y2 = stage (y1, s2);
        const auto y3 = stage (y2, s3);
        const auto y4 = stage (y3, s4);
        // makes up part of the pass-band gain that resonance takes away
        return y4 * (1.0f + k * 0.25f);
    }

private:
    float stage (float in, float& s) const noexcept
    {
        const auto v = (in - s) * G;
        const auto y = s + v;
        s = y + v;
        return y;
    }
};
