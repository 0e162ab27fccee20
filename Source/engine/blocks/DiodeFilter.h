#pragma once

#include "engine/blocks/FoldState.h"
#include "engine/blocks/StateVariableFilter.h"

/** The "diode" filter: the sine folder driven at 1.5 times the input, then the
    asymmetric state-variable core; its low pass is the output. The core's coefficients
    are set as for any StateVariableFilter. */
inline float diodeFilterTick (StateVariableFilter& core, FoldState& fold, float x, float foldAmount) noexcept
{
    const auto folded = foldAdaa (fold, x * 1.5f, foldAmount);
    return core.tickAsymmetric (folded).low;
}
