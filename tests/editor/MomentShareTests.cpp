// The texts of a moment share: the dialog's file name, the link's mark and
// the parts of the sound link.

#include <gtest/gtest.h>

#include "editor/MomentShare.h"

namespace
{
const juce::Time noon (2025, 2, 9, 12, 5, 0, 0, true); // 10 March 2025, 12:05 local

juce::String utf8 (const char* text)
{
    return juce::String::fromUTF8 (text);
}
} // namespace

TEST (MomentShare, FileNameIsTheTitleCutThenCleanedOrTheDate)
{
    EXPECT_EQ (MomentShare::fileName ("   ", noon), "Orvo moment 2025-03-09 12.05");
    EXPECT_EQ (MomentShare::fileName ({}, noon), "Orvo moment 2025-03-09 12.05");
    EXPECT_EQ (MomentShare::fileName ("  Night drive  ", noon), "Night drive");
    EXPECT_EQ (MomentShare::fileName ("a/b:c?", noon), "abc");

    // 58 letters and two question marks fall within the first 60; cleaning
    // comes after the cut, so the name ends there.
    const auto title = juce::String::repeatedString ("a", 58) + "??" + juce::String::repeatedString ("b", 20);
    EXPECT_EQ (MomentShare::fileName (title, noon), juce::String::repeatedString ("a", 58));
}

TEST (MomentShare, TheMarkIsEmojiOnlyWithoutVariationSelectorsElseAHeart)
{
    const auto heart = utf8 ("\xe2\x99\xa5");
    struct Case
    {
        juce::String mark, expected;
    };
    const Case cases[] = {
        { utf8 ("\xe2\x9d\xa4\xef\xb8\x8f"), utf8 ("\xe2\x9d\xa4") },       // heavy heart + U+FE0F
        { utf8 ("\xf0\x9f\x8e\xb9"), utf8 ("\xf0\x9f\x8e\xb9") },           // one emoji as it is
        { utf8 ("\xf0\x9f\x8e\xb9" "a"), heart },                           // a Latin letter
        { utf8 ("\xf0\x9f\x8e\xb9 "), heart },                              // a space
        { {}, heart },
        { utf8 ("\xef\xb8\x8f"), heart },                                   // nothing left
        { juce::String::repeatedString (utf8 ("\xe2\x9c\xa8"), 10), juce::String::repeatedString (utf8 ("\xe2\x9c\xa8"), 8) },
    };
    for (const auto& c : cases)
        EXPECT_EQ (MomentShare::linkMark (c.mark), c.expected) << c.mark;
}

TEST (MomentShare, TheSoundLinkTakesTheFragmentWithoutTheRecipeAndThePrefixUpToTheLastSlash)
{
    const auto parts = MomentShare::soundLinkParts ("Hear this https://orvo.example/s/x#warm/p.R3C1PE now", "R3C1PE",
                                                    utf8 ("\xf0\x9f\x8e\xb9"));
    ASSERT_TRUE (parts.has_value());
    EXPECT_EQ (parts->fragment, "warm");
    EXPECT_EQ (parts->longLink, "https://orvo.example/s/x#warm/p.R3C1PE");
    EXPECT_EQ (parts->prefix, "https://orvo.example/s/" + utf8 ("\xf0\x9f\x8e\xb9"));

    // Without a recipe the fragment stays whole; a link at the end of the text counts.
    const auto plain = MomentShare::soundLinkParts ("https://orvo.example/#warm/p.x", {}, {});
    ASSERT_TRUE (plain.has_value());
    EXPECT_EQ (plain->fragment, "warm/p.x");
    EXPECT_EQ (plain->prefix, "https://orvo.example/" + utf8 ("\xe2\x99\xa5"));

    for (const char* none : { "no link here", "https://orvo.example/s/x", "https://orvo.example/s/x# and more",
                              "https://orvo.example/s/x#", "#early https://orvo.example/" })
        EXPECT_FALSE (MomentShare::soundLinkParts (none, "R", {}).has_value()) << none;
}
