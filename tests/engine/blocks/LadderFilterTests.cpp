/*
 * Drives a resonant four-stage low-pass sample by sample and checks it against closed-form values,
 * a term-by-term model and plain bounds. Coefficients are set before the first tick, and the stage
 * states carry over from tick to tick, so each test builds its own filter. The expected values
 * read G, beta and k from the filter itself.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "engine/blocks/FilterSweep.h"
#include "engine/blocks/LadderFilter.h"
#include "engine/blocks/SoftClip.h"

TEST (LadderFilter, Coefficients)
{
    LadderFilter f;
    f.setCoefficients (1000.0f, 1.0f, 48000.0f);
    const auto g = std::tan (3.14159265f * 1000.0f / 48000.0f);
    EXPECT_FLOAT_EQ (f.G, g / (1.0f + g));
    EXPECT_FLOAT_EQ (f.beta, 1.0f - f.G);
    EXPECT_FLOAT_EQ (f.k, 4.15f);

    // 1 Hz must act as 20 Hz, and 90 kHz as 0.45 of the rate, 43.2 kHz here. Exact equality holds
    // because both filters then compute from the same cutoff.
    LadderFilter low, floor;
    low.setCoefficients (1.0f, 0.0f, 96000.0f);
    floor.setCoefficients (20.0f, 0.0f, 96000.0f);
    EXPECT_EQ (low.G, floor.G);

    LadderFilter high, ceiling;
    high.setCoefficients (90000.0f, 0.0f, 96000.0f);
    ceiling.setCoefficients (0.45f * 96000.0f, 0.0f, 96000.0f);
    EXPECT_EQ (high.G, ceiling.G);
}

TEST (LadderFilter, PassesDcThroughTheSaturatedInput)
{
    LadderFilter f;
    f.setCoefficients (500.0f, 0.0f, 48000.0f);
    float y = 0.0f;
    for (int i = 0; i < 20000; ++i)
        y = f.tick (0.1f);
    EXPECT_NEAR (y, softClip (0.1f), 1.0e-5f);
}

TEST (LadderFilter, FourPolesAttenuateFarAboveCutoff)
{
    LadderFilter f;
    f.setCoefficients (500.0f, 0.0f, 48000.0f);
    float peak = 0.0f;
    for (int i = 0; i < 48000; ++i)
    {
        const auto y = f.tick (0.5f * std::sin (2.0f * 3.14159265f * 8000.0f * (float) i / 48000.0f));
        if (i > 4800)
            peak = std::max (peak, std::abs (y));
    }
    // 8 kHz is four octaves above 500 Hz, so four poles give about 96 dB; the bound leaves room.
    EXPECT_LT (peak, 0.5f * 3.0e-4f); // below -70 dB
}

TEST (LadderFilter, SelfOscillatesAtFullResonanceButStaysBounded)
{
    LadderFilter f;
    f.setCoefficients (1000.0f, 1.0f, 48000.0f);
    // From all-zero states a silent input would give zeros for good, so the oscillation needs this
    // start.
    f.tick (0.5f); // a kick, then silence
    float peak = 0.0f;
    for (int i = 0; i < 96000; ++i)
    {
        const auto y = f.tick (0.0f);
        if (i > 48000)
            peak = std::max (peak, std::abs (y));
    }
    EXPECT_GT (peak, 0.05f);
    EXPECT_LT (peak, 4.0f);
}

// The filter as first written, term by term; the real one is rearranged for speed.
TEST (LadderFilter, MatchesTheReferenceFormulas)
{
    LadderFilter f;
    f.setCoefficients (1800.0f, 0.9f, 96000.0f);
    float s[4] {};
    juce::Random random (12);
    for (int i = 0; i < 20000; ++i)
    {
        const auto x = (random.nextFloat() * 2.0f - 1.0f) * 2.0f;
        const auto G = f.G, G2 = G * G, G3 = G2 * G, G4 = G2 * G2;
        // The feedback has no delay, so it is solved: y = G4 * u + S and u = x - k * y give y = (S
        // + G4 * x) / (k * G4 + 1).
        const auto S = (G3 * s[0] + G2 * s[1] + G * s[2] + s[3]) * f.beta;
        const auto u = x - f.k * (S + G4 * x) / (f.k * G4 + 1.0f);
        auto in = softClip (u);
        for (auto& si : s)
        {
            const auto v = (in - si) * G;
            in = si + v;
            si = si + 2.0f * v;
        }
        // The gain makes up for the level lost to feedback: 1 + 4.15 / 4 = 2.0375 at full
        // resonance.
        const auto expected = in * (1.0f + f.k / 4.0f);
        ASSERT_NEAR (f.tick (x), expected, 1.0e-4f) << i;
    }
}

TEST (LadderFilter, StaysFiniteAndBoundedOnWhiteNoise)
{
    for (auto level : { 1.0f, 8.0f })
    {
        LadderFilter f;
        orvo::test::FilterSweep sweep;
        sweep.run ([&] { f.reset(); },
                   [&] (float c, float r, float fs) { f.setCoefficients (c, r, fs); },
                   [&] (float x) { return f.tick (x); },
                   level);
        EXPECT_TRUE (sweep.failure.isEmpty()) << sweep.failure;
        // One limit serves both levels because input and feedback are clipped before the stages.
        EXPECT_LT (sweep.largest, 10.0f) << "level " << level;
    }
}
