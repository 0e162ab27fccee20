/*
 * Lets tests read real JUCE parameters without audio or an editor. Construction registers a
 * layout's parameters with the processor through the value tree, after which at() reaches them by
 * index and tree by id. The remaining overrides are inert and are there so that the class can be
 * instantiated.
 */
#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include "Parameters.h"

namespace orvo::test
{
// A bare processor holding a value tree built from the parameter layout (or a given
// one), so the layout is tested on its own, without the rest of LodestarProcessor.
class LayoutHost : public juce::AudioProcessor
{
public:
    // The layout is taken by value and moved on, because it owns its parameters and cannot be
    // copied.
    explicit LayoutHost (juce::AudioProcessorValueTreeState::ParameterLayout layout = Params::createLayout())
        : tree (*this, nullptr, "LODESTAR21", std::move (layout))
    {
    }

    juce::AudioProcessorValueTreeState tree;

    juce::RangedAudioParameter& at (int index) const
    {
        // getParameters() holds the base type, hence the cast. The index must be below the
        // parameter count, since the array yields null outside it.
        auto* p = dynamic_cast<juce::RangedAudioParameter*> (getParameters()[index]);
        jassert (p != nullptr);
        return *p;
    }

    const juce::String getName() const override { return "LayoutHost"; }
    void prepareToPlay (double, int) override {}
    void releaseResources() override {}
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override {}
    using juce::AudioProcessor::processBlock;
    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    juce::AudioProcessorEditor* createEditor() override { return nullptr; }
    bool hasEditor() const override { return false; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return {}; }
    void changeProgramName (int, const juce::String&) override {}
    void getStateInformation (juce::MemoryBlock&) override {}
    void setStateInformation (const void*, int) override {}
};
} // namespace orvo::test
