#pragma once

#include <cmath>

/** Memory of the diode filter's sine folder. The antiderivative of the previous input
    is kept with the amount it was taken at, so a steady amount costs one cosine per
    sample instead of two. */
struct FoldState
{
    float previous = 0.0f;
    float previousAntiderivative = 0.0f;
    float antiderivativeAmount = -1.0f; // amount previousAntiderivative belongs to; -1 none

    void reset() noexcept
    {
        previous = 0.0f;
        previousAntiderivative = 0.0f;
        antiderivativeAmount = -1.0f;
    }
};

/** Sine folder f(x) = (1 - a) x + a sin(w x), w = (1 + 7a) pi / 2, with first-order
    antiderivative anti-aliasing. The result lags the input by half a sample. */
inline float foldAdaa (FoldState& state, float x, float amount) noexcept
{
    const auto p = state.previous;
    state.previous = x;

    if (amount <= 0.0f)
    {
        state.antiderivativeAmount = -1.0f;
        return (x + p) * 0.5f;
    }

    const auto w = (1.0f + 7.0f * amount) * 1.57079632679489661923f;
    const auto diff = x - p;

    if (std::abs (diff) >= 0.0001f)
    {
        const auto linear = (1.0f - amount) * 0.5f;
        const auto cosScale = amount / w;
        const auto F = [&] (float u) { return linear * u * u - cosScale * std::cos (w * u); };

        const auto Fp = state.antiderivativeAmount == amount ? state.previousAntiderivative : F (p);
        const auto Fx = F (x);
        state.previousAntiderivative = Fx;
        state.antiderivativeAmount = amount;
        return (Fx - Fp) / diff;
    }

    // Too close to divide: the curve itself at the midpoint.
    state.antiderivativeAmount = -1.0f;
    const auto m = (x + p) * 0.5f;
    return (1.0f - amount) * m + amount * std::sin (w * m);
}
