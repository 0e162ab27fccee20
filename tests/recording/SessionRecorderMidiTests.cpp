/*
 * Checks the MIDI files that SessionRecorder::writePlayedMidi builds from a take. SetUp fills the
 * recorder's fields as an ended take, and several tests then replace single lists such as
 * parameterMoves or incomingEvents. The bytes go through readMidi and eventsOf and are compared as
 * (tick, bytes) pairs; track 0 is the conductor, track 1 holds notes and knob moves. The last two
 * tests record real takes block by block, and the final one plays the file into a second
 * processor. At 48 kHz, 120 BPM and 960 ticks per quarter note, one tick is 25 samples.
 */
#include "recording/RecorderFixture.h"

#include <cmath>
#include <set>

// The take as MIDI files, read back with JUCE's MIDI file reader: the knob
// lanes and their map, the time base, channels, closing held notes, the
// played file, and a round trip through a second processor.
namespace
{
using Msg = juce::MidiMessage;

struct ReadBack
{
    juce::MidiFile file;
    // Starts at -1, which is no MIDI file type, so a failed read can't pass for type 1.
    int type = -1;
};

ReadBack readMidi (const juce::MemoryBlock& bytes)
{
    ReadBack r;
    juce::MemoryInputStream in (bytes, false);
    // The false keeps JUCE from adding note-offs for notes left open. With true, the tests on held
    // notes would pass even if the recorder never closed them.
    EXPECT_TRUE (r.file.readFrom (in, false, &r.type));
    return r;
}

// The note track's events as (tick, bytes).
std::vector<std::pair<int, std::vector<uint8_t>>> eventsOf (const juce::MidiMessageSequence& track)
{
    std::vector<std::pair<int, std::vector<uint8_t>>> out;
    for (const auto* holder : track)
    {
        const auto& m = holder->message;
        // Skipping meta events leaves out the end-of-track mark, so a track without notes or knob
        // moves gives an empty list.
        if (m.isMetaEvent())
            continue;
        // The timestamps are still ticks, because nothing here converts the file to seconds.
        out.push_back ({ juce::roundToInt (m.getTimeStamp()),
                         { m.getRawData(), m.getRawData() + m.getRawDataSize() } });
    }
    return out;
}

struct MapEntry
{
    int msb, lsb;
    juce::String id;
};

// Splits the preset's sessionMap text, "msb,lsb,id" entries joined by ";", so "2,3,f1Cutoff" gives
// { 2, 3, "f1Cutoff" }. An empty text has no tokens and gives an empty vector. A knob with a
// single controller needs a negative number written in the lsb place, since an empty field would
// read as 0 and look like a pair.
std::vector<MapEntry> mapOf (const juce::String& presetJson)
{
    const auto text = juce::JSON::parse (presetJson)["sessionMap"].toString();
    std::vector<MapEntry> out;
    juce::StringArray entries;
    entries.addTokens (text, ";", {});
    for (const auto& e : entries)
    {
        juce::StringArray f;
        f.addTokens (e, ",", {});
        out.push_back ({ f[0].getIntValue(), f[1].getIntValue(), f[2] });
    }
    return out;
}

class SessionRecorderMidiTest : public orvo::test::RecorderFixture
{
protected:
    void SetUp() override
    {
        RecorderFixture::SetUp();
        count = processor->getParameters().size();
        // An ended take set up by hand: 2 s at 120 BPM, every knob at 0.25.
        recorder->takeRate = 48000.0;
        recorder->takeBpm = 120.0;
        // The take's length in samples: 96000 / 48000 = 2 s, or tick 3840. Notes still held are
        // closed at that tick.
        recorder->sampleClock = 96000;
        // Indexed by parameter index, so it needs one value for every parameter of the processor.
        recorder->firstValues.assign ((size_t) count, 0.25f);
        // Tests that record a real take set this back to false before their first startTake.
        recorder->ended = true;
    }

    // An unknown id marks the test as failed but still returns 0, so the test runs on with the
    // first parameter and its later failures may only follow from this one.
    int indexOf (const juce::String& id) const
    {
        const auto& all = processor->getParameters();
        for (int i = 0; i < all.size(); ++i)
            if (dynamic_cast<juce::RangedAudioParameter*> (all[i])->getParameterID() == id)
                return i;
        ADD_FAILURE() << id;
        return 0;
    }

