/*
 * Steps envelopes through attack, decay, sustain, release and kill, and checks levels, stage
 * changes and the number of samples each stage takes. Many tests write level and state directly to
 * begin in the middle of a stage. The falling stages multiply the distance to their target by a
 * fixed coefficient per sample and end once that distance is negligible. The last two tests hold
 * the block-wise calls, skip and stepThenAdvance, against single steps on an identical copy.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "engine/blocks/Envelope.h"

namespace
{
Envelope makeEnvelope (float rate, float a, float d, float s, float r)
{
    Envelope env;
    env.setSampleRate (rate);
    env.setTimes (a, d, s, r);
    return env;
}

// Samples stepped until the envelope leaves the given state.
int samplesIn (Envelope& env, int state, int limit = 10'000'000)
{
    // The count includes the step that changes the state. The limit ends the loop for a stage that
    // does not end by itself, such as sustaining, and is then the result.
    int n = 0;
    while (env.state == state && n < limit)
    {
        env.step();
        ++n;
    }
    return n;
}
} // namespace

TEST (Envelope, TimesAreHeldToTheirFloors)
{
    const auto env = makeEnvelope (48000.0f, 0.0f, 0.0f, 0.5f, -1.0f);
    // the floors are float times, so compare to float precision
    EXPECT_NEAR (env.attackStep, 1.0 / 24.0, 1.0e-8);
    // e^-4.6 is about 0.01, so a stage time is the time to fall to 1 %. The 1 ms floor is 48
    // samples at 48 kHz, and the fixed 3 ms of a kill is 144.
    EXPECT_NEAR (env.decayCoefficient, std::exp (-4.6 / 48.0), 1.0e-8);
    EXPECT_NEAR (env.releaseCoefficient, std::exp (-4.6 / 48.0), 1.0e-8);
    EXPECT_NEAR (env.killCoefficient, std::exp (-4.6 / 144.0), 1.0e-8);
    EXPECT_EQ (env.sustain, 0.5f);
}

TEST (Envelope, ZeroAttackRisesLinearlyInHalfAMillisecond)
{
    auto env = makeEnvelope (96000.0f, 0.0f, 1.0f, 0.5f, 1.0f);
    env.start();
    // The 0.5 ms floor is 48 samples at 96 kHz. The loop takes the first 47, leaving the one that
    // should reach the top.
    for (int i = 1; i < 48; ++i)
        ASSERT_NEAR (env.step(), i / 48.0f, 1.0e-6f) << i;
    // 48 steps of 1/48 may sum to just below 1: one more step at most
    const auto rest = samplesIn (env, Envelope::attack, 3);
    EXPECT_LE (rest, 2);
    EXPECT_EQ (env.level, 1.0);
    EXPECT_EQ (env.state, Envelope::decay);
}

TEST (Envelope, DecayFallsToOnePercentInItsTime)
{
    auto env = makeEnvelope (48000.0f, 0.0f, 0.0f, 0.0f, 1.0f);
    env.level = 1.0;
    env.state = Envelope::decay;
    for (int i = 0; i < 48; ++i) // 1 ms floor
        env.step();
    EXPECT_NEAR (env.level, std::exp (-4.6), 1.0e-8);
}

TEST (Envelope, DecayToZeroSustainEndsIdle)
{
    auto env = makeEnvelope (48000.0f, 0.001f, 0.01f, 0.0f, 1.0f);
    env.start();
    samplesIn (env, Envelope::attack);
    samplesIn (env, Envelope::decay);
    EXPECT_EQ (env.state, Envelope::idle);
    // The stage ends on a small remainder, not on exact zero, yet an idle envelope must put out
    // exactly 0.
    EXPECT_LT (env.level, Envelope::endThreshold);
    EXPECT_EQ (env.step(), 0.0f);
}

TEST (Envelope, DecayEndsInSustainAndSustainGlides)
{
    auto env = makeEnvelope (48000.0f, 0.001f, 0.01f, 0.6f, 1.0f);
    env.start();
    samplesIn (env, Envelope::attack);
    samplesIn (env, Envelope::decay);
    EXPECT_EQ (env.state, Envelope::sustaining);
    EXPECT_NEAR (env.level, 0.6, 1.0e-5);

    // A new sustain level while holding is approached by 0.002 of the distance per sample: from
    // 0.6 towards 0.2 the first step moves about -0.0008, which avoids a click.
    env.setTimes (0.001f, 0.01f, 0.2f, 1.0f);
    const auto before = env.level;
    env.step();
    EXPECT_NEAR (env.level, before + (0.2f - before) * 0.002, 1.0e-9);
}

TEST (Envelope, ReleaseAndKillReachIdleInTime)
{
    auto env = makeEnvelope (48000.0f, 0.0f, 0.0f, 1.0f, 0.1f);
    env.level = 1.0;
    env.state = Envelope::sustaining;
    env.startRelease();
    EXPECT_EQ (env.state, Envelope::release);
    // e^-4.6 per 0.1 s: below 3e-6 after about 0.277 s
    const auto released = samplesIn (env, Envelope::release);
    // From 1 down to 3e-6 is a factor of e^-12.72, so 12.72 / 4.6 * 4800 samples gives about
    // 13270.
    EXPECT_NEAR (released, 13'300, 150);

    env.level = 1.0;
    env.state = Envelope::sustaining;
    env.startKill();
    const auto killed = samplesIn (env, Envelope::kill);
    EXPECT_NEAR (killed, 399, 3); // 3 ms per 1 %, so about 8.3 ms to the end
    EXPECT_TRUE (env.isIdle());
}

TEST (Envelope, RetriggerClimbsFromThePresentLevel)
{
    auto env = makeEnvelope (48000.0f, 0.01f, 0.1f, 0.5f, 0.5f);
    env.level = 0.4;
    env.state = Envelope::release;
    env.start();
    EXPECT_EQ (env.state, Envelope::attack);
    // The 10 ms attack adds 1/480 per sample. A restart from zero would drop the level from 0.4 at
    // once and click.
    EXPECT_NEAR (env.step(), 0.4f + 1.0f / 480.0f, 1.0e-7f);
}

TEST (Envelope, StoppingAnIdleEnvelopeLeavesItIdle)
{
    auto env = makeEnvelope (48000.0f, 0.01f, 0.1f, 0.5f, 0.5f);
    // A stop must not move an idle envelope into a falling stage, or it would count as sounding
    // again.
    env.startRelease();
    EXPECT_EQ (env.state, Envelope::idle);
    env.startKill();
    EXPECT_EQ (env.state, Envelope::idle);
    EXPECT_EQ (env.step(), 0.0f);
}

TEST (Envelope, LongDecaysReachTheSustainStage)
{
    // 40 s (5 s modulated eight times longer) at 192 kHz towards a mid sustain level
    auto env = makeEnvelope (192000.0f, 0.001f, 40.0f, 0.5f, 1.0f);
    // Near the end one sample moves the level by only about 2e-12, far below what a float near 0.5
    // can resolve, so the level has to be kept in double precision or the decay would stall.
    env.level = 1.0;
    env.state = Envelope::decay;
    // About 20 million samples are needed, more than the default limit of 10 million.
    const auto samples = samplesIn (env, Envelope::decay, 192000 * 400);
    EXPECT_EQ (env.state, Envelope::sustaining);
    // 0.5 down to 3e-6 at 1 % per 40 s: about 104 s
    EXPECT_NEAR (samples / 192000.0, 40.0 * std::log (0.5 / 3.0e-6) / 4.6, 0.5);
    EXPECT_NEAR (env.level, 0.5, 3.0e-6);
}

TEST (Envelope, DecayPicksUpANewSustainAtOnce)
{
    auto env = makeEnvelope (48000.0f, 0.001f, 1.0f, 0.5f, 1.0f);
    env.level = 0.9;
    env.state = Envelope::decay;
    env.setTimes (0.001f, 1.0f, 0.8f, 1.0f);
    env.step();
    // The distance is measured from the new sustain level, 0.9 - 0.8, and the stage carries on
    // from the present level.
    EXPECT_NEAR (env.level, (0.9 - 0.8f) * env.decayCoefficient + 0.8f, 1.0e-12);
}

TEST (Envelope, SkipFollowsTheStepsThroughEveryStage)
{
    // blocks of 512 through attack, decay into sustain, release to idle, and a kill;
    // skipping lands where stepping does, within rounding, and changes stage on the
    // same sample
    struct Case { const char* name; int startState; double startLevel; float sustain; };
    const Case cases[] = {
        { "attack into decay and sustain", Envelope::attack, 0.0, 0.5f },
        { "decay to zero sustain ends idle", Envelope::decay, 1.0, 0.0f },
        { "release to idle", Envelope::release, 0.7, 0.5f },
        { "kill to idle", Envelope::kill, 0.7, 0.5f },
    };

    for (const auto& c : cases)
    {
        auto stepped = makeEnvelope (96000.0f, 0.02f, 0.1f, c.sustain, 0.05f);
        stepped.state = c.startState;
        stepped.level = c.startLevel;
        // Copied after the stage and level are set, so both start out identical.
        auto skipped = stepped;
        for (int block = 0; block < 300; ++block)
        {
            for (int j = 0; j < 512; ++j)
                stepped.step();
            skipped.skip (512);
            // Checked after every block, so a stage change that falls inside a skipped block must
            // already have been carried out by its end.
            ASSERT_EQ (skipped.state, stepped.state) << c.name << ", block " << block;
            ASSERT_NEAR (skipped.level, stepped.level, 1.0e-9) << c.name << ", block " << block;
        }
        // Release and kill end idle whatever the sustain level is; attack and decay do so only
        // when it is zero.
        EXPECT_EQ (stepped.state, c.sustain > 0.0f && c.startState != Envelope::release && c.startState != Envelope::kill
                                      ? Envelope::sustaining
                                      : Envelope::idle)
            << c.name;
    }
}

TEST (Envelope, StepThenAdvanceIsAStepAndAnAdvanceToTheBit)
{
    // through attack, decay into sustain and release to idle, in chunks of 1 to 4
    auto a = makeEnvelope (96000.0f, 0.002f, 0.01f, 0.4f, 0.005f);
    a.start();
    auto b = a;
    for (int chunk = 0; chunk < 2400; ++chunk)
    {
        // By now about 4000 samples, or 42 ms, have passed, enough for the envelope to have
        // settled in sustain. The remaining 800 chunks, about 21 ms, leave room for the release to
        // end.
        if (chunk == 1600)
        {
            a.startRelease();
            b.startRelease();
        }
        // A chunk of 1 leads to advance (0), which must change nothing.
        const auto n = 1 + chunk % 4;
        const auto first = a.step();
        a.advance (n - 1);
        // Compared exactly, without a tolerance, so both routes must do the same arithmetic in the
        // same order.
        ASSERT_EQ (b.stepThenAdvance (n), first) << "chunk " << chunk;
        ASSERT_EQ (b.level, a.level) << "chunk " << chunk;
        ASSERT_EQ (b.state, a.state) << "chunk " << chunk;
    }
    EXPECT_EQ (a.state, Envelope::idle);
}
