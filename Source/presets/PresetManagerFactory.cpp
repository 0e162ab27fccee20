// The factory presets, read once from their embedded resource.

#include "presets/PresetManager.h"

#include "foundation/EmbeddedResources.h"
#include "foundation/JsonGuard.h"
#include "presets/PresetFormat.h"

juce::MemoryBlock PresetManager::embeddedFactoryPresets()
{
    int size = 0;
    const auto* data = EmbeddedResources::getNamedResource ("factory_json", size);

    // The empty block makes readFactoryPresets return an empty list.
    if (data == nullptr || size <= 0)
        return {};

    return { data, static_cast<std::size_t> (size) };
}

std::vector<PresetEntry> PresetManager::readFactoryPresets (const void* data, std::size_t size)
{
    std::vector<PresetEntry> result;

    if (data == nullptr || size == 0)
        return result;

    // Tagged resources are unwrapped; plain ones are taken as they are. A
    // damaged tagged one comes back empty.
    const auto bytes = EmbeddedResources::readResource (data, size);
    // The length is passed along because the bytes need not end in a zero.
    const auto parsed = parseJsonSafely (juce::String::fromUTF8 (static_cast<const char*> (bytes.getData()),
                                                                 static_cast<int> (bytes.getSize())));

    // This points into parsed, which must outlive the loop. Text that does not parse, or has no
    // such array, gives null and so no presets.
    auto* presets = parsed["presets"].getArray();
    if (presets == nullptr)
        return result;

    result.reserve ((size_t) presets->size());

    // Factory IDs are current by construction: no migration, labels or slugs.
    for (auto& element : *presets)
    {
        PresetEntry entry;
        // A missing name or category becomes an empty string; the element is still added, so list
        // positions match the resource.
        entry.name = element["name"].toString();
        entry.category = element["category"].toString();
        entry.values = element["values"];
        entry.factory = true;
        entry.macroNames = joinMacroNames (element["macroNames"]);
        result.push_back (std::move (entry));
    }

    return result;
}

void PresetManager::loadFactoryPresets (const FactorySource& factory)
{
    if (factory)
    {
        const auto bytes = factory();
        for (auto& entry : readFactoryPresets (bytes.getData(), bytes.getSize()))
            entries.push_back (std::move (entry));
    }

    // Everything in the list now counts as factory, so this has to run before user presets are
    // added. With 40 entries, 0 to 39 are factory and the first user preset gets index 40.
    firstUserIndex = static_cast<int> (entries.size());
    visibleFactoryCount = 0;

    // Hidden presets keep their index but are not counted: 40 entries with 3 hidden give 37, so
    // this count cannot stand in for firstUserIndex.
    for (auto& entry : entries)
        if (entry.category != "HIDDEN")
            ++visibleFactoryCount;
}
