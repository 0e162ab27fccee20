/*
 * Checks drawing a picture or a scene through a 3 x 3 matrix onto a frame. warpBox gives the
 * pixels that can be touched, and warpImage and warpScene fill them from a sampler, within a clip
 * and on a number of threads. The tests compare bytes, with a plain or noisy background that shows
 * any pixel written where none should be. They cover blending, matrices without a usable
 * projection, the clip, and equal output for every thread count tried.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "recording/MomentPictures.h"
#include "recording/MomentWarp.h"

using namespace MomentRender;
using namespace momentpictures;

namespace
{
const auto notNumber = std::numeric_limits<double>::quiet_NaN();

juce::Image copyOf (const juce::Image& image)
{
    return image.createCopy();
}

// The height passed in is that of the scene's pictures, 48 or 800 here.
SceneSampler::Look playingLook (int height)
{
    SceneSampler::Look look;
    look.splitX = 500.3;
    look.playing = true;
    look.gy = 300;
    look.height = height;
    look.level = 0.7f;
    look.flash = 0.6f;
    look.glow = pixelFromRgb (0xff9550);
    look.line = pixelFromRgb (0xf0e8d6);
    look.flashColour = pixelFromRgb (0xfff4e0);
    return look;
}
} // namespace

TEST (MomentWarp, imageIsLaidOverAtItsOpacityWhereItIsNotTransparent)
{
    // A premultiplied half-transparent red (alpha 128, red 128) next to an
    // almost transparent pixel, drawn in place at opacity 0.5 over grey.
    auto source = blank (2, 1);
    {
        // The block ends the write access before the sampler gets the picture.
        juce::Image::BitmapData d (source, juce::Image::BitmapData::writeOnly);
        auto* p = d.getPixelPointer (0, 0);
        p[0] = 0, p[1] = 0, p[2] = 128, p[3] = 128;
        p[4] = 200, p[5] = 200, p[6] = 200, p[7] = 0;
    }
    auto frame = solid (4, 3, juce::Colour (0xff646464)); // 100 in every colour
    const ImageSampler sampler (source);
    warpImage (frame, Matrix(), 2, 1, 0.5f, frame.getBounds(), sampler, 1);

    // m = 0.5 x 128 / 255: grey keeps 1 - m of itself, red gains half of 128.
    const auto m = 0.5 * 128.0 / 255.0;
    // m is about 0.251, so grey 100 becomes 74.9, rounded to 75, and red becomes 74.9 + 64 =
    // 138.9, rounded to 139. The second pixel has alpha 0, so its colour bytes of 200 must leave
    // no trace.
    const auto kept = (int) std::lround (100.0 * (1.0 - m));
    EXPECT_EQ (bytesAt (frame, 0, 0), (Bytes { kept, kept, (int) std::lround (100.0 * (1.0 - m) + 64.0), 255 }));
    EXPECT_EQ (bytesAt (frame, 1, 0), (Bytes { 100, 100, 100, 255 }));
    EXPECT_EQ (bytesAt (frame, 0, 1), (Bytes { 100, 100, 100, 255 }));
}

TEST (MomentWarp, aViewWithoutInverseSamplesInPlaceInsideItsBoxOnly)
{
    const auto source = noise (64, 48, 3);
    const auto before = solid (64, 48, juce::Colours::black);
    // Scaled to nothing about (32.3, 24.3): the box is the 3 x 3 pixels around it.
    const auto flat = viewMatrix (0.3f, 0.3f, 0, 0, 0, 0, 64, 48);
    EXPECT_EQ (warpBox (flat, 64, 48, { 0, 0, 64, 48 }, { 0, 0, 64, 48 }), juce::Rectangle<int> (31, 23, 3, 3));

    auto frame = copyOf (before);
    const ImageSampler sampler (source);
    warpImage (frame, flat, 64, 48, 1.0f, frame.getBounds(), sampler, 1);

    for (int y = 0; y < 48; ++y)
        for (int x = 0; x < 64; ++x)
        {
            // This matrix cannot be turned around to find a source point for a pixel, so each
            // pixel in the box takes the source pixel at its own coordinates.
            const auto inBox = x >= 31 && x < 34 && y >= 23 && y < 26;
            ASSERT_EQ (bytesAt (frame, x, y), bytesAt (inBox ? source : before, x, y)) << x << ", " << y;
        }
}

TEST (MomentWarp, aCornerThatProjectsNowhereDrawsNothing)
{
    struct Case
    {
        const char* what;
        Matrix matrix;
    };
    // A default Matrix leaves every point in place, so the one entry changed in each case is what
    // breaks the projection.
    Matrix notANumber;
    notANumber.m[1] = notNumber;
    Matrix horizon; // the corner (64, 0) lies on the horizon: w = 0 there
    // This makes w = 1 - x / 64, which is 1 at the left edge and falls to 0 at x = 64, where
    // dividing by it gives no point.
    horizon.m[6] = -1.0 / 64.0;
    Matrix beyond; // all corners far outside an int's range: clipped, nothing to draw
    beyond.m[2] = 1e30;

    const auto source = noise (64, 48, 4);
    const auto before = solid (64, 48, juce::Colours::black);
    for (const auto& c : { Case { "not a number", notANumber }, Case { "on the horizon", horizon }, Case { "far away", beyond } })
    {
        SCOPED_TRACE (c.what);
        // The empty box and the untouched frame are checked separately, because both drawing
        // functions must cope with such a matrix themselves.
        EXPECT_TRUE (warpBox (c.matrix, 64, 48, { 0, 0, 64, 48 }, { 0, 0, 64, 48 }).isEmpty());
        auto frame = copyOf (before);
        warpImage (frame, c.matrix, 64, 48, 1.0f, frame.getBounds(), ImageSampler (source), 1);
        SceneSampler scene (source, source, playingLook (48));
        warpScene (frame, c.matrix, 64, 48, 1.0f, frame.getBounds(), scene, 1);
        EXPECT_TRUE (samePixels (frame, before, frame.getBounds()));
    }
}

TEST (MomentWarp, drawsWithinTheClipOnly)
{
    const auto source = noise (64, 48, 5);
    const auto before = solid (64, 48, juce::Colours::black);
    auto frame = copyOf (before);
    // Columns 10 to 29 and rows 5 to 34. The matrix alone would cover the whole frame, so only the
    // clip can hold the drawing back.
    const juce::Rectangle<int> clip (10, 5, 20, 30);
    warpImage (frame, Matrix(), 64, 48, 1.0f, clip, ImageSampler (source), 1);

    for (int y = 0; y < 48; ++y)
        for (int x = 0; x < 64; ++x)
            ASSERT_EQ (bytesAt (frame, x, y), bytesAt (clip.contains (x, y) ? source : before, x, y)) << x << ", " << y;
}

TEST (MomentWarp, bandedOutputEqualsOneThreadByteForByte)
{
    const auto png = waveform (1300, 800, juce::Colour (0xff1c1c1a), juce::Colour (0xff8090a0));
    const auto lit = waveform (1300, 800, juce::Colour (0xff2c1c1a), juce::Colour (0xffffb080));
    const auto logo = overlay (400, 200);
    const auto background = noise (1300, 800, 6);
    const auto view = viewMatrix (14.5f, -9.25f, 7, 18, -11, 1.05f, 1300, 800);
    const auto small = viewMatrix (14.5f, -9.25f, 7, 18, -11, 1.05f, 1300, 800) * Matrix::translation (300, 200);
    const SceneSampler scene (png, lit, playingLook (800));
    const ImageSampler logoSampler (logo);

    // 63 and 64 rows lie on either side of the height where bandCount starts to split, and 721
    // divides evenly by neither 3 nor 8, so the bands cannot all be equally high.
    for (const auto rows : { 63, 64, 721 })
    {
        const juce::Rectangle<int> clip (0, rows < 700 ? 250 : 40, 1300, rows);
        // The view has to fill the whole height of the clip, or fewer rows would be drawn than the
        // case names.
        ASSERT_EQ (warpBox (view, 1300, 800, clip, background.getBounds()).getHeight(), rows);

        auto single = copyOf (background);
        warpScene (single, view, 1300, 800, 1.0f, clip, scene, 1);
        warpImage (single, small, 400, 200, 0.8f, clip, logoSampler, 1);
        // Without this, two pictures with nothing drawn on them would pass as equal.
        EXPECT_FALSE (samePixels (single, background, clip));

        for (const auto threads : { 0, 3, 8 })
        {
            SCOPED_TRACE (testing::Message() << rows << " rows, " << threads << " threads");
            auto banded = copyOf (background);
            warpScene (banded, view, 1300, 800, 1.0f, clip, scene, threads);
            warpImage (banded, small, 400, 200, 0.8f, clip, logoSampler, threads);
            // Compares the whole picture, so a band that wrote outside the clip would show as
            // well.
            EXPECT_TRUE (samePixels (banded, single, banded.getBounds()));
        }
    }
}
