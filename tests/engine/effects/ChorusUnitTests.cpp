#include <gtest/gtest.h>

#include "engine/effects/ChorusUnit.h"
#include "engine/effects/EffectTestSignals.h"

using orvo::test::StereoSignal;

TEST (ChorusUnit, MixZeroPassesTheInputUntouched)
{
    for (bool ensemble : { false, true })
    {
        ChorusUnit chorus;
        chorus.prepare (48000.0);
        auto signal = orvo::test::whiteNoise (4096);
        const auto input = signal;
        signal.processInBlocks (256, [&] (float* l, float* r, int n) { chorus.process (l, r, n, 3.0f, 1.0f, 0.0f, ensemble); });
        EXPECT_EQ (signal.left, input.left) << "ensemble " << ensemble;
        EXPECT_EQ (signal.right, input.right) << "ensemble " << ensemble;
    }
}

// At depth 0 the main taps sit at 7 ms and the ensemble taps at 6 ms; the read
// follows the write, so a delay of d samples hears the sample d - 1 back.
TEST (ChorusUnit, DepthZeroPlacesTheTapsAtTheirBaseDelays)
{
    struct Case { bool ensemble; int firstWetSample; };
    for (auto c : { Case { false, 335 }, Case { true, 287 } })
    {
        ChorusUnit chorus;
        chorus.prepare (48000.0);
        StereoSignal settle (4800);
        settle.processInBlocks (480, [&] (float* l, float* r, int n) { chorus.process (l, r, n, 1.0f, 0.0f, 1.0f, c.ensemble); });

        StereoSignal impulse (1000);
        impulse.left[0] = impulse.right[0] = 1.0f;
        impulse.processInBlocks (1000, [&] (float* l, float* r, int n) { chorus.process (l, r, n, 1.0f, 0.0f, 1.0f, c.ensemble); });

        EXPECT_FLOAT_EQ (impulse.left[0], 0.6f); // the dry path at full mix
        for (int i = 1; i < c.firstWetSample; ++i)
            ASSERT_EQ (impulse.left[(size_t) i], 0.0f) << "ensemble " << c.ensemble << " sample " << i;
        EXPECT_GT (impulse.left[(size_t) c.firstWetSample], 0.1f);
        EXPECT_GT (impulse.right[(size_t) c.firstWetSample], 0.1f);
    }
}
