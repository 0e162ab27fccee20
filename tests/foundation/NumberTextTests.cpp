/*
 * Checks both results of readDouble: the value returned and how far it moves the caller's
 * character pointer, with overflow, underflow, NaN and text that holds no number.
 */
#include <gtest/gtest.h>

#include "foundation/NumberText.h"

#include <cmath>
#include <limits>

TEST (NumberText, ReadsTheDoubleTheTextSays)
{
    const auto inf = std::numeric_limits<double>::infinity();
    struct Case
    {
        const char* text;
        double value;
        int charsRead;
    };
    // 4294967297 is 2^32 + 1, so an exponent wrapped to 32 bits would read as 1 instead of
    // overflowing. In "1e" the exponent has no digits, so just the 1 is consumed.
    const Case cases[] = {
        { "0.5", 0.5, 3 },
        { "  -2.5e3xyz", -2500.0, 8 },
        { "+7", 7.0, 2 },
        { "1e", 1.0, 1 },
        { "3.e2", 300.0, 4 },
        { ".25", 0.25, 3 },
        { "9223372036854775808", 9223372036854775808.0, 19 },
        { "1e4294967297", inf, 12 },
        { "-1e4294967297", -inf, 13 },
        { "1e-4294967297", 0.0, 13 },
        { "1e39", 1e39, 4 },
        { "INF", inf, 3 },
        { "-inf", -inf, 4 },
        // No number: nothing is read.
        { "abc", 0.0, 0 },
        { ".", 0.0, 0 },
        { "-", 0.0, 0 },
        { "", 0.0, 0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.text);
        const juce::String text (c.text);
        auto t = text.getCharPointer();
        EXPECT_EQ (readDouble (t), c.value);
        EXPECT_EQ ((int) (t.getAddress() - text.getCharPointer().getAddress()), c.charsRead);
    }

    EXPECT_TRUE (std::isnan (readDouble (juce::String ("nan"))));
    EXPECT_TRUE (std::isnan (readDouble (juce::String (" -NaN"))));

    // A literal of any length: 400 digits is 1e399 as a double, beyond range.
    EXPECT_EQ (readDouble ("1" + juce::String::repeatedString ("0", 399)), inf);
    // The 1 sits at decimal place 400, so 1e-400 times 1e400 must give exactly 1.
    EXPECT_EQ (readDouble ("0." + juce::String::repeatedString ("0", 399) + "1e400"), 1.0);
}
