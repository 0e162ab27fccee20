#include <benchmark/benchmark.h>

#include "processor/LodestarProcessor.h"

// The whole processor at 48 kHz, 256-sample blocks, with held notes of the
// default sound. Arguments: held notes, eco, multicore. "realtime" is the
// audio time rendered per second of wall time (above 1 keeps up).
static void processorBlock (benchmark::State& state)
{
    const int notes = (int) state.range (0);
    const bool eco = state.range (1) != 0;
    const bool multicore = state.range (2) != 0;
    constexpr int blockSamples = 256;
    constexpr double rate = 48000.0;

    // Set directly: the setters would save them in the user's settings.
    LodestarProcessor processor;
    processor.engineSleep = false;
    processor.setEco (eco, false);
    processor.setMulticore (multicore, false);
    processor.setPolyphony (notes, false);
    processor.prepareToPlay (rate, blockSamples);

    juce::AudioBuffer<float> buffer (2, blockSamples);
    juce::MidiBuffer midi;
    for (int i = 0; i < notes; ++i)
        midi.addEvent (juce::MidiMessage::noteOn (1, 36 + (i * 7) % 60, 0.8f), 0);
    processor.processBlock (buffer, midi);
    midi.clear();
    for (int i = 0; i < 20; ++i)
        processor.processBlock (buffer, midi);

    for (auto _ : state)
    {
        processor.processBlock (buffer, midi);
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
    }

    state.counters["realtime"] = benchmark::Counter ((double) state.iterations() * blockSamples / rate,
                                                     benchmark::Counter::kIsRate);
    state.counters["voices"] = processor.activeVoices.load();
}
BENCHMARK (processorBlock)
    ->ArgNames ({ "notes", "eco", "multicore" })
    ->ArgsProduct ({ { 1, 16, 64 }, { 0, 1 }, { 0, 1 } })
    ->UseRealTime()
    ->Unit (benchmark::kMicrosecond);
