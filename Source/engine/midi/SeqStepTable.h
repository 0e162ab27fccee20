#pragma once

#include <array>
#include <atomic>
#include <functional>

#include <juce_core/juce_core.h>

#include "engine/midi/StepSequencer.h"

// Direct pointers to the step parameters of the four patterns, found once by
// ID off the audio thread and read each block into SeqSettings::patterns.
class SeqStepTable
{
public:
    static constexpr int numFields = 6;

    // The value of a parameter by ID, nullptr when there is none
    // (AudioProcessorValueTreeState::getRawParameterValue fits).
    using Lookup = std::function<std::atomic<float>* (const juce::String& parameterId)>;

    // The suffixes of a step's parameters, in the order of the pointers.
    static const char* const fieldSuffixes[numFields];

    // Looks every step parameter up by its ID (pattern prefix, step number,
    // suffix). Parameters that are not found read as SeqStep's defaults.
    void bind (const Lookup& find);

    // Audio thread: relaxed atomic loads only.
    void read (std::array<SeqSettings::Pattern, SeqSettings::numPatterns>& patterns) const noexcept;

private:
    using StepPointers = std::array<const std::atomic<float>*, numFields>;
    std::array<std::array<StepPointers, SeqSettings::numSteps>, SeqSettings::numPatterns> pointers {};
};
