/*
 * Checks what a processor keeps beside its sound parameters: the link and recorder it makes on
 * first request, the undo history of the selected preset, and the table that binds MIDI
 * controllers to parameters. Each test builds its own processor inside the isolated home and reads
 * the results from it.
 */
#include <gtest/gtest.h>

#include "foundation/FileLog.h"
#include "processor/LodestarProcessor.h"
#include "support/IsolatedHome.h"

namespace
{
class LodestarProcessorCompanionsTest : public ::testing::Test
{
protected:
    // gtest runs this once before the suite's first fixture is built, so this write happens
    // outside the isolated home of any test here.
    static void SetUpTestSuite() { FileLog::shared().write ("test", "companion tests"); }

    orvo::test::IsolatedHome home;
};
} // namespace

TEST_F (LodestarProcessorCompanionsTest, LinkAndRecorderAreMadeOnceAndPublished)
{
    LodestarProcessor p;
    // These getters hand out what has been published and make nothing: they stay null until
    // getLink or getSessionRecorder has run.
    EXPECT_EQ (p.linkForAudioThread(), nullptr);
    EXPECT_EQ (p.recorderForAudioThread(), nullptr);

    auto* link = p.getLink();
    ASSERT_NE (link, nullptr);
    EXPECT_EQ (p.getLink(), link);
    EXPECT_EQ (p.linkForAudioThread(), link);
    EXPECT_EQ (p.recorderForAudioThread(), nullptr);

    auto* recorder = p.getSessionRecorder();
    ASSERT_NE (recorder, nullptr);
    EXPECT_EQ (p.getSessionRecorder(), recorder);
    EXPECT_EQ (p.recorderForAudioThread(), recorder);
    EXPECT_EQ (p.linkForAudioThread(), link);
}

TEST_F (LodestarProcessorCompanionsTest, HistoryRestoresTheSoundInfoThroughItsHooks)
{
    LodestarProcessor p;
    ASSERT_GE (p.presets.entries.size(), 2u);
    p.presets.selectPreset (1);
    p.history.commit();
    p.presets.selectPreset (0);
    // Each commit closes one step, so undo goes from preset 0 back to preset 1.
    p.history.commit();
    ASSERT_TRUE (p.history.canUndo());

    p.history.undo();
    EXPECT_EQ (p.presets.currentIndex, 1);
    EXPECT_EQ (p.presets.currentPresetName(), p.presets.entries[1].name);
}

TEST_F (LodestarProcessorCompanionsTest, SessionMapEntriesOfEveryShape)
{
    LodestarProcessor p;
    const auto& all = p.getParameters();
    const auto indexOf = [&all] (const juce::String& id)
    {
        for (int i = 0; i < all.size(); ++i)
            if (dynamic_cast<juce::RangedAudioParameter*> (all[i])->getParameterID() == id)
                return i;
        return -1;
    };

    struct Case
    {
        const char* text;
        std::vector<std::pair<int, int>> expected; // controller, entry
    };
    const int cutoff = indexOf ("f1Cutoff");
    const int volume = indexOf ("volume");
    // An entry packs parameter index << 16, partner controller << 8 and a role: 1 for the first of
    // a pair, 2 for the second, 0 for one alone. A second number outside 0..119 leaves the first
    // alone; a first number outside it drops the entry. Letters read as 0, so "x,y" writes
    // controller 0 twice and the second role stays.
    const Case cases[] = {
        { "21,53,f1Cutoff", { { 21, cutoff << 16 | 53 << 8 | 1 }, { 53, cutoff << 16 | 21 << 8 | 2 } } },
        { "7,200,volume", { { 7, volume << 16 } } },
        { "7,120,volume", { { 7, volume << 16 } } },
        { "7,-1,volume", { { 7, volume << 16 } } },
        { "0,119,volume", { { 0, volume << 16 | 119 << 8 | 1 }, { 119, volume << 16 | 0 << 8 | 2 } } },
        { "x,y,volume", { { 0, volume << 16 | 0 << 8 | 2 } } },
        { "119,x,volume", { { 119, volume << 16 | 0 << 8 | 1 }, { 0, volume << 16 | 119 << 8 | 2 } } },
        { "120,1,volume", {} },
        { "300,1,volume", {} },
        { "-1,1,volume", {} },
        { "7,volume", {} },
        { "7,8,volume,extra", {} },
        { "7,8,noSuchParameter", {} },
        { "7,8,Volume", {} },
        { "7,8, volume", {} },
        { "", {} },
        { ";;", {} },
        { "7,200,volume;7,200,f1Cutoff", { { 7, cutoff << 16 } } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.text);
        // Loaded first so that leftovers would show: each text, even an empty one, has to clear 9
        // and 10.
        p.applySessionMap ("9,10,drive");
        p.applySessionMap (c.text);
        for (int controller = 0; controller < 128; ++controller)
        {
            int expected = -1;
            for (const auto& [number, entry] : c.expected)
                if (number == controller)
                    expected = entry;
            EXPECT_EQ (p.sessionMap[(size_t) controller].load(), expected) << controller;
        }
    }
}
