#pragma once

#include <algorithm>

#include "engine/blocks/FilterCutoff.h"
#include "engine/blocks/SoftClip.h"

/** Trapezoidal state-variable filter whose band integrator saturates, so that high
    resonance stays bounded and warms up instead of blowing up. The symmetric form is
    the voice's SVF; the asymmetric form is the core of the diode filter.

    The saturation is s * softClip (n * t) on the integrator's next state n: t = s = 3
    symmetric; t = 0.5, s = 2 upwards and t = 0.9, s = 1.2 downwards for the diode. The
    tick folds those scales into the rational curve, and the next state into one
    product with ic1, to keep the sample-to-sample dependency chain short. */
struct StateVariableFilter
{
    struct Outputs
    {
        float low, band, high;
    };

    float ic1 = 0.0f, ic2 = 0.0f;
    float a1 = 0.0f, a2 = 0.0f, a3 = 0.0f;
    float k = 2.0f;

    // Derived with the coefficients: the next integrator state is nextFromIc1 * ic1 +
    // nextFromInput * (x - ic2), the same as 2 * band - ic1.
    float nextFromIc1 = -1.0f, nextFromInput = 0.0f;

    /** cutoff in Hz (held to 20 Hz .. 0.45 fs), resonance 0..1 (1 gives damping 0.02). */
    void setCoefficients (float cutoff, float resonance, float sampleRate) noexcept
    {
        const auto g = filterGain (cutoff, sampleRate);
        k = 2.0f - 1.98f * clampResonance (resonance);
        a1 = 1.0f / (g * (g + k) + 1.0f);
        a2 = g * a1;
        a3 = g * a2;
        nextFromIc1 = 2.0f * a1 - 1.0f;
        nextFromInput = 2.0f * a2;
    }

    void reset() noexcept { ic1 = ic2 = 0.0f; }

    Outputs tick (float x) noexcept
    {
        const auto e = x - ic2;
        const auto n = nextFromIc1 * ic1 + nextFromInput * e;
        const auto out = outputs (x, e);

        // 3 * softClip (n / 3)
        const auto m = clampRange (n, -9.0f, 9.0f);
        const auto m2 = m * m;
        ic1 = m * (m2 + 243.0f) / (9.0f * m2 + 243.0f);
        return out;
    }

    /** The diode core: the integrator clips later upwards than downwards. */
    Outputs tickAsymmetric (float x) noexcept
    {
        const auto e = x - ic2;
        const auto n = nextFromIc1 * ic1 + nextFromInput * e;
        const auto out = outputs (x, e);

        // 2 * softClip (0.5 n) for n > 0, else 1.2 * softClip (0.9 n)
        const auto up = n > 0.0f;
        const auto limit = up ? 6.0f : 3.0f / 0.9f;
        const auto m = clampRange (n, -limit, limit);
        const auto m2 = m * m;
        const auto num = up ? m2 + 108.0f : 0.8748f * m2 + 29.16f;
        const auto den = up ? 9.0f * m2 + 108.0f : 7.29f * m2 + 27.0f;
        ic1 = m * num / den;
        return out;
    }

private:
    // Low, band and high from the present state; advances ic2.
    Outputs outputs (float x, float e) noexcept
    {
        Outputs out;
        out.band = a1 * ic1 + a2 * e;
        out.low = ic2 + a2 * ic1 + a3 * e;
        out.high = x - k * out.band - out.low;
        ic2 = 2.0f * out.low - ic2;
        return out;
    }
};
