#include <gtest/gtest.h>

#include "engine/midi/ChordMemory.h"
#include "engine/midi/MidiCapture.h"

using namespace midicapture;

namespace
{
ChordIntervals chordOf (std::initializer_list<int> offsets)
{
    ChordIntervals c;
    for (int o : offsets)
        c.intervals[(size_t) c.count++] = o;
    return c;
}

struct ChordMemoryFixture : ::testing::Test
{
    ChordMemory memory;
    ChordIntervals major = chordOf ({ 0, 4, 7 });

    Lines run (juce::MidiBuffer b, bool chordOn = true, const MagicTable* magic = nullptr, int side = 0)
    {
        memory.process (b, chordOn, major, magic, side);
        return describe (b);
    }
};
} // namespace

TEST_F (ChordMemoryFixture, WithoutChordEveryKeyPlaysItselfAndOtherMessagesPass)
{
    juce::MidiBuffer b;
    on (b, 60, 3);
    cc (b, 1, 64, 4);
    off (b, 60, 9);
    EXPECT_EQ (run (b, false), (Lines { "3 on 1/60 v100", "4 cc 1/1=64", "9 off 1/60" }));
}

TEST_F (ChordMemoryFixture, SharedNoteOutlivesTheFirstKeyReleased)
{
    juce::MidiBuffer b;
    on (b, 60, 0);
    on (b, 64, 1, 2); // E on channel 2: its chord shares E with C's
    EXPECT_EQ (run (b), (Lines { "0 on 1/60 v100", "0 on 1/64 v100", "0 on 1/67 v100",
                                 "1 on 2/68 v100", "1 on 2/71 v100" }));

    juce::MidiBuffer releaseC;
    off (releaseC, 60, 5);
    EXPECT_EQ (run (releaseC), (Lines { "5 off 1/60", "5 off 1/67" }));

    // The last key holding E ends it, on its own channel.
    juce::MidiBuffer releaseE;
    off (releaseE, 64, 7, 2);
    EXPECT_EQ (run (releaseE), (Lines { "7 off 2/64", "7 off 2/68", "7 off 2/71" }));
}

TEST_F (ChordMemoryFixture, StrikingAHeldKeyAgainReplacesItsChord)
{
    juce::MidiBuffer b;
    on (b, 60, 0);
    on (b, 60, 4, 1, 90);
    EXPECT_EQ (run (b), (Lines { "0 on 1/60 v100", "0 on 1/64 v100", "0 on 1/67 v100",
                                 "4 off 1/60", "4 off 1/64", "4 off 1/67",
                                 "4 on 1/60 v90", "4 on 1/64 v90", "4 on 1/67 v90" }));
}

TEST_F (ChordMemoryFixture, NotesOutsideTheMidiRangeAreDropped)
{
    juce::MidiBuffer b;
    on (b, 125);
    EXPECT_EQ (run (b), (Lines { "0 on 1/125 v100" }));

    ChordIntervals empty;
    juce::MidiBuffer silent;
    on (silent, 40);
    memory.process (silent, true, empty, nullptr, 0);
    EXPECT_TRUE (silent.isEmpty());
}

TEST_F (ChordMemoryFixture, AllNotesOffForgetsEverySoundingNote)
{
    juce::MidiBuffer b;
    on (b, 60);
    cc (b, 123, 0, 2);
    on (b, 64, 3); // E would be shared with C's chord if C were still counted
    EXPECT_EQ (run (b), (Lines { "0 on 1/60 v100", "0 on 1/64 v100", "0 on 1/67 v100", "2 cc 1/123=0",
                                 "3 on 1/64 v100", "3 on 1/68 v100", "3 on 1/71 v100" }));
}

TEST_F (ChordMemoryFixture, MagicTablePicksTheRowOfThePlayedPitchClass)
{
    MagicTable table;
    table.enabled = true;
    for (int r = 0; r < 12; ++r)
        table.rows[(size_t) r] = chordOf ({ 0, r + 1 });

    struct Case { int note; Lines expected; };
    const Case cases[] = {
        { 36, { "0 on 1/36 v100", "0 on 1/37 v100" } },  // C, row 0
        { 73, { "0 on 1/73 v100", "0 on 1/75 v100" } },  // C#, row 1
        { 83, { "0 on 1/83 v100", "0 on 1/95 v100" } },  // B, row 11
        { 107, { "0 on 1/107 v100", "0 on 1/119 v100" } }, // B again, other octave
    };
    for (const auto& c : cases)
    {
        juce::MidiBuffer b;
        on (b, c.note);
        EXPECT_EQ (run (b, true, &table), c.expected) << c.note;
        memory.reset();
    }

    // A table handed in but not enabled leaves the stored chord in charge.
    table.enabled = false;
    juce::MidiBuffer b;
    on (b, 36);
    EXPECT_EQ (run (b, true, &table), (Lines { "0 on 1/36 v100", "0 on 1/40 v100", "0 on 1/43 v100" }));
}

TEST_F (ChordMemoryFixture, MainAndSplitSidesCountTheirNotesApart)
{
    juce::MidiBuffer main;
    on (main, 60);
    EXPECT_EQ (run (main, true, nullptr, 0), (Lines { "0 on 1/60 v100", "0 on 1/64 v100", "0 on 1/67 v100" }));

    // The split sound has its own synthesiser: it must strike E itself...
    juce::MidiBuffer split;
    on (split, 64);
    EXPECT_EQ (run (split, true, nullptr, 1), (Lines { "0 on 1/64 v100", "0 on 1/68 v100", "0 on 1/71 v100" }));

    // ...and the main side's E ends with the main key.
    juce::MidiBuffer mainOff;
    off (mainOff, 60);
    EXPECT_EQ (run (mainOff, true, nullptr, 0), (Lines { "0 off 1/60", "0 off 1/64", "0 off 1/67" }));
}
