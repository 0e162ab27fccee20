/*
 * Sizes or clears the line; the minimum of 2 keeps read's limit, size - 2, from going negative.
 */
#include "engine/effects/DelayLine.h"

#include <algorithm>

void DelayLine::setSize (int numSamples)
{
    size = std::max (numSamples, 2);
    line.assign ((size_t) size, 0.0f);
    writeIndex = 0;
}

void DelayLine::clear() noexcept
{
    std::fill (line.begin(), line.end(), 0.0f);
    writeIndex = 0;
}
