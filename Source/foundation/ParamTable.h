#pragma once

#include <atomic>

#include <juce_audio_processors/juce_audio_processors.h>

// Direct pointers to the parameter values that LodeSynth and every voice read on
// the audio thread, so nothing there looks a parameter up by ID. Each pointer is the
// value tree's plain value (integers, switches and choices as their number), or null
// for an ID the tree does not know. Owns nothing; valid as long as the tree.
struct ParamTable
{
    using Value = const std::atomic<float>*;

    struct Osc { Value wave = nullptr, oct = nullptr, semi = nullptr, fine = nullptr, pwm = nullptr, pwmSrc = nullptr; };
    struct Lfo { Value shape = nullptr, rate = nullptr, fade = nullptr, sync = nullptr, bpm = nullptr, div = nullptr; };
    struct ModSlot { Value src = nullptr, dst = nullptr, amt = nullptr, via = nullptr; };

    Osc osc[3];                                                                             // entries 0 to 17
    Value osc2Sync = nullptr, osc3Sync = nullptr, osc2Fm = nullptr, osc3Fm = nullptr;       // 18 to 51
    Value mix1 = nullptr, mix2 = nullptr, mix3 = nullptr, mixSub = nullptr, mixNoise = nullptr;
    Value drive = nullptr, mixRing = nullptr;
    Value f1On = nullptr, f1Cutoff = nullptr, f1Res = nullptr, f1Mode = nullptr;
    Value f2On = nullptr, f2Cutoff = nullptr, f2Res = nullptr;
    Value f3On = nullptr, f3Cutoff = nullptr, f3Res = nullptr, f3Fold = nullptr;
    Value routing = nullptr;
    Value fenvAttack = nullptr, fenvDecay = nullptr, fenvSustain = nullptr, fenvRelease = nullptr, fenvAmount = nullptr;
    Value attack = nullptr, decay = nullptr, sustain = nullptr, release = nullptr;
    Value analog = nullptr, drift = nullptr;
    Lfo lfo[3];                                                                             // 52 to 69
    Value modAttack = nullptr, modDecay = nullptr, modSustain = nullptr, modRelease = nullptr; // 70 to 77
    Value modEnv2Attack = nullptr, modEnv2Decay = nullptr, modEnv2Sustain = nullptr, modEnv2Release = nullptr;
    ModSlot mod[24];                                                                        // 78 to 173
    Value glide = nullptr, bendRange = nullptr, voiceMode = nullptr, unison = nullptr;      // 174 to 183
    Value unisonDetune = nullptr, stereoSpread = nullptr, keyTrack = nullptr;
    Value velCurve = nullptr, velAmp = nullptr, velFilter = nullptr;
    Value macro[8] {};                                                                      // 184 to 191

    static constexpr int numEntries = 192;

    // Fills every entry from the tree; called once, before any audio callback.
    static ParamTable& bind (ParamTable& table, juce::AudioProcessorValueTreeState& tree);

    // The parameter ID behind each entry, in entry order.
    static juce::StringArray entryIds();

    // Entry by position (not for the audio thread); null outside 0..191.
    Value entry (int index) const;
};

static_assert (sizeof (ParamTable) == ParamTable::numEntries * sizeof (ParamTable::Value));
