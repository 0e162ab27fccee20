#pragma once

#include <array>
#include <cstdint>

#include <juce_audio_basics/juce_audio_basics.h>

#include "engine/midi/ChordIntervals.h"

// Plays every key as a chord: the stored chord transposed to the key, or the
// magic table's row for the key's pitch class. Output notes are counted, so a
// note that two keys' chords share sounds once and stops only with the last
// of those keys. Audio thread; fixed tables and a scratch buffer reserved at
// construction, so processing does not allocate.
class ChordMemory
{
public:
    static constexpr int sides = 2; // 0 main sound, 1 split sound

    ChordMemory();

    // Replaces the block's note messages by chord notes and passes every other
    // message through. `magic` may be null; an enabled table wins over
    // `chordOn`, and with neither every key plays itself.
    void process (juce::MidiBuffer& midi, bool chordOn, const ChordIntervals& chord,
                  const MagicTable* magic, int side);

    // Forgets every key and sounding note (engine reset).
    void reset() noexcept;

private:
    struct Slot
    {
        std::array<uint8_t, ChordIntervals::maxNotes> notes {};
        int count = 0;
    };

    static int slotIndex (int side, int channel, int note) noexcept;

    void strike (int side, int slot, int channel, int note, uint8_t velocity,
                 const ChordIntervals& intervals, int position);
    void release (int side, int slot, int channel, int position);

    juce::MidiBuffer output;
    std::array<Slot, sides * 16 * 128> slots {};

    // Counted per side: the two sides feed different synthesisers, so a note
    // one side sounds must not be held back or ended by the other.
    std::array<std::array<int, 128>, sides> refCounts {};
};
