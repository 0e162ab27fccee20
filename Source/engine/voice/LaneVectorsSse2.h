#pragma once

#include <emmintrin.h>

// Eight float lanes for the voice lanes' kernels on the x86-64 baseline: each
// operation is the SSE2 instruction on the two halves in turn.
namespace orvo::lanes::sse2
{
struct F8
{
    __m128 a, b;
};

inline F8 loadAligned (const float* p) noexcept { return { _mm_load_ps (p), _mm_load_ps (p + 4) }; }
inline void storeAligned (float* p, F8 x) noexcept
{
    _mm_store_ps (p, x.a);
    _mm_store_ps (p + 4, x.b);
}
// From eight scalars: a vector load right after scalar stores to its lanes would wait
// for all of them to retire.
inline F8 gatherScalars (const float* v) noexcept
{
    return { _mm_setr_ps (v[0], v[1], v[2], v[3]), _mm_setr_ps (v[4], v[5], v[6], v[7]) };
}
// Lane l from v[l * stride]
inline F8 gatherStrided (const float* v, int stride) noexcept
{
    return { _mm_setr_ps (v[0], v[stride], v[2 * stride], v[3 * stride]),
             _mm_setr_ps (v[4 * stride], v[5 * stride], v[6 * stride], v[7 * stride]) };
}
inline F8 all (float x) noexcept { return { _mm_set1_ps (x), _mm_set1_ps (x) }; }
inline F8 zero() noexcept { return { _mm_setzero_ps(), _mm_setzero_ps() }; }

inline F8 add (F8 x, F8 y) noexcept { return { _mm_add_ps (x.a, y.a), _mm_add_ps (x.b, y.b) }; }
inline F8 sub (F8 x, F8 y) noexcept { return { _mm_sub_ps (x.a, y.a), _mm_sub_ps (x.b, y.b) }; }
inline F8 mul (F8 x, F8 y) noexcept { return { _mm_mul_ps (x.a, y.a), _mm_mul_ps (x.b, y.b) }; }
inline F8 div (F8 x, F8 y) noexcept { return { _mm_div_ps (x.a, y.a), _mm_div_ps (x.b, y.b) }; }
// The instructions' own choice of operand when one is NaN: the second.
inline F8 minOf (F8 x, F8 y) noexcept { return { _mm_min_ps (x.a, y.a), _mm_min_ps (x.b, y.b) }; }
inline F8 maxOf (F8 x, F8 y) noexcept { return { _mm_max_ps (x.a, y.a), _mm_max_ps (x.b, y.b) }; }
inline F8 squareRoot (F8 x) noexcept { return { _mm_sqrt_ps (x.a), _mm_sqrt_ps (x.b) }; }

inline F8 lessThan (F8 x, F8 y) noexcept { return { _mm_cmplt_ps (x.a, y.a), _mm_cmplt_ps (x.b, y.b) }; }
inline F8 greaterThan (F8 x, F8 y) noexcept { return { _mm_cmpgt_ps (x.a, y.a), _mm_cmpgt_ps (x.b, y.b) }; }
inline F8 atLeast (F8 x, F8 y) noexcept { return { _mm_cmpge_ps (x.a, y.a), _mm_cmpge_ps (x.b, y.b) }; }
inline F8 notEqual (F8 x, F8 y) noexcept { return { _mm_cmpneq_ps (x.a, y.a), _mm_cmpneq_ps (x.b, y.b) }; }

inline F8 bitAnd (F8 x, F8 y) noexcept { return { _mm_and_ps (x.a, y.a), _mm_and_ps (x.b, y.b) }; }
inline F8 bitOr (F8 x, F8 y) noexcept { return { _mm_or_ps (x.a, y.a), _mm_or_ps (x.b, y.b) }; }
inline F8 bitXor (F8 x, F8 y) noexcept { return { _mm_xor_ps (x.a, y.a), _mm_xor_ps (x.b, y.b) }; }
// ~x & y
inline F8 bitAndNot (F8 x, F8 y) noexcept { return { _mm_andnot_ps (x.a, y.a), _mm_andnot_ps (x.b, y.b) }; }
// m ? x : y, lane by lane, for masks of whole lanes
inline F8 select (F8 m, F8 x, F8 y) noexcept { return bitOr (bitAnd (m, x), bitAndNot (m, y)); }
// one bit a lane, lane 0 lowest
inline int signBits (F8 x) noexcept { return _mm_movemask_ps (x.a) | (_mm_movemask_ps (x.b) << 4); }

// Adds the lanes' samples of a chunk into dest: for each of n (1..4) samples, lanes
// 0 to 3 summed as (0 + 1) + (2 + 3), then lanes 4 to 7 the same way, each sum added
// on its own (the order two groups of four voices would give).
inline void addLaneSums (float* dest, const F8* samples, int n) noexcept
{
    for (int half = 0; half < 2; ++half)
    {
        auto r0 = half == 0 ? samples[0].a : samples[0].b;
        auto r1 = half == 0 ? samples[1].a : samples[1].b;
        auto r2 = half == 0 ? samples[2].a : samples[2].b;
        auto r3 = half == 0 ? samples[3].a : samples[3].b;
        _MM_TRANSPOSE4_PS (r0, r1, r2, r3);
        const auto sum = _mm_add_ps (_mm_add_ps (r0, r1), _mm_add_ps (r2, r3));
        if (n == 4)
        {
            _mm_storeu_ps (dest, _mm_add_ps (_mm_loadu_ps (dest), sum));
            continue;
        }
        alignas (16) float t[4];
        _mm_store_ps (t, sum);
        for (int j = 0; j < n; ++j)
            dest[j] += t[j];
    }
}
} // namespace orvo::lanes::sse2
