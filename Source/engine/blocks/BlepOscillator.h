#pragma once

#include <algorithm>
#include <cmath>

#include "engine/blocks/PhaseSine.h"
#include "engine/blocks/PolyBlep.h"

/** Band-limited oscillator (sine, triangle, curved saw, pulse) with polyBLEP edges.

    Its output runs one sample late: the sample computed by a tick is returned by the
    next one, so a hard-sync reset found while computing the master's next sample can
    still correct the slave's sample before it. A change of wave crossfades over 256
    samples. Plain value type: the owning voice resets and copies it freely. */
struct BlepOscillator
{
    enum Wave : int { sine = 0, triangle = 1, saw = 2, square = 3 };

    static constexpr float waveFadeStep = 1.0f / 256.0f;

    double phase = 0.0;          // 0 to below 1
    bool wrapped = false;        // the last tick crossed 1
    float heldSample = 0.0f;     // computed by the last tick, returned by the next
    float syncCorrection = 0.0f; // added to the next sample after a hard-sync reset
    bool syncPending = false;
    int currentWave = -1;        // -1: nothing played yet
    int previousWave = 0;        // faded out after a change
    float waveFade = 1.0f;       // 1: no fade running

    /** Registers the wave for the coming block; a change after the first use starts a
        fade from the wave played until now. */
    void setWave (int wave) noexcept
    {
        if (wave != currentWave && currentWave != -1)
        {
            previousWave = currentWave;
            waveFade = 0.0f;
        }

        currentWave = wave;
    }

    /** Silent restart at startPhase; the next wave set is taken without a fade. */
    void reset (double startPhase) noexcept
    {
        phase = startPhase;
        wrapped = false;
        heldSample = 0.0f;
        syncCorrection = 0.0f;
        syncPending = false;
        currentWave = -1;
        waveFade = 1.0f;
    }

    /** The band-limited value of wave at phase p, without the fade or the sync step.
        w is the correction width |dt|; afterSync drops the leading edge correction. */
    static float bandLimited (int wave, double p, double w, double width, float curve, bool afterSync) noexcept
    {
        switch (wave)
        {
            case sine:
                return sinOfPhase (p);

            case triangle:
                return (float) (std::abs (p - 0.5) * 4.0 - 1.0);

            case saw:
            {
                const auto edge = afterSync ? polyBlepTrailing (p, w) : polyBlep (p, w);
                // curve / 3 is the mean the curve adds over a cycle
                return (float) ((curve * p * (1.0 - p) + p) * 2.0 - 1.0) - edge - curve * (1.0f / 3.0f);
            }

            default:
            {
                const auto edge = afterSync ? polyBlepTrailing (p, w) : polyBlep (p, w);
                const auto level = width > p ? 1.0f : -1.0f;
                // 2 * width - 1 is the mean of an uneven pulse
                return level + edge - polyBlep (wrapPhase (p + 1.0 - width), w) - (float) (2.0 * width - 1.0);
            }
        }
    }

    /** One sample of wave at increment dt (negative under through-zero FM). Returns the
        sample computed by the previous tick. */
    float tick (int wave, double dt, double width, float curve) noexcept
    {
        const auto w = std::abs (dt);
        auto v = bandLimited (wave, phase, w, width, curve, syncPending);

        if (waveFade < 1.0f)
        {
            const auto old = bandLimited (previousWave, phase, w, width, curve, syncPending);
            v = old + (v - old) * waveFade;
            waveFade = std::min (waveFade + waveFadeStep, 1.0f);
        }

        return finish (v, dt);
    }

    /** One sample of the sub oscillator: a square of width 0.5, never faded or synced.
        dt is its own increment (half the parent's). */
    float tickSub (double dt) noexcept
    {
        const auto w = std::abs (dt);
        const auto p = phase;
        const auto edge = syncPending ? polyBlepTrailing (p, w) : polyBlep (p, w);
        const auto v = (p < 0.5 ? 1.0f : -1.0f) + edge - polyBlep (wrapPhase (p + 0.5), w);
        return finish (v, dt);
    }

    /** Hard-sync reset to newPhase (the master wrapped this tick). The jump of the naive
        wave is spread over the held sample and the next one. dt is this oscillator's
        own increment. */
    void hardSync (double newPhase, double dt, int wave, double width, float curve) noexcept
    {
        auto d = newPhase / std::max (std::abs (dt), 1.0e-9);
        d = d < 0.0 ? 0.0 : (d > 1.0 ? 1.0 : d);
        const auto df = (float) d;
        const auto jump = naiveWave (wave, newPhase, width, curve) - naiveWave (wave, phase, width, curve);
        const auto j = jump * 0.5f;
        heldSample += j * df * df;
        syncCorrection = (2.0f * df - df * df - 1.0f) * j;
        phase = wrapPhase (newPhase);
        syncPending = true;
    }

private:
    float finish (float v, double dt) noexcept
    {
        if (syncPending)
        {
            v += syncCorrection;
            syncPending = false;
        }

        const auto out = heldSample;
        heldSample = v;
        wrapped = phase + dt >= 1.0;
        phase = wrapPhase (phase + dt);
        return out;
    }
};
