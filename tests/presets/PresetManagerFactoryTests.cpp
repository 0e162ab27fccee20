/*
 * Gives the preset manager the embedded factory set, a series of broken resources and small
 * hand-written sets, then checks the list, the counters and the sound that come out. Every test
 * passes a source to make(), which destroys the old manager before it builds the next one on the
 * same host, so parameter values outlive a manager within a test. The constructor reads the source
 * and applies the first entry by itself, which is why most checks follow make() directly. The
 * fixture's plain() then shows whether a stored value really reached its parameter.
 */
#include "presets/PresetManagerFixture.h"

#include "foundation/ResourceWrapping.h"

#include <cmath>
#include <set>

using orvo::test::PresetManagerTest;
using orvo::test::factoryBytes;
using orvo::test::factoryFrom;

//==============================================================================
TEST_F (PresetManagerTest, ShippedFactorySetIsWellFormed)
{
    // The real resource instead of smallFactory: its content may change, so the checks below are
    // rules and lower bounds, not exact names.
    make (PresetManager::embeddedFactoryPresets);
    const auto& entries = presets->entries;

    // Stops the test here on a short list, because front() on an empty vector is undefined.
    ASSERT_GE (entries.size(), 4u);
    // The test home holds no user presets, so the user part starts exactly at the end of the list.
    EXPECT_EQ (presets->firstUserIndex, (int) entries.size());
    EXPECT_EQ (entries.front().category, "SIGNATURE") << "the start sound";

    // HIDDEN presets stand last, so the host programs are the first ones.
    int hidden = 0;
    // One visible preset after a hidden one is enough to fail: with LEAD, HIDDEN, PAD the counter
    // is already 1 when PAD is reached.
    for (size_t i = 0; i < entries.size(); ++i)
    {
        if (entries[i].category == "HIDDEN")
            ++hidden;
        else
            EXPECT_EQ (hidden, 0) << entries[i].name << " after a HIDDEN preset";
    }
    EXPECT_EQ (presets->visibleFactoryCount, (int) entries.size() - hidden);

    std::set<juce::String> names, categories;
    for (auto& e : entries)
    {
        EXPECT_TRUE (e.factory);
        EXPECT_TRUE (e.name.isNotEmpty());
        // insert() returns false in its second member when the name is already in the set.
        EXPECT_TRUE (names.insert (e.name).second) << "duplicate " << e.name;
        EXPECT_EQ (e.category, e.category.toUpperCase());
        categories.insert (e.category);

        // Empty tokens count too, so "Tone|Air||" gives four names, while an empty string gives
        // none and fails.
        juce::StringArray macros;
        macros.addTokens (e.macroNames, "|", "");
        EXPECT_EQ (macros.size(), 4) << e.name;

        auto* values = e.values.getDynamicObject();
        ASSERT_NE (values, nullptr) << e.name;
        for (auto& v : values->getProperties())
        {
            const auto id = v.name.toString();
            auto* p = host.tree.getParameter (id);
            ASSERT_NE (p, nullptr) << e.name << ": unknown parameter " << id;
            // "hold" is not part of a sound; the comparison of imported presets ignores it as
            // well.
            EXPECT_NE (id, "hold");

            const auto number = static_cast<double> (v.value);
            const auto range = p->getNormalisableRange().getRange();
            // The type is checked separately because the cast above also turns a text such as "3"
            // into a number.
            EXPECT_TRUE (v.value.isInt() || v.value.isDouble()) << e.name << " " << id;
            // Compared as float, like the range itself: the double 0.1 is slightly less than 0.1f
            // and would fall below a range starting there.
            EXPECT_GE ((float) number, range.getStart()) << e.name << " " << id;
            EXPECT_LE ((float) number, range.getEnd()) << e.name << " " << id;
            if (dynamic_cast<juce::AudioParameterFloat*> (p) == nullptr)
            {
                EXPECT_EQ (number, std::floor (number)) << e.name << " " << id << " is a whole number";
            }
        }
    }
    EXPECT_GE (categories.size(), 4u);

    // Nobody has selected anything yet: the constructor applied entry 0 and wrote its name into
    // the host state.
    EXPECT_EQ (presets->currentIndex, 0);
    EXPECT_TRUE (presets->matchesPreset (entries.front()));
    EXPECT_EQ (host.tree.state.getProperty (PresetManager::presetNameProperty).toString(), entries.front().name);
}

