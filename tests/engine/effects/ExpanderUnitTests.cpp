/*
 * Feeds steady levels and noise through the expander and compares the resulting gain with the
 * expected attenuation. The unit is passed by reference through a shared helper, so successive
 * runs on one expander continue its gain state, which the switch-off test relies on.
 */
#include <gtest/gtest.h>

#include "engine/effects/EffectTestSignals.h"
#include "engine/effects/ExpanderUnit.h"

#include <cmath>

using orvo::test::StereoSignal;

namespace
{
struct ExpSettings
{
    bool on = true;
    float threshold = -40.0f, ratio = 2.0f, range = 24.0f, attack = 0.005f, release = 0.05f;
};

// The signal comes in by value, so the caller's copy stays unprocessed for comparison.
StereoSignal run (ExpanderUnit& expander, StereoSignal s, ExpSettings e = {})
{
    s.processInBlocks (256, [&] (float* l, float* r, int n) {
        expander.process (l, r, n, e.on, e.threshold, e.ratio, e.range, e.attack, e.release);
    });
    return s;
}
}

TEST (ExpanderUnit, AttenuatesBelowTheThresholdDownToTheRange)
{
    // A steady -60 dB signal sits 20 dB under a -40 dB threshold.
    struct Case { float ratio, range, changeDb; };
    // The expected change is (ratio - 1) times the 20 dB shortfall, capped by the range: ratio 1.5
    // gives 10 dB, ratio 3 asks for 40 and gets 24.
    const Case cases[] = {
        { 2.0f, 24.0f, -20.0f },
        { 3.0f, 24.0f, -24.0f }, // 40 dB wanted, the range stops it at 24
        { 1.5f, 24.0f, -10.0f },
        { 1.0f, 24.0f, 0.0f },   // ratio 1: no change
        { 4.0f, 0.0f, 0.0f },    // range 0: no change
    };
    for (auto c : cases)
    {
        ExpanderUnit expander;
        expander.prepare (48000.0);
        ExpSettings settings;
        settings.ratio = c.ratio;
        settings.range = c.range;
        // One second is twenty release times, so the last sample shows the settled gain.
        const auto out = run (expander, StereoSignal (48000, 0.001f), settings);
        EXPECT_NEAR (20.0f * std::log10 (out.left.back() / 0.001f), c.changeDb, 0.05f)
            << "ratio " << c.ratio << " range " << c.range;
        if (c.changeDb == 0.0f)
        {
            // The 0.05 dB tolerance would hide a small gain error; a neutral setting has to give
            // exactly unity.
            EXPECT_EQ (out.left.back(), 0.001f);
        }
    }
}

TEST (ExpanderUnit, LeavesLoudSignalsAlone)
{
    ExpanderUnit expander;
    expander.prepare (48000.0);
    // About -6 dB, far above the threshold. The match includes the first sample, so the unit must
    // not start attenuated.
    const StereoSignal input (4800, 0.5f);
    EXPECT_EQ (run (expander, input).left, input.left);
}

TEST (ExpanderUnit, SwitchedOffItRecoversThenPasses)
{
    ExpanderUnit expander;
    expander.prepare (48000.0);
    // Run only to bring the gain down by 20 dB before switching off.
    run (expander, StereoSignal (48000, 0.001f));

    ExpSettings off;
    off.on = false;
    const auto recovering = run (expander, StereoSignal (4800, 0.001f), off);
    // The old gain would give 0.0001 here, so a value below 0.0002 shows that recovery starts from
    // there instead of jumping to unity.
    EXPECT_LT (recovering.left.front(), 0.0002f);
    EXPECT_EQ (recovering.left.back(), 0.001f);

    const auto input = orvo::test::whiteNoise (512, 0.001f);
    EXPECT_EQ (run (expander, input, off).left, input.left);
}
