#pragma once

#include <juce_core/juce_core.h>

/** A draw from -1 up to just under 1. */
inline float bipolarRandom (juce::Random& random) noexcept
{
    return random.nextFloat() * 2.0f - 1.0f;
}
