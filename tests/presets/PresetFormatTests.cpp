/*
 * Exercises the conversion between a preset entry in memory and its JSON form, in both directions.
 * The fixture passes the processor's parameter state to each conversion, because choice labels and
 * slugs are looked up in the parameters' own lists. The first tests pin what is written, the
 * middle ones feed hand-made JSON to the reader to pin its defaults, cleaning and repairs, and the
 * last sends a full entry through a file and through compact text. Helpers turn results into short
 * strings, so key order and whole objects can be compared at once.
 */
#include <gtest/gtest.h>

#include "foundation/JsonGuard.h"
#include "presets/CompactJson.h"
#include "presets/PresetCard.h"
#include "presets/PresetFormat.h"
#include "presets/TextFile.h"
#include "processor/LodestarProcessor.h"
#include "support/IsolatedHome.h"

#include <limits>

namespace
{
juce::var json (const juce::String& text)
{
    // A failed expectation does not stop the test, so the caller still receives whatever was
    // parsed, object or not.
    auto v = parseJsonSafely (text);
    EXPECT_TRUE (v.isObject()) << text;
    return v;
}

// Lists the keys in stored order, which is what lets tests pin the order. An empty object and a
// value that is no object both give "", so a test that must tell them apart also needs isObject().
juce::String keysOf (const juce::var& v)
{
    juce::StringArray keys;
    if (auto* object = v.getDynamicObject())
        for (auto& p : object->getProperties())
            keys.add (p.name.toString());
    return keys.joinIntoString (",");
}

juce::String oneLine (const juce::var& v)
{
    return juce::JSON::toString (v, true);
}

// GoogleTest builds a new fixture for each test, so every test starts with its own processor.
class PresetFormatTest : public ::testing::Test
{
protected:
    const juce::AudioProcessorValueTreeState& state() { return processor.getValueTree(); }

    juce::var toVar (const PresetEntry& e, bool withLabels = true) { return presetToVar (e, withLabels, state()); }

    std::optional<PresetEntry> fromVar (const juce::var& v) { return presetFromVar (v, state()); }

    // Reads text the way a preset would be read. If the reader refuses it, the failure is recorded
    // and a default entry is returned, so the caller's later checks still run.
    PresetEntry readText (const juce::String& text)
    {
        auto entry = fromVar (json (text));
        EXPECT_TRUE (entry.has_value()) << text;
        return entry.value_or (PresetEntry {});
    }

    // Fills in only the name, category and values. Everything else keeps its default, so a test
    // sets just the optional fields it is about.
    static PresetEntry entryWithValues (const juce::String& valuesJson)
    {
        PresetEntry e;
        e.name = "Test";
        e.category = "PAD";
        e.values = juce::JSON::parse (valuesJson);
        return e;
    }

    LodestarProcessor processor;
};
} // namespace

//==============================================================================
TEST_F (PresetFormatTest, WrittenKeysFollowTheFixedOrder)
{
    // Every optional field is set here, so the key list below shows the complete order. Of the two
    // values, only osc1Wave is a choice, so it alone appears under labels and ids.
    PresetEntry e = entryWithValues (R"({"osc1Wave": 2, "f1Cutoff": 800.0})");
    e.kinds = juce::Array<juce::var> { "pad" };
    e.tags = juce::Array<juce::var> { "WARM" };
    e.macroNames = "Air|Grit";
    e.sessionMap = "1=f1Cutoff";
    e.card = json (R"({"title": "t"})");

    auto preset = toVar (e);
    EXPECT_EQ (keysOf (preset), "format,formatVersion,pluginVersion,name,category,kinds,tags,macroNames,values,sessionMap,card,labels,ids");
    EXPECT_EQ (preset["format"].toString(), "LODESTAR21 preset");
    EXPECT_TRUE (preset["formatVersion"].isInt());
    EXPECT_EQ (static_cast<int> (preset["formatVersion"]), 2);
    EXPECT_EQ (preset["pluginVersion"].toString(), "1.2.7");
    EXPECT_EQ (oneLine (preset["macroNames"]), R"(["Air", "Grit"])");
    // Compares pointers, not contents: the written preset shares the entry's values object.
    // Changing one therefore changes the other, which matters to any test that edits the result.
    EXPECT_EQ (preset["values"].getDynamicObject(), e.values.getDynamicObject());
    EXPECT_EQ (oneLine (preset["labels"]), R"({"osc1Wave": "Saw"})");
    EXPECT_EQ (oneLine (preset["ids"]), R"({"osc1Wave": "saw"})");

    // With nothing optional set and labels turned off, kinds, tags, sessionMap, card and labels
    // vanish, while macroNames and ids are written even when empty.
    auto bare = toVar (entryWithValues ("{}"), false);
    EXPECT_EQ (keysOf (bare), "format,formatVersion,pluginVersion,name,category,macroNames,values,ids");
    EXPECT_EQ (oneLine (bare["ids"]), "{}");
}

