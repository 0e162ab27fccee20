/*
 * Checks how the processor turns the tuning choice, the root and loaded Scala text into 128
 * offsets in semitones, one per key. A test sets parameters or calls loadScala, then calls
 * updateTuningTable, since the table keeps its old values until then, and reads the result through
 * offset. An expected offset is the wanted pitch, as a fractional key number, minus the key
 * itself.
 */
#include <gtest/gtest.h>

#include "processor/LodestarProcessor.h"
#include "support/AllocationCounter.h"
#include "support/IsolatedHome.h"

namespace
{
// Five degrees, an octave period, no description line text.
const juce::String pentatonic = "! five.scl\n"
                                "A five-tone scale\n"
                                "5\n"
                                "!\n"
                                "200.0\n"
                                "400.0\n"
                                "700.0\n"
                                "900.0\n"
                                "2/1\n";

class ProcessorTuningTest : public ::testing::Test
{
protected:
    orvo::test::IsolatedHome home;
    LodestarProcessor p;

    // The host call takes a normalised 0 to 1 value, so the plain index is converted first.
    void setChoice (const juce::String& id, int index)
    {
        auto* parameter = p.getValueTree().getParameter (id);
        parameter->setValueNotifyingHost (parameter->convertTo0to1 ((float) index));
    }

    int tuningIndex() { return (int) p.getValueTree().getRawParameterValue ("tuning")->load(); }
    float offset (int key) const { return p.voiceControls.tuningOffset[key]; }

    // ASSERT_EQ leaves only this helper, at the first key that differs; the calling test goes on.
    void expectAllZero()
    {
        for (int key = 0; key < 128; ++key)
            ASSERT_EQ (offset (key), 0.0f) << key;
    }
};
} // namespace

TEST_F (ProcessorTuningTest, LoadingScalaSetsTheCustomScaleAndSwitchesToIt)
{
    EXPECT_EQ (juce::JSON::toString (p.tuningInfo(), true), R"({"name": "", "size": 0})");

    // The blank first line is an empty description, so the name is made from the note count.
    const juce::String seven = "\n7\n100.\n200.\n300.\n400.\n500.\n600.\n1200.\n";
    const auto answer = p.loadScala (seven);
    EXPECT_EQ (juce::JSON::toString (answer, true), R"({"ok": true, "name": "7-tone scale", "size": 7})");
    EXPECT_EQ (tuningIndex(), Params::scalaTuningIndex);
    EXPECT_EQ (p.getValueTree().state.getProperty ("scala").toString(), seven);
    EXPECT_EQ (p.scalaVersion.load(), 1);
    // Index 6 is the seventh and last degree, the period; the root's own 0 cents takes no slot.
    EXPECT_EQ (p.scalaCents[6].load(), 1200.0);

    p.loadScala (pentatonic);
    EXPECT_EQ (juce::JSON::toString (p.tuningInfo(), true), R"({"name": "A five-tone scale", "size": 5})");
    EXPECT_EQ (p.scalaVersion.load(), 2);

    // A failed parse changes nothing, not even the tuning choice.
    setChoice ("tuning", 1);
    const auto failed = p.loadScala ("broken\nnot a count\n");
    EXPECT_EQ (juce::JSON::toString (failed, true), R"({"ok": false, "name": "A five-tone scale", "size": 5})");
    EXPECT_EQ (tuningIndex(), 1);
    EXPECT_EQ (p.scalaVersion.load(), 2);
    EXPECT_EQ (p.getValueTree().state.getProperty ("scala").toString(), pentatonic);
}

TEST_F (ProcessorTuningTest, EqualTemperamentAndAnEmptyCustomScaleGiveNoOffsets)
{
    for (int root : { 0, 5, 11 })
    {
        setChoice ("tuningRoot", root);
        setChoice ("tuning", 0);
        p.updateTuningTable();
        expectAllZero();

        // No Scala text has been loaded here, so the custom choice has no degrees to apply.
        setChoice ("tuning", Params::scalaTuningIndex);
        p.updateTuningTable();
        expectAllZero();
    }
}

