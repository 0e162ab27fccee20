#include <gtest/gtest.h>

#include "foundation/Utf8Text.h"

#include <string>

TEST (Utf8Text, KeepsWellFormedTextAndReplacesEverythingElse)
{
    const std::string r = "\xef\xbf\xbd";
    struct Case
    {
        std::string bytes;
        std::string text;
    };
    const Case cases[] = {
        { "plain", "plain" },
        { "\xef\xbb\xbf" "after a mark", "after a mark" },
        { "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x8e\xb9", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x8e\xb9" },
        { "a\x80z", "a" + r + "z" },                       // stray continuation byte
        { "a\xc0\xafz", "a" + r + r + "z" },               // overlong "/"
        { "a\xe0\x80\xafz", "a" + r + r + r + "z" },       // overlong in three bytes
        { "a\xed\xa0\x80z", "a" + r + r + r + "z" },       // a surrogate
        { "a\xf4\x90\x80\x80z", "a" + r + r + r + r + "z" }, // above U+10FFFF
        { "a\xffz", "a" + r + "z" },
        { std::string ("a\0z", 3), "a" + r + "z" },        // would end a JUCE string
        { "cut \xe2\x82", "cut " + r + r },                // a sequence cut off at the end
        { "cut \xf0\x9f\x8e", "cut " + r + r + r },
    };
    for (const auto& c : cases)
    {
        // An exact-size copy, so reading past the end shows under the address sanitizer.
        const auto copy = std::make_unique<char[]> (c.bytes.size());
        std::memcpy (copy.get(), c.bytes.data(), c.bytes.size());
        EXPECT_EQ (decodeUtf8Leniently (copy.get(), c.bytes.size()).toStdString(), c.text) << c.bytes;
    }
    EXPECT_TRUE (decodeUtf8Leniently (nullptr, 0).isEmpty());
}
