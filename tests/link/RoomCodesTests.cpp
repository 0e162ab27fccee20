/*
 * Checks the invite code functions from three sides: normaliseInviteCode against a table of
 * inputs, newRoomCode by drawing many codes and passing each through the normaliser, and
 * deriveRoomKey against fixed results.
 */
#include <gtest/gtest.h>

#include "link/RoomCodes.h"

#include <set>

TEST (RoomCodes, NormalisingKeepsOnlyCleanSixCharacterCodes)
{
    struct Case
    {
        const char* text;
        const char* code;
    };
    const Case cases[] = {
        { "K7M2QX", "K7M2QX" },
        { "k7m2qx", "K7M2QX" },
        { "k7m-2qx", "K7M2QX" },
        { " K7.M2.QX ", "K7M2QX" },
        { "K7\tM2 Q-X", "K7M2QX" },
        { "--..K7M2QX..--", "K7M2QX" },
        { "K7M2Q", "" },
        { "K7M2QXA", "" },
        { "K7M2Q0", "" },
        { "K7M2Q1", "" },
        { "K7M2QI", "" },
        { "K7M2QO", "" },
        { "K7M2QX\n", "" },
        { "K7M\r\n2QX", "" },
        { "K7M2Q\xc3\x9c", "" }, // a letter outside ASCII
        { "", "" },
        { "  - . ", "" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (normaliseInviteCode (juce::String::fromUTF8 (c.text)), juce::String (c.code)) << "\"" << c.text << "\"";
}

TEST (RoomCodes, NewCodesAreValidAndVaried)
{
    std::set<juce::String> seen;
    std::set<juce::juce_wchar> characters;
    for (int i = 0; i < 10000; ++i)
    {
        const auto code = newRoomCode();
        // A valid code must come through normalising unchanged.
        ASSERT_EQ (normaliseInviteCode (code), code) << code;
        seen.insert (code);
        for (auto c : code)
            characters.insert (c);
    }
    // 10,000 draws from about 1.07e9 codes: a repeat is rare, many would mean a weak source.
    EXPECT_GE (seen.size(), 9990u);
    // With 60,000 characters drawn, an evenly used alphabet leaves none out in practice.
    EXPECT_EQ (characters.size(), roomCodeAlphabet.size()) << "every character of the alphabet turns up";
}

TEST (RoomCodes, RoomKeyIsPinned)
{
    // Hosts and joiners of different versions meet only when this stays equal.
    const auto key = deriveRoomKey ("K7M2QX");
    EXPECT_EQ (key, "cdf2df3c8d0287d65eff44feb695280079476373fd6ae97cc59e200199fc75cb");
    EXPECT_EQ (deriveRoomKey ("K7M2QX"), key);
    EXPECT_EQ (deriveRoomKey ("k7m2qx"), "233bfe23016b78fa54a0bf322175ecc85932f578353cc05f5606823707612b51")
        << "the code is hashed as given, so callers normalise first";

    // A random code checks the key's shape, 64 lower-case hex digits, beyond the pinned inputs.
    const auto other = deriveRoomKey (newRoomCode());
    EXPECT_EQ (other.length(), 64);
    EXPECT_TRUE (other.containsOnly ("0123456789abcdef")) << other;
}
