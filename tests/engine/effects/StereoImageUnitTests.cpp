/*
 * Feeds noise and constant stereo signals through the width and balance stage and compares the
 * samples it leaves in place. Width scales the side part around the mid, then balance turns down
 * the channel it points away from.
 */
#include <gtest/gtest.h>

#include "engine/effects/EffectTestSignals.h"
#include "engine/effects/StereoImageUnit.h"

using orvo::test::StereoSignal;

TEST (StereoImageUnit, DefaultsLeaveTheSignalUntouched)
{
    StereoImageUnit image;
    image.prepare (48000.0);
    auto s = orvo::test::whiteNoise (2048);
    const auto input = s;
    s.processInBlocks (256, [&] (float* l, float* r, int n) { image.process (l, r, n, 1.0f, 0.0f); });
    EXPECT_EQ (s.left, input.left);
    EXPECT_EQ (s.right, input.right);
}

TEST (StereoImageUnit, WidthAndBalanceOnceSettled)
{
    // The last case has both at work: width 0.5 halves the side to 0.1, giving 0.5 and 0.3, and
    // balance -0.25 scales the right by 0.75 to 0.225.
    struct Case { float width, balance, left, right; };
    // Input left 0.6, right 0.2: mid 0.4, side 0.2.
    const Case cases[] = {
        { 0.0f, 0.0f, 0.4f, 0.4f },
        { 2.0f, 0.0f, 0.8f, 0.0f },
        { 1.0f, 1.0f, 0.0f, 0.2f },
        { 1.0f, -1.0f, 0.6f, 0.0f },
        { 1.0f, 0.5f, 0.3f, 0.2f },
        { 0.5f, -0.25f, 0.5f, 0.225f },
    };
    for (auto c : cases)
    {
        StereoImageUnit image;
        image.prepare (48000.0);
        // 2400 samples are 50 ms, so the last sample lies well past the 20 ms glide.
        StereoSignal s (2400);
        std::fill (s.left.begin(), s.left.end(), 0.6f);
        std::fill (s.right.begin(), s.right.end(), 0.2f);
        s.processInBlocks (256, [&] (float* l, float* r, int n) { image.process (l, r, n, c.width, c.balance); });
        EXPECT_NEAR (s.left.back(), c.left, 1e-6f) << c.width << " " << c.balance;
        EXPECT_NEAR (s.right.back(), c.right, 1e-6f) << c.width << " " << c.balance;
    }
}

TEST (StereoImageUnit, ChangesGlideOverTwentyMilliseconds)
{
    StereoImageUnit image;
    image.prepare (48000.0);
    // 960 samples are exactly one glide, so index 479 is its midpoint.
    StereoSignal s (960, 0.0f);
    std::fill (s.left.begin(), s.left.end(), 1.0f);
    image.process (s.left.data(), s.right.data(), s.size(), 1.0f, 1.0f);
    EXPECT_NEAR (s.left[479], 0.5f, 0.01f);
    EXPECT_EQ (s.left.back(), 0.0f);
}
