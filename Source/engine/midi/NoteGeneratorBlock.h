#pragma once

#include <cstdint>

#include <juce_audio_basics/juce_audio_basics.h>

#include "engine/midi/BeatPosition.h"
#include "engine/midi/MidiNoteEvent.h"

// The block loop that the arpeggiator and the step sequencer share. The
// block's events are read in order, the generator's own clock runs up to each
// one, and its output replaces the block's MIDI. A stop asked for by the last
// key's release waits for a later sample, so a key pressed at the same sample
// carries the pattern on instead of restarting it.
//
// The generator provides advanceTo (position), handleNoteOn (event, position,
// pendingStop, free), handleNoteOff (note, position, pendingStop),
// forgetKeys (position) for an all-notes-off, endAfterRelease (position) and
// endBlock (numSamples), which moves its own timers to the next block.
struct NoteGeneratorBlock
{
    template <typename Generator>
    static void run (Generator& generator, juce::MidiBuffer& midi, juce::MidiBuffer& output, int numSamples,
                     BeatPosition free)
    {
        int64_t pendingStop = -1;

        for (const auto meta : midi)
        {
            const int p = juce::jlimit (0, numSamples - 1, meta.samplePosition);

            if (pendingStop >= 0 && pendingStop < p)
            {
                generator.endAfterRelease (pendingStop);
                pendingStop = -1;
            }

            generator.advanceTo (p);

            const auto event = MidiNoteEvent::read (meta.data, meta.numBytes);

            switch (event.kind)
            {
                case MidiNoteEvent::noteOn:
                    generator.handleNoteOn (event, p, pendingStop, free);
                    break;

                case MidiNoteEvent::noteOff:
                    generator.handleNoteOff (event.note, p, pendingStop);
                    break;

                case MidiNoteEvent::allNotesOff:
                    generator.forgetKeys (p);
                    pendingStop = -1;
                    output.addEvent (meta.data, meta.numBytes, p);
                    break;

                case MidiNoteEvent::other:
                    output.addEvent (meta.data, meta.numBytes, p);
                    break;
            }
        }

        if (pendingStop >= 0)
            generator.endAfterRelease (pendingStop);

        generator.advanceTo (numSamples);
        generator.endBlock (numSamples);

        midi.clear();
        midi.addEvents (output, 0, -1, 0);
    }
};
