#pragma once

#include <juce_core/juce_core.h>

#include <optional>

// Text from bytes that claim to be UTF-8 but come from outside. A UTF-8
// byte-order mark is skipped; every byte that is not part of a well-formed
// sequence (stray continuation bytes, overlong forms, surrogates, code points
// above U+10FFFF, a sequence cut off at the end) and every 0 byte becomes
// U+FFFD. Never reads outside the given bytes (JUCE's own decoder reads past
// a sequence cut off at the end).
juce::String decodeUtf8Leniently (const void* data, size_t size);

// Text from bytes that must be well-formed UTF-8 (isWellFormedUtf8, so no
// 0 byte either); nothing otherwise.
std::optional<juce::String> decodeUtf8Strictly (const void* data, size_t size);
