/*
 * Wraps AVX and AVX2 intrinsics as stateless inline operations on eight lanes, with the same names
 * and signatures as the SSE2 namespace, so one kernel source can be written against either. Values
 * are gathered or loaded into F8 or D8, worked on lane by lane and stored, or summed across the
 * lanes into an output buffer by addLaneSums. Comparisons and the lane masks give lanes of all
 * ones or all zeros, which the select functions and bit operations take as masks and the signBits
 * functions pack into an int.
 */
#pragma once

#include <immintrin.h>

// Eight float lanes (or double lanes, in two registers) for the voice lanes' kernels
// in AVX registers. Only for code compiled for AVX2 (the kernels' own translation
// unit); the operations give every lane what the SSE2 form gives it.
namespace orvo::lanes::avx2
{
using F8 = __m256;

// q[0] holds lanes 0 to 3 and q[1] lanes 4 to 7; the conversions, masks and signBitsD rely on this
// order.
struct D8
{
    __m256d q[2];
};

// p must be 32-byte aligned or the access faults; the SSE2 form gets by with 16.
inline F8 loadAligned (const float* p) noexcept { return _mm256_load_ps (p); }
inline void storeAligned (float* p, F8 x) noexcept { _mm256_store_ps (p, x); }
// From eight scalars: a vector load right after scalar stores to its lanes would wait
// for all of them to retire.
inline F8 gatherScalars (const float* v) noexcept { return _mm256_setr_ps (v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7]); }
// Lane l from v[l * stride]
inline F8 gatherStrided (const float* v, int stride) noexcept
{
    return _mm256_setr_ps (v[0], v[stride], v[2 * stride], v[3 * stride], v[4 * stride], v[5 * stride],
                           v[6 * stride], v[7 * stride]);
}
inline F8 all (float x) noexcept { return _mm256_set1_ps (x); }
inline F8 zero() noexcept { return _mm256_setzero_ps(); }

inline F8 add (F8 x, F8 y) noexcept { return _mm256_add_ps (x, y); }
inline F8 sub (F8 x, F8 y) noexcept { return _mm256_sub_ps (x, y); }
inline F8 mul (F8 x, F8 y) noexcept { return _mm256_mul_ps (x, y); }
inline F8 div (F8 x, F8 y) noexcept { return _mm256_div_ps (x, y); }
// When either operand is NaN the result is y, so operand order matters: minOf (x, limit) turns a
// NaN in x into limit.
inline F8 minOf (F8 x, F8 y) noexcept { return _mm256_min_ps (x, y); }
inline F8 maxOf (F8 x, F8 y) noexcept { return _mm256_max_ps (x, y); }
inline F8 squareRoot (F8 x) noexcept { return _mm256_sqrt_ps (x); }

// The ordered comparisons are false in a lane where either side is NaN.
inline F8 lessThan (F8 x, F8 y) noexcept { return _mm256_cmp_ps (x, y, _CMP_LT_OS); }
inline F8 greaterThan (F8 x, F8 y) noexcept { return _mm256_cmp_ps (x, y, _CMP_GT_OS); }
inline F8 atLeast (F8 x, F8 y) noexcept { return _mm256_cmp_ps (x, y, _CMP_GE_OS); }
// Unordered, unlike the others: a NaN on either side gives true, so notEqual (x, x) marks the NaN
// lanes.
inline F8 notEqual (F8 x, F8 y) noexcept { return _mm256_cmp_ps (x, y, _CMP_NEQ_UQ); }

inline F8 bitAnd (F8 x, F8 y) noexcept { return _mm256_and_ps (x, y); }
inline F8 bitOr (F8 x, F8 y) noexcept { return _mm256_or_ps (x, y); }
inline F8 bitXor (F8 x, F8 y) noexcept { return _mm256_xor_ps (x, y); }
// The first operand is the inverted one: with x all -0.0 the result is y with its sign cleared.
inline F8 bitAndNot (F8 x, F8 y) noexcept { return _mm256_andnot_ps (x, y); }
// The blend looks at the sign bit of each mask lane alone, so it matches the SSE2 bitwise mix only
// for masks that fill whole lanes. It takes its second argument where the bit is set, hence y
// before x.
inline F8 select (F8 m, F8 x, F8 y) noexcept { return _mm256_blendv_ps (y, x, m); }
inline int signBits (F8 x) noexcept { return _mm256_movemask_ps (x); }

