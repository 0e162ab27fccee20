/*
 * Checks the list that the manager hands out as JSON: the presets with their optional keys, the
 * categories, the trash and the state of the current sound. User presets get into the list in two
 * ways, as files written before make() reads the folder, or as entries pushed straight into the
 * vector afterwards. listJson() then gives a snapshot, so a change to the manager needs a new call
 * to be seen. Several tests run a table of cases on one manager, and there the order of the rows
 * matters when a row starts from the state of the one before.
 */
#include "presets/PresetManagerFixture.h"
#include "presets/UserPresetFiles.h"

#include <cmath>

using orvo::test::userPresetText;
using orvo::test::writeUserFile;

namespace
{
class PresetListTest : public orvo::test::PresetManagerTest
{
protected:
    static juce::String keysOf (const juce::var& object)
    {
        juce::StringArray keys;
        if (auto* o = object.getDynamicObject())
            for (auto& p : o->getProperties())
                keys.add (p.name.toString());
        return keys.joinIntoString (",");
    }

    // Adds an entry without writing its file, so values that no preset file could hold, such as
    // NaN, can be tried. The reference points into the vector and may dangle after the next
    // push_back, so use it at once.
    PresetEntry& addUserEntry (const juce::String& name, const juce::var& values = {})
    {
        PresetEntry e;
        e.name = name;
        e.category = "LEAD";
        e.values = values;
        e.file = PresetManager::defaultFolder().getChildFile (name + ".orvopreset");
        presets->entries.push_back (e);
        return presets->entries.back();
    }
};

// The order is part of the check, because keysOf() joins the names as they are stored. A new or
// moved key in listJson() has to be entered here as well.
const char* const stateKeys = "presets,categories,trash,current,custom,theirs,modified,macroNames";
const char* const baseKeys = "index,name,category,factory,mix";
} // namespace

//==============================================================================
TEST_F (PresetListTest, AFactoryOnlyListHasItsKeysInOrder)
{
    make();
    const auto version = presets->listVersion.load();
    const auto state = presets->listJson();
    EXPECT_EQ (presets->listVersion.load(), version) << "building the list changes nothing";

    EXPECT_EQ (keysOf (state), stateKeys);
    EXPECT_EQ (juce::JSON::toString (state["categories"], true),
               "[\"BASS\", \"LEAD\", \"PAD\", \"KEYS\", \"SEQUENCE\", \"FX\", \"DRUMS\", \"CLASSIC\"]");
    // Size alone would not do: a var that is no array also reports 0.
    ASSERT_TRUE (state["trash"].isArray());
    EXPECT_EQ (state["trash"].size(), 0);
    EXPECT_EQ ((int) state["current"], 0);
    // The cast above would accept a double or a numeric string too, so the type is checked on its
    // own.
    EXPECT_TRUE (state["current"].isInt());
    EXPECT_EQ (state["custom"].toString(), "");
    EXPECT_FALSE ((bool) state["theirs"]);
    EXPECT_FALSE ((bool) state["modified"]);
    EXPECT_EQ (state["macroNames"].toString(), "Tone|Air||");

    // This refers to the array inside state, so state must be a named value that outlives it.
    // Taking it from a temporary listJson() result would leave it dangling.
    const auto& list = *state["presets"].getArray();
    ASSERT_EQ (list.size(), 4);
    for (int i = 0; i < list.size(); ++i)
    {
        EXPECT_EQ (keysOf (list[i]), baseKeys) << i;
        EXPECT_EQ ((int) list[i]["index"], i);
        EXPECT_EQ (list[i]["name"].toString(), presets->entries[(size_t) i].name);
        EXPECT_TRUE ((bool) list[i]["factory"]);
    }
    EXPECT_EQ (list[3]["category"].toString(), "HIDDEN") << "listed, though never a category";
    EXPECT_FALSE (state["categories"].getArray()->contains ("HIDDEN"));

    setPlain ("f1Res", 0.9f);
    // The list is built again here, since the earlier state does not follow the edit.
    EXPECT_TRUE ((bool) presets->listJson()["modified"]);
}

