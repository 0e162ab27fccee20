#include <gtest/gtest.h>

#include <juce_dsp/juce_dsp.h>

#include "engine/effects/DelayUnit.h"
#include "engine/effects/EffectTestSignals.h"
#include "Parameters.h"

#include <algorithm>
#include <cmath>

using orvo::test::StereoSignal;

namespace
{
// 1/64 s is a whole 750 samples at 48 kHz.
constexpr float echoTime = 1.0f / 64.0f;
constexpr int echoSamples = 750;

void settle (DelayUnit& delay, float time, float feedback)
{
    StereoSignal silence (4800);
    silence.processInBlocks (480, [&] (float* l, float* r, int n) { delay.process (l, r, n, time, feedback, 1.0f, 0.0f); });
}
}

TEST (DelayUnit, FeedbackZeroGivesOneEchoOnTheLeft)
{
    DelayUnit delay;
    delay.prepare (48000.0, 5.1);
    settle (delay, echoTime, 0.0f);

    StereoSignal s (4 * echoSamples);
    s.left[0] = 0.75f;
    s.right[0] = 0.25f;
    const auto input = s;
    s.processInBlocks (256, [&] (float* l, float* r, int n) { delay.process (l, r, n, echoTime, 0.0f, 1.0f, 0.0f); });

    EXPECT_EQ (s.right, input.right);
    EXPECT_EQ (s.left[0], 0.75f);
    EXPECT_FLOAT_EQ (s.left[echoSamples], std::tanh (0.5f));
    for (int i = 1; i < s.size(); ++i)
    {
        if (i != echoSamples)
        {
            ASSERT_EQ (s.left[(size_t) i], 0.0f) << "sample " << i;
        }
    }
}

TEST (DelayUnit, FeedbackBouncesTheEchoToTheRight)
{
    DelayUnit delay;
    delay.prepare (48000.0, 5.1);
    settle (delay, echoTime, 0.5f);

    StereoSignal s (4 * echoSamples);
    s.left[0] = s.right[0] = 0.5f;
    s.processInBlocks (256, [&] (float* l, float* r, int n) { delay.process (l, r, n, echoTime, 0.5f, 1.0f, 0.0f); });

    EXPECT_GT (s.left[echoSamples], 0.4f);
    EXPECT_EQ (orvo::test::peakOf (s.right, 1, 2 * echoSamples), 0.0f);
    EXPECT_GT (orvo::test::peakOf (s.right, 2 * echoSamples, 2 * echoSamples + 40), 0.05f);
    EXPECT_GT (orvo::test::peakOf (s.left, 3 * echoSamples, 3 * echoSamples + 80), 0.01f);
}

TEST (DelayUnit, SyncedTimeCapsAtFiveSecondsBeforeTheModulationFactor)
{
    struct Case { double beats, tempo; float modulation, seconds; };
    const Case cases[] = {
        { 1.0, 120.0, 0.0f, 0.5f },
        { 0.75, 120.0, -1.0f, 0.1875f },
        { 16.0, 40.0, 0.0f, 5.0f },   // 24 s asked, 5 s given
        { 16.0, 40.0, 1.0f, 10.0f },  // the factor applies after the cap
        { 16.0, 40.0, 3.0f, 10.0f },  // the offset is limited to one octave
        { 2.0, 120.0, -2.0f, 0.5f },
    };
    for (const auto& c : cases)
        EXPECT_FLOAT_EQ (DelayUnit::syncedTime (c.beats, c.tempo, c.modulation), c.seconds)
            << c.beats << " beats at " << c.tempo << " with " << c.modulation;
}

TEST (DelayUnit, SyncedTimeFollowsTheDivisionLengths)
{
    const auto wholeNotes = Params::divisionNames.indexOf ("4/1");
    const auto dottedEighth = Params::divisionNames.indexOf ("1/8.");
    ASSERT_GE (wholeNotes, 0);
    ASSERT_GE (dottedEighth, 0);
    EXPECT_FLOAT_EQ (DelayUnit::syncedTime (Params::divisionLength (wholeNotes), 40.0, 0.0f), 5.0f);
    EXPECT_FLOAT_EQ (DelayUnit::syncedTime (Params::divisionLength (dottedEighth), 120.0, 0.0f), 0.375f);
}

TEST (DelayUnit, ATimeChangeGlidesInsteadOfJumping)
{
    // Settled at 750 samples, asked for 1500 together with a click: the aim
    // moves to 1500 over the block and the read position glides after it with
    // a 50 ms time constant, so the click is met near sample 973, neither at
    // the old delay nor at the new one.
    DelayUnit delay;
    delay.prepare (48000.0, 5.1);
    settle (delay, echoTime, 0.0f);

    StereoSignal s (4000);
    s.left[0] = s.right[0] = 1.0f;
    s.processInBlocks (256, [&] (float* l, float* r, int n) { delay.process (l, r, n, 2.0f * echoTime, 0.0f, 1.0f, 0.0f); });

    EXPECT_EQ (orvo::test::peakOf (s.left, 1, 960), 0.0f);
    EXPECT_GT (orvo::test::peakOf (s.left, 960, 985), 0.3f);
    EXPECT_EQ (orvo::test::peakOf (s.left, 985, 4000), 0.0f);
}