TEST_F (PresetFormatTest, KindsDecideWhetherTagsAreWritten)
{
    // Kinds are left unset here, and that alone suppresses the tags, even though one is present.
    PresetEntry tagsOnly = entryWithValues ("{}");
    tagsOnly.tags = juce::Array<juce::var> { "WARM" };
    auto a = toVar (tagsOnly);
    EXPECT_FALSE (a.hasProperty ("kinds"));
    EXPECT_FALSE (a.hasProperty ("tags"));

    // An empty array is not the same as unset: it counts as having kinds, so both keys are
    // written, and the unset tags come out as an empty list.
    PresetEntry emptyKinds = entryWithValues ("{}");
    emptyKinds.kinds = juce::Array<juce::var>();
    auto b = toVar (emptyKinds);
    EXPECT_EQ (oneLine (b["kinds"]), "[]");
    EXPECT_EQ (oneLine (b["tags"]), "[]");
}

// Empty names between, before or after bars are kept, because a name's position tells which macro
// it belongs to: "Air||Grit" gives three names with a blank second. Only the empty string gives no
// names at all, rather than one blank name.
TEST_F (PresetFormatTest, MacroNamesSplitAtEveryBar)
{
    struct Case
    {
        const char* joined;
        const char* expected;
    } cases[] = {
        { "", "[]" },
        { "Air", R"(["Air"])" },
        { "Air|", R"(["Air", ""])" },
        { "Air||Grit", R"(["Air", "", "Grit"])" },
        { "|", R"(["", ""])" },
    };

    for (auto& c : cases)
    {
        PresetEntry e = entryWithValues ("{}");
        e.macroNames = c.joined;
        EXPECT_EQ (oneLine (toVar (e)["macroNames"]), c.expected) << c.joined;
    }
}

// The number is rounded before the lookup, and the two lookups differ outside the list. For the
// four osc1Wave entries, -1 still gets the first label, "Sine", and 4 gets an empty label, but
// neither gets a slug. The value 3.5 rounds to 4, which is past the end for osc1Wave yet a real
// entry, "S&H", for lfo1Shape.
TEST_F (PresetFormatTest, ChoiceLabelsAndSlugsFollowTheRoundedIndex)
{
    struct Case
    {
        const char* id;
        double value;
        const char* label;
        const char* slug; // nullptr: no slug
    } cases[] = {
        { "osc1Wave", 2.0, "Saw", "saw" },
        { "osc1Wave", 2.5, "Saw", "saw" },      // halves round to even
        { "lfo1Shape", 3.5, "S&H", "s-and-h" },
        { "osc1Wave", 3.5, "", nullptr },       // index 4 is one past the end
        { "osc1Wave", -1.0, "Sine", nullptr },
        { "osc1Wave", 4.0, "", nullptr },
        { "osc1Wave", 100.0, "", nullptr },
        { "mod1Src", 0.0, "-", "none" },
        { "mod1Via", 7.0, "Filter Env", "filter-env" },
        { "mod1Dst", 54.0, "Atmos Tone", "atmos-tone" },
        { "seqChain8", 0.0, "-", "none" },
        { "tuningRoot", 1.0, "C#", "cs" },
    };

    for (auto& c : cases)
    {
        auto* values = new juce::DynamicObject();
        values->setProperty (c.id, c.value);
        PresetEntry e = entryWithValues ("{}");
        // The var takes a counted reference to the object created above, so no explicit delete is
        // needed.
        e.values = juce::var (values);

        auto preset = toVar (e);
        // The label key must exist even when its text is empty; reading a missing key would also
        // give an empty string, so the text check alone could not show this.
        EXPECT_TRUE (preset["labels"].hasProperty (c.id)) << c.id << " " << c.value;
        EXPECT_EQ (preset["labels"][c.id].toString(), c.label) << c.id << " " << c.value;

        if (c.slug != nullptr)
            EXPECT_EQ (preset["ids"][c.id].toString(), c.slug) << c.id << " " << c.value;
        else
            EXPECT_FALSE (preset["ids"].hasProperty (c.id)) << c.id << " " << c.value;
    }
}

