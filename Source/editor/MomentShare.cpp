/*
 * Builds the texts for sharing a moment: a file name that has a dated fallback, and the pieces of
 * a link found in a longer text. soundLinkParts finds the link, cuts it at the "#" and at the next
 * whitespace, and has linkMark supply the end of the prefix. The functions keep no state between
 * calls.
 */
#include "editor/MomentShare.h"

namespace MomentShare
{
namespace
{
constexpr int longestTitle = 60;
constexpr int longestMark = 8;
constexpr juce::juce_wchar variationSelector16 = 0xfe0f;
constexpr juce::juce_wchar heart = 0x2665;
} // namespace

juce::String fileName (const juce::String& title, juce::Time localTime)
{
    const auto name = juce::File::createLegalFileName (title.trim().substring (0, longestTitle));
    if (name.isNotEmpty())
        return name;
    // This name doesn't pass through createLegalFileName, so the format itself must stay legal: a
    // dot, not a colon, parts hours and minutes.
    return "Orvo moment " + localTime.formatted ("%Y-%m-%d %H.%M");
}

juce::String linkMark (const juce::String& mark)
{
    juce::String kept;
    for (auto p = mark.getCharPointer(); ! p.isEmpty();)
    {
        const auto c = p.getAndAdvance();
        if (c != variationSelector16)
            kept += juce::String::charToString (c);
    }
    // Cut only after the selectors are gone, so they don't count towards the limit.
    kept = kept.substring (0, longestMark);

    for (auto p = kept.getCharPointer(); ! p.isEmpty();)
        if (p.getAndAdvance() < 0x80)
            return juce::String::charToString (heart);

    return kept.isEmpty() ? juce::String::charToString (heart) : kept;
}

std::optional<SoundLinkParts> soundLinkParts (const juce::String& text, const juce::String& recipe,
                                              const juce::String& mark)
{
    const int i = text.indexOf ("https://");
    if (i < 0)
        return std::nullopt;

    const int j = text.indexOfChar (i, '#');
    // Also catches a missing "#", where j is -1.
    if (j <= i)
        return std::nullopt;

    int k = j;
    while (k < text.length() && ! juce::CharacterFunctions::isWhitespace (text[k]))
        ++k;
    if (k <= j + 1)
        return std::nullopt;

    SoundLinkParts parts;
    parts.fragment = text.substring (j + 1, k);
    // With recipe "ab", the fragment "x/p.ab" becomes "x"; longLink is cut from text and keeps the
    // recipe.
    if (recipe.isNotEmpty() && parts.fragment.contains ("/p." + recipe))
        parts.fragment = parts.fragment.upToLastOccurrenceOf ("/p." + recipe, false, false);
    parts.longLink = text.substring (i, k);
    // A link part "a/b/page#x" gives "a/b/" and the mark: the last path segment is dropped.
    parts.prefix = text.substring (i, j).upToLastOccurrenceOf ("/", true, false) + linkMark (mark);
    return parts;
}
} // namespace MomentShare
