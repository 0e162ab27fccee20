/*
 * Puts chords and interval tables into a processor and reads them back as base note, intervals,
 * text in the state tree and JSON. A chord enters through setChordNotes, or through learnChord,
 * which picks it from the held keys and also switches chord memory. The magic table has twelve
 * rows and an on flag, and its static helpers work on a table passed in. A new fixture serves each
 * test, but the steps inside one test build on each other.
 */
#include <gtest/gtest.h>

#include "processor/LodestarProcessor.h"
#include "support/AllocationCounter.h"
#include "support/IsolatedHome.h"

namespace
{
class ProcessorChordTest : public ::testing::Test
{
protected:
    // Declared before p, so it is built first and destroyed last: the processor lives entirely
    // inside the isolated home.
    orvo::test::IsolatedHome home;
    LodestarProcessor p;

    void setChordOn (bool on) { p.getValueTree().getParameter ("chordOn")->setValueNotifyingHost (on ? 1.0f : 0.0f); }
    bool chordOn() { return p.getValueTree().getRawParameterValue ("chordOn")->load() > 0.5f; }
    juce::String chordText() { return p.getValueTree().state.getProperty ("chord").toString(); }
    juce::String stateText() { return juce::JSON::toString (p.chordState(), true); }
};

const juce::String emptyTable = "[[], [], [], [], [], [], [], [], [], [], [], []]";
} // namespace

TEST_F (ProcessorChordTest, StoredChordIsSortedAndHoldsEightNotes)
{
    p.setChordNotes ({ 64, 60, 67 });
    EXPECT_EQ (p.storedChordBase(), 60);
    EXPECT_EQ (p.storedChordIntervals().count, 3);
    // The lowest note, 60, is the base and the notes are kept as distances from it: 64 - 60 = 4,
    // 67 - 60 = 7. Unused slots are 0, so count tells how many are valid.
    EXPECT_EQ (p.storedChordIntervals().intervals, (std::array<int, 8> { 0, 4, 7, 0, 0, 0, 0, 0 }));
    EXPECT_EQ (chordText(), "60,64,67");
    EXPECT_EQ (stateText(), R"({"on": false, "name": "C", "root": 0, "notes": [60, 64, 67], "magic": false, "magicTable": )" + emptyTable + "}");

    // Sorting comes before the cut to eight: 40 is last in the input and still becomes the base,
    // while 64 and 90, the two highest, are dropped.
    p.setChordNotes ({ 90, 50, 52, 54, 56, 58, 60, 62, 64, 40 });
    EXPECT_EQ (p.storedChordBase(), 40);
    EXPECT_EQ (p.storedChordIntervals().count, 8);
    EXPECT_EQ (chordText(), "40,50,52,54,56,58,60,62");

    p.setChordNotes ({});
    EXPECT_EQ (p.storedChordBase(), 0);
    EXPECT_EQ (p.storedChordIntervals().count, 0);
    EXPECT_EQ (chordText(), "");
    const auto empty = p.chordState();
    EXPECT_EQ (empty["notes"].size(), 0);
    EXPECT_EQ ((int) empty["root"], 0);
}

TEST_F (ProcessorChordTest, RootFollowsTheShapeNotTheBass)
{
    struct Case
    {
        juce::Array<int> notes;
        const char* name;
        // Pitch class of the root, 0 for C. In C++ -3 % 12 is -3, so the last case needs a wrap to
        // reach 9.
        int root;
    };
    const Case cases[] = {
        { { 67, 71, 76 }, "Em/G", 4 },   // E minor over its third
        { { 62, 66, 69, 72 }, "D7", 2 },
        { { 61, 62 }, "C#(?)", 1 },      // no shape: the bass
        { { -3, 1, 4 }, "A", 9 },        // notes below 0 keep a pitch class in 0..11
    };

    for (const auto& c : cases)
    {
        p.setChordNotes (c.notes);
        const auto state = p.chordState();
        EXPECT_EQ (state["name"].toString(), c.name);
        EXPECT_EQ ((int) state["root"], c.root) << c.name;
        EXPECT_EQ (state["notes"].size(), c.notes.size());
    }
}

TEST_F (ProcessorChordTest, LearnChordTakesPlayedKeysThenGeneratorKeys)
{
    // Two played keys: stored and switched on.
    p.playedKeys[62] = 1;
    p.playedKeys[65] = 1;
    auto answer = p.learnChord();
    EXPECT_EQ (chordText(), "62,65");
    EXPECT_TRUE (chordOn());
    EXPECT_TRUE ((bool) answer["on"]);

    // One played key with chord memory on: a toggle off, the chord kept.
    p.playedKeys[65] = 0;
    for (auto& word : p.generatorKeys)
        word = 0;
    // Each word covers 32 notes, so bit 16 of word 1 is 32 + 16 = 48. The bits are set before the
    // toggle to show that they are not learnt while chord memory is on.
    p.generatorKeys[1] = (1u << 16) | (1u << 20); // 48 and 52
    p.learnChord();
    EXPECT_FALSE (chordOn());
    EXPECT_EQ (chordText(), "62,65");

    // One played key with chord memory off: the generators' keys count.
    p.learnChord();
    // Key 62 is still held but is not in the result: the generators' keys replace a lone played
    // key, they do not join it.
    EXPECT_TRUE (chordOn());
    EXPECT_EQ (chordText(), "48,52");

    // Nothing usable with chord memory off: switched on with the stored chord.
    setChordOn (false);
    for (auto& word : p.generatorKeys)
        word = 0;
    answer = p.learnChord();
    EXPECT_TRUE (chordOn());
    EXPECT_EQ (chordText(), "48,52");
    EXPECT_EQ (answer["notes"].size(), 2);
}

