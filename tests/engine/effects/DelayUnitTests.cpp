#include <gtest/gtest.h>

#include "engine/effects/DelayUnit.h"
#include "engine/effects/EffectTestSignals.h"
#include "Parameters.h"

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
    // Settled at 750 samples, asked for 1500 together with a click: the read
    // position glides with a 50 ms time constant, so the click is met where
    // t = 1500 - 750 exp (-t / 2400), near sample 1006, neither at the old
    // delay nor at the new one.
    DelayUnit delay;
    delay.prepare (48000.0, 5.1);
    settle (delay, echoTime, 0.0f);

    StereoSignal s (4000);
    s.left[0] = s.right[0] = 1.0f;
    s.processInBlocks (256, [&] (float* l, float* r, int n) { delay.process (l, r, n, 2.0f * echoTime, 0.0f, 1.0f, 0.0f); });

    EXPECT_EQ (orvo::test::peakOf (s.left, 1, 990), 0.0f);
    EXPECT_GT (orvo::test::peakOf (s.left, 990, 1020), 0.3f);
    EXPECT_EQ (orvo::test::peakOf (s.left, 1020, 4000), 0.0f);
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
