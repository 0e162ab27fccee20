/*
 * Renders voices through a test rig and checks the sound itself: level, panning, pulse width,
 * routing fades, sync and stability. Some tests rebuild the expected signal from the basic blocks
 * or from a second rig, others watch the voice's internal state between short renders. Settings
 * that must shape the start of a note are made before noteOn, and state is read after a render,
 * since that is when the voice takes up changed settings. Rigs compared with each other get the
 * same seed so that their random parts agree.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "engine/blocks/BlepOscillator.h"
#include "engine/blocks/DcBlocker.h"
#include "engine/blocks/Envelope.h"
#include "engine/blocks/SoftClip.h"
#include "engine/voice/ModMatrix.h"
#include "engine/voice/VoiceRig.h"
#include "foundation/ParamTable.h"

using orvo::test::VoiceRig;

namespace
{
constexpr double rate = 96000.0;

// One sine oscillator, no analog character, centred, with velocity not shaping gain.
void plainSine (VoiceRig& rig)
{
    rig.set ("osc1Wave", 0.0f);
    rig.set ("mix2", 0.0f);
    rig.set ("mixSub", 0.0f);
    rig.set ("analog", 0.0f);
    rig.set ("drift", 0.0f);
    rig.set ("stereoSpread", 0.0f);
    rig.set ("velAmp", 0.0f);
    rig.set ("drive", 0.0f); // drive gain 0.6
}

// Returns the largest jump between neighbours inside the range. The jump into x[from] is left out,
// so a caller interested in the join between two buffers has to test it separately.
float maxStep (const float* x, int from, int to)
{
    auto m = 0.0f;
    for (int i = from + 1; i < to; ++i)
        m = std::max (m, std::abs (x[i] - x[i - 1]));
    return m;
}
} // namespace

TEST (SynthVoiceSound, AllFiltersOffPassTheDrivenMix)
{
    VoiceRig rig;
    plainSine (rig);
    rig.set ("f1On", 0.0f);
    rig.set ("f2On", 0.0f);
    rig.set ("f3On", 0.0f);
    rig.noteOn (60, 1.0f);

    // the same chain built from the blocks: oscillator, mixer level, drive, DC blocker, amp
    BlepOscillator osc;
    // The start phase is copied from the voice after noteOn and before rendering, since rendering
    // moves it on.
    osc.reset (rig.voice->oscillators[0].phase);
    osc.setWave (0);
    DcBlocker dc;
    dc.setSampleRate ((float) rate);
    Envelope amp;
    amp.setSampleRate ((float) rate);
    // These times and the sustain level have to match the settings the rig starts with, as the
    // test does not set them.
    amp.setTimes (0.005f, 0.3f, 0.8f, 0.3f);
    amp.start();
    // Note 60 is 440 * 2^(-9/12) = 261.63 Hz, or about 0.002725 of a cycle per sample at 96 kHz.
    const auto increment = 440.0 * std::exp2 ((60.0 - 69.0) / 12.0) / rate;

    const auto out = rig.render (4096, 100);
    for (int i = 0; i < out.getNumSamples(); ++i)
    {
        // The oscillator, DC blocker and envelope all carry state, so each must advance exactly
        // once per sample from the first one on. The signal is clipped twice, after the drive and
        // again after the amp.
        const auto s = softClip (osc.tick (0, increment, 0.5, 0.0f) * 0.8f * 0.6f);
        const auto expected = softClip (dc.process (s) * amp.step() * 0.3f);
        ASSERT_NEAR (out.getSample (0, i), expected, 1.0e-5f) << "sample " << i;
        ASSERT_EQ (out.getSample (0, i), out.getSample (1, i));
    }
}

TEST (SynthVoiceSound, MonoOutputIsUnpanned)
{
    VoiceRig stereo, mono;
    for (auto* rig : { &stereo, &mono })
    {
        rig->set ("stereoSpread", 0.0f);
        rig->route (2, ModSource::macro1, ModDestination::pan, 0.5f);
        rig->set ("macro1", 1.0f);
        // Both rigs get the same seed; otherwise their random parts would differ and the sample
        // comparison below would be meaningless.
        rig->makeDeterministic (7);
        rig->noteOn (57);
    }

    const auto two = stereo.render (2048, 128, 2);
    const auto one = mono.render (2048, 128, 1);
    ASSERT_NEAR (stereo.voice->step.pan, 0.5f, 1.0e-6f);
    auto peak = 0.0f;
    for (int i = 0; i < 2048; ++i)
    {
        // At pan 0.5 the left gain is sqrt (1 - 0.5) and the right gain sqrt (1 + 0.5). Dividing
        // them out must give the mono signal from both sides.
        ASSERT_NEAR (one.getSample (0, i), two.getSample (0, i) / std::sqrt (0.5f), 1.0e-5f);
        ASSERT_NEAR (one.getSample (0, i), two.getSample (1, i) / std::sqrt (1.5f), 1.0e-5f);
        peak = std::max (peak, std::abs (one.getSample (0, i)));
    }
    // Two silent renders would also pass the comparison, so a real signal is required.
    EXPECT_GT (peak, 0.05f);
}

TEST (SynthVoiceSound, PulseWidthStaysWithinItsLimits)
{
    struct Case { int source; int note; int octave; };
    const Case cases[] = {
        { 0, 40, 0 }, { 0, 120, 2 }, { 1, 40, 0 }, { 1, 127, 2 }, { 2, 60, 0 }, { 2, 127, 2 },
    };

    for (const auto& c : cases)
    {
        VoiceRig rig;
        rig.set ("osc1Wave", 3.0f);
        rig.set ("osc1Pwm", 1.0f);
        rig.set ("osc1PwmSrc", (float) c.source);
        rig.set ("osc1Oct", (float) c.octave);
        rig.set ("lfo1Rate", 40.0f);
        rig.set ("fenvAttack", 0.01f);
        rig.route (2, ModSource::macro1, ModDestination::pwmAll, 1.0f); // pushes the centre to its top
        rig.set ("macro1", 1.0f);
        rig.noteOn (c.note);

        // Starting values at the wrong ends let the first reading set both.
        auto lowest = 1.0, highest = 0.0;
        for (int b = 0; b < 4000; ++b)
        {
            // Rendering four samples at a time lets the test see the width at every step instead
            // of just the last one of a longer block.
            rig.render (4, 4);
            const auto& st = rig.voice->step;
            // The narrowest pulse is two samples wide, held between 0.03 and 0.45 of a cycle. Note
            // 40 gives 2 * 0.00086, which is raised to 0.03; note 120 two octaves up gives about
            // 0.70, which is lowered to 0.45.
            const auto limit = std::clamp (2.0 * st.increment[0], 0.03, 0.45);
            ASSERT_GE (st.width[0], limit - 1.0e-9) << "source " << c.source << " note " << c.note;
            ASSERT_LE (st.width[0], 1.0 - limit + 1.0e-9) << "source " << c.source << " note " << c.note;
            lowest = std::min (lowest, st.width[0]);
            highest = std::max (highest, st.width[0]);
        }

        if (c.octave == 2) // so high that the pulse is held near the middle
        {
            EXPECT_GE (lowest, 0.45 - 1.0e-9);
        }
        if (c.source == 1 && c.octave == 0) // the LFO sweeps it back and forth
        {
            // At this pitch the width may range from 0.03 to 0.97, so a sweep that covers more
            // than half a cycle shows the limits do not simply pin it.
            EXPECT_GT (highest - lowest, 0.5);
        }
    }
}

TEST (SynthVoiceSound, RoutingChangeCrossfadesWithoutAClick)
{
    // Serial through a closed ladder is nearly silent; parallel lets the open SVF
    // through at once, so without the fade the change would be a jump.
    VoiceRig rig;
    plainSine (rig);
    rig.set ("f1Cutoff", 20000.0f);
    rig.set ("f2Cutoff", 40.0f);
    rig.set ("f2Res", 0.0f);
    // Full sustain keeps the level steady. With a decay still running, the later stretch would be
    // quieter and make a poor yardstick for the change.
    rig.set ("sustain", 1.0f);
    rig.noteOn (84); // about 1 kHz
    rig.render (9600);

    auto out = rig.render (4800, 128);
    const auto serialPeak = out.getMagnitude (0, 0, 4800);
    // The last sample before the change is kept because a click could fall exactly on the join
    // between the two renders.
    const auto lastSerial = out.getSample (0, 4799);

    rig.set ("routing", 1.0f);
    out = rig.render (9600, 128);
    const auto* x = out.getReadPointer (0);
    // The second half starts 50 ms after the change and serves as the reference for how steep the
    // settled parallel signal is on its own.
    const auto settledStep = maxStep (x, 4800, 9600);
    const auto parallelPeak = out.getMagnitude (0, 4800, 4800);
    // Covers the join itself and the first 600 samples, about 6 ms, where the change is taken up.
    const auto changeStep = std::max (std::abs (x[0] - lastSerial), maxStep (x, 0, 600));

    ASSERT_GT (parallelPeak, 10.0f * serialPeak); // the routings really differ
    EXPECT_LT (changeStep, settledStep * 1.2f);

    // changing again during the fade restarts it from the latest routing
    rig.set ("routing", 0.0f);
    // Just 100 samples, so the fade from routing 1 to 0 is still under way when the next change
    // arrives.
    out = rig.render (100, 50);
    rig.set ("routing", 2.0f);
    // Setting the parameter does not touch the voice. The next render takes up routing 2 and fades
    // from 0, the latest target, instead of from 1.
    EXPECT_EQ (rig.voice->fadingRouting, 1); // not yet rendered
    out = rig.render (64);
    EXPECT_EQ (rig.voice->fadingRouting, 0);
    // A value below 1 means the new fade is still running after 64 samples.
    EXPECT_LT (rig.voice->routingFade, 1.0f);
}

TEST (SynthVoiceSound, OscillatorsRunOnlyWhenHeard)
{
    struct Case { float mix2, mix3, ring, fm23; bool osc2, osc3; };
    const Case cases[] = {
        { 0.0f, 0.0f, 0.0f, 0.0f, false, false },
        { 0.5f, 0.0f, 0.0f, 0.0f, true, false },
        { 0.0f, 0.0f, 0.5f, 0.0f, true, false },  // ring needs oscillator 2
        { 0.0f, 0.5f, 0.0f, 0.0f, false, true },
        { 0.0f, 0.5f, 0.0f, 0.5f, true, true },   // FM 2>3 needs oscillator 2
    };
    for (const auto& c : cases)
    {
        VoiceRig rig;
        rig.set ("mix2", c.mix2);
        rig.set ("mix3", c.mix3);
        rig.set ("mixRing", c.ring);
        rig.set ("osc3Fm", c.fm23);
        rig.noteOn (60);
        // Read after noteOn and before the render, so that any difference comes from the
        // oscillator running.
        const auto phase2 = rig.voice->oscillators[1].phase;
        rig.render (256);
        EXPECT_EQ (rig.voice->plan.runOsc2, c.osc2);
        EXPECT_EQ (rig.voice->plan.runOsc3, c.osc3);
        EXPECT_EQ (rig.voice->oscillators[1].phase != phase2, c.osc2); // a silent one keeps its phase
    }
}

TEST (SynthVoiceSound, OutputStaysFiniteAcrossRandomSounds)
{
    const auto ids = ParamTable::entryIds();
    juce::Random random (20261221);

    for (int set = 0; set < 300; ++set)
    {
        VoiceRig rig (random.nextBool() ? 96000.0 : 48000.0);
        for (const auto& id : ids)
        {
            auto* p = rig.host.tree.getParameter (id);
            // The host value is normalised, so 0 to 1 spans the whole range of whichever parameter
            // this is.
            p->setValueNotifyingHost (random.nextFloat());
        }
        rig.controls.modWheel = random.nextFloat();
        rig.controls.pressure = random.nextFloat();
        rig.controls.pitchBend = random.nextFloat() * 2.0f - 1.0f;
        for (auto& input : rig.controls.modulationInputs)
            input = random.nextFloat();
        rig.controls.modulationInputs[VoiceControls::attackLimitInput] = 0.0f;

        // The unison place is set before noteOn so that the note starts with it: 1 to 8 voices, at
        // a position from -1 to 1.
        rig.voice->unisonCount = 1 + random.nextInt (8);
        rig.voice->unisonPosition = random.nextFloat() * 2.0f - 1.0f;
        rig.noteOn (random.nextInt (128), random.nextFloat());

        auto out = rig.render (1536, 1 + random.nextInt (200));
        rig.set ("routing", (float) random.nextInt (3));
        rig.voice->stopNote (0.0f, random.nextBool());
        // The second render, with the routing change and the note's end, is added onto the first
        // in channel 0. A NaN or infinity from either one survives the addition, and the limit of
        // 3 applies to the sum there.
        out.addFrom (0, 0, rig.render (1536, 64), 0, 0, 1536);

        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < out.getNumSamples(); ++i)
            {
                const auto v = out.getSample (ch, i);
                ASSERT_TRUE (std::isfinite (v)) << "set " << set << " sample " << i;
                ASSERT_LE (std::abs (v), 3.0f) << "set " << set << " sample " << i;
            }
    }
}

TEST (SynthVoiceSound, FilterSwitchedOnFromSilenceStartsClean)
{
    VoiceRig rig;
    rig.makeDeterministic(); // the drift's random walk would otherwise decide the level
    rig.set ("f3On", 0.0f);
    rig.noteOn (60);
    rig.render (4096);
    // The third filter's level must have sunk to 0.001 or less, where the bank skips the filter,
    // or the state planted below would not belong to an idle one.
    ASSERT_LE (rig.voice->smoothers[SynthVoice::onLevel1 + 2], 0.001f);

    // stale state in the idle diode filter must not be heard
    rig.voice->filters.diode.ic1 = 40.0f;
    rig.voice->filters.diode.ic2 = -40.0f;
    rig.set ("f3On", 1.0f);
    rig.render (4);
    // Started from 40 and -40, values below 1 after a single short render show that the old state
    // was dropped when the filter came on.
    EXPECT_LT (std::abs (rig.voice->filters.diode.ic2), 1.0f);
    EXPECT_LT (std::abs (rig.voice->filters.diode.ic1), 1.0f);
}

TEST (SynthVoiceSound, HardSyncRestartsTheSlaveAtEveryMasterCycle)
{
    VoiceRig rig;
    rig.set ("osc2Sync", 1.0f);
    // Seven semitones make the slave about 1.498 times as fast, so without sync it would be near
    // mid-cycle when the master wraps and the phase check would fail.
    rig.set ("osc2Semi", 7.0f);
    rig.set ("osc2Fine", 0.0f);
    rig.set ("analog", 0.0f);
    rig.noteOn (48);

    int masterCycles = 0, restarts = 0;
    auto step = 0.0f, biggest = 0.0f, previous = 0.0f;
    for (int b = 0; b < 8000; ++b)
    {
        const auto before1 = rig.voice->oscillators[0].phase;
        const auto out = rig.render (4, 4);
        const auto& st = rig.voice->step;
        const auto p1 = rig.voice->oscillators[0].phase;
        const auto p2 = rig.voice->oscillators[1].phase;
        // The phase falls only when the master wraps. At this pitch it moves about 0.0014 per
        // sample, so four samples cannot hold two wraps.
        if (p1 < before1)
        {
            // For example, with the master 0.002 past its wrap and the slave 1.5 times as fast,
            // the slave should be near 0.003, give or take four of its own increments.
            ++masterCycles;
            // within a chunk of the wrap the slave sits where the master's phase puts it
            if (std::abs (p2 - st.increment[1] * p1 / st.increment[0]) < 4.0 * st.increment[1])
                ++restarts;
        }
        for (int i = 0; i < 4; ++i)
        {
            const auto v = out.getSample (0, i);
            step = std::abs (v - previous);
            // The first 101 renders, 404 samples, are left out so that the note's onset does not
            // count, but previous is still updated so the first counted step has its true
            // neighbour.
            biggest = b > 100 ? std::max (biggest, step) : biggest;
            previous = v;
        }
    }

    // The 32000 samples hold about 43 cycles of note 48; this guards against the equality below
    // passing with nothing counted.
    ASSERT_GT (masterCycles, 10);
    EXPECT_EQ (restarts, masterCycles);
    EXPECT_LT (biggest, 0.2f); // filtered and band-limited: no click at the resets
}

// Voices rendered side by side sound as each one does alone: different notes, filters
// switched off in some of them (absent in some lanes only), a fold, a voice that ends
// in the middle of a block and one that fades between two routings.
TEST (SynthVoiceSound, AGroupRendersAsItsVoicesAlone)
{
    struct Setup
    {
        int note;
        bool ladder, diode;
        float fold;
    };
    const Setup setups[] = { { 40, true, false, 0.0f }, { 64, false, true, 0.0f }, { 84, true, true, 0.6f },
                             { 52, true, false, 0.0f }, { 70, false, false, 0.0f } };

    const auto makeRigs = [&] {
        std::vector<std::unique_ptr<VoiceRig>> rigs;
        for (size_t v = 0; v < std::size (setups); ++v)
        {
            auto& rig = *rigs.emplace_back (std::make_unique<VoiceRig>());
            // The seed depends on the index, so voices within a set differ while the same index in
            // both sets gives twins.
            rig.makeDeterministic ((juce::int64) v + 3);
            rig.set ("f2On", setups[v].ladder ? 1.0f : 0.0f);
            rig.set ("f3On", setups[v].diode ? 1.0f : 0.0f);
            rig.set ("f3Fold", setups[v].fold);
            // A release of 0.002 s is 192 samples at 96 kHz, shorter than the block of 200, so
            // this voice can end part way through one.
            rig.set ("release", v == 1 ? 0.002f : 0.3f);
            rig.noteOn (setups[v].note, 0.9f);
        }
        return rigs;
    };

    auto alone = makeRigs();
    auto grouped = makeRigs();
    constexpr int block = 200;
    juce::AudioBuffer<float> expected (2, block), actual (2, block);

    for (int b = 0; b < 60; ++b)
    {
        // Both sets get the event before the same block; a difference in timing would look like a
        // rendering difference.
        if (b == 20)
            for (auto* rigs : { &alone, &grouped })
                (*rigs)[1]->synth.noteOff (1, setups[1].note, 0.5f, true);
        if (b == 30)
            for (auto* rigs : { &alone, &grouped })
                (*rigs)[3]->set ("routing", 1.0f);

        // Voices add their sound to what the buffer holds, so it is cleared once per block and
        // then collects all five.
        expected.clear();
        for (auto& rig : alone)
            rig->voice->renderNextBlock (expected, 0, block);

        actual.clear();
        SynthVoice* voices[5];
        for (size_t v = 0; v < grouped.size(); ++v)
            voices[v] = grouped[v]->voice;
        // Four voices go through together and the fifth as a group of one, so a partly filled
        // group is covered as well. Both calls add into the same buffer.
        SynthVoice::renderGroup (voices, 4, actual, 0, block);
        SynthVoice::renderGroup (voices + 4, 1, actual, 0, block);

        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < block; ++i)
                ASSERT_NEAR (actual.getSample (ch, i), expected.getSample (ch, i), 1.0e-6f)
                    << "block " << b << ", channel " << ch << ", sample " << i;
    }

    EXPECT_FALSE (grouped[1]->voice->isVoiceActive());
    EXPECT_TRUE (grouped[1]->voice->ampEnv.isIdle());
    // The filter state must match exactly, not just within the audio tolerance: a group has to
    // hand each voice its own state back, or a later block rendered alone would go on from wrong
    // values.
    EXPECT_EQ (grouped[2]->voice->filters.diode.ic1, alone[2]->voice->filters.diode.ic1);
    EXPECT_EQ (grouped[0]->voice->filters.ladder.s4, alone[0]->voice->filters.ladder.s4);
}
