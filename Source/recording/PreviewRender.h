#pragma once

#include <functional>
#include <vector>

#include <juce_audio_basics/juce_audio_basics.h>

class LodestarProcessor;

// A short built-in phrase played offline with the current sound, on a
// private processor, at 120 beats per minute and 48000 Hz.

// One note of a phrase, in beats, before transposition.
struct PreviewNote
{
    double start = 0.0;
    double length = 0.0;
    int note = 0;
};

namespace Preview
{
constexpr double sampleRate = 48000.0;
constexpr int blockSamples = 256;
constexpr double samplesPerBeat = 24000.0;
constexpr double tailSamples = 144000.0;  // room for the release after the phrase
constexpr int silenceSamples = 14400;     // 0.3 s of silence after the phrase ends it
constexpr juce::uint8 velocity = 102;
constexpr int polyphony = 32;
} // namespace Preview

// "melody", "arp", and for any other word the two chords.
std::vector<PreviewNote> previewPhrase (const juce::String& kind);

// Message thread, on a newly constructed processor: a child at 48000 Hz with
// 256-sample blocks, no voice workers, full quality and 32 voices (none of it
// saved to the shared settings), then the given state. "arp" turns the
// arpeggiator on unless the sound's sequencer is on.
void preparePreviewProcessor (LodestarProcessor& processor, const juce::MemoryBlock& state, const juce::String& kind);

// The phrase of kind, transposed (notes held to 0..127), rendered until 0.3 s
// of silence after it or 3 s past its end, then trimmed as a moment (levelled
// with up to 36 dB of gain). Any thread that owns the processor meanwhile.
// shouldStop (when set) is asked before every block; true gives an empty
// buffer at once.
juce::AudioBuffer<float> renderPreview (LodestarProcessor& processor, const juce::String& kind, int transpose,
                                        std::function<bool()> shouldStop);
