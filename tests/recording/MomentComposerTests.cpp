#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>

#include "recording/MomentComposer.h"
#include "recording/MomentPictures.h"
#include "recording/MomentPreparation.h"

using namespace MomentRender;
using namespace momentpictures;

namespace
{
const auto sceneColour = juce::Colour (0xff203040);
const auto litColour = juce::Colour (0xffd08040);

Job plainJob (double seconds, int w = 1280, int h = 720)
{
    Job job;
    job.audio = tone (seconds, 48000.0, 0.6f);
    job.png = solid (w, h, sceneColour);
    job.lit = solid (w, h, litColour);
    job.over = blank (w, h);
    return job;
}

Settings prepared (const Job& job)
{
    Settings s;
    EXPECT_TRUE (prepare (job, s));
    return s;
}

juce::Image compose (Composer& composer, const Settings& s, int j)
{
    auto frame = blank (s.width, s.height);
    composer.composeFrame (frame, j, s.audioSeconds, s.levels.at ((size_t) j));
    return frame;
}

Bytes bytesOf (juce::Colour c)
{
    return { c.getBlue(), c.getGreen(), c.getRed(), 255 };
}

// The weighted centre of one colour channel (0 blue, 1 green, 2 red) in rows
// [y0, y1), in frame coordinates (pixel x covers x to x + 1).
juce::Point<double> centreOf (const juce::Image& frame, int channel, int y0, int y1)
{
    const juce::Image::BitmapData d (frame, juce::Image::BitmapData::readOnly);
    double sum = 0, sx = 0, sy = 0;
    for (int y = y0; y < y1; ++y)
        for (int x = 0; x < frame.getWidth(); ++x)
        {
            const double v = d.getPixelPointer (x, y)[channel];
            sum += v;
            sx += v * x;
            sy += v * y;
        }
    return sum > 0 ? juce::Point<double> (sx / sum + 0.5, sy / sum + 0.5) : juce::Point<double> (-1, -1);
}
} // namespace

TEST (MomentComposer, restingPoseLandsTheSceneOnTheFramePixelForPixel)
{
    auto job = plainJob (1.0, 1281, 721);
    job.png = noise (1281, 721, 11);
    job.lit = job.png;
    const auto s = prepared (job);
    Composer composer (s, 1);
    const auto frame = compose (composer, s, 0);
    EXPECT_TRUE (samePixels (frame, job.png, frame.getBounds()));
}

TEST (MomentComposer, playHeadSweepsFromX0ToX1AndGlowsOnlyWhilePlaying)
{
    auto job = plainJob (1.0);
    job.end = solid (1280, 720, juce::Colours::white); // frames go on after the sound
    const auto s = prepared (job);
    ASSERT_EQ (s.frameCount, 76);
    Composer composer (s, 1);
    const auto scene = bytesOf (sceneColour);
    const auto lit = bytesOf (litColour);

    // Lit left of splitX and the plain scene from it on, on every row.
    const auto expectSplitAt = [&] (const juce::Image& frame, int splitX) {
        for (int y = 0; y < 720; y += 7)
            for (int x = 0; x < 1280; ++x)
                ASSERT_EQ (bytesAt (frame, x, y), x < splitX ? lit : scene) << x << ", " << y;
    };

    expectSplitAt (compose (composer, s, 0), 128);

    // Halfway the head is at 640: the line, the glow around (640, 374), plain further off.
    const auto middle = compose (composer, s, 15);
    saveForLooking (middle, "playhead-middle");
    const auto line = bytesAt (middle, 640, 374);
    const auto beside = bytesAt (middle, 642, 374);
    EXPECT_GT (line.g, beside.g + 20);
    EXPECT_GT (line.b, beside.b + 20);
    EXPECT_EQ (bytesAt (middle, 640, 100), scene); // above the line, outside the glow
    const auto glow = bytesAt (middle, 680, 374);
    EXPECT_GT (glow.r, scene.r + 15);
    EXPECT_EQ (bytesAt (middle, 640 + 144 + 2, 374), scene);
    EXPECT_EQ (bytesAt (middle, 500, 374).a, 255);
    EXPECT_NE (bytesAt (middle, 600, 374), lit);
    EXPECT_EQ (bytesAt (middle, 400, 374), lit);

    // The sound's last frame and every frame after it: lit up to x1, nothing glowing.
    expectSplitAt (compose (composer, s, 30), 1152);
    expectSplitAt (compose (composer, s, 31), 1152);
    expectSplitAt (compose (composer, s, 75), 1152);
}

