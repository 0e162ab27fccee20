#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <optional>

#include "presets/PresetEntry.h"

// The preset object: the one JSON form of a preset in preset files, bank
// files, the current sound's text and share recipes. Keys in order:
// "format", "formatVersion", "pluginVersion", "name", "category",
// ["kinds", "tags"], "macroNames", "values", ["sessionMap"], ["card"],
// ["labels"], "ids". "labels" and "ids" restate the choice parameters as
// their display texts and slugs; a reader prefers a slug over a label over
// the number in "values".
//
// Both conversions find choice parameters and their texts through the given
// parameter state; they read no parameter values.
namespace PresetFormat
{
inline constexpr const char* formatName = "LODESTAR21 preset";
inline constexpr int formatVersion = 2;
inline constexpr const char* pluginVersion = "1.2.7";
inline constexpr int maxNameLength = 40;
inline constexpr int maxCategoryLength = 16;
inline constexpr int maxMacroNameLength = 12;
inline constexpr int modSlotCount = 24;
} // namespace PresetFormat

// Builds the preset object of an entry. Its "values" is the entry's own
// values object, not a copy.
juce::var presetToVar (const PresetEntry& entry, bool withLabels, const juce::AudioProcessorValueTreeState& state);

// Reads a parsed preset object, repairing what it can: non-numeric values are
// dropped, names and categories cleaned, choices taken from "ids" or
// "labels", and a modulation slot that names an unknown or out-of-range
// choice switched off. Nothing when the value is not an object or its
// "values" is not an object.
std::optional<PresetEntry> presetFromVar (const juce::var& preset, const juce::AudioProcessorValueTreeState& state);

// Renames retired parameter IDs inside a values object, keeping a value
// already stored under the new ID.
void migrateParameterIds (juce::DynamicObject& values);

// The texts of an array's items, each cut to 12 characters, joined with "|";
// empty when the value is not an array.
juce::String joinMacroNames (const juce::var& names);
