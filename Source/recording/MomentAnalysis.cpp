/*
 * Cuts recorded audio into finished stereo clips and boils audio and control frames down to short
 * lists of peaks, brightness and movement. The functions share no state and leave their inputs
 * unchanged; a mono source feeds both channels. Control frames run at 100 per second, which ties
 * them to sample positions. The range that trimMomentAudio reports can go to sliceMomentFrames, so
 * that the frames match the trimmed sound.
 */
#include "recording/MomentAnalysis.h"

#include <algorithm>
#include <climits>
#include <cmath>

namespace
{
// Linear levels: 0.001 is -60 dB and 0.891 about -1 dB relative to full scale.
constexpr float audibleLevel = 0.001f;
constexpr double levelledPeak = 0.891;

// The whole part of a value that may be out of int's range or not a number
// (which a plain cast would make undefined).
int wholePart (double value) noexcept
{
    // The negated test also catches NaN, for which every ordering comparison is false. NaN becomes
    // 0 and -1e12 becomes INT_MIN.
    if (! (value > (double) INT_MIN))
        return std::isnan (value) ? 0 : INT_MIN;
    if (value >= (double) INT_MAX)
        return INT_MAX;
    return (int) value;
}

// A length in samples: never negative.
int samplesFor (double sampleRate, double seconds) noexcept
{
    return std::max (0, wholePart (sampleRate * seconds));
}

bool usableRate (double sampleRate) noexcept
{
    return sampleRate > 0.0 && std::isfinite (sampleRate);
}

// The source channel that feeds output channel c.
int channelFor (const juce::AudioBuffer<float>& audio, int c) noexcept
{
    // Mono maps both outputs to channel 0. Without channels this would be -1, so callers rule that
    // out first.
    return std::min (c, audio.getNumChannels() - 1);
}

// The larger of the two channels' peaks over [start, start + count).
float peakOf (const juce::AudioBuffer<float>& audio, int start, int count)
{
    // The count is 0 for bins that get no samples when the audio is shorter than the number of
    // bins.
    if (count <= 0 || audio.getNumChannels() == 0 || audio.hasBeenCleared())
        return 0.0f;
    return std::max (audio.getMagnitude (0, start, count), audio.getMagnitude (channelFor (audio, 1), start, count));
}

// Two channels copied from [start, start + length) of the source.
juce::AudioBuffer<float> stereoCopy (const juce::AudioBuffer<float>& source, int start, int length)
{
    // JUCE leaves a new buffer's samples uninitialised, so the path without a copy has to clear
    // them.
    juce::AudioBuffer<float> out (2, length);
    if (source.getNumChannels() == 0 || source.hasBeenCleared())
    {
        out.clear();
        return out;
    }
    for (int c = 0; c < 2; ++c)
        out.copyFrom (c, 0, source, channelFor (source, c), start, length);
    return out;
}

// Sample k of the first n of every channel times gain (k, n).
template <typename Gain>
void shapeStart (juce::AudioBuffer<float>& audio, int n, Gain gain)
{
    // n must not exceed the buffer's length. Callers cap it at half, so the shapes at the two ends
    // never overlap.
    for (int c = 0; c < audio.getNumChannels(); ++c)
    {
        auto* data = audio.getWritePointer (c);
        for (int k = 0; k < n; ++k)
            data[k] *= gain (k, n);
    }
}

// Sample len-1-k of every channel times gain (k, n), for k < n.
template <typename Gain>
void shapeEnd (juce::AudioBuffer<float>& audio, int n, Gain gain)
{
    // k counts inwards from the last sample, so a gain that rises with k becomes a fade to
    // silence.
    const int len = audio.getNumSamples();
    for (int c = 0; c < audio.getNumChannels(); ++c)
    {
        auto* data = audio.getWritePointer (c);
        for (int k = 0; k < n; ++k)
            data[len - 1 - k] *= gain (k, n);
    }
}

// Runs from 0 at the outermost sample to (n - 1) / n, so the sample after the fade continues at
// full level. With n = 0 the loops never call it, which avoids the division by zero.
float linear (int k, int n) noexcept { return (float) k / (float) n; }
// Halfway through this gives 0.25 where linear gives 0.5, so the outer part stays quieter for
// longer.
float squared (int k, int n) noexcept
{
    const float x = (float) k / (float) n;
    return x * x;
}

// One bit per block: whether the audio rises above audibleLevel in it.
std::vector<bool> audibleBlocks (const juce::AudioBuffer<float>& source, int block, int blocks)
{
    std::vector<bool> audible ((size_t) blocks);
    for (int b = 0; b < blocks; ++b)
        audible[(size_t) b] = peakOf (source, b * block, block) > audibleLevel;
    return audible;
}

// ln (f / 150) / ln (40) of the mean frequency over [d, e), or -1 where the
// span holds no energy.
float rawBrightness (const juce::AudioBuffer<float>& audio, double sampleRate, int d, int e)
{
    if (audio.getNumChannels() == 0 || audio.hasBeenCleared())
        return -1.0f;

    double s = 0.0, t = 0.0;
    for (int c = 0; c < 2; ++c)
    {
        const float* x = audio.getReadPointer (channelFor (audio, c));
        // Each step needs the sample before it, so the very first sample is skipped; later spans
        // reach back to the last sample of the span before.
        for (int k = std::max (d, 1); k < e; ++k)
        {
            const double step = (double) x[k] - (double) x[k - 1];
            s += step * step;
            t += (double) x[k] * (double) x[k];
        }
    }
    if (t <= 1.0e-9)
        return -1.0f;
    // For a sine well below the sample rate, the RMS step between samples over the RMS level is
    // about 2 * pi * f / sampleRate. Solving for f gives the frequency without a Fourier
    // transform.
    const double f = std::sqrt (s / t) * sampleRate / (2.0 * juce::MathConstants<double>::pi);
    // A constant offset has energy but no steps, so f is 0 and its logarithm would be minus
    // infinity.
    if (! (f > 0.0))
        return -1.0f;
    // 150 Hz and below give 0, about 949 Hz gives 0.5, and 6000 Hz and above give 1.
    return (float) juce::jlimit (0.0, 1.0, std::log (f / 150.0) / std::log (40.0));
}
} // namespace

