/*
 * Turns a job into what a render run needs, or refuses it. The steps depend on their order:
 * pictures are converted before the logo search reads their bytes, the duration check precedes
 * resampling, which needs at least one sample, and the moment's own length is taken before
 * end-card silence lengthens the sound. Frame count and levels come last because both rest on the
 * final sound. After a refusal the settings may be partly filled.
 */
#include "recording/MomentPreparation.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "recording/MomentPixels.h"

namespace MomentRender
{
namespace
{
constexpr double videoRate = 48000.0;
constexpr double endCardSeconds = 1.5;
constexpr double shortestMomentSeconds = 0.05;
constexpr int logoMargin = 2;

void convertPictures (Settings& s)
{
    for (auto* image : { &s.png, &s.lit, &s.over, &s.end })
        *image = toSoftwareArgb (*image);

    for (auto& emoji : s.emojis)
    {
        emoji.png = toSoftwareArgb (emoji.png);
        emoji.glow = toSoftwareArgb (emoji.glow);
    }
}

// The overlay's opaque part above the band, with a small margin.
void cutLogo (Settings& s)
{
    const auto& over = s.over;
    const auto logoRows = over.getHeight() - bandRows;
    // right and bottom are exclusive, and right stays -1 when nothing is found. Visible columns 10
    // to 19 give 10 and 20, which the margin widens to 8 and 22.
    auto left = std::numeric_limits<int>::max(), top = left, right = -1, bottom = -1;

    if (logoRows > 0)
    {
        const juce::Image::BitmapData bitmap (over, juce::Image::BitmapData::readOnly);
        const PixelView view (bitmap);
        for (int y = 0; y < logoRows; ++y)
        {
            const auto* px = view.row (y);
            for (int x = 0; x < view.width; ++x, px += 4)
                if (px[3] != 0)
                {
                    left = std::min (left, x);
                    right = std::max (right, x + 1);
                    top = std::min (top, y);
                    bottom = std::max (bottom, y + 1);
                }
        }
    }

    // Without a visible pixel the logo is the single pixel at (0, 0), so it is still a valid
    // picture.
    auto area = juce::Rectangle<int> (0, 0, 1, 1);
    if (right > 0)
        area = juce::Rectangle<int>::leftTopRightBottom (std::max (left - logoMargin, 0),
                                                         std::max (top - logoMargin, 0),
                                                         std::min (over.getWidth(), right + logoMargin),
                                                         std::min (logoRows, bottom + logoMargin));

    s.logo = over.getClippedImage (area).createCopy();
    s.logoX = area.getX();
    s.logoY = area.getY();
}

// Straight-line resampling to 48000 Hz for rates a video cannot carry.
juce::AudioBuffer<float> resampled (const juce::AudioBuffer<float>& audio, double rate, int length)
{
    const auto n = audio.getNumSamples();
    juce::AudioBuffer<float> out (audio.getNumChannels(), length);

    for (int ch = 0; ch < audio.getNumChannels(); ++ch)
    {
        const auto* s = audio.getReadPointer (ch);
        auto* d = out.getWritePointer (ch);
        for (int f = 0; f < length; ++f)
        {
            // At 32000 Hz, output 2 falls at 1.33, a third of the way from sample 1 to sample 2.
            // Past the last sample both neighbours are the same, so its value is held.
            const auto t = f * rate / videoRate;
            const auto i = std::min ((int) t, n - 1);
            const auto next = std::min (i + 1, n - 1);
            d[f] = (float) (s[i] + (s[next] - s[i]) * (t - i));
        }
    }
    return out;
}

// The sound at the rate the video carries; false when it cannot be had.
bool makeSound (Settings& s)
{
    const auto& audio = s.audio;
    const auto rate = s.sampleRate;

    if (rate == 44100.0 || rate == videoRate)
    {
        s.sound = audio;
        s.soundRate = rate;
        return true;
    }

    // Compared as a double before the cast to int, with room kept for the 72000 samples of an end
    // card.
    const auto length = std::floor (audio.getNumSamples() * videoRate / rate);
    if (! (length <= std::numeric_limits<int>::max() - endCardSeconds * videoRate))
        return false;

    s.sound = resampled (audio, rate, (int) length);
    s.soundRate = videoRate;
    return true;
}
} // namespace

bool prepare (const Job& job, Settings& settings)
{
    // Clears what an earlier run left, so job must not refer to settings itself.
    settings = Settings();
    static_cast<Job&> (settings) = job;
    convertPictures (settings);

    if (settings.png.isNull() || settings.lit.isNull() || settings.over.isNull())
        return false;
    // A picture narrower or lower than two pixels leaves no video to make.
    if (settings.png.getWidth() < 2 || settings.png.getHeight() < 2)
        return false;

    cutLogo (settings);

    // A rate that is no rate is as good as no sound.
    const auto rate = settings.sampleRate;
    if (! (std::isfinite (rate) && rate > 0.0))
        return false;
    if (settings.audio.getNumSamples() / rate <= shortestMomentSeconds)
        return false;

    if (! makeSound (settings))
        return false;

    auto& sound = settings.sound;
    settings.audioSeconds = sound.getNumSamples() / settings.soundRate;
    // Keeps the existing samples and zeroes the added ones.
    if (settings.end.isValid())
        sound.setSize (sound.getNumChannels(), sound.getNumSamples() + (int) (endCardSeconds * settings.soundRate),
                       true, true);

    settings.totalSeconds = sound.getNumSamples() / settings.soundRate;
    settings.width = settings.png.getWidth() & ~1;
    settings.height = settings.png.getHeight() & ~1;
    // Two seconds give ceil (59.999) + 1 = 61 frames, the last at 2.0 s; the 0.001 stops a
    // rounding error from adding another.
    settings.frameCount = (int) std::ceil (settings.totalSeconds * frameRate - 0.001) + 1;
    settings.levels = levelEnvelope (sound, settings.soundRate, settings.frameCount);
    return true;
}

std::vector<float> levelEnvelope (const juce::AudioBuffer<float>& sound, double soundRate, int frameCount)
{
    const auto decay = std::pow (0.75, 0.4);
    const auto n = sound.getNumSamples();
    std::vector<float> levels ((size_t) std::max (frameCount, 0));
    double env = 0.0;

    for (int j = 0; j < frameCount; ++j)
    {
        // Neighbouring windows meet without a gap: at 48000 Hz frame 0 takes samples 0 to 799 and
        // frame 1 takes 800 to 2399. A frame past the end gets an empty window and just decays.
        const auto start = std::max (0, (int) ((j - 0.5) * soundRate / frameRate));
        const auto end = std::min ((int) ((j + 0.5) * soundRate / frameRate), n);
        float peak = 0.0f;
        for (int ch = 0; ch < sound.getNumChannels() && end > start; ++ch)
            peak = std::max (peak, sound.getMagnitude (ch, start, end - start));

        // Limited only on output: a peak of 1.2 followed by silence runs 1.2, 1.07, 0.95, so the
        // level stays at 1 for two frames.
        env = std::max (env * decay, (double) peak);
        levels[(size_t) j] = (float) std::min (env, 1.0);
    }
    return levels;
}
} // namespace MomentRender
