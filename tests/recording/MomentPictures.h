#pragma once

#include <cstdlib>
#include <cstdint>

#include <juce_graphics/juce_graphics.h>

#include "recording/MomentRenderJob.h"

// Pictures for the moment video tests, drawn the way the page might draw
// them, and a look at composed frames: with ORVO_FRAME_DIR set, frames are
// written there as PNG files.
namespace momentpictures
{
inline juce::Image blank (int w, int h)
{
    return juce::Image (juce::Image::ARGB, w, h, true, juce::SoftwareImageType());
}

inline juce::Image solid (int w, int h, juce::Colour colour)
{
    auto image = blank (w, h);
    image.clear (image.getBounds(), colour);
    return image;
}

// Opaque pixels of random colour, so that any shift or blur shows.
inline juce::Image noise (int w, int h, int seed)
{
    auto image = blank (w, h);
    juce::Random random (seed);
    juce::Image::BitmapData bitmap (image, juce::Image::BitmapData::writeOnly);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
        {
            auto* p = bitmap.getPixelPointer (x, y);
            p[0] = (std::uint8_t) random.nextInt (256);
            p[1] = (std::uint8_t) random.nextInt (256);
            p[2] = (std::uint8_t) random.nextInt (256);
            p[3] = 255;
        }
    return image;
}

// A waveform scene: bars between x0 and x1 around the glow's row.
inline juce::Image waveform (int w, int h, juce::Colour background, juce::Colour bars)
{
    auto image = solid (w, h, background);
    juce::Graphics g (image);
    g.setColour (bars);
    for (int x = 128; x < 1152 && x < w; x += 8)
    {
        const auto a = std::abs (std::sin (x * 0.013) * std::cos (x * 0.0031)) * 140.0 + 6.0;
        g.fillRect ((float) x, (float) (374 - a), 5.0f, (float) (2 * a));
    }
    g.setColour (bars.withAlpha (0.6f));
    g.setFont (juce::Font (34.0f, juce::Font::bold));
    g.drawText ("my moment", 0, 80, w, 50, juce::Justification::centred);
    return image;
}

// A logo in the top-left corner and a band in the bottom 76 rows.
inline juce::Image overlay (int w, int h)
{
    auto image = blank (w, h);
    juce::Graphics g (image);
    g.setColour (juce::Colour (0xffffe0a0));
    g.fillRoundedRectangle (40.0f, 30.0f, 170.0f, 56.0f, 12.0f);
    g.setColour (juce::Colour (0xff202020));
    g.setFont (juce::Font (36.0f, juce::Font::bold));
    g.drawText ("ORVO", 40, 30, 170, 56, juce::Justification::centred);
    g.setColour (juce::Colour (0xc0101018));
    g.fillRect (0, h - 76, w, 76);
    g.setColour (juce::Colours::white);
    g.setFont (juce::Font (28.0f));
    g.drawText ("LODESTAR21 - Orvo", 0, h - 76, w, 76, juce::Justification::centred);
    return image;
}

inline juce::Image endCard (int w, int h)
{
    auto image = solid (w, h, juce::Colour (0xff2a1f3d));
    juce::Graphics g (image);
    g.setColour (juce::Colour (0xffff9550));
    g.fillEllipse (w / 2.0f - 120.0f, h / 2.0f - 120.0f, 240.0f, 240.0f);
    g.setColour (juce::Colours::white);
    g.setFont (juce::Font (48.0f, juce::Font::bold));
    g.drawText ("the end", 0, h / 2 + 130, w, 60, juce::Justification::centred);
    return image;
}

// A 192 x 192 face about the centre, and its soft glow.
inline MomentRender::Emoji emoji (juce::Colour face)
{
    MomentRender::Emoji e;
    e.png = blank (192, 192);
    {
        juce::Graphics g (e.png);
        g.setColour (face);
        g.fillEllipse (66.0f, 66.0f, 60.0f, 60.0f);
        g.setColour (juce::Colours::black);
        g.fillEllipse (82.0f, 82.0f, 8.0f, 10.0f);
        g.fillEllipse (102.0f, 82.0f, 8.0f, 10.0f);
        g.drawLine (84.0f, 108.0f, 108.0f, 108.0f, 3.0f);
    }
    e.glow = blank (192, 192);
    {
        juce::Graphics g (e.glow);
        g.setGradientFill (juce::ColourGradient (face.withAlpha (0.8f), 96.0f, 96.0f,
                                                 face.withAlpha (0.0f), 96.0f, 10.0f, true));
        g.fillEllipse (6.0f, 6.0f, 180.0f, 180.0f);
    }
    return e;
}

// A disc of one colour about the centre of a 192 x 192 picture.
inline juce::Image disc (juce::Colour colour, float radius)
{
    auto image = blank (192, 192);
    juce::Graphics g (image);
    g.setColour (colour);
    g.fillEllipse (96.0f - radius, 96.0f - radius, 2.0f * radius, 2.0f * radius);
    return image;
}

inline juce::AudioBuffer<float> tone (double seconds, double rate, float amplitude)
{
    juce::AudioBuffer<float> audio (2, (int) std::lround (seconds * rate));
    for (int i = 0; i < audio.getNumSamples(); ++i)
    {
        const auto v = amplitude * (float) std::sin (i * 0.05) * (float) (0.5 + 0.5 * std::sin (i * 0.0003));
        audio.setSample (0, i, v);
        audio.setSample (1, i, -v);
    }
    return audio;
}

// A moment as the page would draw it, with everything on: waveform scene,
// logo and band, end card, three emojis, the light show and moving poses
// that flash now and then.
inline MomentRender::Job everythingJob (double seconds)
{
    MomentRender::Job job;
    job.audio = tone (seconds, 48000.0, 0.6f);
    job.png = waveform (1280, 720, juce::Colour (0xff1c1c1a), juce::Colour (0xff708090));
    job.lit = waveform (1280, 720, juce::Colour (0xff24201c), juce::Colour (0xffffb070));
    job.over = overlay (1280, 720);
    job.end = endCard (1280, 720);
    job.emojis = { emoji (juce::Colour (0xffffd040)), emoji (juce::Colour (0xff60e0ff)), emoji (juce::Colour (0xffff70c0)) };
    job.party = true;
    for (int j = 0; j < (int) (seconds * 30.0) + 60; ++j)
    {
        const auto t = j / 30.0f;
        job.moves.insert (job.moves.end(), { 30 * std::sin (t), 12 * std::cos (1.3f * t), 4 * std::sin (0.7f * t),
                                             14 * std::sin (0.9f * t), -18 * std::sin (0.6f * t), 1 + 0.05f * std::sin (t),
                                             0, 0, j % 40 < 6 ? 0.8f : 0.0f });
    }
    return job;
}

inline void saveForLooking (const juce::Image& frame, const juce::String& name)
{
    const auto* folder = std::getenv ("ORVO_FRAME_DIR");
    if (folder == nullptr)
        return;
    const auto file = juce::File (folder).getChildFile (name + ".png");
    file.deleteFile();
    juce::FileOutputStream out (file);
    if (out.openedOk())
        juce::PNGImageFormat().writeImageToStream (frame, out);
}

inline bool samePixels (const juce::Image& a, const juce::Image& b, juce::Rectangle<int> area)
{
    const juce::Image::BitmapData da (a, juce::Image::BitmapData::readOnly);
    const juce::Image::BitmapData db (b, juce::Image::BitmapData::readOnly);
    for (int y = area.getY(); y < area.getBottom(); ++y)
        if (std::memcmp (da.getPixelPointer (area.getX(), y), db.getPixelPointer (area.getX(), y),
                         (size_t) area.getWidth() * 4) != 0)
            return false;
    return true;
}

// Bytes blue, green, red, alpha of one pixel.
struct Bytes
{
    int b, g, r, a;
    bool operator== (const Bytes& o) const { return b == o.b && g == o.g && r == o.r && a == o.a; }
};

inline Bytes bytesAt (const juce::Image& image, int x, int y)
{
    const juce::Image::BitmapData d (image, juce::Image::BitmapData::readOnly);
    const auto* p = d.getPixelPointer (x, y);
    return { p[0], p[1], p[2], p[3] };
}

inline std::ostream& operator<< (std::ostream& os, const Bytes& p)
{
    return os << "(b " << p.b << ", g " << p.g << ", r " << p.r << ", a " << p.a << ")";
}
} // namespace momentpictures