TEST_F (PresetManagerTest, MalformedFactoryResourceGivesNoFactoryPresets)
{
    juce::String deep = "{\"presets\": ";
    for (int i = 0; i < 5000; ++i)
        deep << "[";

    const unsigned char binary[] = { 0, 1, 2, 0xff, 0xfe, 0, 0x7b, 0 };
    // Two blocks that begin like a tagged resource, one with five bytes behind the tag and one
    // with nothing.
    const unsigned char damagedTag[] = { 'L', 'S', '2', '1', 0x12, 0x34, 0x56, 0x78, 0x9a };
    const unsigned char tagOnly[] = { 'L', 'S', '2', '1' };

    // sizeof gives the full length; strlen would stop at the zero byte that opens the binary
    // block. The first element is an empty block.
    std::vector<juce::MemoryBlock> sources = {
        {},
        juce::MemoryBlock ("not json", 8),
        juce::MemoryBlock (binary, sizeof binary),
        juce::MemoryBlock (damagedTag, sizeof damagedTag),
        juce::MemoryBlock (tagOnly, sizeof tagOnly),
    };
    // The fifth text holds one complete preset before it breaks off. That preset must not survive
    // either: the resource loads as a whole or not at all.
    for (auto* text : { "{\"presets\": 5}", "{\"presets\": {\"name\": \"x\"}}", "[1, 2, 3]", "{\"presets\": [",
                        "{\"presets\": [{\"name\": \"A\", \"values\": {}},", "{}", "null" })
        sources.emplace_back (text, strlen (text));
    sources.emplace_back (deep.toRawUTF8(), deep.getNumBytesAsUTF8());

    // A truncated tagged resource.
    const juce::String good = orvo::test::smallFactory;
    auto wrapped = ResourceWrapping::wrap (good.toRawUTF8(), good.getNumBytesAsUTF8());
    sources.emplace_back (wrapped.data(), wrapped.size() / 2);

    // To read a failure message: sources 0 to 4 are the blocks above, 5 to 11 the texts, 12 the
    // deep nesting and 13 the truncated resource.
    for (size_t i = 0; i < sources.size(); ++i)
    {
        make (factoryBytes (sources[i]));

        EXPECT_TRUE (presets->entries.empty()) << "source " << i;
        EXPECT_EQ (presets->firstUserIndex, 0);
        EXPECT_EQ (presets->visibleFactoryCount, 0);
        EXPECT_EQ (presets->currentIndex, -1);
        EXPECT_EQ (presets->applyCount.load(), 0) << "nothing applied";
        EXPECT_EQ (presets->findSamePreset ("{\"values\": {}}"), -1);

        // Selecting from an empty list has to change nothing; -1 stands for no selection.
        presets->selectPreset (0);
        EXPECT_EQ (presets->currentIndex, -1);
    }

    // The sound stayed at the layout's defaults throughout.
    for (auto* p : host.getParameters())
        EXPECT_EQ (p->getValue(), p->getDefaultValue());
}

TEST_F (PresetManagerTest, NoFactorySourceAtAll)
{
    // An empty FactorySource, not one that returns no bytes: here there is nothing to call.
    make (PresetManager::FactorySource {});
    EXPECT_TRUE (presets->entries.empty());
    EXPECT_EQ (presets->currentIndex, -1);
}

