/*
 * Builds a repeatable noise texture once, then lights the rows above the band with it. Each draw
 * turns time, level and pose into one FrameLook that the row bands share read-only. A row gets its
 * haze before its beams, since near the glow the beams measure how bright a pixel has already
 * become. The texture wraps horizontally, so the haze scrolls without a seam, and the same shift
 * moves the grain inside the beams.
 */
#include "recording/MomentPartyLights.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace MomentRender
{
namespace
{
constexpr double pi = juce::MathConstants<double>::pi;

// Park-Miller "minimal standard" numbers in [0, 1).
struct ParkMiller
{
    std::int64_t seed = 69;

    double next() noexcept
    {
        seed = seed * 16807 % 2147483647;
        return (double) seed * (1.0 / 2147483648.0);
    }
};

// Flat at both ends, so neighbouring noise cells meet without a crease: 0 gives 0, 0.25 gives
// 0.156 and 1 gives 1.
double smoothStep (double f) noexcept
{
    return (3.0 - 2.0 * f) * f * f;
}

const Pixel white = Pixel::of (255.0f, 255.0f, 255.0f, 255.0f);

// Lightens a pixel (above the band, so opaque) by amount of the tint, less where it is already bright:
// c + (1 - c / 255) x amount x tint.
void lighten (std::uint8_t* px, float amount, const Pixel& tint) noexcept
{
    const auto c = Pixel::load (px);
    (c + (white - c) * (amount * (1.0f / 255.0f)) * tint).storeOpaque (px);
}

// e^-x for x >= 0; 0 where a float would underflow anyway, which spares the
// library its slow underflow path on the far side of every beam.
float fade (float x) noexcept
{
    return x < 87.0f ? std::exp (-x) : 0.0f;
}

// One mirrored pair: speed is the lean from upright in radians at full swing and scale 1, place
// the distance from the centre as a share of the width.
struct Beam
{
    Pixel colour;
    double speed;
    double place;
};

const Beam beams[] = {
    { pixelFromRgb (0x3ce6ff), 0.12, 0.06 }, // red 60, green 230, blue 255
    { pixelFromRgb (0x9b4dff), 0.32, 0.17 }, // red 155, green 77, blue 255
    { pixelFromRgb (0xff4fd8), 0.52, 0.28 }, // red 255, green 79, blue 216
};

const Pixel hazeTint = pixelFromRgb (0xd7cdeb); // red 215, green 205, blue 235
} // namespace

PartyLights::PartyLights (int w, int r)
    : width (std::max (w, 0)), rows (std::max (r, 0))
{
    buildTexture();
}

void PartyLights::buildTexture()
{
    texture.assign ((size_t) width * (size_t) rows, 0.0f);
    if (width == 0 || rows == 0)
        return;

    struct Octave
    {
        int cells;
        double amplitude;
    };
    const Octave octaves[] = { { 8, 0.55 }, { 16, 0.30 }, { 32, 0.15 } };

    std::vector<double> value ((size_t) width * (size_t) rows, 0.0);
    ParkMiller random;

    for (const auto& octave : octaves)
    {
        const auto c = octave.cells;
        // The spare rows keep the lower neighbour inside the grid: 8 cells for 1280 x 644 give
        // ceil (4.025) + 2 = 7 rows, and the highest index read is 5.
        const auto e = (int) std::ceil ((double) c * rows / width) + 2;
        std::vector<double> grid ((size_t) (c + 1) * (size_t) e);
        for (auto& g : grid)
            g = random.next();

        const auto cell = [&] (int row, int column) { return grid[(size_t) (row % e) * (size_t) (c + 1) + (size_t) (column % c)]; };

        for (int i = 0; i < rows; ++i)
        {
            const auto fy = (double) i * c / width;
            const auto v = (int) fy;
            const auto b = smoothStep (fy - v);

            for (int j = 0; j < width; ++j)
            {
                const auto fx = (double) j * c / width;
                const auto u = (int) fx;
                const auto a = smoothStep (fx - u);
                const auto top = cell (v, u) * (1.0 - a) + cell (v, u + 1) * a;
                const auto bottom = cell (v + 1, u) * (1.0 - a) + cell (v + 1, u + 1) * a;
                value[(size_t) i * (size_t) width + (size_t) j] += octave.amplitude * (top * (1.0 - b) + bottom * b);
            }
        }
    }

    for (int i = 0; i < rows; ++i)
        for (int j = 0; j < width; ++j)
        {
            const auto k = (size_t) i * (size_t) width + (size_t) j;
            // The amplitudes add up to 1, so value lies between 0 and 1. Up to 0.3 becomes dark,
            // from about 0.86 full; 0.5 gives 0.36, which the row factor cuts to 0.12 at the top.
            texture[k] = (float) ((0.33 + 0.67 * i / rows) * std::clamp ((value[k] - 0.3) * 1.8, 0.0, 1.0));
        }
}

void PartyLights::draw (const PixelView& frame, double t, float level, const MomentPose& pose, int gy, int height,
                        int hardwareThreads) const
{
    if (width == 0 || rows == 0 || frame.width < width || frame.height < rows)
        return;

    const auto look = lookOf (t, level, pose, gy, height);
    runRowBands (0, rows, hardwareThreads, [&] (int y0, int y1) {
        for (int y = y0; y < y1; ++y)
        {
            drawHaze (frame, look, y);
            drawBeams (frame, look, y);
        }
    });
}

PartyLights::FrameLook PartyLights::lookOf (double t, float level, const MomentPose& pose, int gy, int height) const
{
    FrameLook look;
    // Adding width before the second remainder keeps negative times in range: at width 1280, 81 s
    // gives 1296 and so 16, -0.5 s gives -8 and so 1272.
    look.shift = (int) (((std::int64_t) std::floor (16.0 * t) % width + width) % width);
    // Fades the show in up to level 0.4; at level 0 both strengths are 0, so even a flash lights
    // nothing.
    const auto f = std::min (2.5f * level, 1.0f);
    look.hazeScale = (0.4f * level + 0.6f) * 0.28f * f;
    look.strength = std::min (0.65f * level + 0.35f + 0.5f * pose.flash, 1.0f) * f;
    look.glowZone = 0.2 * height;
    look.gy = gy;

    const auto g = std::sin (0.9 * pi * t);
    const auto o = 0.18 * std::sin (0.37 * pi * t) + 0.7 * (pose.roll * pi / 180.0);
    const auto u = std::clamp ((double) pose.scale, 0.6, 1.6);
    auto* line = look.beams;
    for (const auto& beam : beams)
        for (const auto s : { -1.0, 1.0 })
        {
            // y grows downwards, so -pi / 2 points straight up. The swing factor runs from 0.2 to
            // 1, so a pair opens and closes without its beams changing sides.
            const auto angle = s * beam.speed * (0.4 * g + 0.6) * u - pi / 2.0 + o;
            line->colour = beam.colour;
            line->ca = std::cos (angle);
            line->sa = std::sin (angle);
            // Turns 40 pixels measured across the beam into a span along the row: 40 for an
            // upright beam, at most 200 for a flat one.
            line->halfWidth = 40.0 / std::max (-line->sa, 0.2);
            line->originX = (s * beam.place + 0.5) * width + 0.5 * pose.x;
            ++line;
        }
    return look;
}

void PartyLights::drawHaze (const PixelView& frame, const FrameLook& look, int y) const noexcept
{
    const auto* noise = texture.data() + (size_t) y * (size_t) width;
    auto* px = frame.row (y);

    // The texture scrolls right: column j shows texel j - shift.
    for (int j = 0; j < width; ++j, px += 4)
    {
        const auto column = j >= look.shift ? j - look.shift : j - look.shift + width;
        const auto h = look.hazeScale * noise[column];
        // At 0.002 or less the change is under half a byte step and would round away.
        if (h > 0.002f)
            lighten (px, h, hazeTint);
    }
}

void PartyLights::drawBeams (const PixelView& frame, const FrameLook& look, int y) const noexcept
{
    const auto* noise = texture.data() + (size_t) y * (size_t) width;
    const auto up = (double) (y - rows);
    const auto inGlowZone = std::abs (y - look.gy) < look.glowZone;
    const auto strength = look.strength;

    for (const auto& beam : look.beams)
    {
        const auto centre = beam.originX + up / beam.sa * beam.ca;
        // Limited before the conversion: a beam lying flat has no centre to
        // speak of.
        if (! std::isfinite (centre))
            continue;
        // A beam beyond the left edge gives last = -1 and one beyond the right gives first =
        // width, so the loop runs zero times.
        const auto first = (int) std::clamp (centre - beam.halfWidth, 0.0, (double) width);
        const auto last = (int) std::clamp (centre + beam.halfWidth, -1.0, width - 1.0);

        for (int x = first; x <= last; ++x)
        {
            const auto d = std::abs ((x - beam.originX) * beam.sa - up * beam.ca);
            const auto q = (float) (d * d);
            const auto column = x >= look.shift ? x - look.shift : x - look.shift + width;
            // A wide and a narrow halo, grained by the noise, and a thin smooth core. At 40 pixels
            // the wide halo is down to 0.35 x 0.004, below the drawing threshold, so an upright
            // beam shows no cut edge.
            auto v = ((0.35f * fade (q / 289.0f) + 0.6f * fade (q / 36.0f)) * noise[column] + 0.5f * fade (q / 0.8f))
                     * strength;

            auto* px = frame.at (x, y);
            if (inGlowZone)
            {
                // Read after the haze and the earlier beams. Squaring favours bright pixels: half
                // the lightness gains a quarter.
                const auto lightness = (px[0] + px[1] + px[2]) / 765.0f;
                v += fade (q / 196.0f) * 1.4f * strength * lightness * lightness;
            }

            if (v > 0.003f)
                lighten (px, std::min (v, 1.0f), beam.colour);
        }
    }
}
} // namespace MomentRender
