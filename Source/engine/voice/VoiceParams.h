#pragma once

#include <atomic>

#include "foundation/ParamTable.h"

// Plain reads of the values a ParamTable points to. Another thread may write them at
// any time; a change is picked up at the next read.

inline float readParam (ParamTable::Value value) noexcept
{
    return value != nullptr ? value->load (std::memory_order_relaxed) : 0.0f;
}

/** Choices, integers and switches as their number, truncated. */
inline int readInt (ParamTable::Value value) noexcept
{
    return (int) readParam (value);
}

inline bool readSwitch (ParamTable::Value value) noexcept
{
    return readParam (value) > 0.5f;
}
