/*
 * Checks a two-state filter with low, band and high outputs, in a symmetric and an asymmetric form
 * that differ in how the band state ic1 is clipped. Coefficients come first, then one tick a
 * sample; both states carry over, so each case starts with a fresh filter. Closed-form
 * coefficients, steady and high-frequency input, a term-by-term model and noise sweeps each cover
 * a different side of it.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "engine/blocks/FilterSweep.h"
#include "engine/blocks/SoftClip.h"
#include "engine/blocks/StateVariableFilter.h"

TEST (StateVariableFilter, CutoffIsHeldToTwentyHertzAndPointFourFiveOfTheRate)
{
    StateVariableFilter a, b;
    a.setCoefficients (5.0f, 0.5f, 48000.0f);
    b.setCoefficients (20.0f, 0.5f, 48000.0f);
    EXPECT_EQ (a.a1, b.a1);
    EXPECT_EQ (a.a3, b.a3);

    a.setCoefficients (30000.0f, 0.5f, 48000.0f);
    b.setCoefficients (0.45f * 48000.0f, 0.5f, 48000.0f);
    EXPECT_EQ (a.a1, b.a1);
    EXPECT_EQ (a.a3, b.a3);

    const auto g = (float) std::tan (3.14159265358979 * 1000.0 / 48000.0);
    a.setCoefficients (1000.0f, 0.0f, 48000.0f);
    EXPECT_FLOAT_EQ (a.k, 2.0f);
    // With k = 2 and g about 0.0655, a1 is about 0.881; a2 and a3 each add one more factor of g.
    EXPECT_FLOAT_EQ (a.a1, 1.0f / (g * (g + 2.0f) + 1.0f));
    EXPECT_FLOAT_EQ (a.a2, g * a.a1);
    EXPECT_FLOAT_EQ (a.a3, g * a.a2);
}

TEST (StateVariableFilter, FullResonanceLeavesALittleDamping)
{
    StateVariableFilter f;
    f.setCoefficients (1000.0f, 1.0f, 48000.0f);
    // With k at 0 the linear filter would ring without decay, so full resonance stops just short
    // of it.
    EXPECT_NEAR (f.k, 0.02f, 1.0e-6f);
}

TEST (StateVariableFilter, LowPassesDcAndHighBlocksIt)
{
    for (auto asymmetric : { false, true })
    {
        StateVariableFilter f;
        f.setCoefficients (1000.0f, 0.3f, 48000.0f);
        StateVariableFilter::Outputs out {};
        for (int i = 0; i < 20000; ++i)
            out = asymmetric ? f.tickAsymmetric (0.2f) : f.tick (0.2f);
        // On a steady input the band state settles at 0, where both clipping curves pass through
        // the origin, so the two forms end alike.
        EXPECT_NEAR (out.low, 0.2f, 1.0e-4f) << asymmetric;
        EXPECT_NEAR (out.band, 0.0f, 1.0e-4f) << asymmetric;
        EXPECT_NEAR (out.high, 0.0f, 1.0e-4f) << asymmetric;
    }
}

TEST (StateVariableFilter, HighFrequenciesAreAttenuatedByTheLowPass)
{
    StateVariableFilter f;
    f.setCoefficients (200.0f, 0.0f, 48000.0f);
    float peak = 0.0f;
    for (int i = 0; i < 48000; ++i)
    {
        const auto out = f.tick (0.5f * std::sin (2.0f * 3.14159265f * 8000.0f * (float) i / 48000.0f));
        if (i > 4800)
            peak = std::max (peak, std::abs (out.low));
    }
    // From 200 Hz to 8 kHz is a ratio of 40, and two poles leave about 1 / 1600 of the input,
    // under the bound of 1 / 1000.
    EXPECT_LT (peak, 0.5f * 0.001f); // 12 dB/octave over more than five octaves
}

// The filter as first written, term by term; the real one is rearranged for speed.
TEST (StateVariableFilter, MatchesTheReferenceFormulas)
{
    for (auto asymmetric : { false, true })
    {
        StateVariableFilter f;
        f.setCoefficients (2500.0f, 0.95f, 96000.0f);
        float ic1 = 0.0f, ic2 = 0.0f;
        juce::Random random (11);
        for (int i = 0; i < 20000; ++i)
        {
            const auto x = (random.nextFloat() * 2.0f - 1.0f) * 4.0f;
            const auto e = x - ic2;
            const auto band = f.a1 * ic1 + f.a2 * e;
            const auto low = ic2 + f.a2 * ic1 + f.a3 * e;
            // Band and low must both be taken from the old states before this line overwrites ic2.
            ic2 = 2.0f * low - ic2;
            const auto n = 2.0f * band - ic1;
            if (! asymmetric)
                ic1 = 3.0f * softClip (n / 3.0f);
            else
                ic1 = n > 0.0f ? 2.0f * softClip (0.5f * n) : 1.2f * softClip (0.9f * n);
            const auto high = x - f.k * band - low;

            const auto out = asymmetric ? f.tickAsymmetric (x) : f.tick (x);
            ASSERT_NEAR (out.low, low, 1.0e-4f) << i;
            ASSERT_NEAR (out.band, band, 1.0e-4f) << i;
            ASSERT_NEAR (out.high, high, 1.0e-4f) << i;
            // The clipped state reaches the outputs one sample later, so it is compared directly
            // as well.
            ASSERT_NEAR (f.ic1, ic1, 1.0e-4f) << i;
        }
    }
}

TEST (StateVariableFilter, StaysFiniteAndBoundedOnWhiteNoise)
{
    for (auto asymmetric : { false, true })
        for (auto level : { 1.0f, 8.0f })
        {
            StateVariableFilter f;
            orvo::test::FilterSweep sweep;
            sweep.run ([&] { f.reset(); },
                       [&] (float c, float r, float fs) { f.setCoefficients (c, r, fs); },
                       [&] (float x)
                       {
                           const auto o = asymmetric ? f.tickAsymmetric (x) : f.tick (x);
                           // The sweep takes one number a sample, so the largest of the three
                           // outputs stands for them.
                           return std::max ({ std::abs (o.low), std::abs (o.band), std::abs (o.high) });
                       },
                       level);
            EXPECT_TRUE (sweep.failure.isEmpty()) << sweep.failure;
            // The limit grows with the level because the input itself is not clipped, only the
            // band state.
            EXPECT_LT (sweep.largest, 20.0f * level) << "asymmetric " << asymmetric << " level " << level;
        }
}

TEST (StateVariableFilter, PrewarpTanMatchesTanOverTheCutoffRange)
{
    for (int i = 0; i <= 10000; ++i)
    {
        const auto x = 0.45 * 3.14159265358979323846 * i / 10000.0;
        // Tan runs from 0 to about 6.31 here, so the tolerance is relative; the small constant
        // covers x = 0, where the relative part vanishes.
        ASSERT_NEAR (prewarpTan (x), std::tan (x), 1.0e-8 * std::tan (x) + 1.0e-15) << x;
    }
}
