/*
 * Checks the two texts a sound can leave as: a bank of all user presets, and a recipe that holds
 * only the parameters that differ from their defaults. The bank tests write preset files, load
 * them with make, export, and import again into an empty folder. The recipe tests set parameters
 * by hand, compare the text exactly and read it back as a preset. User files must be written
 * before make, since that is when the list is loaded.
 */
#include "presets/PresetManagerFixture.h"
#include "presets/UserPresetFiles.h"

#include <cmath>
#include <limits>

using orvo::test::writeUserFile;

namespace
{
class PresetBankTest : public orvo::test::PresetManagerTest
{
protected:
    // The values object of a recipe, as its text between the braces.
    static juce::String recipeValues (const juce::String& recipe)
    {
        // The recipe must open with its values and with no spaces, so the start is compared
        // literally before it is cut away.
        const juce::String start = "{\"values\":{";
        EXPECT_TRUE (recipe.startsWith (start)) << recipe;
        // The first closing brace ends the values because they are plain numbers. An object nested
        // inside them would cut the text short.
        return recipe.fromFirstOccurrenceOf (start, false, false).upToFirstOccurrenceOf ("}", false, false);
    }

    // The recipe tests expect the digits of one exact float, so a value the parameter cannot hold
    // is reported here and not as a puzzling text difference. A failed ASSERT leaves only this
    // helper, and the test goes on.
    void setFloat (const juce::String& id, float value)
    {
        auto& p = param (id);
        p.setValueNotifyingHost (p.convertTo0to1 (value));
        ASSERT_EQ (plain (id), value) << id << " must hold the value exactly";
    }
};

// With no factory presets nothing is selected after make, so the parameters start at their
// defaults and a recipe lists only what a test changes.
const char* const emptyFactory = "{\"presets\": []}";

// A values object as "ID=number" lines in its own order; a choice read back
// from its slug is an integer, the same number.
juce::String numbers (const juce::var& values)
{
    // Nine decimals are enough to show a difference in the stored values while giving 0 and 0.0
    // the same text.
    juce::StringArray lines;
    if (auto* object = values.getDynamicObject())
        for (auto& p : object->getProperties())
            lines.add (p.name.toString() + "=" + juce::String (static_cast<double> (p.value), 9));
    return lines.joinIntoString ("\n");
}
} // namespace

//==============================================================================
TEST_F (PresetBankTest, TheBankHoldsEveryUserPresetInListOrderAndNoFactoryPreset)
{
    // With no user files, the list must still be there as an empty array.
    make();
    auto bank = juce::JSON::parse (presets->bankJson());
    EXPECT_EQ (bank["format"].toString(), "LODESTAR21 bank");
    // The cast below would also accept the text "2", so the type is checked first.
    EXPECT_TRUE (bank["formatVersion"].isInt());
    EXPECT_EQ (static_cast<int> (bank["formatVersion"]), 2);
    EXPECT_EQ (bank["pluginVersion"].toString(), "1.2.7");
    ASSERT_TRUE (bank["presets"].isArray());
    EXPECT_EQ (bank["presets"].size(), 0);

    // B is written before A, so the order checked below comes from the sorted list and not from
    // the order of writing.
    writeUserFile ("b.orvopreset", orvo::test::userPresetText ("B", "PAD"));
    writeUserFile ("a.orvopreset", orvo::test::userPresetText ("A", "BASS"));
    make();

    const auto text = presets->bankJson();
    EXPECT_TRUE (text.contains ("\r\n")) << "multi-line";
    bank = juce::JSON::parse (text);
    ASSERT_EQ (bank["presets"].size(), 2);
    EXPECT_EQ (bank["presets"][0]["name"].toString(), "A");
    EXPECT_EQ (bank["presets"][1]["name"].toString(), "B");
    EXPECT_TRUE (bank["presets"][0].hasProperty ("labels"));
}

