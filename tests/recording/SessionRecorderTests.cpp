/*
 * Plays MIDI and audio through the processor's block call, with the fixture's recorder running,
 * and checks the lists, clock and WAV that a take leaves behind. Audio blocks advance the clock
 * and bring in the events, while timerCallback, called by hand here, notices parameter changes and
 * applies the limits. A test therefore decides exactly how many blocks lie between two ticks. The
 * usual path is startTake, blocks and ticks, stopTake, then a look at the recorder's public
 * fields; settings such as the limits are put in place before startTake.
 */
#include "recording/RecorderFixture.h"

#include "support/AllocationCounter.h"

#include <algorithm>

// Takes recorded through the real audio block: what lands in which list, the
// clock, the parameter moves, the limits and the session WAV.
namespace
{
using orvo::test::RecorderFixture;
using Msg = juce::MidiMessage;

const juce::String plainSound = R"({"name": "Not Listed", "values": {"attack": 0.001}})";

// Takes just the valid part of the fixed-size array, so a two-byte message such as channel
// pressure compares equal to its MidiMessage.
std::vector<uint8_t> bytesOf (const SessionEvent& e)
{
    return { e.bytes.begin(), e.bytes.begin() + e.length };
}

std::vector<uint8_t> bytesOf (const Msg& m)
{
    return { m.getRawData(), m.getRawData() + m.getRawDataSize() };
}

class SessionRecorderTest : public RecorderFixture
{
};
} // namespace

TEST_F (SessionRecorderTest, IncomingMidiKeepsNotesExpressionAndThreeControllers)
{
    recorder->startTake ("t");
    // An empty block first, so the events below must be stamped from the take's start and not from
    // their own block's start.
    block();
    const std::vector<Msg> kept = { Msg::noteOn (1, 60, 0.5f),   Msg::controllerEvent (1, 64, 0),
                                    Msg::controllerEvent (1, 64, 127), Msg::controllerEvent (2, 1, 33),
                                    Msg::controllerEvent (1, 74, 90),  Msg::pitchWheel (1, 12000),
                                    Msg::channelPressureChange (1, 40), Msg::aftertouchChange (1, 60, 20),
                                    Msg::noteOff (1, 60) };
    const std::vector<Msg> dropped = { Msg::controllerEvent (1, 7, 100), Msg::controllerEvent (1, 10, 64),
                                       Msg::programChange (1, 3) };

    audio.setSize (2, samples, false, false, true);
    midi.clear();
    // Events stand 10 samples apart, so the third one is expected at samples + 20. The dropped
    // messages go in at 5, between the first two, where a wrongly kept one would shift the list.
    for (size_t i = 0; i < kept.size(); ++i)
        midi.addEvent (kept[i], (int) i * 10);
    for (const auto& m : dropped)
        midi.addEvent (m, 5);
    processor->processBlock (audio, midi);
    block();
    recorder->stopTake();

    ASSERT_EQ (recorder->incomingEvents.size(), kept.size());
    for (size_t i = 0; i < kept.size(); ++i)
    {
        const auto& e = recorder->incomingEvents[i];
        EXPECT_EQ (bytesOf (e), bytesOf (kept[i])) << i;
        EXPECT_EQ (e.sampleTime, samples + (int64_t) i * 10) << i;
        EXPECT_EQ (e.source, 0);
    }
    // The block before, the block with the events and the block after.
    EXPECT_EQ (recorder->sampleClock.load(), 3 * samples);
    EXPECT_TRUE (recorder->ended.load());
    EXPECT_FALSE (recorder->recording.load());
}

// The two held keys are all that comes in. At least three note-ons must be played, which the two
// keys could not give without the arpeggiator's steps.
TEST_F (SessionRecorderTest, ArpeggiatorNotesAreOnlyPlayedNotes)
{
    setParameter ("arpOn", 1.0f);
    recorder->startTake ("arp");
    block ({ { Msg::noteOn (1, 60, 0.8f), 0 }, { Msg::noteOn (1, 64, 0.8f), 0 } });
    blocks (200); // about a second: several arpeggio steps
    recorder->stopTake();

    EXPECT_EQ (noteOns (recorder->incomingEvents).size(), 2u);
    const auto played = noteOns (recorder->playedEvents);
    EXPECT_GE (played.size(), 3u);
    for (const auto& e : recorder->playedEvents)
        EXPECT_EQ (e.source, 0);
}

