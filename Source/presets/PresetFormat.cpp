/*
 * Converts between a PresetEntry and its JSON form. Writing stores choice parameters as plain
 * indices and also as slugs, and on request as display labels. Reading starts from the numbers,
 * lets labels and then slugs overwrite them, and finally switches off modulation slots whose
 * choices cannot be resolved, so each step works on the result of the one before. The parameter
 * state is used only to look up choice lists; no parameter is set here.
 */
#include "presets/PresetFormat.h"

#include <array>
#include <cmath>

#include "Parameters.h"
#include "presets/PresetCard.h"
#include "presets/PresetLabels.h"

namespace
{
// Null both for an unknown ID and for a parameter that is not a choice, so callers skip the two
// cases alike.
const juce::AudioParameterChoice* findChoice (const juce::AudioProcessorValueTreeState& state, const juce::String& id)
{
    return dynamic_cast<const juce::AudioParameterChoice*> (state.getParameter (id));
}

juce::var splitMacroNames (const juce::String& joined)
{
    juce::StringArray names;
    // Empty names between bars are kept, so "A||C" gives three names and the third macro keeps its
    // place.
    names.addTokens (joined, "|", "");

    juce::Array<juce::var> result;
    for (auto& name : names)
        result.add (name);
    return result;
}

bool isFiniteNumber (const juce::var& v)
{
    // Texts, objects and void values fall through to the last line and are refused, as are NaN and
    // infinity.
    if (v.isBool() || v.isInt() || v.isInt64())
        return true;
    return v.isDouble() && std::isfinite (static_cast<double> (v));
}

// The choice parameters of a values object in words: display texts and slugs.
struct ChoiceTexts
{
    juce::var labels;
    juce::var ids;
};

ChoiceTexts describeChoices (const juce::var& values, bool withLabels, const juce::AudioProcessorValueTreeState& state)
{
    auto* labels = new juce::DynamicObject();
    auto* ids = new juce::DynamicObject();
    // Both objects are owned by the result from here on, so the early return below hands back two
    // empty objects rather than void ones.
    ChoiceTexts result { juce::var (labels), juce::var (ids) };

    auto* object = values.getDynamicObject();
    if (object == nullptr)
        return result;

    for (auto& property : object->getProperties())
    {
        const auto id = property.name.toString();
        auto* choice = findChoice (state, id);
        if (choice == nullptr)
            continue;

        // Rounded to the nearest index, so 2.6 is described as choice 3.
        const auto index = juce::roundToInt (static_cast<double> (property.value));

        if (withLabels)
        {
            const auto n = choice->choices.size();
            // Index n is one past the end and labels as the empty text.
            labels->setProperty (property.name, choice->choices[juce::jmin (juce::jmax (index, 0), n)]);
        }

        // An index outside the slug list, or one with an empty slug, gets no entry; on reading,
        // the number in "values" then stands unless a label replaces it.
        if (auto* slugs = Params::choiceSlugs (id))
            if (index >= 0 && index < slugs->size() && (*slugs)[index].isNotEmpty())
                ids->setProperty (property.name, (*slugs)[index]);
    }

    return result;
}

// The argument has to be an object, which presetFromVar checks before the call. Builds a new
// object, so the later steps can change it without altering the parsed preset. Entries that are
// not finite numbers are left out and so fall back to the parameter's default.
juce::var readNumbers (const juce::var& values)
{
    auto* vals = new juce::DynamicObject();

    for (auto& property : values.getDynamicObject()->getProperties())
        if (isFiniteNumber (property.value))
            vals->setProperty (property.name, static_cast<double> (property.value));

    return juce::var (vals);
}

void applyLabels (juce::DynamicObject& vals, const juce::var& labels, const juce::AudioProcessorValueTreeState& state)
{
    auto* object = labels.getDynamicObject();
    if (object == nullptr)
        return;

    for (auto& property : object->getProperties())
    {
        if (auto* choice = findChoice (state, property.name.toString()))
        {
            const auto index = choice->choices.indexOf (property.value.toString());
            // A label that matches no choice leaves the number from "values" in place.
            if (index >= 0)
                vals.setProperty (property.name, index);
        }
    }
}

// Returns the IDs whose slug no list knows.
juce::StringArray applySlugs (juce::DynamicObject& vals, const juce::var& ids, const juce::AudioProcessorValueTreeState& state)
{
    juce::StringArray unknown;

    auto* object = ids.getDynamicObject();
    if (object == nullptr)
        return unknown;

    for (auto& property : object->getProperties())
    {
        const auto id = property.name.toString();
        // IDs that are not choice parameters are passed over and not reported as unknown.
        if (findChoice (state, id) == nullptr)
            continue;

        const auto* slugs = Params::choiceSlugs (id);
        // A choice without a slug list gives -1 and is reported as unknown, just like a slug
        // missing from its list.
        const auto index = slugs != nullptr ? slugs->indexOf (property.value.toString()) : -1;

        if (index >= 0)
            vals.setProperty (property.name, index);
        else
            unknown.add (id);
    }

    return unknown;
}

bool isOutOfRangeChoice (const juce::DynamicObject& vals, const juce::String& id, const juce::AudioProcessorValueTreeState& state)
{
    auto* choice = findChoice (state, id);
    // A slot parameter without a value is not out of range; it takes its default.
    if (choice == nullptr || ! vals.hasProperty (id))
        return false;

    // The integer part counts; a negative index does not break the slot.
    const auto whole = std::trunc (static_cast<double> (vals.getProperty (id)));
    // With 10 choices, 9.7 counts as 9 and is in range, while 10.0 is not. Comparing as doubles
    // avoids casting a huge number to int.
    return whole >= static_cast<double> (choice->choices.size());
}

// A slot that points at a source, destination or via this build cannot name
// would modulate the wrong thing; it is switched off (source "-") instead.
void switchOffBrokenModSlots (juce::DynamicObject& vals, const juce::StringArray& unknownSlugs,
                              const juce::AudioProcessorValueTreeState& state)
{
    for (int n = 1; n <= PresetFormat::modSlotCount; ++n)
    {
        const auto prefix = "mod" + juce::String (n);
        const juce::String slotIds[] = { prefix + "Src", prefix + "Dst", prefix + "Via" };

        bool broken = false;
        // One bad part is enough: an unknown slug for "mod3Via" sets "mod3Src" to 0, while the
        // slot's destination, via and amount keep their values.
        for (auto& id : slotIds)
            broken = broken || unknownSlugs.contains (id) || isOutOfRangeChoice (vals, id, state);

        if (broken)
            vals.setProperty (slotIds[0], 0);
    }
}

juce::String readName (const juce::var& name)
{
    auto text = name.toString().trim().substring (0, PresetFormat::maxNameLength);
    return text.isEmpty() ? juce::String ("Imported") : text;
}

juce::String readCategory (const juce::var& category)
{
    auto text = category.toString().trim().toUpperCase().substring (0, PresetFormat::maxCategoryLength);
    // Compared after upper-casing and cutting, so "hidden" in a file also becomes "FX" and an
    // imported preset cannot carry that category.
    return (text.isEmpty() || text == "HIDDEN") ? juce::String ("FX") : text;
}
} // namespace

