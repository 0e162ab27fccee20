#pragma once

#include <juce_core/juce_core.h>

// Text from bytes that claim to be UTF-8 but come from outside. A UTF-8
// byte-order mark is skipped; every byte that is not part of a well-formed
// sequence (stray continuation bytes, overlong forms, surrogates, code points
// above U+10FFFF, a sequence cut off at the end) and every 0 byte becomes
// U+FFFD. Never reads outside the given bytes (JUCE's own decoder reads past
// a sequence cut off at the end).
juce::String decodeUtf8Leniently (const void* data, size_t size);
