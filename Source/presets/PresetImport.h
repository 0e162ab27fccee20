#pragma once

#include <juce_core/juce_core.h>

// What an import of preset or bank text did.
struct PresetImportResult
{
    // Presets stored, new or replacing.
    int count = 0;
    // Presets not stored: the same sound already exists under their name, or
    // the user chose to skip their name.
    int skipped = 0;
    // Elements that are not usable presets, and presets whose write failed.
    int failed = 0;
    // The list name of the last preset stored or skipped; empty when none.
    juce::String name;
};

// An incoming preset that collides with a different user preset of the same
// name (case ignored), and how the two differ.
struct PresetImportConflict
{
    // The stored user preset's name.
    juce::String name;
    // Every parameter off by more than 1e-4 (normalised), plus one when the
    // macro names differ.
    int count = 0;
    // At most six lines, "Name: old > new" in layout order, then "Macro names".
    juce::StringArray changes;
};
