/*
 * Runs the diode filter's tick on a constant and on noise, with the filter core and the fold
 * memory held by the caller.
 */
#include <gtest/gtest.h>

#include "engine/blocks/DiodeFilter.h"
#include "engine/blocks/FilterSweep.h"

TEST (DiodeFilter, WithoutFoldIsALowPassOfOneAndAHalfTimesTheInput)
{
    StateVariableFilter core;
    FoldState fold;
    core.setCoefficients (800.0f, 0.2f, 48000.0f);
    float y = 0.0f;
    for (int i = 0; i < 20000; ++i)
        y = diodeFilterTick (core, fold, 0.1f, 0.0f);
    // After 20000 samples the constant 0.1 has settled to 1.5 * 0.1.
    EXPECT_NEAR (y, 0.15f, 1.0e-4f);
}

TEST (DiodeFilter, StaysFiniteAndBoundedOnWhiteNoise)
{
    for (auto amount : { 0.0f, 0.4f, 1.0f })
        for (auto level : { 1.0f, 8.0f })
        {
            StateVariableFilter core;
            FoldState fold;
            orvo::test::FilterSweep sweep;
            // Both states are cleared for each combination, so one setting's ringing cannot leak
            // into the next.
            sweep.run ([&] { core.reset(); fold.reset(); },
                       [&] (float c, float r, float fs) { core.setCoefficients (c, r, fs); },
                       [&] (float x) { return diodeFilterTick (core, fold, x, amount); },
                       level);
            // The sweep stops at the first non-finite sample, so the peak below means little
            // unless this holds.
            EXPECT_TRUE (sweep.failure.isEmpty()) << sweep.failure;
            EXPECT_LT (sweep.largest, 20.0f * level) << "fold " << amount << " level " << level;
        }
}
