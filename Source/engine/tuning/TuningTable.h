#pragma once

#include <array>

#include <juce_core/juce_core.h>

/** A scale of up to 128 degrees in cents above the root; the last degree is the period
    (1200 for an octave). */
struct TuningTable
{
    static constexpr int maxDegrees = 128;
    static constexpr int numBuiltIn = 5;

    std::array<double, maxDegrees> cents {}; // degrees 1..count; entries from count on are 0
    int count = 0;
    juce::String name;

    /** Built-in temperament: 0 Equal, 1 Just, 2 Pythagorean, 3 Meantone, 4 Werckmeister III.
        The index is held to 0..4. */
    static TuningTable fromBuiltIn (int index);

    /** Pitch offset in semitones of every MIDI key from its equal-tempered pitch. The
        key 60 + root (root held to 0..11) keeps its pitch, each following key plays the
        next degree, and the pattern repeats by the period. Offsets are held to -48..48;
        a table without degrees gives 0 everywhere. */
    void keyOffsets (int root, float (&offsets)[128]) const noexcept;
};

/** Reads a Scala (.scl) scale. On success replaces out completely and returns true; on
    any failure (text that is not well-formed UTF-8, bad or missing count, bad degree,
    too few degrees, a period <= 0) returns false and leaves out untouched. */
bool parseScala (const juce::String& text, TuningTable& out);
