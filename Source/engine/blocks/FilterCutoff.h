#pragma once

#include <algorithm>
#include <cmath>

/** Prewarped integrator gain tan(pi f / fs) with f held to 20 Hz .. 0.45 fs, the range
    in which the filter cores stay well behaved. */
inline float filterGain (float cutoff, float sampleRate) noexcept
{
    const auto f = std::min (std::max (cutoff, 20.0f), 0.45f * sampleRate);
    return std::tan (3.14159265358979323846f * f / sampleRate);
}

inline float clampResonance (float r) noexcept
{
    return std::min (std::max (r, 0.0f), 1.0f);
}
