#pragma once

#include <cstdint>
#include <cstring>

/** 2^x for |x| below 1000, within 1e-11 (relative) of std::exp2 at a fraction of its
    cost: x is split into the nearest integer and a fraction in -0.5..0.5, 2^fraction
    comes from the Taylor series of e^(fraction ln 2) to the 9th power (evaluated in
    pairs, so the chain of dependent operations stays short), and the integer goes into
    the exponent bits. The control step uses it for pitches and cutoffs, where an error
    of 1e-11 is a pitch error of 2e-8 cents. */
inline double fastExp2 (double x) noexcept
{
    // adding 1.5 * 2^52 rounds to an integer, which then sits in the low mantissa bits
    constexpr double roundingShift = 6755399441055744.0;
    const auto shifted = x + roundingShift;
    const auto whole = shifted - roundingShift;
    int64_t wholeBits;
    std::memcpy (&wholeBits, &shifted, sizeof wholeBits);

    const auto f = (x - whole) * 0.69314718055994530942; // (-0.5 .. 0.5) ln 2
    const auto f2 = f * f;
    const auto f4 = f2 * f2;
    const auto p01 = 1.0 + f;
    const auto p23 = 0.5 + f * (1.0 / 6.0);
    const auto p45 = 1.0 / 24.0 + f * (1.0 / 120.0);
    const auto p67 = 1.0 / 720.0 + f * (1.0 / 5040.0);
    const auto p89 = 1.0 / 40320.0 + f * (1.0 / 362880.0);
    const auto low = p01 + f2 * p23;
    const auto high = p45 + f2 * p67;
    const auto p = (low + f4 * high) + (f4 * f4) * p89;

    const auto bits = (uint64_t) (((int64_t) (int32_t) wholeBits + 1023)) << 52;
    double scale;
    std::memcpy (&scale, &bits, sizeof scale);
    return p * scale;
}
