/*
 * Advances four random walkers in control steps and checks their draws, glide and range. A seeded
 * generator makes the runs repeatable.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "engine/blocks/DriftWalkers.h"

TEST (DriftWalkers, FirstAdvanceDrawsAtOnce)
{
    DriftWalkers d;
    juce::Random random (42);
    d.advance (96000.0f, random);

    EXPECT_EQ (d.sampleRate, 96000.0f);
    // One control step covers four samples of a glide with a 0.4 s time constant.
    EXPECT_FLOAT_EQ (d.coefficient, 1.0f - std::exp (-4.0f / (0.4f * 96000.0f)));

    // The same seed replays the draws, so the order matters: target first, then time, walker by
    // walker.
    juce::Random expected (42);
    for (const auto& w : d.walkers)
    {
        const auto target = expected.nextFloat() * 2.0f - 1.0f;
        const auto u = expected.nextFloat();
        EXPECT_EQ (w.target, target);
        // Counted in control steps, hence the quarter: 0.3 to 1.2 s at 96 kHz is 7200 to 28800
        // steps.
        EXPECT_EQ (w.countdown, (int) ((0.3f + 0.9f * u) * 96000.0f * 0.25f));
        EXPECT_FLOAT_EQ (w.value, target * d.coefficient);
    }
}

TEST (DriftWalkers, WanderSlowlyWithinRange)
{
    DriftWalkers d;
    juce::Random random (7);
    constexpr float fs = 48000.0f;
    float lastValue[4] {};
    int retargets = 0;
    float previousTarget = 0.0f;

    for (int step = 0; step < (int) (fs / 4) * 60; ++step) // one minute of control steps
    {
        d.advance (fs, random);
        for (int i = 0; i < 4; ++i)
        {
            const auto v = d.value (i);
            ASSERT_LE (std::abs (v), 1.0f);
            // A value and its target are at most 2 apart, and one step covers less than 4 / (0.4 *
            // fs) of that distance.
            ASSERT_LT (std::abs (v - lastValue[i]), 2.0f * 4.0f / (0.4f * fs)); // a 0.4 s glide
            lastValue[i] = v;
        }
        if (d.walkers[0].target != previousTarget)
        {
            ++retargets;
            previousTarget = d.walkers[0].target;
        }
    }
    // a new target every 0.3 to 1.2 s: 50 to 200 in a minute
    EXPECT_GT (retargets, 50);
    EXPECT_LT (retargets, 200);
}
