/*
 * Compares the drive stage with tanh and with its integral, log cosh. The high-note path divides
 * the change of the integral by the change of the input, so it depends on the previous call; the
 * low-note path is a plain curve without memory.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "engine/blocks/DriveState.h"

TEST (DriveState, LowNotesUseTheRationalCurve)
{
    DriveState d;
    for (auto x : { -5.0f, -0.7f, 0.0f, 0.3f, 2.9f, 12.0f })
        EXPECT_EQ (d.shape (x, false), softClip (x));
    EXPECT_EQ (d.previousInput, 0.0f); // the memory belongs to the high-note path
}

TEST (DriveState, HighNotesFollowTanhHalfASampleLate)
{
    DriveState d;
    auto x = 0.0f;
    for (int i = 0; i < 4000; ++i)
    {
        const auto previous = x;
        // Steps of at most 0.02 keep the average slope between two inputs close to tanh at their
        // midpoint.
        x = 4.0f * std::sin ((float) i * 0.005f);
        const auto y = d.shape (x, true);
        ASSERT_TRUE (std::isfinite (y));
        if (i > 0)
        {
            ASSERT_NEAR (y, std::tanh ((x + previous) * 0.5f), 0.01f) << i;
        }
    }
}

TEST (DriveState, SmallStepsOnLargeInputsStayPrecise)
{
    // steps just above the direct-curve threshold near the top of the curve
    DriveState d;
    auto x = 5.0f;
    d.shape (x, true);
    for (int i = 0; i < 1000; ++i)
    {
        const auto previous = x;
        // The steps run +1, -2, +3, -1, +2, -3 times 0.00011 and sum to zero, so x stays near 5.
        // Dividing by so small a step magnifies errors: 1e-9 in the integral becomes about 1e-5 in
        // the output.
        x += (i % 2 == 0 ? 1.0f : -1.0f) * 0.00011f * (float) (1 + i % 3);
        const auto y = d.shape (x, true);
        ASSERT_NEAR (y, std::tanh (0.5 * ((double) x + previous)), 1.0e-5) << i;
    }
}

TEST (DriveState, EqualInputsNeverDivideByZero)
{
    DriveState d;
    d.shape (0.8f, true);
    EXPECT_FLOAT_EQ (d.shape (0.8f, true), std::tanh (0.8f));
    EXPECT_NEAR (d.previousAntiderivative, std::log (std::cosh (0.8)), 1.0e-7);
}

TEST (DriveState, LargeInputsStayBounded)
{
    DriveState d;
    // cosh of 1e4 overflows even a double, so the integral cannot be computed by taking cosh
    // first.
    for (auto x : { 50.0f, -80.0f, 80.0f, 1.0e4f, -1.0e4f })
    {
        const auto y = d.shape (x, true);
        EXPECT_TRUE (std::isfinite (y));
        EXPECT_LE (std::abs (y), 1.0001f);
    }
}

TEST (DriveState, AntiderivativeMatchesTheLibraryForm)
{
    auto worst = 0.0;
    for (double u = -12.0; u < 12.0; u += 0.000317)
    {
        const auto a = std::abs (u);
        // log (cosh u) rewritten as |u| + log (1 + e^(-2|u|)) - log 2, which cannot overflow.
        const auto reference = a + std::log1p (std::exp (-2.0 * a)) - 0.69314718055994530942;
        worst = std::max (worst, std::abs (DriveState::logCosh (u) - reference));
    }
    EXPECT_LT (worst, 2.0e-11);
}
