// Vector helpers shared by the AVX2 kernel files, not a public header: include it
// only from files built for AVX2. Internal linkage, as in the kernels' common
// headers.
#pragma once

#include <immintrin.h>

namespace protmin {

namespace {

// Lanes added in a fixed order.
inline double sum(__m256d v) {
    alignas(32) double lane[4];
    _mm256_store_pd(lane, v);
    return (lane[0] + lane[1]) + (lane[2] + lane[3]);
}

}  // namespace

}  // namespace protmin
