#pragma once

#include <juce_core/juce_core.h>

// The deepest nesting of arrays and objects that parseJsonSafely hands to the parser.
constexpr int maxJsonDepth = 100;

// Parses JSON from files or the network. Text whose [ and { (outside quoted strings)
// nest deeper than maxJsonDepth gives a void var without being parsed, so hostile
// input cannot exhaust the stack of JUCE's recursive parser. Otherwise returns the
// top-level object or array, or a void var when the text is not one.
juce::var parseJsonSafely (const juce::String& text);
