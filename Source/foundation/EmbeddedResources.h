#pragma once

#include <juce_core/juce_core.h>

// The files compiled into the program (page, language texts, fonts, factory
// presets, the page's support scripts). Most page files are stored tagged
// (see ResourceWrapping.h); readResource hands out any of them as plain bytes.
namespace EmbeddedResources
{
/** The resource with exactly this identifier (the file name with "." as "_"
    and other characters outside letters, digits and "_" dropped), in place in
    the program image. Null and size 0 for a null, empty or unknown identifier.
    Does not allocate. */
const char* getNamedResource (const char* identifier, int& size) noexcept;

/** The plain bytes of a stored resource: a tagged one is descrambled and
    inflated, anything else (including blocks shorter than the tag) is copied.
    A tagged resource whose stream is damaged gives an empty block, never the
    part that inflated before the damage. */
juce::MemoryBlock readResource (const void* data, std::size_t size);

/** Descrambles and inflates a tagged block into output. False, with output
    empty, when the block is untagged or shorter than the tag, when the zlib
    stream is damaged or incomplete, or when it inflates to more than limit
    bytes (a negative limit means none; at most limit + 1 bytes are inflated). */
bool unwrapResource (const void* data, std::size_t size, juce::int64 limit, juce::MemoryBlock& output);

/** The resource list in its stored order: its length, and each entry's
    identifier and original file name (null outside 0..count() - 1). */
int count() noexcept;
const char* identifierAt (int index) noexcept;
const char* fileNameAt (int index) noexcept;
} // namespace EmbeddedResources
