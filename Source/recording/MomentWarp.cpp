/*
 * Draws a picture through a projective matrix into an ARGB frame by walking the destination pixels
 * and looking up where each one comes from. The picture's corners are first projected forward to
 * get a small box of pixels worth visiting. The inverse matrix then takes pixel centres in that
 * box back to source positions, which the sampler reads and the loop blends into the frame. The
 * rows of the box are shared out in bands, and both public entry points run the same template with
 * a different sampler.
 */
#include "recording/MomentWarp.h"

#include <algorithm>
#include <cmath>

namespace MomentRender
{
namespace
{
// The row terms of the three projective sums are computed once per row, and the column terms are
// added per pixel. Sampler::opaque decides at compile time whether the sample's alpha takes part
// in the blend.
template <typename Sampler>
void drawRows (const PixelView& frame, const Matrix& inverse, int sourceWidth, int sourceHeight,
               float opacity, int left, int right, int y0, int y1, const Sampler& sampler) noexcept
{
    const auto& i = inverse.m;
    const auto maxX = sourceWidth - 0.5;
    const auto maxY = sourceHeight - 0.5;

    for (int y = y0; y < y1; ++y)
    {
        // Pixels are mapped by their centres, hence the half added here and to x, and the half
        // taken off again after the division to get sample coordinates.
        const auto py = y + 0.5;
        const auto rowX = i[1] * py + i[2];
        const auto rowY = i[4] * py + i[5];
        const auto rowW = i[7] * py + i[8];
        auto* dst = frame.at (left, y);

        for (int x = left; x < right; ++x, dst += 4)
        {
            const auto px = x + 0.5;
            const auto w = i[6] * px + rowW;
            // Checked before the division. Written as a negation so that a NaN is skipped as well
            // as zero and negative values, and the range test below does the same.
            if (! (w > 0.0))
                continue;

            const auto sx = (i[0] * px + rowX) / w - 0.5;
            const auto sy = (i[3] * px + rowY) / w - 0.5;
            // The range runs half a sample past the outer centres, which is the picture's full
            // edge: a width of 100 accepts sx from -0.5 to 99.5.
            if (! (sx >= -0.5 && sx <= maxX && sy >= -0.5 && sy <= maxY))
                continue;

            const auto s = sampler.sample (sx, sy);
            float m = opacity;
            if constexpr (! Sampler::opaque)
            {
                const auto alpha = s.a();
                if (! (alpha > 0.5f))
                    continue;
                // The sample is added times opacity alone, so its colours must already be
                // multiplied by alpha. Alpha 51 at opacity 0.5 gives m = 0.1, and 0.9 of the
                // frame's pixel stays.
                m = opacity * alpha / 255.0f;
            }

            (Pixel::load (dst) * (1.0f - m) + s * opacity).storeOpaque (dst);
        }
    }
}

template <typename Sampler>
void warp (juce::Image& frame, const Matrix& matrix, int sourceWidth, int sourceHeight,
           float opacity, juce::Rectangle<int> clip, const Sampler& sampler, int hardwareThreads)
{
    // The pixel loop steps four bytes at a time and blends with opacity directly, so other formats
    // and non-finite opacities are turned away here.
    if (! frame.isValid() || frame.getFormat() != juce::Image::ARGB || ! std::isfinite (opacity))
        return;

    const auto box = warpBox (matrix, sourceWidth, sourceHeight, clip, frame.getBounds());
    if (box.isEmpty())
        return;

    // One read-write mapping serves all bands, since blending reads the old pixel. The lambda
    // below captures it and the other locals by reference, so runRowBands must not return while a
    // band still runs.
    const juce::Image::BitmapData bitmap (frame, juce::Image::BitmapData::readWrite);
    const PixelView view (bitmap);
    const auto inverse = matrix.projectiveInverse();

    runRowBands (box.getY(), box.getHeight(), hardwareThreads, [&] (int y0, int y1) {
        drawRows (view, inverse, sourceWidth, sourceHeight, opacity, box.getX(), box.getRight(), y0, y1, sampler);
    });
}
} // namespace

juce::Rectangle<int> warpBox (const Matrix& matrix, int sourceWidth, int sourceHeight,
                              juce::Rectangle<int> clip, juce::Rectangle<int> frameBounds)
{
    const juce::Point<double> corners[] = { matrix.apply (0.0, 0.0),
                                            matrix.apply (sourceWidth, 0.0),
                                            matrix.apply (0.0, sourceHeight),
                                            matrix.apply (sourceWidth, sourceHeight) };

    auto minX = corners[0].x, maxX = corners[0].x, minY = corners[0].y, maxY = corners[0].y;
    for (const auto& c : corners)
    {
        // The first corner seeds the minima and maxima, but it is also checked here before they
        // are used.
        if (! std::isfinite (c.x) || ! std::isfinite (c.y))
            return {};
        minX = std::min (minX, c.x);
        maxX = std::max (maxX, c.x);
        minY = std::min (minY, c.y);
        maxY = std::max (maxY, c.y);
    }

    // Clipped while still in doubles: a far-off corner must not overflow an int.
    const auto area = clip.getIntersection (frameBounds);
    // Corners spanning x from 10.3 to 20.2 give left 9 and right 22, with right exclusive, before
    // the clip is applied.
    const auto left = std::max (std::floor (minX) - 1.0, (double) area.getX());
    const auto top = std::max (std::floor (minY) - 1.0, (double) area.getY());
    const auto right = std::min (std::ceil (maxX) + 1.0, (double) area.getRight());
    const auto bottom = std::min (std::ceil (maxY) + 1.0, (double) area.getBottom());
    if (! (left < right && top < bottom))
        return {};

    // The casts cannot overflow: all four edges now lie within the integer area.
    return juce::Rectangle<int>::leftTopRightBottom ((int) left, (int) top, (int) right, (int) bottom);
}

void warpScene (juce::Image& frame, const Matrix& matrix, int sourceWidth, int sourceHeight,
                float opacity, juce::Rectangle<int> clip, const SceneSampler& sampler, int hardwareThreads)
{
    warp (frame, matrix, sourceWidth, sourceHeight, opacity, clip, sampler, hardwareThreads);
}

void warpImage (juce::Image& frame, const Matrix& matrix, int sourceWidth, int sourceHeight,
                float opacity, juce::Rectangle<int> clip, const ImageSampler& sampler, int hardwareThreads)
{
    warp (frame, matrix, sourceWidth, sourceHeight, opacity, clip, sampler, hardwareThreads);
}
} // namespace MomentRender