    juce::String idOf (int index) const
    {
        return dynamic_cast<juce::RangedAudioParameter*> (processor->getParameters()[index])->getParameterID();
    }

    int count = 0;
};
} // namespace

TEST_F (SessionRecorderMidiTest, OneMovedKnobGetsAFourteenBitLaneAndTheFileItsTimeBase)
{
    const int cutoff = indexOf ("f1Cutoff");
    // Every knob has a first value, but only a knob listed here gets a lane, so the track below
    // holds this knob alone.
    recorder->parameterMoves = { { 48000, cutoff, 0.5f } }; // 1 s in
    const auto files = recorder->writePlayedMidi ("One");

    const auto back = readMidi (files.midiFile);
    EXPECT_EQ (back.type, 1);
    ASSERT_EQ (back.file.getNumTracks(), 2);
    // A positive time format counts ticks per quarter note; at 120 BPM that makes 2 * 960 = 1920
    // ticks a second.
    EXPECT_EQ (back.file.getTimeFormat(), 960);

    // The first value (0.25: d 4096) at tick 0, the move at 1 s = tick 1920;
    // LSB before MSB, and 0.5 writes LSB 0 then MSB 64.
    using E = std::vector<std::pair<int, std::vector<uint8_t>>>;
    EXPECT_EQ (eventsOf (*back.file.getTrack (1)),
               (E { { 0, { 0xb0, 3, 0 } }, { 0, { 0xb0, 2, 32 } }, { 1920, { 0xb0, 3, 0 } }, { 1920, { 0xb0, 2, 64 } } }));

    const auto map = mapOf (files.presetJson);
    ASSERT_EQ (map.size(), 1u);
    EXPECT_EQ (juce::JSON::parse (files.presetJson)["sessionMap"].toString(), "2,3,f1Cutoff");
    EXPECT_EQ (juce::JSON::parse (files.presetJson)["name"].toString(), "One");

    // Conductor: the name, 500,000 us per quarter, 4/4.
    const auto& conductor = *back.file.getTrack (0);
    ASSERT_GE (conductor.getNumEvents(), 3);
    EXPECT_EQ (conductor.getEventPointer (0)->message.getTextFromTextMetaEvent(), "One");
    // Meta event type 3 is the track name. The checks go by position, so name, tempo and time
    // signature have to stay in this order.
    EXPECT_EQ (conductor.getEventPointer (0)->message.getMetaEventType(), 3);
    EXPECT_DOUBLE_EQ (conductor.getEventPointer (1)->message.getTempoSecondsPerQuarterNote(), 0.5);
    const auto& sig = conductor.getEventPointer (2)->message;
    ASSERT_TRUE (sig.isTimeSignatureMetaEvent());
    // The second byte is the power of two of the lower number: 2 means 2^2 = 4.
    EXPECT_EQ (std::vector<uint8_t> (sig.getMetaEventData(), sig.getMetaEventData() + 4),
               (std::vector<uint8_t> { 4, 2, 1, 96 }));

    // No moves: no lanes, an empty map.
    recorder->parameterMoves.clear();
    const auto none = recorder->writePlayedMidi ("None");
    EXPECT_TRUE (eventsOf (*readMidi (none.midiFile).file.getTrack (1)).empty());
    EXPECT_TRUE (juce::JSON::parse (none.presetJson)["sessionMap"].toString().isEmpty());
}

TEST_F (SessionRecorderMidiTest, TempoSetsTheTickOfAnEventAndTheTempoValue)
{
    struct Case
    {
        // Ticks in one second are bpm / 60 * 960, so 95.5 BPM gives 1528 whatever the sample rate.
        // Microseconds per quarter are 60,000,000 / bpm, which for 95.5 is 628272.25, rounded to
        // 628272.
        double bpm;
        double rate;
        int tickAtOneSecond;
        int microsPerQuarter;
    } cases[] = { { 120.0, 48000.0, 1920, 500000 }, { 100.0, 48000.0, 1600, 600000 }, { 95.5, 44100.0, 1528, 628272 } };

    for (const auto& c : cases)
    {
        recorder->takeBpm = c.bpm;
        recorder->takeRate = c.rate;
        // An event placed at `rate` samples lies exactly one second in. Both notes share that
        // tick, so only the first one's tick is checked.
        recorder->incomingEvents = { sessionEvent ((int64_t) c.rate, Msg::noteOn (1, 60, (uint8_t) 100)),
                                     sessionEvent ((int64_t) c.rate, Msg::noteOff (1, 60, (uint8_t) 0)) };
        const auto back = readMidi (recorder->writePlayedMidi ("t").midiFile);
        const auto notes = eventsOf (*back.file.getTrack (1));
        ASSERT_EQ (notes.size(), 2u) << c.bpm;
        EXPECT_EQ (notes[0].first, c.tickAtOneSecond) << c.bpm;
        const auto& tempo = back.file.getTrack (0)->getEventPointer (1)->message;
        const auto* data = tempo.getMetaEventData();
        // The tempo is three bytes, highest first: 500000 is 7, 161, 32.
        EXPECT_EQ ((data[0] << 16) | (data[1] << 8) | data[2], c.microsPerQuarter) << c.bpm;
    }
}