TEST_F (ProcessorChordTest, MagicTablesFromJsonAreClampedAndKeepMissingRows)
{
    MagicTable table;
    LodestarProcessor::magicTableFromVar (table, true, juce::JSON::parse ("[[0,3,7],[1,2,3,4,5,6,7,8,9,10],[50,-50,2.9],\"x\",[]]"));
    EXPECT_TRUE (LodestarProcessor::magicTableOn (table));
    EXPECT_EQ (table.rows[0].count, 3);
    EXPECT_EQ (table.rows[1].count, 8);
    EXPECT_EQ (table.rows[1].intervals[7], 8);
    // Offsets are held to -36..36 and lose their fraction, so 2.9 becomes 2.
    EXPECT_EQ (table.rows[2].intervals[0], 36);
    EXPECT_EQ (table.rows[2].intervals[1], -36);
    EXPECT_EQ (table.rows[2].intervals[2], 2);
    EXPECT_EQ (table.rows[3].count, 0);
    EXPECT_EQ (table.rows[4].count, 0);

    // Five rows leave rows 5..11 as they were; a value that is not an array
    // leaves every row and sets only the flag.
    table.rows[9] = { { 0, 5, 9 }, 3 };
    LodestarProcessor::magicTableFromVar (table, false, juce::JSON::parse ("[[4],[4],[4],[4],[4]]"));
    // The flag is independent of the rows: it goes off while rows 0 to 4 are rewritten. Row 1
    // shrinks from 8 offsets to 1, so a row is replaced, not merged.
    EXPECT_FALSE (LodestarProcessor::magicTableOn (table));
    EXPECT_EQ (table.rows[0].count, 1);
    EXPECT_EQ (table.rows[1].count, 1);
    EXPECT_EQ (table.rows[9].count, 3);

    LodestarProcessor::magicTableFromVar (table, true, juce::var ("nonsense"));
    EXPECT_TRUE (LodestarProcessor::magicTableOn (table));
    EXPECT_EQ (table.rows[9].count, 3);

    EXPECT_EQ (juce::JSON::toString (LodestarProcessor::magicTableToVar (table), true),
               "[[4], [4], [4], [4], [4], [], [], [], [], [0, 5, 9], [], []]");

    // Huge and non-finite numbers from a peer stay in range.
    LodestarProcessor::magicTableFromVar (table, true, juce::JSON::parse ("[[1e300, -1e300]]"));
    // 1e300 does not fit an int, so the range has to be applied before the conversion.
    EXPECT_EQ (table.rows[0].intervals[0], 36);
    EXPECT_EQ (table.rows[0].intervals[1], -36);
}

TEST_F (ProcessorChordTest, SnapshotCopiesRowsAndHoldsCounts)
{
    MagicTable table;
    // Counts of 20 and -2 are written straight into the table, past the clamping of the JSON path.
    table.rows[0] = { { 0, 4, 7, 11, 14, 17, 21, 24 }, 20 };
    table.rows[5] = { { 0, 3, 7 }, -2 };
    table.rows[11] = { { 0, 5 }, 2 };

    std::array<ChordIntervals, 12> rows;
    orvo::test::AllocationCounter allocations;
    LodestarProcessor::magicTableSnapshot (table, rows);
    EXPECT_EQ (allocations.count(), 0);

    EXPECT_EQ (rows[0].count, 8);
    EXPECT_EQ (rows[0].intervals, table.rows[0].intervals);
    EXPECT_EQ (rows[5].count, 0);
    EXPECT_EQ (rows[5].intervals[2], 7); // every offset is copied
    EXPECT_EQ (rows[11].count, 2);
    EXPECT_EQ (rows[11].intervals[1], 5);

    // A count beyond the row is held on the way out too.
    EXPECT_EQ (LodestarProcessor::magicTableToVar (table)[0].size(), 8);
    EXPECT_EQ (LodestarProcessor::magicTableToVar (table)[5].size(), 0);
}

TEST_F (ProcessorChordTest, ChordStateReportsTheLocalMagicTable)
{
    LodestarProcessor::magicTableFromVar (p.magicTable, true, juce::JSON::parse ("[[0,4,7]]"));
    setChordOn (true);
    const auto state = p.chordState();
    // The chordOn parameter and the table's flag are two separate switches, so both are set above.
    EXPECT_TRUE ((bool) state["on"]);
    EXPECT_TRUE ((bool) state["magic"]);
    EXPECT_EQ (juce::JSON::toString (state["magicTable"], true), "[[0, 4, 7], [], [], [], [], [], [], [], [], [], [], []]");
}
