#pragma once

#include <memory>

#include <juce_audio_basics/juce_audio_basics.h>

#include "foundation/LayoutHost.h"
#include "engine/voice/SynthSound.h"
#include "engine/voice/SynthVoice.h"
#include "engine/voice/VoiceControls.h"
#include "foundation/ParamTable.h"

namespace orvo::test
{
// One SynthVoice on a parameter tree of the full layout, started through a plain
// juce::Synthesiser so note starts and stops go through JUCE's own bookkeeping.
class VoiceRig
{
public:
    explicit VoiceRig (double renderRate = 96000.0)
    {
        ParamTable::bind (table, host.tree);
        synth.addSound (new SynthSound());
        voice = new SynthVoice (table, controls);
        synth.addVoice (voice);
        synth.setCurrentPlaybackSampleRate (renderRate);
        voice->setRenderRate (renderRate);
        // no slot routes anything unless a test says so
        set ("mod1Amt", 0.0f);
    }

    void set (const juce::String& id, float plain)
    {
        auto* p = host.tree.getParameter (id);
        jassert (p != nullptr);
        p->setValueNotifyingHost (p->convertTo0to1 (plain));
    }

    void route (int slot, int source, int destination, float amount, int via = 0)
    {
        const auto id = "mod" + juce::String (slot);
        set (id + "Src", (float) source);
        set (id + "Dst", (float) destination);
        set (id + "Amt", amount);
        set (id + "Via", (float) via);
    }

    // Fixes the voice's random numbers so two rigs render alike.
    void makeDeterministic (juce::int64 seed = 1)
    {
        voice->random.setSeed (seed);
        voice->voiceRandoms.fill (0.0f);
        for (auto& lfo : voice->lfos)
            lfo.phase = 0.0;
    }

    void noteOn (int note, float velocity = 1.0f) { synth.noteOn (1, note, velocity); }

    // Renders the voice alone into a fresh buffer, block by block.
    juce::AudioBuffer<float> render (int numSamples, int blockSize = 64, int channels = 2)
    {
        juce::AudioBuffer<float> buffer (channels, numSamples);
        buffer.clear();
        for (int pos = 0; pos < numSamples; pos += blockSize)
            voice->renderNextBlock (buffer, pos, std::min (blockSize, numSamples - pos));
        return buffer;
    }

    LayoutHost host;
    ParamTable table;
    VoiceControls controls;
    juce::Synthesiser synth;
    SynthVoice* voice = nullptr; // owned by synth
};
} // namespace orvo::test