juce::var presetToVar (const PresetEntry& entry, bool withLabels, const juce::AudioProcessorValueTreeState& state)
{
    auto* object = new juce::DynamicObject();
    juce::var preset (object);

    object->setProperty ("format", PresetFormat::formatName);
    object->setProperty ("formatVersion", PresetFormat::formatVersion);
    object->setProperty ("pluginVersion", PresetFormat::pluginVersion);
    object->setProperty ("name", entry.name);
    object->setProperty ("category", entry.category);

    // Kinds and tags are written as a pair: with kinds present, missing tags become an empty
    // array; without kinds, tags are left out even if the entry has some.
    if (entry.kinds.isArray())
    {
        object->setProperty ("kinds", entry.kinds);
        object->setProperty ("tags", entry.tags.isArray() ? entry.tags : juce::var (juce::Array<juce::var>()));
    }

    object->setProperty ("macroNames", splitMacroNames (entry.macroNames));
    object->setProperty ("values", entry.values);

    if (entry.sessionMap.isNotEmpty())
        object->setProperty ("sessionMap", entry.sessionMap);

    if (entry.card.getDynamicObject() != nullptr)
        object->setProperty ("card", entry.card);

    // The slugs are written in either case; withLabels only adds the display texts.
    auto choices = describeChoices (entry.values, withLabels, state);

    if (withLabels)
        object->setProperty ("labels", choices.labels);

    object->setProperty ("ids", choices.ids);
    return preset;
}

std::optional<PresetEntry> presetFromVar (const juce::var& preset, const juce::AudioProcessorValueTreeState& state)
{
    if (preset.getDynamicObject() == nullptr || preset["values"].getDynamicObject() == nullptr)
        return std::nullopt;

    // The order decides which form wins. If the number says 2, the label is found at 3 and the
    // slug at 5, the result is 5. The slot check comes last because it has to see the final
    // indices and the list of unknown slugs.
    auto vals = readNumbers (preset["values"]);
    auto& valsObject = *vals.getDynamicObject();

    migrateParameterIds (valsObject);
    applyLabels (valsObject, preset["labels"], state);
    const auto unknownSlugs = applySlugs (valsObject, preset["ids"], state);
    switchOffBrokenModSlots (valsObject, unknownSlugs, state);

    PresetEntry entry;
    entry.name = readName (preset["name"]);
    entry.category = readCategory (preset["category"]);
    entry.values = vals;
    // Set whatever the text says, so a preset read from JSON is never marked as a factory one.
    entry.factory = false;
    entry.macroNames = joinMacroNames (preset["macroNames"]);
    entry.sessionMap = preset["sessionMap"].toString();
    entry.card = sanitiseCard (preset["card"]);
    entry.kinds = parseKinds (preset["kinds"]);
    // Tags without kinds are dropped, which keeps the rule that the two fields are void together.
    entry.tags = entry.kinds.isArray() ? parseTags (preset["tags"]) : juce::var();
    return entry;
}

void migrateParameterIds (juce::DynamicObject& values)
{
    // (old ID, new ID), applied in order. No parameter has been renamed yet.
    static constexpr std::array<std::pair<const char*, const char*>, 0> renamed {};

    for (auto& [from, to] : renamed)
    {
        const juce::Identifier oldId (from), newId (to);
        // A value already stored under the new ID wins, and the old one is then left as it is.
        // Because pairs run in order, A to B followed by B to C would carry a value from A to C.
        if (values.hasProperty (oldId) && ! values.hasProperty (newId))
        {
            values.setProperty (newId, values.getProperty (oldId));
            values.removeProperty (oldId);
        }
    }
}

juce::String joinMacroNames (const juce::var& names)
{
    auto* items = names.getArray();
    // Anything but an array gives an empty text, which splitMacroNames turns back into an empty
    // list.
    if (items == nullptr)
        return {};

    juce::StringArray parts;
    // Empty names are added too, so the later ones keep their macro position: "A", "" and "C"
    // become "A||C".
    for (auto& item : *items)
        parts.add (item.toString().substring (0, PresetFormat::maxMacroNameLength));
    return parts.joinIntoString ("|");
}
