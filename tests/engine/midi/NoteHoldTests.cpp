/*
 * Checks which note-offs NoteHold withholds, and when it finally sends them, under the hold latch,
 * the sustain pedal, a demo and release requests. A test fills a MidiBuffer, passes it through the
 * fixture's run as one block and compares the rewritten buffer as text. The NoteHold object lives
 * as long as its test, so a later block sees the keys, latch and pedal state that earlier ones
 * left; the order of the run calls is part of each scenario.
 */
#include <gtest/gtest.h>

#include "engine/midi/MidiCapture.h"
#include "engine/midi/NoteHold.h"

using namespace midicapture;

namespace
{
struct NoteHoldFixture : ::testing::Test
{
    NoteHold hold;

    struct Block
    {
        bool hold = false, release = false, demo = false;
        NoteHold::LetGoMask letGo {};
    };

    // The buffer is taken by value because process rewrites it in place; the caller's copy stays
    // as it was.
    Lines run (juce::MidiBuffer b, Block flags)
    {
        hold.process (b, flags.hold, flags.release, flags.letGo, flags.demo);
        return describe (b);
    }

    Lines run (juce::MidiBuffer b, bool latch = false) { return run (std::move (b), Block { latch }); }

    // Plays and lets go of the notes in one block, so that they end up latched.
    void latch (std::initializer_list<int> notes, bool latchOn = true)
    {
        juce::MidiBuffer b;
        for (int n : notes)
            on (b, n);
        for (int n : notes)
            off (b, n, 10);
        run (b, latchOn);
    }

    Lines releaseAll (bool latchOn = true) { return run ({}, Block { latchOn, true }); }
};
} // namespace

TEST_F (NoteHoldFixture, NewChordWithNoKeyDownReplacesTheLatchedOne)
{
    juce::MidiBuffer chord;
    on (chord, 60);
    on (chord, 64);
    on (chord, 67);
    off (chord, 60, 10);
    off (chord, 64, 10);
    off (chord, 67, 10);
    EXPECT_EQ (run (chord, true), (Lines { "0 on 1/60 v100", "0 on 1/64 v100", "0 on 1/67 v100" }));

    juce::MidiBuffer d;
    // No key is down at sample 5, so this note-on starts a new chord: the latched notes end first,
    // newest to oldest, on the same sample.
    on (d, 62, 5);
    off (d, 62, 9);
    EXPECT_EQ (run (d, true), (Lines { "5 off 1/67", "5 off 1/64", "5 off 1/60", "5 on 1/62 v100" }));

    EXPECT_EQ (releaseAll(), (Lines { "0 off 1/62" }));
}

TEST_F (NoteHoldFixture, NothingIsReplacedWhileAKeyOfTheChordIsDown)
{
    juce::MidiBuffer b;
    on (b, 60);
    on (b, 64);
    off (b, 64, 10);
    on (b, 67, 20);
    EXPECT_EQ (run (b, true), (Lines { "0 on 1/60 v100", "0 on 1/64 v100", "20 on 1/67 v100" }));
}

TEST_F (NoteHoldFixture, PedalWithholdsNoteOffsUntilLifted)
{
    juce::MidiBuffer b;
    cc (b, 64, 127);
    on (b, 60, 1);
    on (b, 64, 1);
    off (b, 60, 5);
    EXPECT_EQ (run (b), (Lines { "1 on 1/60 v100", "1 on 1/64 v100" })); // the pedal itself is consumed

    // Lifting releases what is not down; 64 is still held by its key.
    juce::MidiBuffer lift;
    cc (lift, 64, 0, 8);
    EXPECT_EQ (run (lift), (Lines { "8 off 1/60" }));

    juce::MidiBuffer letGo;
    off (letGo, 64, 3);
    EXPECT_EQ (run (letGo), (Lines { "3 off 1/64" }));
}

TEST_F (NoteHoldFixture, SwitchingHoldOffWhileThePedalIsDownWaitsForThePedal)
{
    // The latch holds 60 first, then the pedal takes over; without the pedal the next block's hold
    // off would release the note.
    latch ({ 60 });
    juce::MidiBuffer pedal;
    cc (pedal, 64, 100);
    run (pedal, true);

    EXPECT_TRUE (run ({}, false).empty());

    juce::MidiBuffer lift;
    cc (lift, 64, 0, 4);
    EXPECT_EQ (run (lift), (Lines { "4 off 1/60" }));
}

TEST_F (NoteHoldFixture, SwitchingHoldOffReleasesTheLatchedNotes)
{
    latch ({ 60, 64 });
    EXPECT_EQ (run ({}, false), (Lines { "0 off 1/64", "0 off 1/60" }));
}

TEST_F (NoteHoldFixture, HeldKeyStruckAgainIsEndedFirst)
{
    juce::MidiBuffer b;
    cc (b, 64, 127);
    on (b, 60);
    off (b, 60, 2);
    // 60 still sounds through the pedal although its key is up, so a note-off goes out before the
    // new strike.
    on (b, 60, 6, 1, 80);
    EXPECT_EQ (run (b), (Lines { "0 on 1/60 v100", "6 off 1/60", "6 on 1/60 v80" }));
}

TEST_F (NoteHoldFixture, ReleaseRequestIgnoresThePedalAndChannelsStayApart)
{
    juce::MidiBuffer b;
    cc (b, 64, 127);
    on (b, 60, 0, 1);
    on (b, 60, 0, 2);
    off (b, 60, 1, 1);
    off (b, 60, 1, 2);
    // Struck last and so released first: the request ends the notes newest to oldest, keeping the
    // two 60s apart by channel.
    on (b, 72, 2);
    off (b, 72, 9);
    run (b);

    EXPECT_EQ (run ({}, Block { false, true }), (Lines { "0 off 1/72", "0 off 2/60", "0 off 1/60" }));
}

