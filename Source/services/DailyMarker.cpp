/*
 * Judges freshness by the file's modification time alone: the milliseconds stored as text are not
 * read back here, and write stops at a folder that cannot be made.
 */
#include "services/DailyMarker.h"

#include "presets/TextFile.h"

namespace DailyMarker
{
bool isFresh (const juce::File& marker)
{
    if (! marker.existsAsFile())
        return false;
    const auto modified = marker.getLastModificationTime().toMilliseconds();
    const auto now = juce::Time::currentTimeMillis();
    return modified <= now && now - modified < dayMs;
}

bool write (const juce::File& marker)
{
    return marker.getParentDirectory().createDirectory().wasOk()
           && writeTextFile (marker, juce::String (juce::Time::currentTimeMillis()));
}
} // namespace DailyMarker
