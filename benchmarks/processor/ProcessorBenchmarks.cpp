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

// The whole processor as a host drives it, with 64 notes (keys 36 to 99,
// velocity 0.8) held: the start sound (the first preset, three oscillators,
// two filters, unison 2, eight routes) or every parameter at its default;
// eco off or on; the audio thread alone (workers 0), all three workers forced
// on as in offline rendering (1), or the pool deciding for itself (2). The
// polyphony stays at its default of 69 voices, so the start sound's 128 voices
// steal down to 69. "notes_realtime" is notes times the real-time factor, as
// an outside host measures it; "voices_realtime" counts the sounding voices.
static void processorSound (benchmark::State& state)
{
    const bool defaults = state.range (0) != 0;
    const bool eco = state.range (1) != 0;
    const int workers = (int) state.range (2);
    constexpr int notes = 64, blockSamples = 256;
    constexpr double rate = 48000.0;

    LodestarProcessor processor;
    processor.engineSleep = false;
    if (defaults)
        for (auto* p : processor.getParameters())
            p->setValueNotifyingHost (p->getDefaultValue());
    processor.setEco (eco, false);
    processor.setMulticore (workers != 0, false);
    processor.setPolyphony (LodestarProcessor::defaultPolyphony, false);
    processor.setNonRealtime (workers == 1);
    processor.prepareToPlay (rate, blockSamples);

    juce::AudioBuffer<float> buffer (2, blockSamples);
    juce::MidiBuffer midi;
    for (int i = 0; i < notes; ++i)
        midi.addEvent (juce::MidiMessage::noteOn (1, 36 + i, 0.8f), 0);
    processor.processBlock (buffer, midi);
    midi.clear();
    for (int i = 0; i < 40; ++i) // past the attacks
        processor.processBlock (buffer, midi);

    for (auto _ : state)
    {
        processor.processBlock (buffer, midi);
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
    }

    const auto seconds = (double) blockSamples / rate;
    state.counters["notes_realtime"] = benchmark::Counter (notes * seconds, benchmark::Counter::kIsIterationInvariantRate);
    state.counters["voices"] = processor.activeVoices.load();
    state.counters["voices_realtime"] = benchmark::Counter (processor.activeVoices.load() * seconds,
                                                            benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK (processorSound)
    ->ArgNames ({ "defaults", "eco", "workers" })
    ->ArgsProduct ({ { 0, 1 }, { 0, 1 }, { 0, 1, 2 } })
    ->UseRealTime()
    ->Unit (benchmark::kMicrosecond);
