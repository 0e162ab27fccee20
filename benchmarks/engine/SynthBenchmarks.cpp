#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>

#include <juce_audio_basics/juce_audio_basics.h>

#include "../../tests/foundation/LayoutHost.h"
#include "engine/synth/LodeSynth.h"
#include "engine/voice/SynthSound.h"
#include "engine/voice/SynthVoice.h"
#include "foundation/ParamTable.h"

// The whole synthesiser rendering 256-sample device blocks at 48 kHz, as the processor
// drives it: at twice that rate (512 voice samples a block) with eco off, at the device
// rate with eco on. "voices_realtime" is sounding voices times the real-time factor:
// how many such voices the machine renders in real time (wall clock).

namespace
{
constexpr double deviceRate = 48000.0;
constexpr int deviceBlock = 256;

struct SynthBench
{
    orvo::test::LayoutHost host;
    ParamTable table;
    VoiceControls controls;
    int polyphony = LodeSynth::maxVoices;
    std::unique_ptr<LodeSynth> synth;
    juce::AudioBuffer<float> buffer;
    juce::MidiBuffer noMidi;
    int blockSize = deviceBlock;

    SynthBench (bool eco, bool heavy)
    {
        ParamTable::bind (table, host.tree);
        synth = std::make_unique<LodeSynth> (table, controls, &polyphony);
        for (int i = 0; i < LodeSynth::maxVoices; ++i)
            synth->addVoice (new SynthVoice (table, controls));
        synth->addSound (new SynthSound());

        const auto rate = eco ? deviceRate : 2.0 * deviceRate;
        blockSize = eco ? deviceBlock : 2 * deviceBlock;
        synth->setCurrentPlaybackSampleRate (rate);
        for (int i = 0; i < synth->getNumVoices(); ++i)
            synth->voiceAt (i)->setRenderRate (rate);
        buffer.setSize (2, blockSize);

        if (heavy)
            makeHeavy();
    }

    void set (const juce::String& id, float plain)
    {
        auto* p = host.tree.getParameter (id);
        p->setValueNotifyingHost (p->convertTo0to1 (plain));
    }

    // Three oscillators, all three filters, a unison stack of four.
    void makeHeavy()
    {
        set ("osc1Wave", 1.0f);
        set ("osc2Wave", 2.0f);
        set ("osc3Wave", 3.0f);
        set ("mix3", 0.5f);
        set ("f1On", 1.0f);
        set ("f2On", 1.0f);
        set ("f3On", 1.0f);
        set ("unison", 4.0f);
    }

    // Notes spread over five octaves, on further channels past 80 notes.
    void hold (int notes)
    {
        for (int i = 0; i < notes; ++i)
            synth->noteOn (1 + i / 80, 24 + i % 80, 0.8f);
        for (int b = 0; b < 20; ++b) // past the attacks
            render();
    }

    void render()
    {
        buffer.clear();
        synth->renderNextBlock (buffer, noMidi, 0, blockSize);
    }

    // Workers that took part in the last blocks.
    int helpingWorkers()
    {
        auto& w = synth->workers;
        if (w.numWorkers() == 0 || ! w.parallel)
            return 0;
        return w.forceParallel ? w.numWorkers() : std::min (w.targetWorkers, w.numWorkers());
    }

    int soundingVoices() const
    {
        int n = 0;
        for (int i = 0; i < synth->getNumVoices(); ++i)
            n += synth->voiceAt (i)->isVoiceActive() ? 1 : 0;
        return n;
    }
};

void run (benchmark::State& state, SynthBench& bench)
{
    juce::ScopedNoDenormals noDenormals;
    for (auto _ : state)
    {
        bench.render();
        benchmark::DoNotOptimize (bench.buffer.getReadPointer (0));
        benchmark::ClobberMemory();
    }

    const int voices = bench.soundingVoices();
    state.counters["voices"] = voices;
    state.counters["helpers"] = bench.helpingWorkers();
    state.counters["voices_realtime"] = benchmark::Counter (voices * deviceBlock / deviceRate,
                                                            benchmark::Counter::kIsIterationInvariantRate);
}

// Held notes of the default sound on the audio thread alone.
void synthHeldNotes (benchmark::State& state)
{
    SynthBench bench (state.range (1) != 0, false);
    bench.hold ((int) state.range (0));
    run (state, bench);
}

// 64 voices, default sound (64 notes) or heavy sound (16 notes of four): workers 0 on
// the audio thread alone, 1 shared with all three workers, 2 as the pool decides for
// itself in real-time operation (help only as the measured load asks for it).
void synthVoices64 (benchmark::State& state)
{
    const bool heavy = state.range (0) != 0;
    SynthBench bench (state.range (1) != 0, heavy);
    if (state.range (2) != 0)
    {
        bench.synth->workers.start (3, 8 * bench.blockSize, {});
        bench.synth->workers.forceParallel = state.range (2) == 1;
    }
    bench.hold (heavy ? 16 : 64);
    run (state, bench);
}
} // namespace

BENCHMARK (synthHeldNotes)
    ->ArgNames ({ "notes", "eco" })
    ->ArgsProduct ({ { 1, 16, 64, 169 }, { 0, 1 } })
    ->UseRealTime();

BENCHMARK (synthVoices64)
    ->ArgNames ({ "heavy", "eco", "workers" })
    ->ArgsProduct ({ { 0, 1 }, { 0, 1 }, { 0, 1, 2 } })
    ->UseRealTime();
