/*
 * Checks that binding a table to a value tree fills its named fields and indexed entries with the
 * tree's own value pointers, and leaves null where the tree lacks an id. Values are read through
 * those pointers, so the tree has to outlive the table's use.
 */
#include <gtest/gtest.h>

#include "foundation/LayoutHost.h"
#include "foundation/ParamTable.h"

TEST (ParamTable, EntriesPointAtTheirParameters)
{
    orvo::test::LayoutHost host;
    ParamTable table;
    EXPECT_EQ (&ParamTable::bind (table, host.tree), &table);

    // Table positions are not layout positions: glide is entry 174 here but parameter 176 in the
    // layout. Modulation slots start at 78 with four entries each, so mod18Via is 78 + 4 * 17 + 3
    // = 149.
    const std::pair<int, const char*> spots[] = {
        { 0, "osc1Wave" }, { 3, "osc1Fine" }, { 5, "osc1PwmSrc" }, { 17, "osc3PwmSrc" }, { 18, "osc2Sync" },
        { 28, "mixRing" }, { 40, "routing" }, { 51, "drift" }, { 52, "lfo1Shape" }, { 69, "lfo3Div" },
        { 70, "modAttack" }, { 77, "modEnv2Release" }, { 78, "mod1Src" }, { 149, "mod18Via" },
        { 173, "mod24Via" }, { 174, "glide" }, { 183, "velFilter" }, { 184, "macro1" }, { 191, "macro8" },
    };
    const auto ids = ParamTable::entryIds();
    ASSERT_EQ (ids.size(), ParamTable::numEntries);
    for (auto [index, id] : spots)
    {
        EXPECT_EQ (ids[index], id) << index;
        EXPECT_EQ (table.entry (index), host.tree.getRawParameterValue (id)) << id;
    }

    // Every entry is found in the real layout, and the named fields are the same pointers.
    for (int i = 0; i < ParamTable::numEntries; ++i)
        EXPECT_NE (table.entry (i), nullptr) << ids[i];
    // Positions just outside 0 to 191 give null.
    EXPECT_EQ (table.entry (192), nullptr);
    EXPECT_EQ (table.entry (-1), nullptr);
    // Array fields count from zero while ids count from one, so osc[1] is osc2.
    EXPECT_EQ (table.osc[1].fine, host.tree.getRawParameterValue ("osc2Fine"));
    EXPECT_EQ (table.lfo[2].div, host.tree.getRawParameterValue ("lfo3Div"));
    EXPECT_EQ (table.mod[16].via, host.tree.getRawParameterValue ("mod17Via"));
    EXPECT_EQ (table.macro[7], host.tree.getRawParameterValue ("macro8"));

    // Values read through the table are the tree's plain values.
    EXPECT_FLOAT_EQ (table.osc[2].oct->load(), -1.0f);
    EXPECT_FLOAT_EQ (table.mod[0].src->load(), 1.0f);
    EXPECT_NEAR (table.mod[0].amt->load(), 0.02f, 1.0e-6f);
}

TEST (ParamTable, UnknownIdsStayNull)
{
    // A tree with only one of the parameters leaves the other entries null.
    juce::AudioProcessorValueTreeState::ParameterLayout layout;
    layout.add (std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { "glide", 1 }, "Glide", 0.0f, 2.0f, 0.0f));
    orvo::test::LayoutHost small (std::move (layout));

    ParamTable table;
    ParamTable::bind (table, small.tree);
    EXPECT_EQ (table.glide, small.tree.getRawParameterValue ("glide"));
    EXPECT_NE (table.glide, nullptr);
    for (int i = 0; i < ParamTable::numEntries; ++i)
    {
        // Entry 174 is glide, the one id in this layout.
        if (i != 174)
        {
            EXPECT_EQ (table.entry (i), nullptr) << i;
        }
    }
}
