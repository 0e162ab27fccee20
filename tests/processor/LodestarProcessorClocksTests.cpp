/*
 * Runs the processor's clock step block by block and checks which source gives the beat: a playing
 * host, the link's room clock, the split clock or a free clock started by a note. State stays in
 * the processor between blocks, so the order of the calls matters within a test. The last tests
 * cover what happens to keys beside the clocks: how messages are coded, how notes from the link
 * are separated from local ones and how key counts become bits.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "processor/ProcessorFixture.h"

using orvo::test::PreparedProcessorTest;

namespace
{
class FixedPlayHead : public juce::AudioPlayHead
{
public:
    juce::Optional<PositionInfo> getPosition() const override
    {
        PositionInfo info;
        info.setIsPlaying (playing);
        info.setPpqPosition (ppq);
        return info;
    }

    bool playing = false;
    double ppq = 0.0;
};

juce::MidiBuffer noteOnAt (int sample, int note = 60)
{
    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::noteOn (1, note, (juce::uint8) 100), sample);
    return midi;
}

constexpr double tempo = 120.0;
// Two beats a second over 48000 samples is 1/24000 beat per sample. The expected beats hold only
// if the processor is prepared at 48 kHz.
constexpr double beatsPerSample = tempo / 60.0 / 48000.0;
} // namespace

class LodestarProcessorClocksTest : public PreparedProcessorTest
{
protected:
    // Runs one block of the clock step alone. The member free is filled by the call, so it is read
    // after block returns; a null splitChild means there is no split side.
    BeatPosition block (const juce::MidiBuffer& midi = {}, LodestarProcessor* splitChild = nullptr)
    {
        return processor.updateBlockClocks (midi, blockSamples, tempo, splitChild, false, free);
    }

    // A stamp of the room's clock taken now, with the local beat at `beat`.
    void stamp (double beat)
    {
        processor.setLinkClockStamp (beat, tempo, juce::Time::getHighResolutionTicks());
    }

    BeatPosition free;
};

TEST_F (LodestarProcessorClocksTest, PlayingHostGivesItsPositionAndAStoppedOneIsIgnored)
{
    FixedPlayHead head;
    processor.setPlayHead (&head);

    head.playing = true;
    head.ppq = 10.5;
    auto position = block();
    EXPECT_TRUE (position.valid);
    EXPECT_DOUBLE_EQ (position.beat, 10.5);
    EXPECT_FALSE (free.valid);
    EXPECT_FALSE (processor.childrenFollowClock);

    head.ppq = 2.0e9; // out of range
    EXPECT_FALSE (block().valid);

    // Stopped: the position is not used; the free clock starts at the first note.
    head.playing = false;
    head.ppq = 10.5;
    position = block (noteOnAt (100));
    EXPECT_FALSE (position.valid);
    ASSERT_TRUE (free.valid);
    // Beat 0 lies on the note at sample 100, so the block starts 100 samples earlier and its beat
    // is negative.
    EXPECT_NEAR (free.beat, -100 * beatsPerSample, 1.0e-12);
    EXPECT_DOUBLE_EQ (processor.blockStartBeat.load(), processor.linkBeat);
    // head lives on this test's stack and the fixture's processor outlives it, so the pointer has
    // to be taken back.
    processor.setPlayHead (nullptr);
}

TEST_F (LodestarProcessorClocksTest, FreeClockRunsOnWhileKeysAreHeldAndReanchorsWhenNoneAre)
{
    block (noteOnAt (0));
    // Set by hand in place of real key handling. With a key held, the second note does not restart
    // the clock, which has moved exactly one block from 0.
    processor.heldKeyCount = 1;
    block (noteOnAt (200));
    EXPECT_NEAR (free.beat, blockSamples * beatsPerSample, 1.0e-12);

    processor.heldKeyCount = 0;
    block (noteOnAt (200));
    EXPECT_NEAR (free.beat, -200 * beatsPerSample, 1.0e-12);
}

TEST_F (LodestarProcessorClocksTest, LinkStampsAreTakenJumpedToOrApproached)
{
    processor.linkActive = true;
    processor.linkOwnClock = false;

    // The first stamp locks the clock straight onto it.
    stamp (8.0);
    auto position = block();
    ASSERT_TRUE (position.valid);
    // 0.001 beat is 0.5 ms at this tempo, room for the time that passes between stamp and block.
    EXPECT_NEAR (position.beat, 8.0, 1.0e-3);
    EXPECT_TRUE (processor.childrenFollowClock);
    EXPECT_DOUBLE_EQ (processor.splitClock.blockStartBeat, position.beat);

    // A stamp 5 seconds old moves nothing: the clock just runs on.
    auto running = processor.linkBeat;
    // After a block, linkBeat holds the beat the next one starts at, so running is what an unused
    // stamp must give.
    processor.setLinkClockStamp (100.0, tempo,
                                 juce::Time::getHighResolutionTicks() - juce::Time::secondsToHighResolutionTicks (5.0));
    EXPECT_DOUBLE_EQ (block().beat, running);

    // 0.3 beats away: a tenth of the difference per block.
    running = processor.linkBeat;
    stamp (running + 0.3);
    EXPECT_NEAR (block().beat, running + 0.03, 1.0e-3);

    // 0.6 beats away: jumped to.
    running = processor.linkBeat;
    stamp (running + 0.6);
    EXPECT_NEAR (block().beat, running + 0.6, 1.0e-3);

    // As the room's clock, this instance runs free of stamps.
    processor.linkOwnClock = true;
    running = processor.linkBeat;
    stamp (running + 3.0);
    EXPECT_DOUBLE_EQ (block().beat, running);
    EXPECT_EQ (processor.linkAppliedSequence, 0u);
}

TEST_F (LodestarProcessorClocksTest, BeatInBarFollowsTheRoomsMeter)
{
    struct Case { int beats, unit; double position; int expected; };
    // A step is 4 / unit beats long. For -0.5 the floor is -1, which wraps to 3 where C++ % would
    // leave -1. A meter of 0/0 acts as 1/1, one step of 4 beats, so 2.5 falls in step 0.
    const Case cases[] = {
        { 6, 8, 7.6, 3 },   // floor (7.6 / 0.5) = 15, 15 mod 6
        { 4, 4, 5.0, 1 },
        { 4, 4, -0.5, 3 },  // before the first bar
        { 0, 0, 2.5, 0 },   // a meter of 0 counts as 1
    };

    processor.linkActive = true;
    for (const auto& c : cases)
    {
        processor.linkMeterBeats = c.beats;
        processor.linkMeterUnit = c.unit;
        // Set anew for each case because a block moves linkBeat on.
        processor.linkBeat = c.position;
        block();
        EXPECT_EQ (processor.beatInBar.load(), c.expected) << c.beats << "/" << c.unit << " at " << c.position;
    }

    processor.linkActive = false;
    block();
    EXPECT_EQ (processor.beatInBar.load(), -1);
}

TEST_F (LodestarProcessorClocksTest, SplitClockRestartsOnTheFirstNoteWhenNoSideHoldsAKey)
{
    LodestarProcessor child;
    prepare (child);
    processor.splitOn = true;

    auto position = block (noteOnAt (100), &child);
    ASSERT_TRUE (position.valid);
    EXPECT_NEAR (position.beat, -0.0041667, 1.0e-6);
    EXPECT_TRUE (processor.childrenFollowClock);

    // A key held on the child's side: a new note does not restart the clock.
    child.heldKeyCount = 1;
    position = block (noteOnAt (10), &child);
    // The clock began 100 samples before beat 0 and has run for one block; the new note at sample
    // 10 plays no part.
    EXPECT_NEAR (position.beat, (blockSamples - 100) * beatsPerSample, 1.0e-9);

    // Without the split sound there is no position.
    processor.splitOn = false;
    EXPECT_FALSE (block (noteOnAt (0), &child).valid);
    EXPECT_FALSE (processor.childrenFollowClock);
}

TEST_F (LodestarProcessorClocksTest, CurrentBeatStartsAtTheBlocksBeat)
{
    processor.linkActive = true;
    processor.linkBeat = 4.0;
    processor.currentBpm = tempo;
    block();
    const auto beat = processor.currentBeat();
    // The answer moves with real time, so it is held to a range: at 120 bpm one second is 2 beats,
    // giving 4.0 to 6.0.
    EXPECT_GE (beat, 4.0);
    EXPECT_LE (beat, 4.0 + tempo / 60.0); // at most a second ahead
}

TEST (LodestarProcessorKeyCode, CodesNotesAndPedalByChannel)
{
    // A note's code is (channel - 1) * 128 + note, plus 2048 for a release. Sixteen channels of
    // 128 fill 0..2047, so presses and releases cannot collide. Pedal codes start at 4096, again
    // with 2048 added for up: channel 16 with value 10 gives 1920 + 6144 = 8064. A note-on with
    // velocity 0 counts as a release, and -1 means neither note nor pedal.
    struct Case { juce::MidiMessage message; int code; };
    const Case cases[] = {
        { juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 60 },
        { juce::MidiMessage::noteOn (3, 60, (juce::uint8) 100), 2 * 128 + 60 },
        { juce::MidiMessage::noteOn (1, 60, (juce::uint8) 0), 60 + 2048 },
        { juce::MidiMessage::noteOff (2, 61), 128 + 61 + 2048 },
        { juce::MidiMessage::controllerEvent (1, 64, 127), 4096 },
        { juce::MidiMessage::controllerEvent (16, 64, 10), 15 * 128 + 6144 },
        { juce::MidiMessage::controllerEvent (1, 1, 127), -1 },
        { juce::MidiMessage::pitchWheel (1, 100), -1 },
        { juce::MidiMessage::midiClock(), -1 },
    };
    for (const auto& c : cases)
        EXPECT_EQ (LodestarProcessor::keyCode (c.message), c.code) << c.message.getDescription();
}

TEST_F (LodestarProcessorClocksTest, LinkNotesAreDivertedOncePerKeyAndAllNotesOffReachesBoth)
{
    // Registers one key that came over the link. divertRemoteNotes uses it up on the first
    // matching event, so the same note at sample 9 stays in midi as a local one.
    processor.addRemoteKey (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 90));

    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 90), 5);  // from the link
    midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 70), 9);  // played here
    midi.addEvent (juce::MidiMessage::allNotesOff (1), 12);
    processor.divertRemoteNotes (midi);

    ASSERT_EQ (processor.remoteMidi.getNumEvents(), 2);
    auto remote = processor.remoteMidi.begin();
    EXPECT_EQ ((*remote).samplePosition, 5);
    EXPECT_TRUE ((*++remote).getMessage().isAllNotesOff());

    ASSERT_EQ (midi.getNumEvents(), 2);
    auto kept = midi.begin();
    EXPECT_EQ ((*kept).getMessage().getVelocity(), 70);
    EXPECT_TRUE ((*++kept).getMessage().isAllNotesOff());
    EXPECT_EQ (processor.remoteKeyCount, 0);
}

TEST_F (LodestarProcessorClocksTest, RemoteControllersReachThePageAndGeneratorKeysMirrorTheCounts)
{
    processor.addRemoteKey (juce::MidiMessage::controllerEvent (1, 74, 127));
    EXPECT_FLOAT_EQ (processor.expressionOut[2].load(), 1.0f);
    EXPECT_EQ (processor.remoteKeyCount, 0);

    processor.keyCounts[0] = 1;
    processor.keyCounts[33] = 2;
    processor.keyCounts[127] = 255;
    processor.updateGeneratorKeys();
    EXPECT_EQ (processor.generatorKeys[0].load(), 1u);
    // Note 33 is bit 1 of word 1, which reads as 2. The size of a count does not matter once it is
    // above 0: 255 on note 127 sets just bit 31 of word 3.
    EXPECT_EQ (processor.generatorKeys[1].load(), 2u);
    EXPECT_EQ (processor.generatorKeys[2].load(), 0u);
    EXPECT_EQ (processor.generatorKeys[3].load(), 0x80000000u);
}
