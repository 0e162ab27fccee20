#pragma once

#include <vector>

#include <juce_audio_processors/juce_audio_processors.h>

// Whether mutate may touch the parameter: false for the global and performance
// settings (volume, tempo, voice mode, tuning, ...), the arpeggiator, the sequencer,
// the macros, the mix chain, octaves, semitones, divisions, tempo syncs and vias.
bool isMutableParameter (const juce::String& parameterId);

// Makes random sounds from a fixed recipe and varies the current sound a little.
// Works on a processor's value tree, one parameter at a time through the
// host-notifying path and without change gestures; message thread only.
//
// Naming the new sound (the preset manager's custom sound) and levelling its
// loudness through `volume` belong to the caller: after randomize it reads name()
// and sets the level itself. The recipe never touches `volume`.
class PatchRandomizer
{
public:
    // The generator is the caller's: the processor passes one seeded from the
    // system, tests a fixed seed.
    explicit PatchRandomizer (juce::AudioProcessorValueTreeState& parameters, juce::Random generator = {});

    // Draws a new sound into the parameters, sets name() and raises count() by one.
    // Parameters the recipe does not name keep their values; macro routes keep theirs.
    void randomize();

    // Varies the current sound around a base: the base stays while the parameters
    // still hold what the previous mutate left, otherwise the current sound becomes it.
    void mutate();

    // The normalised value of every parameter of the processor, in parameter order.
    std::vector<float> currentValues() const;

    // True when slot 1..24 has a source and either the source or the via is a macro.
    // False when the slot's parameters are missing.
    bool isMacroRoute (int slot) const;

    // Snaps a plain value into the parameter's range and sets it; unknown IDs are ignored.
    void setPlain (const juce::String& parameterId, float plainValue);
    // Sets the slot's source, destination, amount and via, in this order.
    void setModRoute (int slot, int source, int destination, float amount, int via);

    // Draws from the generator.
    bool chance (float p);
    float uniform (float lo, float hi);
    float logUniform (float lo, float hi);

    // The name of the last random sound, empty before the first.
    const juce::String& name() const noexcept { return soundName; }
    // How many random sounds were made; others compare it to notice a new one.
    int count() const noexcept { return soundCount; }

private:
    void randomizeOscillators();
    void randomizeMixer();
    void randomizeFilters();
    void randomizeEnvelopes();
    void randomizeLfos();
    void randomizeModEnvelope();
    void randomizeModMatrix();
    void randomizeVoiceAndEffects();
    void randomizeName();

    // r < zeroChance gives 0, otherwise uniform (lo, hi).
    float zeroOrUniform (float zeroChance, float lo, float hi);
    // Bell-shaped in -1.5..1.5, mean 0, standard deviation 0.5.
    float gauss();
    // The plain value the tree holds for the ID, or the fallback when it has no such parameter.
    float raw (const juce::String& parameterId, float fallback = 0.0f) const;

    void mutateParameter (juce::RangedAudioParameter& parameter, float base);
    void mutateModAmount (juce::RangedAudioParameter& parameter, float base);
    void alignSvfWithLadder();

    std::vector<float> mutateBase;
    std::vector<float> lastMutation;
    juce::AudioProcessorValueTreeState* parameters;
    juce::Random random;
    juce::String soundName;
    int soundCount = 0;
};