TEST_F (SessionRecorderMidiTest, LanesGoToTheMostMovedKnobsPairsFirst)
{
    // Parameter k moves k times, except two that tie (the higher index first).
    struct Case
    {
        // With 99 free numbers, every moved knob gets one before any gets a second. For 60 knobs,
        // 99 - 60 = 39 numbers are left over, so the 39 most moved become pairs and 21 stay
        // single: 39 * 2 + 21 = 99. From 99 knobs up nothing is left for pairs, and with 120 the
        // 21 least moved get no lane.
        int moved, pairs, singles;
    } cases[] = { { 1, 1, 0 }, { 60, 39, 21 }, { 99, 0, 99 }, { 120, 0, 99 } };

    const auto freeNumbers = SessionRecorder::freeControllerNumbers();
    ASSERT_EQ (freeNumbers.size(), 99u);

    for (const auto& c : cases)
    {
        recorder->parameterMoves.clear();
        for (int k = 1; k <= c.moved; ++k)
        {
            // Starting at 11 and going up to 130 for the largest case, these indices need a
            // processor with at least 131 parameters.
            const int index = 10 + k;
            const int times = k == 2 ? 3 : k; // parameters 12 and 13 both move 3 times
            for (int t = 0; t < times; ++t)
                recorder->parameterMoves.push_back ({ 100 * t, index, (float) t / (float) times });
        }

        const auto files = recorder->writePlayedMidi ("lanes");
        const auto map = mapOf (files.presetJson);
        ASSERT_EQ ((int) map.size(), c.pairs + c.singles) << c.moved;

        // Collects the numbers in map order, MSB then LSB for a pair, so that one comparison with
        // the start of the free list shows both their order and that none is used twice.
        std::vector<int> used;
        for (size_t i = 0; i < map.size(); ++i)
        {
            const bool pair = (int) i < c.pairs;
            EXPECT_EQ (map[i].lsb >= 0, pair) << c.moved << " " << i;
            used.push_back (map[i].msb);
            if (map[i].lsb >= 0)
                used.push_back (map[i].lsb);
        }
        // Handed out in order of the free list, most moved first.
        EXPECT_EQ (used, std::vector<int> (freeNumbers.begin(), freeNumbers.begin() + (long) used.size())) << c.moved;
        // The knob with the highest k moved most often, so it heads the map; for 60 that is
        // parameter 70.
        EXPECT_EQ (map[0].id, idOf (10 + c.moved)) << c.moved;
        if (c.moved == 1)
        {
            EXPECT_EQ (map[0].msb, 2);
            EXPECT_EQ (map[0].lsb, 3);
        }
        if (c.moved == 60)
        {
            EXPECT_EQ (used.size(), 99u);
            // Ranks run from k = 60 at position 0 down, so k = 3 stands at 57, k = 2 at 58 and k =
            // 1 at 59.
            EXPECT_EQ (map[(size_t) c.moved - 3].id, idOf (13)); // the tie: 13 before 12
            EXPECT_EQ (map[(size_t) c.moved - 2].id, idOf (12));
        }

        // The least moved beyond the 99th have no lane, so none of their moves.
        std::set<int> controllers;
        // The take has no notes, so each event is a controller and its second byte is the
        // controller number. Each lane writes at least its first value, so the count has to equal
        // the numbers handed out.
        for (const auto& [tick, bytes] : eventsOf (*readMidi (files.midiFile).file.getTrack (1)))
            controllers.insert (bytes[1]);
        EXPECT_EQ (controllers.size(), used.size()) << c.moved;
        EXPECT_EQ (controllers.count (0) + controllers.count (1), 0u);
    }
}

