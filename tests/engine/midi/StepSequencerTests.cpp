/*
 * Runs StepSequencer through the harness and compares the notes it writes with exact steps,
 * pitches and sample times. A typical test builds settings with seqSettings, holds one key from
 * sample 0 and chooses the run length to bound which events can appear. Where the order of steps
 * matters, the pitch of a step is its own index, so the played notes reveal it. The cases cover
 * direction, chaining, slide, chance, ratchet, swing, scale, transposition, stopping and the two
 * clocks, free and host-synced.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <set>

#include "engine/midi/GeneratorHarness.h"
#include "engine/midi/StepSequencer.h"

using namespace orvo::test;

namespace
{
    // 120 BPM, 1/16 at 48 kHz: a step every 6000 samples.
    constexpr int64_t step = 6000;

    // Every step of every pattern on; in pattern p, step i sounds `pitch (p, i)`.
    template <typename PitchOf>
    SeqSettings seqSettings (int length, PitchOf&& pitch)
    {
        SeqSettings s;
        s.length = length;
        s.division = 0.25;
        // Half of a step: an unswung note lasts 3000 of the 6000 samples.
        s.gate = 0.5f;

        for (int p = 0; p < SeqSettings::numPatterns; ++p)
            for (int i = 0; i < SeqSettings::numSteps; ++i)
            {
                auto& st = s.patterns[(size_t) p][(size_t) i];
                st.on = true;
                st.pitch = pitch (p, i);
            }

        return s;
    }

    SeqSettings seqSettings (int length = 16)
    {
        return seqSettings (length, [] (int, int) { return 0; });
    }

    // Recovers step numbers from notes, which works when step i has pitch i and no scale moves it:
    // note 51 with key 48 is step 3.
    std::vector<int> playedSteps (const std::vector<TimedMidi>& all, int key)
    {
        std::vector<int> result;
        for (const auto& e : noteOns (all))
            result.push_back (e.note() - key);
        return result;
    }

    struct DirectionCase
    {
        const char* name;
        int direction;
        int length;
        std::vector<int> expected;
    };

    class StepSequencerDirections : public ::testing::TestWithParam<DirectionCase> {};
}

TEST_P (StepSequencerDirections, WalksTheSteps)
{
    const auto& c = GetParam();
    StepSequencer seq;
    auto settings = seqSettings (c.length, [] (int, int i) { return i; });
    settings.direction = c.direction;

    // The end time is exclusive, so a run of n whole steps contains n step starts: 8 steps are
    // 48000 samples.
    const auto all = runGenerator (seq, settings, FakeClock {}, { on (0, 48) }, step * (int64_t) c.expected.size(), 512);

    EXPECT_EQ (playedSteps (all, 48), c.expected);
    EXPECT_EQ (seq.getPublishedStep(), c.expected.back());
    EXPECT_EQ (seq.getPublishedPattern(), 0);
}

// Ping-pong does not repeat its end steps, so length 4 has a cycle of 6. A length of 40 is limited
// to the 16 steps, which puts step 0 in 17th place.
INSTANTIATE_TEST_SUITE_P (StepSequencer, StepSequencerDirections, ::testing::Values (
    DirectionCase { "Forward",       SeqSettings::forward,  4, { 0, 1, 2, 3, 0, 1, 2, 3 } },
    DirectionCase { "Reverse",       SeqSettings::reverse,  4, { 3, 2, 1, 0, 3, 2 } },
    DirectionCase { "PingPong",      SeqSettings::pingPong, 4, { 0, 1, 2, 3, 2, 1, 0, 1, 2, 3, 2, 1, 0 } },
    DirectionCase { "PingPongTwo",   SeqSettings::pingPong, 2, { 0, 1, 0, 1 } },
    DirectionCase { "PingPongOne",   SeqSettings::pingPong, 1, { 0, 0, 0 } },
    DirectionCase { "LengthClamped", SeqSettings::forward, 40, { 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 0 } }),
    [] (const auto& info) { return std::string (info.param.name); });

TEST (StepSequencer, RandomDirectionStaysWithinTheLength)
{
    StepSequencer seq;
    auto settings = seqSettings (5, [] (int, int i) { return i; });
    settings.direction = SeqSettings::random;

    const auto steps = playedSteps (runGenerator (seq, settings, FakeClock {}, { on (0, 48) }, step * 64, 512), 48);

    ASSERT_EQ (steps.size(), 64u);
    // Set equality checks both sides: no step outside 0 to 4 sounded, and each of the five came up
    // within 64 draws.
    EXPECT_EQ (std::set<int> (steps.begin(), steps.end()), (std::set<int> { 0, 1, 2, 3, 4 }));
}

TEST (StepSequencer, ChainSkipsEmptySlots)
{
    StepSequencer seq;
    auto settings = seqSettings (4, [] (int p, int) { return p * 3; }); // A +0, B +3, C +6, D +9
    settings.chainOn = true;
    settings.chain = { 0, -1, 2, -1, -1, -1, -1, -1 }; // A, (none), C

    std::vector<int> slots;
    // With blocks of one step, each callback sees the slot of the step just played. Nothing has
    // played before sample 0, so that call is skipped, and the twelfth slot is read after the run.
    const auto all = runGenerator (seq, settings, FakeClock {}, { on (0, 60) }, step * 12, (int) step,
                                   [&] (int64_t start) { if (start > 0) slots.push_back (seq.getPublishedChainSlot()); });
    slots.push_back (seq.getPublishedChainSlot());

    EXPECT_EQ (notesOf (noteOns (all)), (std::vector<int> { 60, 60, 60, 60, 66, 66, 66, 66, 60, 60, 60, 60 }));
    EXPECT_EQ (slots, (std::vector<int> { 0, 0, 0, 0, 2, 2, 2, 2, 0, 0, 0, 0 }));
}

TEST (StepSequencer, ChainWithNoEntriesUsesTheSelectedPattern)
{
    StepSequencer seq;
    auto settings = seqSettings (4, [] (int p, int) { return p * 3; });
    settings.chainOn = true;
    settings.pattern = 1;

    const auto all = runGenerator (seq, settings, FakeClock {}, { on (0, 60) }, step * 5, 512);

    EXPECT_EQ (notesOf (noteOns (all)), (std::vector<int> { 63, 63, 63, 63, 63 }));
    EXPECT_EQ (seq.getPublishedPattern(), 1);
    // With no slot in use the published slot is -1, although chainOn is set.
    EXPECT_EQ (seq.getPublishedChainSlot(), -1);
}

TEST (StepSequencer, SlideTiesTheSameNoteAndOverlapsANewOne)
{
    for (const int nextPitch : { 0, 5 })
    {
        StepSequencer seq;
        auto settings = seqSettings (2);
        settings.patterns[0][0].slide = true;
        settings.patterns[0][1].pitch = nextPitch;

        // 10000 samples reach past the second step's gate end at 9000 and stop before the third
        // step at 12000.
        const auto all = runGenerator (seq, settings, FakeClock {}, { on (0, 60) }, step + 4000, 256);

        if (nextPitch == 0)
        {
            // One continuous note: the tie is ended by the second step's gate.
            ASSERT_EQ (all.size(), 2u);
            EXPECT_TRUE (all[0].isNoteOn());
            EXPECT_TRUE (all[1].isNoteOff());
            EXPECT_EQ (all[1].time, step + 3000);
        }
        else
        {
            // The new note starts before the old one ends, on the same sample.
            ASSERT_EQ (all.size(), 4u);
            EXPECT_TRUE (all[1].isNoteOn());
            EXPECT_EQ (all[1].note(), 65);
            EXPECT_EQ (all[1].time, step);
            EXPECT_TRUE (all[2].isNoteOff());
            EXPECT_EQ (all[2].note(), 60);
            EXPECT_EQ (all[2].time, step);
            EXPECT_EQ (all[3].time, step + 3000);
        }
    }
}

TEST (StepSequencer, ChanceZeroIsSilentAndCutsTheTiedNote)
{
    StepSequencer seq;
    auto settings = seqSettings (2);
    settings.patterns[0][0].slide = true;
    // Step 0 ties into step 1, and a silent step has no note to carry the tie, so the held note
    // ends at the step start, 6000.
    settings.patterns[0][1].chance = 0;

    const auto all = runGenerator (seq, settings, FakeClock {}, { on (0, 60) }, step * 2, 256);

    ASSERT_EQ (all.size(), 2u);
    EXPECT_TRUE (all[1].isNoteOff());
    EXPECT_EQ (all[1].time, step);
}

TEST (StepSequencer, RatchetsSplitTheStep)
{
    StepSequencer seq;
    auto settings = seqSettings (1);
    settings.patterns[0][0].ratchet = 3;

    const auto all = runGenerator (seq, settings, FakeClock {}, { on (0, 60) }, step, 256);

    // Three notes a third of a step apart, each gate x a third long.
    std::vector<int64_t> onTimes, offTimes;
    for (const auto& e : all)
        (e.isNoteOn() ? onTimes : offTimes).push_back (e.time);

    EXPECT_EQ (onTimes, (std::vector<int64_t> { 0, 2000, 4000 }));
    EXPECT_EQ (offTimes, (std::vector<int64_t> { 1000, 3000, 5000 }));
}

TEST (StepSequencer, AccentSetsTheVelocity)
{
    StepSequencer seq;
    auto settings = seqSettings (2);
    settings.patterns[0][0].accent = true;

    // The key is struck at 10, which shows that the output velocities, 127 with accent and 91
    // without, do not follow it.
    const auto out = noteOns (runGenerator (seq, settings, FakeClock {}, { on (0, 60, 10) }, step * 2, 256));

    ASSERT_EQ (out.size(), 2u);
    EXPECT_EQ (out[0].message.getVelocity(), 127);
    EXPECT_EQ (out[1].message.getVelocity(), 91);
}

TEST (StepSequencer, SwingDelaysOddStepsTheSameWayFreeAndSynced)
{
    // An odd step moves by 0.6 of 6000, which is 3600: 6000 becomes 9600 and 18000 becomes 21600.
    const std::vector<int64_t> expected { 0, 9600, 12000, 21600, 24000, 33600 };

    for (const bool synced : { false, true })
    {
        StepSequencer seq;
        auto settings = seqSettings (16);
        settings.swing = 0.6f;

        FakeClock clock;
        clock.synced = synced;

        // The last expected note is on sample 33600, so the run needs 33601 samples.
        const auto all = runGenerator (seq, settings, clock, { on (0, 60) }, 33601, 64);

        EXPECT_EQ (timesOf (noteOns (all)), expected) << (synced ? "synced" : "free");
    }
}

TEST (StepSequencer, SwungStepThatOverlapsTheNextIsReStruckNotCut)
{
    // Gate 0.5 outlasts an odd step swung to 0.4 of a step: the same note
    // must end before it starts again, or the late note-off would cut it.
    StepSequencer seq;
    auto settings = seqSettings (16);
    settings.swing = 0.6f;

    // The odd step starts at 9600 and its gate would end at 12600, past the next step at 12000.
    // One sample more than 12000 lets both events of that sample in.
    const auto all = runGenerator (seq, settings, FakeClock {}, { on (0, 60) }, 12001, 256);

    ASSERT_EQ (all.size(), 5u);
    EXPECT_TRUE (all[3].isNoteOff());  // the odd step's note, ended early
    EXPECT_EQ (all[3].time, 12000);
    EXPECT_TRUE (all[4].isNoteOn());   // then the next step
    EXPECT_EQ (all[4].time, 12000);
}

namespace
{
    struct ScaleCase
    {
        const char* name;
        int scale;
        int root;
        int key;
        int expected;
    };

    class StepSequencerScales : public ::testing::TestWithParam<ScaleCase> {};
}

TEST_P (StepSequencerScales, QuantisesToTheNearestScaleNote)
{
    const auto& c = GetParam();
    StepSequencer seq;
    auto settings = seqSettings (1);
    settings.scaleMask = SeqSettings::scaleMaskFor (c.scale);
    settings.root = c.root;

    // 100 samples hold just the first step's note-on: its gate ends later, at 3000.
    const auto out = noteOns (runGenerator (seq, settings, FakeClock {}, { on (0, c.key) }, 100, 100));

    ASSERT_EQ (out.size(), 1u);
    EXPECT_EQ (out[0].note(), c.expected);
}

// F sharp is 1 from both F and G, so 66 becomes 65; B flat at 70 is 1 above A but 2 below C, so 69
// is simply nearer.
INSTANTIATE_TEST_SUITE_P (StepSequencer, StepSequencerScales, ::testing::Values (
    ScaleCase { "EFlatInDMinorIsD",     2, 2, 63, 62 },  // between D and E: the lower wins
    ScaleCase { "CSharpInCMajorIsC",    1, 0, 61, 60 },
    ScaleCase { "FSharpInCMajorIsF",    1, 0, 66, 65 },
    ScaleCase { "BFlatInAMinorPenta",   9, 9, 70, 69 },  // A C D E G: B flat is next to A
    ScaleCase { "InScaleStays",         2, 2, 65, 65 },
    ScaleCase { "OffLeavesTheNote",     0, 2, 63, 63 }),
    [] (const auto& info) { return std::string (info.param.name); });

TEST (StepSequencer, PlayedKeyTransposesWhileHeldThenTheLastKeyLeft)
{
    StepSequencer seq;
    auto settings = seqSettings (16);
    settings.transposeNote = 60; // the key played; 64 and 67 added by chord memory

    // Key 60 is down at steps 0 and 1 and lifted at 6100, so step 2 at 12000 finds it gone and
    // follows 67, the last of the remaining keys.
    const auto out = noteOns (runGenerator (seq, settings, FakeClock {},
                                            { on (0, 60), on (0, 64), on (0, 67), off (step + 100, 60) },
                                            step * 3, 256));

    EXPECT_EQ (notesOf (out), (std::vector<int> { 60, 60, 67 }));
}

TEST (StepSequencer, NothingPlaysWithoutKeysAndTheFirstKeyWaitsForTheFreeGrid)
{
    StepSequencer seq;
    auto settings = seqSettings (16, [] (int, int i) { return i; });

    FakeClock clock;
    clock.freeValid = true;
    clock.freeStartBeat = 0.1;

    // Key pressed at 2 * step + 0.1 beats on the free clock, between grid points 2 and 3.
    const auto all = runGenerator (seq, settings, clock, { on (2 * step, 48) }, 4 * step, 256);
    const auto out = noteOns (all);

    ASSERT_EQ (out.size(), 2u);
    // The clock reads 0.6 beats at the key press. The next grid point is 0.75, which is 0.15 beats
    // or 3600 samples later, and 0.75 / 0.25 makes it step 3.
    EXPECT_EQ (out[0].time, 2 * step + 3600);
    EXPECT_EQ (out[0].note(), 48 + 3); // the step of that grid point
    EXPECT_EQ (out[1].note(), 48 + 4);
}

TEST (StepSequencer, ReleasingTheLastKeyEndsTheNoteAndClearsThePublishedStep)
{
    StepSequencer seq;
    auto settings = seqSettings (16);
    settings.patterns[0][0].slide = true; // still sounding at the release

    // Step 0 ties over, so its gate writes no note-off; the one at 1234 comes from the key.
    const auto all = runGenerator (seq, settings, FakeClock {}, { on (0, 60), off (1234, 60) }, step * 2, 256);

    ASSERT_EQ (all.size(), 2u);
    EXPECT_TRUE (all[1].isNoteOff());
    EXPECT_EQ (all[1].time, 1234);
    // -1 means no step or pattern is playing, and the next free step is cleared the same way.
    EXPECT_EQ (seq.getPublishedStep(), -1);
    EXPECT_EQ (seq.getPublishedPattern(), -1);
    EXPECT_EQ (seq.getNextFreeStep(), -1.0);
}

TEST (StepSequencer, AllNotesOffPassesThroughAndStops)
{
    StepSequencer seq;
    auto settings = seqSettings (16);
    settings.patterns[0][0].slide = true;

    const auto all = runGenerator (seq, settings, FakeClock {},
                                   { on (0, 60), { 500, juce::MidiMessage::allSoundOff (1) } }, step * 2, 256);

    ASSERT_EQ (all.size(), 3u);
    // The sequencer ends its own note first, then lets the message through on the same sample.
    EXPECT_TRUE (all[1].isNoteOff());
    EXPECT_EQ (all[1].time, 500);
    EXPECT_TRUE (all[2].message.isAllSoundOff());
    EXPECT_EQ (seq.getPublishedStep(), -1);
}

namespace
{
    struct EdgeCase
    {
        double sampleRate;
        int blockSize;
        bool synced;
    };

    class StepSequencerBlockEdges : public ::testing::TestWithParam<EdgeCase> {};
}

// Steps land on the grid whatever the block size: none doubled, none skipped.
TEST_P (StepSequencerBlockEdges, StepsFallOnTheGrid)
{
    const auto& c = GetParam();
    StepSequencer seq;
    auto settings = seqSettings (16, [] (int, int i) { return i; });

    FakeClock clock;
    clock.sampleRate = c.sampleRate;
    clock.synced = c.synced;

    // At 44100 Hz a step is 5512.5 samples, so steps with an odd number fall between two samples.
    const double stepLength = 0.25 * 60.0 / 120.0 * c.sampleRate;
    const int steps = 40;
    const auto total = (int64_t) std::ceil (stepLength * steps);

    const auto out = noteOns (runGenerator (seq, settings, clock, { on (0, 48) }, total, c.blockSize));

    // Checked before the loop, because a doubled or missing step would shift the later comparisons
    // and the loop would index past a short list.
    ASSERT_EQ ((int) out.size(), steps);

    for (int i = 0; i < steps; ++i)
    {
        // Rounding to a whole sample may move a note by half a sample; the 1e-6 absorbs
        // floating-point error.
        EXPECT_NEAR ((double) out[(size_t) i].time, i * stepLength, 0.5 + 1e-6) << "step " << i;
        EXPECT_EQ (out[(size_t) i].note(), 48 + i % 16) << "step " << i;
    }
}

// Block size 1000 at 48000 Hz puts steps right on block edges, since 6000 is six blocks; 64 and
// 256 put many of them inside a block.
INSTANTIATE_TEST_SUITE_P (StepSequencer, StepSequencerBlockEdges, ::testing::Values (
    EdgeCase { 48000.0, 1, true },    EdgeCase { 48000.0, 64, true },
    EdgeCase { 48000.0, 256, true },  EdgeCase { 48000.0, 1000, true },
    EdgeCase { 44100.0, 1, true },    EdgeCase { 44100.0, 64, true },
    EdgeCase { 44100.0, 256, true },  EdgeCase { 44100.0, 1000, true },
    EdgeCase { 48000.0, 1, false },   EdgeCase { 44100.0, 1000, false }),
    [] (const auto& info)
    {
        return std::to_string ((int) info.param.sampleRate) + "Hz_" + std::to_string (info.param.blockSize)
             + (info.param.synced ? "_synced" : "_free");
    });

TEST (StepSequencer, SyncedStepNumbersFollowTheHostTimeline)
{
    // Joining at beat 1.1: the next 1/16 is grid number 5, so step 5 plays first.
    StepSequencer seq;
    auto settings = seqSettings (16, [] (int, int i) { return i; });

    FakeClock clock;
    clock.synced = true;
    clock.syncedStartBeat = 1.1;

    const auto out = noteOns (runGenerator (seq, settings, clock, { on (0, 48) }, 3600 + step + 1, 128));

    EXPECT_EQ (timesOf (out), (std::vector<int64_t> { 3600, 3600 + step }));
    EXPECT_EQ (notesOf (out), (std::vector<int> { 48 + 5, 48 + 6 }));
}

TEST (StepSequencer, TransportRestartedAtTheSameSpotPlaysItsFirstStepAgain)
{
    StepSequencer seq;
    auto settings = seqSettings (16);
    // Called by hand because FakeClock is fixed for a whole run, and this test changes the
    // transport between blocks.
    seq.prepare (48000.0);

    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 0);
    seq.process (midi, 64, settings, 120.0, { 0.0, true }, {});
    // Clears the previous output, which would otherwise be fed back in as input.
    midi.clear();
    seq.process (midi, 64, settings, 120.0, {}, {});
    midi.clear();
    // The key from the first block is still held. The position is the same as two blocks earlier,
    // so a check on position alone would take this step for one already played.
    seq.process (midi, 64, settings, 120.0, { 0.0, true }, {});

    int noteOns = 0;
    for (const auto meta : midi)
        noteOns += meta.getMessage().isNoteOn() ? 1 : 0;

    EXPECT_EQ (noteOns, 1);
    EXPECT_EQ (seq.getPublishedStep(), 0);
}