TEST (MomentComposer, bandedFramesEqualSingleThreadedOnes)
{
    const auto s = prepared (everythingJob (0.5));
    ASSERT_EQ (s.frameCount, 61);
    Composer single (s, 1);
    Composer banded (s, 8);
    Composer odd (s, 3);

    // Every composer sees the same frames, so their springs move alike. The
    // end card is laid on afterwards, on the calling thread: frames are
    // compared before it covers them.
    for (const auto j : { 0, 7, 13, 30 })
    {
        SCOPED_TRACE (j);
        auto a = compose (single, s, j);
        const auto b = compose (banded, s, j);
        const auto c = compose (odd, s, j);
        EXPECT_TRUE (samePixels (a, b, a.getBounds()));
        EXPECT_TRUE (samePixels (a, c, a.getBounds()));
        fadeToEndCard (a, s.end, j, s.audioSeconds);
        saveForLooking (a, "full-" + juce::String (j));
    }
}

TEST (MomentComposer, emojisStand76ApartCentredEachTrailingThreeFrames)
{
    const juce::Colour colours[] = { juce::Colour (0xffff0000), juce::Colour (0xff00ff00), juce::Colour (0xff0000ff) };
    const int channels[] = { 2, 1, 0 };

    auto job = plainJob (1.0);
    job.audio.clear(); // the spring rests: every emoji stands on the line y = 590
    job.png = solid (1280, 720, juce::Colours::black);
    job.lit = job.png;
    job.colors = { 0, 0, 0, 0 }; // nothing but the emojis has any colour

    for (const auto count : { 1, 2, 3 })
    {
        SCOPED_TRACE (count);
        job.emojis.clear();
        for (int k = 0; k < count; ++k)
            job.emojis.push_back ({ disc (colours[k], 12.0f), {} });
        const auto s = prepared (job);
        Composer composer (s, 1);
        const auto frame = compose (composer, s, 0);
        for (int k = 0; k < count; ++k)
        {
            const auto centre = centreOf (frame, channels[k], 540, 644);
            EXPECT_NEAR (centre.x, 640 + (k - (count - 1) / 2.0) * 76.0, 0.5) << k;
            EXPECT_NEAR (centre.y, 590.0, 0.5) << k;
        }
    }

    // The view moves right by 10 px a frame: at frame 12 emoji k shows frame 12 - 3k.
    for (int j = 0; j < 31; ++j)
        job.moves.insert (job.moves.end(), { 10.0f * j, 0, 0, 0, 0, 1, 0, 0, 0 });
    const auto s = prepared (job);
    Composer composer (s, 1);
    const auto frame = compose (composer, s, 12);
    saveForLooking (frame, "emojis-trailing");
    for (int k = 0; k < 3; ++k)
        EXPECT_NEAR (centreOf (frame, channels[k], 540, 644).x, 640 + (k - 1) * 76.0 + 10.0 * (12 - 3 * k), 0.5) << k;
}

TEST (MomentComposer, anEmojiNeverSinksIntoTheBand)
{
    auto job = plainJob (1.0);
    job.png = solid (1280, 720, juce::Colours::black);
    job.lit = job.png;
    job.colors = { 0, 0, 0, 0 };
    job.emojis = { { disc (juce::Colour (0xffff0000), 30.0f), {} } };
    for (int j = 0; j < 31; ++j) // the view, and with it the emoji's anchor, pushed far down
        job.moves.insert (job.moves.end(), { 0, 400, 0, 0, 0, 1.2f, 0, 0, 0 });
    const auto s = prepared (job);
    Composer composer (s, 1);

    for (int j = 0; j < 31; j += 3)
    {
        const auto frame = compose (composer, s, j);
        const auto above = centreOf (frame, 2, 0, 644);
        EXPECT_GT (above.y, 560.0) << j; // drawn, low down
        EXPECT_EQ (centreOf (frame, 2, 644, 720).y, -1.0) << j; // and not a trace in the band
    }
}

TEST (MomentComposer, logoFollowsTheViewDampedAboveTheBandAndTheBandIsLaidOver)
{
    auto job = plainJob (1.0);
    job.audio.clear(); // level 0: the logo keeps its size
    job.png = solid (1280, 720, juce::Colours::black);
    job.lit = job.png;
    job.over.clear ({ 100, 50, 40, 20 }, juce::Colour (0xffff0000));  // the logo's top part
    job.over.clear ({ 100, 600, 40, 44 }, juce::Colour (0xff00ff00)); // its lower part, down to the band
    job.over.clear ({ 0, 644, 1280, 76 }, juce::Colour (0x80ffffff)); // the band, half covering
    job.moves = { 100, 50, 0, 0, 0, 1, 0, 0, 0 };
    const auto s = prepared (job);
    Composer composer (s, 1);
    const auto frame = compose (composer, s, 0);
    saveForLooking (frame, "logo-and-band");

    // Moved by a quarter of the view's (100, 50).
    EXPECT_EQ (bytesAt (frame, 125, 63), (Bytes { 0, 0, 255, 255 }));
    EXPECT_EQ (bytesAt (frame, 164, 81), (Bytes { 0, 0, 255, 255 }));
    EXPECT_EQ (bytesAt (frame, 123, 70).r, 0);
    EXPECT_EQ (bytesAt (frame, 125, 61).r, 0);
    EXPECT_EQ (bytesAt (frame, 130, 640), (Bytes { 0, 255, 0, 255 }));
    // The logo stops where the band begins; the band covers the black scene
    // and, left of it, the background half.
    const auto band = bytesAt (s.over, 10, 700);
    ASSERT_EQ (band.a, 128);
    EXPECT_EQ (bytesAt (frame, 130, 650), (Bytes { band.b, band.g, band.r, 255 }));
    const auto covered = [&] (int background, int over) { return (int) std::lround (background * (1.0 - 128.0 / 255.0) + over); };
    EXPECT_EQ (bytesAt (frame, 10, 700), (Bytes { covered (0x1a, band.b), covered (0x1c, band.g), covered (0x1c, band.r), 255 }));
}

