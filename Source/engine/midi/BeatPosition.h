#pragma once

#include <cmath>
#include <cstdint>

// A beat clock's reading at a block's first sample, in quarter notes.
// The processor hands the MIDI generators two per block: the host's (or the
// link's) synchronised position and its own free-running clock.
struct BeatPosition
{
    double beat = 0.0;
    bool valid = false;

    // The sample, counted from this block's start, that a grid point at
    // `gridBeat` falls on. Rounds half up so that a point is given to the
    // same sample whichever block edge it is measured from: rounding half
    // away from zero would put a point exactly half a sample before a block
    // edge into neither block.
    static int64_t nearestSample (double offsetInSamples) noexcept
    {
        return (int64_t) std::floor (offsetInSamples + 0.5);
    }

    double samplesUntil (double gridBeat, double beatsPerSample) const noexcept
    {
        return (gridBeat - beat) / beatsPerSample;
    }
};
