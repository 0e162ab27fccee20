#pragma once

#include <cmath>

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

    static double logCosh (double u) noexcept
    {
        const auto a = std::abs (u);
        return a + std::log1p (std::exp (-2.0 * a)) - 0.69314718055994530942;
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
