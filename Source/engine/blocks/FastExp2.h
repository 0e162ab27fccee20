#pragma once

#include <cstdint>
#include <cstring>

/** 2^x for |x| below 1000, within 2e-12 (relative) of std::exp2 at a fraction of its
    cost: x is split into an integer and a fraction in -0.5..0.5, 2^fraction comes from
    the Taylor series of e^(fraction ln 2) to the 10th power, and the integer goes into
    the exponent bits. The control step uses it for pitches and cutoffs, where an error
    of 2e-12 is a pitch error of 4e-9 cents. */
inline double fastExp2 (double x) noexcept
{
    const auto shifted = x + 0.5;
    auto whole = (int64_t) shifted; // towards zero
    whole -= (double) whole > shifted ? 1 : 0;
    const auto f = (x - (double) whole) * 0.69314718055994530942; // (-0.5 .. 0.5) ln 2

    auto p = 1.0 / 3628800.0;
    p = p * f + 1.0 / 362880.0;
    p = p * f + 1.0 / 40320.0;
    p = p * f + 1.0 / 5040.0;
    p = p * f + 1.0 / 720.0;
    p = p * f + 1.0 / 120.0;
    p = p * f + 1.0 / 24.0;
    p = p * f + 1.0 / 6.0;
    p = p * f + 0.5;
    p = p * f + 1.0;
    p = p * f + 1.0;

    const auto bits = (uint64_t) (whole + 1023) << 52;
    double scale;
    std::memcpy (&scale, &bits, sizeof scale);
    return p * scale;
}
