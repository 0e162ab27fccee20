#pragma once

#include <juce_core/juce_core.h>

// The text's UTF-8 bytes as a zlib stream (level 9), in the URL-safe Base64
// alphabet without padding: short enough to travel inside a link.
juce::String compactText (const juce::String& text);
