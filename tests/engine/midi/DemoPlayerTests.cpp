/*
 * Loads phrases and recordings into the demo player, runs it in audio blocks and compares the MIDI
 * it writes as lines of text. A loader leaves its material in a waiting input and raises the ready
 * flag; a later process call takes it over, clears the flag and plays it. DemoRun drives that
 * cycle, turning block offsets into positions from the start, so expected lines such as "24000 off
 * 1/60" are absolute sample times. Tests of the loaders look at the waiting input directly, and
 * the last test runs loading and playing on two threads.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <thread>

#include "engine/midi/DemoPlayer.h"
#include "engine/midi/MidiCapture.h"

using namespace midicapture;

namespace
{
constexpr double rate = 48000.0;
constexpr int blockSize = 512;

// The product is cut, not rounded, to whole samples.
int64_t samples (double seconds) { return (int64_t) (seconds * rate); }

// The flag marks events that give way while the user plays along.
DemoQueueEvent event (double start, float duration, int note, float velocity = 1.0f, bool flagged = false)
{
    return { start, duration, velocity, (uint8_t) note, (uint8_t) (flagged ? 1 : 0) };
}

// Drives a player block by block and keeps its output with positions counted
// from the first block.
struct DemoRun
{
    // `player` refers to the object `owned` holds, so `owned` has to be declared first: members
    // are initialised in order of declaration.
    std::unique_ptr<DemoPlayer> owned = std::make_unique<DemoPlayer>();
    DemoPlayer& player = *owned;
    int64_t now = 0;
    Lines out;

    // Runs whole blocks until `until` is reached; `user` may add the user's
    // own MIDI to the block that starts at the given sample.
    void runTo (int64_t until, const std::function<void (juce::MidiBuffer&, int64_t)>& user = {})
    {
        // Only whole blocks are run, so `now` can end up to 511 samples past `until`. Asking for
        // 62400 stops at 62464, and whatever the test does next takes effect from there.
        while (now < until)
        {
            juce::MidiBuffer b;
            // The user's notes go in before process, because the player reads them from the same
            // buffer it writes to.
            if (user)
                user (b, now);
            player.process (b, blockSize, rate);
            const auto lines = describe (b, (int) now);
            out.insert (out.end(), lines.begin(), lines.end());
            now += blockSize;
        }
    }

    // This compares whole lines, velocity included, while matching accepts a part of a line.
    bool has (const std::string& line) const { return std::find (out.begin(), out.end(), line) != out.end(); }

    Lines matching (const std::string& part) const
    {
        Lines m;
        for (const auto& l : out)
            if (l.find (part) != std::string::npos)
                m.push_back (l);
        return m;
    }

    void queue (std::vector<DemoQueueEvent> events, double length, double quantum, int repeat, float yield = 0.0f)
    {
        // A failed ASSERT returns from this helper only; the calling test carries on.
        ASSERT_TRUE (player.loadQueue (std::move (events), length, quantum, yield, repeat));
    }
};
} // namespace

TEST (DemoPlayer, QueuePhraseCutsNotesAtItsLength)
{
    DemoRun r;
    // The events are out of order on purpose. The note at 1.5 s would last until 2.5 s but is cut
    // at the phrase length, sample 96000, and the one at 2.5 s never starts. Velocity 0.8 * 127 =
    // 101.6 is sent as 102.
    r.queue ({ event (1.5, 1.0f, 62, 0.8f), event (0.0, 0.5f, 60, 0.8f), event (2.5, 0.1f, 64) }, 2.0, 2.0, 2);
    r.runTo (samples (3.0));

    EXPECT_EQ (r.out, (Lines { "0 on 1/60 v102", "24000 off 1/60", "72000 on 1/62 v102", "96000 off 1/62" }));
    EXPECT_FALSE (r.player.isActive());
    EXPECT_EQ (r.player.phrases(), 1);
}

TEST (DemoPlayer, RepeatModesDecideHowManyPhrasesPlay)
{
    struct Case { int mode; size_t phrases; };
    // Mode 0 stops after nine phrases, mode 1 goes on without end and mode 2 plays once. The
    // unknown mode 7 behaves like 0.
    for (const auto c : { Case { 0, 9 }, Case { 1, 14 }, Case { 2, 1 }, Case { 7, 9 } })
    {
        DemoRun r;
        r.queue ({ event (0.0, 0.05f, 60) }, 0.25, 0.25, c.mode);
        // Fourteen phrases take 168000 samples. One block less, rounded up to whole blocks, ends
        // at 167936, just short of a fifteenth start.
        r.runTo (samples (0.25 * 14) - blockSize); // fourteen phrase starts
        EXPECT_EQ (r.matching ("on 1/60").size(), c.phrases) << "mode " << c.mode;
        EXPECT_EQ (r.player.isPlaying(), c.mode == 1) << "mode " << c.mode;
    }
}

TEST (DemoPlayer, WaitingQueueTakesOverAtTheNextQuantum)
{
    DemoRun r;
    r.queue ({ event (0.0, 3.9f, 60) }, 4.0, 1.0, 1);
    r.runTo (samples (1.3));
    // The quantum of the playing queue decides: loaded at about 1.3 s, this one starts at 2 s, not
    // at the 4 s its own quantum would give. The old note, due to last 3.9 s, is ended on the same
    // sample, before the new one starts.
    r.queue ({ event (0.0, 0.5f, 72, 0.5f) }, 4.0, 4.0, 2);
    r.runTo (samples (3.0));

    EXPECT_EQ (r.out, (Lines { "0 on 1/60 v127", "96000 off 1/60", "96000 on 1/72 v64", "120000 off 1/72" }));
    EXPECT_EQ (r.player.phrases(), 2);
    EXPECT_TRUE (r.player.isPlaying());
}

TEST (DemoPlayer, WaitingQueueWithoutQuantumWaitsForThePhraseEnd)
{
    DemoRun r;
    // Quantum and length are both 1 s, so the phrase end is the only takeover point, and note 62
    // at 0.6 s still plays after the second load.
    r.queue ({ event (0.0, 0.2f, 60), event (0.6, 0.2f, 62) }, 1.0, 1.0, 1);
    r.runTo (samples (0.3));
    r.queue ({ event (0.0, 0.2f, 72) }, 1.0, 1.0, 1);
    r.runTo (samples (1.5));

    EXPECT_EQ (r.matching (" on "), (Lines { "0 on 1/60 v127", "28800 on 1/62 v127", "48000 on 1/72 v127" }));
}

TEST (DemoPlayer, SecondLoadWhileOneWaitsIsRefusedAndChangesNothing)
{
    DemoPlayer player;
    ASSERT_TRUE (player.loadQueue ({ event (0.5, 0.2f, 60), event (0.25, 0.2f, 62) }, 3.0, 1.0, 2.0f, 1));

    std::vector<DemoQueueEvent> second { event (0.0, 1.0f, 70), event (1.0, 1.0f, 71) };
    EXPECT_FALSE (player.loadQueue (std::move (second), 8.0, 2.0, 0.0f, 2));
    EXPECT_EQ (second.capacity(), 0u); // a refused queue's storage is released
    EXPECT_FALSE (player.loadRecording ({ DemoNote {} }, {}));

    // The waiting input must still hold the first load in full: its events, its four settings and
    // its queue mode, with no notes from the refused recording.
    const auto& in = player.getInput();
    EXPECT_TRUE (in.ready.load());
    EXPECT_TRUE (in.queueMode);
    EXPECT_EQ (in.inNoteCount, 0);
    const auto& waiting = in.queues[(size_t) in.nextQueue];
    ASSERT_EQ (waiting.size(), 2u);
    EXPECT_EQ (waiting[0].note, 62); // sorted by start
    EXPECT_EQ (waiting[1].note, 60);
    EXPECT_DOUBLE_EQ (in.queueLength, 3.0);
    EXPECT_DOUBLE_EQ (in.queueFade, 1.0);
    EXPECT_FLOAT_EQ (in.queueWindow, 2.0f);
    EXPECT_EQ (in.queueRepeat, 1);

    // Once the audio thread has taken it, the next load goes to the other half.
    juce::MidiBuffer b;
    player.process (b, blockSize, rate);
    EXPECT_FALSE (player.getInput().ready.load());
    EXPECT_TRUE (player.loadQueue ({ event (0.0, 1.0f, 70) }, 1.0, 1.0, 0.0f, 2));
    // The loader must never write to the half that the audio thread is reading.
    EXPECT_NE (player.getInput().nextQueue, player.getInput().playingQueue);
}

TEST (DemoPlayer, LoadersKeepTheirLimits)
{
    {
        DemoPlayer player;
        std::vector<DemoNote> notes (600);
        std::vector<DemoGesturePoint> points (300);
        ASSERT_TRUE (player.loadRecording (notes, points));
        EXPECT_EQ (player.getInput().inNoteCount, 512);
        EXPECT_EQ (player.getInput().inPointCount, 256);
        EXPECT_FALSE (player.getInput().queueMode);
    }
    {
        DemoPlayer player;
        // Points are sorted by controller first and by time within each controller.
        ASSERT_TRUE (player.loadRecording ({}, { { 1.0f, 2, 0.1f }, { 3.0f, 1, 0.2f }, { 0.5f, 2, 0.3f } }));
        const auto& p = player.getInput().inPoints;
        EXPECT_EQ ((std::pair { p[0].controller, p[0].time }), (std::pair { 1, 3.0f }));
        EXPECT_EQ ((std::pair { p[1].controller, p[1].time }), (std::pair { 2, 0.5f }));
        EXPECT_EQ ((std::pair { p[2].controller, p[2].time }), (std::pair { 2, 1.0f }));
    }

    struct Case { double length, fade; float window; double wantLength, wantFade; float wantWindow; };
    // A length of 0.1 is raised to 0.25, which then also caps the quantum of 0.5. A quantum of
    // 0.05 is too short and becomes the whole length, 10, instead of a small minimum. A negative
    // window becomes 0.
    const Case cases[] = {
        { 0.1, 0.5, 1.0f, 0.25, 0.25, 1.0f },
        { 10.0, 0.05, -3.0f, 10.0, 10.0, 0.0f },
        { 10.0, 2.0, 0.0f, 10.0, 2.0, 0.0f },
        { 4.0, 4.0, 60.0f, 4.0, 4.0, 60.0f },
    };
    for (const auto& c : cases)
    {
        DemoPlayer player;
        ASSERT_TRUE (player.loadQueue ({ event (0.0, 1.0f, 60) }, c.length, c.fade, c.window, 0));
        EXPECT_DOUBLE_EQ (player.getInput().queueLength, c.wantLength) << c.length << " " << c.fade;
        EXPECT_DOUBLE_EQ (player.getInput().queueFade, c.wantFade) << c.length << " " << c.fade;
        EXPECT_FLOAT_EQ (player.getInput().queueWindow, c.wantWindow) << c.window;
    }
}

TEST (DemoPlayer, RecordingPlaysNotesAndGesturesThenReturnsToRest)
{
    DemoRun r;
    ASSERT_TRUE (r.player.loadRecording ({ { 0.0f, 0.1f, 60, 1.0f, 0 } },
                                         { { 0.0f, 0, 0.5f }, { 0.0f, 1, 2.0f }, { 0.0f, 2, -1.0f }, { 0.0f, 5, 0.75f } }));
    r.runTo (blockSize);
    EXPECT_TRUE (r.player.isActive());
    EXPECT_FALSE (r.player.isPlaying());
    EXPECT_TRUE (r.player.usesController (5));
    // Motion runs from -1 to 1, so the stored 0.75 becomes 2 * 0.75 - 1 = 0.5.
    EXPECT_FLOAT_EQ (r.player.motionValue (5), 0.5f);
    EXPECT_FLOAT_EQ (r.player.takeGestureValue (1), 1.0f);
    EXPECT_FLOAT_EQ (r.player.takeGestureValue (1), -1.0f); // taken once

    // The note ends at 4800, inside the block from 4608 to 5119. The controllers return to rest on
    // the last sample of that block, which is why their lines stand at 5119.
    r.runTo (samples (0.2));
    // Bend 0.5 is the centre; a value above 1 is sent as 1; a negative value
    // sends nothing while playing, but the controller still comes to rest.
    EXPECT_EQ (r.out, (Lines { "0 on 1/60 v127", "0 bend 1=8192", "0 cc 1/1=127", "4800 off 1/60",
                               "5119 cc 1/1=0", "5119 cc 1/74=0" }));
    EXPECT_FALSE (r.player.isActive());
    EXPECT_FALSE (r.player.usesController (5));
    EXPECT_FLOAT_EQ (r.player.motionValue (5), 0.0f);
    EXPECT_FLOAT_EQ (r.player.takeGestureValue (0), 0.5f);
}

TEST (DemoPlayer, GesturesFollowTheirPointsAndStopWithTheLastNote)
{
    DemoRun r;
    ASSERT_TRUE (r.player.loadRecording ({ { 0.0f, 0.5f, 60, 0.01f, 0 } }, { { 0.0f, 1, 0.0f }, { 1.0f, 1, 1.0f } }));
    // The wheel rises from 0 to 1 over one second, but the note lasts half of it. At sample 192
    // the value is 0.004, and 0.004 * 127 = 0.508 rounds up to the first change; at 24000 it is
    // 63.5, sent as 64.
    r.runTo (samples (1.5));

    const auto wheel = r.matching ("cc 1/1=");
    ASSERT_GE (wheel.size(), 3u);
    EXPECT_EQ (wheel.front(), "0 cc 1/1=0");
    EXPECT_EQ (wheel[1], "192 cc 1/1=1");
    EXPECT_EQ (wheel[wheel.size() - 2], "24000 cc 1/1=64"); // halfway, on the last grid point of the note
    EXPECT_EQ (r.out.back(), "24063 cc 1/1=0");             // then at rest, and nothing more
    EXPECT_TRUE (r.has ("0 on 1/60 v6")); // velocity floor 0.05
}

TEST (DemoPlayer, RecordingWithoutNotesStaysIdle)
{
    DemoRun r;
    // The length of a recording comes from its notes, so gesture points alone give it nothing to
    // play.
    ASSERT_TRUE (r.player.loadRecording ({}, { { 0.0f, 0, 1.0f }, { 0.5f, 1, 1.0f } }));
    r.runTo (samples (1.0));
    EXPECT_TRUE (r.out.empty());
    EXPECT_FALSE (r.player.isActive());
}

TEST (DemoPlayer, SleepFadesTheLastFortyFiveSecondsThenStops)
{
    DemoRun r;
    r.queue ({ event (0.0, 0.1f, 60) }, 1.0, 1.0, 1);
    r.player.requestSleep (60.0);
    r.runTo (samples (62.0));

    std::map<int64_t, int> velocityAt; // by second
    // stoll reads the sample position at the head of the line and stops at the space; the digits
    // after the v are the velocity.
    for (const auto& line : r.matching ("on 1/60"))
        velocityAt[std::stoll (line) / (int64_t) rate] = std::stoi (line.substr (line.find ('v') + 1));

    // One note per second and none at 60 s or later, although the run lasts 62 s. In the fade the
    // velocity is 127 * remaining / 45: at 30 s that is 127 * 30 / 45 = 84.7, sent as 85. At 55 s
    // it would be 14, below the floor of 0.12 * 127 = 15.
    EXPECT_EQ (velocityAt.size(), 60u);
    EXPECT_EQ (velocityAt[0], 127);
    EXPECT_EQ (velocityAt[15], 127);
    EXPECT_EQ (velocityAt[16], 124);
    EXPECT_EQ (velocityAt[30], 85);
    EXPECT_EQ (velocityAt[54], 17);
    EXPECT_EQ (velocityAt[55], 15); // the 12 % floor
    EXPECT_EQ (velocityAt[59], 15);
    EXPECT_FALSE (r.player.isActive());
}

TEST (DemoPlayer, FlaggedEventsFallSilentWhileTheUserPlaysAlong)
{
    DemoRun r;
    // The phrase repeats every 4 s and the last argument is a window of 8 s. The user's note comes
    // at about 0.5 s, so flagged notes stay silent until about 8.5 s: the starts of 60 at 4 s and
    // 8 s are skipped and the one at 12 s sounds. Notes 48 and 64 are not flagged and play
    // throughout.
    r.queue ({ event (0.0, 3.0f, 60, 1.0f, true), event (0.0, 3.0f, 48), event (1.0, 0.5f, 62, 1.0f, true),
               event (2.0, 0.5f, 64) },
             4.0, 4.0, 1, 8.0f);

    const int64_t userAt = 47 * blockSize; // just after 0.5 s
    const auto user = [userAt] (juce::MidiBuffer& b, int64_t start) {
        if (start == userAt)
            on (b, 40, 0, 2);
    };
    // userAt is a multiple of the block size, so this stops exactly there and the next block is
    // the one that gets the user's note.
    r.runTo (userAt);
    EXPECT_FALSE (r.player.isAlong());
    r.runTo (userAt + blockSize, user);
    EXPECT_TRUE (r.player.isAlong());

    r.runTo (samples (13.0), user);
    EXPECT_TRUE (r.has (std::to_string (userAt) + " off 1/60")); // at once
    EXPECT_FALSE (r.has ("48000 on 1/62 v127"));
    EXPECT_TRUE (r.has ("96000 on 1/64 v127"));
    EXPECT_TRUE (r.has ("192000 on 1/48 v127"));
    EXPECT_FALSE (r.has ("192000 on 1/60 v127"));
    EXPECT_FALSE (r.has ("384000 on 1/60 v127")); // 7.5 s after the user's note
    EXPECT_TRUE (r.has ("576000 on 1/60 v127"));
    EXPECT_FALSE (r.player.isAlong()); // more than 10 s since
}

TEST (DemoPlayer, StopEndsPlayAndDropsAWaitingQueue)
{
    DemoRun r;
    r.queue ({ event (0.0, 0.9f, 60) }, 1.0, 1.0, 1);
    r.runTo (samples (0.2));
    r.queue ({ event (0.0, 0.5f, 72) }, 1.0, 1.0, 1);

    r.player.requestStop();
    // The stop takes effect in the next block, so the note-off is due on its first sample, which
    // is the current `now`.
    const int64_t stoppedAt = r.now;
    r.runTo (samples (3.0));

    EXPECT_EQ (r.out, (Lines { "0 on 1/60 v127", std::to_string (stoppedAt) + " off 1/60" }));
    EXPECT_FALSE (r.player.isActive());
    EXPECT_FALSE (r.player.getInput().ready.load());
}

TEST (DemoPlayer, QueuesHandedOverWhileTheAudioThreadPlays)
{
    // The loader refills the idle half while the audio thread plays the other;
    // under the sanitizers a freed or rewritten playing queue would show here.
    auto player = std::make_unique<DemoPlayer>();
    constexpr int loads = 200;
    std::atomic<bool> done { false };
    std::atomic<int> noteOns { 0 };

    std::thread audio ([&] {
        juce::MidiBuffer b;
        // Checking ready as well keeps this loop going until the last queue has been taken, even
        // when done is already set.
        while (! done.load() || player->getInput().ready.load())
        {
            b.clear();
            player->process (b, 64, rate);
            for (const auto meta : b)
                if (meta.getMessage().isNoteOn())
                    noteOns.fetch_add (1);
        }
    });

    for (int i = 0; i < loads; ++i)
    {
        for (;;)
        {
            // The events are built anew on each try, because a refused load releases the vector it
            // was given.
            std::vector<DemoQueueEvent> events;
            for (int e = 0; e < 40; ++e)
                events.push_back (event (0.001 * (40 - e), 0.01f, (i + e) % 128));
            if (player->loadQueue (std::move (events), 0.25, 0.06, 0.0f, 1))
                break;
            std::this_thread::yield();
        }
    }
    // This comes after the last accepted load, so the audio thread cannot leave with that queue
    // still waiting. The join then has to precede the checks, which read the player from this
    // thread.
    done.store (true);
    audio.join();

    EXPECT_GT (player->phrases(), 0);
    EXPECT_GT (noteOns.load(), 0);
    // Repeat mode 1 never ends by itself, so the last queue must still be playing.
    EXPECT_TRUE (player->isPlaying());
}
