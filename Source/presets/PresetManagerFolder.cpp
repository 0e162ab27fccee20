// The user's preset folder.

#include "presets/PresetManager.h"

#include <algorithm>

#include "foundation/FileLog.h"
#include "foundation/JsonGuard.h"

juce::File PresetManager::defaultFolder()
{
    return juce::File::getSpecialLocation (juce::File::userDocumentsDirectory)
        .getChildFile ("LODESTAR21")
        .getChildFile ("Presets");
}

juce::File PresetManager::presetsFolder() const
{
    return defaultFolder();
}

juce::File PresetManager::trashFolder() const
{
    return presetsFolder().getChildFile (".deleted");
}

namespace
{
// Ten times the largest preset our writer makes (every value, labels, slugs
// and a card: about 24 KB). JUCE's JSON reader takes time in the square of
// an object's keys, so a bigger file could stall every start for seconds.
constexpr juce::int64 maxPresetFileSize = 256 * 1024;

// Saves go through a hidden temporary file beside the target; one left by a
// crash mid-write is not a preset.
bool isLeftoverOrHidden (const juce::File& file)
{
    return file.getFileName().startsWithChar ('.');
}
} // namespace

void PresetManager::scanUserFolder()
{
    entries.resize ((size_t) juce::jlimit (0, static_cast<int> (entries.size()), firstUserIndex));

    const auto folder = presetsFolder();
    if (! folder.isDirectory())
        return;

    for (auto& legacy : folder.findChildFiles (juce::File::findFiles, false, "*" + legacyPresetExtension))
    {
        if (isLeftoverOrHidden (legacy))
            continue;

        const auto target = legacy.withFileExtension (presetExtension);
        if (! target.exists())
            legacy.moveFileTo (target);
    }

    std::vector<PresetEntry> found;

    for (auto& file : folder.findChildFiles (juce::File::findFiles, false, "*" + presetExtension))
    {
        if (isLeftoverOrHidden (file))
            continue;

        if (auto entry = readPresetFile (file))
        {
            entry->file = file;
            found.push_back (std::move (*entry));
        }
    }

    std::sort (found.begin(), found.end(),
               [] (const PresetEntry& a, const PresetEntry& b) { return a.name.compareIgnoreCase (b.name) < 0; });

    for (auto& entry : found)
        entries.push_back (std::move (entry));
}

std::optional<PresetEntry> PresetManager::readPresetFile (const juce::File& file) const
{
    const auto size = file.getSize();
    if (size > maxPresetFileSize)
    {
        FileLog::shared().write ("preset", "preset file " + file.getFileName() + " skipped: " + juce::String (size)
                                               + " bytes, more than " + juce::String (maxPresetFileSize));
        return {};
    }

    return presetFromVar (parseJsonSafely (file.loadFileAsString()));
}
