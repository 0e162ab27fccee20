// The category list the page offers: "categories.json" merged with the
// categories user presets use.

#include "presets/PresetManager.h"

#include "foundation/JsonGuard.h"
#include "presets/PresetLabels.h"
#include "presets/TextFile.h"

namespace
{
const juce::Identifier categoriesKey { "categories" };

const juce::StringArray& defaultCategories()
{
    // Built on first use and shared afterwards, so callers that change the list must work on a
    // copy.
    static const juce::StringArray names { "BASS", "LEAD", "PAD", "KEYS", "SEQUENCE", "FX", "DRUMS", "CLASSIC" };
    return names;
}

// The file's names, normalised and without repeats; none for a missing,
// unreadable or malformed file.
juce::StringArray readCategoryFile (const juce::File& file)
{
    juce::StringArray names;

    if (! file.existsAsFile())
        return names;

    const auto parsed = parseJsonSafely (file.loadFileAsString());

    if (parsed.getDynamicObject() == nullptr)
        return names;

    // The pointer is null when the key is absent or holds something other than an array, and the
    // list then stays empty.
    if (auto* items = parsed[categoriesKey].getArray())
    {
        for (auto& item : *items)
        {
            const auto name = normaliseCategory (item.toString());
            // The repeat check follows normalising, so two spellings that normalise to the same
            // name give one entry, at the place of the first.
            if (name.isNotEmpty() && ! names.contains (name))
                names.add (name);
        }
    }

    return names;
}
} // namespace

juce::File PresetManager::categoriesFile() const
{
    return presetsFolder().getChildFile ("categories.json");
}

juce::StringArray PresetManager::categories() const
{
    auto names = readCategoryFile (categoriesFile());

    // A file with an empty list counts like a missing one, so the eight defaults return when the
    // last name is removed.
    if (names.isEmpty())
        names = defaultCategories();

    // Already normalised by the preset reader.
    for (auto i = static_cast<size_t> (juce::jmax (0, firstUserIndex)); i < entries.size(); ++i)
        names.addIfNotAlreadyThere (entries[i].category);

    return names;
}

bool PresetManager::writeCategories (const juce::StringArray& names) const
{
    // Names are written as given; normalising and dropping repeats happen when the file is read.
    juce::Array<juce::var> items;
    for (auto& name : names)
        items.add (name);

    auto* object = new juce::DynamicObject();
    juce::var file (object);
    object->setProperty (categoriesKey, items);

    const auto target = categoriesFile();
    // createDirectory also succeeds when the folder already exists, so only a real failure ends
    // here.
    if (! target.getParentDirectory().createDirectory())
        return false;

    return writeTextFile (target, juce::JSON::toString (file));
}