TEST_F (PresetFormatTest, OnlyChoiceParametersGetLabels)
{
    // All four numbers would be usable as small indexes, so what keeps the first three out is the
    // parameter itself: two are not choices and one id does not exist.
    auto preset = toVar (entryWithValues (R"({"f1Cutoff": 2, "seqChainOn": 1, "noSuchId": 1, "osc2Wave": 1})"));
    EXPECT_EQ (oneLine (preset["labels"]), R"({"osc2Wave": "Triangle"})");
    EXPECT_EQ (oneLine (preset["ids"]), R"({"osc2Wave": "triangle"})");
}

//==============================================================================
TEST_F (PresetFormatTest, RefusesOnlyWhatItCannotUse)
{
    // The values key must hold an object. An array, text, null, a missing key and a root that is
    // itself an array each make the reader return nothing.
    for (auto* text : { R"({"values": []})", R"({"values": "x"})", R"({"values": null})", R"({"name": "No values"})", "[1, 2]" })
        EXPECT_FALSE (fromVar (parseJsonSafely (text)).has_value()) << text;

    EXPECT_FALSE (fromVar (juce::var()).has_value());
    EXPECT_FALSE (fromVar ("text").has_value());
}

// An empty values object is the least the reader accepts. Kinds, tags and card stay void instead
// of becoming empty, so writing such an entry again leaves those keys out.
TEST_F (PresetFormatTest, MinimalObjectReadsWithDefaults)
{
    auto e = readText (R"({"values": {}})");
    EXPECT_EQ (e.name, "Imported");
    EXPECT_EQ (e.category, "FX");
    EXPECT_EQ (keysOf (e.values), "");
    EXPECT_TRUE (e.values.isObject());
    EXPECT_FALSE (e.factory);
    EXPECT_EQ (e.file, juce::File());
    EXPECT_EQ (e.macroNames, "");
    EXPECT_EQ (e.sessionMap, "");
    EXPECT_TRUE (e.card.isVoid());
    EXPECT_TRUE (e.kinds.isVoid());
    EXPECT_TRUE (e.tags.isVoid());
}

TEST_F (PresetFormatTest, OnlyFiniteNumbersAndBooleansAreKept)
{
    // Text such as "3" is dropped, not converted, and so are null, arrays and objects. Booleans
    // become 1.0 or 0.0. The last number is too big for a 32-bit int, and it has to arrive intact
    // because everything kept is stored as a double.
    auto e = readText (R"({"values": {"a": 1, "b": 2.5, "c": "3", "d": true, "e": false, "f": null, "g": [1], "h": {}, "i": 12345678901}})");
    EXPECT_EQ (keysOf (e.values), "a,b,d,e,i");
    for (auto& p : e.values.getDynamicObject()->getProperties())
        EXPECT_TRUE (p.value.isDouble()) << p.name.toString();
    EXPECT_EQ (static_cast<double> (e.values["d"]), 1.0);
    EXPECT_EQ (static_cast<double> (e.values["e"]), 0.0);
    EXPECT_EQ (static_cast<double> (e.values["i"]), 12345678901.0);

    // JSON has no notation for NaN or infinity, so this object is built by hand to reach the check
    // for finite numbers.
    auto* values = new juce::DynamicObject();
    values->setProperty ("nan", std::numeric_limits<double>::quiet_NaN());
    values->setProperty ("inf", std::numeric_limits<double>::infinity());
    values->setProperty ("ok", 0.5);
    auto* preset = new juce::DynamicObject();
    preset->setProperty ("values", juce::var (values));
    auto read = fromVar (juce::var (preset));
    ASSERT_TRUE (read.has_value());
    EXPECT_EQ (keysOf (read->values), "ok");
}

