#pragma once

#include <cmath>
#include <cstdint>

#include <juce_graphics/juce_graphics.h>

namespace MomentRender
{
// One premultiplied pixel as floats of 0 to 255, in memory order.
struct Pixel
{
    float b = 0.0f;
    float g = 0.0f;
    float r = 0.0f;
    float a = 0.0f;
};

// A colour given as 0xRRGGBB, opaque.
inline Pixel pixelFromRgb (int rgb)
{
    return { (float) (rgb & 0xff), (float) ((rgb >> 8) & 0xff), (float) ((rgb >> 16) & 0xff), 255.0f };
}

// Rounds to the nearest byte value and clamps to 0..255; anything that is
// not a number becomes 0, so a stray NaN cannot reach a pixel.
inline std::uint8_t toByte (float v)
{
    return v > 0.0f ? (v < 255.0f ? (std::uint8_t) (v + 0.5f) : (std::uint8_t) 255) : (std::uint8_t) 0;
}

// Raw access to the rows of a software ARGB image (bytes blue, green, red,
// alpha). Taken once on the drawing thread and handed to band threads, which
// then touch only bytes.
struct PixelView
{
    std::uint8_t* data = nullptr;
    int width = 0;
    int height = 0;
    int lineStride = 0;

    PixelView() = default;
    explicit PixelView (const juce::Image::BitmapData& bitmap)
        : data (bitmap.data), width (bitmap.width), height (bitmap.height), lineStride (bitmap.lineStride)
    {
        jassert (bitmap.pixelFormat == juce::Image::ARGB && bitmap.pixelStride == 4);
    }

    std::uint8_t* row (int y) const noexcept { return data + (size_t) y * (size_t) lineStride; }
    std::uint8_t* at (int x, int y) const noexcept { return row (y) + (size_t) x * 4; }
};

// Bilinear samples of one picture; a neighbour outside the picture adds
// transparent black. A null picture samples as transparent everywhere.
class ImageSampler
{
public:
    // warpImage draws where the sample's alpha exceeds 0.5.
    static constexpr bool opaque = false;

    explicit ImageSampler (const juce::Image& image)
    {
        if (image.isValid() && image.getFormat() == juce::Image::ARGB)
        {
            bitmap = std::make_unique<juce::Image::BitmapData> (image, juce::Image::BitmapData::readOnly);
            view = PixelView (*bitmap);
        }
    }

    int width() const noexcept { return view.width; }
    int height() const noexcept { return view.height; }

    Pixel sample (double sx, double sy) const noexcept
    {
        const auto fx0 = std::floor (sx);
        const auto fy0 = std::floor (sy);
        const auto x0 = (int) fx0;
        const auto y0 = (int) fy0;
        const auto fx = (float) (sx - fx0);
        const auto fy = (float) (sy - fy0);

        Pixel p;
        add (p, x0, y0, (1.0f - fx) * (1.0f - fy));
        add (p, x0 + 1, y0, fx * (1.0f - fy));
        add (p, x0, y0 + 1, (1.0f - fx) * fy);
        add (p, x0 + 1, y0 + 1, fx * fy);
        return p;
    }

private:
    void add (Pixel& p, int x, int y, float weight) const noexcept
    {
        if (x < 0 || y < 0 || x >= view.width || y >= view.height)
            return;
        const auto* s = view.at (x, y);
        p.b += weight * s[0];
        p.g += weight * s[1];
        p.r += weight * s[2];
        p.a += weight * s[3];
    }

    std::unique_ptr<juce::Image::BitmapData> bitmap;
    PixelView view;
};
} // namespace MomentRender

namespace MomentRender
{
// The picture as a software ARGB image (premultiplied), which is what every
// drawing step here reads; a null picture stays null.
inline juce::Image toSoftwareArgb (const juce::Image& image)
{
    if (image.isNull())
        return {};
    return juce::SoftwareImageType().convert (image).convertedToFormat (juce::Image::ARGB);
}
} // namespace MomentRender