//==============================================================================
juce::AudioBuffer<float> trimMomentAudio (const juce::AudioBuffer<float>& source, double sampleRate, double gapSeconds,
                                          juce::Range<int>* rangeOut, float maxGainDb)
{
    // Each early return gives an empty buffer and leaves rangeOut untouched, so a caller must
    // check the buffer before using the range.
    if (source.getNumChannels() == 0 || ! usableRate (sampleRate))
        return {};

    const int numSamples = source.getNumSamples();
    // Blocks of 10 ms, at least one sample long so that the division below is defined.
    const int block = std::max (1, samplesFor (sampleRate, 0.01));
    const int blocks = numSamples / block;
    if (blocks < 2)
        return {};

    // Only whole blocks are examined; a shorter rest at the end of the source is not searched for
    // sound.
    const auto audible = audibleBlocks (source, block, blocks);
    int last = blocks - 1;
    while (last >= 0 && ! audible[(size_t) last])
        --last;
    if (last < 0)
        return {};

    // Walk back over the playing, through silences shorter than the gap.
    const int gapBlocks = wholePart (gapSeconds / 0.01);
    // With a gap of 3 blocks, 2 silent blocks are bridged and the third ends the walk. first moves
    // only onto audible blocks, so silence before the playing is not taken in.
    int first = last;
    int silentRun = 0;
    for (int b = last - 1; b >= 0; --b)
    {
        if (audible[(size_t) b])
        {
            first = b;
            silentRun = 0;
        }
        else if (++silentRun >= gapBlocks)
        {
            break;
        }
    }

    // Keeps 10 ms before the first audible block and 50 ms after the last, as far as the source
    // reaches. The end is summed in 64 bits because it may pass int's range before the limit
    // applies.
    const int start = std::max (0, first * block - samplesFor (sampleRate, 0.01));
    const int end = (int) std::min<juce::int64> ((juce::int64) (last + 1) * block + samplesFor (sampleRate, 0.05), numSamples);
    if (rangeOut != nullptr)
        *rangeOut = { start, std::max (start, end) };

    const int len = end - start;
    auto out = stereoCopy (source, start, len);

    // Brings the peak to levelledPeak, with maxGainDb as the ceiling. A peak of 0.1 asks for a
    // gain of 8.91, but a 12 dB ceiling allows about 3.98. Peaks above 0.891 are turned down.
    const float peak = out.getMagnitude (0, len);
    if (peak > 0.0f)
        out.applyGain ((float) std::min (levelledPeak / peak, std::pow (10.0, maxGainDb / 20.0)));

    // At most 5 ms, and half the clip if that is shorter. The same length serves the end when at
    // least 50 silent blocks (half a second) follow the playing; otherwise the end fades over up
    // to 2 s.
    const int shortFade = std::min (samplesFor (sampleRate, 0.005), len / 2);
    shapeStart (out, shortFade, linear);

    // Playing that stopped well before the capture ended fades quickly; playing
    // the capture cut off fades out slowly.
    if (last < blocks - 50)
        shapeEnd (out, shortFade, linear);
    else
        shapeEnd (out, std::min (samplesFor (sampleRate, 2.0), len / 2), squared);
    return out;
}

