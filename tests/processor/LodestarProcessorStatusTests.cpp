/*
 * Checks the two ways the processor tells of its running state: engineStatus returns an object of
 * keys and values, and engineReport writes text lines through reportLog when there is something
 * new to say. The fixture puts a vector behind reportLog and a plain number behind reportClock, so
 * a test can read the lines back and move time by hand. Several tests call engineReport and take
 * once at the start and ignore the result, because a fresh or newly prepared processor may have
 * lines of its own to write. What comes after that belongs to the change under test.
 */
#include <gtest/gtest.h>

#include <vector>

#include "processor/LodestarProcessor.h"

namespace
{
struct LogLine
{
    juce::String category, text;
};

// A processor whose report writes into lines and reads the clock `now`.
struct LodestarProcessorStatusTest : ::testing::Test
{
    LodestarProcessor p;
    std::vector<LogLine> lines;
    // In milliseconds. The lambda in SetUp reads it anew on each call, so adding to it is enough
    // to move the report's clock.
    uint32_t now = 50000;

    void SetUp() override
    {
        p.reportLog = [this] (const juce::String& category, const juce::String& text) { lines.push_back ({ category, text }); };
        p.reportClock = [this] { return now; };
    }

    // Hands over the lines gathered so far and starts again from none. The clear is needed because
    // a moved-from vector is valid but not guaranteed to be empty.
    std::vector<LogLine> take()
    {
        auto taken = std::move (lines);
        lines.clear();
        return taken;
    }

    // Needs loadMeasurer to have been reset with a sample rate first, since the time allowed for a
    // block is worked out from it. No audio is rendered, so only the measurer's count moves.
    void lateBlock()
    {
        p.loadMeasurer.registerRenderTime (100.0, 480); // 10 ms of audio took 100 ms
    }
};
} // namespace

TEST_F (LodestarProcessorStatusTest, StatusBeforePrepareHasZeroTimesAndTheKeysInOrder)
{
    const auto status = p.engineStatus();
    auto* object = status.getDynamicObject();
    ASSERT_NE (object, nullptr);

    juce::StringArray keys;
    for (const auto& property : object->getProperties())
        keys.add (property.name.toString());
    // The properties keep the order in which they were added, so one joined string checks the
    // names, their order and that there is no extra key.
    EXPECT_EQ (keys.joinIntoString (","),
               "cpu,voices,late,spread,maxVoices,maxNotes,maxNotesLinked,limitSheds,notes,latencyMs,bufferMs,sampleRate,bpm,hostTempo");
    EXPECT_EQ ((double) status["latencyMs"], 0.0);
    EXPECT_EQ ((double) status["bufferMs"], 0.0);
    EXPECT_EQ ((double) status["sampleRate"], 0.0);
    EXPECT_EQ ((int) status["maxVoices"], p.getPolyphony());

    p.engineReport();
    for (const auto& line : take())
        EXPECT_FALSE (line.text.contains (" Hz, block ")) << line.text;
}

TEST_F (LodestarProcessorStatusTest, FormatLineAfterPrepareOnceOnly)
{
    // prepareToPlay does not set the base class's sample rate and block size by itself, so the
    // host's part is done by hand first, with 0 inputs and 2 outputs.
    p.setPlayConfigDetails (0, 2, 48000.0, 512);
    p.prepareToPlay (48000.0, 512);
    p.engineReport();
    auto first = take();
    ASSERT_FALSE (first.empty());
    EXPECT_EQ (first[0].category, "audio");
    EXPECT_TRUE (first[0].text.startsWith ("48000 Hz, block 512")) << first[0].text;
    EXPECT_TRUE (first[0].text.endsWith (juce::String (p.getPolyphony()) + " voices")) << first[0].text;

    const auto status = p.engineStatus();
    EXPECT_EQ ((double) status["sampleRate"], 48000.0);

    p.engineReport();
    for (const auto& line : take())
        EXPECT_FALSE (line.text.contains (" Hz, block ")) << line.text;
}

