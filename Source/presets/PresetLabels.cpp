/*
 * Cleans the category, kind and tag labels of presets and maps kinds to categories. Tags pass
 * through the same cleaning as categories, so they share its length limit and its ban on HIDDEN. A
 * kind that breaks its rules is dropped whole rather than cut to fit.
 */
#include "presets/PresetLabels.h"

namespace
{
constexpr int maxCategoryLength = 16;
constexpr int maxTags = 32;
constexpr int maxKinds = 16;
constexpr int maxKindLength = 16;

bool isValidKind (const juce::String& kind)
{
    return kind.isNotEmpty()
        && kind.length() <= maxKindLength
        && kind.containsOnly ("abcdefghijklmnopqrstuvwxyz0123456789_");
}
} // namespace

juce::String normaliseCategory (const juce::String& text)
{
    auto result = text.trim().toUpperCase().substring (0, maxCategoryLength);
    // Compared after trimming, upper-casing and cutting, so " hidden " is refused as well.
    return result == "HIDDEN" ? juce::String() : result;
}

juce::var parseTags (const juce::var& value)
{
    juce::Array<juce::var> result;

    if (auto* items = value.getArray())
    {
        for (auto& item : *items)
        {
            auto tag = normaliseCategory (item.toString());

            // Duplicates are found after cleaning: "Pad" and " PAD " give one tag. The limit
            // counts kept tags, not input items.
            if (tag.isEmpty() || result.contains (tag) || result.size() >= maxTags)
                continue;

            result.add (tag);
        }
    }

    return result;
}

juce::var parseKinds (const juce::var& value)
{
    auto* items = value.getArray();

    if (items == nullptr)
        return {};

    juce::Array<juce::var> result;

    for (auto& item : *items)
    {
        auto kind = item.toString().trim().toLowerCase();

        if (! isValidKind (kind) || result.contains (kind) || result.size() >= maxKinds)
            continue;

        result.add (kind);
    }

    return result;
}

juce::String categoryForKind (const juce::String& kind)
{
    static const std::pair<const char*, const char*> table[] = {
        { "bass", "BASS" },  { "lead", "LEAD" }, { "pad", "PAD" },
        { "keys", "KEYS" },  { "pluck", "KEYS" }, { "brass", "LEAD" },
        { "seq", "SEQUENCE" }, { "fx", "FX" },   { "drums", "DRUMS" },
    };

    // Kinds may share a category: "pluck" and "keys" both give KEYS.
    for (auto& [k, category] : table)
        if (kind == k)
            return category;

    return {};
}
