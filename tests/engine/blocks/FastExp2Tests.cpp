/*
 * Bounds the relative error of the fast power of two against the library over a dense range, at
 * whole exponents and across rounding borders.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "engine/blocks/FastExp2.h"

TEST (FastExp2, StaysWithinItsBoundOfTheLibraryOverPitchesAndCutoffs)
{
    auto worst = 0.0;
    for (double x = -40.0; x < 40.0; x += 0.000731)
        worst = std::max (worst, std::abs (fastExp2 (x) / std::exp2 (x) - 1.0));
    EXPECT_LT (worst, 1.0e-11);

    // Whole exponents leave no fraction to approximate, so only rounding error is allowed.
    for (const auto x : { -12.0, -1.0, 0.0, 1.0, 14.0 })
        EXPECT_NEAR (fastExp2 (x), std::exp2 (x), std::exp2 (x) * 1.0e-15) << x;
    // no step where the split into integer and fraction changes side
    for (const auto half : { -2.5, 0.5, 3.5 })
        EXPECT_NEAR (fastExp2 (half + 1.0e-13) / fastExp2 (half - 1.0e-13), 1.0, 2.0e-11) << half;
}
