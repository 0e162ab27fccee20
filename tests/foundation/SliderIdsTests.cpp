/*
 * Pins down the parameter ids that belong to sliders: how numbered ids are spelled, where they
 * stand in the list, and that the list matches the float and integer parameters of a live host. A
 * change in order fails the position test even when the set of ids stays the same.
 */
#include <gtest/gtest.h>

#include <set>

#include "foundation/LayoutHost.h"

TEST (SliderIds, NumberedIds)
{
    // Numbers start at 1, and all suffixes of one number come before the next number.
    EXPECT_EQ (Params::numberedIds ("lfo", 3, { "Rate", "Fade" }),
               juce::StringArray ({ "lfo1Rate", "lfo1Fade", "lfo2Rate", "lfo2Fade", "lfo3Rate", "lfo3Fade" }));
    EXPECT_EQ (Params::numberedIds ("mod", 2, { "Src", "Dst" }),
               juce::StringArray ({ "mod1Src", "mod1Dst", "mod2Src", "mod2Dst" }));
    EXPECT_TRUE (Params::numberedIds ("mod", 0, { "Src" }).isEmpty());
    EXPECT_TRUE (Params::numberedIds ("mod", -2, { "Src" }).isEmpty());
    EXPECT_EQ (Params::numberedId ("mod", 12, "Src"), "mod12Src");
    // The first argument counts from 0 and the step from 1; index 0 adds no letter, index 1 adds
    // "B".
    EXPECT_EQ (Params::seqStepId (1, 3, "Chance"), "seqB3Chance");
    EXPECT_EQ (Params::seqStepId (0, 16, "Pitch"), "seq16Pitch");
}

TEST (SliderIds, Positions)
{
    const auto& ids = Params::sliderIds();
    ASSERT_EQ (ids.size(), 346);
    // The entries mark block edges. Each sequence takes 16 * 3 = 48 places, so the second starts
    // at 124 + 48 = 172 and the fourth ends at 124 + 4 * 48 - 1 = 315.
    const std::pair<int, const char*> positions[] = {
        { 0, "osc1Oct" }, { 7, "osc2Fm" }, { 47, "volume" }, { 109, "mixChain" }, { 123, "bedMove" },
        { 124, "seq1Pitch" }, { 125, "seq1Chance" }, { 126, "seq1Ratchet" }, { 171, "seq16Ratchet" },
        { 172, "seqB1Pitch" }, { 315, "seqD16Ratchet" }, { 316, "lfo1Rate" }, { 317, "lfo1Fade" },
        { 321, "lfo3Fade" }, { 322, "mod1Amt" }, { 345, "mod24Amt" },
    };
    for (auto [index, id] : positions)
        EXPECT_EQ (ids[index], id) << index;
    // Equal addresses show that repeated calls return one list, not a fresh copy.
    EXPECT_EQ (&ids, &Params::sliderIds());
}

TEST (SliderIds, AreExactlyTheFloatAndIntegerParameters)
{
    orvo::test::LayoutHost host;
    std::set<juce::String> sliders, numeric;
    // A set would hide a repeated id, so each insert has to report a new entry.
    for (const auto& id : Params::sliderIds())
        EXPECT_TRUE (sliders.insert (id).second) << "twice: " << id;
    for (int i = 0; i < Params::numParameters; ++i)
    {
        auto& p = host.at (i);
        if (dynamic_cast<juce::AudioParameterFloat*> (&p) != nullptr || dynamic_cast<juce::AudioParameterInt*> (&p) != nullptr)
            numeric.insert (p.getParameterID());
    }
    // Equality works both ways: a numeric parameter left out of the list fails, and so does a
    // listed id of another kind.
    EXPECT_EQ (sliders, numeric);
    EXPECT_EQ (Params::controlTargetIds, juce::StringArray ({ "ctlPitch", "ctlMod", "ctlSlide", "ctlPanic" }));
}
