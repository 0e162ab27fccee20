#include <gtest/gtest.h>

#include "foundation/FileLog.h"
#include "processor/LodestarProcessor.h"
#include "support/IsolatedHome.h"

namespace
{
int countLogLines (const juce::String& fragment)
{
    int n = 0;
    for (const auto& line : FileLog::shared().recentLines (FileLog::ringSize))
        if (line.contains (fragment))
            ++n;
    return n;
}

class LodestarProcessorProgramsTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { FileLog::shared().write ("test", "program tests"); }

    orvo::test::IsolatedHome home;
};

juce::RangedAudioParameter& cutoff (LodestarProcessor& p)
{
    return *p.getValueTree().getParameter ("f1Cutoff");
}
} // namespace

TEST_F (LodestarProcessorProgramsTest, ProgramsAreThePresets)
{
    LodestarProcessor p;
    const int count = (int) p.presets.entries.size();
    ASSERT_GT (count, 0);
    EXPECT_EQ (p.getNumPrograms(), count);
    for (int i = 0; i < count; ++i)
        EXPECT_EQ (p.getProgramName (i), p.presets.entries[(size_t) i].name);
    EXPECT_EQ (p.getProgramName (-1), "");
    EXPECT_EQ (p.getProgramName (count), "");
    EXPECT_EQ (p.getCurrentProgram(), p.presets.currentIndex);

    for (int index : { -1, count, count + 10 })
    {
        p.presets.currentIndex = index;
        EXPECT_EQ (p.getCurrentProgram(), 0) << index;
    }

    p.changeProgramName (0, "Renamed");
    EXPECT_EQ (p.getProgramName (0), p.presets.entries[0].name);

    auto editor = std::unique_ptr<juce::AudioProcessorEditor> (p.createEditor());
    ASSERT_NE (editor, nullptr);
    EXPECT_EQ (editor->getAudioProcessor(), &p);
}

TEST_F (LodestarProcessorProgramsTest, AnEmptyPresetListStillShowsOneProgram)
{
    LodestarProcessor p;
    p.presets.entries.clear();
    p.presets.currentIndex = -1;
    const float before = cutoff (p).getValue();

    EXPECT_EQ (p.getNumPrograms(), 1);
    EXPECT_EQ (p.getCurrentProgram(), 0);
    EXPECT_EQ (p.getProgramName (0), "");
    p.setCurrentProgram (0);
    EXPECT_EQ (p.presets.currentIndex, -1);
    EXPECT_EQ (cutoff (p).getValue(), before);
}

TEST_F (LodestarProcessorProgramsTest, OutOfRangeProgramsDoNothing)
{
    LodestarProcessor p;
    p.repeatGuard[0] = 2;
    p.repeatGuard[1] = 1;
    p.lastHostProgram = 1;
    cutoff (p).setValueNotifyingHost (0.2f);
    const int current = p.presets.currentIndex;

    for (int index : { (int) p.presets.entries.size(), -1, -100, std::numeric_limits<int>::max() })
    {
        SCOPED_TRACE (index);
        p.setCurrentProgram (index);
        EXPECT_EQ (p.repeatGuard[0].load(), 2);
        EXPECT_EQ (p.repeatGuard[1].load(), 1);
        EXPECT_EQ (p.lastHostProgram.load(), 1);
        EXPECT_EQ (p.presets.currentIndex, current);
        EXPECT_FLOAT_EQ (cutoff (p).getValue(), 0.2f);
    }
}

TEST_F (LodestarProcessorProgramsTest, WithoutARestoreEveryProgramIsApplied)
{
    LodestarProcessor p;
    ASSERT_EQ (p.presets.currentIndex, 0);
    const float presetValue = cutoff (p).getValue();
    cutoff (p).setValueNotifyingHost (presetValue < 0.5f ? 0.9f : 0.1f);

    p.setCurrentProgram (0);
    EXPECT_EQ (cutoff (p).getValue(), presetValue);
    EXPECT_FALSE (p.presets.modified.load());
    EXPECT_EQ (p.lastHostProgram.load(), 0);
    EXPECT_EQ (p.repeatGuard[0].load(), -1);
    EXPECT_EQ (p.repeatGuard[1].load(), -1);
}

TEST_F (LodestarProcessorProgramsTest, TheHostsRepeatAfterARestoreKeepsTheRestoredSound)
{
    // A session saved with program 3 set on the host and its sound edited.
    LodestarProcessor source;
    ASSERT_GE (source.presets.entries.size(), 5u);
    source.setCurrentProgram (3);
    ASSERT_EQ (source.presets.currentIndex, 3);
    cutoff (source).setValueNotifyingHost (0.123f);
    const float editedPlain = source.getValueTree().getRawParameterValue ("f1Cutoff")->load();
    juce::MemoryBlock block;
    source.getStateInformation (block);

    LodestarProcessor p;
    p.setStateInformation (block.getData(), (int) block.getSize());
    ASSERT_EQ (p.getValueTree().getRawParameterValue ("f1Cutoff")->load(), editedPlain);
    EXPECT_EQ (p.repeatGuard[0].load(), 3);
    EXPECT_EQ (p.programAfterRestore.load(), 3);

    const juce::String line = "the host repeated program 3 after restoring a state: kept " + p.presets.currentPresetName();
    const int before = countLogLines (line);

    p.setCurrentProgram (3);
    EXPECT_EQ (p.getValueTree().getRawParameterValue ("f1Cutoff")->load(), editedPlain);
    EXPECT_EQ (countLogLines (line), before + 1);
    EXPECT_EQ (p.repeatGuard[0].load(), 3);
    EXPECT_EQ (p.repeatGuard[1].load(), 3);

    p.setCurrentProgram (3);
    EXPECT_EQ (p.getValueTree().getRawParameterValue ("f1Cutoff")->load(), editedPlain);
    EXPECT_EQ (countLogLines (line), before + 2);

    p.setCurrentProgram (4);
    EXPECT_EQ (p.presets.currentIndex, 4);
    EXPECT_FALSE (p.presets.modified.load());
    EXPECT_EQ (p.lastHostProgram.load(), 4);
    EXPECT_EQ (p.repeatGuard[0].load(), -1);
    EXPECT_EQ (p.repeatGuard[1].load(), -1);

    // Disarmed: program 3 is applied again.
    p.setCurrentProgram (3);
    EXPECT_EQ (p.presets.currentIndex, 3);
    EXPECT_NE (p.getValueTree().getRawParameterValue ("f1Cutoff")->load(), editedPlain);
    EXPECT_EQ (countLogLines (line), before + 2);

    // The restoring processor's own program number counts as a repeat too.
    juce::MemoryBlock again;
    cutoff (p).setValueNotifyingHost (0.321f);
    p.getStateInformation (again);
    LodestarProcessor q;
    q.setStateInformation (again.getData(), (int) again.getSize());
    EXPECT_EQ (q.repeatGuard[0].load(), 3);
    EXPECT_EQ (q.repeatGuard[1].load(), 3);
}
