/*
 * Decides whether two snapshots hold the same sound; checking sizes first keeps the shared loop
 * index in range.
 */
#include "presets/SoundSnapshot.h"

bool SoundSnapshot::operator== (const SoundSnapshot& other) const
{
    if (values.size() != other.values.size() || splitText != other.splitText)
        return false;

    for (size_t i = 0; i < values.size(); ++i)
        if (! (values[i] == other.values[i]))
            return false;

    return true;
}
