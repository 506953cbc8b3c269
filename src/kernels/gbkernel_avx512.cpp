// The GB loops with eight doubles per register (AVX-512F; the DQ and VL parts are
// asked for only because the pair kernel of the same name needs them).
#include <immintrin.h>

#include "kernels/gbkernel_common.h"

namespace protmin {

namespace {

struct Avx512 {
    static constexpr int W = 8;
    using V = __m512d;
    using I = __m512i;
    using U = unsigned long long __attribute__((vector_size(64)));
    static V fma(V a, V b, V c) { return _mm512_fmadd_pd(a, b, c); }
    // Masked forms: the plain ones trip GCC 12's uninitialised-use warning.
    static V sqrt(V a) { return _mm512_maskz_sqrt_pd(0xff, a); }
    static V min(V a, V b) { return _mm512_maskz_min_pd(0xff, a, b); }
    static V max(V a, V b) { return _mm512_maskz_max_pd(0xff, a, b); }
    static bool any(I mask) { return _mm512_test_epi64_mask(mask, mask) != 0; }
};

}  // namespace

extern const GbKernel kGbKernelAvx512{"avx512", bornLoop<Avx512>, pairsLoop<Avx512>, chainLoop<Avx512>};

}  // namespace protmin