TEST (DelayUnit, ALongerTimeNeverPlaysAnEchoTwice)
{
    // Settled at 750 samples, a click is echoed; then the time jumps to 2 s.
    // The delay grows by at most half a sample a sample, so the read runs on,
    // slower, and does not run back over the click to echo it again.
    DelayUnit delay;
    delay.prepare (48000.0, 5.1);
    settle (delay, echoTime, 0.0f);

    StereoSignal s (5 * 48000);
    s.left[0] = s.right[0] = 1.0f;
    int done = 0;
    s.processInBlocks (256, [&] (float* l, float* r, int n) {
        delay.process (l, r, n, done < 1024 ? echoTime : 2.0f, 0.0f, 1.0f, 0.0f);
        done += n;
    });

    EXPECT_GT (orvo::test::peakOf (s.left, echoSamples - 1, echoSamples + 2), 0.4f);
    EXPECT_LT (orvo::test::peakOf (s.left, echoSamples + 2, s.size()), 1.0e-6f);
}

TEST (DelayUnit, TimesBeyondTheLineAreClampedByTheRead)
{
    // A 10 s synced delay is read at the end of the 5.1 s line.
    const int lineEnd = (int) (5.1 * 8000.0) + 6 - 2;
    DelayUnit delay;
    delay.prepare (8000.0, 5.1);
    StereoSignal s (42000);
    s.left[0] = s.right[0] = 1.0f;
    s.processInBlocks (512, [&] (float* l, float* r, int n) { delay.process (l, r, n, 10.0f, 0.0f, 1.0f, 0.0f); });

    // The mix ramp has long settled by then: the echo is the whole tanh (1).
    EXPECT_FLOAT_EQ (s.left[(size_t) lineEnd], std::tanh (1.0f));
    EXPECT_EQ (orvo::test::peakOf (s.left, 1, lineEnd), 0.0f);
}

namespace
{
// The levels in dB of 1024-sample windows (hop 512) of x: the whole window's
// and that of its content above 12 kHz at 48 kHz.
struct WindowLevels
{
    std::vector<double> all, high;
};

WindowLevels windowLevels (const std::vector<float>& x)
{
    constexpr int order = 10, size = 1 << order;
    juce::dsp::FFT fft (order);
    WindowLevels levels;
    std::vector<float> data ((size_t) size * 2);
    const int firstHighBin = (int) (12000.0 / 48000.0 * size);
    for (int start = 0; start + size <= (int) x.size(); start += size / 2)
    {
        std::fill (data.begin(), data.end(), 0.0f);
        for (int i = 0; i < size; ++i)
            data[(size_t) i] = x[(size_t) (start + i)] * (0.5f - 0.5f * std::cos (juce::MathConstants<float>::twoPi * (float) i / size));
        fft.performFrequencyOnlyForwardTransform (data.data());
        double all = 0.0, high = 0.0;
        for (int k = 1; k < size / 2; ++k)
        {
            const double p = (double) data[(size_t) k] * data[(size_t) k];
            all += p;
            if (k >= firstHighBin)
                high += p;
        }
        levels.all.push_back (10.0 * std::log10 (all + 1.0e-30));
        levels.high.push_back (10.0 * std::log10 (high + 1.0e-30));
    }
    return levels;
}
} // namespace

TEST (DelayUnit, TimeAndFeedbackSweptOverTheirRangesStayBoundedWithoutHighBursts)
{
    // A chord of harmonics below 3.5 kHz held for 2 s, then 6 s of silence,
    // while the time swings over its whole range (a route of amount 1 on the
    // delay time, an LFO at 0.5 Hz) and the feedback over its own (2 Hz saw),
    // both once a block as the processor hands them on.
    constexpr double rate = 48000.0;
    constexpr int block = 256, held = 96000, total = 384000;
    const auto range = Params::timeRange (0.4f);
    const auto centre = range.convertTo0to1 (0.375f);

    StereoSignal s (total);
    for (int i = 0; i < held; ++i)
    {
        double x = 0.0;
        for (const double f : { 220.0, 277.2, 329.6 })
            for (int h = 1; f * h < 3500.0; ++h)
                x += std::sin (juce::MathConstants<double>::twoPi * f * h * i / rate) / h;
        const double fade = std::min (1.0, std::min (i, held - i) / 960.0); // 20 ms
        s.left[(size_t) i] = s.right[(size_t) i] = (float) (0.08 * x * fade * fade);
    }

    DelayUnit delay;
    delay.prepare (rate, 5.1);
    int done = 0;
    s.processInBlocks (block, [&] (float* l, float* r, int n) {
        const double t = done / rate;
        const auto lfo = (float) std::sin (juce::MathConstants<double>::twoPi * 0.5 * t);
        const auto saw = (float) (2.0 * (t * 2.0 - std::floor (t * 2.0)) - 1.0);
        const auto time = range.convertFrom0to1 (juce::jlimit (0.0f, 1.0f, centre + lfo));
        const auto feedback = juce::jlimit (0.0f, 0.95f, 0.35f + 0.95f * saw);
        delay.process (l, r, n, time, feedback, 1.0f, 0.0f);
        done += n;
    });

    ASSERT_TRUE (orvo::test::allFinite (s.left) && orvo::test::allFinite (s.right));
    EXPECT_LT (orvo::test::peakOf (s.left), 2.0f);
    EXPECT_LT (orvo::test::peakOf (s.right), 2.0f);

    // The echoes are pitched, but nothing rises above 12 kHz: in every window
    // heard (within 50 dB of the loudest) that band stays 40 dB under the rest.
    // (An unbounded glide runs the read backwards and several times faster
    // than the write, and takes the band up to the level of the rest.)
    for (const auto* channel : { &s.left, &s.right })
    {
        const auto levels = windowLevels (*channel);
        const auto loudest = *std::max_element (levels.all.begin(), levels.all.end());
        for (size_t w = 0; w < levels.all.size(); ++w)
        {
            if (levels.all[w] > loudest - 50.0)
            {
                ASSERT_LT (levels.high[w] - levels.all[w], -40.0)
                    << (channel == &s.left ? "left" : "right") << " at " << (double) w * 512.0 / rate << " s";
            }
        }
    }
}
