#pragma once

#include <array>
#include <vector>

#include <juce_audio_basics/juce_audio_basics.h>

#include "recording/MomentFrame.h"

// Shaping and measuring a moment: a stereo buffer with its sample rate and
// the MomentFrames recorded beside it, one per sampleRate / 100 samples.
// Free functions without state: any thread. A buffer marked clear reads as
// silence; a mono buffer stands for both channels.

// The moment page's curves: 160 bins across the moment.
struct MomentAnalysis
{
    static constexpr int numBins = 160;

    std::vector<float> left;     // peak of channel 0 per bin
    std::vector<float> right;    // peak of channel 1 per bin
    std::vector<float> bright;   // brightness per bin, 0..1
    std::vector<float> pitch;    // largest pitch-bend magnitude per bin
    std::vector<float> wheel;    // largest wheel value per bin, not below 0
    std::vector<float> pressure; // largest pressure per bin, not below 0
    bool motion = false;         // any frame value beyond motionThreshold
};

// One record per video frame (30 a second): the means of the frame values
// 0..3, the maxima of values 4 and 5, the means of 6..8 and of 12..14.
struct VideoFrameFeature
{
    static constexpr int numValues = 12;
    std::array<float, numValues> values {};
};

// The played part of a captured moment: from 10 ms before the earliest
// sound not cut off from the later playing by gapSeconds of silence, to
// 50 ms after the last sound, levelled to a peak of 0.891 (raised by at most
// maxGainDb), faded in over 5 ms and out over 5 ms (or, when the playing ran
// into the last half second, over 2 s, squared). Empty, and rangeOut left
// alone, when nothing is audible; otherwise rangeOut (when given) receives
// the kept span of the source.
juce::AudioBuffer<float> trimMomentAudio (const juce::AudioBuffer<float>& source, double sampleRate, double gapSeconds,
                                          juce::Range<int>* rangeOut, float maxGainDb);

// Samples [from, to) of the source, clamped to it, as a new stereo buffer:
// 10 ms linear fades where the cut lies inside the source, then the page's
// squared fade-in and fade-out (each at most half the length).
juce::AudioBuffer<float> cutMomentRange (const juce::AudioBuffer<float>& source, double sampleRate, int from, int to,
                                         double fadeInSeconds, double fadeOutSeconds);

// 120 peaks across the buffer (both channels); empty for a buffer without
// samples.
std::vector<float> peakEnvelope120 (const juce::AudioBuffer<float>& audio);

// The 160-bin analysis; every list empty and motion false for a moment
// without samples or a rate that is not positive.
MomentAnalysis momentAnalysis160 (const juce::AudioBuffer<float>& audio, double sampleRate,
                                  const std::vector<MomentFrame>& frames);

// A frame value whose magnitude exceeds this counts as movement.
constexpr int motionThreshold = 600;

// The frames that cover the sample range [start, end).
std::vector<MomentFrame> sliceMomentFrames (const std::vector<MomentFrame>& frames, juce::Range<int> range,
                                            double sampleRate);

// The features of every video frame of a moment that lasts seconds, from the
// frames within half a video frame of each frame's time.
std::vector<VideoFrameFeature> videoFrameFeatures (const std::vector<MomentFrame>& frames, double seconds);
