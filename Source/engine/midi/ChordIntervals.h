#pragma once

#include <array>

// A chord as semitone offsets above its lowest note (the first offset is 0
// for a stored chord). Only the first `count` offsets are used.
struct ChordIntervals
{
    static constexpr int maxNotes = 8;

    std::array<int, maxNotes> intervals {};
    int count = 0; // 0..8; a chord with no offsets plays nothing
};

// One chord per pitch class of the played key: row 0 for every C, row 1 for
// every C#, and so on. Chord memory uses it only while `enabled` is set.
struct MagicTable
{
    std::array<ChordIntervals, 12> rows {};
    bool enabled = false;
};
