/*
 * Checks the coefficient at several rates, then that a constant offset vanishes while a tone
 * passes at full height.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "engine/blocks/DcBlocker.h"

TEST (DcBlocker, CornerNearFiveHertzAtEveryRate)
{
    DcBlocker b;
    EXPECT_FLOAT_EQ (b.coefficient, 0.9995f);
    for (auto fs : { 44100.0f, 96000.0f, 192000.0f })
    {
        b.setSampleRate (fs);
        // A 5 Hz corner gives 2 * pi * 5 = 10 * pi.
        EXPECT_FLOAT_EQ (b.coefficient, 1.0f - 10.0f * 3.14159265f / fs);
    }
}

TEST (DcBlocker, RemovesAnOffsetAndKeepsTheTone)
{
    DcBlocker b;
    b.setSampleRate (96000.0f);
    float peak = 0.0f, mean = 0.0f;
    for (int i = 0; i < 96000 * 2; ++i)
    {
        const auto y = b.process (0.5f + 0.25f * std::sin (2.0f * 3.14159265f * 440.0f * (float) i / 96000.0f));
        // Measures only the last half second, after the offset has settled out; 220 whole cycles
        // of the tone then average to zero.
        if (i >= 96000 + 96000 / 2)
        {
            peak = std::max (peak, std::abs (y));
            mean += y;
        }
    }
    EXPECT_NEAR (mean / (96000.0f / 2), 0.0f, 2.0e-3f);
    EXPECT_NEAR (peak, 0.25f, 0.005f);
}
