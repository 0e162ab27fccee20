#pragma once

#include <cstdint>

// What a MIDI generator needs to know about one raw message, read straight
// from the buffer's bytes so that no juce::MidiMessage (which may allocate
// for long messages) is built on the audio thread.
struct MidiNoteEvent
{
    enum Kind { noteOn, noteOff, allNotesOff, other };

    Kind kind = other;
    int note = 0;
    int velocity = 0;

    static MidiNoteEvent read (const uint8_t* data, int numBytes) noexcept
    {
        MidiNoteEvent e;

        if (data == nullptr || numBytes < 3)
            return e;

        const auto type = data[0] & 0xf0;

        if (type == 0x90 || type == 0x80)
        {
            e.note = data[1] & 0x7f;
            e.velocity = data[2] & 0x7f;
            e.kind = (type == 0x90 && e.velocity > 0) ? noteOn : noteOff;
        }
        else if (type == 0xb0 && (data[1] == 123 || data[1] == 120))
        {
            // All notes off, all sound off.
            e.kind = allNotesOff;
        }

        return e;
    }
};
