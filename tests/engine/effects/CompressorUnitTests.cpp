/*
 * Runs a compressor over steady levels and noise and checks its output, its gain reduction reading
 * and its held input and output peaks. Settings go in with each block, while gain, ramps and
 * meters live in the unit and carry over between runs. Tests therefore feed it long enough to
 * settle before they measure, and use a second run where the settled state matters.
 */
#include <gtest/gtest.h>

#include "engine/effects/CompressorUnit.h"
#include "engine/effects/EffectTestSignals.h"

#include <cmath>

using orvo::test::StereoSignal;

namespace
{
// Threshold, makeup and gain are in dB, attack and release in seconds.
struct CompSettings
{
    bool on = true;
    float threshold = -18.0f, ratio = 4.0f, attack = 0.001f, release = 0.05f;
    float makeup = 0.0f, mix = 1.0f, gain = 0.0f;
};

// The signal is taken by value, so the caller's copy stays as the input to compare with; the
// compressor is a reference and keeps its state for the next run.
StereoSignal run (CompressorUnit& comp, StereoSignal s, CompSettings c = {})
{
    s.processInBlocks (256, [&] (float* l, float* r, int n) {
        comp.process (l, r, n, c.on, c.threshold, c.ratio, c.attack, c.release, c.makeup, c.mix, c.gain);
    });
    return s;
}

float dbToGain (float db) { return std::pow (10.0f, db / 20.0f); }
}

TEST (CompressorUnit, SoftKneeReductionAtASteadyLevel)
{
    // x is the level above the threshold; ratio 4 gives a slope of 0.75.
    struct Case { float x, reduction; };
    const Case cases[] = { { -6.0f, 0.0f }, { -3.0f, 0.0f }, { 0.0f, 0.5625f }, { 3.0f, 2.25f }, { 12.0f, 9.0f } };
    for (auto c : cases)
    {
        CompressorUnit comp;
        comp.prepare (48000.0);
        const auto level = dbToGain (-18.0f + c.x);
        // Half a second is long against the 1 ms attack, so the last sample shows the steady gain.
        const auto out = run (comp, StereoSignal (24000, level));
        EXPECT_NEAR (comp.getGainReductionDb(), c.reduction, 0.01f) << "x " << c.x;
        EXPECT_NEAR (out.left.back(), level * dbToGain (-c.reduction), level * 0.002f) << "x " << c.x;
    }
}

TEST (CompressorUnit, MetersMoveWhateverTheRatioAndMix)
{
    struct Case { float ratio, mix; bool reduces; };
    for (auto c : { Case { 1.0f, 1.0f, false }, Case { 4.0f, 0.0f, true }, Case { 1.0f, 0.0f, false } })
    {
        CompressorUnit comp;
        comp.prepare (48000.0);
        CompSettings settings;
        settings.ratio = c.ratio;
        settings.mix = c.mix;
        run (comp, StereoSignal (4800, 0.5f), settings);

        EXPECT_FLOAT_EQ (comp.takeInputPeak(), 0.5f) << "ratio " << c.ratio << " mix " << c.mix;
        EXPECT_GT (comp.takeOutputPeak(), 0.1f);
        EXPECT_EQ (comp.takeInputPeak(), 0.0f); // taking starts the hold again
        if (c.reduces)
        {
            // 0.5 is about -6 dB, 12 dB over the threshold, so the reduction is near 9 dB even
            // with nothing of it mixed in.
            EXPECT_GT (comp.getGainReductionDb(), 6.0f);
        }
        else
        {
            EXPECT_EQ (comp.getGainReductionDb(), 0.0f);
        }
    }
}

TEST (CompressorUnit, MixZeroPassesTheInputOnceSettled)
{
    CompressorUnit comp;
    comp.prepare (48000.0);
    CompSettings settings;
    settings.mix = 0.0f;
    settings.makeup = 12.0f;
    run (comp, orvo::test::whiteNoise (4800), settings); // the mix ramp falls from 1 to 0 in 20 ms

    const auto input = orvo::test::whiteNoise (2048, 1.0f, 99);
    const auto out = run (comp, input, settings);
    EXPECT_EQ (out.left, input.left);
    EXPECT_EQ (out.right, input.right);
    // Detection goes on at mix 0, so the reading still moves while the samples pass unchanged.
    EXPECT_GT (comp.getGainReductionDb(), 0.0f);
}

TEST (CompressorUnit, RatioOneStillAppliesMakeupAndInputGainScaledByMix)
{
    struct Case { float makeup, gain, mix, factor; };
    const Case cases[] = {
        { 6.0f, 0.0f, 1.0f, dbToGain (6.0f) },
        { 0.0f, -6.0f, 1.0f, dbToGain (-6.0f) },
        { 6.0f, 6.0f, 0.5f, 1.0f + 0.5f * (dbToGain (12.0f) - 1.0f) },
    };
    for (auto c : cases)
    {
        CompressorUnit comp;
        comp.prepare (48000.0);
        CompSettings settings;
        settings.ratio = 1.0f;
        settings.makeup = c.makeup;
        settings.gain = c.gain;
        settings.mix = c.mix;
        const auto out = run (comp, StereoSignal (4800, 0.1f), settings);
        EXPECT_NEAR (out.left.back(), 0.1f * c.factor, 1e-5f) << c.makeup << " " << c.gain << " " << c.mix;
    }
}

TEST (CompressorUnit, OffAfterItsRampClearsTheMetersAndPasses)
{
    CompressorUnit comp;
    comp.prepare (48000.0);
    // The peaks held from this run are not taken, so the zeros read later show that switching off
    // clears them.
    run (comp, StereoSignal (4800, 0.9f));
    ASSERT_GT (comp.getGainReductionDb(), 0.0f);

    CompSettings off;
    off.on = false;
    run (comp, StereoSignal (4800, 0.9f), off);
    EXPECT_EQ (comp.getGainReductionDb(), 0.0f);
    EXPECT_EQ (comp.takeInputPeak(), 0.0f);
    EXPECT_EQ (comp.takeOutputPeak(), 0.0f);

    const auto input = orvo::test::whiteNoise (1024);
    EXPECT_EQ (run (comp, input, off).left, input.left);
}