TEST_F (PresetListTest, UserPresetsAddKindsTagsAndCardOnlyWhenTheyHaveThem)
{
    // Four factory presets come first, so these four files land at indices 4 to 7 in this order,
    // and the entry added by hand after make() is number 8.
    writeUserFile ("a.orvopreset", userPresetText ("A Plain", "warm"));
    writeUserFile ("b.orvopreset", userPresetText ("B Kinds", "PAD", ", \"kinds\": [\"pad\"]"));
    writeUserFile ("c.orvopreset", userPresetText ("C Card", "PAD", ", \"card\": {\"title\": \"Dusk\"}"));
    writeUserFile ("d.orvopreset", userPresetText ("D All", "PAD",
                                                   ", \"kinds\": [\"pad\", \"fx\"], \"tags\": [\"dark\"],"
                                                   " \"card\": {\"title\": \"Night\"}"));
    make();

    // An entry holding kinds but no tags array still lists "tags".
    addUserEntry ("E Kinds Only").kinds = juce::Array<juce::var> { "lead" };

    const auto state = presets->listJson();
    const auto& list = *state["presets"].getArray();
    ASSERT_EQ (list.size(), 9);

    // Kinds and tags appear as a pair. B has kinds but no tags in its file, and still lists "tags"
    // as an empty array.
    const juce::String withKinds = juce::String (baseKeys) + ",kinds,tags";
    EXPECT_EQ (keysOf (list[4]), baseKeys);
    EXPECT_EQ (keysOf (list[5]), withKinds);
    EXPECT_EQ (juce::JSON::toString (list[5]["tags"], true), "[]");
    EXPECT_EQ (keysOf (list[6]), juce::String (baseKeys) + ",card");
    EXPECT_EQ (list[6]["card"]["title"].toString(), "Dusk");
    EXPECT_EQ (keysOf (list[7]), withKinds + ",card");
    EXPECT_EQ (juce::JSON::toString (list[7]["kinds"], true), "[\"pad\", \"fx\"]");
    EXPECT_EQ (juce::JSON::toString (list[7]["tags"], true), "[\"DARK\"]");
    EXPECT_EQ (keysOf (list[8]), withKinds);
    EXPECT_EQ (juce::JSON::toString (list[8]["tags"], true), "[]");

    EXPECT_EQ ((int) list[8]["index"], 8);
    EXPECT_FALSE ((bool) list[4]["factory"]);
    EXPECT_EQ (list[4]["category"].toString(), "WARM");
    // The file said "warm". It is read as WARM, which is not one of the eight standard categories,
    // so it joins the list at its end.
    EXPECT_EQ (state["categories"].getArray()->getLast().toString(), "WARM");
}

//==============================================================================
TEST_F (PresetListTest, CurrentCustomAndTheirsFollowTheSound)
{
    make();

    struct Case
    {
        const char* state;
        std::function<void()> enter;
        int current;
        juce::String custom;
        bool theirs;
    };

    // The rows run in order on the same manager. "theirs beside a list preset" only makes sense
    // after the row before it, which has selected Alpha at index 0.
    const Case cases[] = {
        { "list preset", [this] { presets->selectPreset (2); }, 2, "", false },
        { "named custom sound", [this] { presets->setCustomSound ("Night Drive"); }, -1, "Night Drive", false },
        { "peer's sound", [this] { presets->setCustomName ("Their Pad", false); }, -1, "Their Pad", true },
        { "list preset after a peer's", [this] { presets->selectPreset (1); }, 1, "", false },
        { "peer's list preset", [this] { presets->setCustomName ("Their Pad", true); presets->selectByName ("Alpha"); },
          0, "", false },
        { "theirs beside a list preset", [this] { presets->theirs = true; }, 0, "", false },
        { "unnamed sound", [this] { presets->setCurrentIndex (-1, true); }, -1, "", false },
    };

    for (auto& c : cases)
    {
        c.enter();
        const auto state = presets->listJson();
        EXPECT_EQ ((int) state["current"], c.current) << c.state;
        EXPECT_EQ (state["custom"].toString(), c.custom) << c.state;
        // The manager's own field can be true while a list preset is current. The list then still
        // reports false, so the mark shows only beside a custom sound.
        EXPECT_EQ ((bool) state["theirs"], c.theirs) << c.state;
    }
}

