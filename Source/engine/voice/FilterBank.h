#pragma once

#include <algorithm>
#include <cmath>

#include <juce_core/juce_core.h>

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

    /** Weights of the SVF's low, band and high outputs for a mode of 0..1, which
        morphs low -> band -> high -> low + high. */
    struct Morph
    {
        float low, band, high;
    };

    static Morph morph (float mode) noexcept
    {
        const auto position = mode * 3.0f;
        const auto k = std::min ((int) position, 2);
        const auto f = position - (float) k;
        if (k == 0)
            return { 1.0f - f, f, 0.0f };
        if (k == 1)
            return { 0.0f, 1.0f - f, f };
        return { f, 0.0f, 1.0f };
    }

    float svfTick (float x, const Morph& m) noexcept
    {
        const auto o = svf.tick (x);
        return o.low * m.low + o.band * m.band + o.high * m.high;
    }

    float ladderTick (float x) noexcept { return ladder.tick (x); }

    float diodeTick (float x, float foldAmount) noexcept { return diodeFilterTick (diode, fold, x, foldAmount); }

    /** One sample through the filters as routing combines them; absent filters pass. */
    float process (int routing, float s, const Levels& lv, float mode, float foldAmount) noexcept
    {
        float out;
        processChunk (routing, &s, &out, 1, lv, morph (mode), foldAmount);
        return out;
    }

    /** n samples of in through the filters into out, all with the same settings. */
    void processChunk (int routing, const float* __restrict in, float* __restrict out, int n, const Levels& lv,
                       const Morph& mode, float foldAmount) noexcept
    {
        switch (routing)
        {
            case parallel:           run<parallel> (in, out, n, lv, mode, foldAmount); break;
            case oneIntoTwoAndThree: run<oneIntoTwoAndThree> (in, out, n, lv, mode, foldAmount); break;
            default:                 run<serial> (in, out, n, lv, mode, foldAmount); break;
        }
    }

private:
    template <int routing>
    void run (const float* __restrict in, float* __restrict out, int n, const Levels& lv, const Morph& mode,
              float foldAmount) noexcept
    {
        for (int j = 0; j < n; ++j)
            out[j] = tick<routing> (in[j], lv, mode, foldAmount);
    }

    template <int routing>
    forcedinline float tick (float s, const Levels& lv, const Morph& mode, float foldAmount) noexcept
    {
        const bool hasSvf = lv.svf > presentLevel;
        const bool hasLadder = lv.ladder > presentLevel;
        const bool hasDiode = lv.diode > presentLevel;

        if constexpr (routing == serial)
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
            if constexpr (routing == parallel)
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

    static float blend (float dry, float wet, float level) noexcept
    {
        return level >= 1.0f ? wet : dry + (wet - dry) * level;
    }
};
