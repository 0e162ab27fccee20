/*
 * Reads a page value as an int, limiting wide numbers before the cast.
 */
#include "editor/PageValues.h"

#include <cmath>
#include <limits>

int pageInt (const juce::var& value) noexcept
{
    if (value.isDouble() || value.isInt64())
    {
        const auto number = (double) value;
        if (! std::isfinite (number))
            return 0;
        // For example, 3e9 gives 2147483647; a double holds both limits exactly.
        return (int) juce::jlimit ((double) std::numeric_limits<int>::min(), (double) std::numeric_limits<int>::max(),
                                   number);
    }

    return (int) value;
}