TEST_F (SessionRecorderMidiTest, KnobValuesOnBothLaneKinds)
{
    using E = std::vector<std::pair<int, std::vector<uint8_t>>>;
    struct Case
    {
        float value;
        // True gives the lane controllers 8 and 9 and 14 bits; false passes -1 as the LSB and
        // leaves 7 bits on controller 8 alone. NaN has to come out as 0.
        bool fine;
        E expected;
    } cases[] = {
        { 0.5f, true, { { 7, { 0xb0, 9, 0 } }, { 7, { 0xb0, 8, 64 } } } }, // d 8192
        { 0.5f, false, { { 7, { 0xb0, 8, 64 } } } },
        { 1.0f, true, { { 7, { 0xb0, 9, 127 } }, { 7, { 0xb0, 8, 127 } } } },
        { 0.0f, false, { { 7, { 0xb0, 8, 0 } } } },
        { 1.0f, false, { { 7, { 0xb0, 8, 127 } } } },
        { 1.5f, false, { { 7, { 0xb0, 8, 127 } } } }, // clamped, no wrap to 63
        { std::nanf (""), true, { { 7, { 0xb0, 9, 0 } }, { 7, { 0xb0, 8, 0 } } } },
    };

    for (const auto& c : cases)
    {
        juce::MidiMessageSequence track;
        SessionRecorder::addKnobLane (track, 7.0, { 8, c.fine ? 9 : -1 }, c.value);
        EXPECT_EQ (eventsOf (track), c.expected) << c.value << " " << c.fine;
    }
}

TEST_F (SessionRecorderMidiTest, MainFileIsOnChannelOneAndClosesHeldNotes)
{
    // All channels are folded onto channel 1 before held notes are worked out: note 40 starts on
    // channel 1 and is let go on channel 2, yet it counts as released and gets no closing
    // note-off. The pitch wheel value 9000 splits into 40 and 70, as 70 * 128 + 40 = 9000.
    // Controller 64 stays at 127, since only notes are closed at the end.
    recorder->incomingEvents = {
        sessionEvent (0, Msg::noteOn (10, 36, (uint8_t) 100)),
        sessionEvent (4800, Msg::pitchWheel (5, 9000)),
        sessionEvent (4800, Msg::controllerEvent (3, 64, 127)),
        sessionEvent (9600, Msg::noteOn (1, 40, (uint8_t) 90)),
        sessionEvent (10800, Msg::noteOn (2, 40, (uint8_t) 0)), // a note-on with velocity 0 lets go
        sessionEvent (12000, Msg::noteOn (1, 38, (uint8_t) 80)),
    };
    const auto back = readMidi (recorder->writePlayedMidi ("ch").midiFile);

    using E = std::vector<std::pair<int, std::vector<uint8_t>>>;
    // Held at the end (96,000 samples = tick 3840): 36 and 38, closed in note order.
    EXPECT_EQ (eventsOf (*back.file.getTrack (1)),
               (E { { 0, { 0x90, 36, 100 } },
                    { 192, { 0xe0, 9000 & 127, 9000 >> 7 } },
                    { 192, { 0xb0, 64, 127 } },
                    { 384, { 0x90, 40, 90 } },
                    { 432, { 0x90, 40, 0 } },
                    { 480, { 0x90, 38, 80 } },
                    { 3840, { 0x80, 36, 0 } },
                    { 3840, { 0x80, 38, 0 } } }));

    // The engine played just these notes: no played file.
    recorder->playedEvents = recorder->incomingEvents;
    EXPECT_TRUE (recorder->playedMatchesIncoming());
    EXPECT_TRUE (recorder->writePlayedMidi ("ch").playedFile.isEmpty());
}

