#pragma once

/** Controller, tuning and modulation inputs shared by the processor, LodeSynth and
    every voice. Written on the audio thread before or during the render and read by
    the voices while that thread waits for them, so the fields are plain. */
struct VoiceControls
{
    static constexpr int numNotes = 128;
    static constexpr int numChannels = 17; // indexed by MIDI channel 1..16
    static constexpr int numMotionInputs = 15;
    static constexpr int numModulationInputs = 18;

    // modulationInputs entries
    static constexpr int compReductionInput = 0; // compressor gain reduction / 18 dB
    static constexpr int outputLevelInput = 1;   // output level, 0..1 for -48..0 dB
    static constexpr int attackLimitInput = 2;   // attack limit in seconds, 0 = none
    static constexpr int firstMotionInput = 3;   // 15 motion sources follow

    float modWheel = 0.0f;  // 0..1
    float pressure = 0.0f;  // 0..1, global channel pressure or poly aftertouch
    float pitchBend = 0.0f; // -1..1, global
    double tempo = 120.0;   // BPM, for tempo-synced LFOs
    int lastNote = -1;      // last started note, -1 none
    double glidePitch = 60.0; // semitones, where the next glide starts
    float tuningOffset[numNotes] {}; // semitones per MIDI key
    bool mpe = false;
    float channelBend[numChannels] {};
    float channelPressure[numChannels] {};
    float channelSlide[numChannels] {};
    float slide = 0.0f; // CC74 outside MPE channels
    float modulationInputs[numModulationInputs] {};

    float compReduction() const noexcept { return modulationInputs[compReductionInput]; }
    float outputLevel() const noexcept { return modulationInputs[outputLevelInput]; }
    float attackLimit() const noexcept { return modulationInputs[attackLimitInput]; }
    float motion (int index) const noexcept { return modulationInputs[firstMotionInput + index]; }
};