TEST_F (SessionRecorderTest, SplitNotesArePlayedBySourceOneAndWrittenAsOtherSound)
{
    ASSERT_TRUE (processor->setSplitSound (plainSound));
    // Key 64 lies above the split at 60 and goes to the split sound, source 1; key 50 stays with
    // the main sound, source 0.
    processor->setSplit (true, 60);
    recorder->startTake ("split");
    block ({ { Msg::noteOn (1, 64, 0.8f), 7 }, { Msg::noteOn (1, 50, 0.8f), 9 } });
    block ({ { Msg::noteOff (1, 64), 0 } });
    recorder->stopTake();

    auto played = noteOns (recorder->playedEvents);
    ASSERT_EQ (played.size(), 2u);
    // Sorted by key, so the test does not depend on which sound's notes were recorded first.
    std::sort (played.begin(), played.end(), [] (auto& a, auto& b) { return a.bytes[1] < b.bytes[1]; });
    EXPECT_EQ (played[0].bytes[1], 50);
    EXPECT_EQ (played[0].source, 0);
    EXPECT_EQ (played[1].bytes[1], 64);
    EXPECT_EQ (played[1].source, 1);
    EXPECT_EQ (played[1].sampleTime, 7);
    EXPECT_EQ (recorder->splitKeyAtTake, 60);
    EXPECT_TRUE (recorder->splitSoundJson.contains ("split right"));

    // Read back, the split sound's notes come from the other-sound records.
    auto reader = makeProcessor (juce::AudioProcessor::wrapperType_Undefined);
    // Built on a separate processor, which is declared first and so outlives it.
    SessionRecorder back (*reader);
    // Needed before reading, because record times are clamped to this clock.
    back.sampleClock = recorder->sampleClock.load();
    back.readTakeFile (recorder->takeFileFor (".take"), processor->getParameters().size());
    auto readPlayed = noteOns (back.playedEvents);
    std::sort (readPlayed.begin(), readPlayed.end(), [] (auto& a, auto& b) { return a.bytes[1] < b.bytes[1]; });
    ASSERT_EQ (readPlayed.size(), 2u);
    EXPECT_EQ (readPlayed[0].source, 0);
    EXPECT_EQ (readPlayed[1].source, 1);
}

// A tick compares parameters with what was last noted and stamps a change with the clock at the
// tick, not with the moment of the change. Two blocks before the first tick give 2 * samples. The
// later trip to 0.9 and back to 0.2 falls between two ticks, so the second tick sees no
// difference.
TEST_F (SessionRecorderTest, MovesCarryTheTickClockAndAnUndoneMoveLeavesNone)
{
    const int cutoff = [this]
    {
        const auto& all = processor->getParameters();
        for (int i = 0; i < all.size(); ++i)
            if (dynamic_cast<juce::RangedAudioParameter*> (all[i])->getParameterID() == "f1Cutoff")
                return i;
        // No such parameter; the assertion below stops the test before this is used as an index.
        return -1;
    }();
    ASSERT_GE (cutoff, 0);
    auto* param = processor->getParameters()[cutoff];
    const float start = param->getValue();

    recorder->startTake ("moves");
    EXPECT_EQ (recorder->firstValues[(size_t) cutoff], start);
    blocks (2);
    setParameter ("f1Cutoff", 0.2f);
    recorder->timerCallback();
    blocks (3);
    setParameter ("f1Cutoff", 0.9f);
    setParameter ("f1Cutoff", 0.2f); // back within the same tick
    recorder->timerCallback();
    recorder->stopTake();

    ASSERT_EQ (recorder->parameterMoves.size(), 1u);
    EXPECT_EQ (recorder->parameterMoves[0].parameterIndex, cutoff);
    EXPECT_EQ (recorder->parameterMoves[0].sampleTime, 2 * samples);
    // The parameter's own value is compared, as it may differ slightly from the 0.2 that was asked
    // for.
    EXPECT_FLOAT_EQ (recorder->parameterMoves[0].value, param->getValue());
}

