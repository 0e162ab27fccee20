#pragma once

#include <vector>

// How the player held the view at one video frame: position and extra shift
// in pixels, roll, tilt and turn in degrees, scale, and a flash of 0 to 1.
struct MomentPose
{
    float x = 0.0f;
    float y = 0.0f;
    float roll = 0.0f;
    float tilt = 0.0f;
    float turn = 0.0f;
    float scale = 1.0f;
    float dx = 0.0f;
    float dy = 0.0f;
    float flash = 0.0f;

    static constexpr int floatsPerPose = 9;

    // The pose of frame from nine numbers per frame; a frame past the end
    // takes the last pose, one below 0 the first, and without any moves the
    // pose is the resting one (all 0, scale 1).
    static MomentPose at (const std::vector<float>& moves, int frame);
};