TEST (MomentComposer, partyLightsLeaveTheBandAlone)
{
    auto job = everythingJob (1.0);
    job.emojis.clear();
    job.end = {};
    const auto withParty = prepared (job);
    job.party = false;
    const auto without = prepared (job);
    Composer a (withParty, 4);
    Composer b (without, 4);

    for (const auto j : { 0, 3, 12, 18 }) // frame 3 flashes
    {
        SCOPED_TRACE (j);
        const auto lit = compose (a, withParty, j);
        const auto plain = compose (b, without, j);
        EXPECT_TRUE (samePixels (lit, plain, { 0, 644, 1280, 76 }));
        EXPECT_FALSE (samePixels (lit, plain, { 0, 0, 1280, 644 }));
        saveForLooking (lit, "party-" + juce::String (j));
    }
}

TEST (MomentComposer, endCardFadesInOverHalfASecondAfterTheSound)
{
    auto job = plainJob (1.25);
    job.png = waveform (1280, 720, juce::Colour (0xff1c1c1a), juce::Colour (0xff708090));
    job.end = endCard (1280, 720);
    const auto s = prepared (job);
    ASSERT_EQ (s.frameCount, 84);
    Composer composer (s, 1);

    std::map<int, juce::Image> composed, faded;
    for (const auto j : { 37, 45, 52, 53, 60, 83 })
    {
        composed[j] = compose (composer, s, j);
        faded[j] = composed[j].createCopy();
        fadeToEndCard (faded[j], s.end, j, s.audioSeconds);
    }

    // Up to the sound's end nothing changes; frame 45 (1.5 s) is the even blend.
    EXPECT_TRUE (samePixels (faded[37], composed[37], s.end.getBounds()));
    const juce::Image::BitmapData a (composed[45], juce::Image::BitmapData::readOnly);
    const juce::Image::BitmapData e (s.end, juce::Image::BitmapData::readOnly);
    const juce::Image::BitmapData m (faded[45], juce::Image::BitmapData::readOnly);
    int differing = 0;
    for (int y = 0; y < 720; ++y)
        for (int i = 0; i < 1280 * 4; ++i)
        {
            const int da = a.getLinePointer (y)[i], de = e.getLinePointer (y)[i];
            ASSERT_EQ (m.getLinePointer (y)[i], (da + de + 1) / 2) << i / 4 << ", " << y;
            differing += da != de;
        }
    EXPECT_GT (differing, 100000);
    saveForLooking (faded[45], "endcard-half");

    // From 1.75 s on it is the card itself.
    EXPECT_FALSE (samePixels (faded[52], s.end, s.end.getBounds()));
    for (const auto j : { 53, 60, 83 })
        EXPECT_TRUE (samePixels (faded[j], s.end, s.end.getBounds())) << j;

    // A card smaller than the frame covers only its own size.
    const auto small = endCard (640, 360);
    auto frame = composed[60].createCopy();
    fadeToEndCard (frame, small, 60, s.audioSeconds);
    EXPECT_TRUE (samePixels (frame, small, small.getBounds()));
    EXPECT_TRUE (samePixels (frame, composed[60], { 640, 0, 640, 720 }));
    EXPECT_TRUE (samePixels (frame, composed[60], { 0, 360, 1280, 360 }));
}

TEST (MomentComposer, posesThatAreNoNumbersLeaveOnlyTheBackground)
{
    for (const auto bad : { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity() })
    {
        SCOPED_TRACE (bad);
        auto job = plainJob (1.0, 320, 240);
        job.over.clear ({ 20, 20, 40, 20 }, juce::Colours::white); // a logo
        job.emojis = { emoji (juce::Colours::yellow) };
        job.moves = { bad, bad, bad, bad, bad, bad, bad, bad, bad };
        job.colors[0] = 0x123456;
        const auto s = prepared (job);
        Composer composer (s, 1);
        for (const auto j : { 0, 10 })
            EXPECT_TRUE (samePixels (compose (composer, s, j), solid (320, 240, juce::Colour (0xff123456)), { 0, 0, 320, 240 })) << j;
    }
}
