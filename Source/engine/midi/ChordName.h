#pragma once

#include <juce_core/juce_core.h>

#include "engine/midi/ChordIntervals.h"

// The shape a chord's pitch classes form, if it is a known one.
struct ChordShape
{
    const char* suffix = nullptr; // null when no known shape matches
    int root = 0;                 // offset of the shape's root above the chord's lowest note, 0..11
};

// Tries every pitch class of the chord as root, lowest offset first, and
// returns the first that gives a known shape. Pure; any thread.
ChordShape findChordShape (const ChordIntervals& chord);

// A chord's display name such as "Cmaj7", "C/E" (an inversion, with its bass
// note) or "D(?)" (no known shape). `root` is the chord's lowest MIDI note.
juce::String chordName (const ChordIntervals& chord, int root);
