/*
 * Pins down the size, order and ends of the choice lists in Params and the beat lengths of the
 * divisions. Parameters pick an entry by its index, so an entry added, removed or moved changes
 * what an index means even when all names remain.
 */
#include <gtest/gtest.h>

#include "Parameters.h"

namespace
{
struct ListSize
{
    // Used in failure messages through SCOPED_TRACE, since one loop checks all lists.
    const char* name;
    const juce::StringArray& list;
    int size;
    const char* first;
    const char* last;
};
} // namespace

TEST (ChoiceLists, SizesAndEnds)
{
    const ListSize cases[] = {
        { "divisionNames", Params::divisionNames, 15, "4/1", "1/32" },
        { "modSourceNames", Params::modSourceNames, 38, "-", "Sway Left" },
        { "modDestinationNames", Params::modDestinationNames, 55, "Pitch All", "Atmos Tone" },
        { "viaSourceNames", Params::viaSourceNames, 38, "-", "Sway Left" },
        { "arpModeNames", Params::arpModeNames, 5, "Up", "As Played" },
        { "tuningNames", Params::tuningNames, 6, "Equal", "Custom (.scl)" },
        { "noteNames", Params::noteNames, 12, "C", "B" },
        { "patternNames", Params::patternNames, 4, "A", "D" },
        { "chainPatternNames", Params::chainPatternNames, 5, "-", "D" },
        { "seqDirectionNames", Params::seqDirectionNames, 4, "FORWARD", "RANDOM" },
        { "scaleNames", Params::scaleNames, 11, "OFF", "BLUES" },
        { "meterNames", Params::meterNames, 9, "4/4", "5/8" },
        { "seqPrefixes", Params::seqPrefixes, 4, "seq", "seqD" },
        { "controlTargetIds", Params::controlTargetIds, 4, "ctlPitch", "ctlPanic" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        ASSERT_EQ (c.list.size(), c.size);
        EXPECT_EQ (c.list[0], c.first);
        EXPECT_EQ (c.list[c.size - 1], c.last);
        // Works on a copy, as removeDuplicates changes the array. A repeated name would be
        // unreachable through indexOf, which returns the first match.
        auto unique = c.list;
        unique.removeDuplicates (false);
        EXPECT_EQ (unique.size(), c.size);
    }
}

TEST (ChoiceLists, EntriesThatDifferBetweenSimilarLists)
{
    EXPECT_EQ (Params::modSourceNames[7], "Mod Wheel");
    EXPECT_EQ (Params::viaSourceNames[7], "Filter Env");
    EXPECT_EQ (Params::divisionNames[5], "1/4");
    EXPECT_EQ (Params::divisionNames[9], "1/8.");
    EXPECT_EQ (Params::divisionNames[11], "1/16");
    // The chain list starts with "-", so each pattern sits one place later than in the pattern
    // list.
    EXPECT_EQ (Params::chainPatternNames.indexOf ("A"), 1);
    EXPECT_EQ (Params::patternNames.indexOf ("A"), 0);
    EXPECT_EQ (Params::tuningNames[Params::scalaTuningIndex], "Custom (.scl)");
    EXPECT_EQ (Params::modDestinationNames[5], "FM 1>2");
    EXPECT_EQ (Params::modSourceNames[19], "Slide (CC74)");

    // The two source lists hold the same names and agree from index 21 on.
    auto a = Params::modSourceNames, b = Params::viaSourceNames;
    // Sorting both copies compares the names regardless of their order.
    a.sort (false);
    b.sort (false);
    EXPECT_EQ (a, b);
    for (int i = 21; i < 38; ++i)
        EXPECT_EQ (Params::modSourceNames[i], Params::viaSourceNames[i]) << i;
}

TEST (ChoiceLists, DivisionLengthsInBeats)
{
    // In quarter-note beats: entry 9, "1/8.", is 0.5 * 1.5 = 0.75.
    const double expected[] = { 16, 8, 4, 2, 3, 1, 1.5, 2.0 / 3.0, 0.5, 0.75, 1.0 / 3.0, 0.25, 0.375, 1.0 / 6.0, 0.125 };
    for (int i = 0; i < Params::numDivisions; ++i)
        EXPECT_DOUBLE_EQ (Params::divisionLength (i), expected[i]) << Params::divisionNames[i];
    // Indices outside the list are held to its first and last entries, 4/1 and 1/32.
    EXPECT_DOUBLE_EQ (Params::divisionLength (-4), 16.0);
    EXPECT_DOUBLE_EQ (Params::divisionLength (99), 0.125);
}
