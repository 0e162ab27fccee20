/*
 * Checks that smoothed values start at zero, glide by a fraction toward their targets and snap
 * onto them.
 */
#include <gtest/gtest.h>

#include "engine/blocks/ParamSmoothers.h"

TEST (ParamSmoothers, GlideAndSnap)
{
    ParamSmoothers s;
    for (int i = 0; i < ParamSmoothers::count; ++i)
    {
        EXPECT_EQ (s[i], 0.0f);
        s.target[(size_t) i] = (float) i;
    }

    s.glideAll (0.25f);
    for (int i = 0; i < ParamSmoothers::count; ++i)
        EXPECT_FLOAT_EQ (s[i], 0.25f * (float) i);

    s.glideAll (0.25f);
    // 0.25 + 0.75 * 0.25 = 0.4375 of the way, so 18.375.
    EXPECT_FLOAT_EQ (s[42], 42.0f * (0.25f + 0.75f * 0.25f));

    s.snapAll();
    for (int i = 0; i < ParamSmoothers::count; ++i)
        EXPECT_EQ (s[i], (float) i);
}
