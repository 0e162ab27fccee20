#pragma once

#include "Parameters.h"

// Appends parameters to a layout one by one; the order of the calls is the
// parameter order. Every parameter gets version hint 1, an empty label and the
// generic category.
class LayoutBuilder
{
public:
    using TextFunction = juce::String (*) (float value, int maximumLength);

    void addFloat (const juce::String& id, const juce::String& name,
                   juce::NormalisableRange<float> range, float defaultValue, TextFunction text = nullptr);
    // 0.001 to 5 s centred on the given value, shown with Params::timeText.
    void addTime (const juce::String& id, const juce::String& name, float centre, float defaultValue);
    // 20 to 20000 Hz centred on 1000, JUCE's default text.
    void addFrequency (const juce::String& id, const juce::String& name, float defaultValue);
    void addInt (const juce::String& id, const juce::String& name, int minimum, int maximum, int defaultValue);
    void addIntNoAuto (const juce::String& id, const juce::String& name, int minimum, int maximum, int defaultValue);
    void addBool (const juce::String& id, const juce::String& name, bool defaultValue);
    // Not automatable, default off.
    void addBoolNoAuto (const juce::String& id, const juce::String& name);
    void addChoice (const juce::String& id, const juce::String& name, const juce::StringArray& choices, int defaultIndex);

    int size() const noexcept { return count; }
    juce::AudioProcessorValueTreeState::ParameterLayout take() { return std::move (layout); }

private:
    static juce::ParameterID makeId (const juce::String& id) { return { id, Params::versionHint }; }
    void addInteger (const juce::String& id, const juce::String& name, int minimum, int maximum, int defaultValue, bool automatable);

    juce::AudioProcessorValueTreeState::ParameterLayout layout;
    int count = 0;
};
