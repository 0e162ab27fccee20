#pragma once

#include <algorithm>

#if defined(__SSE2__)
 #include <emmintrin.h>
#endif

/** std::min (std::max (x, lo), hi) without branches: max (lo, x) and min (hi, x) keep
    std::max and std::min's choice of operand, so the result is the same to the bit, NaN
    included. The filters' sample loops use it where a branch would cost more. */
inline float clampRange (float x, float lo, float hi) noexcept
{
#if defined(__SSE2__)
    const auto m = _mm_max_ss (_mm_set_ss (lo), _mm_set_ss (x));
    return _mm_cvtss_f32 (_mm_min_ss (_mm_set_ss (hi), m));
#else
    return std::min (std::max (x, lo), hi);
#endif
}

/** Rational tanh approximation; reaches exactly +/-1 at +/-3 and stays there. */
inline float softClip (float x) noexcept
{
    const auto c = clampRange (x, -3.0f, 3.0f);
    const auto c2 = c * c;
    return c * (c2 + 27.0f) / (9.0f * c2 + 27.0f);
}

/** softClip of 4 values in place, with the same operations in the same order, so each
    result equals softClip's to the bit (NaN included: max (-3, x) and min (3, x) keep
    std::max and std::min's choice of operand). The compiler does not vectorise the
    scalar form because of that NaN rule. */
inline void softClip4 (float* x) noexcept
{
#if defined(__SSE2__)
    const auto v = _mm_loadu_ps (x);
    const auto c = _mm_min_ps (_mm_set1_ps (3.0f), _mm_max_ps (_mm_set1_ps (-3.0f), v));
    const auto c2 = _mm_mul_ps (c, c);
    const auto num = _mm_mul_ps (c, _mm_add_ps (c2, _mm_set1_ps (27.0f)));
    const auto den = _mm_add_ps (_mm_mul_ps (_mm_set1_ps (9.0f), c2), _mm_set1_ps (27.0f));
    _mm_storeu_ps (x, _mm_div_ps (num, den));
#else
    for (int j = 0; j < 4; ++j)
        x[j] = softClip (x[j]);
#endif
}
