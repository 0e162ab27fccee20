#include <benchmark/benchmark.h>

#include "processor/LodestarProcessor.h"

// One 256-sample block of the whole processor at 48 kHz, silence in, no notes.
static void processorIdleBlock (benchmark::State& state)
{
    LodestarProcessor processor;
    processor.prepareToPlay (48000.0, 256);
    juce::AudioBuffer<float> buffer (2, 256);
    juce::MidiBuffer midi;
    for (auto _ : state)
    {
        processor.processBlock (buffer, midi);
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
    }
}
BENCHMARK (processorIdleBlock);
