#pragma once

#include <array>

/** The voice's 43 one-pole parameter smoothers, kept as two arrays so that the glide
    of all of them vectorises. */
struct ParamSmoothers
{
    static constexpr int count = 43;

    std::array<float, count> current {};
    std::array<float, count> target {};

    // The last glide moved nothing: with the same targets and k, no later one will, so
    // it can be skipped. The owner clears it whenever it writes targets.
    bool settled = false;

    float operator[] (int index) const noexcept { return current[(size_t) index]; }

    void snapAll() noexcept
    {
        current = target;
        settled = false;
    }

    void glideAll (float k) noexcept
    {
        if (settled)
            return;

        int moved = 0;
        for (int i = 0; i < count; ++i)
        {
            const auto next = current[(size_t) i] + (target[(size_t) i] - current[(size_t) i]) * k;
            moved |= next != current[(size_t) i] ? 1 : 0;
            current[(size_t) i] = next;
        }
        settled = moved == 0;
    }
};
