/*
 * Steps a linear glide sample by sample and compares its values, with lengths short enough that a
 * step is a simple fraction. The order is reset for rate and length, setTarget to start, then next
 * for each sample.
 */
#include <gtest/gtest.h>

#include "engine/effects/Ramp.h"

TEST (Ramp, ReachesTargetExactlyAfterItsLengthInEvenSteps)
{
    Ramp ramp;
    ramp.reset (1000.0, 0.0045); // floor (4.5) = 4 samples
    ramp.setTarget (1.0f);
    EXPECT_FALSE (ramp.isIdle());
    EXPECT_FLOAT_EQ (ramp.next(), 0.25f);
    EXPECT_FLOAT_EQ (ramp.next(), 0.5f);
    EXPECT_FLOAT_EQ (ramp.next(), 0.75f);
    EXPECT_EQ (ramp.next(), 1.0f);
    EXPECT_TRUE (ramp.isIdle());
    EXPECT_EQ (ramp.next(), 1.0f);
}

TEST (Ramp, NewTargetRestartsFromCurrentButSameTargetDoesNot)
{
    Ramp ramp;
    ramp.reset (1000.0, 0.004);
    ramp.setTarget (1.0f);
    ramp.next();
    ramp.next(); // 0.5, two steps left

    ramp.setTarget (1.0f);
    EXPECT_FLOAT_EQ (ramp.next(), 0.75f);

    // Each step is (0 - 0.75) / 4 = -0.1875, which gives 0.5625 first.
    ramp.setTarget (0.0f); // four fresh steps from 0.75
    EXPECT_FLOAT_EQ (ramp.next(), 0.5625f);
    ramp.next();
    ramp.next();
    EXPECT_EQ (ramp.next(), 0.0f);
}

TEST (Ramp, ZeroLengthJumpsAndResetJumpsToTarget)
{
    Ramp ramp;
    ramp.reset (1000.0, 0.0);
    ramp.setTarget (3.0f);
    EXPECT_TRUE (ramp.isIdle());
    EXPECT_EQ (ramp.getCurrent(), 3.0f);

    ramp.reset (1000.0, 0.01);
    ramp.setTarget (5.0f);
    // One of ten steps takes 3 to about 3.2, so it is the second reset that brings 5.
    ramp.next();
    ramp.reset (1000.0, 0.01);
    EXPECT_TRUE (ramp.isIdle());
    EXPECT_EQ (ramp.getCurrent(), 5.0f);
}
