#include <atomic>
#include <map>
#include <thread>
#include <vector>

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

namespace
{
// Listens to the parameter state's root, where every change of the tree is
// told, and notes when two threads are inside at once.
struct OverlapWatch : juce::ValueTree::Listener
{
    void valueTreePropertyChanged (juce::ValueTree&, const juce::Identifier&) override
    {
        if (inside.fetch_add (1) > 0)
            overlapped = true;
        // Stay a moment, so that a second thread has the chance to come in.
        for (int i = 0; i < 500; ++i)
            spin.fetch_add (1, std::memory_order_relaxed);
        inside.fetch_sub (1);
    }

    std::atomic<int> inside { 0 };
    std::atomic<int> spin { 0 };
    std::atomic<bool> overlapped { false };
};
} // namespace

// A Linux VST3 host builds the processor, sets programs and states and lets
// it go, all from its own thread, while JUCE's message thread flushes
// parameter values into the same tree. Two threads in the tree's listener
// list at once leave it broken, and the processor then hangs or crashes as
// it goes.
TEST_F (LodestarProcessorProgramsTest, HostThreadProgramsAndStatesNeverMeetTheMessageThreadInTheTree)
{
    OverlapWatch watch;
    std::atomic<LodestarProcessor*> shared { nullptr };
    std::atomic<bool> done { false };

    std::thread host ([&]
    {
        auto p = std::make_unique<LodestarProcessor>();
        {
            const juce::MessageManagerLock lock;
            p->getValueTree().state.addListener (&watch);
        }
        shared = p.get();

        juce::MemoryBlock saved;
        p->getStateInformation (saved);
        const int programs = p->getNumPrograms();
        for (int round = 0; round < 2 && ! watch.overlapped.load(); ++round)
        {
            for (int program = 0; program < programs && ! watch.overlapped.load(); ++program)
                p->setCurrentProgram (program);

            juce::MemoryBlock block;
            p->getStateInformation (block);
            p->setStateInformation (saved.getData(), (int) saved.getSize());
        }

        shared = nullptr;
        {
            const juce::MessageManagerLock lock;
            p->getValueTree().state.removeListener (&watch);
        }
        p.reset();
        done = true;
    });

    // The message thread: its timers, and more flushes of the parameter values.
    auto* messages = juce::MessageManager::getInstance();
    while (! done.load())
    {
        messages->runDispatchLoopUntil (2);
        if (auto* p = shared.load())
            [[maybe_unused]] const auto copy = p->getValueTree().copyState();
    }
    host.join();

    EXPECT_FALSE (watch.overlapped.load());
}

namespace
{
// What a plug-in wrapper hears from the processor: value reports and gestures.
struct HostEar : juce::AudioProcessorListener
{
    void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float value) override
    {
        reports.emplace_back (index, value);
    }
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
    void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int) override { ++gestures; }
    void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int) override { ++gestures; }

    std::vector<std::pair<int, float>> reports;
    int gestures = 0;
};

// The saved parameter values and the saved preset, by name.
std::map<juce::String, juce::String> savedSound (LodestarProcessor& p)
{
    juce::MemoryBlock block;
    p.getStateInformation (block);
    const auto xml = juce::AudioProcessor::getXmlFromBinary (block.getData(), (int) block.getSize());
    std::map<juce::String, juce::String> sound;
    if (xml == nullptr)
        return sound;
    for (auto* param : xml->getChildWithTagNameIterator ("PARAM"))
        sound[param->getStringAttribute ("id")] = param->getStringAttribute ("value");
    for (auto* key : { "floatBits", "choiceIds", "presetName", "presetModified" })
        sound[key] = xml->getStringAttribute (key);
    return sound;
}

void playBlock (LodestarProcessor& p)
{
    juce::AudioBuffer<float> buffer (2, 256);
    juce::MidiBuffer midi;
    p.processBlock (buffer, midi);
}
} // namespace

// A program the host chooses is not an edit the host should hear back: the
// wrapper would report it as edits or keep copies that overwrite a state or
// an edit the host makes before the next block. The next block tells the
// host every value once instead.
TEST_F (LodestarProcessorProgramsTest, TheHostsProgramIsAppliedWholeAndToldAtTheNextBlockNotAsEdits)
{
    constexpr int program = 5;
    LodestarProcessor reference;
    ASSERT_GT ((int) reference.presets.entries.size(), program);
    reference.presets.selectPreset (program);

    LodestarProcessor p;
    p.prepareToPlay (48000.0, 256);
    playBlock (p);
    HostEar ear;
    p.addListener (&ear);

    p.setCurrentProgram (program);
    EXPECT_TRUE (ear.reports.empty());
    EXPECT_EQ (ear.gestures, 0);

    EXPECT_EQ (p.presets.currentIndex, program);
    EXPECT_FALSE (p.presets.modified.load());
    const auto& params = p.getParameters();
    for (int i = 0; i < params.size(); ++i)
    {
        auto* ranged = static_cast<juce::RangedAudioParameter*> (params[i]);
        const auto& id = ranged->getParameterID();
        EXPECT_EQ (ranged->getValue(), reference.getParameters()[i]->getValue()) << id;
        EXPECT_EQ (p.getValueTree().getRawParameterValue (id)->load(),
                   reference.getValueTree().getRawParameterValue (id)->load()) << id;
    }
    EXPECT_EQ (savedSound (p), savedSound (reference));

    playBlock (p);
    ASSERT_EQ ((int) ear.reports.size(), params.size());
    for (const auto& [index, value] : ear.reports)
        EXPECT_EQ (value, params[index]->getValue()) << params[index]->getName (64);
    EXPECT_EQ (ear.gestures, 0);
    EXPECT_FALSE (p.presets.modified.load());

    ear.reports.clear();
    playBlock (p);
    EXPECT_TRUE (ear.reports.empty());

    // A state the host hands over is told the same way.
    juce::MemoryBlock block;
    reference.getStateInformation (block);
    p.setStateInformation (block.getData(), (int) block.getSize());
    ear.reports.clear();
    playBlock (p);
    EXPECT_EQ ((int) ear.reports.size(), params.size());

    p.removeListener (&ear);
    p.releaseResources();
}
