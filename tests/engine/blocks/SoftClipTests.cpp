/*
 * Checks that the clipper reaches exactly 1 at 3, holds it beyond, and is odd, rising and close to
 * tanh from -4 to 4.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "engine/blocks/SoftClip.h"

TEST (SoftClip, ReachesOneAtThreeAndHolds)
{
    EXPECT_EQ (softClip (0.0f), 0.0f);
    EXPECT_EQ (softClip (3.0f), 1.0f);
    EXPECT_EQ (softClip (10.0f), 1.0f);
    EXPECT_EQ (softClip (-3.0f), -1.0f);
    EXPECT_EQ (softClip (-1.0e30f), -1.0f);
    EXPECT_EQ (softClip (std::numeric_limits<float>::infinity()), 1.0f);
}

TEST (SoftClip, IsAnOddMonotonicTanhLikeCurve)
{
    // The sweep starts at -4, where the curve already sits at -1, so the first comparison holds.
    auto last = -1.0f;
    for (int i = -400; i <= 400; ++i)
    {
        const auto x = (float) i / 100.0f;
        const auto y = softClip (x);
        ASSERT_GE (y, last - 1.0e-6f) << x; // flat to rounding near the knee
        ASSERT_EQ (y, -softClip (-x)) << x;
        ASSERT_NEAR (y, std::tanh (x), 0.025f) << x;
        last = y;
    }
    EXPECT_NEAR (softClip (0.01f), 0.01f, 1.0e-6f); // unit slope at the origin
}
