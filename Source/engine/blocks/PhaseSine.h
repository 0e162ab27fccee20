#pragma once

#include <cmath>

/** sin (2 pi phase) for a phase in 0..1, within 6e-8 of the library sine (below float
    resolution) at a fraction of its cost: the phase is folded into a quarter cycle and
    the sine's Taylor series evaluated to the 11th power. */
inline float sinOfPhase (double phase) noexcept
{
    // sin (2 pi p) = -sin (pi r) with r = 2p - 1 in -1..1; fold |r| > 0.5 by sin (pi - x)
    auto r = 2.0 * phase - 1.0;
    const auto a = std::abs (r);
    r = a > 0.5 ? std::copysign (1.0 - a, r) : r;

    const auto y = r * r;
    auto s = -0.007370430945714348;
    s = s * y + 0.08214588661112819;
    s = s * y - 0.5992645293207919;
    s = s * y + 2.550164039877345;
    s = s * y - 5.167712780049969;
    s = s * y + 3.141592653589793;
    return (float) (-s * r);
}
