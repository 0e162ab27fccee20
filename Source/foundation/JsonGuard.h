#pragma once

#include <juce_core/juce_core.h>

// The deepest nesting of arrays and objects that parseJsonSafely hands to the parser.
constexpr int maxJsonDepth = 100;

// Parses JSON from files or the network. Text whose [ and { (outside quoted strings)
// nest deeper than maxJsonDepth gives a void var without being parsed, so hostile
// input cannot exhaust the stack of JUCE's recursive parser; so does text that is not
// well-formed UTF-8 (isWellFormedUtf8). A number literal that JUCE's parser would
// overflow on (an integer beyond int64, an exponent of more than nine digits) is read
// as the double it says, infinity when it is beyond a double's range. Otherwise
// returns the top-level object or array, or a void var when the text is not one.
juce::var parseJsonSafely (const juce::String& text);
