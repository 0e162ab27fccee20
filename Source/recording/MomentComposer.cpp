/*
 * Paints a video frame in layers, each over what the earlier ones left: a plain colour, the warped
 * scene, the logo, the light show if wanted, the band, and the emojis on top. composeFrame looks
 * up the pose for the frame number and hands it to the layers that move with the scene. Only the
 * spring and the light show live on between frames, so the result depends on composing each frame
 * once and in order. fadeToEndCard stands apart and blends a card over a frame already painted.
 */
#include "recording/MomentComposer.h"

#include <algorithm>
#include <cmath>

#include "recording/MomentWarp.h"

namespace MomentRender
{
namespace
{
constexpr double pi = juce::MathConstants<double>::pi;

// Emoji pictures are 192 x 192 and drawn about their centre.
constexpr double emojiCentre = 96.0;
constexpr double emojiSpacing = 76.0;
constexpr double emojiBaseline = 590.0;
constexpr int emojiTrailFrames = 3;

// The scene and the emoji anchors both go through this matrix, which keeps the emojis attached to
// the picture as it moves and turns.
Matrix poseMatrix (const MomentPose& pose, int width, int height)
{
    return viewMatrix (pose.x + pose.dx, pose.y + pose.dy, pose.roll, pose.tilt, pose.turn, pose.scale, width, height);
}
} // namespace

Composer::Composer (const Settings& s, int threads)
    : settings (s), hardwareThreads (threads)
{
}

Composer::~Composer() = default;

void Composer::composeFrame (juce::Image& frame, int j, double audioSeconds, float level)
{
    jassert (frame.getWidth() == settings.width && frame.getHeight() == settings.height);
    // A null or non-ARGB frame is left untouched and the spring does not advance for it; a wrong
    // size is only asserted.
    if (! frame.isValid() || frame.getFormat() != juce::Image::ARGB)
    {
        jassertfalse;
        return;
    }

    const auto t = j / frameRate;
    const auto pose = MomentPose::at (settings.moves, j);

    fillBackground (frame);
    drawScene (frame, playHead (j, audioSeconds), level, pose);
    drawLogo (frame, level, pose);
    if (settings.party)
        drawParty (frame, t, level, pose);
    drawBand (frame);
    const auto bounce = advanceSpring (level);
    drawEmojis (frame, j, t, bounce, pose.flash);
}

Composer::PlayHead Composer::playHead (int j, double audioSeconds) const
{
    // The sound's last frame shows the head at the very end, even when that
    // frame's time falls a little short of it.
    const auto lastSoundFrame = (int) std::ceil (audioSeconds * frameRate - 0.001);
    // At 30 frames a second, 10.00001 s of sound come to 300.0003 frames. The 0.001 keeps the
    // ceiling at 300 rather than 301, and frame 300, whose time is 10.0, still gets p = 1. At
    // exactly 0 and 1 the head counts as not playing.
    const auto p = std::min ((j == lastSoundFrame ? audioSeconds : j / frameRate) / audioSeconds, 1.0);
    return { settings.x0 + (settings.x1 - settings.x0) * p, p > 0.0 && p < 1.0 };
}

void Composer::fillBackground (juce::Image& frame) const
{
    const juce::Image::BitmapData bitmap (frame, juce::Image::BitmapData::writeOnly);
    const PixelView view (bitmap);
    const auto c = pixelFromRgb (settings.colors[0]);
    // Bytes lie in the order blue, green, red, alpha. Every pixel is overwritten at full alpha, so
    // a reused image shows nothing of its last frame.
    const std::uint8_t px[4] = { (std::uint8_t) c.b(), (std::uint8_t) c.g(), (std::uint8_t) c.r(), 255 };

    for (int y = 0; y < view.height; ++y)
    {
        auto* row = view.row (y);
        for (int x = 0; x < view.width; ++x)
            std::copy (px, px + 4, row + x * 4);
    }
}

void Composer::drawScene (juce::Image& frame, const PlayHead& head, float level, const MomentPose& pose) const
{
    SceneSampler::Look look;
    look.splitX = head.splitX;
    look.playing = head.playing;
    look.gy = settings.gy;
    look.height = settings.height;
    look.level = level;
    look.flash = pose.flash;
    look.glow = pixelFromRgb (settings.colors[1]);
    look.line = pixelFromRgb (settings.colors[2]);
    look.flashColour = pixelFromRgb (settings.colors[3]);

    const SceneSampler sampler (settings.png, settings.lit, look);
    // The warp may fill the whole frame, the band's rows included, because drawBand lays the
    // overlay over them later.
    warpScene (frame, poseMatrix (pose, settings.width, settings.height), settings.width, settings.height,
               1.0f, frame.getBounds(), sampler, hardwareThreads);
}

void Composer::drawLogo (juce::Image& frame, float level, const MomentPose& pose) const
{
    if (settings.logo.isNull())
        return;

    // The logo stays where the overlay put it and follows the scene, damped.
    const auto view = viewMatrix (0.25f * (pose.x + pose.dx), 0.25f * (pose.y + pose.dy),
                                  std::clamp (0.12f * pose.roll, -4.0f, 4.0f),
                                  std::clamp (0.15f * pose.tilt, -8.0f, 8.0f),
                                  std::clamp (0.15f * pose.turn, -8.0f, 8.0f),
                                  1.0f + 0.03f * level, settings.width, settings.height)
                    * Matrix::translation (settings.logoX, settings.logoY);

    const ImageSampler sampler (settings.logo);
    // The clip stops above the band. The damping limits hold the logo nearly upright: a roll of 40
    // gives 4.8, cut to 4.
    warpImage (frame, view, settings.logo.getWidth(), settings.logo.getHeight(), 1.0f,
               { 0, 0, settings.width, settings.height - bandRows }, sampler, hardwareThreads);
}

void Composer::drawParty (juce::Image& frame, double t, float level, const MomentPose& pose)
{
    const auto rows = settings.height - bandRows;
    // Built once and kept, since later frames draw with the same object; it covers only the rows
    // above the band.
    if (party == nullptr)
        party = std::make_unique<PartyLights> (settings.width, rows);

    const juce::Image::BitmapData bitmap (frame, juce::Image::BitmapData::readWrite);
    party->draw (PixelView (bitmap), t, level, pose, settings.gy, settings.height, hardwareThreads);
}

void Composer::drawBand (juce::Image& frame) const
{
    if (settings.over.isNull() || settings.over.getFormat() != juce::Image::ARGB)
        return;

    const juce::Image::BitmapData dstBitmap (frame, juce::Image::BitmapData::readWrite);
    const juce::Image::BitmapData overBitmap (settings.over, juce::Image::BitmapData::readOnly);
    const PixelView dst (dstBitmap);
    const PixelView over (overBitmap);

    const auto top = std::max (0, settings.height - bandRows);
    const auto bottom = std::min ({ settings.height, dst.height, over.height });
    const auto right = std::min (dst.width, over.width);

    for (int y = top; y < bottom; ++y)
    {
        auto* d = dst.row (y);
        const auto* o = over.row (y);
        for (int x = 0; x < right; ++x, d += 4, o += 4)
        {
            // The overlay's colours are already multiplied by its alpha, so they are added
            // unscaled. With alpha 128, a 200 below and a 50 above give 200 x 0.498 + 50, about
            // 150. The frame's own alpha byte stays as it was.
            const auto keep = 1.0f - o[3] / 255.0f;
            d[0] = toByte (d[0] * keep + o[0]);
            d[1] = toByte (d[1] * keep + o[1]);
            d[2] = toByte (d[2] * keep + o[2]);
        }
    }
}

float Composer::advanceSpring (float level)
{
    // The pull towards the level is added to the old velocity and the sum damped. From rest at
    // level 1 the first call moves to 0.14 and the second to about 0.37. The kept velocity can
    // carry it past the level, up to 1.2.
    springVelocity = ((level - springLevel) * 0.18f + springVelocity) * 0.78f;
    springLevel = std::clamp (springLevel + springVelocity, 0.0f, 1.2f);
    return springLevel;
}

void Composer::drawEmojis (juce::Image& frame, int j, double t, float bounce, float flash) const
{
    const auto count = (int) settings.emojis.size();
    const auto b = (double) bounce;
    const auto glowOpacity = std::min (0.75f * bounce + 0.25f + 0.6f * flash, 1.0f);
    const auto width = settings.width;
    const auto height = settings.height;

    for (int k = 0; k < count; ++k)
    {
        const auto& emoji = settings.emojis[(size_t) k];
        // Each emoji takes the pose from three frames before its left neighbour's, so movement
        // ripples along the row: at frame 10 the third one uses frame 4. Near the start the number
        // asked for is negative.
        const auto pose = MomentPose::at (settings.moves, j - emojiTrailFrames * k);
        const auto phase = k * pi / 2.0;

        const auto bob = std::sin (5.3 * t + phase);
        // The row is centred: three emojis stand at -76, 0 and 76 from the middle. The squared
        // sine makes the bob only ever lift, and not at all while the spring rests at 0.
        const auto anchor = poseMatrix (pose, width, height)
                                .apply ((k - (count - 1) / 2.0) * emojiSpacing + width / 2.0,
                                        emojiBaseline - 16.0 * b * bob * bob);

        const auto size = (0.06 * std::sin (7.0 * t + phase) + 0.35 * b + 0.8) * pose.scale;
        // Never down into the band.
        const auto py = std::min (anchor.y, height - bandRows - 30.0 * size - 4.0);
        const auto spin = (k % 2 == 0 ? 1.0 : -1.0) * 10.0 * std::sin (3.1 * t) * (b + 0.4);
        const auto squash = 0.07 * b * std::sin (10.6 * t + phase);

        // Read from right to left: the picture's centre goes to the origin, then it is scaled,
        // spun, tilted, rolled and placed at the anchor. Squash widens as much as it flattens.
        const auto m = Matrix::translation (anchor.x, py)
                     * Matrix::rotation (pose.roll)
                     * Matrix::perspective (pose.tilt, pose.turn)
                     * Matrix::rotation (spin)
                     * Matrix::scaling ((1.0 + squash) * size / 1.3, (1.0 - squash) * size / 1.3)
                     * Matrix::translation (-emojiCentre, -emojiCentre);

        // The glow goes first so that the picture lies over it.
        for (const auto* picture : { &emoji.glow, &emoji.png })
        {
            if (picture->isNull())
                continue;
            const ImageSampler sampler (*picture);
            warpImage (frame, m, picture->getWidth(), picture->getHeight(),
                       picture == &emoji.glow ? glowOpacity : 1.0f, frame.getBounds(), sampler, hardwareThreads);
        }
    }
}

void fadeToEndCard (juce::Image& frame, const juce::Image& end, int j, double audioSeconds)
{
    const auto t = j / frameRate;
    if (t < audioSeconds || end.isNull() || frame.getFormat() != juce::Image::ARGB)
        return;

    // A frame exactly at the end of the sound gives 0 and stays unchanged; 0.25 s later f is 0.5,
    // and a byte of 100 under a card byte of 200 becomes 150.
    const auto f = (float) std::min ((t - audioSeconds) * 2.0, 1.0);
    if (! (f > 0.0f))
        return;

    // The loop below walks four bytes per pixel, so the card must have the frame's layout whatever
    // format it came in.
    const auto card = toSoftwareArgb (end);
    const juce::Image::BitmapData dstBitmap (frame, juce::Image::BitmapData::readWrite);
    const juce::Image::BitmapData cardBitmap (card, juce::Image::BitmapData::readOnly);
    const PixelView dst (dstBitmap);
    const PixelView src (cardBitmap);
    const auto width = std::min (dst.width, src.width);
    const auto height = std::min (dst.height, src.height);

    for (int y = 0; y < height; ++y)
    {
        auto* d = dst.row (y);
        const auto* s = src.row (y);
        for (int i = 0; i < width * 4; ++i)
            d[i] = toByte (d[i] + (s[i] - d[i]) * f);
    }
}
} // namespace MomentRender
