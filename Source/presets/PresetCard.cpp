/*
 * Rebuilds loosely typed JSON as a card of fixed shape. sanitiseCard reads the known keys one by
 * one, sends the texts through cleanCardText and the nested parts through cleanEmojis and
 * cleanTaste, and collects the results in a new object, so the card passed in is not changed.
 * Input of the wrong type does not fail; it is converted or replaced by a default.
 */
#include "presets/PresetCard.h"

namespace
{
constexpr int maxTitle = 60;
constexpr int maxFrom = 30;
constexpr int maxMood = 16;
constexpr int maxEmojis = 4;
constexpr int maxEmojiLength = 16;
constexpr int maxShift = 36;

juce::var cleanEmojis (const juce::var& emojis)
{
    juce::Array<juce::var> result;

    if (auto* items = emojis.getArray())
    {
        for (auto& item : *items)
        {
            // Counts the texts kept, not the items read, so blank items use up no place: after two
            // blanks, items three to six can still be kept.
            if (result.size() >= maxEmojis)
                break;

            auto text = cleanCardText (item, maxEmojiLength);

            if (text.isNotEmpty())
                result.add (text);
        }
    }

    return result;
}

// var's integer conversion, but clamped on the true value so that huge
// numbers cannot wrap or overflow on the way.
int clampedShift (const juce::var& shift)
{
    if (shift.isDouble())
    {
        const auto d = static_cast<double> (shift);
        if (std::isnan (d))
            return 0;
        // Limited while still a double: 1e300 gives 36 and -3.7 gives -3, whereas casting 1e300 to
        // int first would be undefined.
        return static_cast<int> (juce::jlimit (static_cast<double> (-maxShift), static_cast<double> (maxShift), std::trunc (d)));
    }

    if (shift.isInt64())
        return static_cast<int> (juce::jlimit<juce::int64> (-maxShift, maxShift, static_cast<juce::int64> (shift)));

    return juce::jlimit (-maxShift, maxShift, static_cast<int> (shift));
}

juce::var cleanTaste (const juce::var& taste)
{
    const auto kind = taste["kind"].toString();

    auto* result = new juce::DynamicObject();
    // The comparison is case-sensitive; a missing or unknown kind becomes "chords".
    result->setProperty ("kind", (kind == "melody" || kind == "arp") ? kind : juce::String ("chords"));
    result->setProperty ("shift", clampedShift (taste["shift"]));
    return juce::var (result);
}
} // namespace

juce::String cleanCardText (const juce::var& value, int maxLength)
{
    return value.toString()
        .replaceCharacters ("\r\n\t", "   ")
        .trim()
        .substring (0, juce::jmax (0, maxLength));
}

juce::var sanitiseCard (const juce::var& card)
{
    if (card.getDynamicObject() == nullptr)
        return {};

    auto* result = new juce::DynamicObject();
    result->setProperty ("title", cleanCardText (card["title"], maxTitle));
    result->setProperty ("from", cleanCardText (card["from"], maxFrom));
    result->setProperty ("mood", cleanCardText (card["mood"], maxMood));
    result->setProperty ("emojis", cleanEmojis (card["emojis"]));
    result->setProperty ("taste", cleanTaste (card["taste"]));
    return juce::var (result);
}
