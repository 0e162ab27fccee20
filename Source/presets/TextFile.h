#pragma once

#include <juce_core/juce_core.h>

// Writes text as UTF-8 (no byte-order mark) with CR LF line ends: a lone LF
// becomes CR LF, an existing CR LF or lone CR is kept. The text goes to a
// hidden temporary file beside the target, which replaces the target only
// once every byte is on disk, so the target is either the old file or the
// whole new text. Returns true when the target now holds the text.
bool writeTextFile (const juce::File& target, const juce::String& text);

// The same for bytes as they are: a hidden temporary file beside the target
// replaces it once every byte is on disk. Empty data makes an empty file.
bool writeDataFile (const juce::File& target, const juce::MemoryBlock& data);
