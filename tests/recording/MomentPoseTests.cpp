/*
 * Checks that a flat list of floats, nine to a frame, is read back as the pose for a frame number,
 * with numbers outside the list held to its first or last complete pose.
 */
#include <gtest/gtest.h>

#include "recording/MomentPose.h"

TEST (MomentPose, framesOutsideTheMovesTakeTheNearestPoseAndNoMovesRest)
{
    const std::vector<float> moves {
        1, 2, 3, 4, 5, 6, 7, 8, 0.5f,     // frame 0
        10, 20, 30, 40, 50, 60, 70, 80, 1, // frame 1
        99, 99                             // an incomplete pose is not a pose
    };

    struct Case
    {
        int frame;
        float x, flash;
    };
    // Twenty floats hold 20 / 9 = 2 whole poses, so frames 2 and 500 both take frame 1, and -3
    // takes frame 0.
    for (const auto& c : { Case { 0, 1, 0.5f }, Case { 1, 10, 1 }, Case { 2, 10, 1 }, Case { 500, 10, 1 }, Case { -3, 1, 0.5f } })
    {
        SCOPED_TRACE (c.frame);
        const auto pose = MomentPose::at (moves, c.frame);
        EXPECT_EQ (pose.x, c.x);
        EXPECT_EQ (pose.flash, c.flash);
    }

    const auto p = MomentPose::at (moves, 1);
    EXPECT_EQ (p.y, 20);
    EXPECT_EQ (p.roll, 30);
    EXPECT_EQ (p.tilt, 40);
    EXPECT_EQ (p.turn, 50);
    EXPECT_EQ (p.scale, 60);
    EXPECT_EQ (p.dx, 70);
    EXPECT_EQ (p.dy, 80);

    // With no whole pose to hold on to, the result is at rest: no offset, no flash and a scale of
    // 1, not 0.
    for (const auto& few : { std::vector<float> {}, std::vector<float> { 1, 2, 3 } })
    {
        const auto rest = MomentPose::at (few, 7);
        EXPECT_EQ (rest.x, 0);
        EXPECT_EQ (rest.roll, 0);
        EXPECT_EQ (rest.scale, 1);
        EXPECT_EQ (rest.flash, 0);
    }
}
