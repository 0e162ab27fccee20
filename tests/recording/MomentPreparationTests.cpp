/*
 * Checks the step that turns a Job of pictures and sound into the Settings a video is rendered
 * from. The tests of prepare start from jobOf, a job it accepts, vary parts of it and compare the
 * Settings that come out. They cover refusal, frame size and count, sound rate, picture format and
 * the logo cut from the overlay. The last test calls levelEnvelope directly, with single loud
 * samples whose decay can be worked out by hand.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "recording/MomentPictures.h"
#include "recording/MomentPreparation.h"

using namespace MomentRender;
using namespace momentpictures;

namespace
{
// The overlay starts blank and there is no end card or emoji, so a test that needs one adds it to
// the job.
Job jobOf (double seconds, double rate = 48000.0, int w = 320, int h = 240)
{
    Job job;
    job.audio = tone (seconds, rate, 0.5f);
    job.sampleRate = rate;
    job.png = solid (w, h, juce::Colours::darkblue);
    job.lit = solid (w, h, juce::Colours::orange);
    job.over = blank (w, h);
    return job;
}
} // namespace

TEST (MomentPreparation, refusesJobsThatMakeNoVideo)
{
    struct Case
    {
        const char* what;
        std::function<void (Job&)> change;
    };
    const Case cases[] = {
        { "no png", [] (Job& j) { j.png = {}; } },
        { "no lit", [] (Job& j) { j.lit = {}; } },
        { "no over", [] (Job& j) { j.over = {}; } },
        { "0.05 s of sound", [] (Job& j) { j.audio.setSize (2, 2400); } },
        { "no sound", [] (Job& j) { j.audio.setSize (2, 0); } },
        { "a rate of 0", [] (Job& j) { j.sampleRate = 0.0; } },
        { "a rate that is not a number", [] (Job& j) { j.sampleRate = std::nan (""); } },
        { "a one-pixel-wide picture", [] (Job& j) { j.png = solid (1, 240, juce::Colours::red); } },
    };
    // Each case gets a fresh job, so its one change is the only reason prepare can have to refuse.
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        auto job = jobOf (1.0);
        c.change (job);
        Settings settings;
        EXPECT_FALSE (prepare (job, settings));
    }

    auto job = jobOf (1.0);
    // At 48000 Hz, 0.05 s is 2400 samples and still refused, so 2401 is the shortest sound
    // accepted. The last argument keeps the tone while the buffer shrinks.
    job.audio.setSize (2, 2401, true);
    Settings settings;
    EXPECT_TRUE (prepare (job, settings));
}

TEST (MomentPreparation, sizesAndFramesFollowThePictureAndTheSound)
{
    // An odd size loses one column and one row. Ten seconds at 30 frames a second give 10 x 30 + 1
    // = 301 frames, since both the start and the end have one.
    auto job = jobOf (10.0, 48000.0, 1281, 721);
    Settings plain;
    ASSERT_TRUE (prepare (job, plain));
    EXPECT_EQ (plain.width, 1280);
    EXPECT_EQ (plain.height, 720);
    EXPECT_EQ (plain.frameCount, 301);
    EXPECT_DOUBLE_EQ (plain.audioSeconds, 10.0);
    EXPECT_DOUBLE_EQ (plain.totalSeconds, 10.0);
    EXPECT_EQ (plain.levels.size(), 301u);
    EXPECT_EQ (plain.sound.getNumSamples(), 480000);

    // An end card adds 1.5 s: 11.5 x 30 + 1 = 346 frames, and 1.5 x 48000 = 72000 more samples.
    // audioSeconds goes on counting the moment alone.
    job.end = solid (1280, 720, juce::Colours::white);
    Settings withCard;
    ASSERT_TRUE (prepare (job, withCard));
    EXPECT_EQ (withCard.frameCount, 346);
    EXPECT_DOUBLE_EQ (withCard.audioSeconds, 10.0);
    EXPECT_DOUBLE_EQ (withCard.totalSeconds, 11.5);
    ASSERT_EQ (withCard.sound.getNumSamples(), 480000 + 72000);
    // The moment is kept as it was and the card's time is silent.
    EXPECT_EQ (withCard.sound.getSample (1, 479999), job.audio.getSample (1, 479999));
    EXPECT_EQ (withCard.sound.getMagnitude (480000, 72000), 0.0f);
}

TEST (MomentPreparation, videoRatesStayAndOtherRatesBecome48k)
{
    for (const auto rate : { 44100.0, 48000.0 })
    {
        SCOPED_TRACE (rate);
        const auto job = jobOf (0.5, rate);
        Settings s;
        ASSERT_TRUE (prepare (job, s));
        EXPECT_EQ (s.soundRate, rate);
        EXPECT_EQ (s.sound.getNumSamples(), job.audio.getNumSamples());
        EXPECT_EQ (s.sound.getSample (0, 1234), job.audio.getSample (0, 1234));
    }

    // A ramp stays a ramp under straight-line resampling.
    auto job = jobOf (1.0, 32000.0);
    // The second channel is the first one negated, so swapped or mixed channels would show.
    for (int i = 0; i < 32000; ++i)
    {
        job.audio.setSample (0, i, (float) i / 32000.0f);
        job.audio.setSample (1, i, -(float) i / 32000.0f);
    }
    Settings s;
    ASSERT_TRUE (prepare (job, s));
    EXPECT_EQ (s.soundRate, 48000.0);
    ASSERT_EQ (s.sound.getNumSamples(), 48000);
    // Output sample f reads the source at f x 2 / 3. For f = 1 that is 0.667, between source
    // samples 0 and 1, and on this ramp the value is 0.667 / 32000.
    for (const auto f : { 0, 1, 2, 3, 1001, 47990 })
    {
        SCOPED_TRACE (f);
        EXPECT_NEAR (s.sound.getSample (0, f), f * (32000.0 / 48000.0) / 32000.0, 1e-6);
        EXPECT_NEAR (s.sound.getSample (1, f), -f * (32000.0 / 48000.0) / 32000.0, 1e-6);
    }
    // Past the last source sample the last value holds.
    EXPECT_NEAR (s.sound.getSample (0, 47999), 31999.0 / 32000.0, 1e-6);
    EXPECT_DOUBLE_EQ (s.audioSeconds, 1.0);
}

TEST (MomentPreparation, picturesBecomeSoftwareArgb)
{
    auto job = jobOf (1.0);
    // These pictures start without an alpha channel, and this one has the platform's native type,
    // so prepare has to convert both format and type.
    job.png = juce::Image (juce::Image::RGB, 320, 240, true, juce::NativeImageType());
    job.png.clear (job.png.getBounds(), juce::Colours::green);
    job.emojis.push_back ({ juce::Image (juce::Image::RGB, 192, 192, true), {} });
    Settings s;
    ASSERT_TRUE (prepare (job, s));
    for (const auto* image : { &s.png, &s.lit, &s.over, &s.emojis[0].png })
    {
        EXPECT_EQ (image->getFormat(), juce::Image::ARGB);
        EXPECT_EQ (image->getPixelData()->createType()->getTypeID(), juce::SoftwareImageType().getTypeID());
    }
    // A missing glow is allowed and stays missing.
    EXPECT_TRUE (s.emojis[0].glow.isNull());
    // The bytes come as blue, green, red, alpha, and JUCE's green is 0x008000.
    EXPECT_EQ (bytesAt (s.png, 5, 5), (Bytes { 0, 0x80, 0, 255 }));
}

TEST (MomentPreparation, logoIsTheOverlaysOpaquePartAboveTheBandWithAMargin)
{
    struct Case
    {
        const char* what;
        juce::Rectangle<int> opaque; // in a 320 x 240 overlay; the band starts at row 164
        juce::Rectangle<int> logo;
    };
    // The box grows by 2 pixels on every side and is then cut to the overlay above row 164. The
    // part reaching into the band keeps rows 160 to 163, grows up to row 158 and stops at 164,
    // which leaves a height of 6. With nothing above the band, the logo is one pixel at the
    // origin.
    const Case cases[] = {
        { "inside", { 100, 40, 51, 21 }, { 98, 38, 55, 25 } },
        { "at the top-left corner", { 0, 0, 10, 10 }, { 0, 0, 12, 12 } },
        { "at the right edge and down to the band", { 300, 150, 20, 14 }, { 298, 148, 22, 16 } },
        { "reaching into the band", { 50, 160, 10, 30 }, { 48, 158, 14, 6 } },
        { "only in the band", { 50, 170, 10, 10 }, { 0, 0, 1, 1 } },
        { "nowhere", {}, { 0, 0, 1, 1 } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        auto job = jobOf (1.0);
        // Alpha 1 is the faintest a pixel can be without being transparent, and it already counts
        // for the box.
        job.over.clear (c.opaque, juce::Colour (0x01ffffff));
        Settings s;
        ASSERT_TRUE (prepare (job, s));
        EXPECT_EQ (s.logoX, c.logo.getX());
        EXPECT_EQ (s.logoY, c.logo.getY());
        EXPECT_EQ (s.logo.getWidth(), c.logo.getWidth());
        EXPECT_EQ (s.logo.getHeight(), c.logo.getHeight());
    }

    auto job = jobOf (1.0);
    job.over.clear ({ 100, 40, 51, 21 }, juce::Colours::red);
    Settings s;
    ASSERT_TRUE (prepare (job, s));
    // The logo starts at (98, 38), so the first red pixel, (100, 40) in the overlay, lands at (2,
    // 2) and the margin before it stays transparent.
    EXPECT_EQ (bytesAt (s.logo, 2, 2), (Bytes { 0, 0, 255, 255 }));
    EXPECT_EQ (bytesAt (s.logo, 1, 1).a, 0);
}

TEST (MomentPreparation, levelEnvelopeHoldsPeaksAndDecaysThem)
{
    // The held peak falls by this factor, about 0.891, with each frame.
    const auto decay = std::pow (0.75, 0.4);
    juce::AudioBuffer<float> sound (2, 48000);
    sound.clear();
    // A frame covers 48000 / 30 = 1600 samples around its centre, j x 1600. The sample is negative
    // and on one channel only, so the level must come from magnitudes across both channels.
    sound.setSample (1, 8000, -0.8f); // frame 5: its span is [7200, 8800)

    const auto levels = levelEnvelope (sound, 48000.0, 30);
    ASSERT_EQ (levels.size(), 30u);
    for (int j = 0; j < 5; ++j)
        EXPECT_EQ (levels[(size_t) j], 0.0f);
    for (int j = 5; j < 30; ++j)
        EXPECT_NEAR (levels[(size_t) j], 0.8 * std::pow (decay, j - 5), 1e-6) << j;

    // Too loud: the level stays at 1 while the held peak decays above it.
    sound.setSample (0, 8000, 2.0f);
    const auto loud = levelEnvelope (sound, 48000.0, 30);
    for (int j = 5; j < 30; ++j)
    {
        const auto held = 2.0 * std::pow (decay, j - 5);
        EXPECT_LE (loud[(size_t) j], 1.0f);
        EXPECT_NEAR (loud[(size_t) j], std::min (held, 1.0), 1e-6) << j;
    }
    // Six frames on, the peak is 2 x 0.891^6, about 1.003, and still cut to 1; one frame later it
    // is about 0.894.
    EXPECT_EQ (loud[11], 1.0f);
    EXPECT_LT (loud[12], 1.0f);

    // Frames past the end of the sound have empty spans and only decay.
    const auto past = levelEnvelope (sound, 48000.0, 40);
    EXPECT_NEAR (past[39], 2.0 * std::pow (decay, 34), 1e-6);
}