TEST_F (PresetBankTest, ABankRecreatesEveryPresetInAnEmptyFolder)
{
    // The three files differ on purpose: one fills nearly every field, one has only a name,
    // category and value, and one has empty values with a session map.
    writeUserFile ("one.orvopreset",
                   "{\"name\": \"One\", \"category\": \"BASS\", \"kinds\": [\"bass\"], \"tags\": [\"DARK\"],"
                   " \"macroNames\": [\"Tone\", \"\", \"Air\", \"Width\"],"
                   " \"values\": {\"mix3\": 0.3, \"osc1Wave\": 0, \"osc1Semi\": 12, \"f1Cutoff\": 1234.5},"
                   " \"card\": {\"title\": \"Low\", \"emojis\": [\"x\"]}}");
    writeUserFile ("two.orvopreset", "{\"name\": \"Two\", \"category\": \"PAD\", \"values\": {\"attack\": 1.5}}");
    writeUserFile ("three.orvopreset",
                   "{\"name\": \"Three\", \"category\": \"SOFT\", \"values\": {}, \"sessionMap\": \"1:2\"}");
    make();

    // Taken by value, because the next make loads a new list and these entries are needed for
    // comparison afterwards.
    const auto exported = presets->entries;
    const auto first = presets->firstUserIndex;
    const auto bank = presets->bankJson();

    // Switches the default folder to an empty one. It has to stay alive until the end, as the
    // import writes there and the file paths are checked against it.
    orvo::test::IsolatedHome elsewhere;
    make();
    ASSERT_EQ (static_cast<int> (presets->entries.size()), first) << "an empty folder";

    const auto r = presets->importPresets (bank, {}, {});
    EXPECT_EQ (r.count, 3);
    EXPECT_EQ (r.failed, 0);
    ASSERT_EQ (presets->entries.size(), exported.size());

    // User entries follow the factory ones and both lists are sorted the same way, so equal
    // positions hold the same preset.
    for (auto i = static_cast<size_t> (first); i < exported.size(); ++i)
    {
        const auto& a = exported[i];
        const auto& b = presets->entries[i];
        EXPECT_EQ (b.name, a.name);
        EXPECT_EQ (b.category, a.category) << a.name;
        EXPECT_EQ (b.macroNames, a.macroNames) << a.name;
        EXPECT_EQ (b.sessionMap, a.sessionMap) << a.name;
        // Compared as numbers because the import may give a choice back as an integer where the
        // original was a double.
        EXPECT_EQ (numbers (b.values), numbers (a.values)) << a.name;
        EXPECT_EQ (juce::JSON::toString (b.kinds, true), juce::JSON::toString (a.kinds, true)) << a.name;
        EXPECT_EQ (juce::JSON::toString (b.tags, true), juce::JSON::toString (a.tags, true)) << a.name;
        EXPECT_EQ (juce::JSON::toString (b.card, true), juce::JSON::toString (a.card, true)) << a.name;
        EXPECT_EQ (b.file.getParentDirectory(), PresetManager::defaultFolder()) << a.name;
    }

    // Importing the same bank again finds every sound already there.
    const auto again = presets->importPresets (bank, {}, {});
    // Presets are recognised by their sound, so a repeated import adds no copies: 0 are counted
    // and 3 skipped.
    EXPECT_EQ (again.count, 0);
    EXPECT_EQ (again.skipped, 3);
}

//==============================================================================
TEST_F (PresetBankTest, RecipeNumbersAreTheShortestThatReadBackExactly)
{
    make (orvo::test::factoryFrom (emptyFactory));

    struct Case
    {
        float value;
        const char* text;
    };

    // The next float after 0.5 is about 0.00000006 higher and needs eight digits, 0.104274996
    // needs nine, and 0.3 needs one although its float is not exactly 0.3. Whole numbers carry no
    // decimal point.
    const Case cases[] = {
        { 0.3f, "0.3" },
        { std::nextafter (0.5f, 1.0f), "0.50000006" },
        { 0.104274996f, "0.104274996" },
        { 0.125f, "0.125" },
        { 1.0f, "1" },
    };

    for (auto& c : cases)
    {
        setFloat ("mix3", c.value);
        EXPECT_EQ (recipeValues (presets->shareRecipe ({})), juce::String ("\"mix3\":") + c.text) << c.text;
    }
}

TEST_F (PresetBankTest, TheRecipeOfTheDefaultSoundHasNoValues)
{
    make (orvo::test::factoryFrom (emptyFactory));
    // No preset is selected, which is why the recipe below uses the name Custom Sound and the
    // category LEAD.
    ASSERT_EQ (presets->currentIndex, -1);

    // The whole text is compared, so key order and spacing are fixed too: an empty sound still has
    // a values object, macroNames and ids.
    EXPECT_EQ (presets->shareRecipe ({}),
               "{\"values\":{},\"format\": \"LODESTAR21 preset\", \"formatVersion\": 2, \"pluginVersion\": \"1.2.7\","
               " \"name\": \"Custom Sound\", \"category\": \"LEAD\", \"macroNames\": [], \"ids\": {}}");
}