juce::AudioBuffer<float> cutMomentRange (const juce::AudioBuffer<float>& source, double sampleRate, int from, int to,
                                         double fadeInSeconds, double fadeOutSeconds)
{
    const int numSamples = source.getNumSamples();
    // Limiting from first and then to against it turns a reversed or outside range into an empty
    // clip.
    const int f = juce::jlimit (0, numSamples, from);
    const int t = juce::jlimit (f, numSamples, to);
    const int len = t - f;

    // Copied before the rate is checked: an unusable rate still returns the audio, just without
    // fades.
    auto out = stereoCopy (source, f, len);
    if (len == 0 || ! usableRate (sampleRate))
        return out;

    // Up to 10 ms against clicks, applied only at an end that lies inside the source, where the
    // cut may fall in the middle of a wave.
    const int edge = std::min (samplesFor (sampleRate, 0.01), len / 2);
    if (f > 0)
        shapeStart (out, edge, linear);
    if (t < numSamples)
        for (int c = 0; c < 2; ++c)
        {
            // Starts at full level: with an edge of 4 the gains are 1, 0.75, 0.5 and 0.25.
            auto* data = out.getWritePointer (c, len - edge);
            for (int k = 0; k < edge; ++k)
                data[k] *= 1.0f - (float) k / (float) edge;
        }

    // The requested fades multiply on top of the edge fades; a length of 0 seconds changes
    // nothing.
    shapeStart (out, std::min (samplesFor (sampleRate, fadeInSeconds), len / 2), squared);
    shapeEnd (out, std::min (samplesFor (sampleRate, fadeOutSeconds), len / 2), squared);
    return out;
}

std::vector<float> peakEnvelope120 (const juce::AudioBuffer<float>& audio)
{
    constexpr int bins = 120;
    // 64 bits, because the bin number times the length can exceed int in a long recording.
    const juce::int64 n = audio.getNumSamples();
    if (n == 0)
        return {};

    std::vector<float> peaks ((size_t) bins);
    for (int b = 0; b < bins; ++b)
    {
        // Each bin ends where the next begins, so every sample falls into exactly one bin.
        const auto u = (int) (b * n / bins);
        const auto v = (int) ((b + 1) * n / bins);
        peaks[(size_t) b] = peakOf (audio, u, v - u);
    }
    return peaks;
}

MomentAnalysis momentAnalysis160 (const juce::AudioBuffer<float>& audio, double sampleRate,
                                  const std::vector<MomentFrame>& frames)
{
    constexpr int bins = MomentAnalysis::numBins;
    MomentAnalysis result;
    const juce::int64 n = audio.getNumSamples();
    if (n == 0 || ! usableRate (sampleRate))
        return result;

    // Every list gets its full size here, so bins without sound or frames stay 0. After the early
    // return above, the result stays as constructed.
    for (auto* list : { &result.left, &result.right, &result.bright, &result.pitch, &result.wheel, &result.pressure })
        list->assign ((size_t) bins, 0.0f);

    // Samples per control frame, 480 at 48000 Hz.
    const double step = sampleRate / 100.0;
    const bool hasAudio = audio.getNumChannels() > 0 && ! audio.hasBeenCleared();
    std::vector<float> raw ((size_t) bins);
    for (int c = 0; c < bins; ++c)
    {
        const auto d = (int) (c * n / bins);
        const auto e = (int) ((c + 1) * n / bins);
        const auto i = (size_t) c;
        if (hasAudio && e > d)
        {
            result.left[i] = audio.getMagnitude (0, d, e - d);
            result.right[i] = audio.getMagnitude (channelFor (audio, 1), d, e - d);
        }
        raw[i] = rawBrightness (audio, sampleRate, d, e);

        // At least one frame per bin, even when bins are shorter than a frame: at 48000 Hz,
        // samples 960 to 1200 give i0 = 2 and i1 = 3.
        const int i0 = wholePart (d / step);
        const int i1 = std::max (i0 + 1, wholePart (e / step));
        float pitch = 0.0f, wheel = 0.0f, pressure = 0.0f;
        for (int k = std::max (0, i0); k < i1 && k < (int) frames.size(); ++k)
        {
            const auto& frame = frames[(size_t) k];
            // The absolute value lets downward bends count as much as upward ones.
            pitch = std::max (pitch, std::abs (frame.get (MomentFrame::pitch)));
            wheel = std::max (wheel, frame.get (MomentFrame::wheel));
            pressure = std::max (pressure, frame.get (MomentFrame::pressure));
        }
        result.pitch[i] = pitch;
        result.wheel[i] = wheel;
        result.pressure[i] = pressure;
    }

    // Looks at every value of every frame, not only the three listed above, and in both
    // directions.
    result.motion = std::any_of (frames.begin(), frames.end(), [] (const MomentFrame& frame)
                                 { return std::any_of (frame.values.begin(), frame.values.end(),
                                                       [] (std::int16_t v) { return std::abs ((int) v) > motionThreshold; }); });

    // Half the absolute brightness, half its place within this moment's span
    // (the middle when the span is too narrow to mean anything).
    float lo = 1.0f, hi = 0.0f;
    // Silent bins hold -1 and must stay out, or they would stretch the span downwards.
    for (float r : raw)
        if (r >= 0.0f)
        {
            lo = std::min (lo, r);
            hi = std::max (hi, r);
        }
    for (size_t i = 0; i < raw.size(); ++i)
    {
        const float r = raw[i];
        if (r < 0.0f)
            continue;
        // In a span from 0.4 to 0.6, a raw 0.6 has place 1 and ends as 0.8.
        const float place = hi - lo > 0.02f ? (r - lo) / (hi - lo) : 0.5f;
        result.bright[i] = 0.5f * r + 0.5f * place;
    }
    return result;
}

