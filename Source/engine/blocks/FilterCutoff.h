#pragma once

#include <algorithm>

/** tan(x) for 0 <= x <= 0.45 pi, the range of prewarped filter cutoffs: the [7/6] Padé
    approximant of Lambert's continued fraction, within 4e-9 of tan there (below float
    resolution) at a quarter of the cost of std::tan. */
inline double prewarpTan (double x) noexcept
{
    const auto y = x * x;
    const auto p = ((-y + 378.0) * y - 17325.0) * y + 135135.0;
    const auto q = ((-28.0 * y + 3150.0) * y - 62370.0) * y + 135135.0;
    return x * p / q;
}

/** Prewarped integrator gain tan(pi f / fs) with f held to 20 Hz .. 0.45 fs, the range
    in which the filter cores stay well behaved. */
inline float filterGain (float cutoff, float sampleRate) noexcept
{
    const auto f = std::min (std::max (cutoff, 20.0f), 0.45f * sampleRate);
    return (float) prewarpTan (3.14159265358979323846 * (double) f / (double) sampleRate);
}

inline float clampResonance (float r) noexcept
{
    return std::min (std::max (r, 0.0f), 1.0f);
}