TEST_F (ProcessorTuningTest, BuiltInTemperamentsKeepTheRootKey)
{
    setChoice ("tuning", 1); // just intonation
    setChoice ("tuningRoot", 2);
    p.updateTuningTable();

    // Root 2 puts the unchanged key on D: 62, and 74 an octave up.
    EXPECT_EQ (offset (62), 0.0f);
    EXPECT_EQ (offset (74), 0.0f);
    EXPECT_NEAR (offset (66), (386.31 - 400.0) / 100.0, 1.0e-5); // the just major third above D
    // Key 61 is eleven steps above the D at 50, so it takes the major seventh: about -0.117.
    EXPECT_NEAR (offset (61), (1088.27 - 1100.0) / 100.0, 1.0e-5);
}

TEST_F (ProcessorTuningTest, CustomScaleWalksOneDegreePerKey)
{
    p.loadScala (pentatonic);
    p.updateTuningTable();

    EXPECT_EQ (offset (60), 0.0f);
    EXPECT_FLOAT_EQ (offset (61), 1.0f);   // 62 - 61
    EXPECT_FLOAT_EQ (offset (64), 5.0f);   // 69 - 64
    EXPECT_FLOAT_EQ (offset (65), 7.0f);   // the next period: 72
    EXPECT_FLOAT_EQ (offset (55), -7.0f);  // the period below: 48
    // One key below the root is the 900-cent degree of the period below: 48 + 9 = 57.
    EXPECT_FLOAT_EQ (offset (59), -2.0f);  // 57 - 59

    // Far keys stop at four octaves.
    EXPECT_EQ (offset (127), 48.0f);
    // Unlimited, key 0 would lie twelve periods down: 60 - 144 = -84.
    EXPECT_EQ (offset (0), -48.0f);
}

TEST_F (ProcessorTuningTest, TableIsRebuiltOnlyWhenAnInputChanges)
{
    p.updateTuningTable();
    p.voiceControls.tuningOffset[60] = 3.0f; // a marker a rebuild would overwrite
    p.updateTuningTable();
    EXPECT_EQ (offset (60), 3.0f);

    // The new root alone forces the rebuild that wipes the marker.
    setChoice ("tuningRoot", 1);
    p.updateTuningTable();
    EXPECT_EQ (offset (60), 0.0f);

    // A new Scala file while the custom scale plays applies at the next block.
    p.loadScala (pentatonic);
    p.updateTuningTable();
    EXPECT_FLOAT_EQ (offset (66), 7.0f); // root C#: 61 + 5 keys is the next period

    // Choice and root stay the same here, so the rebuild must come from the new scale itself.
    p.loadScala ("\n2\n600.\n1200.\n");
    EXPECT_FLOAT_EQ (offset (66), 7.0f);
    p.updateTuningTable();
    EXPECT_FLOAT_EQ (offset (62), 5.0f);  // 61 + 6 semitones = 67
    EXPECT_FLOAT_EQ (offset (63), 10.0f); // the next period: 73
}

TEST_F (ProcessorTuningTest, RebuildingDoesNotAllocate)
{
    p.loadScala (pentatonic);

    {
        // Loading stays outside the counted scope; only the rebuild is measured.
        orvo::test::AllocationCounter allocations;
        p.updateTuningTable();
        EXPECT_EQ (allocations.count(), 0);
    }
    // A non-zero offset shows that the rebuild really ran, so the count of 0 is not that of a
    // skipped call.
    EXPECT_NE (offset (64), 0.0f);

    // Without a changed input the second call would skip the rebuild and count nothing.
    setChoice ("tuning", 3);
    {
        orvo::test::AllocationCounter allocations;
        p.updateTuningTable();
        EXPECT_EQ (allocations.count(), 0);
    }
    EXPECT_NEAR (offset (64), (386.31 - 400.0) / 100.0, 1.0e-5); // meantone's pure third
}
