#pragma once

#include <juce_core/juce_core.h>

// Values from the page read as JUCE's var conversions read them (a missing
// value is 0), except that a number no int can hold is limited to the int
// range and one that is not finite reads as 0, instead of being undefined.
int pageInt (const juce::var& value) noexcept;
