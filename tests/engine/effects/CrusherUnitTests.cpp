/*
 * Checks a bit and rate reducer: untouched input at mix 0, rounding to a grid, and holding samples
 * at a lower rate. The unit keeps state between calls, so the rounding and holding tests first run
 * it on silence with the settings they are about to measure.
 */
#include <gtest/gtest.h>

#include "engine/effects/CrusherUnit.h"
#include "engine/effects/EffectTestSignals.h"

#include <cmath>

using orvo::test::StereoSignal;

namespace
{
// Runs 0.1 s of silence at full mix. Bits and rate must match the block measured next, or that
// block would begin with a change of settings.
void settle (CrusherUnit& crusher, float bits, float rate)
{
    StereoSignal s (4800);
    s.processInBlocks (480, [&] (float* l, float* r, int n) { crusher.process (l, r, n, bits, rate, 1.0f); });
}
}

TEST (CrusherUnit, MixZeroPassesTheInputUntouched)
{
    CrusherUnit crusher;
    crusher.prepare (48000.0);
    auto s = orvo::test::whiteNoise (2048);
    const auto input = s;
    s.processInBlocks (256, [&] (float* l, float* r, int n) { crusher.process (l, r, n, 2.0f, 1000.0f, 0.0f); });
    EXPECT_EQ (s.left, input.left);
    EXPECT_EQ (s.right, input.right);
}

TEST (CrusherUnit, RoundsToTwoToTheBitsMinusOneLevels)
{
    struct Case { float bits; float levels; };
    for (auto c : { Case { 16.0f, 32768.0f }, Case { 8.0f, 128.0f }, Case { 2.0f, 2.0f } })
    {
        CrusherUnit crusher;
        crusher.prepare (48000.0);
        settle (crusher, c.bits, 96000.0f); // a rate above the sample rate takes every sample
        auto s = orvo::test::whiteNoise (512);
        const auto input = s;
        crusher.process (s.left.data(), s.right.data(), s.size(), c.bits, 96000.0f, 1.0f);
        for (size_t i = 0; i < input.left.size(); ++i)
        {
            // The grid step is 1 / levels: at 2 bits, 0.3 becomes round (0.6) / 2 = 0.5.
            ASSERT_NEAR (s.left[i], std::round (c.levels * input.left[i]) / c.levels, 1e-6f) << c.bits << " bits";
            ASSERT_NEAR (s.right[i], std::round (c.levels * input.right[i]) / c.levels, 1e-6f) << c.bits << " bits";
        }
    }
}

TEST (CrusherUnit, HoldsEachTakenSampleAtTheCrushRate)
{
    CrusherUnit crusher;
    crusher.prepare (48000.0);
    settle (crusher, 16.0f, 12000.0f);
    auto s = orvo::test::whiteNoise (400);
    crusher.process (s.left.data(), s.right.data(), s.size(), 16.0f, 12000.0f, 1.0f);

    int changes = 0;
    for (size_t i = 1; i < s.left.size(); ++i)
        if (std::abs (s.left[i] - s.left[i - 1]) > 1e-6f) // the wet blend may differ by a rounding
            ++changes;
    // The margin of 1 allows for where in its hold the unit stands when the block begins, as the
    // first sample is not counted as a change.
    EXPECT_NEAR (changes, 100, 1); // a quarter of the sample rate: one new value every 4 samples
}