// Bit l fills lane l: bits = 5 gives all ones in lanes 0 and 2. Bits above the lowest eight are
// ignored.
inline F8 laneMask (int bits) noexcept
{
    const auto lanes = _mm256_setr_epi32 (1, 2, 4, 8, 16, 32, 64, 128);
    // Comparing with the lane's own bit, not with zero, makes a set bit come out as all ones.
    return _mm256_castsi256_ps (_mm256_cmpeq_epi32 (_mm256_and_si256 (_mm256_set1_epi32 (bits), lanes), lanes));
}

//==============================================================================
inline D8 allD (double x) noexcept { return { { _mm256_set1_pd (x), _mm256_set1_pd (x) } }; }
// Unaligned access, so p needs no more than the alignment of a double.
inline D8 loadD (const double* p) noexcept { return { { _mm256_loadu_pd (p), _mm256_loadu_pd (p + 4) } }; }
inline void storeD (double* p, const D8& x) noexcept
{
    _mm256_storeu_pd (p, x.q[0]);
    _mm256_storeu_pd (p + 4, x.q[1]);
}
inline D8 addD (const D8& x, const D8& y) noexcept { return { { _mm256_add_pd (x.q[0], y.q[0]), _mm256_add_pd (x.q[1], y.q[1]) } }; }
inline D8 subD (const D8& x, const D8& y) noexcept { return { { _mm256_sub_pd (x.q[0], y.q[0]), _mm256_sub_pd (x.q[1], y.q[1]) } }; }
inline D8 mulD (const D8& x, const D8& y) noexcept { return { { _mm256_mul_pd (x.q[0], y.q[0]), _mm256_mul_pd (x.q[1], y.q[1]) } }; }
inline D8 divD (const D8& x, const D8& y) noexcept { return { { _mm256_div_pd (x.q[0], y.q[0]), _mm256_div_pd (x.q[1], y.q[1]) } }; }
inline D8 atLeastD (const D8& x, const D8& y) noexcept
{
    return { { _mm256_cmp_pd (x.q[0], y.q[0], _CMP_GE_OS), _mm256_cmp_pd (x.q[1], y.q[1], _CMP_GE_OS) } };
}
inline D8 greaterThanD (const D8& x, const D8& y) noexcept
{
    return { { _mm256_cmp_pd (x.q[0], y.q[0], _CMP_GT_OS), _mm256_cmp_pd (x.q[1], y.q[1], _CMP_GT_OS) } };
}
inline D8 lessThanD (const D8& x, const D8& y) noexcept
{
    return { { _mm256_cmp_pd (x.q[0], y.q[0], _CMP_LT_OS), _mm256_cmp_pd (x.q[1], y.q[1], _CMP_LT_OS) } };
}
inline D8 bitAndD (const D8& x, const D8& y) noexcept { return { { _mm256_and_pd (x.q[0], y.q[0]), _mm256_and_pd (x.q[1], y.q[1]) } }; }
inline D8 bitAndNotD (const D8& x, const D8& y) noexcept
{
    return { { _mm256_andnot_pd (x.q[0], y.q[0]), _mm256_andnot_pd (x.q[1], y.q[1]) } };
}
// As laneMask, with the bits split over the two registers: bits = 144 (128 + 16) fills lanes 4 and
// 7, the first and last of q[1].
inline D8 laneMaskD (int bits) noexcept
{
    const auto low = _mm256_setr_epi64x (1, 2, 4, 8), high = _mm256_setr_epi64x (16, 32, 64, 128);
    const auto b = _mm256_set1_epi64x (bits);
    return { { _mm256_castsi256_pd (_mm256_cmpeq_epi64 (_mm256_and_si256 (b, low), low)),
               _mm256_castsi256_pd (_mm256_cmpeq_epi64 (_mm256_and_si256 (b, high), high)) } };
}
// Decided by the mask's sign bit, as in select.
inline D8 selectD (const D8& m, const D8& x, const D8& y) noexcept
{
    return { { _mm256_blendv_pd (y.q[0], x.q[0], m.q[0]), _mm256_blendv_pd (y.q[1], x.q[1], m.q[1]) } };
}
inline int signBitsD (const D8& x) noexcept { return _mm256_movemask_pd (x.q[0]) | (_mm256_movemask_pd (x.q[1]) << 4); }
inline F8 toFloats (const D8& x) noexcept
{
    // The intrinsic takes the high half first, so q[1] comes before q[0] to keep lane order.
    return _mm256_set_m128 (_mm256_cvtpd_ps (x.q[1]), _mm256_cvtpd_ps (x.q[0]));
}
inline D8 toDoubles (F8 x) noexcept
{
    return { { _mm256_cvtps_pd (_mm256_castps256_ps128 (x)), _mm256_cvtps_pd (_mm256_extractf128_ps (x, 1)) } };
}
// The shift keeps just the low 12 bits of the sum, so the upper word of x has no effect and a
// plain 64-bit add is enough. They land in the sign and exponent: a low word of 3 with k = 1023
// gives 1026 << 52, which is the double 8.0.
inline D8 lowWordPlusShifted (const D8& x, int k) noexcept
{
    const auto add = _mm256_set1_epi64x (k);
    return { { _mm256_castsi256_pd (_mm256_slli_epi64 (_mm256_add_epi64 (_mm256_castpd_si256 (x.q[0]), add), 52)),
               _mm256_castsi256_pd (_mm256_slli_epi64 (_mm256_add_epi64 (_mm256_castpd_si256 (x.q[1]), add), 52)) } };
}

