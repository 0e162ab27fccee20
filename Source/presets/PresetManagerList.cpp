// The one object from which the page draws everything it shows about presets.

#include "presets/PresetManager.h"

#include <cmath>
#include <limits>

namespace
{
constexpr int trashKeepDays = 30;

// The stored number as a 32-bit float; beyond float's range an infinity (a
// plain cast of such a double is undefined).
float valueOr (const juce::var& values, const char* id, float missing)
{
    auto* object = values.getDynamicObject();
    auto* v = object != nullptr ? object->getProperties().getVarPointer (id) : nullptr;

    // Non-object values end up here too, so callers get their own neutral default in both cases.
    if (v == nullptr)
        return missing;

    const auto d = static_cast<double> (*v);
    constexpr auto largest = static_cast<double> (std::numeric_limits<float>::max());

    // A stored 1e39 becomes infinity here. NaN fails both range tests and reaches the cast, which
    // keeps it NaN.
    if (d > largest)
        return std::numeric_limits<float>::infinity();
    if (d < -largest)
        return -std::numeric_limits<float>::infinity();
    return static_cast<float> (d);
}

// The preset switches on a unit of the master chain or moves the stereo image.
bool usesMixChain (const juce::var& values)
{
    // Switches are stored as numbers, and above 0.5 counts as on. A missing switch reads as 0, so
    // it is off.
    for (auto* id : { "gateOn", "compOn", "eqOn", "expOn", "hdriveOn" })
        if (valueOr (values, id, 0.0f) > 0.5f)
            return true;

    // A NaN counts as moved, hence != rather than a tolerance.
    if (valueOr (values, "stereoWidth", 1.0f) != 1.0f)
        return true;

    // The neutral positions are width 1 and balance 0; absent values default to them and so do not
    // count as moved.
    return valueOr (values, "balance", 0.0f) != 0.0f;
}

// The index is the entry's position in the list, so it holds only until the list is next rebuilt.
juce::var presetObject (const PresetEntry& entry, int index)
{
    auto* object = new juce::DynamicObject();
    juce::var result (object);
    object->setProperty ("index", index);
    object->setProperty ("name", entry.name);
    object->setProperty ("category", entry.category);
    object->setProperty ("factory", entry.factory);
    object->setProperty ("mix", usesMixChain (entry.values));

    // Kinds and tags appear together or not at all: with kinds present, tags is an array even if
    // the entry has none.
    if (entry.kinds.isArray())
    {
        object->setProperty ("kinds", entry.kinds);
        object->setProperty ("tags", entry.tags.isArray() ? entry.tags : juce::var (juce::Array<juce::var>()));
    }

    if (entry.card.getDynamicObject() != nullptr)
        object->setProperty ("card", entry.card);

    return result;
}

juce::var trashObject (const TrashItem& item)
{
    auto* object = new juce::DynamicObject();
    juce::var result (object);
    object->setProperty ("name", item.name);
    object->setProperty ("file", item.file);
    object->setProperty ("days", item.days);
    return result;
}
} // namespace

// Days are counted down in whole steps: an age of 0.5 gives 30 and 29.9 gives 1. An age of 45
// would give -15 but is held at 1, and a negative age, from a file time in the future, is held at
// 30.
int PresetManager::trashDaysLeft (double ageInDays)
{
    // NaN has to leave before the cast below, since converting it to int is undefined.
    if (std::isnan (ageInDays))
        return trashKeepDays;

    // The age is limited before it becomes an int, because a double outside int's range has no
    // defined conversion.
    const auto whole = std::floor (juce::jlimit (-1.0e6, 1.0e6, ageInDays));
    return juce::jlimit (1, trashKeepDays, trashKeepDays - static_cast<int> (whole));
}

// Builds the lists first and the state of the current sound after them, all from one call, so the
// positions in "presets" and the value of "current" refer to the same list.
juce::var PresetManager::listJson() const
{
    juce::Array<juce::var> presetList;
    for (size_t i = 0; i < entries.size(); ++i)
        presetList.add (presetObject (entries[i], static_cast<int> (i)));

    juce::Array<juce::var> trashList;
    for (auto& item : trash)
        trashList.add (trashObject (item));

    juce::Array<juce::var> categoryList;
    for (auto& name : categories())
        categoryList.add (name);

    auto* object = new juce::DynamicObject();
    juce::var result (object);
    object->setProperty ("presets", presetList);
    object->setProperty ("categories", categoryList);
    object->setProperty ("trash", trashList);
    object->setProperty ("current", currentIndex);
    object->setProperty ("custom", customName);
    // The flag is reported only while no list preset is current, whatever the member holds.
    object->setProperty ("theirs", currentIndex < 0 && theirs);
    object->setProperty ("modified", modified.load());
    object->setProperty ("macroNames", macroNames());
    return result;
}
