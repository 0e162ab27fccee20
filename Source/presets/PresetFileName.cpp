/*
 * Derives two things from a typed preset name: the text to store and a stem for its file. Neither
 * function touches the disk.
 */
#include "presets/PresetFileName.h"

#include "presets/PresetFormat.h"

juce::String cleanPresetName (const juce::String& name)
{
    return name.trim().substring (0, PresetFormat::maxNameLength).trimEnd();
}

juce::String presetFileStem (const juce::String& name)
{
    juce::String kept;

    for (auto c : juce::File::createLegalFileName (name))
        if (c >= 32 && c != 127)
            kept += juce::String::charToString (c);

    // File::getChildFile takes a name starting with '~' as a path from home.
    auto stem = kept.trimCharactersAtStart (". ~\t").trimEnd();

    // A name made only of dots, such as "...", arrives here empty.
    return stem.isEmpty() ? juce::String ("Preset") : stem;
}
