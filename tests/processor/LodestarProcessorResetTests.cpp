/*
 * Exercises three things on a prepared processor: the fade-out, the reset that a panic triggers,
 * and the notes struck by motion gestures. The fixture switches strikes on and sets the notes 60,
 * 64 and 67 before each test. A strike test posts a gesture, runs a block and reads back the notes
 * that block produced. The processor keeps the struck note between calls, so successive blocks in
 * a test count as consecutive time and their order matters.
 */
#include <gtest/gtest.h>

#include <vector>

#include "processor/ProcessorFixture.h"
#include "support/AllocationCounter.h"

using orvo::test::PreparedProcessorTest;

namespace
{
constexpr int fadeSamples = 480; // 10 ms at 48 kHz

struct Note { bool on; int note; int velocity; int sample; };

// Keeps the order of the buffer, so index 0 is the earliest event. Other messages are dropped, and
// a note-on with velocity 0 counts as an off, as JUCE's isNoteOn reads it.
std::vector<Note> notesOf (const juce::MidiBuffer& midi)
{
    std::vector<Note> notes;
    for (const auto event : midi)
    {
        const auto m = event.getMessage();
        if (m.isNoteOnOrOff())
            notes.push_back ({ m.isNoteOn(), m.getNoteNumber(), m.getVelocity(), event.samplePosition });
    }
    return notes;
}
} // namespace

class LodestarProcessorResetTest : public PreparedProcessorTest
{
protected:
    void SetUp() override
    {
        PreparedProcessorTest::SetUp();
        set ("motionStrike", 1.0f);
        processor.setMotionNotes ({ 60, 64, 67 });
    }

    // The counter goes up last: it is what announces a new gesture, and position and strength must
    // be in place by then. Without a new count, a block strikes nothing.
    void gesture (float x, float strength)
    {
        processor.motionGestureX = x;
        processor.motionGestureStrength = strength;
        ++processor.motionGesture;
    }

    // A fresh buffer for each call, so the result holds this block's notes alone. The length also
    // moves the struck note towards its end.
    std::vector<Note> strikeBlock (int samples = blockSamples)
    {
        juce::MidiBuffer midi;
        processor.motionStrike (midi, samples);
        return notesOf (midi);
    }
};

TEST_F (LodestarProcessorResetTest, FadeOutStartRampsOverTenMillisecondsThenSilences)
{
    juce::AudioBuffer<float> buffer (2, 1024);
    for (int c = 0; c < 2; ++c)
        juce::FloatVectorOperations::fill (buffer.getWritePointer (c), 1.0f, 1024);

    processor.fadeOutStart (buffer);
    // Sample 0 keeps its full level, sample 240 is at 0.5, sample 479 at 1/480, and from 480 on
    // there is silence.
    for (int c = 0; c < 2; ++c)
        for (int j = 0; j < 1024; ++j)
            ASSERT_FLOAT_EQ (buffer.getSample (c, j), j < fadeSamples ? 1.0f - (float) j / fadeSamples : 0.0f) << j;

    // A buffer shorter than the fade fades over its whole length.
    juce::AudioBuffer<float> shortBuffer (1, 100);
    juce::FloatVectorOperations::fill (shortBuffer.getWritePointer (0), 1.0f, 100);
    processor.fadeOutStart (shortBuffer);
    // 1 - 50/100 = 0.5; a ramp of the full 480 samples would still be near 0.9 here.
    EXPECT_FLOAT_EQ (shortBuffer.getSample (0, 50), 0.5f);
}

TEST_F (LodestarProcessorResetTest, PanicFadesResetsTheEngineAndDiscardsTwoBlocks)
{
    // Sets a sounding voice and the various records of a held key by hand, so that the reset has
    // something to clear in each place.
    processor.synth.noteOn (1, 60, 0.8f);
    processor.keyCounts[60] = 1;
    processor.heldKeyCount = 1;
    processor.updateGeneratorKeys();
    processor.pageHeldNotes[60] = true;
    processor.playedKeys[60] = 1;
    processor.playing = true;

    juce::AudioBuffer<float> buffer (2, blockSamples);
    juce::FloatVectorOperations::fill (buffer.getWritePointer (0), 0.5f, blockSamples);
    juce::FloatVectorOperations::fill (buffer.getWritePointer (1), 0.5f, blockSamples);
    const auto panics = processor.panicCount.load();

    processor.handleResetRequest (buffer, true);

    EXPECT_FLOAT_EQ (buffer.getSample (0, 0), 0.5f);
    // The last sample of the ramp: 0.5 * (1 - 479/480) = 0.5/480.
    EXPECT_NEAR (buffer.getSample (1, fadeSamples - 1), 0.5f / fadeSamples, 1.0e-6f);
    EXPECT_FLOAT_EQ (buffer.getSample (0, fadeSamples), 0.0f);
    EXPECT_EQ (processor.discardBlocks, 2);
    EXPECT_EQ (processor.panicCount.load(), panics + 1);

    for (int i = 0; i < processor.synth.getNumVoices(); ++i)
    {
        const auto* voice = processor.synth.voiceAt (i);
        // The voices are cut, not released: the envelope has to be idle at a level of exactly 0,
        // with no tail left.
        ASSERT_FALSE (voice->isVoiceActive()) << i;
        ASSERT_TRUE (voice->ampEnv.isIdle()) << i;
        ASSERT_EQ (voice->ampEnv.level, 0.0) << i;
    }
    EXPECT_EQ (processor.heldKeyCount, 0);
    EXPECT_EQ (processor.keyCounts[60], 0);
    EXPECT_EQ (processor.generatorKeys[1].load(), 0u);
    EXPECT_FALSE (processor.pageHeldNotes[60]);
    EXPECT_EQ (processor.playedKeys[60].load(), 0);
    EXPECT_FALSE (processor.playing);
    EXPECT_EQ (processor.stepSequencer.getPublishedStep(), -1);
}

