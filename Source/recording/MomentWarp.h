#pragma once

#include "recording/MomentMatrix.h"
#include "recording/MomentPixels.h"
#include "recording/MomentRowBands.h"
#include "recording/MomentSceneSampler.h"

namespace MomentRender
{
// The frame rows and columns a warp of a sourceWidth x sourceHeight picture
// through matrix may touch: the projected corners' integer bounding box
// grown by one pixel, within clip and the frame. Empty when nothing is drawn,
// also when a corner does not project to a finite point.
juce::Rectangle<int> warpBox (const Matrix& matrix, int sourceWidth, int sourceHeight,
                              juce::Rectangle<int> clip, juce::Rectangle<int> frameBounds);

// Draws the moment picture, seen through matrix, opaquely (at opacity) into
// frame (a software ARGB image) within clip. Rows are split into bands over
// up to eight threads; hardwareThreads stands for the machine's count.
void warpScene (juce::Image& frame, const Matrix& matrix, int sourceWidth, int sourceHeight,
                float opacity, juce::Rectangle<int> clip, const SceneSampler& sampler,
                int hardwareThreads = defaultHardwareThreads());

// Lays a picture seen through matrix over frame at opacity, where the
// picture's sample is more than half a step from transparent.
void warpImage (juce::Image& frame, const Matrix& matrix, int sourceWidth, int sourceHeight,
                float opacity, juce::Rectangle<int> clip, const ImageSampler& sampler,
                int hardwareThreads = defaultHardwareThreads());
} // namespace MomentRender