// Text is trimmed, then cut: names to 40 characters, categories to 16 and macro names to 12.
// Categories are also upper-cased, and "hidden" in any of the spellings here falls back to "FX". A
// name that trims to nothing becomes "Imported". Macro names must come as an array, so the joined
// form "A|B" is ignored, while the number 5 inside an array becomes "5".
TEST_F (PresetFormatTest, NameCategoryAndMacroNamesAreCleaned)
{
    struct Case
    {
        const char* fields;
        const char* name;
        const char* category;
        const char* macros;
    } cases[] = {
        { R"("name": "   ", "category": "  pad  ")", "Imported", "PAD", "" },
        { R"("name": "  Glass  ", "category": "hidden")", "Glass", "FX", "" },
        { R"("name": "12345678901234567890123456789012345678901234567890")", "1234567890123456789012345678901234567890", "FX", "" },
        { R"("category": "abcdefghijklmnopqrst")", "Imported", "ABCDEFGHIJKLMNOP", "" },
        { R"("category": " Hidden ")", "Imported", "FX", "" },
        { R"("macroNames": ["abcdefghijklmnopqr", 5])", "Imported", "FX", "abcdefghijkl|5" },
        { R"("macroNames": ["", "b", ""])", "Imported", "FX", "|b|" },
        { R"("macroNames": "A|B")", "Imported", "FX", "" },
        { R"("name": 42)", "42", "FX", "" },
    };

    for (auto& c : cases)
    {
        // The values object is appended after a comma, so each case must supply at least one field
        // for the text to be valid JSON.
        auto e = readText (juce::String ("{") + c.fields + R"(, "values": {}})");
        EXPECT_EQ (e.name, c.name) << c.fields;
        EXPECT_EQ (e.category, c.category) << c.fields;
        EXPECT_EQ (e.macroNames, c.macros) << c.fields;
    }
}

TEST_F (PresetFormatTest, CardKindsAndTagsGoThroughTheirRules)
{
    // The card loses its unknown key and gains defaults for the missing ones. " Pad " and "pad"
    // clean to the same kind and are kept once, and "bad-kind" is dropped. The tags are
    // upper-cased before duplicates are removed, and "hidden" does not survive.
    auto e = readText (R"({"values": {}, "card": {"title": " Night\n", "junk": 1},
                           "kinds": [" Pad ", "pad", "bad-kind"], "tags": ["warm", "WARM", "hidden"]})");
    EXPECT_EQ (oneLine (e.card), R"({"title": "Night", "from": "", "mood": "", "emojis": [], "taste": {"kind": "chords", "shift": 0}})");
    EXPECT_EQ (oneLine (e.kinds), R"(["pad"])");
    EXPECT_EQ (oneLine (e.tags), R"(["WARM"])");

    // A card that is not an object is discarded without refusing the preset. Tags without kinds
    // are discarded too, matching what the writer does.
    auto noKinds = readText (R"({"values": {}, "card": "not a card", "tags": ["warm"]})");
    EXPECT_TRUE (noKinds.card.isVoid());
    EXPECT_TRUE (noKinds.kinds.isVoid());
    EXPECT_TRUE (noKinds.tags.isVoid());

    // Empty kinds still count as present, so the missing tags read as an empty list, not as void.
    auto noTags = readText (R"({"values": {}, "kinds": []})");
    EXPECT_EQ (oneLine (noTags.kinds), "[]");
    EXPECT_EQ (oneLine (noTags.tags), "[]");
}

// The stored number 3 is the starting point, a matching label replaces it, and a matching slug
// replaces that. With label "Saw" and slug "sine" the result goes 3, 2, 0. With slug "Sine", which
// matches nothing, it stops at the label's 2. An ids entry that is not an object is ignored.
TEST_F (PresetFormatTest, SlugsWinOverLabelsOverValues)
{
    struct Case
    {
        const char* extra;
        int osc1Wave;
    } cases[] = {
        { "", 3 },
        { R"(, "labels": {"osc1Wave": "Saw"})", 2 },
        { R"(, "labels": {"osc1Wave": "saw"})", 3 },          // labels match case-sensitively
        { R"(, "labels": {"osc1Wave": "Nope"})", 3 },
        { R"(, "labels": {"osc1Wave": "Saw"}, "ids": {"osc1Wave": "sine"})", 0 },
        { R"(, "labels": {"osc1Wave": "Saw"}, "ids": {"osc1Wave": "Sine"})", 2 }, // unknown slug keeps the number
        { R"(, "ids": {"osc1Wave": "triangle"})", 1 },
        { R"(, "ids": "sine")", 3 },
    };

    for (auto& c : cases)
    {
        auto e = readText (juce::String (R"({"values": {"osc1Wave": 3})") + c.extra + "}");
        EXPECT_EQ (static_cast<double> (e.values["osc1Wave"]), c.osc1Wave) << c.extra;
    }
}

