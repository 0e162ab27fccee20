/*
 * Checks the step correction for band-limited edges, the phase wrap and the uncorrected waveforms
 * at hand-computed points. Phases run from 0 to 1 and the width dt is the phase covered on each
 * side of the wrap. The functions are called with plain values and share no state here, so the
 * order of the checks does not matter.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "engine/blocks/PolyBlep.h"

TEST (PolyBlep, EdgeValues)
{
    EXPECT_FLOAT_EQ (polyBlep (0.0, 0.01), -1.0f);
    // Just before the wrap x = (t - 1) / dt is almost 0 and (x + 1)^2 almost 1, so the correction
    // jumps from 1 to -1 across the edge.
    EXPECT_NEAR (polyBlep (1.0 - 1.0e-12, 0.01), 1.0f, 1.0e-6f);
    EXPECT_FLOAT_EQ (polyBlep (0.5, 0.01), 0.0f);
    EXPECT_FLOAT_EQ (polyBlep (0.01, 0.01), 0.0f);       // leading branch ends at 0
    EXPECT_FLOAT_EQ (polyBlep (0.995, 0.01), 0.25f);     // (x+1)^2 at x = -0.5
    EXPECT_FLOAT_EQ (polyBlep (0.005, 0.01), -0.25f);    // -(1-x)^2 at x = 0.5
    EXPECT_FLOAT_EQ (polyBlep (0.3, 0.0), 0.0f);         // no width, no correction
}

TEST (PolyBlep, WidthAboveHalfActsAsHalf)
{
    for (auto t : { 0.0, 0.1, 0.25, 0.49, 0.51, 0.75, 0.9, 0.999 })
        for (auto dt : { 0.6, 1.0, 7.0 })
            EXPECT_FLOAT_EQ (polyBlep (t, dt), polyBlep (t, 0.5)) << "t " << t << " dt " << dt;
}

TEST (PolyBlep, TrailingOnlyDropsTheLeadingBranch)
{
    EXPECT_FLOAT_EQ (polyBlepTrailing (0.002, 0.01), 0.0f);
    EXPECT_FLOAT_EQ (polyBlepTrailing (0.995, 0.01), polyBlep (0.995, 0.01));
    EXPECT_FLOAT_EQ (polyBlepTrailing (0.5, 0.01), 0.0f);
    // with the widest correction a phase below dt is leading, never trailing
    EXPECT_FLOAT_EQ (polyBlepTrailing (0.4, 0.9), 0.0f);
    // The width is held to 0.5, so x = -0.3 / 0.5 = -0.6 and both sides give 0.4^2 = 0.16.
    EXPECT_FLOAT_EQ (polyBlepTrailing (0.7, 0.9), polyBlep (0.7, 0.5));
}

TEST (PolyBlep, WrapPhase)
{
    struct Case { double in, out; };
    const Case cases[] = {
        { 0.0, 0.0 }, { 0.25, 0.25 }, { 0.999, 0.999 }, { 1.0, 0.0 }, { 1.25, 0.25 },
        { 3.5, 0.5 }, { -0.25, 0.75 }, { -1.0, 0.0 }, { -2.75, 0.25 },
    };
    for (const auto& c : cases)
        EXPECT_NEAR (wrapPhase (c.in), c.out, 1.0e-12) << c.in;
}

TEST (PolyBlep, NaiveWaves)
{
    EXPECT_NEAR (naiveWave (0, 0.25, 0.5, 0.0f), 1.0f, 1.0e-6f);
    EXPECT_FLOAT_EQ (naiveWave (1, 0.0, 0.5, 0.0f), 1.0f);
    EXPECT_FLOAT_EQ (naiveWave (1, 0.5, 0.5, 0.0f), -1.0f);
    EXPECT_FLOAT_EQ (naiveWave (2, 0.0, 0.5, 0.0f), -1.0f);
    EXPECT_FLOAT_EQ (naiveWave (2, 0.5, 0.5, 0.0f), 0.0f);
    EXPECT_FLOAT_EQ (naiveWave (2, 0.5, 0.5, 1.0f), 0.5f); // curve bows the ramp up
    EXPECT_FLOAT_EQ (naiveWave (3, 0.2, 0.3, 0.0f), 1.0f);
    // Phase 0.4 lies past the pulse width of 0.3, so the pulse is low.
    EXPECT_FLOAT_EQ (naiveWave (3, 0.4, 0.3, 0.0f), -1.0f);
    EXPECT_FLOAT_EQ (naiveWave (9, 0.2, 0.3, 0.0f), 1.0f); // unknown waves are pulses
}
