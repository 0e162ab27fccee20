#pragma once

#include <juce_core/juce_core.h>

#include <optional>

// The texts a moment share is made of: the file name the save dialog starts
// at, and the parts of the sound link inside the share text.
namespace MomentShare
{
// The title trimmed, cut to 60 characters and made a legal file name; when
// nothing is left, "Orvo moment " and the local time as "%Y-%m-%d %H.%M".
juce::String fileName (const juce::String& title, juce::Time localTime);

// The page's emoji mark without variation selectors, at most 8 characters;
// a mark with any plain-text character, or none, is a heart.
juce::String linkMark (const juce::String& mark);

struct SoundLinkParts
{
    juce::String fragment; // what follows the "#", without a "/p." recipe
    juce::String longLink; // from "https://" to the end of the fragment
    juce::String prefix;   // the link up to its last "/" before the "#", and the mark
};

// The parts of the first "https://" link of text that carries a "#" and
// something after it; none otherwise. With a recipe, the fragment loses
// its last "/p." followed by that recipe, and what follows.
std::optional<SoundLinkParts> soundLinkParts (const juce::String& text, const juce::String& recipe,
                                              const juce::String& mark);
} // namespace MomentShare
