/*
 * Holds the set-up half of the ramp: it fixes the length, the step and the countdown that next()
 * then uses up one sample at a time.
 */
#include "engine/effects/Ramp.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace
{
bool nearlyEqual (float a, float b) noexcept
{
    const auto difference = std::abs (a - b);
    // The relative test shrinks to nothing near 0, so the second one covers tiny differences
    // there.
    return difference <= std::numeric_limits<float>::epsilon() * std::max (std::abs (a), std::abs (b))
        || difference < std::numeric_limits<float>::min();
}
}

void Ramp::reset (double sampleRate, double seconds) noexcept
{
    length = (int) std::floor (seconds * sampleRate);
    setCurrentAndTarget (target);
}

void Ramp::setCurrentAndTarget (float v) noexcept
{
    current = target = v;
    countdown = 0;
    step = 0.0f;
}

void Ramp::setTarget (float v) noexcept
{
    if (nearlyEqual (v, target))
        return;

    // With no length there is nothing to divide by, so the value jumps.
    if (length <= 0)
    {
        setCurrentAndTarget (v);
        return;
    }

    target = v;
    countdown = length;
    step = (target - current) / (float) countdown;
}