TEST_F (NoteHoldFixture, LetGoMaskReleasesOneNoteOnEveryChannel)
{
    juce::MidiBuffer b;
    on (b, 60, 0, 1);
    on (b, 60, 0, 3);
    on (b, 64, 0, 1);
    on (b, 76, 0, 1); // stays down
    off (b, 60, 4, 1);
    off (b, 60, 4, 3);
    off (b, 64, 4, 1);
    on (b, 100, 8); // keeps a key down in the same block so nothing is replaced
    run (b, true);

    Block letGo { true };
    // The mask holds 32 notes per word: note 60 is word 1, bit 28, and note 100 is word 3, bit 4.
    letGo.letGo[60 / 32] = 1u << (60 % 32);
    letGo.letGo[100 / 32] = 1u << (100 % 32); // down: not released
    juce::MidiBuffer late;
    // Its position, 12, shows where the mask's note-offs land: after the block's last event rather
    // than at sample 0.
    cc (late, 7, 90, 12);
    EXPECT_EQ (run (late, letGo), (Lines { "12 cc 1/7=90", "12 off 3/60", "12 off 1/60" }));

    // The general request ends the latched 64; 76 and 100 have their keys down and stay.
    EXPECT_EQ (run ({}, Block { true, true }), (Lines { "0 off 1/64" }));
}

TEST_F (NoteHoldFixture, LatchedChordSurvivesADemo)
{
    latch ({ 60, 64, 67 });

    // The demo plays over the latched chord without replacing it, and its
    // own notes are not latched.
    juce::MidiBuffer demo;
    on (demo, 62, 0);
    off (demo, 62, 50);
    on (demo, 65, 60);
    EXPECT_EQ (run (demo, Block { true, false, true }), (Lines { "0 on 1/62 v100", "50 off 1/62", "60 on 1/65 v100" }));

    // A stopped demo's last note-off arrives once it no longer plays, so the
    // latch withholds it; the note is let go as the demo's leftover.
    juce::MidiBuffer after;
    off (after, 65, 0);
    cc (after, 1, 0, 30);
    EXPECT_EQ (run (after, true), (Lines { "30 cc 1/1=0", "30 off 1/65" }));

    EXPECT_EQ (releaseAll(), (Lines { "0 off 1/67", "0 off 1/64", "0 off 1/60" }));
}

TEST_F (NoteHoldFixture, AllNotesOffForgetsHeldKeys)
{
    latch ({ 60 });
    juce::MidiBuffer panic;
    // Controller 123 is all notes off. It passes through, and no separate note-offs follow for
    // what was latched.
    cc (panic, 123, 0);
    EXPECT_EQ (run (panic, true), (Lines { "0 cc 1/123=0" }));
    EXPECT_TRUE (releaseAll().empty());
    EXPECT_FALSE (hold.holdsKeys());
}

TEST_F (NoteHoldFixture, ResendHeldStrikesOnlyKeysNotStruckAlready)
{
    juce::MidiBuffer b;
    on (b, 60, 0, 1, 70);
    on (b, 64, 0, 1, 90);
    run (b, true);

    juce::MidiBuffer next;
    on (next, 64, 0, 1, 50);
    // 60 comes back with the velocity it was struck at, while 64 is left alone because the buffer
    // already strikes it.
    hold.resendHeld (next);
    EXPECT_EQ (describe (next), (Lines { "0 on 1/64 v50", "0 on 1/60 v70" }));
}

TEST_F (NoteHoldFixture, LatchedNotesComeBackAfterASoundChange)
{
    juce::MidiBuffer b;
    on (b, 60, 0, 1, 70);
    on (b, 67, 0, 2, 90);
    on (b, 72, 0, 1, 40);
    off (b, 60, 5);
    off (b, 67, 5, 2);
    run (b, true); // 72 stays down

    // The snapshot must be taken while the notes are still latched, so before reset; 72 is left
    // out because its key is down.
    hold.rememberLatched();
    hold.reset();

    juce::MidiBuffer restored;
    EXPECT_TRUE (hold.restoreLatched (restored, true));
    EXPECT_EQ (describe (restored), (Lines { "0 on 1/60 v70", "0 on 2/67 v90" }));

    juce::MidiBuffer again;
    // A restore uses the snapshot up, so a second one adds nothing.
    EXPECT_FALSE (hold.restoreLatched (again, true));
    EXPECT_TRUE (again.isEmpty());

    EXPECT_EQ (releaseAll(), (Lines { "0 off 2/67", "0 off 1/60" }));
}

TEST_F (NoteHoldFixture, NothingIsRememberedOrRestoredWithoutTheLatch)
{
    juce::MidiBuffer b;
    cc (b, 64, 127);
    on (b, 60);
    off (b, 60, 1);
    run (b); // held by the pedal, not latched

    hold.rememberLatched();
    hold.reset();
    juce::MidiBuffer none;
    EXPECT_FALSE (hold.restoreLatched (none, true));

    latch ({ 62 });
    hold.rememberLatched();
    hold.reset();
    EXPECT_FALSE (hold.restoreLatched (none, false)); // not allowed: forgotten
    EXPECT_FALSE (hold.restoreLatched (none, true));
    EXPECT_TRUE (none.isEmpty());
}
