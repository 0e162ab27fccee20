#pragma once

#include <juce_core/juce_core.h>

#include "presets/PresetManager.h"

namespace orvo::test
{
// A preset file's text with the given name and category, no values and any
// further keys (a JSON fragment beginning with a comma).
inline juce::String userPresetText (const juce::String& name, const juce::String& category,
                                    const juce::String& moreKeys = {})
{
    return "{\"name\": " + juce::JSON::toString (name) + ", \"category\": " + juce::JSON::toString (category)
         + ", \"values\": {}" + moreKeys + "}";
}

// Writes a file of that name into the presets folder, making the folder.
inline juce::File writeUserFile (const juce::String& fileName, const juce::String& text)
{
    const auto folder = PresetManager::defaultFolder();
    folder.createDirectory();
    const auto file = folder.getChildFile (fileName);
    file.replaceWithText (text);
    return file;
}
} // namespace orvo::test
