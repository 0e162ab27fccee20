#pragma once

#include <juce_core/juce_core.h>

// A PresetCard is a JSON object with exactly the keys "title" (<= 60
// characters), "from" (<= 30), "mood" (<= 16), "emojis" (<= 4 non-empty
// texts of <= 16) and "taste" {"kind": "melody" | "arp" | "chords",
// "shift": -36..36}. Lengths count code points.

// The value's text with CR, LF and TAB turned into spaces, trimmed, then cut
// to at most maxLength characters (so a cut may leave a trailing space).
juce::String cleanCardText (const juce::var& value, int maxLength);

// A new, clean card built from the values of the given one; a void var when
// the argument is not an object. Other keys are dropped.
juce::var sanitiseCard (const juce::var& card);
