/*
 * Checks the exact text that writeCompactJson produces, from single values through escaped strings
 * to nested containers, and then that numbers survive a parse. The tests turn each value into a
 * string through one helper, so the comparisons cover number formatting and property order to the
 * character.
 */
#include <gtest/gtest.h>

#include "presets/CompactJson.h"

#include <limits>

namespace
{
std::string compact (const juce::var& v)
{
    juce::MemoryOutputStream out;
    writeCompactJson (out, v);
    return out.toString().toStdString();
}

// A var can hold a reference-counted object that is no DynamicObject. Such an object has no
// properties to write, so null is expected for it.
class NotDynamic : public juce::ReferenceCountedObject
{
};
} // namespace

TEST (CompactJson, Scalars)
{
    // Floating-point values carry at most nine significant digits: 0.1f widened to double reads
    // 0.100000001, and 123456789012.0 shortens to 1.23456789e+11. Integers keep all their digits.
    // NaN and the infinities have no JSON form and become null.
    struct Case
    {
        juce::var value;
        std::string expected;
    } cases[] = {
        { juce::var(), "null" },
        { juce::var::undefined(), "null" },
        { true, "true" },
        { false, "false" },
        { 0, "0" },
        { -42, "-42" },
        { static_cast<juce::int64> (-9000000000LL), "-9000000000" },
        { 1.5, "1.5" },
        { static_cast<double> (0.1f), "0.100000001" },
        { 0.1, "0.1" },
        { 1.0e-7, "1e-07" },
        { 123456789012.0, "1.23456789e+11" },
        { -0.25, "-0.25" },
        { std::numeric_limits<double>::quiet_NaN(), "null" },
        { std::numeric_limits<double>::infinity(), "null" },
        { -std::numeric_limits<double>::infinity(), "null" },
        { juce::var (new NotDynamic()), "null" },
        { juce::var (juce::MemoryBlock ("ab", 2)), "null" },
    };

    for (auto& c : cases)
        EXPECT_EQ (compact (c.value), c.expected) << c.expected;
}

TEST (CompactJson, TextEscapes)
{
    struct Case
    {
        juce::String text;
        std::string expected;
    } cases[] = {
        { "plain", "\"plain\"" },
        { "say \"hi\"", "\"say \\\"hi\\\"\"" },
        { "a\\b", "\"a\\\\b\"" },
        { "t\tn\nr\r", "\"t\\tn\\nr\\r\"" },
        { juce::String::charToString (27) + "x", "\"\\u001bx\"" },
        { juce::String::charToString (1), "\"\\u0001\"" },
        // Beyond ASCII stays UTF-8, whether or not the text needs escapes.
        { juce::String::fromUTF8 ("caf\xc3\xa9 \xf0\x9f\x8e\xb9"), "\"caf\xc3\xa9 \xf0\x9f\x8e\xb9\"" },
        { juce::String::fromUTF8 ("\xc3\xa9\n"), "\"\xc3\xa9\\n\"" },
    };

    for (auto& c : cases)
        EXPECT_EQ (compact (c.text), c.expected) << c.expected;
}

TEST (CompactJson, NestedValuesAreOneLineWithoutSpaces)
{
    auto* object = new juce::DynamicObject();
    object->setProperty ("n", 1.5);
    object->setProperty ("list", juce::Array<juce::var> { true, juce::var() });
    object->setProperty ("say \"x\"", "a \"quote\"");
    object->setProperty ("f", static_cast<double> (0.1f));
    object->setProperty ("nan", std::numeric_limits<double>::quiet_NaN());
    object->setProperty ("empty", juce::var (new juce::DynamicObject()));
    object->setProperty ("none", juce::Array<juce::var>());

    // The var takes a counted reference to the raw pointer, so the object is freed with it. The
    // expected text lists the properties in the order they were set.
    EXPECT_EQ (compact (juce::var (object)),
               R"({"n":1.5,"list":[true,null],"say \"x\"":"a \"quote\"","f":0.100000001,"nan":null,"empty":{},"none":[]})");
}

TEST (CompactJson, ParsesBackToTheSameFloats)
{
    const float samples[] = { 0.1f, 1.0f / 3.0f, 20000.0f, 1.0e-6f, -123.456f, 0.70710677f };
    juce::Array<juce::var> list;
    for (auto f : samples)
        list.add (static_cast<double> (f));

    auto parsed = juce::JSON::parse (juce::String (compact (list)));
    ASSERT_TRUE (parsed.isArray());
    // Nine significant digits identify any float, so exact equality holds after narrowing: 0.1f is
    // written as 0.100000001, whose nearest float is 0.1f again.
    for (int i = 0; i < list.size(); ++i)
        EXPECT_EQ (static_cast<float> (static_cast<double> (parsed[i])), samples[i]);
}
