/*
 * Makes each JUCE parameter object, hands its ownership to the layout and counts it. The time and
 * frequency forms pass through addFloat and both integer forms through addInteger, so a parameter
 * is counted once whichever call added it. createLayout compares that count with the expected
 * total before take() moves the layout out.
 */
#include "foundation/LayoutBuilder.h"

void LayoutBuilder::addFloat (const juce::String& id, const juce::String& name,
                              juce::NormalisableRange<float> range, float defaultValue, TextFunction text)
{
    auto attributes = juce::AudioParameterFloatAttributes();
    // Set only when there is a function; otherwise the attributes keep JUCE's own value text.
    if (text != nullptr)
        attributes = attributes.withStringFromValueFunction (text);
    layout.add (std::make_unique<juce::AudioParameterFloat> (makeId (id), name, range, defaultValue, attributes));
    ++count;
}

void LayoutBuilder::addTime (const juce::String& id, const juce::String& name, float centre, float defaultValue)
{
    // The centre shapes the range only and need not equal the default: Delay Time centres on 0.4 s
    // but starts at 0.375 s.
    addFloat (id, name, Params::timeRange (centre), defaultValue, Params::timeText);
}

void LayoutBuilder::addFrequency (const juce::String& id, const juce::String& name, float defaultValue)
{
    addFloat (id, name, Params::frequencyRange(), defaultValue);
}

void LayoutBuilder::addInteger (const juce::String& id, const juce::String& name,
                                int minimum, int maximum, int defaultValue, bool automatable)
{
    // The automatable flag is the one thing that separates addInt from addIntNoAuto.
    layout.add (std::make_unique<juce::AudioParameterInt> (makeId (id), name, minimum, maximum, defaultValue,
                                                           juce::AudioParameterIntAttributes().withAutomatable (automatable)));
    ++count;
}

void LayoutBuilder::addInt (const juce::String& id, const juce::String& name, int minimum, int maximum, int defaultValue)
{
    addInteger (id, name, minimum, maximum, defaultValue, true);
}

void LayoutBuilder::addIntNoAuto (const juce::String& id, const juce::String& name, int minimum, int maximum, int defaultValue)
{
    addInteger (id, name, minimum, maximum, defaultValue, false);
}

void LayoutBuilder::addBool (const juce::String& id, const juce::String& name, bool defaultValue)
{
    layout.add (std::make_unique<juce::AudioParameterBool> (makeId (id), name, defaultValue));
    ++count;
}

void LayoutBuilder::addBoolNoAuto (const juce::String& id, const juce::String& name)
{
    layout.add (std::make_unique<juce::AudioParameterBool> (makeId (id), name, false,
                                                            juce::AudioParameterBoolAttributes().withAutomatable (false)));
    ++count;
}

void LayoutBuilder::addChoice (const juce::String& id, const juce::String& name,
                               const juce::StringArray& choices, int defaultIndex)
{
    // defaultIndex counts from 0: 2 in a list of Sine, Triangle, Saw and Square selects Saw.
    layout.add (std::make_unique<juce::AudioParameterChoice> (makeId (id), name, choices, defaultIndex));
    ++count;
}
