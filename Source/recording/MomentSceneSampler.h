#pragma once

#include <cmath>

#include "recording/MomentPixels.h"

namespace MomentRender
{
// The moment picture as one frame sees it: lit left of the play head, with
// the glow, the flash and the play-head line drawn in while the sound plays.
class SceneSampler
{
public:
    static constexpr bool opaque = true;

    struct Look
    {
        double splitX = 0.0; // the play head's x
        bool playing = false;
        int gy = 0;          // the glow's centre row
        int height = 0;      // the video's height
        float level = 0.0f;  // the frame's level, 0..1
        float flash = 0.0f;  // the pose's flash, 0..1
        Pixel glow;
        Pixel line;
        Pixel flashColour;
    };

    SceneSampler (const juce::Image& png, const juce::Image& lit, const Look& look)
        : pngSampler (png), litSampler (lit), look (look),
          radius (0.2 * look.height),
          flashRadius2 ((1.4 * radius) * (1.4 * radius)),
          glowStrength (0.45f * look.level + 0.15f),
          lineStrength (0.5f * look.level + 0.4f)
    {
    }

    Pixel sample (double sx, double sy) const noexcept
    {
        auto c = sx < look.splitX ? litSampler.sample (sx, sy) : pngSampler.sample (sx, sy);

        if (look.playing)
        {
            const auto dx = sx - look.splitX;
            const auto dy = sy - look.gy;
            const auto d2 = dx * dx + dy * dy;

            // Most of the picture lies outside both circles; the root is
            // taken only inside them.
            if (d2 < flashRadius2)
            {
                const auto d = std::sqrt (d2);
                if (d < radius)
                    moveToward (c, look.glow, (float) (1.0 - d / radius) * glowStrength);

                if (look.flash > 0.05f)
                    moveToward (c, look.flashColour, (float) (1.0 - d / (1.4 * radius)) * 0.7f * look.flash);
            }

            if (std::abs (dx) < 1.0 && sy > 0.235 * look.height && sy < 0.7 * look.height)
                moveToward (c, look.line, lineStrength);
        }

        // Opaque: the warp draws it at its full opacity and with alpha 255,
        // whatever its alpha lane holds.
        return c;
    }

private:
    static void moveToward (Pixel& c, const Pixel& target, float f) noexcept
    {
        c = c + (target - c) * f;
    }

    ImageSampler pngSampler;
    ImageSampler litSampler;
    Look look;
    double radius;
    double flashRadius2;
    float glowStrength;
    float lineStrength;
};
} // namespace MomentRender
