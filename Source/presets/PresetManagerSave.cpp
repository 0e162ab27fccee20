// Saving the current sound as a user preset, and the category operations
// that reach across "categories.json" and the preset files.

#include "presets/PresetManager.h"

#include "foundation/JsonGuard.h"
#include "presets/PresetFileName.h"
#include "presets/PresetLabels.h"
#include "presets/TextFile.h"

namespace
{
// The user preset stored in exactly this file under exactly this name.
// Paths compare exactly: on a case-sensitive file system "Bass.orvopreset"
// and "bass.orvopreset" are two presets.
const PresetEntry* ownerOf (const PresetManager& presets, const juce::File& file, const juce::String& name)
{
    for (auto i = static_cast<size_t> (juce::jmax (0, presets.firstUserIndex)); i < presets.entries.size(); ++i)
    {
        const auto& entry = presets.entries[i];
        if (entry.file == file && entry.name == name)
            return &entry;
    }

    return nullptr;
}

void removeMixChain (juce::var& values)
{
    auto* object = values.getDynamicObject();
    if (object == nullptr)
        return;

    juce::Array<juce::Identifier> mixChain;
    for (auto& property : object->getProperties())
        if (PresetManager::isMixChainParameter (property.name.toString()))
            mixChain.add (property.name);

    for (auto& id : mixChain)
        object->removeProperty (id);
}

// The category a save stores: the given one, unless the kinds say otherwise.
juce::String categoryFor (const juce::String& given, const juce::var& kinds, const juce::var& tags)
{
    auto category = normaliseCategory (given);

    if (auto* kindList = kinds.getArray())
    {
        const auto* tagList = tags.getArray();

        if (! kindList->isEmpty())
        {
            const auto fromKind = categoryForKind (kindList->getFirst().toString());
            if (fromKind.isNotEmpty())
                category = fromKind;
        }
        else if (tagList != nullptr && ! tagList->isEmpty())
        {
            category = tagList->getFirst().toString();
        }
    }

    return category.isEmpty() ? juce::String ("FX") : category;
}

struct Rewritten
{
    juce::File file;
    juce::String text;
};

// A preset file's object with its category replaced; void when the file does
// not hold an object.
juce::var withCategory (const juce::String& text, const juce::String& category)
{
    auto object = parseJsonSafely (text);
    if (auto* o = object.getDynamicObject())
    {
        o->setProperty ("category", category);
        return object;
    }

    return {};
}
} // namespace

bool PresetManager::writePresetFile (const PresetEntry& entry, const juce::File& target, bool synced) const
{
    const auto text = juce::JSON::toString (presetToVar (entry, true));
    return synced ? writeTextFile (target, text) : writeTextFileUnsynced (target, text);
}

bool PresetManager::saveCurrent (const juce::String& name, const juce::String& category, bool includeMixChain,
                                 const juce::var& kinds, const juce::var& tags)
{
    const auto presetName = cleanPresetName (name);
    if (presetName.isEmpty())
        return false;

    const auto folder = presetsFolder();
    if (! folder.createDirectory().wasOk())
        return false;

    const auto stem = presetFileStem (presetName);
    auto target = folder.getChildFile (stem + presetExtension);
    const auto* owner = ownerOf (*this, target, presetName);

    // Only the preset's own file is replaced; any other file of that name stays.
    if (target.exists() && owner == nullptr)
        target = folder.getNonexistentChildFile (stem, presetExtension, false);

    PresetEntry entry;
    entry.name = presetName;
    entry.kinds = parseKinds (kinds);
    entry.tags = entry.kinds.isArray() ? parseTags (tags) : juce::var();
    entry.category = categoryFor (category, entry.kinds, entry.tags);
    entry.values = currentValues();
    if (! includeMixChain)
        removeMixChain (entry.values);
    entry.macroNames = macroNames();
    if (owner != nullptr)
        entry.card = owner->card;

    if (! writePresetFile (entry, target))
        return false;

    scanUserFolder();

    for (auto i = static_cast<size_t> (juce::jmax (0, firstUserIndex)); i < entries.size(); ++i)
    {
        if (entries[i].file == target)
        {
            setCurrentIndex (static_cast<int> (i), ! matchesPreset (entry));
            return true;
        }
    }

    // The file was written but does not read back: the rescan has moved the
    // list under the old index, so no list preset can stay current.
    setCurrentIndex (-1, true);
    return true;
}

//==============================================================================
bool PresetManager::addCategory (const juce::String& category)
{
    const auto c = normaliseCategory (category);
    if (c.isEmpty())
        return false;

    auto list = categories();
    list.addIfNotAlreadyThere (c);

    const bool written = writeCategories (list);
    listVersion.fetch_add (1);
    return written;
}

bool PresetManager::removeCategory (const juce::String& category)
{
    const auto c = normaliseCategory (category);

    for (auto i = static_cast<size_t> (juce::jmax (0, firstUserIndex)); i < entries.size(); ++i)
        if (entries[i].category == c)
            return false;

    auto list = categories();
    list.removeString (c);

    const bool written = writeCategories (list);
    listVersion.fetch_add (1);
    return written;
}

bool PresetManager::renameCategory (const juce::String& oldCategory, const juce::String& newCategory)
{
    const auto a = normaliseCategory (oldCategory);
    const auto b = normaliseCategory (newCategory);

    if (a.isEmpty() || b.isEmpty())
        return false;
    if (a == b)
        return true;

    std::vector<Rewritten> rewritten;
    bool complete = true;

    for (auto i = static_cast<size_t> (juce::jmax (0, firstUserIndex)); i < entries.size(); ++i)
    {
        if (entries[i].category != a)
            continue;

        const auto file = entries[i].file;
        const auto text = file.loadFileAsString();
        const auto object = withCategory (text, b);

        if (object.isVoid() || ! writeTextFile (file, juce::JSON::toString (object)))
        {
            complete = false;
            break;
        }

        rewritten.push_back ({ file, text });
    }

    bool done = false;

    if (complete)
    {
        auto list = categories();
        const auto at = list.indexOf (a);
        list.removeString (a);
        if (! list.contains (b))
            list.insert (at, b);

        done = writeCategories (list);
    }

    // Half a rename would leave the presets split between the two names while
    // the page reports failure: the rewritten files get their old text back.
    if (! done)
        for (auto& r : rewritten)
            writeTextFile (r.file, r.text);

    // Names do not change, so neither does the order of the list.
    const auto current = currentIndex;
    scanUserFolder();
    currentIndex = juce::jlimit (-1, static_cast<int> (entries.size()) - 1, current);
    listVersion.fetch_add (1);
    return done;
}
