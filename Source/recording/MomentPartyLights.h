#pragma once

#include <vector>

#include "recording/MomentPixels.h"
#include "recording/MomentPose.h"
#include "recording/MomentRowBands.h"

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
    // gy and height place the beams' bright zone around the glow. Each row
    // depends on nothing but itself, so rows are drawn in bands like a warp's.
    void draw (const PixelView& frame, double t, float level, const MomentPose& pose, int gy, int height,
               int hardwareThreads = defaultHardwareThreads()) const;

    // The unshifted noise texel of row i and column j.
    float texel (int i, int j) const noexcept { return texture[(size_t) i * (size_t) width + (size_t) j]; }

private:
    // One beam's straight line up from the band, fixed for a frame.
    struct BeamLine
    {
        Pixel colour;
        double ca, sa, halfWidth, originX;
    };

    struct FrameLook
    {
        int shift;         // columns the texture has scrolled
        float hazeScale;   // haze brightness per texel
        float strength;    // beam brightness
        double glowZone;   // half the height of the rows around gy where beams pick up light
        int gy;
        BeamLine beams[6];
    };

    void buildTexture();
    FrameLook lookOf (double t, float level, const MomentPose& pose, int gy, int height) const;
    void drawHaze (const PixelView& frame, const FrameLook& look, int y) const noexcept;
    void drawBeams (const PixelView& frame, const FrameLook& look, int y) const noexcept;

    int width;
    int rows;
    std::vector<float> texture;
};
} // namespace MomentRender
