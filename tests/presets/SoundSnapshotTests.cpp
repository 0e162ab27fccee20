/*
 * Pins down when two sound snapshots are equal and when one holds a sound. A table of pairs goes
 * through both comparison operators, then a single snapshot is filled field by field.
 */
#include <gtest/gtest.h>

#include "presets/SoundSnapshot.h"

#include <limits>

namespace
{
juce::var infoNamed (const juce::String& name)
{
    // The object is reference counted, so the var below takes ownership and nothing has to delete
    // it.
    auto* object = new juce::DynamicObject();
    object->setProperty ("name", name);
    return juce::var (object);
}
} // namespace

TEST (SoundSnapshot, EqualityComparesValuesAndSplitTextButNotInfo)
{
    // NaN is unequal even to itself, so two snapshots holding the same NaN still count as
    // different.
    const auto nan = std::numeric_limits<float>::quiet_NaN();

    struct Case
    {
        const char* what;
        SoundSnapshot a, b;
        bool equal;
    };
    const Case cases[] {
        { "both empty", {}, {}, true },
        { "same values, other info", { { 0.1f, 0.5f }, infoNamed ("A"), "S" }, { { 0.1f, 0.5f }, infoNamed ("B"), "S" }, true },
        { "one value differs", { { 0.1f, 0.5f }, {}, {} }, { { 0.1f, 0.6f }, {}, {} }, false },
        { "shorter", { { 0.1f }, {}, {} }, { { 0.1f, 0.5f }, {}, {} }, false },
        { "split text differs", { { 0.1f }, {}, "S1" }, { { 0.1f }, {}, "S2" }, false },
        { "empty against a split text", { { 0.1f }, {}, {} }, { { 0.1f }, {}, "S1" }, false },
        { "NaN on one side", { { nan }, {}, {} }, { { 0.1f }, {}, {} }, false },
        { "NaN on both sides", { { nan }, {}, {} }, { { nan }, {}, {} }, false },
    };

    for (const auto& c : cases)
    {
        EXPECT_EQ (c.a == c.b, c.equal) << c.what;
        EXPECT_EQ (c.a != c.b, ! c.equal) << c.what;
    }
}

TEST (SoundSnapshot, HoldsASoundOnlyWithValues)
{
    SoundSnapshot s;
    s.info = infoNamed ("A");
    s.splitText = "S";
    EXPECT_FALSE (s.hasSound());
    // Zero is a value like others: a non-empty list makes a sound, while info and split text alone
    // do not.
    s.values = { 0.0f };
    EXPECT_TRUE (s.hasSound());
}
