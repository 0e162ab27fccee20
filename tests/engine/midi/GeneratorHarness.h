/*
 * Drives a MIDI generator block after block and records its output on one absolute timeline, so
 * that tests can compare sample times. A test lists input events; runGenerator sorts them, cuts
 * them into per-block buffers and hands each buffer to the generator with the tempo and two clock
 * positions taken at the block start. What is in the buffer afterwards is copied out with the
 * block start added back, and the small filters turn that list into notes or times.
 */
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include <juce_audio_basics/juce_audio_basics.h>

#include "engine/midi/BeatPosition.h"

namespace orvo::test
{
    // One MIDI message at an absolute sample time of a run.
    struct TimedMidi
    {
        int64_t time = 0;
        juce::MidiMessage message;

        bool isNoteOn() const  { return message.isNoteOn(); }
        bool isNoteOff() const { return message.isNoteOff(); }
        int note() const       { return message.getNoteNumber(); }
    };

    inline TimedMidi on (int64_t time, int note, int velocity = 100)
    {
        return { time, juce::MidiMessage::noteOn (1, note, (juce::uint8) velocity) };
    }

    inline TimedMidi off (int64_t time, int note)
    {
        return { time, juce::MidiMessage::noteOff (1, note, (juce::uint8) 0) };
    }

    // A stand-in for the processor's clocks: a steady transport (or none)
    // and a free clock that runs from a given beat.
    struct FakeClock
    {
        double sampleRate = 48000.0;
        double tempo = 120.0;
        bool synced = false;
        double syncedStartBeat = 0.0;
        bool freeValid = false;
        double freeStartBeat = 0.0;

        // At the defaults, 120 / 60 / 48000 gives 1/24000 beat per sample, so a quarter of a beat
        // lasts 6000 samples.
        double beatsPerSample() const { return tempo / 60.0 / sampleRate; }

        // Computed from the run's first sample rather than accumulated, so the position at a given
        // sample does not depend on the block size.
        BeatPosition syncedAt (int64_t sample) const { return { syncedStartBeat + (double) sample * beatsPerSample(), synced }; }
        BeatPosition freeAt (int64_t sample) const   { return { freeStartBeat + (double) sample * beatsPerSample(), freeValid }; }
    };

    // Runs a generator over `total` samples in blocks of `blockSize`, feeding
    // `input` at its times, and returns everything it wrote with absolute times.
    // `beforeBlock` (block start) may change the settings between blocks.
    template <typename Generator, typename Settings, typename BeforeBlock>
    std::vector<TimedMidi> runGenerator (Generator& generator, Settings& settings, const FakeClock& clock,
                                         std::vector<TimedMidi> input, int64_t total, int blockSize,
                                         BeforeBlock&& beforeBlock)
    {
        std::vector<TimedMidi> out;
        juce::MidiBuffer midi;
        size_t next = 0;

        // The feeding loop stops at the first event past the block, so the input must be in time
        // order; the stable sort keeps the given order of events on the same sample.
        std::stable_sort (input.begin(), input.end(), [] (const auto& a, const auto& b) { return a.time < b.time; });
        generator.prepare (clock.sampleRate);

        for (int64_t start = 0; start < total; start += blockSize)
        {
            // The last block may be shorter: 33601 samples in blocks of 64 end with a block of 1.
            const int n = (int) std::min<int64_t> (blockSize, total - start);
            midi.clear();

            // An event at exactly start + n belongs to the next block, at offset 0.
            while (next < input.size() && input[next].time < start + n)
            {
                midi.addEvent (input[next].message, (int) (input[next].time - start));
                ++next;
            }

            // Runs before process, so it sees what the previous block left, and its setting
            // changes count for this block.
            beforeBlock (start);
            generator.process (midi, n, settings, clock.tempo, clock.syncedAt (start), clock.freeAt (start));

            for (const auto meta : midi)
                out.push_back ({ start + meta.samplePosition, meta.getMessage() });
        }

        return out;
    }

    template <typename Generator, typename Settings>
    std::vector<TimedMidi> runGenerator (Generator& generator, Settings& settings, const FakeClock& clock,
                                         std::vector<TimedMidi> input, int64_t total, int blockSize)
    {
        return runGenerator (generator, settings, clock, std::move (input), total, blockSize, [] (int64_t) {});
    }

    inline std::vector<TimedMidi> noteOns (const std::vector<TimedMidi>& events)
    {
        std::vector<TimedMidi> result;
        for (const auto& e : events)
            if (e.isNoteOn())
                result.push_back (e);
        return result;
    }

    inline std::vector<int> notesOf (const std::vector<TimedMidi>& events)
    {
        std::vector<int> result;
        for (const auto& e : events)
            result.push_back (e.note());
        return result;
    }

    inline std::vector<int64_t> timesOf (const std::vector<TimedMidi>& events)
    {
        std::vector<int64_t> result;
        for (const auto& e : events)
            result.push_back (e.time);
        return result;
    }
}
