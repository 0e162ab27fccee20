/*
 * Names a chord by the set of its pitch classes, so octave doublings and note order make no
 * difference. Each class present is tried as root: the set is spelled as text such as "0,3,7" and
 * compared with the table's rows. chordName then turns the matching offset into a note name by
 * adding the lowest note's own class.
 */
#include "engine/midi/ChordName.h"

#include <algorithm>
#include <array>
#include <string>

#include "engine/midi/ChordShapeTable.h"

namespace
{
constexpr std::array<const char*, 12> noteNames { "C", "C#", "D", "D#", "E", "F",
                                                  "F#", "G", "G#", "A", "A#", "B" };

int pitchClass (int n) noexcept
{
    // The second step folds negatives up: -1 gives 11, where % alone leaves -1.
    return ((n % 12) + 12) % 12;
}

std::array<bool, 12> pitchClassesOf (const ChordIntervals& chord) noexcept
{
    std::array<bool, 12> present {};
    const int count = std::clamp (chord.count, 0, ChordIntervals::maxNotes);
    for (int i = 0; i < count; ++i)
        present[(size_t) pitchClass (chord.intervals[(size_t) i])] = true;
    return present;
}

std::string offsetsFrom (int root, const std::array<bool, 12>& present)
{
    std::string text;
    for (int i = 0; i < 12; ++i)
    {
        if (! present[(size_t) ((root + i) % 12)])
            continue;
        if (! text.empty())
            text += ',';
        text += std::to_string (i);
    }
    return text;
}
} // namespace

ChordShape findChordShape (const ChordIntervals& chord)
{
    const auto present = pitchClassesOf (chord);

    for (int root = 0; root < 12; ++root)
    {
        if (! present[(size_t) root])
            continue;

        const auto offsets = offsetsFrom (root, present);
        for (const auto& row : chordShapeTable)
            if (offsets == row.offsets)
                return { row.suffix, root };
    }
    return {};
}

juce::String chordName (const ChordIntervals& chord, int root)
{
    const int bass = pitchClass (root);
    const auto shape = findChordShape (chord);

    if (shape.suffix == nullptr)
        return juce::String (noteNames[(size_t) bass]) + "(?)";

    // E-G-C on note 64 has offsets 0, 3, 8; if root 8 matches, (8 + 4) % 12 = 0 names it C, and
    // the bass E follows the slash.
    auto name = juce::String (noteNames[(size_t) ((shape.root + bass) % 12)]) + shape.suffix;
    if (shape.root != 0)
        name << "/" << noteNames[(size_t) bass];
    return name;
}
