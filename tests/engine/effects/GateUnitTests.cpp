/*
 * Checks the gate's open and close decisions through isOpen and its gain through the last output
 * sample. Most tests send several levels through one gate in turn, so the order of the runs
 * matters: each starts from the detector, hold and gain state left by the one before.
 */
#include <gtest/gtest.h>

#include "engine/effects/EffectTestSignals.h"
#include "engine/effects/GateUnit.h"

#include <cmath>

using orvo::test::StereoSignal;

namespace
{
struct GateSettings
{
    bool on = true;
    float threshold = -80.0f, range = 80.0f, hold = 0.0f, release = 0.005f;
};

// Runs seconds of a steady level through the gate; returns the last output.
float runLevel (GateUnit& gate, float level, double seconds, GateSettings g = {})
{
    // The length assumes a gate prepared at 48 kHz. Gate state carries over, so successive calls
    // act as one continuous signal.
    StereoSignal s ((int) (seconds * 48000.0), level);
    s.processInBlocks (256, [&] (float* l, float* r, int n) { gate.process (l, r, n, g.on, g.threshold, g.range, g.hold, g.release); });
    return s.left.back();
}
}

TEST (GateUnit, OpensAboveTheThresholdAndClosesBelowSixtyThreePercentOfIt)
{
    // At -80 dB the gate opens above 0.0001 and closes below 0.000063.
    GateUnit gate;
    gate.prepare (48000.0);
    struct Step { float level; bool open; };
    // 0.8e-4 appears twice with opposite results, because between the thresholds the outcome
    // depends on the previous state. Reordering the steps changes what they expect.
    const Step steps[] = {
        { 1.2e-4f, true },
        { 0.8e-4f, true },  // between the thresholds: stays open
        { 0.5e-4f, false },
        { 0.8e-4f, false }, // between the thresholds: stays closed
        { 1.2e-4f, true },
    };
    for (const auto& step : steps)
    {
        // 0.2 s is forty release times, so the gain has settled by the last sample.
        const auto out = runLevel (gate, step.level, 0.2);
        EXPECT_EQ (gate.isOpen(), step.open) << "level " << step.level;
        if (step.open)
        {
            // An open gate has to pass the level unchanged, with a gain of exactly 1.
            EXPECT_EQ (out, step.level);
        }
        else
        {
            EXPECT_LT (out, step.level * 1e-4f);
        }
    }
}

TEST (GateUnit, RangeSetsTheClosedGain)
{
    struct Case { float range, gain; };
    // 40 dB gives 0.01 and 20 dB gives 0.1. As a plain gain, 79 dB would be 0.000112, just outside
    // the tolerance, so that row requires the gate to close further than its range says.
    for (auto c : { Case { 80.0f, 0.0f }, Case { 79.0f, 0.0f }, Case { 40.0f, 0.01f }, Case { 20.0f, 0.1f }, Case { 0.0f, 1.0f } })
    {
        GateUnit gate;
        gate.prepare (48000.0);
        GateSettings settings;
        settings.threshold = -20.0f;
        settings.range = c.range;
        const auto out = runLevel (gate, 0.01f, 0.5, settings); // -40 dB, below the threshold
        EXPECT_NEAR (out / 0.01f, c.gain, 1e-4f) << "range " << c.range;
    }
}

TEST (GateUnit, HoldKeepsItOpenAfterTheSignalStops)
{
    GateUnit gate;
    gate.prepare (48000.0);
    GateSettings settings;
    settings.threshold = -20.0f;
    settings.hold = 0.05f;
    runLevel (gate, 0.5f, 0.05, settings);

    // The detector falls below the close threshold after about 21 ms, then
    // the gate holds for 50 ms more.
    runLevel (gate, 0.0f, 0.06, settings);
    // Closing is due at roughly 21 + 50 = 71 ms of silence: 60 ms is too early, and the further 20
    // ms below brings it to 80.
    EXPECT_TRUE (gate.isOpen());
    runLevel (gate, 0.0f, 0.02, settings);
    EXPECT_FALSE (gate.isOpen());
}

TEST (GateUnit, SwitchedOffWhileClosedOpensWithinMillisecondsThenIdles)
{
    GateUnit gate;
    gate.prepare (48000.0);
    GateSettings settings;
    settings.threshold = -20.0f;
    runLevel (gate, 0.01f, 0.2, settings);
    // The recovery checks mean nothing unless the gate starts out closed, so the test stops here
    // otherwise.
    ASSERT_FALSE (gate.isOpen());

    settings.on = false;
    StereoSignal s (480, 0.01f); // 10 ms
    gate.process (s.left.data(), s.right.data(), s.size(), false, -20.0f, 80.0f, 0.0f, 0.005f);
    // The state stays closed while the audio comes back, so with the gate off isOpen does not tell
    // whether sound passes.
    EXPECT_FALSE (gate.isOpen());
    // Sample 48 is 1 ms in, where a gain rising from zero has reached 1 - 1/e, about 0.632.
    EXPECT_NEAR (s.left[48] / 0.01f, 1.0f - std::exp (-1.0f), 0.03f); // a 1 ms time constant
    // After ten time constants a bare exponential would still be about 0.00005 short of unity, so
    // equality requires the gain to reach exactly 1.
    EXPECT_EQ (s.left.back(), 0.01f);

    auto later = orvo::test::whiteNoise (256);
    const auto input = later;
    gate.process (later.left.data(), later.right.data(), later.size(), false, -20.0f, 80.0f, 0.0f, 0.005f);
    EXPECT_EQ (later.left, input.left);
}
