/*
 * Feeds the wave folder input pairs and compares the result with the plain folding curve. The
 * state carries the previous input from call to call, so the output belongs to the midpoint
 * between two inputs.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "engine/blocks/FoldState.h"

namespace
{
float curve (float x, float a)
{
    // The amount blends a straight line into a sine and also speeds the sine up, from a quarter
    // cycle at x = 1 towards two full cycles.
    const auto w = (1.0f + 7.0f * a) * 1.5707963f;
    return (1.0f - a) * x + a * std::sin (w * x);
}
} // namespace

TEST (FoldState, AmountZeroPassesTheMeanOfTwoInputs)
{
    FoldState s;
    EXPECT_EQ (foldAdaa (s, 0.8f, 0.0f), 0.4f);
    EXPECT_EQ (foldAdaa (s, -0.2f, 0.0f), 0.3f);
    // A negative amount acts as zero: (-0.2 + 1.0) / 2 = 0.4.
    EXPECT_EQ (foldAdaa (s, 1.0f, -0.5f), 0.4f);
}

TEST (FoldState, EqualInputsUseTheCurveDirectly)
{
    FoldState s;
    foldAdaa (s, 0.37f, 0.6f);
    const auto y = foldAdaa (s, 0.37f, 0.6f);
    EXPECT_TRUE (std::isfinite (y));
    EXPECT_FLOAT_EQ (y, curve (0.37f, 0.6f));

    foldAdaa (s, 0.37005f, 0.6f); // closer than 0.0001
    // The direct path must store its input too, or the next call would pair with a stale one.
    EXPECT_FLOAT_EQ (s.previous, 0.37005f);
}

TEST (FoldState, AntiAliasedOutputFollowsTheCurveHalfASampleLate)
{
    for (auto amount : { 0.2f, 0.5f, 1.0f })
    {
        FoldState s;
        auto x = 0.0f;
        for (int i = 0; i < 2000; ++i)
        {
            const auto previous = x;
            x = 1.2f * std::sin ((float) i * 0.01f);
            const auto y = foldAdaa (s, x, amount);
            if (i > 0)
            {
                ASSERT_NEAR (y, curve ((x + previous) * 0.5f, amount), 0.02f) << "amount " << amount << " at " << i;
            }
        }
    }
}

TEST (FoldState, AmountChangesAreTakenAtOnce)
{
    // the cached antiderivative must not leak across a change of amount
    FoldState a, b;
    foldAdaa (a, 0.1f, 0.3f);
    foldAdaa (a, 0.5f, 0.3f);
    const auto changed = foldAdaa (a, 0.9f, 0.8f);

    foldAdaa (b, 0.5f, 0.0f);
    // Both states last saw 0.5 but under different amounts, so they agree only if the integral
    // there is taken anew for 0.8.
    const auto fresh = foldAdaa (b, 0.9f, 0.8f);
    EXPECT_FLOAT_EQ (changed, fresh);
}
