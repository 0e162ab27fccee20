// Importing preset and bank texts into the user folder, and renaming user
// presets, which follows the same naming rules.

#include "presets/PresetManager.h"

#include <cmath>
#include <unordered_map>
#include <unordered_set>

#include "foundation/JsonGuard.h"
#include "presets/PresetFileName.h"
#include "presets/TextFile.h"

namespace
{
constexpr float importTolerance = 1e-4f;
constexpr int maxChangeLines = 6;
// Leaves room for " 2" ... " 999" within the 40 characters of a name.
constexpr int numberedBaseLength = 36;
constexpr int maxNameLength = 40;
constexpr int parameterNameLength = 40;
constexpr int valueTextLength = 24;

// The elements of a bank's "presets" array, or the parsed text itself as
// the one element (void when it does not parse, which then fails).
juce::Array<juce::var> incomingElements (const juce::String& text)
{
    const auto parsed = parseJsonSafely (text);

    if (auto* object = parsed.getDynamicObject())
        if (auto* presets = object->getProperty ("presets").getArray())
            return *presets;

    return { parsed };
}

// A list position remembered by name and kind across a rescan that may move it.
struct ListPlace
{
    juce::String name;
    int kind = -1;
};

ListPlace placeOf (const PresetManager& presets, int index)
{
    if (index < 0 || index >= static_cast<int> (presets.entries.size()))
        return {};

    const auto& entry = presets.entries[(size_t) index];
    return { entry.name, entry.factory ? 1 : 0 };
}

int findPlace (const PresetManager& presets, const ListPlace& place)
{
    return place.name.isEmpty() ? -1 : presets.indexOfName (place.name, place.kind);
}

// The name with " n" after as much of it as leaves the whole within 40
// characters: its first 36 characters up to " 999", fewer beyond, so the
// number is never cut off.
juce::String numberedName (const juce::String& name, int n)
{
    const auto suffix = " " + juce::String (n);
    return name.substring (0, juce::jmin (numberedBaseLength, maxNameLength - suffix.length())) + suffix;
}

// Names compared as String::equalsIgnoreCase compares them, character by
// character in upper case.
juce::String nameKey (const juce::String& name) { return name.toUpperCase(); }

struct KeyHash
{
    size_t operator() (const juce::String& key) const noexcept { return (size_t) key.hash(); }
};

using NameSet = std::unordered_set<juce::String, KeyHash>;

NameSet keysOf (const juce::StringArray& names)
{
    NameSet keys;
    for (const auto& name : names)
        keys.insert (nameKey (name));
    return keys;
}

bool userNameTaken (const PresetManager& presets, const juce::String& name, int except = -1)
{
    for (auto i = juce::jmax (0, presets.firstUserIndex); i < static_cast<int> (presets.entries.size()); ++i)
        if (i != except && presets.entries[(size_t) i].name.equalsIgnoreCase (name))
            return true;

    return false;
}
} // namespace

// The user presets by name and the user's choices, looked up without a walk
// over the list, so that an import takes time in proportion to its size.
struct PresetManager::ImportContext
{
    ImportContext (const PresetManager& presets, const juce::StringArray& namesToReplace,
                   const juce::StringArray& namesToSkip, bool oneSyncAtTheEnd)
        : replace (keysOf (namesToReplace)), skip (keysOf (namesToSkip)), deferSync (oneSyncAtTheEnd)
    {
        for (auto i = static_cast<size_t> (juce::jmax (0, presets.firstUserIndex)); i < presets.entries.size(); ++i)
            add (presets.entries[i].name, i);
    }

    void add (const juce::String& name, size_t index) { users[nameKey (name)].push_back (index); }
    bool taken (const juce::String& name) const { return users.count (nameKey (name)) > 0; }

    std::unordered_map<juce::String, std::vector<size_t>, KeyHash> users;
    // Per incoming name, the number its next numbered name starts from:
    // names only join during an import, so the lower ones stay taken.
    std::unordered_map<juce::String, int, KeyHash> nextNumber;
    NameSet replace, skip;
    // New files of a whole import reach the disk in one step at its end; a
    // replaced file is forced to disk at once, as it holds a preset's only copy.
    bool deferSync = false;
    bool wroteUnsynced = false;
};

std::vector<PresetImportConflict> PresetManager::importConflicts (const juce::String& text) const
{
    std::vector<PresetImportConflict> conflicts;

    for (auto& element : incomingElements (text))
    {
        auto incoming = presetFromVar (element);
        if (! incoming.has_value())
            continue;

        // The name storeImported compares.
        incoming->name = cleanPresetName (incoming->name);

        for (auto i = static_cast<size_t> (juce::jmax (0, firstUserIndex)); i < entries.size(); ++i)
        {
            const auto& stored = entries[i];
            if (! stored.name.equalsIgnoreCase (incoming->name) || sameSound (stored, *incoming))
                continue;

            PresetImportConflict conflict;
            conflict.name = stored.name;

            const auto before = normalisedValues (stored.values);
            const auto after = normalisedValues (incoming->values);

            for (size_t k = 0; k < slots.size(); ++k)
            {
                if (std::abs (before[k] - after[k]) <= importTolerance)
                    continue;

                const auto& p = *slots[k].parameter;
                if (++conflict.count <= maxChangeLines)
                    conflict.changes.add (p.getName (parameterNameLength) + ": " + p.getText (before[k], valueTextLength)
                                          + " > " + p.getText (after[k], valueTextLength));
            }

            if (stored.macroNames != incoming->macroNames && ++conflict.count <= maxChangeLines)
                conflict.changes.add ("Macro names");

            conflicts.push_back (std::move (conflict));
        }
    }

    return conflicts;
}

