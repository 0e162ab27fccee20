/*
 * Tests the embedded factory presets first as data and then as sound. The data tests parse the
 * resource or walk a processor's loaded entries, checking layout, counts, names and parameter
 * ranges. The sound tests use a probe processor only to look presets up by index, and render each
 * take through a fresh processor, so no take inherits the state of the one before. Adding,
 * removing or moving a preset means updating the counts and category lists here.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <iostream>
#include <map>
#include <set>

#include "foundation/EmbeddedResources.h"
#include "presets/FactoryRender.h"
#include "support/IsolatedHome.h"

namespace
{
// The shipped resource itself, as the program reads it.
juce::var shippedSet()
{
    const auto bytes = PresetManager::embeddedFactoryPresets();
    return juce::JSON::parse (juce::String::fromUTF8 ((const char*) bytes.getData(), (int) bytes.getSize()));
}

class FactorySetTest : public ::testing::Test
{
protected:
    // Constructed before the test body and destroyed after it, so it outlives every processor a
    // test creates.
    orvo::test::IsolatedHome home;
};

int factoryIndex (const LodestarProcessor& processor, const juce::String& name)
{
    const auto& entries = processor.presets.entries;
    for (size_t i = 0; i < entries.size(); ++i)
        if (entries[i].name == name)
            return (int) i;
    // Callers must check for -1 before using the result as an index. When names repeat, the first
    // entry wins.
    return -1;
}
} // namespace

//==============================================================================
TEST_F (FactorySetTest, ResourceIsPlainJsonWithCrLfLinesAndTwoSpaceIndents)
{
    const auto bytes = PresetManager::embeddedFactoryPresets();
    const auto text = juce::String::fromUTF8 ((const char*) bytes.getData(), (int) bytes.getSize());
    ASSERT_TRUE (text.startsWith ("{\r\n  \"_uitleg\""));

    juce::StringArray lines;
    lines.addTokens (text, "\n", {});
    // Splitting at the line feed leaves the carriage return at the end of each token, which is
    // what the loop looks for. The last token has no line feed after it and is left out.
    int bareLineEnds = 0, oddIndents = 0;
    for (int i = 0; i + 1 < lines.size(); ++i)
    {
        const auto& line = lines[i];
        bareLineEnds += line.endsWithChar ('\r') ? 0 : 1;
        // The carriage return counts as white space too, so an empty line measures an indent of 1
        // and is reported as odd.
        const int indent = line.length() - line.trimStart().length();
        oddIndents += indent % 2;
    }
    EXPECT_EQ (bareLineEnds, 0);
    EXPECT_EQ (oddIndents, 0);
}

TEST_F (FactorySetTest, CategoriesCountsAndOrder)
{
    const auto set = shippedSet();
    ASSERT_TRUE (set["_uitleg"].isString());
    const auto* presets = set["presets"].getArray();
    ASSERT_NE (presets, nullptr);
    ASSERT_EQ (presets->size(), 123);

    std::map<juce::String, int> counts;
    for (const auto& p : *presets)
        ++counts[p["category"].toString()];
    // The counts add up to 123, the size asserted above. The one HIDDEN preset accounts for the
    // difference from the 122 visible ones expected of the processor.
    const std::map<juce::String, int> expected { { "CLASSIC", 21 }, { "MOTION", 19 }, { "SIGNATURE", 17 },
                                                 { "DRUMS", 12 },   { "SEQUENCE", 11 }, { "MIX", 10 },
                                                 { "FX", 8 },       { "KEYS", 7 },      { "LEAD", 7 },
                                                 { "PAD", 6 },      { "BASS", 4 },      { "HIDDEN", 1 } };
    EXPECT_EQ (counts, expected);

    EXPECT_EQ (presets->getFirst()["category"].toString(), "SIGNATURE") << "the start sound";
    EXPECT_EQ (presets->getLast()["category"].toString(), "HIDDEN");

    std::set<juce::String> names;
    int inits = 0;
    for (const auto& p : *presets)
    {
        const auto name = p["name"].toString();
        EXPECT_TRUE (name.isNotEmpty() && name == name.trim() && name.length() <= 40) << name;
        // The insert reports false when the name is already in the set, so a duplicate fails at
        // its second appearance.
        EXPECT_TRUE (names.insert (name).second) << "duplicate " << name;
        EXPECT_TRUE (p["values"].isObject()) << name;

        const auto* macros = p["macroNames"].getArray();
        ASSERT_NE (macros, nullptr) << name;
        EXPECT_EQ (macros->size(), 4) << name;
        for (const auto& m : *macros)
            EXPECT_LE (m.toString().length(), 12) << name << ": " << m.toString();

        if (name == "Init")
        {
            ++inits;
            EXPECT_EQ (p["category"].toString(), "LEAD");
            EXPECT_LE (p["values"].getDynamicObject()->getProperties().size(), 45);
        }
    }
    EXPECT_EQ (inits, 1);
}

TEST_F (FactorySetTest, EveryValueNamesACurrentParameterWithinItsRange)
{
    LodestarProcessor processor;
    auto& tree = processor.getValueTree();
    ASSERT_EQ (processor.presets.entries.size(), 123u);
    EXPECT_EQ (processor.presets.visibleFactoryCount, 122);

    for (const auto& e : processor.presets.entries)
    {
        auto* values = e.values.getDynamicObject();
        ASSERT_NE (values, nullptr) << e.name;
        for (const auto& v : values->getProperties())
        {
            const auto id = v.name.toString();
            auto* p = tree.getParameter (id);
            // Fatal, because the lines below dereference the parameter. The first unknown id
            // therefore ends the whole test, while a value out of range is reported and the loop
            // goes on.
            ASSERT_NE (p, nullptr) << e.name << ": unknown parameter " << id;
            ASSERT_TRUE (v.value.isInt() || v.value.isInt64() || v.value.isDouble()) << e.name << " " << id;

            const auto number = static_cast<double> (v.value);
            const auto range = p->getNormalisableRange().getRange();
            EXPECT_TRUE (std::isfinite (number)) << e.name << " " << id;
            // The range ends are floats, so the value is narrowed before comparing. As a double,
            // 0.1 lies just below 0.1f and would fail against a minimum of 0.1f.
            EXPECT_GE ((float) number, range.getStart()) << e.name << " " << id;
            EXPECT_LE ((float) number, range.getEnd()) << e.name << " " << id;
            // Parameters of any other type than float must be stored as integers, so a value held
            // as the double 1.0 fails here even though it is whole.
            if (dynamic_cast<juce::AudioParameterFloat*> (p) == nullptr)
            {
                EXPECT_TRUE (v.value.isInt() || v.value.isInt64()) << e.name << " " << id << " is written whole";
            }
        }
    }
}

// Every visible preset plays its test take at the set's loudness: sound, no
// NaN, no clipping. With ORVO_FACTORY_LEVELS naming a file, the measures are
// also written there (index, name, category, level, peak, centroid; tab
// separated) for tools/factory/make_factory.py to trim the set with.
TEST_F (FactorySetTest, EveryVisiblePresetSoundsAtTheSetsLevel)
{
    // The level random sounds are brought to.
    constexpr double setLevel = LodestarProcessor::RandomLevel::targetDb, tolerance = 4.0;
    // The level compared is the power mean of the takes, which leans towards the louder ones:
    // takes at -20, -20 and -14 dB give about -17 dB, not -18. The peak is the highest of the
    // three, so one clipping take is enough to fail.
    constexpr int takes = 3;

    LodestarProcessor probe;
    // The loop relies on the visible presets standing first in the entries, with the hidden one
    // behind them.
    const int visible = probe.presets.visibleFactoryCount;
    ASSERT_GT (visible, 0);

    juce::String table;
    double quietest = 0.0, loudest = -200.0;
    for (int i = 0; i < visible; ++i)
    {
        const auto& entry = probe.presets.entries[(size_t) i];
        const auto note = orvo::test::renderFactoryTakes (i, takes);
        EXPECT_TRUE (note.finite) << entry.name;
        EXPECT_GT (note.loudestDb, -60.0) << entry.name << " is silent";
        EXPECT_LT (note.peakDb, 0.0) << entry.name << " clips";
        EXPECT_NEAR (note.loudestDb, setLevel, tolerance) << entry.name;
        quietest = std::min (quietest, note.loudestDb);
        loudest = std::max (loudest, note.loudestDb);
        table << i << "\t" << entry.name << "\t" << entry.category << "\t" << juce::String (note.loudestDb, 2) << "\t"
              << juce::String (note.peakDb, 2) << "\t" << juce::String (juce::roundToInt (note.centroidHz)) << "\n";
    }
    std::cout << "factory take levels from " << quietest << " to " << loudest << " dB RMS\n";

    // The checks above don't stop the loop when they fail, so the table also holds the presets
    // that are off level, the ones that need trimming.
    if (const auto* path = std::getenv ("ORVO_FACTORY_LEVELS"))
    {
        EXPECT_TRUE (juce::File (path).replaceWithText (table)) << path;
    }
}

// The hidden reference sine measures as a sine at the keyboard's ends and in
// its middle, soft and hard, with the voices at twice the rate and at the
// device rate: no stage after the oscillator shapes it audibly.
TEST_F (FactorySetTest, TheSineReferenceHasUnderATenthOfAPercentDistortion)
{
    constexpr double rate = LodestarProcessor::RandomLevel::labRate;
    LodestarProcessor probe;
    const int index = factoryIndex (probe, "Sine Reference");
    ASSERT_GE (index, 0);

    // Keys 21 and 108 are 27.5 Hz and about 4186 Hz. For the highest key only harmonics 2 to 4 can
    // count, since the fifth lies above the 20 kHz limit.
    struct Case
    {
        int key, velocity;
        bool eco;
    };
    for (const auto c : { Case { 21, 127, false }, Case { 57, 102, false }, Case { 57, 20, true },
                          Case { 84, 127, true }, Case { 108, 127, false }, Case { 108, 64, true } })
    {
        const auto audio = orvo::test::renderFactoryChord (index, { c.key }, 1.0, 0.0, c.velocity, c.eco);
        // Skips the attack. With no tail rendered, the remaining 0.8 s are all held note, as the
        // measurement needs a steady tone.
        const auto from = (int) (rate * 0.2);
        const auto frequency = 440.0 * std::pow (2.0, (c.key - 69) / 12.0);
        const auto thd = orvo::test::harmonicDistortion (audio.getReadPointer (0, from), audio.getNumSamples() - from,
                                                         rate, frequency);
        EXPECT_LT (thd, 0.001) << "key " << c.key << ", velocity " << c.velocity << (c.eco ? ", eco" : "");
    }
}

// A held chord's tail fades and stays faded: once it has fallen 20 dB below
// the chord's level it never comes back by more than 6 dB (echoes that
// return after they had died away, for example). One case a category, so
// that the categories run side by side.
class FactoryTailTest : public ::testing::TestWithParam<const char*>
{
protected:
    orvo::test::IsolatedHome home;
};

TEST_P (FactoryTailTest, NoTailGrowsAgainOnceItHasFallen)
{
    constexpr double rate = LodestarProcessor::RandomLevel::labRate, hold = 1.5, tail = 5.0;
    LodestarProcessor probe;
    // Guards against an empty pass: a category name that matches no visible preset would otherwise
    // check nothing and succeed.
    int played = 0;
    for (int i = 0; i < probe.presets.visibleFactoryCount; ++i)
    {
        const auto& entry = probe.presets.entries[(size_t) i];
        if (entry.category != GetParam())
            continue;
        ++played;
        const auto audio = orvo::test::renderFactoryChord (i, { 48, 55, 60, 64, 67 }, hold, tail);
        const auto shape = orvo::test::tailRegrowth (audio, rate, (int) (hold * rate));
        // With the chord at -12 dB, the search for regrowth starts once the tail reaches -32 dB.
        // An envelope that sinks to -50 dB and climbs back to -43 dB has regrown by 7 dB and
        // fails. A tail that never falls 20 dB yields -1 and passes.
        EXPECT_LE (shape.regrowthDb, 6.0) << entry.name << ", " << shape.afterSeconds << " s after the release";
    }
    EXPECT_GT (played, 0);
}

// Each category string also becomes the name of its test case, so it must be unique and free of
// spaces and punctuation. HIDDEN is absent because the loop covers visible presets only. A new
// category gets no tail check until it is listed here.
INSTANTIATE_TEST_SUITE_P (Categories, FactoryTailTest,
                          ::testing::Values ("SIGNATURE", "CLASSIC", "MOTION", "DRUMS", "SEQUENCE", "MIX", "FX", "KEYS",
                                             "LEAD", "PAD", "BASS"),
                          [] (const auto& info) { return std::string (info.param); });
