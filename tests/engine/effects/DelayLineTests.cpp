/*
 * Checks that a circular delay line reads whole and fractional delays, wraps and limits long
 * delays.
 */
#include <gtest/gtest.h>

#include "engine/effects/DelayLine.h"

namespace
{
// Writing 1, 2, 3 and so on makes a read at delay d return written + 1 - d, so 11 writes give 12 -
// d.
DelayLine rampLine (int size, int written)
{
    DelayLine line;
    line.setSize (size);
    for (int i = 1; i <= written; ++i)
        line.write ((float) i);
    return line;
}
}

TEST (DelayLine, ReadsWholeAndFractionalDelaysAcrossTheWrap)
{
    auto line = rampLine (8, 11); // holds 4..11, write index 3
    EXPECT_FLOAT_EQ (line.read (1.0f), 11.0f);
    EXPECT_FLOAT_EQ (line.read (3.0f), 9.0f);
    EXPECT_FLOAT_EQ (line.read (1.5f), 10.5f);
    EXPECT_FLOAT_EQ (line.read (3.25f), 8.75f); // interpolates across the wrap
    EXPECT_FLOAT_EQ (line.read (6.0f), 6.0f);
}

TEST (DelayLine, ClampsLongDelaysToTheLine)
{
    auto line = rampLine (8, 11);
    // The longest delay is two less than the size, 6 for a line of 8.
    EXPECT_FLOAT_EQ (line.read (100.0f), line.read (6.0f));
}

TEST (DelayLine, KeepsFractionalResolutionOnALongLine)
{
    DelayLine line;
    line.setSize (300000);
    for (int i = 0; i < 299990; ++i)
        line.write (0.0f);
    line.write (1.0f);
    line.write (0.0f);
    // The 1 sits 2 samples back; a quarter sample further must weigh it 0.75.
    EXPECT_NEAR (line.read (2.25f), 0.75f, 1e-6f);
    // From the nearer side: 0.25 * 0 + 0.75 * 1.
    EXPECT_NEAR (line.read (1.75f), 0.75f, 1e-6f);
}
