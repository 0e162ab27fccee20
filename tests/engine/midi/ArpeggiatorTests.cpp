/*
 * Plays timed key presses through the arpeggiator block by block and checks which notes come out
 * and on which sample. Most tests go through runGenerator, which takes the settings, a clock, the
 * input events, a total length and a block size, and then reduce its output to note-ons, pitches
 * or times. Tests that need exact control over single blocks call prepare and process themselves,
 * with one MIDI buffer that carries keys in and generated notes out. The arpeggiator keeps held
 * keys, its place in the pattern and the sounding note between blocks, so each case starts with a
 * new one.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <set>

#include "engine/midi/Arpeggiator.h"
#include "engine/midi/GeneratorHarness.h"

using namespace orvo::test;

namespace
{
    // 120 BPM, 1/16 at 48 kHz: a step every 6000 samples.
    constexpr int64_t step = 6000;

    // A division of 0.25 is a quarter of a beat: at 120 BPM a beat lasts 24000 samples, which
    // gives the 6000 of `step`. With the default gate of 0.5 a note ends 3000 samples after it
    // starts.
    ArpSettings arpSettings (int mode, int octaves = 1, float gate = 0.5f)
    {
        ArpSettings s;
        s.mode = mode;
        s.octaves = octaves;
        s.division = 0.25;
        s.gate = gate;
        return s;
    }

    struct ModeCase
    {
        const char* name;
        int mode;
        int octaves;
        std::vector<int> pressed; // in this order, all at sample 0
        std::vector<int> expected;
    };

    class ArpeggiatorModes : public ::testing::TestWithParam<ModeCase> {};
}

TEST_P (ArpeggiatorModes, PlaysTheExpectedOrder)
{
    const auto& c = GetParam();
    Arpeggiator arp;
    auto settings = arpSettings (c.mode, c.octaves);

    std::vector<TimedMidi> input;
    for (auto n : c.pressed)
        input.push_back (on (0, n));

    // The run ends exactly where the next step would start. That step is left out, so the number
    // of notes must match as well as their order.
    const auto out = noteOns (runGenerator (arp, settings, FakeClock {}, input, step * (int64_t) c.expected.size(), 512));

    EXPECT_EQ (notesOf (out), c.expected);

    for (size_t i = 0; i < out.size(); ++i)
        EXPECT_EQ (out[i].time, (int64_t) i * step);
}

// Up-down turns round without repeating its end notes, so C E G cycles as 60, 64, 67, 64. Octaves
// extend the pattern after the last held note: 60 and 67 over two octaves climb to 72 and 79. In
// the last case the fourth octave would be 136, so the cycle is three notes long instead of four.
INSTANTIATE_TEST_SUITE_P (Arpeggiator, ArpeggiatorModes, ::testing::Values (
    ModeCase { "Up",                  ArpSettings::up,       1, { 64, 60, 67 }, { 60, 64, 67, 60, 64 } },
    ModeCase { "Down",                ArpSettings::down,     1, { 64, 60, 67 }, { 67, 64, 60, 67 } },
    ModeCase { "UpDownCEG",           ArpSettings::upDown,   1, { 60, 64, 67 }, { 60, 64, 67, 64, 60, 64, 67, 64, 60 } },
    ModeCase { "UpDownOneNote",       ArpSettings::upDown,   1, { 60 },         { 60, 60, 60 } },
    ModeCase { "OneNoteTwoOctaves",   ArpSettings::up,       2, { 60 },         { 60, 72, 60, 72 } },
    ModeCase { "AsPlayed",            ArpSettings::asPlayed, 1, { 67, 60, 64 }, { 67, 60, 64, 67 } },
    ModeCase { "UpDownTwoOctaves",    ArpSettings::upDown,   2, { 60, 67 },     { 60, 67, 72, 79, 72, 67, 60 } },
    ModeCase { "OctavesAbove127Drop", ArpSettings::up,       4, { 100 },        { 100, 112, 124, 100 } }),
    [] (const auto& info) { return std::string (info.param.name); });

TEST (Arpeggiator, AsPlayedMovesARepressedKeyToTheEnd)
{
    Arpeggiator arp;
    auto settings = arpSettings (ArpSettings::asPlayed);

    // 60 is let go and pressed again between steps, while 64 and 67 stay down.
    const auto out = noteOns (runGenerator (arp, settings, FakeClock {},
                                            { on (0, 60), on (0, 64), on (0, 67), off (1000, 60), on (2000, 60) },
                                            step * 4, 256));

    // The first step plays 60, at position 0. The new press changes the order to 64, 67, 60 while
    // the position carries on, so positions 1 and 2 give 67 and 60 before the pattern wraps to 64.
    EXPECT_EQ (notesOf (out), (std::vector<int> { 60, 67, 60, 64 }));
}

TEST (Arpeggiator, RandomModePicksOnlyHeldNotes)
{
    Arpeggiator arp;
    auto settings = arpSettings (ArpSettings::random, 2);

    const auto out = noteOns (runGenerator (arp, settings, FakeClock {}, { on (0, 60), on (0, 64) }, step * 64, 512));

    ASSERT_EQ (out.size(), 64u);
    std::set<int> seen;
    for (const auto& e : out)
        seen.insert (e.note());

    // Two keys over two octaves make four possible pitches. Comparing whole sets shows that no
    // other pitch sounds and that each of the four turns up within the 64 steps.
    EXPECT_EQ (seen, (std::set<int> { 60, 64, 72, 76 }));
}

namespace
{
    struct EdgeCase
    {
        double sampleRate;
        int blockSize;
        bool synced;
    };

    class ArpeggiatorBlockEdges : public ::testing::TestWithParam<EdgeCase> {};
}

// Steps land on the grid whatever the block size: none doubled, none skipped.
// At 44.1 kHz a 1/16 step is 5512.5 samples, so every other grid point lies
// exactly half a sample from a sample boundary.
TEST_P (ArpeggiatorBlockEdges, StepsFallOnTheGrid)
{
    const auto& c = GetParam();
    Arpeggiator arp;
    auto settings = arpSettings (ArpSettings::up, 1, 1.0f);

    FakeClock clock;
    clock.sampleRate = c.sampleRate;
    clock.synced = c.synced;

    const double stepLength = 0.25 * 60.0 / 120.0 * c.sampleRate;
    const int steps = 40;
    // At 44.1 kHz this is 40 * 5512.5 = 220500, so step 40 would start right at the end and is not
    // counted.
    const auto total = (int64_t) std::ceil (stepLength * steps);

    const auto all = runGenerator (arp, settings, clock, { on (0, 60), on (0, 64), on (0, 67) }, total, c.blockSize);
    const auto out = noteOns (all);

    ASSERT_EQ ((int) out.size(), steps);

    for (int i = 0; i < steps; ++i)
    {
        // Half a sample is the most that rounding a grid point to a whole sample can move it; the
        // extra 1e-6 allows for floating-point error. Measuring from i * stepLength instead of
        // from the previous note also exposes drift that builds up.
        EXPECT_NEAR ((double) out[(size_t) i].time, i * stepLength, 0.5 + 1e-6) << "step " << i;
        EXPECT_EQ (out[(size_t) i].note(), (std::vector<int> { 60, 64, 67 })[(size_t) i % 3]) << "step " << i;
    }

    // Gate 1: every step but the first ends the previous note on its own
    // sample, first. (With a fractional step the note-off may come a sample early.)
    if (stepLength != std::floor (stepLength))
        return;

    // Starting at index 1 skips the first note-on, which has no note before it to end, and keeps i
    // - 1 in range.
    int offsets = 0;
    for (size_t i = 1; i < all.size(); ++i)
        if (all[i].isNoteOn())
        {
            ++offsets;
            ASSERT_TRUE (all[i - 1].isNoteOff());
            EXPECT_EQ (all[i - 1].time, all[i].time);
        }

    EXPECT_EQ (offsets, steps - 1);
}

INSTANTIATE_TEST_SUITE_P (Arpeggiator, ArpeggiatorBlockEdges, ::testing::Values (
    EdgeCase { 48000.0, 1, true },    EdgeCase { 48000.0, 64, true },
    EdgeCase { 48000.0, 256, true },  EdgeCase { 48000.0, 1000, true },
    EdgeCase { 44100.0, 1, true },    EdgeCase { 44100.0, 64, true },
    EdgeCase { 44100.0, 256, true },  EdgeCase { 44100.0, 1000, true },
    EdgeCase { 48000.0, 1, false },   EdgeCase { 44100.0, 1000, false }),
    [] (const auto& info)
    {
        // Test names may hold only letters, digits and underscores, so the rate is cut to an
        // integer, as in 48000Hz_64_synced.
        return std::to_string ((int) info.param.sampleRate) + "Hz_" + std::to_string (info.param.blockSize)
             + (info.param.synced ? "_synced" : "_free");
    });

TEST (Arpeggiator, SyncedGridPointSeenTwiceSoundsOnce)
{
    Arpeggiator arp;
    auto settings = arpSettings (ArpSettings::up);
    arp.prepare (48000.0);

    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 0);

    // A host that reports the same position twice (a pre-roll, a repeated block).
    int noteOnsSeen = 0;
    for (int block = 0; block < 2; ++block)
    {
        // Both blocks report beat 1.0, which is a grid point, so the second one would play it
        // again if the last played point were not remembered.
        arp.process (midi, 64, settings, 120.0, { 1.0, true }, {});
        for (const auto meta : midi)
            noteOnsSeen += meta.getMessage().isNoteOn() ? 1 : 0;
        // Without this the note generated in the first block would enter the second as a key
        // press.
        midi.clear();
    }

    EXPECT_EQ (noteOnsSeen, 1);
}

TEST (Arpeggiator, SyncedStepsStartOnTheHostsGrid)
{
    Arpeggiator arp;
    auto settings = arpSettings (ArpSettings::up);

    FakeClock clock;
    clock.synced = true;
    clock.syncedStartBeat = 0.1; // the next 1/16 is 0.15 beats (3600 samples) away

    // The extra sample lets the run include the step that falls exactly on 3600 + 2 * step.
    const auto out = noteOns (runGenerator (arp, settings, clock, { on (0, 60) }, 3600 + step * 2 + 1, 128));

    EXPECT_EQ (timesOf (out), (std::vector<int64_t> { 3600, 3600 + step, 3600 + 2 * step }));
}

TEST (Arpeggiator, FreeRunningFirstStepWaitsForTheFreeClocksGrid)
{
    struct Case { double freeBeat; int64_t firstStep; };

    for (const auto c : { Case { 0.1, 3600 },       // between grid points: wait 0.15 beats
                          Case { 0.0, 0 },          // on a grid point: at once
                          Case { 0.25 + 1e-6, 0 } }) // a hair past one: still at once
    {
        Arpeggiator arp;
        auto settings = arpSettings (ArpSettings::up);

        FakeClock clock;
        // The clock is not synced here, so the grid comes from the free beat position instead of
        // the host's.
        clock.freeValid = true;
        clock.freeStartBeat = c.freeBeat;

        const auto out = noteOns (runGenerator (arp, settings, clock, { on (0, 60) }, c.firstStep + step + 1, 256));

        EXPECT_EQ (timesOf (out), (std::vector<int64_t> { c.firstStep, c.firstStep + step })) << c.freeBeat;
    }
}

TEST (Arpeggiator, LatchKeepsPlayingAndANewChordReplacesIt)
{
    Arpeggiator arp;
    auto settings = arpSettings (ArpSettings::up);
    settings.latch = true;

    // The callback sets latch before each block. Step 9 falls at 54000, inside the block that
    // starts at 53760, so it still plays with latch on. The next block starts at 54016, past 9 *
    // step, and turns latch off in time for steps 10 and 11.
    const auto all = runGenerator (arp, settings, FakeClock {},
        {
            on (0, 60), on (0, 64), off (1000, 60), off (1000, 64), // latched
            on (4 * step + 100, 67),                                 // no key down: a new chord
            on (6 * step + 100, 62), off (7 * step + 100, 62),       // joins while 67 is down, then lets go
        },
        12 * step, 256,
        [&settings] (int64_t blockStart) { settings.latch = blockStart < 9 * step; });

    const auto out = noteOns (all);

    // Steps 0..4 keep the latched chord; the step at 4 * step comes before the new key.
    EXPECT_EQ (notesOf (out), (std::vector<int> { 60, 64, 60, 64, 60,
                                                  67, 67,        // only the new chord
                                                  67, 62, 67,    // 62 stays latched after its release
                                                  67, 67 }));    // latch off: 62 (up) drops, 67 (down) stays
}

TEST (Arpeggiator, ReleasingWithoutLatchStopsAtTheRelease)
{
    Arpeggiator arp;
    auto settings = arpSettings (ArpSettings::up, 1, 1.0f);

    // With gate 1 the events are on at 0, off and on at 6000, then off at 6500. The gate would
    // hold the second note until 12000, so its early end can only come from the key release.
    const auto all = runGenerator (arp, settings, FakeClock {}, { on (0, 60), off (step + 500, 60) }, step * 4, 256);

    ASSERT_EQ (all.size(), 4u);
    EXPECT_TRUE (all[3].isNoteOff());
    EXPECT_EQ (all[3].time, step + 500);
    // -1 means that no free-running step is pending, so the next key starts afresh.
    EXPECT_EQ (arp.getNextFreeStep(), -1.0);
}

TEST (Arpeggiator, AllNotesOffPassesThroughAndSilencesAtOnce)
{
    Arpeggiator arp;
    auto settings = arpSettings (ArpSettings::up);

    // The gate would end the note at 3000, so the note-off at 2000 comes from the message. Key 60
    // is never released, yet no steps follow at 6000 and 12000: the message also clears the held
    // keys.
    const auto all = runGenerator (arp, settings, FakeClock {},
                                   { on (0, 60), { 100, juce::MidiMessage::controllerEvent (1, 1, 42) },
                                     { 2000, juce::MidiMessage::allNotesOff (1) } },
                                   step * 3, 256);

    ASSERT_EQ (all.size(), 4u);
    EXPECT_TRUE (all[0].isNoteOn());
    EXPECT_TRUE (all[1].message.isController()); // other messages pass at their time
    EXPECT_EQ (all[1].time, 100);
    EXPECT_TRUE (all[2].isNoteOff());
    EXPECT_EQ (all[2].time, 2000);
    EXPECT_TRUE (all[3].message.isAllNotesOff());
    EXPECT_EQ (all[3].time, 2000);
}

TEST (Arpeggiator, SwitchingOffEndsTheSoundingNoteAtTheBlockStart)
{
    Arpeggiator arp;
    auto settings = arpSettings (ArpSettings::up);
    // 100 samples end long before the gate closes at 3000, which leaves the note sounding for
    // reset to end.
    runGenerator (arp, settings, FakeClock {}, { on (0, 60) }, 100, 100);
    ASSERT_EQ (arp.getSoundingNote(), 60);

    juce::MidiBuffer midi;
    // reset needs a buffer because the note-off has to reach the synthesiser; clearing the state
    // alone would leave the note hanging.
    arp.reset (midi);

    ASSERT_EQ (midi.getNumEvents(), 1);
    const auto m = (*midi.begin()).getMessage();
    EXPECT_TRUE (m.isNoteOff());
    EXPECT_EQ (m.getNoteNumber(), 60);
    EXPECT_EQ (arp.getSoundingNote(), -1);
    EXPECT_EQ (arp.getNextFreeStep(), -1.0);
}

TEST (Arpeggiator, TransportRestartedAtTheSameSpotPlaysItsFirstStepAgain)
{
    Arpeggiator arp;
    auto settings = arpSettings (ArpSettings::up);
    arp.prepare (48000.0);

    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 0);
    arp.process (midi, 64, settings, 120.0, { 0.0, true }, {});  // plays grid point 0
    midi.clear();
    // This stopped block makes the arpeggiator forget that grid point 0 was played; two playing
    // blocks at the same position would sound it only once. Clearing the buffer does not release
    // key 60, since no note-off was sent, so the key is still held when play resumes.
    arp.process (midi, 64, settings, 120.0, {}, {});             // stopped
    midi.clear();
    arp.process (midi, 64, settings, 120.0, { 0.0, true }, {});  // playing from 0 again

    int noteOns = 0;
    for (const auto meta : midi)
        if (meta.getMessage().isNoteOn())
        {
            ++noteOns;
            EXPECT_EQ (meta.samplePosition, 0);
        }

    EXPECT_EQ (noteOns, 1);
}
