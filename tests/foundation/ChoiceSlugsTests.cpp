/*
 * Checks the lists of short text names (slugs) that Params::choiceSlugs returns for a parameter
 * ID. The first test walks the live parameters of a LayoutHost and ties each choice parameter to a
 * list of equal length, then checks the collected lists for duplicates and stray characters. The
 * other tests look up IDs directly. They pin which IDs share a list, which give null, and the
 * positions of certain slugs, so a reordered list fails here.
 */
#include <gtest/gtest.h>

#include <set>

#include "foundation/LayoutHost.h"

TEST (ChoiceSlugs, EveryChoiceParameterHasAGroupSizedLikeItsChoices)
{
    orvo::test::LayoutHost host;
    std::set<const juce::StringArray*> groups;
    int choiceCount = 0;
    for (int i = 0; i < Params::numParameters; ++i)
    {
        auto& p = host.at (i);
        const auto* slugs = Params::choiceSlugs (p.getParameterID());
        if (auto* choice = dynamic_cast<juce::AudioParameterChoice*> (&p))
        {
            ++choiceCount;
            ASSERT_NE (slugs, nullptr) << p.getParameterID();
            EXPECT_EQ (slugs->size(), choice->choices.size()) << p.getParameterID();
            // The set holds pointers, so parameters that share one list count once: 105 choice
            // parameters come down to 17 lists.
            groups.insert (slugs);
        }
        else
        {
            EXPECT_EQ (slugs, nullptr) << p.getParameterID();
        }
    }
    EXPECT_EQ (choiceCount, 105);
    EXPECT_EQ (groups.size(), 17u);

    for (const auto* group : groups)
    {
        auto unique = *group;
        // False keeps the comparison case-sensitive. A list that shrinks here had two choices with
        // the same slug.
        unique.removeDuplicates (false);
        EXPECT_EQ (unique.size(), group->size()) << group->joinIntoString (",");
        for (const auto& slug : *group)
            EXPECT_TRUE (slug.containsOnly ("abcdefghijklmnopqrstuvwxyz0123456789-")) << slug;
    }
}

TEST (ChoiceSlugs, KeysAndRemaps)
{
    const auto* wave = Params::choiceSlugs ("osc3Wave");
    const auto* shape = Params::choiceSlugs ("lfo1Shape");
    ASSERT_NE (wave, nullptr);
    ASSERT_NE (shape, nullptr);
    EXPECT_NE (wave, shape);
    EXPECT_EQ (wave->size(), 4);
    EXPECT_EQ ((*shape)[4], "s-and-h");

    // Both sides are pointers, so this asks for the very same list, not just equal words.
    EXPECT_EQ (Params::choiceSlugs ("seqChain8"), Params::choiceSlugs ("seqChain1"));
    EXPECT_EQ ((*Params::choiceSlugs ("seqChain8"))[0], "none");
    EXPECT_EQ (Params::choiceSlugs ("seqChainOn"), nullptr);

    const auto* notes = Params::choiceSlugs ("tuningRoot");
    ASSERT_NE (notes, nullptr);
    EXPECT_EQ (notes, Params::choiceSlugs ("seqRoot"));
    EXPECT_EQ (notes->size(), 12);
    EXPECT_EQ ((*notes)[1], "cs");
    EXPECT_EQ (Params::choiceSlugs ("tuning")->size(), 6);
    EXPECT_EQ ((*Params::choiceSlugs ("tuning"))[5], "custom-scl");

    for (const char* division : { "lfo1Div", "lfo3Div", "arpDiv", "delayDiv", "seqDiv" })
        EXPECT_EQ (Params::choiceSlugs (division), Params::choiceSlugs ("lfo2Div")) << division;
    EXPECT_EQ ((*Params::choiceSlugs ("arpDiv"))[9], "1-8d");
    EXPECT_EQ ((*Params::choiceSlugs ("arpDiv"))[13], "1-16t");

    EXPECT_EQ (Params::choiceSlugs ("f1Cutoff"), nullptr);
    EXPECT_EQ (Params::choiceSlugs ("mod5Amt"), nullptr);
    EXPECT_EQ (Params::choiceSlugs (""), nullptr);
    EXPECT_EQ (Params::choiceSlugs ("ModSrc"), nullptr); // case-sensitive

    // Digits anywhere are dropped before the lookup.
    EXPECT_EQ (Params::choiceSlugs ("m1o2d3S4r5c"), Params::choiceSlugs ("mod12Src"));
    EXPECT_EQ (Params::choiceSlugs ("osc2PwmSrc"), Params::choiceSlugs ("oscPwmSrc"));
}

TEST (ChoiceSlugs, SourceListsShareWordsInTheirOwnOrder)
{
    const auto* sources = Params::choiceSlugs ("mod1Src");
    const auto* vias = Params::choiceSlugs ("mod1Via");
    ASSERT_NE (sources, nullptr);
    ASSERT_NE (vias, nullptr);
    // The same word sits at a different index in each list, 10 here and 9 in the vias, so an index
    // from one list must not be used in the other.
    EXPECT_EQ (sources->indexOf ("random"), 10);
    EXPECT_EQ (vias->indexOf ("random"), 9);
    EXPECT_EQ (Params::choiceSlugs ("arpMode")->indexOf ("random"), 3);
    EXPECT_EQ (Params::choiceSlugs ("seqDir")->indexOf ("random"), 3);

    // Each slug names the same choice as the display name at its index.
    for (int i = 0; i < Params::modSourceNames.size(); ++i)
        EXPECT_EQ (vias->indexOf ((*sources)[i]), Params::viaSourceNames.indexOf (Params::modSourceNames[i])) << i;
    EXPECT_EQ ((*Params::choiceSlugs ("mod3Dst"))[54], "atmos-tone");
    EXPECT_EQ ((*Params::choiceSlugs ("routing"))[2], "1-to-2-and-3");
}
