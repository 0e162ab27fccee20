#pragma once

#include <vector>

#include "recording/MomentRenderJob.h"

namespace MomentRender
{
// Fills settings from job for one render run: pictures as software ARGB
// images, the logo cut out of the overlay, the sound at 48000 or 44100 Hz
// (with 1.5 s of silence for an end card), the video size, frame count and
// level envelope. False, and no video, when png, lit or over is missing, or
// the moment lasts 0.05 s or less.
bool prepare (const Job& job, Settings& settings);

// One level per video frame: the peak of the samples around the frame,
// held and decaying by 0.75^0.4 a frame, at most 1.
std::vector<float> levelEnvelope (const juce::AudioBuffer<float>& sound, double soundRate, int frameCount);
} // namespace MomentRender