// The source and via lists order their entries differently, so one slug must give index 5 in the
// first and 7 in the second. A single shared lookup table would get one of them wrong.
TEST_F (PresetFormatTest, SlugsAreReadAgainstTheirOwnParameter)
{
    auto e = readText (R"({"values": {"mod1Src": 0, "mod1Via": 0}, "ids": {"mod1Src": "filter-env", "mod1Via": "filter-env"}})");
    EXPECT_EQ (static_cast<int> (e.values["mod1Src"]), 5);
    EXPECT_EQ (static_cast<int> (e.values["mod1Via"]), 7);
}

TEST_F (PresetFormatTest, EveryChoiceSurvivesThroughItsSlugAlone)
{
    // Holds the expected indexes across both passes. The counted pointer keeps the object alive
    // while copies of it are handed to the entries.
    juce::DynamicObject::Ptr values = new juce::DynamicObject();
    juce::Array<const juce::AudioParameterChoice*> choices;
    for (auto* p : processor.getParameters())
        if (auto* choice = dynamic_cast<const juce::AudioParameterChoice*> (p))
            choices.add (choice);
    // Pins the number of choice parameters. Adding or removing one means changing this count and
    // the one for the written slugs below.
    ASSERT_EQ (choices.size(), 105);

    for (int pass = 0; pass < 2; ++pass)
    {
        // The first pass uses the last entry of each list and the second the middle one. For any
        // list of two or more entries both indexes are above zero, so they differ from the zeros
        // written later.
        for (auto* c : choices)
            values->setProperty (c->getParameterID(), pass == 0 ? c->choices.size() - 1 : c->choices.size() / 2);

        PresetEntry e = entryWithValues ("{}");
        // The clone is needed because the written preset shares the entry's values object. Without
        // it, the zeros written below would also overwrite the expected indexes.
        e.values = juce::var (values->clone().get());
        // Labels are left out so they cannot restore the numbers in place of the slugs.
        auto preset = toVar (e, false);
        EXPECT_EQ (preset["ids"].getDynamicObject()->getProperties().size(), 105);

        // Scramble the numbers: only the slugs can put them back.
        auto* written = preset["values"].getDynamicObject();
        for (auto* c : choices)
            written->setProperty (c->getParameterID(), 0.0);

        auto back = fromVar (parseJsonSafely (juce::JSON::toString (preset)));
        ASSERT_TRUE (back.has_value());
        for (auto* c : choices)
            EXPECT_EQ (static_cast<int> (back->values[juce::Identifier (c->getParameterID())]), static_cast<int> (values->getProperty (juce::Identifier (c->getParameterID()))))
                << c->getParameterID();
    }
}

TEST_F (PresetFormatTest, RepairsAddedForMissingValuesComeLast)
{
    // The file's own values keep their order, then osc2Wave is added from its label and osc3Wave
    // from its slug. Labels and slugs given for f1Cutoff, which is no choice, or for an unknown id
    // neither change nor add anything.
    auto e = readText (R"({"values": {"f1Cutoff": 500, "osc1Wave": 0},
                           "labels": {"osc2Wave": "Square", "f1Cutoff": "Saw", "noSuchId": "Saw"},
                           "ids": {"osc3Wave": "saw", "f1Cutoff": "saw"}})");
    EXPECT_EQ (keysOf (e.values), "f1Cutoff,osc1Wave,osc2Wave,osc3Wave");
    EXPECT_EQ (static_cast<double> (e.values["f1Cutoff"]), 500.0);
    // Repaired indexes are stored as ints, whereas numbers read from values are stored as doubles.
    EXPECT_TRUE (e.values["osc2Wave"].isInt());
    EXPECT_EQ (static_cast<int> (e.values["osc2Wave"]), 3);
    EXPECT_EQ (static_cast<int> (e.values["osc3Wave"]), 2);
}

