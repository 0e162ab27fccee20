#pragma once

#include <cmath>

#include "engine/blocks/FastExp2.h"
#include "engine/blocks/SoftClip.h"

/** Memory and shaping of the mixer drive. Low notes use the cheap rational tanh; from
    note 79 up, where the harmonics alias sooner, tanh with first-order antiderivative
    anti-aliasing. */
struct DriveState
{
    static constexpr float closeInputs = 0.0001f;

    float previousInput = 0.0f;
    // ln cosh of previousInput. Double: the quotient below divides a difference of two
    // nearly equal antiderivatives by an input step that may be as small as 0.0001, and
    // in float that leaves audible grit on slowly moving inputs.
    double previousAntiderivative = 0.0;

    void reset() noexcept
    {
        previousInput = 0.0f;
        previousAntiderivative = 0.0;
    }

    /** ln cosh u = |u| + ln (1 + e^-2|u|) - ln 2, within 2e-11 absolute: e^-2|u| from
        fastExp2, and ln m for m = 1 + e^-2|u| in 1..2 as ln sqrt 2 + 2 atanh y with
        y = (m - sqrt 2) / (m + sqrt 2), |y| below 0.172, by its series to y^17. The
        quotient below divides differences of these by steps down to 0.0001, which
        leaves the error below 1e-6 there. */
    static double logCosh (double u) noexcept
    {
        constexpr double sqrt2 = 1.41421356237309504880;
        const auto a = std::abs (u);
        const auto m = 1.0 + fastExp2 (-2.0 * 1.44269504088896340736 * a);
        const auto y = (m - sqrt2) / (m + sqrt2);
        const auto w = y * y;
        const auto w2 = w * w;
        const auto w4 = w2 * w2;
        const auto low = (1.0 + w * (1.0 / 3.0)) + w2 * (1.0 / 5.0 + w * (1.0 / 7.0));
        const auto high = (1.0 / 9.0 + w * (1.0 / 11.0)) + w2 * (1.0 / 13.0 + w * (1.0 / 15.0));
        const auto series = y * ((low + w4 * high) + (w4 * w4) * (1.0 / 17.0));
        return a + 2.0 * series - 0.5 * 0.69314718055994530942;
    }

    float shape (float x, bool highNote) noexcept
    {
        if (! highNote)
            return softClip (x);

        const auto p = previousInput;
        const auto Fx = logCosh (x);
        const auto diff = x - p;
        const auto y = std::abs (diff) < closeInputs ? std::tanh ((x + p) * 0.5f)
                                                    : (float) ((Fx - previousAntiderivative) / (double) diff);
        previousInput = x;
        previousAntiderivative = Fx;
        return y;
    }
};
