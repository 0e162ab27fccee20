#pragma once

#include <algorithm>
#include <cmath>

#include <emmintrin.h>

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

    /** Four ticks at one increment dt, written to out: the same phases and edges as four
        calls of tick, with the wave evaluated in float four samples at once. Only for
        an oscillator that is neither fading nor just synced (canTickChunk). */
    void tickChunk (int wave, double dt, double width, float curve, float* out) noexcept
    {
        double p[4], q[4];
        advanceChunk (dt, p);
        const auto t = toFloats (p, 0.0);
        const auto w = std::abs (dt);
        __m128 v;

        switch (wave)
        {
            case sine:
                v = sine4 (t);
                break;

            case triangle:
            {
                const auto d = _mm_sub_ps (t, _mm_set1_ps (0.5f));
                const auto a = _mm_andnot_ps (_mm_set1_ps (-0.0f), d);
                v = _mm_sub_ps (_mm_mul_ps (a, _mm_set1_ps (4.0f)), _mm_set1_ps (1.0f));
                break;
            }

            case saw:
            {
                const auto c = _mm_set1_ps (curve);
                const auto bent = _mm_add_ps (_mm_mul_ps (_mm_mul_ps (c, t), _mm_sub_ps (_mm_set1_ps (1.0f), t)), t);
                const auto naive = _mm_sub_ps (_mm_mul_ps (bent, _mm_set1_ps (2.0f)), _mm_set1_ps (1.0f));
                v = _mm_sub_ps (_mm_sub_ps (naive, polyBlep4 (t, toFloats (p, 1.0), w)), _mm_set1_ps (curve * (1.0f / 3.0f)));
                break;
            }

            default:
                for (int j = 0; j < 4; ++j)
                    q[j] = wrapPhase (p[j] + 1.0 - width);
                v = pulse4 (t, toFloats (p, 1.0), toFloats (q, 0.0), toFloats (q, 1.0), w, (float) width,
                            (float) (2.0 * width - 1.0));
                break;
        }

        finishChunk (v, out);
    }

    /** Four ticks of the sub oscillator (tickSub) at increment dt. */
    void tickSubChunk (double dt, float* out) noexcept
    {
        double p[4], q[4];
        advanceChunk (dt, p);
        for (int j = 0; j < 4; ++j)
            q[j] = wrapPhase (p[j] + 0.5);
        const auto t = toFloats (p, 0.0);
        finishChunk (pulse4 (t, toFloats (p, 1.0), toFloats (q, 0.0), toFloats (q, 1.0), std::abs (dt), 0.5f, 0.0f), out);
    }

    bool canTickChunk() const noexcept { return waveFade >= 1.0f && ! syncPending; }

private:
    // The phases of four ticks into p, advancing as finish does.
    void advanceChunk (double dt, double* p) noexcept
    {
        for (int j = 0; j < 4; ++j)
        {
            p[j] = phase;
            wrapped = phase + dt >= 1.0;
            phase = wrapPhase (phase + dt);
        }
    }

    // The returned samples run one behind the computed ones, as in finish; written as
    // one vector, which the mixer then reads as one.
    void finishChunk (__m128 v, float* out) noexcept
    {
        const auto later = _mm_castsi128_ps (_mm_slli_si128 (_mm_castps_si128 (v), 4));
        _mm_storeu_ps (out, _mm_move_ss (later, _mm_set_ss (heldSample)));
        heldSample = _mm_cvtss_f32 (_mm_shuffle_ps (v, v, _MM_SHUFFLE (3, 3, 3, 3)));
    }

    // phases - offset as floats; the edge corrections take t - 1 this way, so that a
    // phase just below 1 keeps its distance from the edge. Built from registers: a
    // vector load of the scalar stores would wait for them.
    static __m128 toFloats (const double* p, double offset) noexcept
    {
        const auto o = _mm_set1_pd (offset);
        const auto lo = _mm_cvtpd_ps (_mm_sub_pd (_mm_set_pd (p[1], p[0]), o));
        const auto hi = _mm_cvtpd_ps (_mm_sub_pd (_mm_set_pd (p[3], p[2]), o));
        return _mm_movelh_ps (lo, hi);
    }

    static __m128 select (__m128 m, __m128 a, __m128 b) noexcept
    {
        return _mm_or_ps (_mm_and_ps (m, a), _mm_andnot_ps (m, b));
    }

    // polyBlep for phases t (and t - 1 as tm1) at correction width w
    static __m128 polyBlep4 (__m128 t, __m128 tm1, double w) noexcept
    {
        const auto dt = (float) (w > 0.5 ? 0.5 : w);
        const auto inv = _mm_set1_ps (1.0f / dt);
        const auto one = _mm_set1_ps (1.0f), two = _mm_set1_ps (2.0f);
        const auto lead = _mm_cmplt_ps (t, _mm_set1_ps (dt));
        const auto trail = _mm_cmpgt_ps (tm1, _mm_set1_ps (-dt));
        const auto x = _mm_mul_ps (t, inv);
        const auto y = _mm_mul_ps (tm1, inv);
        const auto leading = _mm_sub_ps (_mm_sub_ps (_mm_mul_ps (two, x), _mm_mul_ps (x, x)), one);
        const auto trailing = _mm_add_ps (_mm_add_ps (_mm_mul_ps (y, y), _mm_mul_ps (two, y)), one);
        return select (lead, leading, _mm_and_ps (trail, trailing));
    }

    // the pulse of bandLimited: t its phases, q the phases of its falling edge
    static __m128 pulse4 (__m128 t, __m128 tm1, __m128 q, __m128 qm1, double w, float width, float mean) noexcept
    {
        const auto high = _mm_cmplt_ps (t, _mm_set1_ps (width));
        const auto level = select (high, _mm_set1_ps (1.0f), _mm_set1_ps (-1.0f));
        const auto edges = _mm_sub_ps (polyBlep4 (t, tm1, w), polyBlep4 (q, qm1, w));
        return _mm_sub_ps (_mm_add_ps (level, edges), _mm_set1_ps (mean));
    }

    // sinOfPhase in float
    static __m128 sine4 (__m128 t) noexcept
    {
        const auto sign = _mm_set1_ps (-0.0f);
        auto r = _mm_sub_ps (_mm_mul_ps (_mm_set1_ps (2.0f), t), _mm_set1_ps (1.0f));
        const auto a = _mm_andnot_ps (sign, r);
        const auto folded = _mm_or_ps (_mm_sub_ps (_mm_set1_ps (1.0f), a), _mm_and_ps (sign, r));
        r = select (_mm_cmpgt_ps (a, _mm_set1_ps (0.5f)), folded, r);
        const auto y = _mm_mul_ps (r, r);
        auto s = _mm_set1_ps (-0.007370430945714348f);
        s = _mm_add_ps (_mm_mul_ps (s, y), _mm_set1_ps (0.08214588661112819f));
        s = _mm_sub_ps (_mm_mul_ps (s, y), _mm_set1_ps (0.5992645293207919f));
        s = _mm_add_ps (_mm_mul_ps (s, y), _mm_set1_ps (2.550164039877345f));
        s = _mm_sub_ps (_mm_mul_ps (s, y), _mm_set1_ps (5.167712780049969f));
        s = _mm_add_ps (_mm_mul_ps (s, y), _mm_set1_ps (3.141592653589793f));
        return _mm_xor_ps (_mm_mul_ps (s, r), sign);
    }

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