TEST_F (PresetListTest, MixMarksPresetsThatUseTheMasterChain)
{
    struct Case
    {
        const char* values;
        bool mix;
    };

    // A switch counts as on above 0.5, so compOn at 0.6 marks the preset and at 0.5 does not.
    // Width and balance count as soon as they differ from 1 and 0 as floats. Settings such as
    // gateThreshold do not count while their switch is off, and values that are not an object mark
    // nothing.
    const Case cases[] = {
        { "{}", false },
        { "{\"stereoWidth\": 1, \"balance\": 0, \"gateOn\": 0, \"compOn\": 0, \"eqOn\": 0, \"expOn\": 0, \"hdriveOn\": 0}", false },
        { "{\"compOn\": 0.6}", true },
        { "{\"compOn\": 0.5}", false },
        { "{\"gateOn\": 1}", true },
        { "{\"eqOn\": true}", true },
        { "{\"expOn\": 1}", true },
        { "{\"hdriveOn\": 0.51}", true },
        { "{\"balance\": -0.0}", false },
        { "{\"balance\": -0.25}", true },
        { "{\"stereoWidth\": 1.2}", true },
        { "{\"stereoWidth\": 0}", true },
        { "{\"stereoWidth\": 1.00000001}", false }, // the same 32-bit float as 1
        { "{\"balance\": 1e300, \"compOn\": -1e300}", true },
        { "{\"mixChain\": 1234, \"gateThreshold\": -20, \"compRatio\": 8}", false },
        { "[1, 2]", false },
    };

    make();
    for (auto& c : cases)
        addUserEntry (c.values, juce::JSON::parse (c.values));

    // Built by hand because JSON text has no way to write NaN.
    auto* nanWidth = new juce::DynamicObject();
    nanWidth->setProperty ("stereoWidth", std::nan (""));
    addUserEntry ("NaN width", juce::var (nanWidth));
    addUserEntry ("void values");

    const auto state = presets->listJson();
    const auto& list = *state["presets"].getArray();
    // No user files were written, so the first case sits exactly at firstUserIndex and the others
    // follow in table order.
    const auto first = presets->firstUserIndex;

    for (int i = 0; i < (int) std::size (cases); ++i)
        EXPECT_EQ ((bool) list[first + i]["mix"], cases[i].mix) << cases[i].values;

    // The two extra entries were added last, so they are counted from the end. NaN is unequal to
    // every number, including the neutral width 1.
    EXPECT_TRUE ((bool) list[list.size() - 2]["mix"]) << "a NaN width counts as moved";
    EXPECT_FALSE ((bool) list[list.size() - 1]["mix"]);
}

//==============================================================================
TEST_F (PresetListTest, TrashDaysCountDownFromThirty)
{
    struct Case
    {
        double age;
        int days;
    };

    // The result is 30 minus the whole days passed, held between 1 and 30. An age of 1.99 has one
    // whole day and gives 29; 30.0 would give 0 and is raised to 1. The age 1.0e12 does not fit a
    // 32-bit int, so it must be limited before it becomes one.
    const Case cases[] = {
        { 0.0, 30 }, { 0.5, 30 }, { 1.0, 29 }, { 1.99, 29 }, { 15.2, 15 },
        { 29.0, 1 }, { 29.9, 1 }, { 30.0, 1 }, { 45.0, 1 }, { 1.0e12, 1 },
        { -0.5, 30 }, // written "in the future" by a clock that was ahead
    };

    for (auto& c : cases)
        EXPECT_EQ (PresetManager::trashDaysLeft (c.age), c.days) << c.age;

    make();
    // Filled directly, so this checks only how the trash is passed on: in stored order, with a
    // file name that may differ from the preset's name.
    presets->trash = { { "Newest", "Newest.orvopreset", 30 }, { "Older", "Older 2.orvopreset", 4 } };

    const auto trash = presets->listJson()["trash"];
    ASSERT_EQ (trash.size(), 2);
    EXPECT_EQ (keysOf (trash[0]), "name,file,days");
    EXPECT_EQ (trash[0]["name"].toString(), "Newest");
    EXPECT_EQ (trash[1]["file"].toString(), "Older 2.orvopreset");
    EXPECT_EQ ((int) trash[1]["days"], 4);
}
