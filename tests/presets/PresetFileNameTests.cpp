/*
 * Checks how a preset name becomes a file stem and how it is cleaned for storage. The table drives
 * stem creation and then joins each stem to a folder, while the second test covers trimming and
 * the length limit.
 */
#include <gtest/gtest.h>

#include "presets/PresetFileName.h"

TEST (PresetFileName, StemsAreLegalNamesOfPlainFilesInTheFolder)
{
    struct Case
    {
        juce::String name;
        const char* stem;
    };

    const Case cases[] = {
        { "Bass", "Bass" },
        { "Warm Pad 2", "Warm Pad 2" },
        { "Bass?", "Bass" },
        { "a:b*c|d\"e<f>g", "abcdefg" },
        { "../x", "x" },
        { "/etc/passwd", "etcpasswd" },
        { "~", "Preset" },
        { "~/x", "x" },
        { "~root", "root" },
        { ".hidden", "hidden" },
        { "..", "Preset" },
        { "???", "Preset" },
        { juce::String ("tab\there\nline") + juce::String::charToString (0x7f), "tabhereline" },
        { "Middle.Dots. ", "Middle.Dots." },
        { juce::String (juce::CharPointer_UTF8 ("Caf\xc3\xa9 \xe2\x98\x85")), "Caf\xc3\xa9 \xe2\x98\x85" },
    };

    const auto folder = juce::File ("/some/folder");

    for (auto& c : cases)
    {
        const auto stem = presetFileStem (c.name);
        EXPECT_EQ (stem, juce::String (juce::CharPointer_UTF8 (c.stem))) << c.name;
        // A stem that still held "../", a leading slash or similar would resolve elsewhere, so the
        // parent folder must come out unchanged.
        EXPECT_EQ (folder.getChildFile (stem + ".orvopreset").getParentDirectory(), folder) << c.name;
    }
}

TEST (PresetFileName, NamesAreCutSoTheyReadBackUnchanged)
{
    EXPECT_EQ (cleanPresetName ("  Lead  "), "Lead");
    EXPECT_EQ (cleanPresetName ("   "), "");
    // Forty characters is the limit: 50 go in and 40 come out.
    EXPECT_EQ (cleanPresetName (juce::String::repeatedString ("n", 50)), juce::String::repeatedString ("n", 40));
    // The cut would leave a space at the end, which a reader trims away.
    EXPECT_EQ (cleanPresetName (juce::String::repeatedString ("a", 39) + " tail"), juce::String::repeatedString ("a", 39));
}