TEST_F (SessionRecorderMidiTest, PlayedFileHasAChannelPerSoundAndTurnsAllNotesOffIntoNoteOffs)
{
    recorder->incomingEvents = { sessionEvent (0, Msg::noteOn (1, 60, (uint8_t) 100)) };
    // The last argument of sessionEvent picks the sound, and its channel is that number plus one:
    // 0 goes to channel 1 (0x90), 3 to channel 4 (0x93). The 9 is held to channel 5 (0x94).
    recorder->playedEvents = {
        sessionEvent (0, Msg::noteOn (1, 48, (uint8_t) 100), 0),
        sessionEvent (0, Msg::noteOn (1, 72, (uint8_t) 100), 1),
        sessionEvent (0, Msg::noteOn (1, 67, (uint8_t) 100), 1),
        sessionEvent (2400, Msg::noteOn (1, 76, (uint8_t) 100), 1),
        sessionEvent (3600, Msg::noteOff (1, 76, (uint8_t) 0), 1),
        sessionEvent (4800, Msg::allNotesOff (1), 1), // the split sound's 67 and 72 are held
        sessionEvent (4800, Msg::noteOn (1, 50, (uint8_t) 90), 3),
        sessionEvent (7200, Msg::noteOn (1, 79, (uint8_t) 70), 1),
        sessionEvent (7200, Msg::noteOn (1, 55, (uint8_t) 60), 9), // beyond the last layer: the last channel
    };
    EXPECT_FALSE (recorder->playedMatchesIncoming());
    const auto files = recorder->writePlayedMidi ("Take");
    ASSERT_FALSE (files.playedFile.isEmpty());

    const auto back = readMidi (files.playedFile);
    EXPECT_EQ (back.type, 1);
    ASSERT_EQ (back.file.getNumTracks(), 2);
    EXPECT_EQ (back.file.getTrack (0)->getEventPointer (0)->message.getTextFromTextMetaEvent(), "Take played");

    using E = std::vector<std::pair<int, std::vector<uint8_t>>>;
    // The all-notes-off reaches only its own sound: 67 and 72 close at tick 192 in note order, 76
    // is already released, and 48 on channel 1 sounds on. Note 79 starts on the same channel
    // afterwards and so is held anew. At the end the notes close by channel, then by note.
    EXPECT_EQ (eventsOf (*back.file.getTrack (1)),
               (E { { 0, { 0x90, 48, 100 } },
                    { 0, { 0x91, 72, 100 } },
                    { 0, { 0x91, 67, 100 } },
                    { 96, { 0x91, 76, 100 } },
                    { 144, { 0x81, 76, 0 } },
                    { 192, { 0x81, 67, 0 } },
                    { 192, { 0x81, 72, 0 } },
                    { 192, { 0x93, 50, 90 } },
                    { 288, { 0x91, 79, 70 } },
                    { 288, { 0x94, 55, 60 } },
                    { 3840, { 0x80, 48, 0 } },
                    { 3840, { 0x81, 79, 0 } },
                    { 3840, { 0x83, 50, 0 } },
                    { 3840, { 0x84, 55, 0 } } }));
}

TEST_F (SessionRecorderMidiTest, WithoutGeneratorsThereIsNoPlayedFile)
{
    // SetUp marked a hand-made take as ended; clearing that lets this test record a real one.
    recorder->ended = false;
    recorder->startTake ("plain");
    block ({ { Msg::noteOn (1, 60, 0.8f), 3 }, { Msg::noteOn (1, 64, 0.8f), 9 } });
    blocks (4);
    block ({ { Msg::noteOff (1, 60), 0 }, { Msg::noteOff (1, 64), 100 } });
    recorder->stopTake();

    EXPECT_EQ (noteOns (recorder->playedEvents).size(), 2u);
    EXPECT_TRUE (recorder->playedMatchesIncoming());
    EXPECT_TRUE (recorder->writePlayedMidi ("plain").playedFile.isEmpty());

    setParameter ("arpOn", 1.0f);
    recorder->startTake ("arp");
    block ({ { Msg::noteOn (1, 60, 0.8f), 0 }, { Msg::noteOn (1, 64, 0.8f), 0 } });
    // Long enough for the arpeggiator to play on while the two keys are held, which makes the
    // played notes differ from the incoming ones.
    blocks (200);
    recorder->stopTake();
    EXPECT_FALSE (recorder->playedMatchesIncoming());
    EXPECT_FALSE (recorder->writePlayedMidi ("arp").playedFile.isEmpty());
}

