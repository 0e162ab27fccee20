#include <gtest/gtest.h>

#include "foundation/JsonGuard.h"

#include <limits>
#include <string>

namespace
{
juce::String repeated (const char* text, int times) { return juce::String::repeatedString (text, times); }
} // namespace

TEST (JsonGuard, DepthOneHundredParsesAndOneMoreDoesNot)
{
    const auto hundred = parseJsonSafely (repeated ("[", 100) + repeated ("]", 100));
    ASSERT_TRUE (hundred.isArray());
    auto inner = hundred;
    int depth = 1;
    while (inner.isArray() && inner.size() == 1)
    {
        inner = inner[0];
        ++depth;
    }
    EXPECT_EQ (depth, 100);

    // Valid JSON, so only the guard can refuse it.
    EXPECT_TRUE (parseJsonSafely (repeated ("[", 101) + repeated ("]", 101)).isVoid());
    EXPECT_TRUE (parseJsonSafely (repeated ("{\"a\":", 101) + "1" + repeated ("}", 101)).isVoid());
    EXPECT_TRUE (parseJsonSafely (repeated ("[", 100000)).isVoid());
}

TEST (JsonGuard, MixedOpenersCountTogether)
{
    // [{[{ is depth 4; a } closes a [ as far as the count goes.
    const auto deep = repeated ("[{\"k\":", 50); // depth 100
    const auto closers = repeated ("}]", 50);
    EXPECT_TRUE (parseJsonSafely (deep + "1" + closers).isArray());
    EXPECT_TRUE (parseJsonSafely ("[" + deep + "1" + closers + "]").isVoid());

    // Closers of the other kind lower the count too. JUCE's parser reads the first
    // top-level value and ignores what follows, so only the guard looks at the tail.
    EXPECT_TRUE (parseJsonSafely ("[0]" + repeated ("[", 60) + repeated ("}", 60) + repeated ("[", 60)).isArray());
    EXPECT_TRUE (parseJsonSafely ("[0]" + repeated ("[", 60) + repeated ("[", 60)).isVoid());
}

TEST (JsonGuard, StringsDoNotCount)
{
    const auto braces = parseJsonSafely ("{\"text\": \"" + repeated ("{", 500) + "\"}");
    ASSERT_TRUE (braces.isObject());
    EXPECT_EQ (braces["text"].toString().length(), 500);

    // An escaped quote does not end the string: the brackets after it are still inside.
    const auto escaped = parseJsonSafely ("[\"a\\\"" + repeated ("[", 200) + "\"]");
    ASSERT_TRUE (escaped.isArray());
    EXPECT_EQ (escaped[0].toString(), "a\"" + repeated ("[", 200));

    // An escaped backslash does end the escape: the quote after it closes the string.
    EXPECT_TRUE (parseJsonSafely ("[\"a\\\\\"," + repeated ("[", 101) + repeated ("]", 101) + "]").isVoid());

    // An apostrophe string ends only at an apostrophe; a double quote inside is ordinary.
    const auto apostrophe = parseJsonSafely ("['say \"" + repeated ("{", 150) + "']");
    ASSERT_TRUE (apostrophe.isArray());
    EXPECT_EQ (apostrophe[0].toString(), "say \"" + repeated ("{", 150));

    // A double-quoted string is not ended by an apostrophe.
    EXPECT_TRUE (parseJsonSafely ("[\"it's " + repeated ("[", 150) + "\"]").isArray());
}

TEST (JsonGuard, StrayClosersBuyNoExtraDepth)
{
    EXPECT_TRUE (parseJsonSafely ("]]]" + repeated ("[", 101) + repeated ("]", 101)).isVoid());
    EXPECT_TRUE (parseJsonSafely ("[0]]]]" + repeated ("[", 101)).isVoid());
    EXPECT_TRUE (parseJsonSafely ("[0]]]]" + repeated ("[", 100)).isArray());
}

TEST (JsonGuard, UnterminatedStringIsRejectedByTheParser)
{
    EXPECT_TRUE (parseJsonSafely ("[\"open " + repeated ("[", 500)).isVoid());
}

TEST (JsonGuard, OnlyObjectsAndArraysAtTheTop)
{
    for (const char* text : { "", "   ", "\n\t ", "42", "\"text\"", "true", "null", "{", "[1,", "{\"a\" 1}" })
        EXPECT_TRUE (parseJsonSafely (text).isVoid()) << text;

    const auto object = parseJsonSafely ("  {\"name\": \"Orvo\", \"voices\": [1, 2, 3]}  ");
    ASSERT_TRUE (object.isObject());
    EXPECT_EQ (object["name"].toString(), "Orvo");
    EXPECT_EQ (object["voices"].size(), 3);
    EXPECT_TRUE (parseJsonSafely ("[]").isArray());
}

TEST (JsonGuard, NumbersBeyondTheParsersTypesReadAsTheDoubleTheySay)
{
    const auto inf = std::numeric_limits<double>::infinity();
    struct Case
    {
        const char* literal;
        double expected;
    };
    const Case cases[] = {
        { "9223372036854775808", 9223372036854775808.0 },
        { "-9223372036854775809", -9223372036854775809.0 },
        { "123456789012345678901234567890", 123456789012345678901234567890.0 },
        { "18446744073709551616.5", 18446744073709551616.0 },
        { "1e4294967297", inf },
        { "-1.5E+99999999999", -inf },
        { "7e-4294967297", 0.0 },
        { "0.0e12345678901", 0.0 },
        { "00000000000000000000000000042", 42.0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.literal);
        const auto parsed = parseJsonSafely (juce::String ("{\"volume\": ") + c.literal + ", \"after\": [1]}");
        ASSERT_TRUE (parsed.isObject());
        EXPECT_EQ ((double) parsed["volume"], c.expected);
        EXPECT_EQ ((int) parsed["after"][0], 1);
    }

    // Literals the parser holds are left to it: the largest int64 stays one,
    // and digits inside strings are text.
    const auto kept = parseJsonSafely ("[9223372036854775807, -9223372036854775807, 2.5e-3, \"99999999999999999999\"]");
    ASSERT_TRUE (kept.isArray());
    EXPECT_TRUE (kept[0].isInt64());
    EXPECT_EQ ((juce::int64) kept[0], std::numeric_limits<juce::int64>::max());
    EXPECT_EQ ((juce::int64) kept[1], -std::numeric_limits<juce::int64>::max());
    EXPECT_EQ ((double) kept[2], 2.5e-3);
    EXPECT_EQ (kept[3].toString(), "99999999999999999999");
}

TEST (JsonGuard, TextThatIsNotWholeUtf8IsRefused)
{
    // A lone continuation byte, a cut-off sequence, an overlong "<" and a
    // code point beyond U+10FFFF, each inside an otherwise valid string.
    for (const char* bytes : { "\xbb", "\xe2\x82", "\xc0\xbc", "\xf4\x90\x80\x80" })
    {
        const auto text = juce::String::fromUTF8 ((std::string ("{\"name\": \"a") + bytes + "b\"}").c_str());
        EXPECT_TRUE (parseJsonSafely (text).isVoid());
    }

    EXPECT_EQ (parseJsonSafely (juce::String::fromUTF8 ("{\"name\": \"Caf\xc3\xa9 \xf0\x9f\x8e\xb9\"}"))["name"].toString(),
               juce::String::fromUTF8 ("Caf\xc3\xa9 \xf0\x9f\x8e\xb9"));
}