std::vector<MomentFrame> sliceMomentFrames (const std::vector<MomentFrame>& frames, juce::Range<int> range,
                                            double sampleRate)
{
    if (! usableRate (sampleRate))
        return {};
    const double step = sampleRate / 100.0;
    const int count = (int) std::min<size_t> (frames.size(), INT_MAX);
    // The start rounds down and the end up, so partly covered frames are kept. At 48000 Hz,
    // samples 1000 to 2000 give frames 2, 3 and 4.
    const int first = juce::jlimit (0, count, wholePart (range.getStart() / step));
    const int last = juce::jlimit (first, count, wholePart (std::ceil (range.getEnd() / step)));
    return { frames.begin() + first, frames.begin() + last };
}

std::vector<VideoFrameFeature> videoFrameFeatures (const std::vector<MomentFrame>& frames, double seconds)
{
    if (! std::isfinite (seconds))
        return {};
    // One entry per thirtieth of a second plus the closing one: 1 s gives 31. The 0.001 keeps a
    // tiny rounding excess from adding another.
    const int count = wholePart (std::ceil (seconds * 30.0 - 0.001)) + 1;
    if (count <= 0)
        return {};

    // Entry v names the frame value averaged into output v, so outputs 9 to 11 come from values 12
    // to 14. The list needs an entry for each of numValues.
    constexpr int meanOf[] = { 0, 1, 2, 3, -1, -1, 6, 7, 8, 12, 13, 14 }; // -1: the maxima of 4 and 5
    const int numFrames = (int) std::min<size_t> (frames.size(), INT_MAX);
    std::vector<VideoFrameFeature> features ((size_t) count);
    for (int i = 0; i < count; ++i)
    {
        // The window is centred on the video frame and shares its bounds with its neighbours: i =
        // 3 covers control frames 8, 9 and 10. Past the last control frame it is empty and the
        // entry keeps its defaults.
        const int lo = std::max (0, wholePart ((i - 0.5) * 100.0 / 30.0));
        const int hi = std::min (wholePart ((i + 0.5) * 100.0 / 30.0), numFrames);
        if (hi <= lo)
            continue;

        std::array<double, VideoFrameFeature::numValues> sums {};
        float shake = 0.0f, flick = 0.0f;
        for (int k = lo; k < hi; ++k)
        {
            const auto& frame = frames[(size_t) k];
            for (size_t v = 0; v < sums.size(); ++v)
                if (meanOf[v] >= 0)
                    sums[v] += frame.get (meanOf[v]);
            shake = std::max (shake, frame.get (4));
            flick = std::max (flick, frame.get (5));
        }

        auto& out = features[(size_t) i].values;
        for (size_t v = 0; v < sums.size(); ++v)
            out[v] = (float) (sums[v] / (hi - lo));
        // Must follow the loop, which has just written 0 into these two places. Maxima keep a
        // short jolt that a mean would flatten.
        out[4] = shake;
        out[5] = flick;
    }
    return features;
}
