#pragma once

#include <algorithm>
#include <cmath>

#include "engine/blocks/DiodeFilter.h"
#include "engine/blocks/FoldState.h"
#include "engine/blocks/LadderFilter.h"
#include "engine/blocks/StateVariableFilter.h"

/** The voice's three filters (SVF, ladder, diode) and how a routing combines them.
    A plain value type: a routing change copies the whole bank so the old routing can
    keep running on the copy while it fades out. */
struct FilterBank
{
    enum Routing : int { serial = 0, parallel = 1, oneIntoTwoAndThree = 2 };

    /** A filter below this on-level is skipped entirely. */
    static constexpr float presentLevel = 0.001f;

    struct Levels
    {
        float svf = 0.0f, ladder = 0.0f, diode = 0.0f;
    };

    StateVariableFilter svf;
    StateVariableFilter diode; // core of the diode filter
    LadderFilter ladder;
    FoldState fold;

    // 1 / sqrt (total level) of the parallel sum, kept for the last total seen
    float normTotal = -1.0f;
    float normScale = 1.0f;

    void reset() noexcept
    {
        svf.reset();
        diode.reset();
        ladder.reset();
        fold.reset();
    }

    /** The SVF's outputs morphed low -> band -> high -> low + high as mode goes 0..1. */
    float svfTick (float x, float mode) noexcept
    {
        const auto o = svf.tick (x);
        const float out[4] = { o.low, o.band, o.high, o.low + o.high };
        const auto position = mode * 3.0f;
        const auto k = std::min ((int) position, 2);
        return out[k] + (out[k + 1] - out[k]) * (position - (float) k);
    }

    float ladderTick (float x) noexcept { return ladder.tick (x); }

    float diodeTick (float x, float foldAmount) noexcept { return diodeFilterTick (diode, fold, x, foldAmount); }

    /** One sample through the filters as routing combines them; absent filters pass. */
    float process (int routing, float s, const Levels& lv, float mode, float foldAmount) noexcept
    {
        const bool hasSvf = lv.svf > presentLevel;
        const bool hasLadder = lv.ladder > presentLevel;
        const bool hasDiode = lv.diode > presentLevel;

        if (routing == serial)
        {
            auto x = s;
            if (hasSvf)
                x = blend (x, svfTick (x, mode), lv.svf);
            if (hasLadder)
                x = blend (x, ladderTick (x), lv.ladder);
            if (hasDiode)
                x = blend (x, diodeTick (x, foldAmount), lv.diode);
            return x;
        }

        // Parallel, or the SVF first and its output into the other two
        auto input = s;
        auto sum = 0.0f;
        auto total = 0.0f;

        if (hasSvf)
        {
            if (routing == parallel)
            {
                sum += svfTick (s, mode) * lv.svf;
                total += lv.svf;
            }
            else
            {
                input = blend (s, svfTick (s, mode), lv.svf);
            }
        }

        if (hasLadder)
        {
            sum += ladderTick (input) * lv.ladder;
            total += lv.ladder;
        }

        if (hasDiode)
        {
            sum += diodeTick (input, foldAmount) * lv.diode;
            total += lv.diode;
        }

        if (total < 1.0f)
            return (1.0f - total) * input + sum;

        if (total != normTotal)
        {
            normTotal = total;
            normScale = 1.0f / std::sqrt (total);
        }

        return sum * normScale;
    }

private:
    static float blend (float dry, float wet, float level) noexcept
    {
        return level >= 1.0f ? wet : dry + (wet - dry) * level;
    }
};
