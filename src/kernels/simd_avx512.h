// Vector helpers shared by the AVX-512 kernel files, not a public header: include
// it only from files built for AVX-512. Internal linkage, as in the kernels'
// common headers.
#pragma once

#include <immintrin.h>

namespace protmin {

namespace {

// 1/sqrt(s) to full double precision from the 14-bit estimate y: with
// s y^2 = 1 - e, 1/sqrt(s) = y (1 - e)^(-1/2) = y (1 + e/2 + 3/8 e^2 + 5/16 e^3)
// to within 35/128 e^4. Lanes outside `keep` come out 0.
inline __m512d reciprocalRoot(__m512d s, __mmask8 keep) {
    const __m512d y = _mm512_maskz_rsqrt14_pd(keep, s);
    const __m512d e = _mm512_fnmadd_pd(_mm512_mul_pd(s, y), y, _mm512_set1_pd(1.0));
    __m512d p = _mm512_fmadd_pd(_mm512_set1_pd(5.0 / 16.0), e, _mm512_set1_pd(3.0 / 8.0));
    p = _mm512_fmadd_pd(p, e, _mm512_set1_pd(0.5));
    return _mm512_maskz_fmadd_pd(keep, _mm512_mul_pd(y, e), p, y);
}

// Lanes added in a fixed order (the intrinsic reduction trips a false
// uninitialised-value warning in GCC 12's headers).
inline double sum(__m512d v) {
    alignas(64) double lane[8];
    _mm512_store_pd(lane, v);
    return ((lane[0] + lane[1]) + (lane[2] + lane[3])) + ((lane[4] + lane[5]) + (lane[6] + lane[7]));
}

}  // namespace

}  // namespace protmin
