#pragma once

#include <vector>

#include "recording/MomentPixels.h"
#include "recording/MomentPose.h"

namespace MomentRender
{
// The "party" light show above the band: a scrolling haze of value noise and
// three pairs of coloured beams rising from the band, swinging with time and
// the pose and brightening with the level. The noise texture is built once.
class PartyLights
{
public:
    // width x rows: the frame's width and the rows above the band.
    PartyLights (int width, int rows);

    // Lights rows 0..rows-1 of frame for time t (seconds) at level (0..1);
    // gy and height place the beams' bright zone around the glow.
    void draw (const PixelView& frame, double t, float level, const MomentPose& pose, int gy, int height) const;

    // The unshifted noise texel of row i and column j.
    float texel (int i, int j) const noexcept { return texture[(size_t) i * (size_t) width + (size_t) j]; }

private:
    void buildTexture();
    void drawHaze (const PixelView& frame, int shift, float level, float f) const;
    void drawBeams (const PixelView& frame, int shift, double t, float level, float f,
                    const MomentPose& pose, int gy, int height) const;

    int width;
    int rows;
    std::vector<float> texture;
};
} // namespace MomentRender
