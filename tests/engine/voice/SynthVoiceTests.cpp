/*
 * Drives one SynthVoice through a VoiceRig and compares the figures it works out with values
 * calculated by hand, for velocity, glide, note stops and modulation. The usual order is to set
 * parameters and controls, start a note, render some samples and then read the voice's own fields.
 * The step figures, the plan and the last sources and destinations are read after a render,
 * because rendering brings them up to date. Tests that compare two rigs make both deterministic
 * before the note starts, so that exact equality can be asked for. Fresh rigs keep one case's
 * envelopes and smoothers out of the next.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "Parameters.h"
#include "engine/voice/ModMatrix.h"
#include "engine/voice/VoiceRig.h"

using orvo::test::VoiceRig;

namespace
{
// Must equal the default render rate of VoiceRig: the tests turn seconds into sample counts with
// it, and per-sample envelope figures back into seconds.
constexpr double rate = 96000.0;

// Starts a note on a new rig for each call, so the result depends on the curve and the velocity
// alone. The voice shapes the velocity at note-on, so no rendering is needed.
float shapedVelocity (float curve, float velocity)
{
    VoiceRig rig;
    rig.set ("velCurve", curve);
    rig.noteOn (60, velocity);
    return rig.voice->shapedVelocity;
}
} // namespace

TEST (SynthVoiceVelocity, CurveEndsAndShapes)
{
    struct Case { float curve, velocity, expected; };
    // The rows fit a power of 1 + 2 * curve for curves from 0 up: curve 0.5 squares, so 0.5 gives
    // 0.25, and curve 1 cubes, so 0.5 gives 0.125. At -1 the power is 1/3, so 0.125 gives 0.5. The
    // ends 0 and 1 must stay put whatever the curve.
    const Case cases[] = {
        { 0.0f, 0.5f, 0.5f },              // linear
        { 1.0f, 0.5f, 0.125f },            // cubed
        { -1.0f, 0.125f, 0.5f },           // cube root
        { 0.5f, 0.5f, 0.25f },             // squared
        { 1.0f, 1.0f, 1.0f }, { -1.0f, 1.0f, 1.0f }, { 0.0f, 1.0f, 1.0f },
        { 1.0f, 0.0f, 0.0f }, { -1.0f, 0.0f, 0.0f },
    };

    for (const auto& c : cases)
        EXPECT_NEAR (shapedVelocity (c.curve, c.velocity), c.expected, 1.0e-5f) << "curve " << c.curve << " velocity " << c.velocity;
}

TEST (SynthVoiceVelocity, GainFollowsVolumeAmountAndUnison)
{
    VoiceRig rig;
    rig.set ("velAmp", 1.0f);
    // At full velocity amount the gain is 0.3 times the shaped velocity: 0.3 * 0.5 = 0.15.
    rig.noteOn (60, 0.5f);
    EXPECT_NEAR (rig.voice->velocityGain, 0.15f, 1.0e-6f);

    // The changed amount reaches the gain through the next setVelocity call. With the amount at 0,
    // the same velocity of 0.5 yields the full 0.3.
    rig.set ("velAmp", 0.0f);
    rig.voice->setVelocity (0.5f);
    EXPECT_NEAR (rig.voice->velocityGain, 0.3f, 1.0e-6f); // velocity no longer matters

    const auto single = rig.voice->velocityGain;
    // The gain falls with the square root of the unison count, which keeps the summed power of a
    // stack level: four voices get 1 / sqrt (4), half of the single gain.
    rig.voice->unisonCount = 4;
    rig.voice->setVelocity (0.5f);
    EXPECT_NEAR (rig.voice->velocityGain, single / 2.0f, 1.0e-6f);
}

TEST (SynthVoiceGlide, FreshLegatoNoteDoesNotGlideButATiedOneDoes)
{
    VoiceRig rig;
    rig.set ("voiceMode", 2.0f); // Legato
    rig.set ("glide", 0.1f);
    // Pretends that a note 48 came before, so there is a pitch to glide from; the fresh note below
    // must ignore it and start at 60.
    rig.controls.lastNote = 48;
    rig.controls.glidePitch = 48.0;

    rig.noteOn (60);
    EXPECT_DOUBLE_EQ (rig.voice->currentPitch, 60.0);
    EXPECT_EQ (rig.controls.lastNote, 60);
    EXPECT_DOUBLE_EQ (rig.controls.glidePitch, 60.0);

    // A tied note goes through retune rather than a new note-on. It moves the target at once,
    // while the current pitch stays at 60 until samples are rendered.
    rig.voice->retune (72, 1.0f, false);
    EXPECT_DOUBLE_EQ (rig.voice->targetPitch, 72.0);
    EXPECT_DOUBLE_EQ (rig.voice->currentPitch, 60.0);

    // Half the glide time leaves exp (-1.5), about 22 %, of the 12 semitones, so the pitch is near
    // 69.3. The wide bounds only check that it is under way and not yet there.
    rig.render ((int) (0.05 * rate));
    EXPECT_GT (rig.voice->currentPitch, 61.0);
    EXPECT_LT (rig.voice->currentPitch, 71.0);

    // 95 % of the way in the glide time
    rig.render ((int) (0.05 * rate));
    // After the full 0.1 s the rest is exp (-3), about 5 %: 12 * 0.0498 = 0.6 semitones short, so
    // about 71.4.
    EXPECT_NEAR (rig.voice->currentPitch, 72.0 - 12.0 * std::exp (-3.0), 0.05);
}

TEST (SynthVoiceGlide, PolyNoteGlidesFromThePreviousNoteAndRetuneWithoutGlideJumps)
{
    VoiceRig rig;
    // The voice mode stays at its default here. Unlike the fresh legato note, this one starts at
    // the previous pitch of 48 even though no note is held.
    rig.set ("glide", 0.1f);
    rig.controls.lastNote = 48;
    rig.controls.glidePitch = 48.0;
    rig.noteOn (60);
    EXPECT_DOUBLE_EQ (rig.voice->currentPitch, 48.0);

    // With a glide time of 0 retune sets the current pitch itself, so the new value is there
    // before any sample is rendered.
    rig.set ("glide", 0.0f);
    rig.voice->retune (67, 1.0f, false);
    EXPECT_DOUBLE_EQ (rig.voice->currentPitch, 67.0);
}

TEST (SynthVoiceNotes, TuningOffsetIsReadForTheNoteHeldToTheKeyRange)
{
    VoiceRig rig;
    rig.controls.tuningOffset[127] = 0.25f;
    rig.controls.tuningOffset[0] = -0.5f;
    // Only the table lookup is held to 0..127, not the note: 130 reads the offset of key 127 and
    // gives 130 + 0.25, and -3 reads that of key 0 and gives -3 - 0.5. An unclamped index would
    // read outside the table.
    rig.voice->retune (130, 1.0f, false);
    EXPECT_DOUBLE_EQ (rig.voice->targetPitch, 130.25);
    rig.voice->retune (-3, 1.0f, false);
    EXPECT_DOUBLE_EQ (rig.voice->targetPitch, -3.5);
}

TEST (SynthVoiceNotes, StopWithoutTailOffFreesTheVoiceAndFadesIn3ms)
{
    VoiceRig rig;
    rig.noteOn (60);
    rig.render (2048);
    ASSERT_TRUE (rig.voice->isVoiceActive());

    // The voice gives up its note at once, so the synthesiser may reuse it, while the amplifier
    // envelope still has its short fade to play.
    rig.voice->stopNote (0.0f, false);
    EXPECT_FALSE (rig.voice->isVoiceActive());
    EXPECT_EQ (rig.voice->getCurrentlyPlayingNote(), -1);
    EXPECT_EQ (rig.voice->ampEnv.state, Envelope::kill);
    EXPECT_NE (rig.voice->filterEnv.state, Envelope::release); // the others are left alone

    // Waits 1152 samples, four times the fade of 288. The rig renders the voice directly, so the
    // fade runs on although the voice no longer counts as active.
    rig.render ((int) (0.012 * rate));
    EXPECT_TRUE (rig.voice->ampEnv.isIdle());

    // stopped while its amplifier is idle: nothing starts moving
    VoiceRig fresh;
    fresh.voice->stopNote (0.0f, false);
    fresh.render (64);
    for (auto* env : { &fresh.voice->ampEnv, &fresh.voice->filterEnv, &fresh.voice->modEnv1, &fresh.voice->modEnv2 })
        EXPECT_TRUE (env->isIdle());
    EXPECT_FALSE (fresh.voice->isVoiceActive());
}

TEST (SynthVoiceNotes, StopWithTailOffKeepsTheNoteUntilTheReleaseEnds)
{
    VoiceRig rig;
    rig.set ("release", 0.01f);
    rig.noteOn (60);
    rig.render (2048);

    rig.voice->stopNote (1.0f, true);
    EXPECT_TRUE (rig.voice->isVoiceActive());
    // An envelope may already be idle when the stop arrives, so both states are accepted; what
    // must not happen is one still in attack, decay or sustain.
    for (auto* env : { &rig.voice->ampEnv, &rig.voice->filterEnv, &rig.voice->modEnv1, &rig.voice->modEnv2 })
        EXPECT_TRUE (env->state == Envelope::release || env->isIdle());

    // Five release times. Since a release falls by exp (-4.6), to about 1 %, in its set time, this
    // is long enough for the level to reach the point where the voice frees itself.
    rig.render ((int) (0.05 * rate));
    EXPECT_FALSE (rig.voice->isVoiceActive());
    EXPECT_TRUE (rig.voice->ampEnv.isIdle());
}

TEST (SynthVoiceNotes, PhasesResetOnlyFromSilence)
{
    VoiceRig rig;
    rig.noteOn (60);
    rig.render (512);
    // A marker value: if the phase still reads 0.123 after the next note-on, nothing has reset it.
    rig.voice->oscillators[0].phase = 0.123;
    const auto level = rig.voice->ampEnv.getLevel();

    // re-struck while sounding: phases kept, the envelope climbs from where it was
    rig.noteOn (60);
    // The synthesiser has a single voice, so the second note-on stops it and starts it again with
    // no sample rendered in between. A phase reset or a level jump here would be heard as a click.
    EXPECT_DOUBLE_EQ (rig.voice->oscillators[0].phase, 0.123);
    EXPECT_EQ (rig.voice->ampEnv.state, Envelope::attack);
    EXPECT_FLOAT_EQ (rig.voice->ampEnv.getLevel(), level);

    // 4096 samples are far longer than the 3 ms fade, so the next note starts from silence and
    // takes the other path: new phases, no current wave and a pending snap of the smoothers.
    rig.voice->stopNote (0.0f, false);
    rig.render (4096);
    ASSERT_TRUE (rig.voice->ampEnv.isIdle());

    rig.noteOn (62);
    EXPECT_NE (rig.voice->oscillators[0].phase, 0.123);
    EXPECT_EQ (rig.voice->oscillators[0].currentWave, -1);
    EXPECT_TRUE (rig.voice->snapPending);
}

TEST (SynthVoiceNotes, FirstBlockAfterASilentStartUsesTheTargets)
{
    VoiceRig rig;
    rig.set ("mix1", 0.37f);
    rig.noteOn (60);
    // Four samples are too few for a smoother to glide to 0.37, so an exact match shows that the
    // first block jumped to the target. Doing so also clears the pending snap, and later blocks
    // smooth as usual.
    rig.render (4);
    EXPECT_FLOAT_EQ (rig.voice->smoothers[SynthVoice::level1], 0.37f);
    EXPECT_FALSE (rig.voice->snapPending);
}

//==============================================================================
TEST (SynthVoiceModulation, ViaMapMatchesTheViaNames)
{
    for (int v = 0; v < Params::viaSourceNames.size(); ++v)
    {
        // The via list has its own order, so an index in it has to be translated to the modulation
        // source of the same name. Entry 0 is "-" in both lists and stays 0.
        const auto expected = v == 0 ? 0 : Params::modSourceNames.indexOf (Params::viaSourceNames[v]);
        EXPECT_EQ (viaSource (v), expected) << Params::viaSourceNames[v];
    }

    // Indices outside the list are held to its ends: -4 becomes 0, and 99 becomes 37, the last of
    // 38 entries, which has the same place in both lists.
    EXPECT_EQ (viaSource (-4), 0);
    EXPECT_EQ (viaSource (99), 37);
}

TEST (SynthVoiceModulation, ViaScalesARouteAndEmptyRoutesDoNothing)
{
    // An expected value below 0 means that the value is not checked, as for the row whose via is
    // an LFO and so changes with time. What that row checks is lfoUsed.
    struct Case { int source; float amount; int via; float wheel; float expected; bool lfoUsed; };
    const Case cases[] = {
        { ModSource::macro1, 0.5f, 0, 0.0f, 0.5f, false },  // via "-": source * amount
        { ModSource::macro1, 0.5f, 1, 0.0f, 0.0f, false },  // via Mod Wheel at 0
        { ModSource::macro1, 0.5f, 1, 0.5f, 0.25f, false }, // via Mod Wheel at 0.5
        { ModSource::lfo1, 0.0f, 0, 0.0f, 0.0f, false },    // amount 0: not a route
        { ModSource::none, 0.5f, 0, 0.0f, 0.0f, false },    // source "-": not a route
        { ModSource::macro1, 0.5f, 10, 0.0f, -1.0f, true },  // via LFO 1 marks it used
    };

    for (const auto& c : cases)
    {
        VoiceRig rig;
        rig.set ("macro1", 1.0f);
        rig.controls.modWheel = c.wheel;
        rig.route (3, c.source, ModDestination::firstEffect, c.amount, c.via);
        rig.makeDeterministic();
        rig.noteOn (60);
        rig.render (64);

        // The plan marks an LFO as used when a live route reads it, as source or as via. An LFO
        // route of amount 0 must not mark it.
        EXPECT_EQ (rig.voice->plan.lfoUsed[0], c.lfoUsed) << "source " << c.source << " via " << c.via;
        if (c.expected >= 0.0f)
        {
            EXPECT_NEAR (rig.voice->lastDestinations[ModDestination::firstEffect], c.expected, 1.0e-4f)
                << "source " << c.source << " via " << c.via;
        }
    }
}

TEST (SynthVoiceModulation, EnvelopeTimesScaleByEightAtMost)
{
    // The factor is 2^(3 * sum), with the sum of the routes held to -1..1. Wheel 0.1 at amount 1
    // gives 2^0.3, about 1.23; three routes of -1 add up to -3, are held to -1 and give 1/8.
    struct Case { float wheel; int routes; float amount; double factor; };
    const Case cases[] = {
        { 1.0f, 1, 1.0f, 8.0 },
        { 0.1f, 1, 1.0f, std::exp2 (0.3) },
        { 1.0f, 1, -1.0f, 1.0 / 8.0 },
        { 1.0f, 1, -0.5f, std::exp2 (-1.5) },
        { 1.0f, 2, 1.0f, 8.0 },   // a sum of 2 is held to 2^3
        { 1.0f, 3, -1.0f, 1.0 / 8.0 },
        { 0.0f, 1, 1.0f, 1.0 },
    };
    const int destinations[] = { ModDestination::ampAttack, ModDestination::ampDecay, ModDestination::ampRelease,
                                 ModDestination::filterAttack, ModDestination::filterDecay, ModDestination::filterRelease };

    for (const auto& c : cases)
    {
        for (const auto d : destinations)
        {
            VoiceRig rig;
            rig.controls.modWheel = c.wheel;
            for (int r = 0; r < c.routes; ++r)
                rig.route (2 + r, ModSource::modWheel, d, c.amount);
            rig.noteOn (60);
            rig.render (8);

            const auto& amp = rig.voice->ampEnv;
            const auto& fil = rig.voice->filterEnv;
            const double fs = rate;
            // seconds back from each stage's per-sample figures
            const double times[] = {
                1.0 / (fs * amp.attackStep), -4.6 / (fs * std::log (amp.decayCoefficient)),
                -4.6 / (fs * std::log (amp.releaseCoefficient)), 1.0 / (fs * fil.attackStep),
                -4.6 / (fs * std::log (fil.decayCoefficient)), -4.6 / (fs * std::log (fil.releaseCoefficient)),
            };
            const double bases[] = { 0.005, 0.3, 0.3, 0.005, 0.4, 0.4 };
            // Relies on the six envelope destinations being numbered in a row in the same order as
            // the times and bases. The other five stages are checked too and must keep their base
            // time.
            const auto index = (size_t) (d - ModDestination::ampAttack);
            for (size_t i = 0; i < 6; ++i)
            {
                const auto expected = bases[i] * (i == index ? c.factor : 1.0);
                EXPECT_NEAR (times[i], expected, expected * 1.0e-3) << "destination " << d << " stage " << i;
            }
        }
    }
}

TEST (SynthVoiceModulation, AttackLimitCapsTheAmpAttack)
{
    VoiceRig rig;
    rig.set ("attack", 2.0f);
    // The limit is a time in seconds: the 2 s attack is cut to 0.05 s.
    rig.controls.modulationInputs[VoiceControls::attackLimitInput] = 0.05f;
    rig.noteOn (60);
    rig.render (8);
    EXPECT_NEAR (1.0 / (rate * rig.voice->ampEnv.attackStep), 0.05, 1.0e-6);
}

namespace
{
// Upward zero crossings of LFO 1 over the given seconds, read from the published
// sources after each 48-sample block.
int lfoCycles (VoiceRig& rig, double seconds)
{
    // The route is there to make the LFO run and be published. It goes to a master-chain
    // destination so that the sound of the voice stays the same.
    rig.route (2, ModSource::lfo1, ModDestination::firstEffect, 1.0f);
    rig.makeDeterministic();
    rig.noteOn (60);
    int crossings = 0;
    auto previous = 0.0f;
    // 2000 blocks a second, so 5 s are 10000 readings, far more than needed to catch each crossing
    // of the slow LFOs tested here.
    const auto blocks = (int) (seconds * rate / 48.0);
    for (int b = 0; b < blocks; ++b)
    {
        rig.render (48, 48);
        const auto value = rig.voice->lastSources[ModSource::lfo1];
        // The strict test on the previous value keeps the start at 0 from counting as a crossing.
        if (previous < 0.0f && value >= 0.0f)
            ++crossings;
        previous = value;
    }
    return crossings;
}
} // namespace

TEST (SynthVoiceModulation, LfoRatesFreeAndTempoSynced)
{
    // The synced rows also set a free rate of 5 Hz, which would give 25 cycles in 5 s, so reading
    // the wrong setting shows up. The count may be off by one because a run can end inside a
    // cycle: 0.5 Hz makes 2.5 cycles.
    struct Case { bool synced; float rateHz; int division; double tempo; int cycles; };
    const Case cases[] = {
        { true, 5.0f, 5, 120.0, 10 },  // 1/4 at 120 BPM: 2 Hz
        { true, 5.0f, 2, 120.0, 2 },   // 1/1: 0.5 Hz
        { true, 5.0f, 8, 90.0, 15 },   // 1/8 at 90 BPM: 3 Hz
        { false, 3.0f, 5, 120.0, 15 }, // free at 3 Hz
    };

    for (const auto& c : cases)
    {
        VoiceRig rig;
        rig.set ("lfo1Bpm", c.synced ? 1.0f : 0.0f);
        rig.set ("lfo1Div", (float) c.division);
        rig.set ("lfo1Rate", c.rateHz);
        rig.controls.tempo = c.tempo;
        EXPECT_NEAR (lfoCycles (rig, 5.0), c.cycles, 1) << "division " << c.division << " tempo " << c.tempo;
    }
}

TEST (SynthVoiceModulation, SyncedLfoIncrementIsExact)
{
    VoiceRig rig;
    rig.set ("lfo1Bpm", 1.0f);
    rig.set ("lfo1Div", 5.0f); // "1/4"
    rig.noteOn (60);
    rig.render (4);
    // The increment is in cycles per control interval, so multiplying by the intervals per second
    // gives Hz. One beat at the default tempo must give 2 Hz exactly, without rounding that would
    // drift against the beat.
    EXPECT_DOUBLE_EQ (rig.voice->plan.lfoIncrement[0] * rate / SynthVoice::controlInterval, 2.0);
}

TEST (SynthVoiceModulation, LfoFadesInOverItsFadeTime)
{
    VoiceRig rig;
    rig.set ("lfo1Shape", 3.0f); // square
    // One half of this square lasts 25 s, so it stays at its top for the whole test and the
    // published value is the fade itself: 0.25 after 0.25 s, 0.5 after 0.5 s, and 1 from 1 s on.
    rig.set ("lfo1Rate", 0.02f);
    rig.set ("lfo1Fade", 1.0f);
    rig.route (2, ModSource::lfo1, ModDestination::firstEffect, 1.0f);
    rig.makeDeterministic();
    rig.noteOn (60);

    rig.render ((int) (0.25 * rate), 256);
    EXPECT_NEAR (rig.voice->lastSources[ModSource::lfo1], 0.25f, 0.01f);
    rig.render ((int) (0.25 * rate), 256);
    EXPECT_NEAR (rig.voice->lastSources[ModSource::lfo1], 0.5f, 0.01f);
    rig.render ((int) (0.75 * rate), 256);
    EXPECT_NEAR (rig.voice->lastSources[ModSource::lfo1], 1.0f, 0.01f);
}

//==============================================================================
namespace
{
using Probe = double (*) (const SynthVoice&);

double cutoffOf (const SynthVoice& v, int f) { return v.step.cutoff[(size_t) f]; }
// Gives the time constant, without the 4.6 used for the set times above. The probes only ask
// whether a time grew, so a fixed factor makes no difference.
double stageTime (double perSample) { return -1.0 / (rate * std::log (perSample)); }

// Ties a destination to the source that feeds it and to a probe that reads one figure after the
// render. Times are probed as durations, not as steps or coefficients, so that a raise means a
// larger number.
struct DestinationCase
{
    int destination;
    int source;
    Probe probe; // a value the destination should raise; null for the master-chain ones
};

// Every voice destination with a figure it raises, each fed by a different source.
const DestinationCase destinationCases[] = {
    { 0, ModSource::modWheel, [] (const SynthVoice& v) { return v.step.increment[0] + v.step.increment[1] + v.step.increment[2]; } },
    { 1, ModSource::macro1, [] (const SynthVoice& v) { return v.step.increment[0]; } },
    { 2, ModSource::macro1 + 1, [] (const SynthVoice& v) { return v.step.increment[1]; } },
    { 3, ModSource::macro1 + 2, [] (const SynthVoice& v) { return v.step.increment[2]; } },
    { 4, ModSource::velocity, [] (const SynthVoice& v) { return (double) v.step.centreWidth; } },
    { 5, ModSource::aftertouch, [] (const SynthVoice& v) { return (double) v.step.fm12Depth; } },
    { 6, ModSource::slide, [] (const SynthVoice& v) { return (double) v.step.fm23Depth; } },
    { 7, ModSource::key, [] (const SynthVoice& v) { return cutoffOf (v, 0) + cutoffOf (v, 1) + cutoffOf (v, 2); } },
    { 8, ModSource::macro1 + 3, [] (const SynthVoice& v) { return cutoffOf (v, 0); } },
    { 9, ModSource::macro1 + 4, [] (const SynthVoice& v) { return cutoffOf (v, 1); } },
    { 10, ModSource::macro1 + 5, [] (const SynthVoice& v) { return cutoffOf (v, 2); } },
    { 11, ModSource::macro1 + 6, [] (const SynthVoice& v) { return (double) v.step.svfMode; } },
    { 12, ModSource::macro1 + 7, [] (const SynthVoice& v) { return (double) v.step.fold; } },
    { 13, ModSource::compReduction, [] (const SynthVoice& v) { return (double) v.step.driveGain; } },
    { 14, ModSource::level, [] (const SynthVoice& v) { return (double) v.step.noiseLevel; } },
    { 15, ModSource::motion1, [] (const SynthVoice& v) { return (double) v.step.ampFactor; } },
    { 16, ModSource::motion1 + 1, [] (const SynthVoice& v) { return (double) v.step.resonance[0]; } },
    { 17, ModSource::motion1 + 2, [] (const SynthVoice& v) { return (double) v.step.resonance[1]; } },
    { 18, ModSource::motion1 + 3, [] (const SynthVoice& v) { return (double) v.step.resonance[2]; } },
    { 19, ModSource::motion1 + 4, [] (const SynthVoice& v) { return (double) v.step.level[0]; } },
    { 20, ModSource::motion1 + 5, [] (const SynthVoice& v) { return (double) v.step.level[1]; } },
    { 21, ModSource::motion1 + 6, [] (const SynthVoice& v) { return (double) v.step.level[2]; } },
    { 22, ModSource::motion1 + 7, [] (const SynthVoice& v) { return (double) v.step.level[3]; } },
    { 23, ModSource::motion1 + 8, [] (const SynthVoice& v) { return (double) v.step.level[4]; } },
    { 24, ModSource::motion1 + 9, [] (const SynthVoice& v) { return (double) v.step.rightGain; } },
    { 25, ModSource::motion1 + 10, [] (const SynthVoice& v) { return cutoffOf (v, 0); } },
    { 26, ModSource::motion1 + 11, [] (const SynthVoice& v) { return (double) v.step.lfoMultiplier[0]; } },
    { 27, ModSource::motion1 + 12, [] (const SynthVoice& v) { return (double) v.step.lfoMultiplier[1]; } },
    { 28, ModSource::motion1 + 13, [] (const SynthVoice& v) { return (double) v.step.lfoMultiplier[2]; } },
    { 29, ModSource::modWheel, [] (const SynthVoice& v) { return 1.0 / v.ampEnv.attackStep; } },
    { 30, ModSource::velocity, [] (const SynthVoice& v) { return stageTime (v.ampEnv.decayCoefficient); } },
    { 31, ModSource::macro1, [] (const SynthVoice& v) { return stageTime (v.ampEnv.releaseCoefficient); } },
    { 32, ModSource::slide, [] (const SynthVoice& v) { return 1.0 / v.filterEnv.attackStep; } },
    { 33, ModSource::aftertouch, [] (const SynthVoice& v) { return stageTime (v.filterEnv.decayCoefficient); } },
    { 34, ModSource::key, [] (const SynthVoice& v) { return stageTime (v.filterEnv.releaseCoefficient); } },
};

// A held note with every source near 1 and every figure away from its limits.
void prepareForModulation (VoiceRig& rig)
{
    rig.set ("mix3", 0.2f);
    rig.set ("osc2Fm", 0.2f);
    rig.set ("osc3Fm", 0.2f);
    rig.set ("f3On", 1.0f);
    rig.set ("f1Cutoff", 200.0f);
    rig.set ("f2Cutoff", 200.0f);
    rig.set ("f3Cutoff", 200.0f);
    rig.set ("drive", 0.1f);
    rig.set ("mixNoise", 0.1f);
    rig.set ("fenvAmount", 0.2f);
    // Full sustain and an attack of 96 samples bring the filter envelope to its top well within
    // the 256 samples rendered, so its share of the cutoffs is steady when the probes read them.
    rig.set ("fenvSustain", 1.0f);
    rig.set ("fenvAttack", 0.001f);
    for (int m = 1; m <= 8; ++m)
        rig.set ("macro" + juce::String (m), 1.0f);
    rig.controls.modWheel = 1.0f;
    rig.controls.pressure = 1.0f;
    rig.controls.slide = 1.0f;
    for (auto& input : rig.controls.modulationInputs)
        input = 1.0f;
    // This input is a time limit and not a source, so it is taken back out of the fill above. At 0
    // it does not cap the amplifier attack, which one of the cases has to lengthen.
    rig.controls.modulationInputs[VoiceControls::attackLimitInput] = 0.0f;
    rig.makeDeterministic();
}

// An amount of 0 leaves the slot alone and gives the reference render, with all other settings
// equal. The returned reference points into the rig, which therefore has to outlive it.
SynthVoice& renderModulated (VoiceRig& rig, int destination, int source, float amount)
{
    prepareForModulation (rig);
    if (amount != 0.0f)
        rig.route (7, source, destination, amount);
    rig.noteOn (84, 1.0f); // key source 1
    rig.render (256, 128);
    return *rig.voice;
}
} // namespace

TEST (SynthVoiceModulation, EachVoiceDestinationMovesItsTarget)
{
    for (const auto& c : destinationCases)
    {
        VoiceRig plain, routed;
        const auto before = c.probe (renderModulated (plain, c.destination, c.source, 0.0f));
        const auto& voice = renderModulated (routed, c.destination, c.source, 0.25f);
        const auto after = c.probe (voice);
        // The small constant matters where the figure is 0 without the route, since a factor alone
        // would accept any tiny rise there.
        EXPECT_GT (after, before * 1.001 + 1.0e-6) << Params::modDestinationNames[c.destination] << " from "
                                                   << Params::modSourceNames[c.source];
        EXPECT_NEAR (voice.lastDestinations[(size_t) c.destination], 0.25f, 0.01f)
            << Params::modDestinationNames[c.destination];
        EXPECT_NEAR (voice.lastSources[(size_t) c.source], 1.0f, 0.01f) << Params::modSourceNames[c.source];
    }
}

TEST (SynthVoiceModulation, MasterChainDestinationsLeaveTheVoiceAlone)
{
    VoiceRig plain;
    const auto& a = renderModulated (plain, 0, 0, 0.0f);
    for (int d = ModDestination::firstEffect; d < ModDestination::count; ++d)
    {
        VoiceRig routed;
        const auto& b = renderModulated (routed, d, ModSource::modWheel, -0.5f);
        EXPECT_NEAR (b.lastDestinations[(size_t) d], -0.5f, 1.0e-4f) << Params::modDestinationNames[d];
        // Exact comparison works because both rigs use the same seed and settings; the least leak
        // of a master-chain route into the voice would break it.
        EXPECT_EQ (a.step.increment, b.step.increment);
        EXPECT_EQ (a.step.cutoff, b.step.cutoff);
        EXPECT_EQ (a.step.level, b.step.level);
        EXPECT_EQ (a.step.ampFactor, b.step.ampFactor);
        EXPECT_EQ (a.ampEnv.attackStep, b.ampEnv.attackStep);
    }
}

// The external sources (Comp GR, Level, motion) that no route reads glide all the same:
// the last sources of each block hold what a route reading them would have seen, while
// the inputs move from block to block.
TEST (SynthVoiceModulation, UnreadExternalSourcesGlideAsReadOnes)
{
    VoiceRig unread, read;
    for (auto* rig : { &unread, &read })
    {
        rig->makeDeterministic();
        rig->noteOn (60, 1.0f);
    }
    // a route to a master-chain destination reads every external source, changing nothing in the voice
    for (int s = ModSource::compReduction, slot = 2; s < ModSource::count && slot <= 24; ++s, ++slot)
        read.route (slot, s, ModDestination::firstEffect, 0.5f);

    for (int block = 0; block < 12; ++block)
    {
        for (auto* rig : { &unread, &read })
        {
            auto& inputs = rig->controls.modulationInputs;
            // Comp GR climbs in steps to 1.0 and then holds at 0.3, which covers moving and
            // settled inputs. The level falls throughout, and the motion inputs drop to 0 every
            // third block. The single block of 100 samples shifts where the later blocks begin.
            inputs[VoiceControls::compReductionInput] = block < 6 ? 0.2f * (float) block : 0.3f;
            inputs[VoiceControls::outputLevelInput] = 0.9f - 0.07f * (float) block;
            for (int m = 0; m < VoiceControls::numMotionInputs; ++m)
                inputs[VoiceControls::firstMotionInput + m] = block % 3 == 0 ? 0.0f : 0.05f * (float) (m + block);
            rig->render (block == 5 ? 100 : 256, block == 5 ? 100 : 256);
        }
        for (int s = ModSource::compReduction; s < ModSource::count; ++s)
            ASSERT_EQ (unread.voice->lastSources[(size_t) s], read.voice->lastSources[(size_t) s])
                << "block " << block << ", source " << s;
    }
    // Guards against a comparison of zeros: the level input ends at 0.13, so its source has to be
    // above 0.1 if it was published at all.
    EXPECT_GT (read.voice->lastSources[ModSource::level], 0.1f);
}
