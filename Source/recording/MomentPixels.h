#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>

#include <emmintrin.h>

#include <juce_graphics/juce_graphics.h>

namespace MomentRender
{
// One premultiplied pixel as floats of 0 to 255 in the lanes blue, green,
// red, alpha (memory order), so that a pixel's four channels are worked on
// at once.
struct Pixel
{
    __m128 v = _mm_setzero_ps();

    float b() const noexcept { return _mm_cvtss_f32 (v); }
    float g() const noexcept { return _mm_cvtss_f32 (_mm_shuffle_ps (v, v, _MM_SHUFFLE (1, 1, 1, 1))); }
    float r() const noexcept { return _mm_cvtss_f32 (_mm_shuffle_ps (v, v, _MM_SHUFFLE (2, 2, 2, 2))); }
    float a() const noexcept { return _mm_cvtss_f32 (_mm_shuffle_ps (v, v, _MM_SHUFFLE (3, 3, 3, 3))); }

    static Pixel of (float b, float g, float r, float a) noexcept { return { _mm_setr_ps (b, g, r, a) }; }

    // The four bytes at p.
    static Pixel load (const std::uint8_t* p) noexcept
    {
        std::int32_t bytes;
        std::memcpy (&bytes, p, 4);
        const auto zero = _mm_setzero_si128();
        const auto words = _mm_unpacklo_epi8 (_mm_cvtsi32_si128 (bytes), zero);
        return { _mm_cvtepi32_ps (_mm_unpacklo_epi16 (words, zero)) };
    }

    // Stores the colour rounded to the nearest byte values, clamped to
    // 0..255 (anything that is not a number becomes 0), with alpha 255.
    void storeOpaque (std::uint8_t* p) const noexcept
    {
        const auto clamped = _mm_min_ps (_mm_max_ps (v, _mm_setzero_ps()), _mm_set1_ps (255.0f));
        const auto ints = _mm_cvttps_epi32 (_mm_add_ps (clamped, _mm_set1_ps (0.5f)));
        const auto words = _mm_packs_epi32 (ints, ints);
        const auto bytes = _mm_cvtsi128_si32 (_mm_packus_epi16 (words, words)) | (std::int32_t) 0xff000000u;
        std::memcpy (p, &bytes, 4);
    }
};

inline Pixel operator+ (Pixel x, Pixel y) noexcept { return { _mm_add_ps (x.v, y.v) }; }
inline Pixel operator- (Pixel x, Pixel y) noexcept { return { _mm_sub_ps (x.v, y.v) }; }
inline Pixel operator* (Pixel x, float k) noexcept { return { _mm_mul_ps (x.v, _mm_set1_ps (k)) }; }
inline Pixel operator* (Pixel x, Pixel y) noexcept { return { _mm_mul_ps (x.v, y.v) }; }

// A colour given as 0xRRGGBB, opaque.
inline Pixel pixelFromRgb (int rgb)
{
    return Pixel::of ((float) (rgb & 0xff), (float) ((rgb >> 8) & 0xff), (float) ((rgb >> 16) & 0xff), 255.0f);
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
        const auto x0 = floorToInt (sx);
        const auto y0 = floorToInt (sy);
        const auto fx = (float) (sx - x0);
        const auto fy = (float) (sy - y0);
        const auto w00 = (1.0f - fx) * (1.0f - fy);
        const auto w10 = fx * (1.0f - fy);
        const auto w01 = (1.0f - fx) * fy;
        const auto w11 = fx * fy;

        if (x0 >= 0 && y0 >= 0 && x0 + 1 < view.width && y0 + 1 < view.height)
        {
            const auto* p = view.at (x0, y0);
            const auto* below = p + view.lineStride;
            return Pixel::load (p) * w00 + Pixel::load (p + 4) * w10 + Pixel::load (below) * w01 + Pixel::load (below + 4) * w11;
        }

        Pixel p;
        add (p, x0, y0, w00);
        add (p, x0 + 1, y0, w10);
        add (p, x0, y0 + 1, w01);
        add (p, x0 + 1, y0 + 1, w11);
        return p;
    }

private:
    // Exact for the sample positions a warp asks for (well inside an int).
    static int floorToInt (double v) noexcept
    {
        const auto i = (int) v;
        return i > v ? i - 1 : i;
    }

    void add (Pixel& p, int x, int y, float weight) const noexcept
    {
        if (x >= 0 && y >= 0 && x < view.width && y < view.height)
            p = p + Pixel::load (view.at (x, y)) * weight;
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
