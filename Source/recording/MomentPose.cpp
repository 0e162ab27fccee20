/*
 * Picks one frame's pose out of a flat list of floats, ignoring an incomplete group at the end.
 */
#include "recording/MomentPose.h"

#include <algorithm>

MomentPose MomentPose::at (const std::vector<float>& moves, int frame)
{
    const auto count = (int) (moves.size() / floatsPerPose);
    if (count == 0)
        return {};

    const auto* p = moves.data() + (size_t) std::clamp (frame, 0, count - 1) * floatsPerPose;
    return { p[0], p[1], p[2], p[3], p[4], p[5], p[6], p[7], p[8] };
}
