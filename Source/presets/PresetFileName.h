#pragma once

#include <juce_core/juce_core.h>

// Preset names as they are stored: trimmed and at most 40 characters, with
// no white space left at the end by the cut, so a name reads back from its
// file exactly as it was written.
juce::String cleanPresetName (const juce::String& name);

// The file stem for a preset name: a legal file name that always names a
// plain file directly inside the folder it is appended to. Beyond the
// characters no file name may hold, control characters go, and leading
// dots and tildes (a hidden file, or a path JUCE reads as the home folder)
// are dropped. "Preset" when nothing is left.
juce::String presetFileStem (const juce::String& name);
