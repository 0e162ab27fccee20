/*
 * Feeds tables of input text to the pure helpers for file wildcards, account names and the system
 * description, then checks the variants that read the running machine as far as their results can
 * be known. A last test pins the shape of the quiet-mode result.
 */
#include <gtest/gtest.h>

#include "platform/PlatformHelpers.h"

#include <pwd.h>
#include <unistd.h>

TEST (PlatformHelpers, WildcardForDropsLeadingDots)
{
    const std::pair<const char*, const char*> cases[] = {
        { "wav", "*.wav" }, { ".wav", "*.wav" }, { "..wav", "*.wav" }, { "", "*." }, { "orvo.bank", "*.orvo.bank" },
    };
    for (const auto& [extension, wildcard] : cases)
        EXPECT_EQ (Platform::wildcardFor (extension), wildcard) << extension;
}

TEST (PlatformHelpers, DisplayNameIsTheFirstGecosFieldTrimmed)
{
    // The text is cut at the first comma and then trimmed, so three spaces before a comma leave an
    // empty name.
    const std::pair<const char*, const char*> cases[] = {
        { "Jane Doe,Room 4,555-1234,,", "Jane Doe" },
        { "  Jane Doe  ", "Jane Doe" },
        { "J\xc3\xbcrgen M\xc3\xbcller", "J\xc3\xbcrgen M\xc3\xbcller" },
        { ",Room 4", "" },
        { "", "" },
        { "   ,", "" },
    };
    for (const auto& [gecos, name] : cases)
        EXPECT_EQ (Platform::displayNameFromGecos (gecos), juce::String::fromUTF8 (name)) << gecos;

    // A null field is accepted and gives an empty name.
    EXPECT_EQ (Platform::displayNameFromGecos (nullptr), "");

    // The account's own entry goes through the same rule and never falls back to the login name.
    const passwd* entry = ::getpwuid (::getuid());
    ASSERT_NE (entry, nullptr);
    EXPECT_EQ (Platform::userDisplayName(), Platform::displayNameFromGecos (entry->pw_gecos));
}

TEST (PlatformHelpers, OsDescriptionNamesTheDistribution)
{
    // The value may stand in double quotes, single quotes or none, and an escaped quote inside is
    // unescaped. If PRETTY_NAME is empty or missing, the comma is dropped as well; NAME does not
    // stand in for it.
    const std::pair<const char*, const char*> cases[] = {
        { "NAME=\"Debian GNU/Linux\"\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nID=debian\n",
          "Linux 64-bit, Debian GNU/Linux 12 (bookworm)" },
        { "PRETTY_NAME='Arch Linux'\n", "Linux 64-bit, Arch Linux" },
        { "PRETTY_NAME=Plain\n", "Linux 64-bit, Plain" },
        { "PRETTY_NAME=\"Say \\\"hi\\\"\"\n", "Linux 64-bit, Say \"hi\"" },
        { "PRETTY_NAME=\"\"\n", "Linux 64-bit" },
        { "NAME=Other\n", "Linux 64-bit" },
        { "", "Linux 64-bit" },
    };
    for (const auto& [text, description] : cases)
        EXPECT_EQ (Platform::osDescriptionFrom (text), description) << text;

    EXPECT_TRUE (Platform::osDescription().startsWith ("Linux 64-bit"));
}

TEST (PlatformHelpers, NothingIsReportedQuiet)
{
    const auto modes = Platform::quietModes();
    ASSERT_TRUE (modes.isArray());
    ASSERT_EQ (modes.size(), 3);
    for (int i = 0; i < 3; ++i)
    {
        // The type is checked first because the cast below would also turn a number 0 or an empty
        // var into false.
        EXPECT_TRUE (modes[i].isBool());
        EXPECT_FALSE ((bool) modes[i]);
    }
}