TEST_F (PresetBankTest, TheRecipeHoldsOnlyChangedParametersAndReadsBackAsThatSound)
{
    make (orvo::test::factoryFrom (emptyFactory));

    // Set in another order than the layout, so the order checked below cannot come from the order
    // of the changes.
    setFloat ("mix3", 0.3f);
    setFloat ("osc1Semi", 12.0f);
    setFloat ("osc2Sync", 1.0f);
    setFloat ("osc1Wave", 0.0f);
    presets->setMacroNames ("Tone|Air");

    auto card = juce::JSON::parse ("{\"title\": \"Shared\"}");
    const auto recipe = presets->shareRecipe (card);

    // Layout order, no spaces.
    EXPECT_EQ (recipeValues (recipe), "\"osc1Wave\":0,\"osc1Semi\":12,\"osc2Sync\":1,\"mix3\":0.3");

    const auto parsed = juce::JSON::parse (recipe);
    ASSERT_NE (parsed.getDynamicObject(), nullptr) << recipe;
    const auto& keys = parsed.getDynamicObject()->getProperties();
    juce::StringArray order;
    for (auto& key : keys)
        order.add (key.name.toString());
    EXPECT_EQ (order.joinIntoString (","), "values,format,formatVersion,pluginVersion,name,category,macroNames,ids,card");

    // A choice is also stored by an id beside its number. The whole-number osc1Semi and the switch
    // osc2Sync changed too but get none.
    EXPECT_EQ (parsed["ids"].getDynamicObject()->getProperties().size(), 1) << "only the changed choice";
    EXPECT_TRUE (parsed["ids"].hasProperty ("osc1Wave"));
    EXPECT_EQ (parsed["card"]["title"].toString(), "Shared");

    // Read as a preset it is the same sound.
    const auto entry = presets->presetFromVar (parsed);
    ASSERT_TRUE (entry.has_value());
    // Describes the live state as an entry. The name stays empty because sameSound does not look
    // at it.
    PresetEntry now;
    now.values = presets->currentValues();
    now.macroNames = presets->macroNames();
    EXPECT_TRUE (presets->sameSound (*entry, now));
}

TEST_F (PresetBankTest, TheRecipeCarriesTheCurrentPresetsCategoryKindsAndTags)
{
    writeUserFile ("k.orvopreset", "{\"name\": \"Kinded\", \"category\": \"KEYS\", \"kinds\": [\"pluck\"],"
                                   " \"tags\": [\"BRIGHT\"], \"values\": {}}");
    make();

    // Selecting the preset is what gives the recipe its name and labels. The parameters alone
    // could not supply them.
    presets->selectPreset (presets->firstUserIndex);
    auto parsed = juce::JSON::parse (presets->shareRecipe ({}));
    EXPECT_EQ (parsed["name"].toString(), "Kinded");
    EXPECT_EQ (parsed["category"].toString(), "KEYS");
    EXPECT_EQ (juce::JSON::toString (parsed["kinds"], true), "[\"pluck\"]");
    EXPECT_EQ (juce::JSON::toString (parsed["tags"], true), "[\"BRIGHT\"]");
    EXPECT_FALSE (parsed.hasProperty ("labels"));
    EXPECT_FALSE (parsed.hasProperty ("card"));

    // The hidden factory preset shows as FX.
    presets->selectPreset (3);
    ASSERT_EQ (presets->entries[3].category, "HIDDEN");
    parsed = juce::JSON::parse (presets->shareRecipe ({}));
    EXPECT_EQ (parsed["category"].toString(), "FX");
    EXPECT_FALSE (parsed.hasProperty ("kinds"));
}

TEST_F (PresetBankTest, ANanParameterIsLeftOutSoTheRecipeStaysJson)
{
    make (orvo::test::factoryFrom (emptyFactory));
    setFloat ("mix3", 0.3f);
    // JSON has no way to write NaN, and a single one would make the whole recipe unreadable. Only
    // this parameter is dropped, and mix3 is still listed.
    param ("mix1").setValueNotifyingHost (std::numeric_limits<float>::quiet_NaN());

    const auto recipe = presets->shareRecipe ({});
    EXPECT_EQ (recipeValues (recipe), "\"mix3\":0.3");
    EXPECT_NE (juce::JSON::parse (recipe).getDynamicObject(), nullptr);
}
