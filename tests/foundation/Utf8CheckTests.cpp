#include <gtest/gtest.h>

#include "foundation/Utf8Check.h"

#include <string>

TEST (Utf8Check, AcceptsWholeSequencesOnly)
{
    struct Case
    {
        std::string bytes;
        bool wellFormed;
    };
    const Case cases[] = {
        { "", true },
        { "plain ascii", true },
        { "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x8e\xb9 \xf4\x8f\xbf\xbf", true },
        // A lone surrogate as JUCE stores one from a JSON escape.
        { "\xed\xa0\x80", true },
        { "\xbb", false },             // continuation byte without a lead
        { "a\xac", false },
        { "\xf1/1", false },           // lead byte of four with no continuation
        { "\xe2\x82", false },         // cut off at the end
        { "\xc0\xbc", false },         // overlong "<"
        { "\xe0\x80\xbc", false },     // overlong "<" in three bytes
        { "\xf0\x80\x80\xbc", false }, // and in four
        { "\xf4\x90\x80\x80", false }, // beyond U+10FFFF
        { "\xf8\x88\x80\x80\x80", false },
        { "\xff", false },
        { std::string ("a\0b", 3), false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String::toHexString (c.bytes.data(), (int) c.bytes.size()));
        EXPECT_EQ (isWellFormedUtf8 (c.bytes.data(), c.bytes.size()), c.wellFormed);
    }

    // The same check on what a juce::String holds, which keeps bad bytes as
    // they came.
    EXPECT_TRUE (isWellFormedUtf8 (juce::String::fromUTF8 ("caf\xc3\xa9")));
    EXPECT_FALSE (isWellFormedUtf8 (juce::String::fromUTF8 ("f1Cutoff=\xbb")));
}
