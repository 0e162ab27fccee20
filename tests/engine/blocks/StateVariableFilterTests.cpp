#include <gtest/gtest.h>

#include <cmath>

#include "engine/blocks/FilterSweep.h"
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

    const auto g = std::tan (3.14159265f * 1000.0f / 48000.0f);
    a.setCoefficients (1000.0f, 0.0f, 48000.0f);
    EXPECT_FLOAT_EQ (a.k, 2.0f);
    EXPECT_FLOAT_EQ (a.a1, 1.0f / (g * (g + 2.0f) + 1.0f));
    EXPECT_FLOAT_EQ (a.a2, g * a.a1);
    EXPECT_FLOAT_EQ (a.a3, g * a.a2);
}

TEST (StateVariableFilter, FullResonanceLeavesALittleDamping)
{
    StateVariableFilter f;
    f.setCoefficients (1000.0f, 1.0f, 48000.0f);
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
    EXPECT_LT (peak, 0.5f * 0.001f); // 12 dB/octave over more than five octaves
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
                           return std::max ({ std::abs (o.low), std::abs (o.band), std::abs (o.high) });
                       },
                       level);
            EXPECT_TRUE (sweep.failure.isEmpty()) << sweep.failure;
            EXPECT_LT (sweep.largest, 20.0f * level) << "asymmetric " << asymmetric << " level " << level;
        }
}
