/*
 * Finds the plugin types in the bundle at ORVO_VST3_BUNDLE and makes an instance of the first one.
 * The functions are static and build their own format object, so callers share no state through
 * them, and each create scans the bundle again.
 */
#pragma once

#include <gtest/gtest.h>
#include <juce_audio_processors/juce_audio_processors.h>

namespace orvo::test
{
// Loads the built Orvo.vst3 the way a VST3 host does.
struct PluginLoader
{
    static juce::OwnedArray<juce::PluginDescription> describe()
    {
        juce::VST3PluginFormat format;
        juce::OwnedArray<juce::PluginDescription> types;
        format.findAllTypesForFile (types, ORVO_VST3_BUNDLE);
        return types;
    }

    static std::unique_ptr<juce::AudioPluginInstance> create (double rate, int block)
    {
        auto types = describe();
        // Null comes back here with no failure recorded, so callers have to test the pointer.
        if (types.isEmpty())
            return {};
        juce::VST3PluginFormat format;
        juce::String error;
        auto instance = format.createInstanceFromDescription (*types[0], rate, block, error);
        if (instance == nullptr)
            ADD_FAILURE() << "could not load the bundle: " << error;
        return instance;
    }
};
} // namespace orvo::test
