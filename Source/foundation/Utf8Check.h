#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>

// True when the bytes are UTF-8 that JUCE's strings can walk safely: every
// sequence whole and in its shortest form, no code point above U+10FFFF and
// no NUL byte. Encoded surrogates pass, since JUCE itself stores a lone one
// (from a JSON "\u" escape) that way. JUCE steps through a string by its
// lead bytes alone, so text that fails here must not be split or searched.
bool isWellFormedUtf8 (const void* data, size_t numBytes) noexcept;

// The same check on the bytes a juce::String holds.
bool isWellFormedUtf8 (const juce::String& text) noexcept;
