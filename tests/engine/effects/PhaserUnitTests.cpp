#include <gtest/gtest.h>

#include "engine/effects/EffectTestSignals.h"
#include "engine/effects/PhaserUnit.h"

#include <cmath>

TEST (PhaserUnit, MixZeroLeavesAudioButKeepsTheLfoMoving)
{
    PhaserUnit phaser;
    phaser.prepare (48000.0);
    auto signal = orvo::test::whiteNoise (3 * 256);
    const auto input = signal;
    signal.processInBlocks (256, [&] (float* l, float* r, int n) { phaser.process (l, r, n, 2.0f, 0.6f, 0.5f, 0.0f); });

    EXPECT_EQ (signal.left, input.left);
    EXPECT_EQ (signal.right, input.right);
    EXPECT_NEAR (phaser.getPhase(), 3.0 * 256 * 2.0 / 48000.0, 1e-5);

    // Raised again, it carries on from there, one increment per sample.
    auto more = orvo::test::whiteNoise (100);
    phaser.process (more.left.data(), more.right.data(), 100, 2.0f, 0.6f, 0.5f, 1.0f);
    EXPECT_NEAR (phaser.getPhase(), 868.0 * 2.0 / 48000.0, 1e-5);
    EXPECT_NE (more.left, orvo::test::whiteNoise (100).left);
}

TEST (PhaserUnit, FullMixCutsANotchIntoTheSpectrum)
{
    // Two all-pass halves mixed with the dry half cancel where the cascade
    // turns the phase by 180 degrees: a settled sine at the notch comes out
    // much quieter than one far from it.
    auto levelAt = [] (float frequency)
    {
        PhaserUnit phaser;
        phaser.prepare (48000.0);
        const int n = 48000;
        orvo::test::StereoSignal s (n);
        for (int i = 0; i < n; ++i)
            s.left[(size_t) i] = s.right[(size_t) i] = std::sin (6.2831853f * frequency * (float) i / 48000.0f);
        // Depth 0 holds the sweep at 180 Hz, so the notches stand still.
        s.processInBlocks (256, [&] (float* l, float* r, int count) { phaser.process (l, r, count, 0.5f, 0.0f, 0.0f, 1.0f); });
        return orvo::test::peakOf (s.left, n / 2);
    };

    // Each stage turns the phase by 90 degrees at 180 Hz, so the six give
    // 540 degrees there: a notch. Near Nyquist they give almost 1080 degrees,
    // in phase with the dry signal.
    EXPECT_LT (levelAt (180.0f), 0.05f);
    EXPECT_GT (levelAt (20000.0f), 0.9f);
}
