// Deleted user presets wait in ".deleted" inside the presets folder, where
// they can be restored until the purge takes them after 30 days.

#include "presets/PresetManager.h"

#include <algorithm>
#include <cmath>

#include "foundation/JsonGuard.h"
#include "presets/TextFile.h"

namespace
{
constexpr double purgeAgeDays = 30.0;
constexpr double millisecondsPerDay = 1000.0 * 86400.0;

struct ScannedItem
{
    TrashItem item;
    juce::int64 mtime = 0;
};

// A trashed file whose name the page sent back, or nothing when that name
// would reach anything but a plain file directly inside the trash folder.
juce::File trashedFileNamed (const juce::File& trash, const juce::String& name)
{
    const auto legal = juce::File::createLegalFileName (name);
    if (legal.isEmpty())
        return {};

    // getChildFile reads "..", "." and a leading "~" as places of their own.
    const auto file = trash.getChildFile (legal);
    if (file.getParentDirectory() != trash || ! file.existsAsFile())
        return {};

    return file;
}

// Trashing and restoring move files by name; a list position held by name
// and kind finds the same preset again after the folder is read anew.
struct ListPlace
{
    juce::String name;
    bool factory = false;
};

ListPlace placeOf (const PresetManager& presets, int index)
{
    if (index < 0 || index >= static_cast<int> (presets.entries.size()))
        return {};

    const auto& entry = presets.entries[(size_t) index];
    return { entry.name, entry.factory };
}

int findPlace (const PresetManager& presets, const ListPlace& place)
{
    return place.name.isEmpty() ? -1 : presets.indexOfName (place.name, place.factory ? 1 : 0);
}

bool userNameTaken (const PresetManager& presets, const juce::String& name)
{
    for (auto i = static_cast<size_t> (juce::jmax (0, presets.firstUserIndex)); i < presets.entries.size(); ++i)
        if (presets.entries[i].name.equalsIgnoreCase (name))
            return true;

    return false;
}
} // namespace

void PresetManager::scanTrash (bool purge)
{
    trash.clear();

    const auto folder = trashFolder();
    if (! folder.isDirectory())
        return;

    const auto now = juce::Time::currentTimeMillis();
    std::vector<ScannedItem> found;

    for (auto& file : folder.findChildFiles (juce::File::findFiles, false, "*" + presetExtension))
    {
        const auto mtime = file.getLastModificationTime().toMilliseconds();
        const auto age = static_cast<double> (now - mtime) / millisecondsPerDay;

        if (purge && age >= purgeAgeDays)
        {
            if (! file.moveToTrash())
                file.deleteFile();
            continue;
        }

        const auto entry = readPresetFile (file);
        if (! entry.has_value())
            continue;

        found.push_back ({ { entry->name, file.getFileName(), trashDaysLeft (age) }, mtime });
    }

    std::stable_sort (found.begin(), found.end(),
                      [] (const ScannedItem& a, const ScannedItem& b) { return a.mtime > b.mtime; });

    for (auto& scanned : found)
        trash.push_back (std::move (scanned.item));
}

bool PresetManager::deletePreset (int index)
{
    if (index < firstUserIndex || index >= static_cast<int> (entries.size()))
        return false;

    const auto file = entries[(size_t) index].file;
    const auto folder = trashFolder();
    folder.createDirectory();

    const auto target = folder.getNonexistentChildFile (file.getFileNameWithoutExtension(), presetExtension, false);

    if (file.moveFileTo (target))
    {
        // A move keeps the old write time; the trash age counts from now.
        target.setLastModificationTime (juce::Time::getCurrentTime());
    }
    else if (! file.deleteFile())
    {
        return false;
    }

    const auto origin = placeOf (*this, originIndex);

    scanUserFolder();
    scanTrash (false);

    // A custom sound made from a user preset keeps that origin by name; from
    // the deleted one it has none left.
    if (originIndex >= 0)
        originIndex = originIndex == index ? -1 : findPlace (*this, origin);

    if (index == currentIndex)
        setCurrentIndex (-1, true);
    else if (index < currentIndex)
        setCurrentIndex (currentIndex - 1, modified.load());
    else
        listVersion.fetch_add (1);

    return true;
}

bool PresetManager::restoreFromTrash (const juce::String& fileName)
{
    const auto source = trashedFileNamed (trashFolder(), fileName);
    if (source == juce::File())
        return false;

    const auto text = source.loadFileAsString();
    auto restored = presetFromVar (parseJsonSafely (text));
    if (! restored.has_value())
        return false;

    const auto current = placeOf (*this, currentIndex);
    const auto origin = placeOf (*this, originIndex);
    auto restoredName = restored->name;
    bool ok = false;

    if (! userNameTaken (*this, restored->name))
    {
        const auto folder = presetsFolder();
        folder.createDirectory();
        const auto target = folder.getNonexistentChildFile (source.getFileNameWithoutExtension(), presetExtension, false);
        ok = writeTextFile (target, text);
    }
    else
    {
        // Another preset took the name meanwhile: both are kept under the
        // import's naming rules, or the copy is dropped when it sounds the same.
        PresetImportResult result;
        storeImported (std::move (*restored), result, {}, {});
        ok = result.count + result.skipped == 1;
        restoredName = result.name;
    }

    if (! ok)
        return false;

    source.deleteFile();
    scanUserFolder();
    scanTrash (false);

    if (originIndex >= 0)
        originIndex = findPlace (*this, origin);

    // Assigned directly: the preset the state properties name is still the
    // same one, only its position may have moved.
    if (current.name.isNotEmpty())
    {
        currentIndex = findPlace (*this, current);
        if (currentIndex >= 0)
        {
            listVersion.fetch_add (1);
            return true;
        }
    }

    currentIndex = -1;

    if (customName.isNotEmpty())
    {
        listVersion.fetch_add (1);
        return true;
    }

    // An unnamed sound that is the restored preset becomes that preset again.
    const auto same = indexOfName (restoredName, 0);
    if (same >= 0 && matchesPreset (entries[(size_t) same]))
        setCurrentIndex (same, false);
    else
        listVersion.fetch_add (1);

    return true;
}
