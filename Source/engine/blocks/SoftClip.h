#pragma once

#include <algorithm>

/** Rational tanh approximation; reaches exactly +/-1 at +/-3 and stays there. */
inline float softClip (float x) noexcept
{
    const auto c = std::min (std::max (x, -3.0f), 3.0f);
    const auto c2 = c * c;
    return c * (c2 + 27.0f) / (9.0f * c2 + 27.0f);
}
