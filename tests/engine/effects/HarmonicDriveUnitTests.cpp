#include <gtest/gtest.h>

#include "engine/effects/EffectTestSignals.h"
#include "engine/effects/HarmonicDriveUnit.h"

#include <algorithm>
#include <cmath>

using orvo::test::StereoSignal;

namespace
{
StereoSignal sine (float frequency, int numSamples, float amplitude)
{
    StereoSignal s (numSamples);
    for (int i = 0; i < numSamples; ++i)
        s.left[(size_t) i] = s.right[(size_t) i] = amplitude * std::sin (6.28318530718f * frequency * (float) i / 48000.0f);
    return s;
}

// The amplitude of one frequency over the second half of a 48 kHz signal.
double levelAt (const std::vector<float>& x, float f)
{
    const auto from = x.size() / 2;
    double re = 0, im = 0;
    for (size_t i = from; i < x.size(); ++i)
    {
        const auto phase = 6.283185307179586 * f * (double) i / 48000.0;
        re += x[i] * std::cos (phase);
        im += x[i] * std::sin (phase);
    }
    return 2.0 * std::sqrt (re * re + im * im) / (double) (x.size() - from);
}
}

TEST (HarmonicDriveUnit, MixZeroGivesTheInputHalfASampleLate)
{
    HarmonicDriveUnit drive;
    drive.prepare (48000.0);
    auto s = orvo::test::whiteNoise (2048);
    const auto input = s;
    s.processInBlocks (256, [&] (float* l, float* r, int n) { drive.process (l, r, n, true, 24.0f, 0.3f, 0.0f); });

    // The mix ramp starts at 1, so wait for it to reach 0.
    for (int i = 960; i < s.size(); ++i)
    {
        ASSERT_FLOAT_EQ (s.left[(size_t) i], (input.left[(size_t) i] + input.left[(size_t) i - 1]) * 0.5f) << i;
        ASSERT_FLOAT_EQ (s.right[(size_t) i], (input.right[(size_t) i] + input.right[(size_t) i - 1]) * 0.5f) << i;
    }
}

TEST (HarmonicDriveUnit, OffAndSettledLeavesTheInputAlone)
{
    HarmonicDriveUnit drive;
    drive.prepare (48000.0);
    auto s = orvo::test::whiteNoise (1024);
    const auto input = s;
    s.processInBlocks (256, [&] (float* l, float* r, int n) { drive.process (l, r, n, false, 12.0f, 0.0f, 1.0f); });
    EXPECT_EQ (s.left, input.left);
}

// Character +1 is pure tanh, normalised so that a half-scale sine keeps its
// peak, and odd-symmetric: no second harmonic. -1 is the asymmetric curve,
// rich in even harmonics.
TEST (HarmonicDriveUnit, CharacterChoosesBetweenSymmetricAndAsymmetricCurves)
{
    struct Case { float character; bool symmetric; };
    for (auto c : { Case { 1.0f, true }, Case { -1.0f, false } })
    {
        for (float amount : { 6.0f, 18.0f })
        {
            HarmonicDriveUnit drive;
            drive.prepare (48000.0);
            auto s = sine (200.0f, 96000, 0.5f);
            s.processInBlocks (256, [&] (float* l, float* r, int n) { drive.process (l, r, n, true, amount, c.character, 1.0f); });

            const auto secondToFirst = levelAt (s.left, 400.0f) / levelAt (s.left, 200.0f);
            if (c.symmetric)
            {
                EXPECT_LT (secondToFirst, 1e-3) << amount;
                EXPECT_NEAR (orvo::test::peakOf (s.left, 48000), 0.5f, 0.01f) << amount;
            }
            else
            {
                EXPECT_GT (secondToFirst, 0.03) << amount;
            }
        }
    }
}

TEST (HarmonicDriveUnit, IntegralMatchesTheCurve)
{
    // The antiderivative's slope is the curve, for every blend.
    for (double u : { 0.0, 0.25, 1.0 })
        for (double v : { -8.0, -1.0, -0.1, 0.0, 0.3, 2.0, 16.0 })
        {
            const auto h = 1e-5;
            const auto slope = (HarmonicDriveUnit::shaperIntegral (v + h, u) - HarmonicDriveUnit::shaperIntegral (v - h, u)) / (2 * h);
            EXPECT_NEAR (slope, HarmonicDriveUnit::shaper (v, u), 1e-5) << "u " << u << " v " << v;
        }
}

TEST (HarmonicDriveUnit, AntiAliasingKeepsAHighToneClean)
{
    // A 15 kHz tone driven hard folds its partials back below it. Shaped
    // sample by sample, the folded third harmonic would be about a third of
    // the tone; the antiderivative method holds it far lower.
    HarmonicDriveUnit drive;
    drive.prepare (48000.0);
    auto s = sine (15000.0f, 48000, 0.8f);
    s.processInBlocks (256, [&] (float* l, float* r, int n) { drive.process (l, r, n, true, 24.0f, 1.0f, 1.0f); });

    // The folded third harmonic of 15 kHz lands at 45 - 48 = -3, i.e. 3 kHz.
    EXPECT_LT (levelAt (s.left, 3000.0f), 0.12 * levelAt (s.left, 15000.0f));
}