TEST_F (LodestarProcessorResetTest, PanicRestrikesLatchedKeysOnlyWhenAskedTo)
{
    // Both rounds use the same processor, so the second starts from what the first reset left
    // behind.
    for (const bool keep : { false, true })
    {
        const NoteHold::LetGoMask none {};
        juce::MidiBuffer midi;
        midi.addEvent (juce::MidiMessage::noteOn (1, 62, (juce::uint8) 100), 0);
        midi.addEvent (juce::MidiMessage::noteOff (1, 62), 10); // let go: the hold latches it
        processor.noteHold.process (midi, true, false, none, false);

        processor.keepHoldsOnPanic = keep;
        juce::AudioBuffer<float> buffer (2, blockSamples);
        buffer.clear();
        processor.handleResetRequest (buffer, false);
        // The request to keep the holds is used up by one panic; the next one needs it set again.
        EXPECT_FALSE (processor.keepHoldsOnPanic.load());
        EXPECT_FALSE (processor.noteHold.holdsKeys());

        juce::MidiBuffer restruck;
        // The hold has no keys after the reset in either round, yet with the flag set the latched
        // key was remembered and can be struck again.
        EXPECT_EQ (processor.noteHold.restoreLatched (restruck, true), keep);
    }
}

TEST_F (LodestarProcessorResetTest, StrikePositionsPickTheFirstAndLastNotes)
{
    gesture (-1.0f, 1.0f);
    auto notes = strikeBlock();
    ASSERT_EQ (notes.size(), 1u);
    EXPECT_TRUE (notes[0].on);
    EXPECT_EQ (notes[0].note, 60);
    EXPECT_EQ (notes[0].velocity, 127);
    EXPECT_EQ (notes[0].sample, 0);
    EXPECT_EQ (processor.lastStruckNote.load(), 60);

    // A new gesture ends the struck note at the block's start, then strikes.
    gesture (1.0f, 0.5f);
    notes = strikeBlock();
    ASSERT_EQ (notes.size(), 2u);
    EXPECT_FALSE (notes[0].on);
    EXPECT_EQ (notes[0].note, 60);
    EXPECT_TRUE (notes[1].on);
    EXPECT_EQ (notes[1].note, 67);
    EXPECT_EQ (notes[1].velocity, 64); // 63.5 rounds to even
    EXPECT_EQ (processor.strikeCount.load(), 2);

    // Positions from -1 to 1 spread over the note list, so 0 lands on the middle one of three. The
    // first event is the end of 67.
    gesture (0.0f, 1.0f);
    notes = strikeBlock();
    ASSERT_EQ (notes.size(), 2u);
    EXPECT_EQ (notes[1].note, 64);
}

TEST_F (LodestarProcessorResetTest, StruckNoteEndsAfter400MillisecondsInWholeBlocks)
{
    gesture (0.0f, 1.0f);
    strikeBlock();

    // 19200 samples: the 38th block of 512 after the strike reaches it.
    for (int block = 1; block < 38; ++block)
        ASSERT_TRUE (strikeBlock().empty()) << block;
    const auto notes = strikeBlock();
    ASSERT_EQ (notes.size(), 1u);
    EXPECT_FALSE (notes[0].on);
    EXPECT_EQ (processor.motionNote, -1);
    // The end is sent once; the following block has nothing left to stop.
    EXPECT_TRUE (strikeBlock().empty());
}

TEST_F (LodestarProcessorResetTest, FaintStrikeStillSoundsAndNothingStrikesWhenOffOrEmpty)
{
    // A strength that rounds to velocity 0 would otherwise be a note-off.
    gesture (0.0f, 0.001f);
    auto notes = strikeBlock();
    ASSERT_EQ (notes.size(), 1u);
    EXPECT_TRUE (notes[0].on);
    EXPECT_EQ (notes[0].velocity, 1);

    // The faint note is still sounding here, which is why the next block has one event although
    // strikes are off.
    set ("motionStrike", 0.0f);
    gesture (0.0f, 1.0f);
    notes = strikeBlock();
    ASSERT_EQ (notes.size(), 1u); // only the previous note's end
    EXPECT_FALSE (notes[0].on);

    set ("motionStrike", 1.0f);
    processor.setMotionNotes ({});
    gesture (0.0f, 1.0f);
    // Also no note-off, since the earlier note was ended in the block before.
    EXPECT_TRUE (strikeBlock().empty());
}

TEST_F (LodestarProcessorResetTest, MotionNotesKeepTheFirst32)
{
    std::vector<int> notes;
    for (int i = 0; i < 40; ++i)
        notes.push_back (40 + i);
    processor.setMotionNotes (notes);
    EXPECT_EQ (processor.motionNoteCount.load(), 32);

    gesture (1.0f, 1.0f);
    // The list runs from 40 to 79 and its first 32 notes end at 71, which is the last one the far
    // right position can reach.
    EXPECT_EQ (strikeBlock().back().note, 71);
}

TEST_F (LodestarProcessorResetTest, StrikeAndEngineResetDoNotAllocate)
{
    juce::MidiBuffer midi;
    // Room is reserved before the counter exists, because the events of all eight strikes pile up
    // in this one buffer and its growth would be counted.
    midi.ensureSize (4096);
    orvo::test::AllocationCounter counter;
    for (int i = 0; i < 8; ++i)
    {
        gesture (0.5f, 0.7f);
        processor.motionStrike (midi, blockSamples);
    }
    processor.resetEngine();
    EXPECT_EQ (counter.count(), 0);
}
