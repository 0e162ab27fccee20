#pragma once

#include <array>

/** The voice's 43 one-pole parameter smoothers, kept as two arrays so that the glide
    of all of them vectorises. */
struct ParamSmoothers
{
    static constexpr int count = 43;

    std::array<float, count> current {};
    std::array<float, count> target {};

    float operator[] (int index) const noexcept { return current[(size_t) index]; }

    void snapAll() noexcept { current = target; }

    void glideAll (float k) noexcept
    {
        for (int i = 0; i < count; ++i)
            current[(size_t) i] += (target[(size_t) i] - current[(size_t) i]) * k;
    }
};
