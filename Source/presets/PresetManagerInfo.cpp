// The current sound described to the rest of the system: its name, the
// identity object history snapshots and link peers carry, its preset JSON
// and what was edited.

#include "presets/PresetManager.h"

#include <cmath>

#include "presets/CompactJson.h"

namespace
{
// The modified flag's tolerance on normalised values.
constexpr float editTolerance = 0.002f;
}

// A valid list position wins over customName. With neither, a fixed label comes back, whereas
// soundInfo() leaves the name empty for such a sound.
juce::String PresetManager::currentPresetName() const
{
    if (currentIndex >= 0 && currentIndex < static_cast<int> (entries.size()))
        return entries[(size_t) currentIndex].name;

    if (customName.isNotEmpty())
        return customName;

    return "Custom Sound";
}

juce::var PresetManager::soundInfo() const
{
    const bool listed = currentIndex >= 0 && currentIndex < static_cast<int> (entries.size());

    auto* object = new juce::DynamicObject();
    // The var takes a counted reference at once, so the new object is freed with the last var that
    // holds it.
    juce::var info (object);
    object->setProperty ("name", listed ? entries[(size_t) currentIndex].name : customName);
    // Only index -1 together with a name counts as custom; an unnamed unlisted sound reports false
    // here and an empty name.
    object->setProperty ("custom", currentIndex == -1 && customName.isNotEmpty());
    object->setProperty ("modified", modified.load());
    object->setProperty ("macros", macroNames());
    return info;
}

// The counterpart of soundInfo(). Presets are looked up by name because positions shift when the
// list is read anew. Info that is not an object changes nothing; a name that no entry has leaves
// the current preset alone, though the macro names have been applied by then.
void PresetManager::applySoundInfo (const juce::var& info)
{
    if (info.getDynamicObject() == nullptr)
        return;

    const auto name = info["name"].toString();
    const auto macros = info["macros"].toString();

    if (macros != macroNames())
        setMacroNames (macros);

    if (static_cast<bool> (info["custom"]) && name.isNotEmpty())
    {
        const bool listed = currentIndex >= 0 && currentIndex < static_cast<int> (entries.size());

        // The setter runs only when a list preset or another custom name is current; the modified
        // flag is taken over either way.
        if (listed || customName != name)
            setCustomSound (name);

        setModified (static_cast<bool> (info["modified"]));
        return;
    }

    for (size_t i = 0; i < entries.size(); ++i)
    {
        // The comparison is exact, and of several entries with this name the first in the list is
        // used.
        if (entries[i].name != name)
            continue;

        const auto index = static_cast<int> (i);
        if (index != currentIndex || customName.isNotEmpty())
            setCurrentIndex (index, true);

        // Assume edited; refreshModified clears it when the sound equals the preset.
        modified.store (true);
        refreshModified();
        return;
    }
}

// The values and macro names are those of the current sound, so unsaved edits are included; only
// category, kinds and tags come from the list entry, when there is one.
juce::String PresetManager::currentPresetJson (bool withFlags, bool compact) const
{
    const bool listed = currentIndex >= 0 && currentIndex < static_cast<int> (entries.size());

    PresetEntry entry;
    entry.name = currentPresetName();
    entry.category = listed ? entries[(size_t) currentIndex].category : juce::String ("LEAD");
    if (entry.category == "HIDDEN")
        entry.category = "FX";
    entry.values = currentValues();
    entry.macroNames = macroNames();

    if (listed)
    {
        entry.kinds = entries[(size_t) currentIndex].kinds;
        entry.tags = entries[(size_t) currentIndex].tags;
    }

    auto object = presetToVar (entry, ! compact);

    if (withFlags && currentIndex == -1 && customName.isNotEmpty())
    {
        if (auto* o = object.getDynamicObject())
        {
            o->setProperty ("random", true);
            o->setProperty ("edited", modified.load());
        }
    }

    if (! compact)
        return juce::JSON::toString (object);

    juce::MemoryOutputStream out;
    writeCompactJson (out, object);
    return out.toUTF8();
}

// Gives one line for each difference from the listed preset, current value first and preset value
// second. The result is empty when no list preset is current.
juce::StringArray PresetManager::editSummary() const
{
    juce::StringArray lines;

    if (currentIndex < 0 || currentIndex >= static_cast<int> (entries.size()))
        return lines;

    const auto& preset = entries[(size_t) currentIndex];
    const auto current = macroNames();

    if (current != preset.macroNames)
        lines.add ("macroNames: " + current + " / " + preset.macroNames);

    const auto reference = normalisedValues (preset.values);

    // reference is read by the same index as slots, so both must keep the same order.
    for (size_t k = 0; k < slots.size(); ++k)
    {
        const auto& p = *slots[k].parameter;
        const auto now = p.getValue();

        // With a preset value of 0.500, a current 0.501 differs by 0.001 and is left out, while
        // 0.503 is reported as "0.503 / 0.500".
        if (std::abs (now - reference[k]) > editTolerance && ! skipsParameter (p.paramID))
            lines.add (p.paramID + " " + juce::String (static_cast<double> (now), 3) + " / "
                       + juce::String (static_cast<double> (reference[k]), 3));
    }

    return lines;
}
