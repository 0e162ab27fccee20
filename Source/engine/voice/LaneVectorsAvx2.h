#pragma once

#include <immintrin.h>

// Eight float lanes for the voice lanes' kernels in one AVX register. Only for code
// compiled for AVX2 (the kernels' own translation unit); the operations give every
// lane what the SSE2 form gives it.
namespace orvo::lanes::avx2
{
using F8 = __m256;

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
inline F8 minOf (F8 x, F8 y) noexcept { return _mm256_min_ps (x, y); }
inline F8 maxOf (F8 x, F8 y) noexcept { return _mm256_max_ps (x, y); }
inline F8 squareRoot (F8 x) noexcept { return _mm256_sqrt_ps (x); }

inline F8 lessThan (F8 x, F8 y) noexcept { return _mm256_cmp_ps (x, y, _CMP_LT_OS); }
inline F8 greaterThan (F8 x, F8 y) noexcept { return _mm256_cmp_ps (x, y, _CMP_GT_OS); }
inline F8 atLeast (F8 x, F8 y) noexcept { return _mm256_cmp_ps (x, y, _CMP_GE_OS); }
inline F8 notEqual (F8 x, F8 y) noexcept { return _mm256_cmp_ps (x, y, _CMP_NEQ_UQ); }

inline F8 bitAnd (F8 x, F8 y) noexcept { return _mm256_and_ps (x, y); }
inline F8 bitOr (F8 x, F8 y) noexcept { return _mm256_or_ps (x, y); }
inline F8 bitXor (F8 x, F8 y) noexcept { return _mm256_xor_ps (x, y); }
inline F8 bitAndNot (F8 x, F8 y) noexcept { return _mm256_andnot_ps (x, y); }
inline F8 select (F8 m, F8 x, F8 y) noexcept { return _mm256_blendv_ps (y, x, m); }
inline int signBits (F8 x) noexcept { return _mm256_movemask_ps (x); }

// As the SSE2 form: lanes 0 to 3, then 4 to 7, each summed as (0 + 1) + (2 + 3).
inline void addLaneSums (float* dest, const F8* samples, int n) noexcept
{
    // the unpacks transpose each 128-bit half on its own
    const auto t0 = _mm256_unpacklo_ps (samples[0], samples[1]);
    const auto t1 = _mm256_unpacklo_ps (samples[2], samples[3]);
    const auto t2 = _mm256_unpackhi_ps (samples[0], samples[1]);
    const auto t3 = _mm256_unpackhi_ps (samples[2], samples[3]);
    const auto r0 = _mm256_castpd_ps (_mm256_unpacklo_pd (_mm256_castps_pd (t0), _mm256_castps_pd (t1)));
    const auto r1 = _mm256_castpd_ps (_mm256_unpackhi_pd (_mm256_castps_pd (t0), _mm256_castps_pd (t1)));
    const auto r2 = _mm256_castpd_ps (_mm256_unpacklo_pd (_mm256_castps_pd (t2), _mm256_castps_pd (t3)));
    const auto r3 = _mm256_castpd_ps (_mm256_unpackhi_pd (_mm256_castps_pd (t2), _mm256_castps_pd (t3)));
    const auto sum = _mm256_add_ps (_mm256_add_ps (r0, r1), _mm256_add_ps (r2, r3));
    const auto low = _mm256_castps256_ps128 (sum), high = _mm256_extractf128_ps (sum, 1);
    if (n == 4)
    {
        _mm_storeu_ps (dest, _mm_add_ps (_mm_add_ps (_mm_loadu_ps (dest), low), high));
        return;
    }
    alignas (16) float a[4], b[4];
    _mm_store_ps (a, low);
    _mm_store_ps (b, high);
    for (int j = 0; j < n; ++j)
        dest[j] = (dest[j] + a[j]) + b[j];
}
} // namespace orvo::lanes::avx2