bool PresetManager::storeImported (PresetEntry entry, PresetImportResult& result,
                                   const juce::StringArray& namesToReplace, const juce::StringArray& namesToSkip)
{
    ImportContext context (*this, namesToReplace, namesToSkip, false);
    return storeImported (std::move (entry), result, context);
}

bool PresetManager::storeImported (PresetEntry entry, PresetImportResult& result, ImportContext& context)
{
    // As it will read back from its file.
    entry.name = cleanPresetName (entry.name);
    if (entry.name.isEmpty())
        entry.name = "Imported";

    const auto key = nameKey (entry.name);

    if (const auto same = context.users.find (key); same != context.users.end())
    {
        for (const auto i : same->second)
        {
            auto& stored = entries[i];

            // The same sound is never stored twice, whatever the user chose.
            if (sameSound (stored, entry) || context.skip.count (nameKey (stored.name)) > 0)
            {
                result.skipped += 1;
                result.name = stored.name;
                return false;
            }

            if (context.replace.count (nameKey (stored.name)) > 0)
            {
                entry.name = stored.name;
                entry.file = stored.file;

                if (! writePresetFile (entry, entry.file))
                {
                    result.failed += 1;
                    return false;
                }

                stored = entry;
                result.name = entry.name;
                result.count += 1;
                return true;
            }
        }

        const auto original = entry.name;
        auto& next = context.nextNumber[key];
        next = juce::jmax (next, 2);

        do
            entry.name = numberedName (original, next++);
        while (context.taken (entry.name));
    }

    result.name = entry.name;

    const auto folder = presetsFolder();
    folder.createDirectory();
    const auto target = folder.getNonexistentChildFile (presetFileStem (entry.name), presetExtension, false);

    context.wroteUnsynced = context.wroteUnsynced || context.deferSync;
    if (! writePresetFile (entry, target, ! context.deferSync))
    {
        result.failed += 1;
        return false;
    }

    entry.file = target;
    context.add (entry.name, entries.size());
    entries.push_back (std::move (entry));
    result.count += 1;
    return true;
}

PresetImportResult PresetManager::importPresets (const juce::String& text, const juce::StringArray& namesToReplace,
                                                 const juce::StringArray& namesToSkip)
{
    PresetImportResult result;
    const auto current = placeOf (*this, currentIndex);
    const auto origin = placeOf (*this, originIndex);
    ImportContext context (*this, namesToReplace, namesToSkip, true);

    for (auto& element : incomingElements (text))
    {
        if (auto entry = presetFromVar (element))
            storeImported (std::move (*entry), result, context);
        else
            result.failed += 1;
    }

    if (context.wroteUnsynced)
        syncFileSystemOf (presetsFolder());

    scanUserFolder();

    // The current preset keeps its name, so the state properties stay true.
    currentIndex = findPlace (*this, current);
    // A custom sound's origin may have moved too; a stale index would later
    // turn the sound into some other preset.
    originIndex = currentIndex < 0 ? findPlace (*this, origin) : -1;
    listVersion.fetch_add (1);
    return result;
}

bool PresetManager::renamePreset (int index, const juce::String& newName)
{
    const auto name = cleanPresetName (newName);

    if (index < firstUserIndex || index >= static_cast<int> (entries.size()) || name.isEmpty())
        return false;

    // The preset's own name does not count: a change of case alone is allowed.
    if (userNameTaken (*this, name, index))
        return false;

    auto copy = entries[(size_t) index];
    const auto oldFile = copy.file;
    const bool wasCurrent = index == currentIndex;
    const bool wasOrigin = index == originIndex;
    const auto current = placeOf (*this, currentIndex);
    const auto origin = placeOf (*this, originIndex);

    copy.name = name;

    // Paths compare exactly: on a case-sensitive file system a file that
    // differs from the old one only in case is another preset's.
    const auto folder = presetsFolder();
    const auto stem = presetFileStem (name);
    auto target = folder.getChildFile (stem + presetExtension);
    if (target.exists() && target != oldFile)
        target = folder.getNonexistentChildFile (stem, presetExtension, false);

    if (! writePresetFile (copy, target))
        return false;

    if (target != oldFile)
        oldFile.deleteFile();

    scanUserFolder();

    auto renamed = indexOfName (name, 0);
    if (renamed < firstUserIndex)
        renamed = -1;

    if (wasCurrent)
    {
        // Through setCurrentIndex, so the state properties carry the new name
        // into the host's saved state.
        if (renamed >= 0)
            setCurrentIndex (renamed, modified.load());
        else
            setCurrentIndex (-1, true);
    }
    else
    {
        currentIndex = findPlace (*this, current);
        originIndex = currentIndex >= 0 ? -1 : (wasOrigin ? renamed : findPlace (*this, origin));
    }

    listVersion.fetch_add (1);
    return true;
}
