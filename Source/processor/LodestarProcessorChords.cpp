/*
 * Reports and learns the stored chord, and converts the magic table to and from JSON values.
 * learnChord collects the held keys, passes them to setChordNotes, sets the chord parameter and
 * answers with chordState. The table's numbers are plain members that each helper reads or writes
 * one at a time through atomic_ref, and magicTableSnapshot copies them out without a lock or an
 * allocation.
 */
#include "processor/LodestarProcessor.h"

#include "engine/midi/ChordName.h"

#include <cmath>

namespace
{
// The tables are written on the message or link thread and read by the audio
// block, so every access goes through atomic_ref.
int loadInt (const int& value) noexcept
{
    // atomic_ref<int> needs a reference that is not const; the value is only loaded.
    return std::atomic_ref<int> (const_cast<int&> (value)).load (std::memory_order_relaxed);
}

void storeInt (int& value, int newValue) noexcept
{
    std::atomic_ref<int> (value).store (newValue, std::memory_order_relaxed);
}

// Clamps the stored count, so a loop over the row stays inside its intervals.
int rowCount (const ChordIntervals& row) noexcept
{
    return juce::jlimit (0, ChordIntervals::maxNotes, loadInt (row.count));
}

// A table's offset from JSON: numbers beyond the range (or not numbers) are held to it.
int offsetOf (const juce::var& value) noexcept
{
    const double d = (double) value;
    // The limit is applied before the cast, because converting a double outside the range of int
    // is undefined. Fractions are cut, so 3.7 becomes 3, and NaN or infinity becomes 0.
    return std::isfinite (d) ? (int) juce::jlimit (-36.0, 36.0, d) : 0;
}

juce::Array<int> notesOf (const std::array<uint32_t, 4>& mask)
{
    juce::Array<int> notes;
    for (int note = 0; note < 128; ++note)
    {
        // Note 60 is bit 28 of word 1.
        const auto word = std::atomic_ref<uint32_t> (const_cast<uint32_t&> (mask[(size_t) (note / 32)])).load();
        if ((word >> (note % 32)) & 1u)
            notes.add (note);
    }
    return notes;
}
} // namespace

juce::var LodestarProcessor::chordState() const
{
    const auto chord = storedChordIntervals();
    const int base = storedChordBase();
    const auto shape = findChordShape (chord);

    juce::Array<juce::var> notes;
    for (int i = 0; i < chord.count; ++i)
        notes.add (base + chord.intervals[(size_t) i]);

    // With no recognised shape the base note itself counts as the root.
    const int rootOffset = shape.suffix != nullptr ? shape.root : 0;

    auto* state = new juce::DynamicObject();
    state->setProperty ("on", chordOnValue != nullptr && chordOnValue->load() > 0.5f);
    state->setProperty ("name", chordName (chord, base));
    // The inner double modulo keeps a negative base in 0 to 11: -1 gives 11. Base 62 with a root
    // offset of 4 gives 6.
    state->setProperty ("root", (rootOffset + ((base % 12) + 12) % 12) % 12);
    state->setProperty ("notes", notes);
    state->setProperty ("magic", magicTableOn (magicTable));
    state->setProperty ("magicTable", magicTableToVar (magicTable));
    return state;
}

// Two or more keys are stored as the chord, which is then switched on. With fewer the stored chord
// stays and the call only flips the switch.
juce::var LodestarProcessor::learnChord()
{
    const bool chordOn = chordOnValue != nullptr && chordOnValue->load() > 0.5f;

    juce::Array<int> keys;
    for (int note = 0; note < 128; ++note)
        if (playedKeys[(size_t) note].load() != 0)
            keys.add (note);

    // Keys that only reach the sequencer or arpeggiator count when none are played.
    if (keys.size() < 2 && ! chordOn)
        keys = notesOf (generatorKeyMask());

    float switchTo = chordOn ? 0.0f : 1.0f;
    if (keys.size() >= 2)
    {
        setChordNotes (keys);
        switchTo = 1.0f;
    }

    if (auto* parameter = parameters.getParameter (Params::Id::chordOn))
        parameter->setValueNotifyingHost (switchTo);

    return chordState();
}

juce::var LodestarProcessor::magicTableToVar (const MagicTable& table)
{
    juce::Array<juce::var> rows;
    for (const auto& row : table.rows)
    {
        juce::Array<juce::var> offsets;
        const int count = rowCount (row);
        for (int i = 0; i < count; ++i)
            offsets.add (loadInt (row.intervals[(size_t) i]));
        rows.add (offsets);
    }
    return rows;
}

void LodestarProcessor::magicTableFromVar (MagicTable& table, bool on, const juce::var& value)
{
    // A value that is not an array leaves the rows alone, and only the enabled flag below changes.
    if (const auto* rows = value.getArray())
    {
        const int numRows = juce::jmin (rows->size(), (int) table.rows.size());
        for (int i = 0; i < numRows; ++i)
        {
            auto& row = table.rows[(size_t) i];
            const auto* offsets = rows->getReference (i).getArray();
            // An entry that is not an array empties its row, while rows past the end of the given
            // array keep their contents.
            const int count = offsets != nullptr ? juce::jmin (offsets->size(), ChordIntervals::maxNotes) : 0;

            for (int k = 0; k < count; ++k)
                storeInt (row.intervals[(size_t) k], offsetOf (offsets->getReference (k)));
            storeInt (row.count, count);
        }
    }

    std::atomic_ref<bool> (table.enabled).store (on);
}

void LodestarProcessor::magicTableSnapshot (const MagicTable& table, std::array<ChordIntervals, 12>& rows) noexcept
{
    for (size_t i = 0; i < rows.size(); ++i)
    {
        const auto& row = table.rows[i];
        // Every slot is copied, even those past the count, so the work is the same for each row.
        for (size_t k = 0; k < (size_t) ChordIntervals::maxNotes; ++k)
            rows[i].intervals[k] = loadInt (row.intervals[k]);
        rows[i].count = rowCount (row);
    }
}

bool LodestarProcessor::magicTableOn (const MagicTable& table) noexcept
{
    return std::atomic_ref<bool> (const_cast<bool&> (table.enabled)).load();
}
