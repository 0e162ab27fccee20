#pragma once

#include "engine/blocks/FilterCutoff.h"
#include "engine/blocks/SoftClip.h"

/** Trapezoidal state-variable filter whose band integrator saturates, so that high
    resonance stays bounded and warms up instead of blowing up. The symmetric form is
    the voice's SVF; the asymmetric form is the core of the diode filter. */
struct StateVariableFilter
{
    struct Outputs
    {
        float low, band, high;
    };

    float ic1 = 0.0f, ic2 = 0.0f;
    float a1 = 0.0f, a2 = 0.0f, a3 = 0.0f;
    float k = 2.0f;

    /** cutoff in Hz (held to 20 Hz .. 0.45 fs), resonance 0..1 (1 gives damping 0.02). */
    void setCoefficients (float cutoff, float resonance, float sampleRate) noexcept
    {
        const auto g = filterGain (cutoff, sampleRate);
        k = 2.0f - 1.98f * clampResonance (resonance);
        a1 = 1.0f / (g * (g + k) + 1.0f);
        a2 = g * a1;
        a3 = g * a2;
    }

    void reset() noexcept { ic1 = ic2 = 0.0f; }

    Outputs tick (float x) noexcept
    {
        Outputs out;
        const auto n = integrate (x, out);
        ic1 = 3.0f * softClip (n * (1.0f / 3.0f));
        out.high = x - k * out.band - out.low;
        return out;
    }

    /** The diode core: the integrator clips later upwards than downwards. */
    Outputs tickAsymmetric (float x) noexcept
    {
        Outputs out;
        const auto n = integrate (x, out);
        const auto up = n > 0.0f;
        ic1 = (up ? 2.0f : 1.2f) * softClip ((up ? 0.5f : 0.9f) * n);
        out.high = x - k * out.band - out.low;
        return out;
    }

private:
    // Fills low and band, advances ic2 and returns the unsaturated next ic1.
    float integrate (float x, Outputs& out) noexcept
    {
        const auto e = x - ic2;
        out.band = a1 * ic1 + a2 * e;
        out.low = ic2 + a2 * ic1 + a3 * e;
        ic2 = 2.0f * out.low - ic2;
        return 2.0f * out.band - ic1;
    }
};
