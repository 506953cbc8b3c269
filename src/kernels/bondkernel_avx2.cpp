// The bonded loops with four doubles per register (AVX2 + FMA).
#include <immintrin.h>

#include "kernels/bondkernel_common.h"

namespace protmin {

namespace {

struct Avx2 {
    static constexpr int W = 4;
    using V = double __attribute__((vector_size(32)));
    static V sqrt(V a) { return (V)_mm256_sqrt_pd((__m256d)a); }
    static void gather(const double* x, const int* atom, V& px, V& py, V& pz) {
        const __m128i i = _mm_loadu_si128(reinterpret_cast<const __m128i*>(atom));
        const __m128i k = _mm_add_epi32(_mm_add_epi32(i, i), i);
        // The masked form: the plain one trips GCC 12's uninitialised-use warning.
        const __m256d zero = _mm256_setzero_pd(), all = _mm256_castsi256_pd(_mm256_set1_epi64x(-1));
        px = (V)_mm256_mask_i32gather_pd(zero, x, k, all, 8);
        py = (V)_mm256_mask_i32gather_pd(zero, x + 1, k, all, 8);
        pz = (V)_mm256_mask_i32gather_pd(zero, x + 2, k, all, 8);
    }
};

}  // namespace

extern const BondedKernel kBondedKernelAvx2{"avx2", bondsLoop<Avx2>, anglesLoop<Avx2>, torsionsLoop<Avx2>,
                                             pairsLoop<Avx2>};

}  // namespace protmin
