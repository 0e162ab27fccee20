// The bank text of all user presets and the share recipe of the current sound.

#include "presets/PresetManager.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "presets/PresetFormat.h"

namespace
{
// The shortest "%g" text of 6 to 9 significant digits that reads back as
// exactly this float; nine digits always do.
juce::String shortestText (float value)
{
    char text[64] = {};

    for (int digits = 6; digits <= 9; ++digits)
    {
        std::snprintf (text, sizeof (text), "%.*g", digits, static_cast<double> (value));
        if (std::strtof (text, nullptr) == value)
            break;
    }

    return juce::String (text);
}
} // namespace

juce::String PresetManager::bankJson() const
{
    juce::Array<juce::var> presets;
    for (auto i = static_cast<size_t> (juce::jmax (0, firstUserIndex)); i < entries.size(); ++i)
        presets.add (presetToVar (entries[i], true));

    auto* object = new juce::DynamicObject();
    juce::var bank (object);
    object->setProperty ("format", "LODESTAR21 bank");
    object->setProperty ("formatVersion", PresetFormat::formatVersion);
    object->setProperty ("pluginVersion", PresetFormat::pluginVersion);
    object->setProperty ("presets", presets);
    return juce::JSON::toString (bank);
}

juce::String PresetManager::shareRecipe (const juce::var& card) const
{
    const bool listed = currentIndex >= 0 && currentIndex < static_cast<int> (entries.size());

    auto category = listed ? entries[(size_t) currentIndex].category : juce::String ("LEAD");
    if (category == "HIDDEN")
        category = "FX";

    auto* changed = new juce::DynamicObject();
    juce::var values (changed);
    juce::StringArray items;

    for (auto& slot : slots)
    {
        const auto& p = *slot.parameter;
        const auto normalised = p.getValue();

        if (normalised == p.getDefaultValue())
            continue;

        const auto& range = p.getNormalisableRange();
        const auto plain = range.snapToLegalValue (range.convertFrom0to1 (juce::jlimit (0.0f, 1.0f, normalised)));

        // A NaN passes the clamp; "nan" would make the whole recipe unreadable,
        // so such a parameter is left to its default.
        if (! std::isfinite (plain))
            continue;

        changed->setProperty (slot.id, static_cast<double> (plain));
        items.add (juce::JSON::toString (p.paramID) + ":" + shortestText (plain));
    }

    PresetEntry entry;
    entry.name = currentPresetName();
    entry.category = category;
    entry.values = values;
    entry.macroNames = macroNames();

    if (listed)
    {
        entry.kinds = entries[(size_t) currentIndex].kinds;
        entry.tags = entries[(size_t) currentIndex].tags;
    }

    auto object = presetToVar (entry, true);
    if (auto* o = object.getDynamicObject())
    {
        o->removeProperty ("labels");
        o->removeProperty ("values");
        if (card.getDynamicObject() != nullptr)
            o->setProperty ("card", card);
    }

    const auto rest = juce::JSON::toString (object, true, 15).substring (1);
    return "{\"values\":{" + items.joinIntoString (",") + "}," + rest;
}
