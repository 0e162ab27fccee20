#pragma once

#include <cmath>

// A one-pole low-pass state. The coefficient is kept outside so that the two
// channels of a unit can share one.
struct OnePole
{
    // c = 1 - exp (-2 pi cutoff / sampleRate).
    static float coefficient (float cutoff, float sampleRate) noexcept
    {
        return 1.0f - std::exp (-2.0f * 3.14159265358979f * cutoff / sampleRate);
    }

    float process (float x, float c) noexcept
    {
        state += (x - state) * c;
        return state;
    }

    void reset() noexcept { state = 0.0f; }

    float state = 0.0f;
};
