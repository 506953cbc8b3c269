// The bonded loops with eight doubles per register (AVX-512).
#include <immintrin.h>

#include "kernels/bondkernel_common.h"

namespace protmin {

namespace {

struct Avx512 {
    static constexpr int W = 8;
    using V = double __attribute__((vector_size(64)));
    // Masked forms: the plain ones trip GCC 12's uninitialised-use warning.
    static V sqrt(V a) { return (V)_mm512_maskz_sqrt_pd(0xff, (__m512d)a); }
    static void gather(const double* x, const int* atom, V& px, V& py, V& pz) {
        const __m256i i = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(atom));
        const __m256i k = _mm256_add_epi32(_mm256_add_epi32(i, i), i);
        const __m512d zero = _mm512_setzero_pd();
        px = (V)_mm512_mask_i32gather_pd(zero, 0xff, k, x, 8);
        py = (V)_mm512_mask_i32gather_pd(zero, 0xff, k, x + 1, 8);
        pz = (V)_mm512_mask_i32gather_pd(zero, 0xff, k, x + 2, 8);
    }
};

}  // namespace

extern const BondedKernel kBondedKernelAvx512{"avx512", bondsLoop<Avx512>, anglesLoop<Avx512>, torsionsLoop<Avx512>,
                                             pairsLoop<Avx512>};

}  // namespace protmin