TEST_F (LodestarProcessorStatusTest, LateBlocksAreThrottledToOneLineEveryTenSeconds)
{
    p.loadMeasurer.reset (48000.0, 480);
    p.engineReport();
    take();

    lateBlock();
    p.engineReport();
    auto lines1 = take();
    ASSERT_EQ (lines1.size(), 1u);
    EXPECT_EQ (lines1[0].category, "audio");
    EXPECT_TRUE (lines1[0].text.startsWith ("1 late block (cpu ")) << lines1[0].text;
    EXPECT_TRUE (lines1[0].text.endsWith (" voices sounding)")) << lines1[0].text;

    // Two more within 10 s: held back, then reported together.
    now += 3000;
    lateBlock();
    p.engineReport();
    now += 3000;
    lateBlock();
    p.engineReport();
    EXPECT_TRUE (take().empty());

    // The clock now stands at 60000, exactly 10000 after the line written at 50000, so the limit
    // itself already lets a line through. The text gives the 2 blocks held back, not the 3 counted
    // since the reset.
    now += 4000;
    p.engineReport();
    auto lines2 = take();
    ASSERT_EQ (lines2.size(), 1u);
    EXPECT_TRUE (lines2[0].text.startsWith ("2 late blocks (cpu ")) << lines2[0].text;

    // A reset measurer starts counting from zero again.
    p.loadMeasurer.reset (48000.0, 480);
    lateBlock();
    // Moves to 70000, again 10000 past the last line, so the throttle cannot hide the result. The
    // count has dropped from 3 to 1, and the report must not take the difference from the old
    // value.
    now += 10000;
    p.engineReport();
    auto lines3 = take();
    ASSERT_EQ (lines3.size(), 1u);
    EXPECT_TRUE (lines3[0].text.startsWith ("1 late block ")) << lines3[0].text;
}

TEST_F (LodestarProcessorStatusTest, CountersChangeGiveOneLineEach)
{
    p.engineReport();
    take();

    p.preparedBlockSize = 512; // as prepared; also gives a format line
    p.engineReport();
    take();

    // The counters are set by hand without rendering, so the cause of each line is known. The
    // lines come in a fixed order: host, engine, app.
    p.oversizedBlocks = 3;
    p.lastOversizedBlock = 1024;
    p.nanBlocks = 1;
    p.panicCount = 1;
    p.engineReport();
    auto got = take();
    ASSERT_EQ (got.size(), 3u);
    EXPECT_EQ (got[0].category, "host");
    EXPECT_EQ (got[0].text, "sent 3 block(s) of 1024 samples, prepared for 512 (split up)");
    EXPECT_EQ (got[1].category, "engine");
    EXPECT_TRUE (got[1].text.startsWith ("1 block(s) with NaN or infinity in the output (preset ")) << got[1].text;
    EXPECT_EQ (got[2].category, "app");
    EXPECT_EQ (got[2].text, "panic");

    // The counters still hold their values. Only a change since the last report gives a line.
    p.engineReport();
    EXPECT_TRUE (take().empty());
}

TEST_F (LodestarProcessorStatusTest, TheConstructorsPresetIsNotLoggedButLaterOnesAre)
{
    p.engineReport();
    for (const auto& line : take())
        EXPECT_NE (line.category, "preset");

    p.presets.applyCount += 2; // one whole apply
    // The current preset stays the same here, so it is the apply counter and not a new name that
    // brings the line.
    p.engineReport();
    auto got = take();
    ASSERT_EQ (got.size(), 1u);
    EXPECT_EQ (got[0].category, "preset");
    EXPECT_EQ (got[0].text, p.presets.currentPresetName());
}

