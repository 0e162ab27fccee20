#pragma once

#include <juce_core/juce_core.h>

// A file whose modification time says when a background download was last
// tried, so that one is tried at most once a day, failed or not.
namespace DailyMarker
{
inline constexpr juce::int64 dayMs = 86400000;

// True when the marker exists as a file modified less than a day ago and
// not in the future (a clock set back does not lock the download out).
bool isFresh (const juce::File& marker);

// Creates the marker's folder if needed and rewrites the marker with the
// current time in milliseconds since 1970, through a temporary file.
bool write (const juce::File& marker);
} // namespace DailyMarker
