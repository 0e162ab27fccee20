/*
 * Pins the exact text that the formatters in Params give for chosen values, and the shape of the
 * ranges built beside them. One table runs its formatters through a common function pointer, so a
 * new case needs only a row; two further tests cover rounding at halves and the skew of the
 * ranges. Texts are compared whole, so the unit, the spacing and the number of decimals all count.
 */
#include <gtest/gtest.h>

#include "Parameters.h"

namespace
{
struct TextCase
{
    // The signature the formatters share, a value and a maximum length, which lets one loop call
    // them all.
    juce::String (*function) (float, int);
    float value;
    const char* expected;
};
} // namespace

TEST (ValueTexts, EdgeValues)
{
    // Some rows sit on both sides of a change of form. 0.9996 s is still below one second, so it
    // stays in milliseconds and rounds to 1000, while 1.0 turns to seconds with two decimals. In
    // the same way 9.999 Hz shows as 10.00 and 10.0 as 10. A small negative level keeps its sign
    // after rounding to zero.
    const TextCase cases[] = {
        { Params::percentText, 0.5f, "50%" },
        { Params::percentText, -0.35f, "-35%" },
        { Params::percentText, 2.0f, "200%" },
        { Params::percentText, 0.0f, "0%" },
        { Params::timeText, 0.005f, "5 ms" },
        { Params::timeText, 0.375f, "375 ms" },
        { Params::timeText, 0.9996f, "1000 ms" },
        { Params::timeText, 1.0f, "1.00 s" },
        { Params::timeText, 2.5f, "2.50 s" },
        { Params::timeText, 0.0f, "0 ms" },
        { Params::frequencyText, 5.5f, "5.50 Hz" },
        { Params::frequencyText, 9.999f, "10.00 Hz" },
        { Params::frequencyText, 10.0f, "10 Hz" },
        { Params::frequencyText, 12000.0f, "12000 Hz" },
        { Params::hzText, 0.5f, "0.50 Hz" },
        { Params::hzText, 8.0f, "8.00 Hz" },
        { Params::dbText, -18.0f, "-18.0 dB" },
        { Params::dbText, -0.04f, "-0.0 dB" },
        { Params::bitsText, 8.0f, "8.0 bit" },
        { Params::ratioText, 4.0f, "4.0:1" },
        { Params::oneToText, 2.0f, "1:2.0" },
        { Params::numberText, 0.7071f, "0.71" },
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ (c.function (c.value, 0), c.expected) << c.value;
        // The maximum length is ignored.
        EXPECT_EQ (c.function (c.value, 2), c.expected) << c.value;
    }
    EXPECT_EQ (Params::formatTime (0.25f), "250 ms");
    EXPECT_EQ (Params::formatFrequency (440.0f), "440 Hz");
}

// These inputs are exact in binary, so each is a true tie: 0.125 is 12.5 percent and goes to 12,
// 10.5 goes to 10 and 11.5 to 12. Rounding halves up would give 13, 11 and 12, so the first two
// lines tell the rules apart.
TEST (ValueTexts, RoundedFormsGoToTheEvenNeighbourAtHalves)
{
    EXPECT_EQ (Params::percentText (0.125f, 0), "12%");
    EXPECT_EQ (Params::frequencyText (10.5f, 0), "10 Hz");
    EXPECT_EQ (Params::frequencyText (11.5f, 0), "12 Hz");
}

TEST (ValueTexts, CentredRangeSkew)
{
    const auto range = Params::centredRange (-10.0f, 30.0f, 0.0f);
    // The centre lies a quarter of the way up, (0 + 10) / 40 = 0.25, and the skew is the power
    // that takes 0.25 to 0.5, here 0.5.
    EXPECT_FLOAT_EQ (range.skew, std::log (0.5f) / std::log (0.25f));
    EXPECT_NEAR (range.convertTo0to1 (0.0f), 0.5f, 1.0e-6f);
    EXPECT_EQ (range.interval, 0.0f);
    EXPECT_FALSE (range.symmetricSkew);

    const auto time = Params::timeRange (0.3f);
    EXPECT_FLOAT_EQ (time.start, 0.001f);
    EXPECT_FLOAT_EQ (time.end, 5.0f);
    const auto frequency = Params::frequencyRange();
    EXPECT_FLOAT_EQ (frequency.start, 20.0f);
    EXPECT_FLOAT_EQ (frequency.end, 20000.0f);
    // Halfway along the control is 1000 Hz, far below the arithmetic middle of 10010 Hz.
    EXPECT_NEAR (frequency.convertFrom0to1 (0.5f), 1000.0f, 0.05f);
}
