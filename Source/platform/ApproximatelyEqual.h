#pragma once

#include <algorithm>
#include <cmath>
#include <limits>

namespace Platform
{
// How far apart two numbers may be and still count as equal: either within
// the absolute amount, or within the relative amount times the larger
// magnitude.
template <typename Type>
struct Tolerance
{
    Type absolute = std::numeric_limits<Type>::min();
    Type relative = std::numeric_limits<Type>::epsilon();
};

// Equal within the tolerance (by default: the smallest normal number, or one
// epsilon of the larger magnitude). Values that are not finite are equal only
// when they are exactly equal. JUCE 7's approximatelyEqual takes no tolerance
// and scales by the larger value rather than the larger magnitude, so it
// fails for negative numbers.
template <typename Type>
bool approximatelyEqual (Type a, Type b, Tolerance<Type> tolerance = {}) noexcept
{
    if (! (std::isfinite (a) && std::isfinite (b)))
        return a == b;

    const auto difference = std::abs (a - b);
    return difference <= tolerance.absolute
           || difference <= tolerance.relative * std::max (std::abs (a), std::abs (b));
}
} // namespace Platform
