// The GB loops with four doubles per register, multiply-adds fused (AVX2 + FMA).
#include <immintrin.h>

#include "kernels/gbkernel_common.h"

namespace protmin {

namespace {

struct Avx2 {
    static constexpr int W = 4;
    using V = __m256d;
    using I = __m256i;
    using U = unsigned long long __attribute__((vector_size(32)));
    static V fma(V a, V b, V c) { return _mm256_fmadd_pd(a, b, c); }
    static V sqrt(V a) { return _mm256_sqrt_pd(a); }
    static V min(V a, V b) { return _mm256_min_pd(a, b); }
    static V max(V a, V b) { return _mm256_max_pd(a, b); }
    static bool any(I mask) { return _mm256_testz_si256(mask, mask) == 0; }
};

}  // namespace

extern const GbKernel kGbKernelAvx2{"avx2", bornLoop<Avx2>, pairsLoop<Avx2>, chainLoop<Avx2>};

}  // namespace protmin
