#pragma once

#include <emmintrin.h>

// Eight float or double lanes for the voice lanes' kernels on the x86-64 baseline:
// each operation is the SSE2 instruction on the halves (quarters) in turn.
namespace orvo::lanes::sse2
{
struct F8
{
    __m128 a, b;
};

struct D8
{
    __m128d q[4];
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

// Lane l all ones when bit l is set
inline F8 laneMask (int bits) noexcept
{
    const auto b = _mm_set1_epi32 (bits);
    const auto low = _mm_setr_epi32 (1, 2, 4, 8), high = _mm_setr_epi32 (16, 32, 64, 128);
    return { _mm_castsi128_ps (_mm_cmpeq_epi32 (_mm_and_si128 (b, low), low)),
             _mm_castsi128_ps (_mm_cmpeq_epi32 (_mm_and_si128 (b, high), high)) };
}

//==============================================================================
inline D8 allD (double x) noexcept
{
    const auto v = _mm_set1_pd (x);
    return { { v, v, v, v } };
}
inline D8 loadD (const double* p) noexcept
{
    return { { _mm_loadu_pd (p), _mm_loadu_pd (p + 2), _mm_loadu_pd (p + 4), _mm_loadu_pd (p + 6) } };
}
inline void storeD (double* p, const D8& x) noexcept
{
    for (int i = 0; i < 4; ++i)
        _mm_storeu_pd (p + 2 * i, x.q[i]);
}
#define ORVO_LANES_D8_OP(name, op)                                                                                  \
    inline D8 name (const D8& x, const D8& y) noexcept                                                              \
    {                                                                                                                \
        return { { op (x.q[0], y.q[0]), op (x.q[1], y.q[1]), op (x.q[2], y.q[2]), op (x.q[3], y.q[3]) } };          \
    }
ORVO_LANES_D8_OP (addD, _mm_add_pd)
ORVO_LANES_D8_OP (subD, _mm_sub_pd)
ORVO_LANES_D8_OP (mulD, _mm_mul_pd)
ORVO_LANES_D8_OP (divD, _mm_div_pd)
ORVO_LANES_D8_OP (atLeastD, _mm_cmpge_pd)
ORVO_LANES_D8_OP (greaterThanD, _mm_cmpgt_pd)
ORVO_LANES_D8_OP (lessThanD, _mm_cmplt_pd)
ORVO_LANES_D8_OP (bitAndD, _mm_and_pd)
ORVO_LANES_D8_OP (bitAndNotD, _mm_andnot_pd)
#undef ORVO_LANES_D8_OP

inline D8 laneMaskD (int bits) noexcept
{
    const auto mask = [bits] (int l) { return _mm_castsi128_pd (_mm_set_epi64x ((bits >> (l + 1)) & 1 ? -1 : 0, (bits >> l) & 1 ? -1 : 0)); };
    return { { mask (0), mask (2), mask (4), mask (6) } };
}
inline D8 selectD (const D8& m, const D8& x, const D8& y) noexcept
{
    D8 r;
    for (int i = 0; i < 4; ++i)
        r.q[i] = _mm_or_pd (_mm_and_pd (m.q[i], x.q[i]), _mm_andnot_pd (m.q[i], y.q[i]));
    return r;
}
inline int signBitsD (const D8& x) noexcept
{
    return _mm_movemask_pd (x.q[0]) | (_mm_movemask_pd (x.q[1]) << 2) | (_mm_movemask_pd (x.q[2]) << 4)
           | (_mm_movemask_pd (x.q[3]) << 6);
}

// The double lanes rounded to float, in lane order
inline F8 toFloats (const D8& x) noexcept
{
    return { _mm_movelh_ps (_mm_cvtpd_ps (x.q[0]), _mm_cvtpd_ps (x.q[1])),
             _mm_movelh_ps (_mm_cvtpd_ps (x.q[2]), _mm_cvtpd_ps (x.q[3])) };
}
inline D8 toDoubles (F8 x) noexcept
{
    return { { _mm_cvtps_pd (x.a), _mm_cvtps_pd (_mm_movehl_ps (x.a, x.a)), _mm_cvtps_pd (x.b),
               _mm_cvtps_pd (_mm_movehl_ps (x.b, x.b)) } };
}
// (int64) (int32) bits (x) + k, shifted left by 52, as doubles
inline D8 lowWordPlusShifted (const D8& x, int k) noexcept
{
    D8 r;
    for (int i = 0; i < 4; ++i)
        r.q[i] = _mm_castsi128_pd (_mm_slli_epi64 (_mm_add_epi64 (_mm_castpd_si128 (x.q[i]), _mm_set1_epi64x (k)), 52));
    return r;
}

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
