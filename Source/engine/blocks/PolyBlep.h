#pragma once

#include <cmath>

// Band-limiting helpers shared by the oscillators. Phases are doubles so that
// slow notes at high render rates keep their pitch over long notes.

/** Two-sample polynomial band-limited step residual at phase t for an edge at 0/1,
    with correction width dt (limited to 0.5). Zero away from the edge. */
inline float polyBlep (double t, double dt) noexcept
{
    dt = dt > 0.5 ? 0.5 : dt;

    if (t < dt)
    {
        const auto x = t / dt;
        return (float) (2.0 * x - x * x - 1.0);
    }

    if (t > 1.0 - dt)
    {
        const auto x = (t - 1.0) / dt;
        return (float) (x * x + 2.0 * x + 1.0);
    }

    return 0.0f;
}

/** As polyBlep, but with the leading branch (t < dt) silenced: used on the sample
    after a hard-sync reset, whose edge is already corrected by the sync. */
inline float polyBlepTrailing (double t, double dt) noexcept
{
    dt = dt > 0.5 ? 0.5 : dt;

    if (t > 1.0 - dt && t >= dt)
    {
        const auto x = (t - 1.0) / dt;
        return (float) (x * x + 2.0 * x + 1.0);
    }

    return 0.0f;
}

/** Folds a phase back into 0..1; the cheap path covers one wrap per step. */
inline double wrapPhase (double x) noexcept
{
    if (x >= 1.0)
    {
        x -= 1.0;
        return x >= 1.0 ? x - std::floor (x) : x;
    }

    if (x < 0.0)
    {
        x += 1.0;
        return x < 0.0 ? x - std::floor (x) : x;
    }

    return x;
}

/** The unfiltered wave, used only to measure the size of a hard-sync jump.
    Waves: 0 sine, 1 triangle, 2 saw (curved by curve), anything else a pulse of width. */
inline float naiveWave (int wave, double phase, double width, float curve) noexcept
{
    switch (wave)
    {
        case 0:  return (float) std::sin (2.0 * 3.14159265358979323846 * phase);
        case 1:  return (float) (std::abs (phase - 0.5) * 4.0 - 1.0);
        case 2:  return (float) ((curve * phase * (1.0 - phase) + phase) * 2.0 - 1.0);
        default: return width > phase ? 1.0f : -1.0f;
    }
}
