#pragma once

#include <juce_core/juce_core.h>

// The first maxBytes bytes of a regular file (not a folder, device or pipe);
// empty when it cannot be opened or read. Everything read from a file that
// something other than this program may have written goes through here, so
// a huge or endless file costs no more than the limit.
juce::MemoryBlock readFilePrefix (const juce::File& file, size_t maxBytes);

// The same bytes as text, decoded leniently as UTF-8 (decodeUtf8Leniently).
juce::String readFilePrefixText (const juce::File& file, size_t maxBytes);
