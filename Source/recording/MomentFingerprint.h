#pragma once

#include <cstdint>

#include <juce_audio_basics/juce_audio_basics.h>

// The key of one moment video: the page's options (all but "text", which
// only goes into the share) and the moment's sound, so the same options on
// the same moment find the video already made. Never 0.
int64_t momentFingerprint (const juce::var& options, const juce::AudioBuffer<float>& audio, double sampleRate);

// A 64-bit hash of a page value: texts, arrays and objects by their content,
// anything else by its one-line JSON text.
uint64_t hashVar (const juce::var& value);
