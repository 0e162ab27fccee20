/*
 * Times one block of the arpeggiator and of the step sequencer through a shared loop. The chord's
 * note-ons reach the generator in the first block only and no note-offs follow, so the notes stay
 * held for the rest of the run while the beat moves on.
 */
#include <benchmark/benchmark.h>

#include "engine/midi/Arpeggiator.h"
#include "engine/midi/StepSequencer.h"

// A 256-sample block at 48 kHz with a three-note chord held, at 1/32 and
// 999 BPM so that steps fall in most blocks, following a host transport.
namespace
{
    constexpr int blockSize = 256;
    constexpr double sampleRate = 48000.0;
    constexpr double tempo = 999.0;

    template <typename Generator, typename Settings>
    void runBlocks (benchmark::State& state, Generator& generator, const Settings& settings)
    {
        generator.prepare (sampleRate);
        juce::MidiBuffer midi;
        midi.ensureSize (4096);

        for (int n : { 60, 64, 67 })
            midi.addEvent (juce::MidiMessage::noteOn (1, n, (juce::uint8) 100), 0);

        double beat = 0.0;
        // 256 * 999 / 60 / 48000 is about 0.089 beats, so a step of 0.125 beats falls in roughly 7
        // of 10 blocks.
        const double beatsPerBlock = blockSize * tempo / 60.0 / sampleRate;

        for (auto _ : state)
        {
            generator.process (midi, blockSize, settings, tempo, { beat, true }, {});
            benchmark::DoNotOptimize (midi.data.begin());
            // Without this the buffer's events would go back in as input to the next block.
            midi.clear();
            beat += beatsPerBlock;
        }
    }
}

static void arpeggiatorBlock (benchmark::State& state)
{
    Arpeggiator arp;
    ArpSettings settings;
    settings.mode = ArpSettings::upDown;
    settings.octaves = 4;
    settings.division = 0.125;
    runBlocks (state, arp, settings);
}
BENCHMARK (arpeggiatorBlock);

static void stepSequencerBlock (benchmark::State& state)
{
    StepSequencer seq;
    SeqSettings settings;
    settings.division = 0.125;
    settings.scaleMask = SeqSettings::scaleMaskFor (2);
    settings.swing = 0.3f;

    // The first field climbs from -8 and the last cycles through 1, 2, 3, so neighbouring steps
    // differ.
    for (auto& pattern : settings.patterns)
        for (int i = 0; i < SeqSettings::numSteps; ++i)
            pattern[(size_t) i] = { i - 8, true, i % 4 == 0, i % 5 == 0, 100, 1 + i % 3 };

    runBlocks (state, seq, settings);
}
BENCHMARK (stepSequencerBlock);
