#pragma once

#include <juce_core/juce_core.h>

// Small operating-system helpers, safe to call from any thread; none keeps state.
namespace Platform
{
// The account's display name: the first comma field of the gecos entry,
// trimmed. Empty when there is none; never the login name.
juce::String userDisplayName();

// The display-name rule applied to one gecos text (may be null).
juce::String displayNameFromGecos (const char* gecos);

// "Linux 64-bit", then ", " and the distribution's PRETTY_NAME when
// /etc/os-release (or /usr/lib/os-release) names one.
juce::String osDescription();

// The same built from the text of an os-release file.
juce::String osDescriptionFrom (const juce::String& osReleaseText);

// The page's "quiet" answer: three booleans, all false on this platform.
juce::var quietModes();

// "*." followed by the extension without its leading dots: "wav", ".wav" and
// "..wav" all give "*.wav"; an empty text gives "*.".
juce::String wildcardFor (const juce::String& extension);
} // namespace Platform
