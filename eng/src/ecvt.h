// The saturating conversion the renderer uses where a distance becomes a table index or a
// depth: beyond the 32-bit range the plain conversions give INT32_MIN, which would index before
// a table. The plain truncating and rounding conversions are the engine math's.
#pragma once
#include <cstdint>
#ifdef __SSE__
#include <xmmintrin.h>
#endif
#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "eng/src/math/emath.h"

// Toward zero, clamped to the 32-bit range; NaN gives 0.
inline int32_t cvtTruncSat(float v)
{
#ifdef __SSE__
    // The plain conversion is right unless it gave INT32_MIN (NaN, out of range or -2^31) or a
    // value at or above 2147483520 (the largest float below 2^31): one test for both. A
    // compiler folding a constant may saturate instead; that lands in the same test.
    const int32_t r = _mm_cvtt_ss2si(_mm_set_ss(v));
    if (uint32_t(r) - 2147483520u > 128u) return r;
#endif
    if (v != v) return 0;
    if (v >= 2147483520.0f) return INT32_MAX;
    if (v <= -2147483648.0f) return INT32_MIN;
    return static_cast<int32_t>(v);
}

#ifdef __SSE2__
// cvtTruncSat in each of four lanes: the plain conversion where its test passes in every lane,
// otherwise each lane converted alone.
inline __m128i cvtTruncSat4(__m128 v)
{
    const __m128i r = _mm_cvttps_epi32(v);
    const __m128i sign = _mm_set1_epi32(INT32_MIN);
    const __m128i off = _mm_xor_si128(_mm_sub_epi32(r, _mm_set1_epi32(int32_t(2147483520u))), sign);
    const __m128i fine = _mm_cmpgt_epi32(off, _mm_xor_si128(_mm_set1_epi32(128), sign));
    if (_mm_movemask_ps(_mm_castsi128_ps(fine)) == 0xF) return r;
    alignas(16) float in[4];
    alignas(16) int32_t out[4];
    _mm_store_ps(in, v);
    for (int k = 0; k < 4; ++k) out[k] = cvtTruncSat(in[k]);
    return _mm_load_si128(reinterpret_cast<const __m128i*>(out));
}
#endif

// cvtTruncSat of in[0..3] into out[0..3].
inline void cvtTruncSat4(const float* in, int32_t* out)
{
#ifdef __SSE2__
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), cvtTruncSat4(_mm_loadu_ps(in)));
#else
    for (int k = 0; k < 4; ++k) out[k] = cvtTruncSat(in[k]);
#endif
}

// To nearest as cvtNear does (ties to even by the default rounding mode, INT32_MIN for NaN and
// out of range), by the processor's own conversion. Only for values known at run time: a
// compiler folding a constant may saturate it instead.
inline int32_t cvtNearRun(float v)
{
#ifdef __SSE__
    return _mm_cvt_ss2si(_mm_set_ss(v));
#else
    return cvtNear(v);
#endif
}

// Toward zero as cvtTrunc does (INT32_MIN for NaN and out of range), by the processor's own
// conversion; like cvtNearRun, only for values known at run time.
inline int32_t cvtTruncRun(float v)
{
#ifdef __SSE__
    return _mm_cvtt_ss2si(_mm_set_ss(v));
#else
    return cvtTrunc(v);
#endif
}