TEST_F (SessionRecorderTest, TakeStopsItselfAtTheTimeAndSpaceLimits)
{
    // Time: the clock counts only delivered blocks.
    recorder->maxSeconds = 0.02; // 960 samples
    recorder->startTake ("long");
    blocks (3);
    // Ticks alone do not use up the time: after five of them the clock still stands at three
    // blocks.
    for (int i = 0; i < 5; ++i)
        recorder->timerCallback();
    EXPECT_TRUE (recorder->recording.load());
    EXPECT_EQ (recorder->sampleClock.load(), 3 * samples);
    block();
    // The block that passes the limit does not end the take; the next tick does.
    recorder->timerCallback();
    EXPECT_FALSE (recorder->recording.load());
    EXPECT_TRUE (recorder->ended.load());
    EXPECT_EQ (recorder->stopReason, "time");

    // Space: asked every 100 ticks; the reason lasts until the next take.
    recorder->maxSeconds = 3600.0;
    // One byte under the minimum, the smallest shortage that has to stop a take.
    recorder->bytesFree = [] (const juce::File&) { return (juce::int64) SessionRecorder::minFreeBytes - 1; };
    recorder->startTake ("full");
    EXPECT_TRUE (recorder->stopReason.isEmpty());
    block();
    // One tick short of the disk check. The count starts afresh with the take: had the six ticks
    // of the first take been carried over, the check would have come within this loop.
    for (int i = 0; i < SessionRecorder::diskEveryTicks - 1; ++i)
        recorder->timerCallback();
    EXPECT_TRUE (recorder->recording.load());
    recorder->timerCallback();
    EXPECT_FALSE (recorder->recording.load());
    EXPECT_EQ (recorder->stopReason, "space");
}

TEST_F (SessionRecorderTest, EmptyNameGivesPresetAndTime)
{
    processor->presets.currentIndex = -1;
    processor->presets.customName.clear();
    // The name is accepted with the minute read before or after the call, in case the minute
    // changes in between.
    const auto before = juce::Time::getCurrentTime().formatted ("%Y-%m-%d %H.%M");
    recorder->startTake ({});
    const auto after = juce::Time::getCurrentTime().formatted ("%Y-%m-%d %H.%M");
    EXPECT_TRUE (recorder->takeName == "Orvo Custom Sound " + before || recorder->takeName == "Orvo Custom Sound " + after)
        << recorder->takeName;

    processor->presets.customName = "  Glass Pad ";
    recorder->startTake ({});
    // The spaces around the custom name are trimmed, and the 2 is the first digit of the year.
    EXPECT_TRUE (recorder->takeName.startsWith ("Orvo Glass Pad 2")) << recorder->takeName;

    recorder->startTake ("Given");
    EXPECT_EQ (recorder->takeName, "Given");
}

TEST_F (SessionRecorderTest, NewTakeDiscardsThePreviousFilesAndStartsAtZero)
{
    // Stopping without a take must not set ended or create a file.
    recorder->stopTake(); // nothing runs: nothing changes
    EXPECT_FALSE (recorder->ended.load());
    EXPECT_EQ (recorder->sessionWav, juce::File());

    recorder->startTake ("first");
    block ({ { Msg::noteOn (1, 60, 0.8f), 0 } });
    blocks (9);
    // Copied now, since the next startTake points the recorder at new files.
    const auto firstWav = recorder->sessionWav;
    const auto firstTake = recorder->takeFileFor (".take");
    ASSERT_TRUE (firstWav.existsAsFile());
    ASSERT_TRUE (firstTake.existsAsFile());
    EXPECT_TRUE (firstWav.getFileName().startsWith ("orvo-session-audio-"));
    EXPECT_EQ (SessionRecorder::lockNameFor (firstWav), "orvo-take-" + firstWav.getFileNameWithoutExtension());
    // The running take holds a lock named after its WAV, which is how the file counts as in use.
    EXPECT_TRUE (SessionRecorder::isFileInUse (firstWav));

    recorder->startTake ("second"); // while the first runs
    EXPECT_FALSE (firstWav.exists());
    EXPECT_FALSE (firstTake.exists());
    // The lock goes together with the file; one left behind would make the old take look alive.
    EXPECT_FALSE (SessionRecorder::isFileInUse (firstWav));
    EXPECT_NE (recorder->sessionWav, firstWav);
    EXPECT_EQ (recorder->sampleClock.load(), 0);
    EXPECT_TRUE (recorder->incomingEvents.empty());
    block ({ { Msg::noteOn (1, 62, 0.8f), 3 } });
    recorder->stopTake();
    ASSERT_EQ (recorder->incomingEvents.size(), 1u);
    EXPECT_EQ (recorder->incomingEvents[0].sampleTime, 3);
}

