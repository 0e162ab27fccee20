#pragma once

#include <juce_core/juce_core.h>

// One preset of the list, and the in-memory form of a preset file, of one
// preset of a bank and of a sound handed over as preset JSON. Copies share
// the objects inside the var fields (reference counted); texts and the file
// are copied.
struct PresetEntry
{
    // Shown name; never empty when read from a file.
    juce::String name;
    // Upper-case category.
    juce::String category;
    // Object: parameter ID to plain number (choice index for choices). A
    // missing ID means the parameter's default; unknown IDs are ignored.
    juce::var values;
    bool factory = false;
    // Macro names joined with "|", in macro order.
    juce::String macroNames;
    // The user preset's file; empty for factory presets and unsaved entries.
    juce::File file;
    // Session controller map text, handed to the processor unchanged.
    juce::String sessionMap;
    // A sanitised PresetCard object, or void.
    juce::var card;
    // Array of kind IDs, or void when the preset carries no kind data.
    juce::var kinds;
    // Array of tags; void exactly when kinds is void.
    juce::var tags;
};