TEST_F (PresetManagerTest, TaggedAndPlainResourcesLoadAlike)
{
    const juce::String text = orvo::test::smallFactory;
    auto wrapped = ResourceWrapping::wrap (text.toRawUTF8(), text.getNumBytesAsUTF8());
    // Without this an empty result of wrap() would only show up as a confusing failure to load.
    ASSERT_FALSE (wrapped.empty());

    make (factoryBytes (juce::MemoryBlock (wrapped.data(), wrapped.size())));
    ASSERT_EQ (presets->entries.size(), 4u);
    EXPECT_EQ (presets->entries[0].name, "Alpha");
    EXPECT_EQ (presets->entries[3].name, "Hidden One");
    // Alpha's stored cutoff, so the values came through and not just the names. The exact
    // comparison relies on plain() snapping away the rounding of the trip through 0 to 1.
    EXPECT_EQ (plain ("f1Cutoff"), 1234.5f);
}

TEST_F (PresetManagerTest, FactoryElementsAreTakenAsTheyStand)
{
    // Elements with missing or odd fields stay in the list, whereas a user file without "values"
    // is skipped. The number 1e999 exceeds the largest double, about 1.8e308.
    make (factoryFrom (R"({
      "_uitleg": "ignored",
      "presets": [
        { "values": { "mix3": 0.5 } },
        { "name": "Hidden Early", "category": "HIDDEN", "values": {} },
        { "name": "Long Macros", "category": "pad ", "macroNames": ["ThirteenChars", 5, "", "x"] },
        { "name": "Unknown Id", "category": "FX", "values": { "retiredParam": 3, "mix2": 0.25, "f1Cutoff": 1e999 } },
        { "name": "Hidden Late", "category": "HIDDEN", "values": {} }
      ]
    })"));

    const auto& e = presets->entries;
    ASSERT_EQ (e.size(), 5u);
    EXPECT_EQ (presets->firstUserIndex, 5);
    // Five entries less two hidden ones. The visible ones are 0, 2 and 3 here, so the count marks
    // a boundary in the list only when the hidden presets stand last.
    EXPECT_EQ (presets->visibleFactoryCount, 3) << "HIDDEN anywhere is not counted";

    EXPECT_EQ (e[0].name, "");
    EXPECT_EQ (e[0].category, "");
    EXPECT_EQ (e[2].category, "pad ") << "factory categories are not normalised";
    // Each macro name is cut to 12 characters, the number 5 becomes text, and empty names keep
    // their place between the bars.
    EXPECT_EQ (e[2].macroNames, "ThirteenChar|5||x");
    EXPECT_TRUE (e[2].values.isVoid());
    for (auto& entry : e)
    {
        EXPECT_TRUE (entry.factory);
        EXPECT_TRUE (entry.sessionMap.isEmpty());
        EXPECT_TRUE (entry.card.isVoid());
        EXPECT_TRUE (entry.kinds.isVoid());
        EXPECT_TRUE (entry.tags.isVoid());
        EXPECT_EQ (entry.file, juce::File());
    }

    // The first element, nameless as it is, is the start sound.
    EXPECT_EQ (presets->currentIndex, 0);
    // Also the starting point for the next step, which has to bring mix3 back from 0.5.
    EXPECT_EQ (plain ("mix3"), 0.5f);

    // No values: every parameter back to its default.
    presets->selectPreset (2);
    EXPECT_NEAR (param ("mix3").getValue(), param ("mix3").getDefaultValue(), 1e-6f);

    // Unknown IDs are ignored; an overflowing number applies at the limit.
    presets->selectPreset (3);
    EXPECT_EQ (plain ("mix2"), 0.25f);
    EXPECT_EQ (plain ("f1Cutoff"), 20000.0f);

    // The hidden preset can be applied, matched and found by name.
    presets->selectPreset (1);
    // Its "values" object is empty, so it matches when every parameter it compares is at its
    // default.
    EXPECT_TRUE (presets->matchesPreset (e[1]));
    // Index 4 lies beyond visibleFactoryCount, so the lookup by name covers hidden entries too.
    EXPECT_EQ (presets->indexOfName ("Hidden Late", 1), 4);
}
