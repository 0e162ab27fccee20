/*
 * Checks the steps that turn a recording into a finished moment: trimming to the last playing,
 * cutting a range with fades, and reducing audio and performance frames to short curves for
 * display and video. The inputs are synthetic buffers with known levels, so each expected sample
 * can be worked out by hand. Performance frames last 10 ms, 480 samples at the rate used here, and
 * the tests map them to samples, to the 160 analysis bins and to 30 video frames per second.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "recording/MomentAnalysis.h"

namespace
{
constexpr double rate = 48000.0;
constexpr int block = 480; // 10 ms

// Calls value with the channel first and the sample second, for every sample, so the buffer holds
// no uninitialised data.
juce::AudioBuffer<float> makeBuffer (int channels, int samples, const std::function<float (int, int)>& value)
{
    juce::AudioBuffer<float> b (channels, samples);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < samples; ++i)
            b.setSample (c, i, value (c, i));
    return b;
}

// Level 0.5 inside the given sample spans and quiet (below the audible
// level but not zero) everywhere else.
juce::AudioBuffer<float> bursts (int samples, std::initializer_list<std::pair<int, int>> spans, float quiet = 0.0f)
{
    // Copying an initializer_list does not copy its pairs, so the lambda must not outlive this
    // call; makeBuffer runs it to the end before returning.
    return makeBuffer (2, samples, [spans, quiet] (int, int i)
                       {
                           // Spans are half-open: the sample at to is already quiet.
                           for (auto [from, to] : spans)
                               if (i >= from && i < to)
                                   return 0.5f;
                           return quiet;
                       });
}

// The phase is counted from sample 0 in double precision, so a tone that starts mid-buffer is not
// restarted at phase 0.
float sine (double hz, int i, float amplitude = 0.5f)
{
    return amplitude * (float) std::sin (2.0 * juce::MathConstants<double>::pi * hz * i / rate);
}

MomentFrame frameWith (int index, double q)
{
    MomentFrame f;
    f.set (index, q);
    return f;
}
} // namespace

//==============================================================================
TEST (TrimMomentAudio, NothingPlayedGivesAnEmptyBufferAndLeavesTheRange)
{
    struct Case
    {
        const char* name;
        juce::AudioBuffer<float> source;
    };
    // A new AudioBuffer of this size is uninitialised; clear() zeroes it and also sets JUCE's
    // cleared flag, the state this case is about.
    juce::AudioBuffer<float> clear (2, 48000);
    clear.clear();
    // The first case is loud but only 959 samples long, and the second sits exactly at 0.001,
    // which does not count as above it.
    const Case cases[] = {
        { "under two blocks", bursts (2 * block - 1, { { 0, 2 * block - 1 } }) },
        { "never above 0.001", bursts (48000, {}, 0.001f) },
        { "marked clear", clear },
        { "no channels", juce::AudioBuffer<float>() },
    };
    for (const auto& c : cases)
    {
        // An arbitrary range that must come back untouched, since no kept part was found to
        // report.
        juce::Range<int> range (7, 9);
        const auto out = trimMomentAudio (c.source, rate, 4.0, &range, 12.0f);
        EXPECT_EQ (out.getNumChannels(), 0) << c.name;
        EXPECT_EQ (out.getNumSamples(), 0) << c.name;
        EXPECT_EQ (range, juce::Range<int> (7, 9)) << c.name;
    }
}

TEST (TrimMomentAudio, ASilenceShorterThanTheGapKeepsBothPhrases)
{
    struct Case
    {
        int silentBlocks;
        bool together;
    };
    // The gap passed below is 4.0 s, or 400 blocks, so the two cases lie ten blocks either side of
    // it.
    for (const auto c : { Case { 390, true }, Case { 410, false } }) // 3.9 s and 4.1 s
    {
        const int first = 48000;                                    // 1 s in
        const int second = first + 9600 + c.silentBlocks * block;  // after a 0.2 s phrase
        // Two quiet seconds follow the last phrase, so the kept tail is not limited by the end of
        // the buffer.
        const int total = second + 9600 + 96000;
        const auto source = bursts (total, { { first, first + 9600 }, { second, second + 9600 } });

        juce::Range<int> range;
        const auto out = trimMomentAudio (source, rate, 4.0, &range, 12.0f);
        // The kept part starts one block before its first phrase and ends 2400 samples (50 ms)
        // after the last. With 390 silent blocks that is 47520 to 256800; with 410 the first
        // phrase is dropped and it starts at 253920.
        const int expectedStart = (c.together ? first : second) - block;
        EXPECT_EQ (range, juce::Range<int> (expectedStart, second + 9600 + 2400)) << c.silentBlocks;
        EXPECT_EQ (out.getNumSamples(), range.getLength());
    }
}

TEST (TrimMomentAudio, FadesOutSlowlyOnlyWhenThePlayingRanIntoTheEnd)
{
    // Played to the end: a squared fade of 2 s, or half the length when shorter.
    for (const auto& [seconds, fade] : { std::pair { 3, 72000 }, std::pair { 6, 96000 } })
    {
        const int total = seconds * 48000;
        // Levelling lifts 0.5 to the 0.891 peak, a gain of 1.782 or about 5 dB, well inside the 12
        // dB limit.
        const auto out = trimMomentAudio (bursts (total, { { 0, total } }), rate, 4.0, nullptr, 12.0f);
        ASSERT_EQ (out.getNumSamples(), total);
        for (int k : { fade / 4, fade / 2, fade - 1 })
        {
            // k counts back from the last sample. Halfway through the fade x is 0.5, so the level
            // is a quarter of 0.891, about 0.223.
            const float x = (float) k / (float) fade;
            EXPECT_NEAR (out.getSample (0, total - 1 - k), 0.891f * x * x, 1.0e-5f) << seconds << " s, k " << k;
        }
        // One fade length from the end the level is still full.
        EXPECT_NEAR (out.getSample (1, total - 1 - fade), 0.891f, 1.0e-5f);
        EXPECT_EQ (out.getSample (0, total - 1), 0.0f);
        EXPECT_EQ (out.getSample (1, total - 1), 0.0f);
        // The 5 ms fade-in.
        EXPECT_NEAR (out.getSample (0, 120), 0.891f * 0.5f, 1.0e-5f);
        EXPECT_NEAR (out.getSample (0, 240), 0.891f, 1.0e-5f);
    }

    // Stopped a second before the end: a 5 ms linear fade over the quiet tail.
    const auto out = trimMomentAudio (bursts (3 * 48000, { { 0, 48000 } }, 0.0009f), rate, 4.0, nullptr, 12.0f);
    // The phrase plus its 50 ms tail. The tail's 0.0009 counts as silence yet is not zero, so the
    // short fade can be measured on it.
    const int len = 48000 + 2400;
    ASSERT_EQ (out.getNumSamples(), len);
    // The tail gets the same gain as the phrase: 0.0009 * 1.782 is about 0.0016.
    const float tail = 0.0009f * (0.891f / 0.5f);
    for (int k : { 0, 60, 120, 239 })
        EXPECT_NEAR (out.getSample (0, len - 1 - k), tail * (float) k / 240.0f, 1.0e-7f) << k;
    EXPECT_NEAR (out.getSample (0, len - 1 - 240), tail, 1.0e-7f);
}

TEST (TrimMomentAudio, LevelsTowardsTheTargetWithinTheGainLimit)
{
    struct Case
    {
        float peak;
        float maxGainDb;
        float expected;
    };
    // 12 dB is a factor of 3.98. Lifting 0.05 to 0.891 takes 17.8, about 25 dB, so it needs the 36
    // dB limit.
    const Case cases[] = {
        { 0.05f, 12.0f, 0.05f * 3.98107f }, // about 0.199: the limit holds it back
        { 0.05f, 36.0f, 0.891f },
        { 1.2f, 12.0f, 0.891f },            // lowered, whatever the limit
    };
    for (const auto& c : cases)
    {
        // The right channel is inverted and half as loud, which shows that one gain serves both
        // channels and keeps sign and balance.
        const auto source = makeBuffer (2, 48000, [&] (int ch, int) { return ch == 0 ? c.peak : -c.peak / 2.0f; });
        const auto out = trimMomentAudio (source, rate, 4.0, nullptr, c.maxGainDb);
        EXPECT_NEAR (out.getMagnitude (0, 0, out.getNumSamples()), c.expected, 1.0e-4f) << c.peak;
        // A quarter of the way in lies past the 5 ms fade-in and before the fade-out, which takes
        // the last half of this one-second take.
        EXPECT_NEAR (out.getSample (1, out.getNumSamples() / 4), -c.expected / 2.0f, 1.0e-4f) << c.peak;
    }
}

//==============================================================================
TEST (CutMomentRange, EdgeFadesOnlyInsideTheSourceThenThePageFades)
{
    constexpr double slowRate = 1000.0; // 10 ms = 10 samples
    const auto source = makeBuffer (2, 1000, [] (int, int) { return 1.0f; });

    // The whole source: only the page's squared fades.
    const auto whole = cutMomentRange (source, slowRate, 0, 1000, 0.1, 0.2);
    ASSERT_EQ (whole.getNumSamples(), 1000);
    // The fade-in lasts 100 samples, so sample 50 is at 0.5 squared. The fade-out lasts 200, which
    // gives the same 0.25 at 100 samples from the end.
    EXPECT_FLOAT_EQ (whole.getSample (0, 50), 0.25f);
    EXPECT_FLOAT_EQ (whole.getSample (1, 100), 1.0f);
    EXPECT_FLOAT_EQ (whole.getSample (0, 999 - 100), 0.25f);
    EXPECT_FLOAT_EQ (whole.getSample (1, 999 - 200), 1.0f);
    EXPECT_FLOAT_EQ (whole.getSample (0, 999), 0.0f);

    // A cut inside: 10 ms linear edges, the fade-out stopping short of 0.
    const auto inner = cutMomentRange (source, slowRate, 100, 900, 0.0, 0.0);
    ASSERT_EQ (inner.getNumSamples(), 800);
    // The cut starts at exactly 0 but its last sample is 0.1, as the fade-out runs from 1.0 down
    // in steps of a tenth.
    for (int k = 0; k < 10; ++k)
    {
        EXPECT_FLOAT_EQ (inner.getSample (0, k), k / 10.0f) << k;
        EXPECT_FLOAT_EQ (inner.getSample (1, 790 + k), 1.0f - k / 10.0f) << k;
    }
    EXPECT_FLOAT_EQ (inner.getSample (0, 400), 1.0f);

    // Edges and page fades multiply.
    const auto both = cutMomentRange (source, slowRate, 100, 900, 0.02, 0.0);
    // The page fade lasts 20 samples, so sample 5 gets 0.25 squared, times 0.5 from the linear
    // edge.
    EXPECT_FLOAT_EQ (both.getSample (0, 5), 0.5f * 0.0625f);
}

TEST (CutMomentRange, ClampsTheRangeAndFillsBothChannels)
{
    // Each sample's value tells its index, so a shifted or faded result would show.
    const auto mono = makeBuffer (1, 1000, [] (int, int i) { return (float) i / 1000.0f; });

    // A start after the end gives no samples rather than a swapped range.
    const auto backwards = cutMomentRange (mono, rate, 600, 400, 0.0, 0.0);
    EXPECT_EQ (backwards.getNumSamples(), 0);

    // Clamped to the whole source, the range has no inner edges, so even samples 1 and 999 keep
    // their level.
    const auto out = cutMomentRange (mono, rate, -50, 5000, 0.0, 0.0);
    ASSERT_EQ (out.getNumChannels(), 2);
    ASSERT_EQ (out.getNumSamples(), 1000);
    for (int i : { 0, 1, 500, 999 })
    {
        EXPECT_FLOAT_EQ (out.getSample (0, i), (float) i / 1000.0f);
        EXPECT_FLOAT_EQ (out.getSample (1, i), (float) i / 1000.0f);
    }
}

//==============================================================================
TEST (PeakEnvelope120, OneBinPerSliceAndNoneForNoSamples)
{
    // No samples gives an empty list, not 120 zeros.
    EXPECT_TRUE (peakEnvelope120 (juce::AudioBuffer<float> (2, 0)).empty());

    // 60 samples: every other bin is empty. The right channel is the louder.
    const auto b = makeBuffer (2, 60, [] (int c, int i) { return c == 1 ? -(float) i / 100.0f : 0.0f; });
    // With two bins per sample, sample i falls in bin 2i + 1: sample 1 in bin 3, sample 59 in bin
    // 119. Peaks are absolute values, so the negative right channel counts.
    const auto peaks = peakEnvelope120 (b);
    ASSERT_EQ (peaks.size(), 120u);
    int zeros = 0;
    for (float p : peaks)
        zeros += p == 0.0f ? 1 : 0;
    EXPECT_EQ (zeros, 61); // 60 empty bins, and the bin of sample 0
    EXPECT_FLOAT_EQ (peaks[119], 0.59f);
    EXPECT_FLOAT_EQ (peaks[118], 0.0f);
    EXPECT_FLOAT_EQ (peaks[3], 0.01f);
}

//==============================================================================
TEST (MomentAnalysis160, SilenceIsDarkAndNoSamplesGiveNothing)
{
    // The one frame holds a value, yet without audio there are no curves and no motion either.
    const auto empty = momentAnalysis160 (juce::AudioBuffer<float> (2, 0), rate, { frameWith (0, 0.5) });
    EXPECT_TRUE (empty.left.empty() && empty.right.empty() && empty.bright.empty());
    EXPECT_TRUE (empty.pitch.empty() && empty.wheel.empty() && empty.pressure.empty());
    EXPECT_FALSE (empty.motion);

    // Silence has no mean frequency, but it must still fill all 160 bins with plain zeros.
    const auto silent = momentAnalysis160 (makeBuffer (2, 48000, [] (int, int) { return 0.0f; }), rate, {});
    ASSERT_EQ (silent.bright.size(), 160u);
    for (size_t i = 0; i < 160; ++i)
    {
        EXPECT_EQ (silent.bright[i], 0.0f);
        EXPECT_EQ (silent.left[i], 0.0f);
    }
}

TEST (MomentAnalysis160, BrightnessFollowsTheMeanFrequency)
{
    // A steady 1 kHz sine spans no range of brightness: half of it plus a quarter.
    const auto steady = momentAnalysis160 (makeBuffer (2, 48000, [] (int, int i) { return sine (1000.0, i); }), rate, {});
    // The raw scale is logarithmic, 0 at 150 Hz and 1 at 6000 Hz, 40 times higher. 1 kHz gives
    // about 0.514, so 0.257 + 0.25 = 0.507.
    const float expected = (float) (0.5 * std::log (1000.0 / 150.0) / std::log (40.0) + 0.25);
    for (size_t i = 0; i < 160; ++i)
    {
        EXPECT_NEAR (steady.bright[i], expected, expected * 0.01f) << i;
        EXPECT_NEAR (steady.left[i], 0.5f, 0.01f) << i;
    }

    // Low, then high (whole cycles in every bin): the darkest bin sits at half its raw value, the
    // brightest half a step above half of its own.
    const auto split = momentAnalysis160 (makeBuffer (2, 48000, [] (int, int i)
                                                      { return i < 24000 ? sine (320.0, i) : sine (3200.0, i); }),
                                          rate, {});
    // A bin is 300 samples: two cycles of 320 Hz or twenty of 3200 Hz. The raw values are about
    // 0.205 and 0.830, so the ends come out near 0.103 and 0.915.
    const double low = std::log (320.0 / 150.0) / std::log (40.0);
    const double high = std::log (3200.0 / 150.0) / std::log (40.0);
    EXPECT_NEAR (split.bright[0], 0.5 * low, 0.01);
    EXPECT_NEAR (split.bright[159], 0.5 * high + 0.5, 0.01);
}

TEST (MomentAnalysis160, PerformanceCurvesAndMotionFromTheFrames)
{
    const auto audio = makeBuffer (2, 48000, [] (int, int i) { return sine (440.0, i, 0.2f); });
    // 100 frames of 480 samples cover the audio exactly, while a bin covers 300, so frames and
    // bins do not line up.
    std::vector<MomentFrame> frames (100);
    frames[50].set (MomentFrame::pitch, -0.5); // samples 24000..24480: bins 80 and 81
    frames[10].set (MomentFrame::wheel, -0.3); // never below 0
    frames[99].set (MomentFrame::pressure, 0.75);

    // Every value within +-600 is no movement; one step beyond is.
    std::vector<MomentFrame> still (100);
    // Alternating signs test the limit on both sides, in the stored 16-bit units.
    for (auto& f : still)
        for (size_t v = 0; v < f.values.size(); ++v)
            f.values[v] = (std::int16_t) (v % 2 == 0 ? 600 : -600);
    EXPECT_FALSE (momentAnalysis160 (audio, rate, still).motion);
    // One value in one frame is enough to count as motion.
    still[42].values[3] = 601;
    EXPECT_TRUE (momentAnalysis160 (audio, rate, still).motion);

    const auto a = momentAnalysis160 (audio, rate, frames);
    EXPECT_TRUE (a.motion);
    for (size_t i = 0; i < 160; ++i)
    {
        // Pitch is drawn as a magnitude, so -0.5 shows as 0.5.
        EXPECT_NEAR (a.pitch[i], i == 80 || i == 81 ? 0.5f : 0.0f, 1.0e-4f) << i;
        EXPECT_EQ (a.wheel[i], 0.0f) << i;
        // Bin 158 begins at sample 47400, still in frame 98, so only bin 159 shows the last frame
        // even though frame 99 starts inside bin 158.
        EXPECT_NEAR (a.pressure[i], i == 159 ? 0.75f : 0.0f, 1.0e-4f) << i;
    }
}

//==============================================================================
TEST (SliceMomentFrames, TheFramesThatCoverARange)
{
    // Each frame carries its own index, so a slice shows where it was taken from.
    std::vector<MomentFrame> frames (10);
    for (int i = 0; i < 10; ++i)
        frames[(size_t) i].values[0] = (std::int16_t) i;

    struct Case
    {
        int start, end;
        int first, count;
    };
    // The start rounds down and the end rounds up to whole frames. 961 / 480 falls in frame 2 and
    // 2401 reaches into frame 5, while 2400 stops exactly before it.
    const Case cases[] = {
        { 961, 2401, 2, 4 },   // part of frame 2 up to a sample into frame 5
        { 960, 2400, 2, 3 },
        { -500, 100000, 0, 10 },
        { 6000, 7000, 10, 0 }, // past the frames
    };
    for (const auto& c : cases)
    {
        const auto slice = sliceMomentFrames (frames, { c.start, c.end }, rate);
        // An assert, because the loop below indexes the slice up to the expected count.
        ASSERT_EQ ((int) slice.size(), c.count) << c.start;
        for (int i = 0; i < c.count; ++i)
            EXPECT_EQ (slice[(size_t) i].values[0], c.first + i);
    }
}

//==============================================================================
TEST (VideoFrameFeatures, ThirtyPerSecondFromTheNearbyFrames)
{
    // Both ends are counted: 2 s * 30 + 1 = 61, and a length of 0 still gives one. Missing
    // performance frames do not shorten the list.
    EXPECT_EQ (videoFrameFeatures ({}, 2.0).size(), 61u);
    EXPECT_EQ (videoFrameFeatures ({}, 0.0).size(), 1u);

    std::vector<MomentFrame> frames (6);
    for (int k = 0; k < 6; ++k)
    {
        frames[(size_t) k].set (0, 0.1 * k);         // Tilt X
        frames[(size_t) k].set (4, -0.5);             // Shake never below 0
        frames[(size_t) k].set (5, k == 3 ? 0.8 : 0.1); // Flick's peak
        frames[(size_t) k].set (9, 0.9);              // pitch takes no part
        frames[(size_t) k].set (14, 0.25);            // turn angle
    }
    const auto f = videoFrameFeatures (frames, 0.2);
    // 0.2 s * 30 + 1 = 7 video frames, while the six performance frames last only 60 ms.
    ASSERT_EQ (f.size(), 7u);

    // Video frame 0 covers frame 0; frame 1 frames 1..4; frame 2 frame 5 (and beyond).
    EXPECT_NEAR (f[0].values[0], 0.0f, 1.0e-4f);
    // The mean of frames 1 to 4: (0.1 + 0.2 + 0.3 + 0.4) / 4.
    EXPECT_NEAR (f[1].values[0], 0.25f, 1.0e-4f);
    EXPECT_NEAR (f[2].values[0], 0.5f, 1.0e-4f);
    EXPECT_EQ (f[1].values[4], 0.0f);
    // The peak is kept; a mean over the same four frames would give only 0.275.
    EXPECT_NEAR (f[1].values[5], 0.8f, 1.0e-4f);
    // Input value 14 comes out at index 11, so the two layouts must not be indexed alike.
    EXPECT_NEAR (f[1].values[11], 0.25f, 1.0e-4f);
    // Index 9 is checked too: the 0.9 pitch set above must not leak through.
    for (int v : { 1, 2, 3, 6, 7, 8, 9, 10 })
        EXPECT_EQ (f[1].values[(size_t) v], 0.0f) << v;
    // Video frame 4 lies at 133 ms, past the last performance frame, and falls to 0 instead of
    // holding the last values.
    for (float v : f[4].values)
        EXPECT_EQ (v, 0.0f); // no frames left
}
