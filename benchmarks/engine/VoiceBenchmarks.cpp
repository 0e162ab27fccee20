#include <benchmark/benchmark.h>

#include <juce_audio_basics/juce_audio_basics.h>

#include "../../tests/foundation/LayoutHost.h"
#include "engine/voice/ModMatrix.h"
#include "engine/voice/SynthSound.h"
#include "engine/voice/SynthVoice.h"
#include "foundation/ParamTable.h"

// One sustained voice rendering 256-sample device blocks at 48 kHz: at twice that rate
// (512 voice samples a block) with eco off, at the device rate with eco on. Reports
// "voices_realtime": how many such voices one core renders in real time.

namespace
{
constexpr double deviceRate = 48000.0;
constexpr int deviceBlock = 256;

struct VoiceBench
{
    orvo::test::LayoutHost host;
    ParamTable table;
    VoiceControls controls;
    juce::Synthesiser synth;
    SynthVoice* voice = nullptr;
    juce::AudioBuffer<float> buffer;
    int blockSize = deviceBlock;

    VoiceBench (bool heavy, bool eco)
    {
        ParamTable::bind (table, host.tree);
        if (heavy)
            makeHeavy();

        synth.addSound (new SynthSound());
        voice = new SynthVoice (table, controls);
        synth.addVoice (voice);
        const auto rate = eco ? deviceRate : 2.0 * deviceRate;
        blockSize = eco ? deviceBlock : 2 * deviceBlock;
        synth.setCurrentPlaybackSampleRate (rate);
        voice->setRenderRate (rate);
        buffer.setSize (2, blockSize);

        if (heavy)
        {
            voice->unisonCount = 8;
            voice->unisonPosition = 0.43f;
        }
        synth.noteOn (1, 57, 0.9f);
        render(); // past the first block's snap
    }

    void set (const juce::String& id, float plain)
    {
        auto* p = host.tree.getParameter (id);
        p->setValueNotifyingHost (p->convertTo0to1 (plain));
    }

    void route (int slot, int source, int destination, float amount)
    {
        const auto id = "mod" + juce::String (slot);
        set (id + "Src", (float) source);
        set (id + "Dst", (float) destination);
        set (id + "Amt", amount);
        set (id + "Via", 0.0f);
    }

    // Three oscillators with sync and both FM paths, sub, noise and ring, all three
    // filters in parallel, pulse-width modulation and a busy matrix.
    void makeHeavy()
    {
        set ("osc1Wave", 3.0f);
        set ("osc1Pwm", 0.6f);
        set ("osc1PwmSrc", 1.0f);
        set ("osc3Wave", 2.0f);
        set ("mix3", 0.5f);
        set ("mixNoise", 0.2f);
        set ("mixRing", 0.3f);
        set ("osc2Sync", 1.0f);
        set ("osc2Fm", 0.2f);
        set ("osc3Fm", 0.3f);
        set ("f3On", 1.0f);
        set ("f3Fold", 0.5f);
        set ("f1Mode", 0.4f);
        set ("routing", 1.0f);
        set ("lfo2Shape", 4.0f);
        route (2, ModSource::lfo2, ModDestination::cutoffAll, 0.2f);
        route (3, ModSource::modEnv1, ModDestination::osc2Pitch, 0.3f);
        route (4, ModSource::lfo3, ModDestination::pan, 0.5f);
        route (5, ModSource::velocity, ModDestination::resoLadder, 0.3f);
        route (6, ModSource::filterEnv, ModDestination::diodeFold, 0.4f);
    }

    void render()
    {
        buffer.clear();
        voice->renderNextBlock (buffer, 0, blockSize);
    }
};

void voiceRender (benchmark::State& state)
{
    VoiceBench bench (state.range (0) != 0, state.range (1) != 0);
    for (auto _ : state)
    {
        bench.render();
        benchmark::DoNotOptimize (bench.buffer.getReadPointer (0));
        benchmark::ClobberMemory();
    }

    if (! bench.voice->isVoiceActive())
        state.SkipWithError ("the voice stopped sounding");

    state.counters["voices_realtime"] = benchmark::Counter (deviceBlock / deviceRate,
                                                            benchmark::Counter::kIsIterationInvariantRate);
}
} // namespace

BENCHMARK (voiceRender)->ArgNames ({ "heavy", "eco" })->ArgsProduct ({ { 0, 1 }, { 0, 1 } });