TEST_F (SessionRecorderMidiTest, SessionPresetMakesTheMainFileMoveTheKnobsAsRecorded)
{
    // Record: three knobs moved between blocks, one of them a choice.
    const std::vector<juce::String> ids = { "f1Cutoff", "f1Res", "arpMode" };
    std::vector<int> indices;
    for (const auto& id : ids)
        indices.push_back (indexOf (id));

    recorder->ended = false;
    recorder->startTake ("round trip");
    // A fixed seed gives the same moves on every run. Knobs can move before 12 of the 60 blocks,
    // each with a chance of two in three, so at most 36 moves arise and the check for at least 10
    // guards against a nearly empty take.
    juce::Random random (7);
    for (int b = 0; b < 60; ++b)
    {
        if (b % 5 == 2)
            for (size_t k = 0; k < ids.size(); ++k)
                if (random.nextInt (3) != 0)
                    setParameter (ids[k].toRawUTF8(), random.nextFloat());
        if (b == 0)
            block ({ { Msg::noteOn (1, 60, 0.8f), 0 } });
        else
            block();
        // Called by hand after each block, so the test doesn't depend on a running timer.
        recorder->timerCallback();
    }
    recorder->stopTake();
    ASSERT_GE (recorder->parameterMoves.size(), 10u);

    const auto files = recorder->writePlayedMidi ("round trip");
    const auto back = readMidi (files.midiFile);

    // Play back: a fresh processor with the session preset, the file's events
    // at their sample positions.
    auto player = makeProcessor (juce::AudioProcessor::wrapperType_Undefined);
    // Moves the knobs well away from their defaults, so a knob that the preset and the file fail
    // to set shows up. It has to come before the preset is loaded, or it would overwrite what the
    // preset sets.
    for (const auto& id : ids)
        player->getValueTree().getParameter (id)->setValueNotifyingHost (0.9f);
    ASSERT_TRUE (player->presets.loadPresetJson (files.presetJson));

    const double samplesPerTick = rate * 60.0 / (recorder->takeBpm * 960.0);
    const auto sampleOfTick = [&] (double tick) { return (int64_t) std::llround (tick * samplesPerTick); };
    // Repeats the rounding to whole ticks that the file's events went through. At 25 samples a
    // tick, a move at sample 1010 lands on tick 40, sample 1000, which can lie in the block
    // before.
    const auto tickOf = [&] (int64_t t) { return std::round ((double) t / samplesPerTick); };

    std::vector<std::pair<int64_t, Msg>> events;
    for (const auto* holder : *back.file.getTrack (1))
        events.push_back ({ sampleOfTick (holder->message.getTimeStamp()), holder->message });

    // What each knob should read once the block ending at `end` has played.
    const auto expected = [&] (int index, int64_t end)
    {
        // Starts from the value at the start of the take and lets the last matching move win, so
        // parameterMoves has to be in time order.
        float value = recorder->firstValues[(size_t) index];
        for (const auto& m : recorder->parameterMoves)
            if (m.parameterIndex == index && sampleOfTick (tickOf (m.sampleTime)) < end)
                value = m.value;
        return value;
    };

    // The indices were looked up in the recording processor, so both processors must list their
    // parameters in the same order.
    const auto& params = player->getParameters();
    juce::AudioBuffer<float> out;
    juce::MidiBuffer in;
    size_t next = 0;
    // Runs one block past the end of the take, so that events on its last tick are played too.
    for (int64_t start = 0; start < recorder->sampleClock.load() + samples; start += samples)
    {
        in.clear();
        // `next` carries on from block to block, so each event is sent once, at its offset from
        // the start of the block.
        for (; next < events.size() && events[next].first < start + samples; ++next)
            in.addEvent (events[next].second, (int) (events[next].first - start));
        out.setSize (2, samples, false, false, true);
        // The knobs are read straight after this call, so a controller has to reach its parameter
        // within the block that holds it.
        player->processBlock (out, in);

        for (size_t k = 0; k < ids.size(); ++k)
        {
            auto* param = dynamic_cast<juce::RangedAudioParameter*> (params[indices[k]]);
            // A choice snaps to its step; a float knob lies within one 14-bit step.
            const float want = expected (indices[k], start + samples);
            // Position 2 in `ids` is arpMode, the choice; reordering the list would give the
            // tolerances to the wrong knobs.
            const float tolerance = k == 2 ? 1.0e-6f : 1.0f / 16383.0f;
            EXPECT_NEAR (param->getValue(), param->convertTo0to1 (param->convertFrom0to1 (want)), tolerance)
                << ids[k] << " at " << start;
        }
    }
}
