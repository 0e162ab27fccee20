#pragma once

#include <juce_core/juce_core.h>

// Writes text as UTF-8 (no byte-order mark) with CR LF line ends: a lone LF
// becomes CR LF, an existing CR LF or lone CR is kept. The text goes to a
// hidden temporary file beside the target, which replaces the target only
// once every byte is on disk, so the target is either the old file or the
// whole new text. Returns true when the target now holds the text.
bool writeTextFile (const juce::File& target, const juce::String& text);

// The bytes writeTextFile writes for the text.
juce::MemoryBlock textFileBytes (const juce::String& text);

// The same for a run of new files whose loss in a power cut the user can
// mend by doing it again (an import): the bytes are not forced to disk file
// by file, which costs milliseconds each. Call syncFileSystemOf once when
// the run is done.
bool writeTextFileUnsynced (const juce::File& target, const juce::String& text);

// Forces everything written to the file system that holds the folder onto
// its disk.
void syncFileSystemOf (const juce::File& folder);

// The same as writeTextFile for bytes as they are. Empty data makes an empty
// file.
bool writeDataFile (const juce::File& target, const juce::MemoryBlock& data);
