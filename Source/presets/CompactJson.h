#pragma once

#include <juce_core/juce_core.h>

// Writes a value as single-line JSON without any white space. Doubles use
// nine significant digits ("%.9g") unless told otherwise, so a float value
// reads back as the same float; NaN and infinities, and vars JSON cannot
// hold, become null. Text is escaped only where JSON needs it: characters
// beyond ASCII stay UTF-8.
void writeCompactJson (juce::OutputStream& stream, const juce::var& value, int significantDigits = 9);
