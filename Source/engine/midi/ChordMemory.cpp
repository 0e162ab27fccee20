/*
 * Rewrites each block's note messages as chord notes. For a note-on, process picks a set of
 * intervals and strike turns it into pitches, records them in the key's slot and raises their
 * counts; release walks that slot and lowers the same counts. Because the slot keeps the pitches
 * struck, a key's release ends those same notes even if the chord or table changed while it was
 * held. Slots and counts must therefore change together, as they do in strike, release and reset.
 */
#include "engine/midi/ChordMemory.h"

#include <algorithm>

ChordMemory::ChordMemory()
{
    output.ensureSize (8192);
}

int ChordMemory::slotIndex (int side, int channel, int note) noexcept
{
    // 2048 is 16 channels of 128 notes, so side 1, zero-based channel 2 and note 60 give 2048 +
    // 256 + 60 = 2364.
    return side * 2048 + channel * 128 + note;
}

void ChordMemory::process (juce::MidiBuffer& midi, bool chordOn, const ChordIntervals& chord,
                           const MagicTable* magic, int side)
{
    side = std::clamp (side, 0, sides - 1);
    output.clear();

    static const ChordIntervals single = [] {
        ChordIntervals c;
        c.count = 1;
        return c;
    }();

    for (const auto meta : midi)
    {
        const auto message = meta.getMessage();
        const int position = std::max (0, meta.samplePosition);

        if (message.isNoteOn())
        {
            const int channel = message.getChannel() - 1;
            const int note = message.getNoteNumber();
            const auto& intervals = (magic != nullptr && magic->enabled) ? magic->rows[(size_t) (note % 12)]
                                  : chordOn                              ? chord
                                                                         : single;
            strike (side, slotIndex (side, channel, note), channel, note,
                    message.getVelocity(), intervals, position);
        }
        else if (message.isNoteOff())
        {
            const int channel = message.getChannel() - 1;
            release (side, slotIndex (side, channel, message.getNoteNumber()), channel, position);
        }
        else
        {
            // reset sends no note-offs; the message itself still goes on below.
            if (message.isAllNotesOff() || message.isAllSoundOff())
                reset();
            output.addEvent (meta.data, meta.numBytes, position);
        }
    }

    // Copied back rather than swapped: each buffer keeps the storage it has
    // grown, so neither allocates again once warmed up.
    midi.clear();
    // A length of -1 copies the events whatever their position.
    midi.addEvents (output, 0, -1, 0);
}

void ChordMemory::strike (int side, int slot, int channel, int note, uint8_t velocity,
                          const ChordIntervals& intervals, int position)
{
    // Struck again without a note-off: the old chord gives way to the new one.
    release (side, slot, channel, position);

    auto& s = slots[(size_t) slot];
    auto& counts = refCounts[(size_t) side];
    const int count = std::clamp (intervals.count, 0, ChordIntervals::maxNotes);

    for (int i = 0; i < count; ++i)
    {
        const int n = note + intervals.intervals[(size_t) i];
        // Skipping a pitch already in the slot keeps it at one count per key: offsets 0, 4, 4 on
        // key 60 store 60 and 64. Pitches outside 0..127 are dropped, so key 125 with offset 4
        // loses 129.
        if (n < 0 || n > 127 || std::find (s.notes.begin(), s.notes.begin() + s.count, n) != s.notes.begin() + s.count)
            continue;

        s.notes[(size_t) s.count++] = (uint8_t) n;
        if (counts[(size_t) n]++ == 0)
            output.addEvent (juce::MidiMessage::noteOn (channel + 1, n, velocity), position);
    }
}

void ChordMemory::release (int side, int slot, int channel, int position)
{
    auto& s = slots[(size_t) slot];
    auto& counts = refCounts[(size_t) side];

    for (int i = 0; i < s.count; ++i)
    {
        auto& c = counts[s.notes[(size_t) i]];
        if (c > 0 && --c == 0)
            output.addEvent (juce::MidiMessage::noteOff (channel + 1, s.notes[(size_t) i], (uint8_t) 0), position);
    }
    s.count = 0;
}

void ChordMemory::reset() noexcept
{
    for (auto& s : slots)
        s.count = 0;
    for (auto& side : refCounts)
        side.fill (0);
}
