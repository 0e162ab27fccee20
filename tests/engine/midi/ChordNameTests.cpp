#include <gtest/gtest.h>

#include <set>
#include <string>

#include "engine/midi/ChordName.h"
#include "engine/midi/ChordShapeTable.h"

namespace
{
ChordIntervals chordOf (std::initializer_list<int> offsets)
{
    ChordIntervals c;
    for (int o : offsets)
        c.intervals[(size_t) c.count++] = o;
    return c;
}
} // namespace

TEST (ChordName, NamesShapesInversionsAndUnknownChords)
{
    struct Case { std::initializer_list<int> intervals; int root; const char* name; };
    const Case cases[] = {
        { { 0, 4, 7 }, 60, "C" },
        { { 0, 3, 8 }, 64, "C/E" },       // E G C: the shape is found on C, E is the bass
        { { 0, 2 }, 60, "C(?)" },
        { { 0 }, 67, "G" },
        { { 0, 4, 7, 11 }, 60, "Cmaj7" },
        { { 0, 3, 7, 10 }, 62, "Dm7" },
        { { 0, 4, 10, 14 }, 55, "G9" },     // offsets fold into one octave
        { { 0, 3, 7, 12 }, 45, "Am" },      // a doubled root changes nothing
        { { 0, 3, 6, 9 }, 71, "Bdim7" },    // symmetric: the lowest candidate root wins
        { { 0, 4, 7 }, -1, "B" },           // roots are taken modulo 12
        { {}, 62, "D(?)" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (chordName (chordOf (c.intervals), c.root), juce::String (c.name)) << c.name;
}

TEST (ChordName, FindChordShapeReportsTheRootOffset)
{
    const auto inversion = findChordShape (chordOf ({ 0, 3, 8 }));
    ASSERT_NE (inversion.suffix, nullptr);
    EXPECT_STREQ (inversion.suffix, "");
    EXPECT_EQ (inversion.root, 8);

    const auto none = findChordShape (chordOf ({ 0, 1, 2 }));
    EXPECT_EQ (none.suffix, nullptr);
    EXPECT_EQ (none.root, 0);
}

TEST (ChordName, ShapeTableHoldsEachOffsetTextOnce)
{
    std::set<std::string> seen;
    for (const auto& row : chordShapeTable)
        EXPECT_TRUE (seen.insert (row.offsets).second) << row.offsets;
    EXPECT_EQ (seen.size(), 45u);
}
