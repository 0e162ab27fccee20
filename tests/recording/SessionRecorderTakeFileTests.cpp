/*
 * Forges take files byte by byte, hands them to SessionRecorder::readTakeFile and compares the
 * recorder's fields with what the bytes said. The fixture first gives the recorder known values,
 * so a field the reader refused can be told from one it filled. The tests go from good files
 * through odd header values and damaged records to files refused as a whole. The last one goes the
 * other way: a processor's own recorder writes the file and a second recorder must end up with the
 * same take. sampleClock has to be set before reading, since it is the upper bound for record
 * times.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "processor/LodestarProcessor.h"
#include "recording/SessionRecorder.h"
#include "support/IsolatedHome.h"

// The take file: what a recorder writes, and how forgivingly the recovery
// reads one back.
namespace
{
// Passed to readTakeFile in place of the processor's real parameter count, so a valid move index
// here is 0 to 3 and a valid "first" array has four values.
constexpr int parameterCount = 4;
constexpr int64_t takeLength = 48000;

// Builds a take file by hand: magic, header text, the 0 byte, then records.
struct TakeFileWriter
{
    juce::MemoryOutputStream out;

    explicit TakeFileWriter (const juce::String& header, const char* magic = "OTK1")
    {
        out.write (magic, 4);
        // The text goes out without a terminator, so the 0 byte written next is what ends the
        // header.
        out << header;
        out.writeByte (0);
    }

    // An event record takes 13 bytes: kind, 8-byte time, length, then three message bytes whatever
    // the length says. Kind 0 is read into incomingEvents, kinds 1 and 3 into playedEvents with
    // source 0 and 1. A negative length stands for the number of bytes given; a test can pass its
    // own to write one that disagrees. No more than three bytes may be given, as the buffer holds
    // no more.
    TakeFileWriter& event (int kind, int64_t time, std::initializer_list<int> bytes, int length = -1)
    {
        out.writeByte ((char) kind);
        out.writeInt64 (time);
        out.writeByte ((char) (length >= 0 ? length : (int) bytes.size()));
        // Zero-filled, so a short message has defined padding: { 0xc0 } goes out as c0 00 00.
        uint8_t message[3] {};
        int i = 0;
        for (const int b : bytes)
            message[i++] = (uint8_t) b;
        out.write (message, 3);
        return *this;
    }

    // A move is kind 2 and takes 17 bytes: kind, 8-byte time, 4-byte index, 4-byte float. It is
    // longer than an event, so the kind decides where the next record starts.
    TakeFileWriter& move (int64_t time, int index, float value)
    {
        out.writeByte (2);
        out.writeInt64 (time);
        out.writeInt (index);
        out.writeFloat (value);
        return *this;
    }

    TakeFileWriter& raw (std::initializer_list<uint8_t> bytes)
    {
        for (const auto b : bytes)
            out.writeByte ((char) b);
        return *this;
    }

    // The file cut to drop its last n bytes.
    juce::File save (const juce::File& file, int cut = 0) const
    {
        // The cut must not exceed the data size, because the subtraction is unsigned and would
        // wrap.
        file.replaceWithData (out.getData(), out.getDataSize() - (size_t) cut);
        return file;
    }
};

juce::String header (const juce::String& extra = {})
{
    return R"({"name": "Evening", "bpm": 97.5, "rate": 44100.0, "macros": "A|B", "values": {"volume": 0.5}, )"
           R"("first": [0.1, 0.2, 0.3, 0.4])"
           + extra + "}";
}

class SessionRecorderTakeFileTest : public ::testing::Test
{
protected:
    // The processor is shared by the suite, while SetUp builds a new recorder on it, so no take
    // data passes from one test to the next.
    static void SetUpTestSuite() { processor = new LodestarProcessor(); }
    static void TearDownTestSuite()
    {
        delete processor;
        processor = nullptr;
    }

    void SetUp() override
    {
        recorder = std::make_unique<SessionRecorder> (*processor);
        // Record times are clamped to this clock; left at 0 it would pull the times down to 0.
        recorder->sampleClock = takeLength;
        // This name and the 0.5 values below are markers: finding them after a read shows that the
        // header did not replace them.
        recorder->takeName = "Orvo 2025-01-02 03.04";
        recorder->firstValues.assign (parameterCount, 0.5f);
    }

    void read (const TakeFileWriter& writer, int cut = 0)
    {
        recorder->readTakeFile (writer.save (folder.getChildFile ("t.take"), cut), parameterCount);
    }

    static LodestarProcessor* processor;
    // Must stay above folder, which is initialised from its path.
    orvo::test::IsolatedHome home;
    juce::File folder = juce::File (home.path().string());
    std::unique_ptr<SessionRecorder> recorder;
};

LodestarProcessor* SessionRecorderTakeFileTest::processor = nullptr;
} // namespace

TEST_F (SessionRecorderTakeFileTest, HeaderAndRecordsAreReadBack)
{
    // One record of each kind, with kinds 0 and 1 appearing twice, so the test also shows that
    // order is kept within a list. The incoming list gets times 100 and 200; the played list gets
    // 120, 130 and 210.
    TakeFileWriter w (header());
    w.event (0, 100, { 0x90, 60, 100 })
        .event (1, 120, { 0x90, 64, 90 })
        .event (3, 130, { 0x90, 64, 90 })
        .move (150, 2, 0.75f)
        .event (0, 200, { 0xb0, 64, 127 })
        .event (1, 210, { 0xc0 }, 1);
    read (w);

    EXPECT_EQ (recorder->takeName, "Evening");
    EXPECT_EQ (recorder->takeBpm, 97.5);
    EXPECT_EQ (recorder->takeMacros, "A|B");
    EXPECT_EQ ((double) recorder->takeValues["volume"], 0.5);
    EXPECT_EQ (recorder->firstValues, (std::vector<float> { 0.1f, 0.2f, 0.3f, 0.4f }));

    ASSERT_EQ (recorder->incomingEvents.size(), 2u);
    EXPECT_EQ (recorder->incomingEvents[0].sampleTime, 100);
    EXPECT_EQ (recorder->incomingEvents[1].bytes[0], 0xb0);
    ASSERT_EQ (recorder->playedEvents.size(), 3u);
    EXPECT_EQ (recorder->playedEvents[0].source, 0);
    EXPECT_EQ (recorder->playedEvents[1].source, 1);
    // The length byte is kept as written, although three message bytes were stored.
    EXPECT_EQ (recorder->playedEvents[2].length, 1);
    ASSERT_EQ (recorder->parameterMoves.size(), 1u);
    EXPECT_EQ (recorder->parameterMoves[0].parameterIndex, 2);
    EXPECT_EQ (recorder->parameterMoves[0].value, 0.75f);
    EXPECT_EQ (recorder->parameterMoves[0].sampleTime, 150);
}

struct HeaderCase
{
    const char* label;
    juce::String text;
    juce::String name;
    double bpm;
    // True when the header's four zeros should replace the 0.5 values from SetUp, false when those
    // should survive.
    bool firstTaken;
};

// A bad header value costs that value alone; the rest of the header is still taken. A name is cut
// to 200 characters, and a missing one leaves the recorder's name. A tempo of 20 or 999 is
// accepted, while 10, 1000, text or no tempo gives 120. A "first" array of the wrong length is
// ignored whole rather than filled up or shortened.
TEST_F (SessionRecorderTakeFileTest, HeaderValuesAreCheckedOneByOne)
{
    const auto longName = juce::String::repeatedString ("n", 250);
    const auto withBpm = [] (const juce::String& bpm)
    { return R"({"name": "x", "bpm": )" + bpm + R"(, "first": [0, 0, 0, 0]})"; };
    const HeaderCase cases[] = {
        { "long name", R"({"name": ")" + longName + R"("})", longName.substring (0, 200), 120.0, false },
        { "no name", R"({"bpm": 90})", "Orvo 2025-01-02 03.04", 90.0, false },
        { "bpm 10", withBpm ("10"), "x", 120.0, true },
        { "bpm 1000", withBpm ("1000"), "x", 120.0, true },
        { "bpm text", withBpm ("\"fast\""), "x", 120.0, true },
        { "bpm 20", withBpm ("20"), "x", 20.0, true },
        { "bpm 999", withBpm ("999"), "x", 999.0, true },
        { "bpm missing", R"({"name": "x"})", "x", 120.0, false },
        { "first too long", R"({"name": "x", "first": [1, 1, 1, 1, 1]})", "x", 120.0, false },
        { "first too short", R"({"name": "x", "first": [1, 1, 1]})", "x", 120.0, false },
    };

    for (const auto& c : cases)
    {
        // Called again by hand so that every row starts with a new recorder; otherwise a name or
        // values from the row before could pass for this row's result.
        SetUp();
        // Neither the default nor any row's tempo, so a result of 120 proves that the reader set
        // it and did not just leave the field alone.
        recorder->takeBpm = 55.0;
        read (TakeFileWriter (c.text));
        EXPECT_EQ (recorder->takeName, c.name) << c.label;
        EXPECT_EQ (recorder->takeBpm, c.bpm) << c.label;
        EXPECT_EQ (recorder->firstValues, std::vector<float> (parameterCount, c.firstTaken ? 0.0f : 0.5f)) << c.label;
    }
}

TEST_F (SessionRecorderTakeFileTest, FirstValuesAreClampedToTheUnitRange)
{
    // The number given as text is converted, not refused: "0.25" becomes 0.25, while -1 and 2 are
    // pulled to 0 and 1.
    read (TakeFileWriter (R"({"first": [-1, 0.5, 2, "0.25"]})"));
    EXPECT_EQ (recorder->firstValues, (std::vector<float> { 0.0f, 0.5f, 1.0f, 0.25f }));
}

TEST_F (SessionRecorderTakeFileTest, TimesAreClampedToTheTake)
{
    TakeFileWriter w (header());
    // With the clock at 48000, the times -5 and -1 become 0, and 48100 and 432000 become 48000.
    // The records are kept, not dropped.
    w.event (0, -5, { 0x90, 60, 1 }).event (0, takeLength + 100, { 0x80, 60, 0 }).move (-1, 0, 0.5f).move (takeLength * 9, 1, 0.5f);
    read (w);
    ASSERT_EQ (recorder->incomingEvents.size(), 2u);
    EXPECT_EQ (recorder->incomingEvents[0].sampleTime, 0);
    EXPECT_EQ (recorder->incomingEvents[1].sampleTime, takeLength);
    ASSERT_EQ (recorder->parameterMoves.size(), 2u);
    EXPECT_EQ (recorder->parameterMoves[0].sampleTime, 0);
    EXPECT_EQ (recorder->parameterMoves[1].sampleTime, takeLength);
}

struct DamageCase
{
    const char* label;
    std::function<void (TakeFileWriter&)> tail; // what follows two good records
    int cut;
    size_t events, moves;
};

// Two kinds of damage are told apart. A cut record, an unknown kind, a bad length or a first byte
// without the status bit ends the reading, and what was read before stays. A move with a bad index
// or a NaN value still has its full size, so it is skipped and the next record is read.
TEST_F (SessionRecorderTakeFileTest, DamagedRecordsEndReadingOrAreSkipped)
{
    // In "kind 4" and "length 0" a good event follows the bad record, and the count of 2 shows
    // that it is not reached. In "bad index skipped", indexes 4 and -1 are passed over and the
    // move on index 3 is kept, its 2.0 clamped to 1.
    const DamageCase cases[] = {
        { "cut inside a record", [] (TakeFileWriter& w) { w.event (0, 30, { 0x90, 1, 1 }); }, 3, 2, 0 },
        { "cut inside a move", [] (TakeFileWriter& w) { w.move (30, 1, 0.5f); }, 1, 2, 0 },
        { "kind 4", [] (TakeFileWriter& w) { w.raw ({ 4 }).event (0, 30, { 0x90, 1, 1 }); }, 0, 2, 0 },
        { "length 0", [] (TakeFileWriter& w) { w.event (0, 30, { 0x90, 1, 1 }, 0).event (0, 40, { 0x90, 1, 1 }); }, 0, 2, 0 },
        { "length 4", [] (TakeFileWriter& w) { w.event (1, 30, { 0x90, 1, 1 }, 4); }, 0, 2, 0 },
        { "data byte first", [] (TakeFileWriter& w) { w.event (0, 30, { 0x40, 1, 1 }); }, 0, 2, 0 },
        { "bad index skipped", [] (TakeFileWriter& w) { w.move (30, parameterCount, 0.5f).move (31, -1, 0.5f).move (32, 3, 2.0f); }, 0, 2, 1 },
        { "NaN skipped", [] (TakeFileWriter& w) { w.move (30, 0, std::numeric_limits<float>::quiet_NaN()).move (31, 1, 0.5f); }, 0, 2, 1 },
        { "nothing after the header", [] (TakeFileWriter&) {}, 0, 2, 0 },
    };

    for (const auto& c : cases)
    {
        SetUp();
        TakeFileWriter w (header());
        w.event (0, 10, { 0x90, 60, 100 }).event (1, 20, { 0x80, 60, 0 });
        c.tail (w);
        read (w, c.cut);
        // The two good records are of kind 0 and kind 1 and land in different lists, so the sizes
        // are added.
        EXPECT_EQ (recorder->incomingEvents.size() + recorder->playedEvents.size(), c.events) << c.label;
        EXPECT_EQ (recorder->parameterMoves.size(), c.moves) << c.label;
        // NaN fails both comparisons, so a NaN that slipped through would fail here too.
        for (const auto& m : recorder->parameterMoves)
            EXPECT_TRUE (m.value >= 0.0f && m.value <= 1.0f) << c.label;
        EXPECT_EQ (recorder->takeName, "Evening") << c.label;
    }
}

// A wrong magic, a header nested too deep or one that is not an object refuses the whole file: the
// fields keep their values and the records behind the header are not read either.
TEST_F (SessionRecorderTakeFileTest, UnreadableFilesChangeNothing)
{
    const auto deep = juce::String::repeatedString ("[", 101) + juce::String::repeatedString ("]", 101);
    struct Case
    {
        const char* label;
        // Built in place in the array, since the stream inside cannot be copied. That is why the
        // event is appended in the loop, through a non-const reference.
        TakeFileWriter writer;
    };
    Case cases[] = {
        { "wrong magic", TakeFileWriter (header(), "OTK2") },
        { "nested 101 deep", TakeFileWriter (R"({"name": "deep", "x": )" + deep + "}") },
        { "not an object", TakeFileWriter ("[1, 2]") },
    };
    for (auto& c : cases)
    {
        SetUp();
        c.writer.event (0, 10, { 0x90, 60, 100 });
        read (c.writer);
        EXPECT_EQ (recorder->takeName, "Orvo 2025-01-02 03.04") << c.label;
        EXPECT_TRUE (recorder->incomingEvents.empty()) << c.label;
        EXPECT_EQ (recorder->firstValues, std::vector<float> (parameterCount, 0.5f)) << c.label;
    }

    SetUp();
    recorder->readTakeFile (folder.getChildFile ("missing.take"), parameterCount);
    EXPECT_EQ (recorder->takeName, "Orvo 2025-01-02 03.04");
}

TEST_F (SessionRecorderTakeFileTest, RecorderWritesWhatTheReaderReads)
{
    // A real take's file, flushed twice, read back by a second recorder.
    processor->setRateAndBufferSizeDetails (48000.0, 256);
    // The processor is shared and no other test here prepares it, so the rate and block size are
    // set before the take starts.
    processor->prepareToPlay (48000.0, 256);
    auto& writer = *processor->getSessionRecorder();
    writer.startTake ("Round trip");
    juce::AudioBuffer<float> audio (2, 256);
    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::noteOn (1, 60, 0.5f), 4);
    processor->processBlock (audio, midi);
    writer.timerCallback();
    writer.flushEvents();
    midi.clear();
    midi.addEvent (juce::MidiMessage::noteOff (1, 60), 9);
    processor->processBlock (audio, midi);
    // No tick follows this change, so the move can reach the list and the file only through
    // stopTake.
    processor->getParameters()[5]->setValueNotifyingHost (0.125f);
    writer.stopTake();

    const auto file = writer.takeFileFor (".take");
    juce::MemoryBlock bytes;
    ASSERT_TRUE (file.loadFileAsData (bytes));
    const auto* data = static_cast<const char*> (bytes.getData());
    ASSERT_EQ (std::memcmp (data, "OTK1", 4), 0);
    // Reading stops at the 0 byte, so text is exactly the header.
    const juce::String text = juce::String::fromUTF8 (data + 4);
    EXPECT_FALSE (text.containsAnyOf ("\r\n"));
    const juce::StringArray keys { "\"name\": ", ", \"bpm\": ", ", \"rate\": ", ", \"macros\": ", ", \"values\": ", ", \"first\": [" };
    int at = 0;
    for (const auto& key : keys)
    {
        // Searching from the last hit checks the order as well: a key that is missing gives -1,
        // and one that stands too early is not found.
        const int found = text.indexOf (at, key);
        EXPECT_GT (found, at - 1) << key;
        at = found;
    }

    SessionRecorder back (*processor);
    // Copied before reading, or the second recorder would clamp the event times to its own clock.
    back.sampleClock = writer.sampleClock.load();
    const int count = processor->getParameters().size();
    back.readTakeFile (file, count);
    EXPECT_EQ (back.takeName, "Round trip");
    EXPECT_EQ (back.takeBpm, writer.takeBpm);
    EXPECT_EQ (back.takeMacros, writer.takeMacros);
    EXPECT_EQ (back.firstValues, writer.firstValues);
    // Compared as text because two var objects are equal only when they are the same object.
    EXPECT_EQ (juce::JSON::toString (back.takeValues), juce::JSON::toString (writer.takeValues));
    ASSERT_EQ (back.incomingEvents.size(), writer.incomingEvents.size());
    ASSERT_EQ (back.playedEvents.size(), writer.playedEvents.size());
    for (size_t i = 0; i < back.incomingEvents.size(); ++i)
    {
        EXPECT_EQ (back.incomingEvents[i].sampleTime, writer.incomingEvents[i].sampleTime);
        EXPECT_EQ (back.incomingEvents[i].bytes, writer.incomingEvents[i].bytes);
    }
    ASSERT_EQ (back.parameterMoves.size(), writer.parameterMoves.size());
    ASSERT_FALSE (back.parameterMoves.empty());
    EXPECT_EQ (back.parameterMoves.back().parameterIndex, 5);
    // Compared with the writer's value rather than 0.125, since the parameter may have adjusted
    // what it was given.
    EXPECT_EQ (back.parameterMoves.back().value, writer.parameterMoves.back().value);
}
