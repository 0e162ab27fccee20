/*
 * Checks the 16-bit storage of a moment's quantities: toValue scales by 32767, rounds and clamps,
 * while set and get carry values through the frame's array and back.
 */
#include <gtest/gtest.h>

#include <limits>

#include "recording/MomentFrame.h"

TEST (MomentFrame, QuantisesRoundingHalvesAwayAndClampingSymmetrically)
{
    struct Case
    {
        double q;
        int stored;
    };

    // The Tilt X row gives 0.08333, times 32767 is 2730.58, which rounds to 2731. NaN must come
    // out as 0.
    const Case cases[] = {
        { 0.0, 0 },
        { 1.0, 32767 },
        { -1.0, -32767 }, // never -32768
        { 1.5, 32767 },
        { -1.5, -32767 },
        { 0.5 / 32767.0, 1 },
        { -0.5 / 32767.0, -1 },
        { 2.4999 / 32767.0, 2 },
        { -2.4999 / 32767.0, -2 },
        { 0.5, 16384 },               // 16383.5
        { 0.5 * 30.0 / 180.0, 2731 }, // Tilt X 0.5 over a 30 degree motion range
        { std::numeric_limits<double>::infinity(), 32767 },
        { -std::numeric_limits<double>::infinity(), -32767 },
        { std::numeric_limits<double>::quiet_NaN(), 0 },
    };

    for (const auto& c : cases)
        EXPECT_EQ (MomentFrame::toValue (c.q), c.stored) << "q = " << c.q;
}

TEST (MomentFrame, ValuesReadBackAsQuantitiesAndFrameIsThirtyBytes)
{
    MomentFrame frame;
    EXPECT_EQ (frame, MomentFrame {}); // zero at first

    frame.set (MomentFrame::pitch, -0.25);
    frame.set (MomentFrame::turnAngle, 1.0);
    // -0.25 * 32767 is -8191.75, stored as -8192. Reading back may therefore miss by up to half a
    // step.
    EXPECT_EQ (frame.values[9], -8192);
    EXPECT_NEAR (frame.get (MomentFrame::pitch), -0.25f, 0.5f / 32767.0f);
    EXPECT_FLOAT_EQ (frame.get (MomentFrame::turnAngle), 1.0f);
    EXPECT_EQ (sizeof (MomentFrame), 30u);
}