TEST_F (SessionRecorderTest, SessionWavHoldsTheOutputAsFloat)
{
    recorder->startTake ("audio");
    juce::AudioBuffer<float> expected (2, 0);
    for (int i = 0; i < 40; ++i)
    {
        if (i == 0)
            block ({ { Msg::noteOn (1, 57, 1.0f), 0 } });
        else
            block();
        // The output of each block is appended to expected, so that it grows in step with the
        // file.
        const int at = expected.getNumSamples();
        expected.setSize (2, at + samples, true);
        for (int c = 0; c < 2; ++c)
            expected.copyFrom (c, at, audio, c, 0, samples);
    }
    EXPECT_FALSE (recorder->hasTakeAudio()); // not before the take ends
    recorder->stopTake();
    ASSERT_TRUE (recorder->hasTakeAudio());
    // Guards against a comparison of silence with silence, which would pass without proving
    // anything.
    EXPECT_GT (expected.getMagnitude (0, expected.getNumSamples()), 0.01f);

    juce::WavAudioFormat wav;
    // The stream is released to the reader, which owns it from here; if the reader cannot be
    // created, the true argument has the stream deleted.
    std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (recorder->sessionWav.createInputStream().release(), true));
    ASSERT_NE (reader, nullptr);
    EXPECT_EQ (reader->bitsPerSample, 32u);
    EXPECT_TRUE (reader->usesFloatingPointData);
    EXPECT_EQ (reader->numChannels, 2u);
    EXPECT_EQ (reader->sampleRate, rate);
    // Equal lengths mean that no block was lost or written twice.
    ASSERT_EQ (reader->lengthInSamples, recorder->sampleClock.load());

    juce::AudioBuffer<float> back (2, (int) reader->lengthInSamples);
    reader->read (&back, 0, back.getNumSamples(), 0, true, true);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < back.getNumSamples(); ++i)
            ASSERT_EQ (back.getSample (c, i), expected.getSample (c, i)) << c << " " << i;
    EXPECT_EQ (recorder->droppedBlocks.load(), 0);
}

TEST_F (SessionRecorderTest, AudioTheTakesClockDidNotCountStaysOutOfTheWav)
{
    recorder->startTake ("clock");
    audio.setSize (2, samples);
    audio.clear();
    // Goes straight to the recorder without passing through processBlock, so the clock does not
    // count it. The WAV must then hold 10 blocks, not 11.
    recorder->recordAudio (audio); // a block that came before the take's first counted one
    blocks (10);
    recorder->stopTake();

    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (recorder->sessionWav.createInputStream().release(), true));
    ASSERT_NE (reader, nullptr);
    EXPECT_EQ (recorder->sampleClock.load(), 10 * samples);
    EXPECT_EQ (reader->lengthInSamples, recorder->sampleClock.load());
}

// With split and arpeggiator on, notes take the longest way through the block. Keys run from 48 to
// 82, on both sides of the split at 72, and each odd step releases the key pressed just before it:
// step 36 presses 48 and step 37 releases 48.
TEST_F (SessionRecorderTest, AudioBlockAllocatesNothingWhileRecording)
{
    ASSERT_TRUE (processor->setSplitSound (plainSound));
    processor->setSplit (true, 72);
    setParameter ("arpOn", 1.0f);
    blocks (4); // warm-up
    recorder->startTake ("quiet");
    // The take's first block runs before counting starts.
    block();

    long allocations = 0;
    for (int i = 0; i < 300; ++i)
    {
        audio.setSize (2, samples, false, false, true);
        midi.clear();
        midi.addEvent (i % 2 == 0 ? Msg::noteOn (1, 48 + i % 36, 0.8f) : Msg::noteOff (1, 48 + (i - 1) % 36), i % 200);
        midi.addEvent (Msg::controllerEvent (1, 64, i % 128), 20);
        midi.addEvent (Msg::pitchWheel (1, (i * 97) % 16384), 30);
        // Created right before the block and read right after it, so filling the MIDI buffer and
        // the ticks below are not counted.
        const orvo::test::AllocationCounter counter;
        processor->processBlock (audio, midi);
        allocations += counter.count();
        if (i % 10 == 0)
            recorder->timerCallback();
    }
    recorder->stopTake();
    EXPECT_EQ (allocations, 0);
    // The 300 pedal and 300 pitch wheel events make 600 on their own; notes come on top.
    EXPECT_GE (recorder->incomingEvents.size(), 600u);
}
