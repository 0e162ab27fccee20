#pragma once

#include <array>

// A chord shape: its pitch classes as offsets from the root, ascending and
// joined by "," (for example "0,4,7"), and the suffix written after the
// root's name.
struct ChordShapeRow
{
    const char* offsets;
    const char* suffix;
};

// Looked up first row first; several suffixes name more than one shape
// (voicings without a fifth, for instance).
extern const std::array<ChordShapeRow, 45> chordShapeTable;
