/*
 * Builds a complete synth in memory so that tests can drive it and measure the audio it returns.
 * Parameters go in as plain values, notes and controllers go straight to the synth, and render
 * collects the output in one buffer for the free functions at the end to examine. State persists
 * between calls, so consecutive renders continue the same notes.
 */
#pragma once

#include <cmath>

#include <juce_audio_basics/juce_audio_basics.h>

#include "engine/synth/LodeSynth.h"
#include "engine/voice/SynthSound.h"
#include "engine/voice/SynthVoice.h"
#include "foundation/LayoutHost.h"

namespace orvo::test
{
// A LodeSynth with 169 voices on a parameter tree of the full layout, prepared as the
// processor prepares it, rendering stereo blocks.
class SynthRig
{
public:
    explicit SynthRig (int polyphonySetting = LodeSynth::maxVoices, double renderRate = 96000.0)
        : polyphony (polyphonySetting), synth (bind (table, host), controls, &polyphony)
    {
        // The full pool is added whatever polyphonySetting says; that number reaches the synth
        // only through the pointer to polyphony.
        for (int i = 0; i < LodeSynth::maxVoices; ++i)
            synth.addVoice (new SynthVoice (table, controls));
        synth.addSound (new SynthSound());
        synth.setCurrentPlaybackSampleRate (renderRate);
        for (int i = 0; i < synth.getNumVoices(); ++i)
            synth.voiceAt (i)->setRenderRate (renderRate);
    }

    void set (const juce::String& id, float plain)
    {
        // The id must exist in the layout. The parameter takes a normalised value, hence the
        // conversion from plain units.
        auto* p = host.tree.getParameter (id);
        jassert (p != nullptr);
        p->setValueNotifyingHost (p->convertTo0to1 (plain));
    }

    void setMode (LodeSynth::VoiceMode mode)
    {
        set ("voiceMode", (float) mode);
        // Setting the parameter is followed by an explicit call to apply the mode.
        synth.applyVoiceModeChange();
    }

    // Every voice draws the same random numbers as voice i of another rig.
    void makeDeterministic()
    {
        for (int i = 0; i < synth.getNumVoices(); ++i)
        {
            auto* v = synth.voiceAt (i);
            v->random.setSeed (1000 + i);
            // Gives a fixed spread from -0.3 to 0.3 that repeats every seven steps: voice 3, entry
            // 5 gets 8 % 7 = 1, so -0.2.
            for (size_t k = 0; k < v->voiceRandoms.size(); ++k)
                v->voiceRandoms[k] = 0.1f * (float) ((i + (int) k) % 7) - 0.3f;
            for (auto& lfo : v->lfos)
                lfo.phase = 0.1 * (i % 10);
        }
    }

    void noteOn (int note, float velocity = 0.8f, int channel = 1) { synth.noteOn (channel, note, velocity); }
    // The final true permits a tail-off, so a released voice can still count as active.
    void noteOff (int note, int channel = 1) { synth.noteOff (channel, note, 0.0f, true); }
    void controller (int cc, int value, int channel = 1) { synth.handleController (channel, cc, value); }

    // Renders blocks with the given MIDI (at the start of the first block) into one buffer.
    juce::AudioBuffer<float> render (int numSamples, int blockSize = 512, const juce::MidiBuffer& midi = {})
    {
        juce::AudioBuffer<float> out (2, numSamples);
        out.clear();
        // The last block may be shorter: 1200 samples at 512 render as 512, 512 and 176. blockSize
        // must be positive.
        for (int pos = 0; pos < numSamples; pos += blockSize)
        {
            const int n = std::min (blockSize, numSamples - pos);
            synth.renderNextBlock (out, pos == 0 ? midi : juce::MidiBuffer(), pos, n);
        }
        return out;
    }

    int activeVoicesPlaying (int note) const
    {
        int n = 0;
        for (int i = 0; i < synth.getNumVoices(); ++i)
            if (synth.voiceAt (i)->getCurrentlyPlayingNote() == note)
                ++n;
        return n;
    }

    int activeVoices() const
    {
        int n = 0;
        for (int i = 0; i < synth.getNumVoices(); ++i)
            if (synth.voiceAt (i)->isVoiceActive())
                ++n;
        return n;
    }

    SynthVoice& voice (int index) { return *synth.voiceAt (index); }

    // Declaration order matters: host, table, controls and polyphony must exist before synth,
    // whose initialiser binds the table and uses them all.
    LayoutHost host;
    ParamTable table;
    VoiceControls controls;
    int polyphony;
    LodeSynth synth;

private:
    static const ParamTable& bind (ParamTable& t, LayoutHost& h) { return ParamTable::bind (t, h.tree); }
};

inline bool allFinite (const juce::AudioBuffer<float>& b)
{
    for (int ch = 0; ch < b.getNumChannels(); ++ch)
        for (int s = 0; s < b.getNumSamples(); ++s)
            if (! std::isfinite (b.getSample (ch, s)))
                return false;
    return true;
}

// Takes its dimensions from a, so b must be at least as large. NaN differences never raise the
// result; allFinite detects those.
inline float maxDifference (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    float worst = 0.0f;
    for (int ch = 0; ch < a.getNumChannels(); ++ch)
        for (int s = 0; s < a.getNumSamples(); ++s)
            worst = std::max (worst, std::abs (a.getSample (ch, s) - b.getSample (ch, s)));
    return worst;
}

// Reads channels 0 and 1, so the buffer must be stereo.
inline float peak (const juce::AudioBuffer<float>& b)
{
    return std::max (b.getMagnitude (0, 0, b.getNumSamples()), b.getMagnitude (1, 0, b.getNumSamples()));
}
} // namespace orvo::test
