#pragma once

#include <juce_core/juce_core.h>

// Labels a preset carries: a category (upper case, <= 16 characters, never
// "HIDDEN"), kinds (up to 16 distinct lower-case IDs of [a-z0-9_], 1 to 16
// characters each) and tags (up to 32 distinct normalised categories).

// Trimmed, upper case, cut to 16 characters; empty when nothing usable is
// left or when the result is "HIDDEN".
juce::String normaliseCategory (const juce::String& text);

// An array of normalised, distinct tags in input order; empty when the value
// is not an array.
juce::var parseTags (const juce::var& value);

// An array of valid, distinct kinds in input order (trimmed, lower-cased);
// a void var when the value is not an array.
juce::var parseKinds (const juce::var& value);

// The category a kind stands for, matched exactly; empty for other kinds.
juce::String categoryForKind (const juce::String& kind);
