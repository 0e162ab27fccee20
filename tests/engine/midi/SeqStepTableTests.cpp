/*
 * Checks that SeqStepTable copies step parameters into the pattern array. bind takes a lookup from
 * parameter ID to an atomic value, and read then loads the current values, so one bind serves
 * repeated reads. One test uses the processor's own value tree, the other a lookup that finds
 * nothing.
 */
#include <gtest/gtest.h>

#include "engine/midi/SeqStepTable.h"
#include "processor/LodestarProcessor.h"

namespace
{
    void setPlain (juce::AudioProcessorValueTreeState& state, const juce::String& id, float plain)
    {
        auto* p = state.getParameter (id);
        ASSERT_NE (p, nullptr) << id;
        // The host call takes a normalised 0 to 1 value, so the plain value goes through the
        // parameter's own range first.
        p->setValueNotifyingHost (p->convertTo0to1 (plain));
    }
}

TEST (SeqStepTable, ReadsEveryPatternsStepParametersFromTheValueTree)
{
    LodestarProcessor processor;
    auto& state = processor.getValueTree();

    SeqStepTable table;
    table.bind ([&state] (const juce::String& id) { return state.getRawParameterValue (id); });

    // IDs count steps from 1 and leave out the letter for the first pattern: seq1 is [0][0],
    // seqB16 is [1][15].
    setPlain (state, "seq1Pitch", -12.0f);
    setPlain (state, "seq2On", 0.0f);
    setPlain (state, "seq5Chance", 40.0f);
    setPlain (state, "seqB16Accent", 1.0f);
    setPlain (state, "seqC3Ratchet", 3.0f);
    setPlain (state, "seqD9Slide", 1.0f);
    setPlain (state, "seqD9Pitch", 24.0f);

    SeqSettings settings;
    table.read (settings.patterns);

    EXPECT_EQ (settings.patterns[0][0].pitch, -12);
    EXPECT_TRUE (settings.patterns[0][0].on);
    EXPECT_FALSE (settings.patterns[0][1].on);
    EXPECT_EQ (settings.patterns[0][4].chance, 40);
    EXPECT_TRUE (settings.patterns[1][15].accent);
    EXPECT_FALSE (settings.patterns[1][15].on);
    EXPECT_EQ (settings.patterns[2][2].ratchet, 3);
    EXPECT_TRUE (settings.patterns[3][8].slide);
    EXPECT_EQ (settings.patterns[3][8].pitch, 24);
    EXPECT_EQ (settings.patterns[3][8].chance, 100);
    EXPECT_EQ (settings.patterns[3][8].ratchet, 1);

    // Later changes reach the next read.
    setPlain (state, "seq1Pitch", 7.0f);
    table.read (settings.patterns);
    EXPECT_EQ (settings.patterns[0][0].pitch, 7);
}

TEST (SeqStepTable, MissingParametersReadAsDefaults)
{
    SeqStepTable table;
    table.bind ([] (const juce::String&) -> std::atomic<float>* { return nullptr; });

    SeqSettings settings;
    // Given pitch 5, chance 10 and ratchet 4 first, so that a read which merely skipped the step
    // would fail.
    settings.patterns[1][3] = { 5, true, true, true, 10, 4 };
    table.read (settings.patterns);

    const SeqStep defaults;
    EXPECT_EQ (settings.patterns[1][3].pitch, defaults.pitch);
    EXPECT_EQ (settings.patterns[1][3].on, defaults.on);
    EXPECT_EQ (settings.patterns[1][3].chance, defaults.chance);
    EXPECT_EQ (settings.patterns[1][3].ratchet, defaults.ratchet);
}