// A slot is switched off by setting its source to 0, the "none" entry, when its source,
// destination or via has an unknown slug or an index past the end of its list. The via list has 38
// entries, so 38 is too high, but 37.9 is still below the count and leaves the slot on; rounding
// it first would switch the slot off. Negative indexes and unknown labels do not trigger this.
TEST_F (PresetFormatTest, BrokenModulationSlotsAreSwitchedOff)
{
    struct Case
    {
        const char* what;
        const char* preset;
        int slot;
        bool off;
    } cases[] = {
        { "unknown destination slug", R"({"values": {"mod3Src": 2, "mod3Dst": 7}, "ids": {"mod3Dst": "warp-drive"}})", 3, true },
        { "unknown source slug", R"({"values": {"mod4Src": 2}, "ids": {"mod4Src": "warp"}})", 4, true },
        { "via past the end", R"({"values": {"mod5Src": 2, "mod5Via": 38}})", 5, true },
        { "via at the last entry", R"({"values": {"mod5Src": 2, "mod5Via": 37.9}})", 5, false },
        { "destination past the end", R"({"values": {"mod6Src": 2, "mod6Dst": 55}})", 6, true },
        { "source past the end", R"({"values": {"mod7Src": 40}})", 7, true },
        { "negative index", R"({"values": {"mod8Src": 2, "mod8Dst": -3}})", 8, false },
        { "slot 24", R"({"values": {"mod24Src": 1, "mod24Via": 99}})", 24, true },
        { "label past the end stays unknown", R"({"values": {"mod9Src": 2}, "labels": {"mod9Via": "Nope"}})", 9, false },
    };

    for (auto& c : cases)
    {
        auto e = readText (c.preset);
        const auto src = "mod" + juce::String (c.slot) + "Src";
        // Parsed straight from the case text, without the preset reader, to give the source as it
        // was before any repair.
        const auto before = juce::JSON::parse (c.preset)["values"][juce::Identifier (src)];
        if (c.off)
        {
            // The int type shows that the repair wrote this zero, since a number merely read from
            // the file would be a double.
            EXPECT_TRUE (e.values[juce::Identifier (src)].isInt()) << c.what;
            EXPECT_EQ (static_cast<int> (e.values[juce::Identifier (src)]), 0) << c.what;
        }
        else
        {
            EXPECT_EQ (static_cast<double> (e.values[juce::Identifier (src)]), static_cast<double> (before)) << c.what;
        }
    }

    // Only the source changes: destination, via and amount stay as read.
    auto e = readText (R"({"values": {"mod3Src": 2, "mod3Dst": 7, "mod3Amt": 0.5, "mod3Via": 3}, "ids": {"mod3Dst": "warp-drive"}})");
    // The unknown slug could not replace the number, so the destination keeps the 7 from the
    // values.
    EXPECT_EQ (static_cast<double> (e.values["mod3Dst"]), 7.0);
    EXPECT_EQ (static_cast<double> (e.values["mod3Amt"]), 0.5);
    EXPECT_EQ (static_cast<double> (e.values["mod3Via"]), 3.0);

    // An unknown slug outside the slots changes nothing.
    auto outside = readText (R"({"values": {"osc1Wave": 1, "mod1Src": 2}, "ids": {"osc1Wave": "warp"}})");
    EXPECT_EQ (static_cast<double> (outside.values["osc1Wave"]), 1.0);
    EXPECT_EQ (static_cast<double> (outside.values["mod1Src"]), 2.0);
}

TEST_F (PresetFormatTest, OlderObjectIsRepaired)
{
    // An early file: no slugs, labels only, a number stored as text, an
    // over-long name and macro name, a lower-case category, a slot whose
    // via index this build's list does not have.
    auto e = readText (R"({
        "format": "LODESTAR21 preset", "formatVersion": 1, "pluginVersion": "0.9.0",
        "name": "  A Very Old Lead Sound From The First Public Beta  ",
        "category": " lead ",
        "macroNames": ["Brightness Amount", "Wobble"],
        "values": {"osc1Wave": 0, "f1Cutoff": "800", "mod2Src": 3, "mod2Dst": 1, "mod2Via": 45, "mod2Amt": 0.25},
        "labels": {"osc1Wave": "Square", "mod2Dst": "Osc 1 Pitch"}
    })");

    // Leading spaces are removed before the cut, so the 40 characters are counted from the "A" and
    // end in the middle of "Public".
    EXPECT_EQ (e.name, "A Very Old Lead Sound From The First Pub");
    EXPECT_EQ (e.category, "LEAD");
    EXPECT_EQ (e.macroNames, "Brightness A|Wobble");
    // The cutoff is missing because its value was text. It is dropped, not converted to 800.
    EXPECT_EQ (keysOf (e.values), "osc1Wave,mod2Src,mod2Dst,mod2Via,mod2Amt");
    // The label "Square" overrides the stored 0, as there is no slug to decide otherwise.
    EXPECT_EQ (static_cast<int> (e.values["osc1Wave"]), 3);
    // Via index 45 lies beyond the 38 entries, so the source goes to 0 while the via itself stays
    // at 45.
    EXPECT_EQ (static_cast<int> (e.values["mod2Src"]), 0);
    EXPECT_EQ (static_cast<double> (e.values["mod2Via"]), 45.0);
    EXPECT_EQ (static_cast<double> (e.values["mod2Amt"]), 0.25);
    EXPECT_TRUE (e.kinds.isVoid());
}

