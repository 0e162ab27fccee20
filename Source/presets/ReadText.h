#pragma once

#include <juce_core/juce_core.h>

// The whole text at a location the user chose: a local file's contents, or
// what the location's input stream gives to its end (with any parameters in
// the address). Empty when nothing can be read; no error is reported.
juce::String readText (const juce::URL& url);
