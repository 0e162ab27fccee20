#pragma once

#include <juce_core/juce_core.h>

// The number at the start of the text, read as JUCE's String::getDoubleValue
// reads it (leading white space, a sign, "nan" or "inf", digits with one
// decimal point and an exponent; 0 when there is none) but without its
// overflows: a literal of any length and any exponent gives the double it
// says, infinity or 0 where that is beyond the range of a double. On
// return, text points just past what was read.
double readDouble (juce::String::CharPointerType& text);
double readDouble (const juce::String& text);

// The integer at the start of the text as C's atol reads it (white space, a
// sign, digits), held to the range of int instead of wrapping.
int readInteger (const juce::String& text);