//==============================================================================
TEST_F (PresetFormatTest, RoundTripThroughFileText)
{
    orvo::test::IsolatedHome home;
    auto file = juce::File (juce::String (home.path().string())).getChildFile ("Round.orvopreset");

    // The slot indexes are all within their lists, so no repair alters the sound on the way back.
    // The unknown id is included because the reader must carry it through as a plain number.
    PresetEntry e = entryWithValues (R"({"osc1Wave": 2, "lfo1Shape": 4, "mod1Src": 5, "mod1Dst": 9, "mod1Via": 0,
                                         "mod1Amt": -0.35, "f1Cutoff": 1234.5, "unknownId": 7})");
    // Widening 0.1f to double gives about 0.10000000149, not 0.1, so this value needs many
    // decimals in the file to return as the same float.
    e.values.getDynamicObject()->setProperty ("mix1", static_cast<double> (0.1f));
    e.name = "Glass Choir";
    e.category = "PAD";
    e.macroNames = "Air||Grit";
    e.sessionMap = "74=f1Cutoff";
    // Cleaning the card first puts it in the form the reader produces; otherwise the defaults
    // filled in on reading would make the comparison fail. The accented letter and the quotes test
    // escaping in the written text.
    e.card = sanitiseCard (json (R"({"title": "Caf\u00e9 \"night\"", "emojis": ["x"], "taste": {"kind": "arp", "shift": -7}})"));
    e.kinds = juce::Array<juce::var> { "pad", "keys" };
    e.tags = juce::Array<juce::var> { "WARM", "SOFT" };

    // Stops the test on a failed write, since everything after it depends on the file's contents.
    ASSERT_TRUE (writeTextFile (file, juce::JSON::toString (toVar (e))));
    auto back = readText (file.loadFileAsString());

    EXPECT_EQ (back.name, e.name);
    EXPECT_EQ (back.category, e.category);
    EXPECT_EQ (back.macroNames, e.macroNames);
    EXPECT_EQ (back.sessionMap, e.sessionMap);
    EXPECT_EQ (oneLine (back.card), oneLine (e.card));
    EXPECT_EQ (oneLine (back.kinds), oneLine (e.kinds));
    EXPECT_EQ (oneLine (back.tags), oneLine (e.tags));
    // Compares the order of the keys as well as their presence, including the unknown id.
    EXPECT_EQ (keysOf (back.values), keysOf (e.values));
    // Parameters hold floats; the file's 15 decimal places keep every one.
    for (auto& p : e.values.getDynamicObject()->getProperties())
        EXPECT_EQ (static_cast<float> (back.values[p.name]), static_cast<float> (p.value)) << p.name.toString();

    // The compact form carries the same sound.
    juce::MemoryOutputStream compact;
    // Labels are omitted here, so the choices have to come back from their numbers and slugs.
    writeCompactJson (compact, toVar (e, false));
    // The whole preset has to stay on one line, even with nested objects such as the card.
    EXPECT_FALSE (compact.toString().containsAnyOf ("\r\n"));
    auto fromCompact = readText (compact.toString());
    EXPECT_EQ (fromCompact.name, e.name);
    EXPECT_EQ (oneLine (fromCompact.card), oneLine (e.card));
    for (auto& p : e.values.getDynamicObject()->getProperties())
        EXPECT_EQ (static_cast<float> (fromCompact.values[p.name]), static_cast<float> (p.value)) << p.name.toString();
}