TEST_F (LodestarProcessorStatusTest, SplitChildKeysOnlyWhileTheSplitIsOnOrTheChildSounds)
{
    ASSERT_TRUE (p.setSplitSound (R"({"name": "Right", "values": {"attack": 0.01}})"));
    // A stored split sound alone adds no keys. No note has been played, so the child has nothing
    // sounding that could keep them in the status.
    p.splitOn = false;
    auto status = p.engineStatus();
    for (const auto* key : { "rightNotes", "rightVoices", "rightSpread" })
        EXPECT_FALSE (status.hasProperty (key)) << key;

    p.splitOn = true;
    status = p.engineStatus();
    juce::StringArray keys;
    for (const auto& property : status.getDynamicObject()->getProperties())
        keys.add (property.name.toString());
    EXPECT_EQ (keys.joinIntoString (","), "cpu,voices,late,spread,maxVoices,maxNotes,maxNotesLinked,limitSheds,notes,rightNotes,"
                                          "rightVoices,rightSpread,latencyMs,bufferMs,sampleRate,bpm,hostTempo");
    EXPECT_EQ ((int) status["rightVoices"], 0);
}

TEST_F (LodestarProcessorStatusTest, OversizedHostBlocksGiveOneHostLinePerReport)
{
    p.setPlayConfigDetails (0, 2, 48000.0, 512);
    p.prepareToPlay (48000.0, 512);
    p.engineReport();
    take();

    juce::AudioBuffer<float> block (2, 1024);
    juce::MidiBuffer midi;
    // Each host block of 1024 samples is rendered as two pieces of 512. The report must count the
    // 2 host blocks, not the 4 pieces.
    p.processBlock (block, midi);
    p.processBlock (block, midi);
    // 512 samples at 48 kHz last 10.67 ms, which the cast cuts to 10. A whole block of 1024 would
    // give 21.
    EXPECT_EQ ((int) p.engineStatus()["bufferMs"], 10); // the last piece: 512 samples at 48 kHz

    p.engineReport();
    auto got = take();
    ASSERT_EQ (got.size(), 1u);
    EXPECT_EQ (got[0].category, "host");
    EXPECT_EQ (got[0].text, "sent 2 block(s) of 1024 samples, prepared for 512 (split up)");

    p.engineReport();
    EXPECT_TRUE (take().empty());
}

TEST_F (LodestarProcessorStatusTest, MaxNotesCountsTheVoicesEachNoteTakes)
{
    struct Case
    {
        const char* mode;
        int polyphony, unison, notes;
    };
    // Poly caps a note's unison at a quarter of the polyphony (at least 1).
    const Case cases[] = {
        { "poly", 16, 8, 4 }, { "poly", 2, 3, 2 }, { "poly", 69, 1, 69 }, { "poly", 30, 4, 7 }, { "mono", 69, 1, 1 },
        { "legato", 69, 8, 1 },
    };
    // With polyphony 16 the cap is 16 / 4 = 4, so unison 8 becomes 4 and 4 notes fit. With
    // polyphony 2 the cap is raised from 0 to 1, giving 2 notes. With polyphony 30 the cap is 7,
    // unison stays 4, and 30 / 4 gives 7.
    for (const auto& c : cases)
    {
        auto* mode = p.parameters.getParameter ("voiceMode");
        // Parameters are set with a value from 0 to 1, so the index is converted first. The names
        // in this array must stand in the same order as the parameter's own choices.
        mode->setValueNotifyingHost (mode->convertTo0to1 ((float) juce::StringArray { "poly", "mono", "legato" }.indexOf (c.mode)));
        auto* unison = p.parameters.getParameter ("unison");
        unison->setValueNotifyingHost (unison->convertTo0to1 ((float) c.unison));
        p.setPolyphony (c.polyphony, false);

        const auto status = p.engineStatus();
        EXPECT_EQ ((int) status["maxNotes"], c.notes) << c.mode << " " << c.polyphony << " " << c.unison;
        // Nobody linked: the whole allowance is ours.
        EXPECT_EQ ((int) status["maxNotesLinked"], c.notes);
        EXPECT_EQ ((int) status["limitSheds"], 0);
    }
}
