/*
 * Checks the limiter's delay and its output ceiling. prepare returns the look-ahead in samples,
 * and the tests use that number to line output up with input. Switched off, the unit still delays
 * and soft-clips; switched on, steps and noise must stay at or below 0.891, about -1 dB.
 */
#include <gtest/gtest.h>

#include "engine/effects/EffectTestSignals.h"
#include "engine/effects/LimiterUnit.h"

#include <cmath>

using orvo::test::StereoSignal;

TEST (LimiterUnit, LookaheadIsOneAndAHalfMilliseconds)
{
    struct Case { double rate; int lookahead; };
    // The look-ahead is 0.0015 times the rate, rounded to the nearest sample: 66.15 becomes 66,
    // 1.5 becomes 2 and 0.75 becomes 1.
    for (auto c : { Case { 48000.0, 72 }, Case { 44100.0, 66 }, Case { 96000.0, 144 }, Case { 1000.0, 2 }, Case { 500.0, 1 } })
    {
        LimiterUnit limiter;
        EXPECT_EQ (limiter.prepare (c.rate), c.lookahead) << c.rate;
    }
}

// The reported look-ahead is the whole delay the signal sees, so the host's
// latency compensation lines the output up exactly.
TEST (LimiterUnit, OffDelaysByTheLookaheadAndSoftensAboveSixTenths)
{
    LimiterUnit limiter;
    const auto lookahead = limiter.prepare (48000.0);
    auto input = orvo::test::whiteNoise (2048);
    auto s = input;
    s.processInBlocks (256, [&] (float* l, float* r, int n) { limiter.process (l, r, n, false); });

    // The expected curve is the identity up to 0.6, then a tanh that joins it with slope 1 and
    // approaches 1.0. An input of 1.0 gives about 0.905.
    auto soft = [] (float x)
    {
        return std::abs (x) <= 0.6f ? x : std::copysign (0.6f + 0.4f * std::tanh ((std::abs (x) - 0.6f) / 0.4f), x);
    };
    // The first 72 samples come from the still empty delay line.
    for (int i = 0; i < lookahead; ++i)
        ASSERT_EQ (s.left[(size_t) i], 0.0f);
    for (int i = lookahead; i < s.size(); ++i)
    {
        ASSERT_FLOAT_EQ (s.left[(size_t) i], soft (input.left[(size_t) (i - lookahead)])) << i;
        ASSERT_FLOAT_EQ (s.right[(size_t) i], soft (input.right[(size_t) (i - lookahead)])) << i;
    }
}

TEST (LimiterUnit, OnHoldsAFullScaleStepAtTheCeiling)
{
    for (float step : { 1.0f, -1.0f, 4.0f })
    {
        LimiterUnit limiter;
        const auto lookahead = limiter.prepare (48000.0);
        // 100 ms of silence with the limiter on, so that switching on is over before the step
        // arrives.
        StereoSignal settle (4800);
        limiter.process (settle.left.data(), settle.right.data(), settle.size(), true);

        StereoSignal s (9600);
        // Sample 1000 lies inside a 256-sample block, so the step does not coincide with a block
        // edge.
        for (int i = 1000; i < s.size(); ++i)
            s.left[(size_t) i] = s.right[(size_t) i] = step;
        s.processInBlocks (256, [&] (float* l, float* r, int n) { limiter.process (l, r, n, true); });

        EXPECT_LE (orvo::test::peakOf (s.left), 0.891f) << step;
        EXPECT_LE (orvo::test::peakOf (s.right), 0.891f) << step;
        // The last sample before the step is still silent, so the delay is no shorter with the
        // limiter on.
        EXPECT_EQ (s.left[(size_t) (999 + lookahead)], 0.0f);
        // The gain is already down when the step comes out of the look-ahead.
        EXPECT_NEAR (std::abs (s.left[(size_t) (1000 + lookahead)]), 0.891f, 0.01f) << step;
        // The settled level is held much closer to the ceiling. A step of 4 needs a gain of about
        // 0.223.
        EXPECT_NEAR (std::abs (s.left.back()), 0.891f, 1e-4f) << step;
    }
}

TEST (LimiterUnit, OnKeepsNoisePeaksUnderTheCeiling)
{
    LimiterUnit limiter;
    limiter.prepare (44100.0);
    StereoSignal settle (4410);
    limiter.process (settle.left.data(), settle.right.data(), settle.size(), true);
    // Peaks near 2 need a gain of about 0.45, so the limiter has to work throughout.
    auto s = orvo::test::whiteNoise (44100, 2.0f);
    s.processInBlocks (128, [&] (float* l, float* r, int n) { limiter.process (l, r, n, true); });
    EXPECT_LE (orvo::test::peakOf (s.left), 0.891f);
    // Silence would satisfy the upper bound too, so the peak must also come within about 0.04 of
    // the ceiling.
    EXPECT_GT (orvo::test::peakOf (s.left), 0.85f);
}
