#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>

// Texts inside link messages, which come from peers: they become strings
// only when they are well-formed UTF-8, since JUCE's conversion trusts the
// lead bytes and can read past a cut-off sequence.
namespace LinkText
{
// The bytes as text; empty when they are not well-formed UTF-8.
juce::String fromBytes (const char* data, size_t size);
// Text up to the next 0 byte (or the end), leaving the stream after the 0.
juce::String readTerminated (juce::MemoryInputStream& in);
// The rest of the stream as text.
juce::String readRemaining (juce::MemoryInputStream& in);
// A peer's name or item text for the page: CR, LF and TAB removed.
juce::String withoutBreaks (const juce::String& text);
} // namespace LinkText
