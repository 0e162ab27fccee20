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

    /** Four ticks at one increment dt, written to out: the phases and edges of four
        calls of tick (up to rounding), with the wave evaluated four samples at once.
        Only for an oscillator that is neither fading nor just synced (canTickChunk). */
    void tickChunk (int wave, double dt, double width, float curve, float* out) noexcept
    {
        const auto p = advanceChunk (dt);
        const auto t = toFloats (p, 0.0);
        const Edge edge (dt);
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
                v = _mm_sub_ps (_mm_sub_ps (naive, edge.at (t, toFloats (p, 1.0))), _mm_set1_ps (curve * (1.0f / 3.0f)));
                break;
            }

            default:
                v = pulse4 (t, p, edge, width, (float) (2.0 * width - 1.0));
                break;
        }

        finishChunk (v, out);
    }

    /** Four ticks of the sub oscillator (tickSub) at increment dt. */
    void tickSubChunk (double dt, float* out) noexcept
    {
        const auto p = advanceChunk (dt);
        finishChunk (pulse4 (toFloats (p, 0.0), p, Edge (dt), 0.5, 0.0f), out);
    }

    bool canTickChunk() const noexcept { return waveFade >= 1.0f && ! syncPending; }

    /** A chunk at increment dt advances in one vector step (a slow forward oscillator
        wraps at most once in the four ticks); otherwise tick by tick. */
    bool advancesAtOnce (double dt) const noexcept { return dt > 0.0 && dt < 0.25 && phase >= 0.0 && phase < 1.0; }

private:
    // The phases of four ticks, two to a vector
    struct Phases
    {
        __m128d low, high;
    };

    // Advances four ticks as finish does, returning the phase of each. A slow forward
    // oscillator wraps at most once in the four, which the vector form covers.
    Phases advanceChunk (double dt) noexcept
    {
        if (advancesAtOnce (dt))
        {
            const auto one = _mm_set1_pd (1.0);
            const auto wrapOnce = [one] (__m128d x) { return _mm_sub_pd (x, _mm_and_pd (_mm_cmpge_pd (x, one), one)); };
            const auto start = _mm_set1_pd (phase);
            const Phases p { wrapOnce (_mm_add_pd (start, _mm_set_pd (dt, 0.0))),
                             wrapOnce (_mm_add_pd (start, _mm_set_pd (3.0 * dt, 2.0 * dt))) };
            const auto last = _mm_cvtsd_f64 (_mm_unpackhi_pd (p.high, p.high));
            wrapped = last + dt >= 1.0;
            phase = wrapPhase (last + dt);
            return p;
        }

        double q[4];
        for (auto& x : q)
        {
            x = phase;
            wrapped = phase + dt >= 1.0;
            phase = wrapPhase (phase + dt);
        }
        return { _mm_set_pd (q[1], q[0]), _mm_set_pd (q[3], q[2]) };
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
    // phase just below 1 keeps its distance from the edge.
    static __m128 toFloats (const Phases& p, double offset) noexcept
    {
        const auto o = _mm_set1_pd (offset);
        return _mm_movelh_ps (_mm_cvtpd_ps (_mm_sub_pd (p.low, o)), _mm_cvtpd_ps (_mm_sub_pd (p.high, o)));
    }

    static __m128 select (__m128 m, __m128 a, __m128 b) noexcept
    {
        return _mm_or_ps (_mm_and_ps (m, a), _mm_andnot_ps (m, b));
    }

    // polyBlep at correction width |dt| for four phases t (and t - 1 as tm1)
    struct Edge
    {
        float width, inverse;

        explicit Edge (double dt) noexcept
        {
            const auto w = std::abs (dt);
            width = (float) (w > 0.5 ? 0.5 : w);
            inverse = 1.0f / width;
        }

        __m128 at (__m128 t, __m128 tm1) const noexcept
        {
            const auto inv = _mm_set1_ps (inverse);
            const auto one = _mm_set1_ps (1.0f), two = _mm_set1_ps (2.0f);
            const auto lead = _mm_cmplt_ps (t, _mm_set1_ps (width));
            const auto trail = _mm_cmpgt_ps (tm1, _mm_set1_ps (-width));
            const auto x = _mm_mul_ps (t, inv);
            const auto y = _mm_mul_ps (tm1, inv);
            const auto leading = _mm_sub_ps (_mm_sub_ps (_mm_mul_ps (two, x), _mm_mul_ps (x, x)), one);
            const auto trailing = _mm_add_ps (_mm_add_ps (_mm_mul_ps (y, y), _mm_mul_ps (two, y)), one);
            return select (lead, leading, _mm_and_ps (trail, trailing));
        }
    };

    // The pulse of bandLimited at phases p (t as floats): its rising edge at 0, its
    // falling edge where p + 1 - width wraps.
    static __m128 pulse4 (__m128 t, const Phases& p, const Edge& edge, double width, float mean) noexcept
    {
        const auto one = _mm_set1_pd (1.0);
        const auto shift = _mm_set1_pd (1.0 - width);
        const auto fall = [&] (__m128d x) {
            const auto y = _mm_add_pd (x, shift);
            return _mm_sub_pd (y, _mm_and_pd (_mm_cmpge_pd (y, one), one));
        };
        const Phases q { fall (p.low), fall (p.high) };

        const auto high = _mm_cmplt_ps (t, _mm_set1_ps ((float) width));
        const auto level = select (high, _mm_set1_ps (1.0f), _mm_set1_ps (-1.0f));
        const auto edges = _mm_sub_ps (edge.at (t, toFloats (p, 1.0)), edge.at (toFloats (q, 0.0), toFloats (q, 1.0)));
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