// As the SSE2 form: lanes 0 to 3, then 4 to 7, each summed as (0 + 1) + (2 + 3).
inline void addLaneSums (float* dest, const F8* samples, int n) noexcept
{
    // the unpacks transpose each 128-bit half on its own
    const auto t0 = _mm256_unpacklo_ps (samples[0], samples[1]);
    // In each half, t0 and t1 interleave the first two lanes of the samples, t2 and t3 the last
    // two. All four samples are read even when n is smaller, so they must be readable.
    const auto t1 = _mm256_unpacklo_ps (samples[2], samples[3]);
    const auto t2 = _mm256_unpackhi_ps (samples[0], samples[1]);
    const auto t3 = _mm256_unpackhi_ps (samples[2], samples[3]);
    // Now r0 holds lane 0 of samples 0 to 3 in its low half and lane 4 in its high half; r1 to r3
    // follow with lanes 1 and 5, 2 and 6, 3 and 7.
    const auto r0 = _mm256_castpd_ps (_mm256_unpacklo_pd (_mm256_castps_pd (t0), _mm256_castps_pd (t1)));
    const auto r1 = _mm256_castpd_ps (_mm256_unpackhi_pd (_mm256_castps_pd (t0), _mm256_castps_pd (t1)));
    const auto r2 = _mm256_castpd_ps (_mm256_unpacklo_pd (_mm256_castps_pd (t2), _mm256_castps_pd (t3)));
    const auto r3 = _mm256_castpd_ps (_mm256_unpackhi_pd (_mm256_castps_pd (t2), _mm256_castps_pd (t3)));
    const auto sum = _mm256_add_ps (_mm256_add_ps (r0, r1), _mm256_add_ps (r2, r3));
    const auto low = _mm256_castps256_ps128 (sum), high = _mm256_extractf128_ps (sum, 1);
    if (n == 4)
    {
        // Low goes in before high, since float addition rounds at each step and adding low + high
        // at once could change the last bits.
        _mm_storeu_ps (dest, _mm_add_ps (_mm_add_ps (_mm_loadu_ps (dest), low), high));
        return;
    }
    // A short chunk goes through arrays so that nothing past dest[n - 1] is read or written; n
    // must not exceed 4.
    alignas (16) float a[4], b[4];
    _mm_store_ps (a, low);
    _mm_store_ps (b, high);
    for (int j = 0; j < n; ++j)
        dest[j] = (dest[j] + a[j]) + b[j];
}
} // namespace orvo::lanes::avx2
