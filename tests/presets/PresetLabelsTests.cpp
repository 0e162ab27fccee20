/*
 * Runs the label clean-up rules for categories, tags and kinds over tables of inputs. Adapters
 * turn the differing results into one JSON string, so a single loop can compare them all. A second
 * test feeds arrays longer than the caps and checks which items survive.
 */
#include <gtest/gtest.h>

#include "presets/PresetLabels.h"

namespace
{
juce::String listText (const juce::var& v)
{
    // Void gets its own word because the rules tell it from an empty array: kinds of the number 5
    // give void, kinds of an empty array give [].
    return v.isVoid() ? juce::String ("void") : juce::JSON::toString (v, true);
}

juce::var numberedArray (const char* prefix, int count)
{
    juce::Array<juce::var> items;
    for (int i = 0; i < count; ++i)
        items.add (prefix + juce::String (i));
    return items;
}
} // namespace

TEST (PresetLabels, Rules)
{
    using Fn = juce::String (*) (const juce::var&);
    // Lambdas without captures convert to plain function pointers, so rules with different
    // parameter types fit one column of the table.
    const Fn category = [] (const juce::var& v) { return listText (normaliseCategory (v.toString())); };
    const Fn tags = [] (const juce::var& v) { return listText (parseTags (v)); };
    const Fn kinds = [] (const juce::var& v) { return listText (parseKinds (v)); };
    const Fn forKind = [] (const juce::var& v) { return listText (categoryForKind (v.toString())); };

    auto parsed = [] (const char* text) { return juce::JSON::parse (text); };

    // Lengths are treated differently by rule: a category of 20 characters is cut to its first 16,
    // while a kind of 21 characters is dropped whole. Tags turn the number 7 into the text "7".
    struct Case
    {
        const char* what;
        Fn rule;
        juce::var input;
        juce::String expected;
    } cases[] = {
        { "category trimmed and upper", category, "  dark pads  ", R"("DARK PADS")" },
        { "category hidden", category, "hidden", R"("")" },
        { "category Hidden", category, "Hidden", R"("")" },
        { "category hidden after cut", category, " HIDDEN ", R"("")" },
        { "category cut to 16", category, "abcdefghijklmnopqrst", R"("ABCDEFGHIJKLMNOP")" },
        { "category of spaces", category, "     ", R"("")" },

        { "tags deduplicated", tags, parsed (R"(["warm", "WARM", "hidden", 7])"), R"(["WARM", "7"])" },
        { "tags empty dropped", tags, parsed (R"(["", "  ", "x"])"), R"(["X"])" },
        { "tags of a string", tags, "warm", "[]" },
        { "tags of void", tags, juce::var(), "[]" },

        { "kinds cleaned", kinds, parsed (R"([" Bass ", "bass", "no-hyphen", "abcdefghijklmnopqrstu", "pad"])"), R"(["bass", "pad"])" },
        { "kinds of 16 characters", kinds, parsed (R"(["abcdefghijklmnop", "a_1"])"), R"(["abcdefghijklmnop", "a_1"])" },
        { "kinds of a number", kinds, 5, "void" },
        { "kinds of a string", kinds, "bass", "void" },
        { "kinds of empty array", kinds, juce::Array<juce::var>(), "[]" },
        { "kinds skip empty", kinds, parsed (R"(["", "   ", "lead"])"), R"(["lead"])" },

        { "pluck", forKind, "pluck", R"("KEYS")" },
        { "brass", forKind, "brass", R"("LEAD")" },
        { "seq", forKind, "seq", R"("SEQUENCE")" },
        { "drums", forKind, "drums", R"("DRUMS")" },
        { "exact match only", forKind, "Bass", R"("")" },
        { "unknown", forKind, "choir", R"("")" },
    };

    for (auto& c : cases)
        EXPECT_EQ (c.rule (c.input), c.expected) << c.what;
}

TEST (PresetLabels, CapsStillExamineLaterItems)
{
    // The items are distinct and usable, so only the cap can shorten the list: 40 tags leave T0 to
    // T31.
    auto tags = parseTags (numberedArray ("t", 40));
    ASSERT_EQ (tags.size(), 32);
    EXPECT_EQ (tags[0].toString(), "T0");
    EXPECT_EQ (tags[31].toString(), "T31");

    // Kinds stop at 16, so of k0 to k19 the last one kept is k15, still in lower case.
    auto kinds = parseKinds (numberedArray ("k", 20));
    ASSERT_EQ (kinds.size(), 16);
    EXPECT_EQ (kinds[15].toString(), "k15");
}
