#pragma once

// The last 120 seconds of output with their moment frames. Built empty with
// the processor; its ring exists only once the editor has prepared it.
class MomentBuffer
{
public:
    MomentBuffer() = default;

    MomentBuffer (const MomentBuffer&) = delete;
    MomentBuffer& operator= (const MomentBuffer&) = delete;
};
