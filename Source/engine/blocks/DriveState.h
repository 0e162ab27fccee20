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
    float previousAntiderivative = 0.0f; // ln cosh of previousInput

    void reset() noexcept { previousInput = previousAntiderivative = 0.0f; }

    static float logCosh (float u) noexcept
    {
        const auto a = std::abs (u);
        return a + std::log1p (std::exp (-2.0f * a)) - 0.69314718055994530942f;
    }

    float shape (float x, bool highNote) noexcept
    {
        if (! highNote)
            return softClip (x);

        const auto p = previousInput;
        const auto Fx = logCosh (x);
        const auto diff = x - p;
        const auto y = std::abs (diff) < closeInputs ? std::tanh ((x + p) * 0.5f)
                                                    : (Fx - previousAntiderivative) / diff;
        previousInput = x;
        previousAntiderivative = Fx;
        return y;
    }
};
