// The bonded loops with four doubles per register (AVX2 + FMA).
// Coordinates are loaded lane by lane: on the Zen 5 measured, faster than the
// gather instruction here (about a tenth of the bonded part with AVX2).
#include <immintrin.h>

#include "kernels/bondkernel_common.h"

namespace protmin {

namespace {

struct Avx2 {
    static constexpr int W = 4;
    using V = double __attribute__((vector_size(32)));
    static V sqrt(V a) { return (V)_mm256_sqrt_pd((__m256d)a); }
    static void gather(const double* x, const int* atom, V& px, V& py, V& pz) {
        const double* p0 = x + 3 * atom[0];
        const double* p1 = x + 3 * atom[1];
        const double* p2 = x + 3 * atom[2];
        const double* p3 = x + 3 * atom[3];
        px = V{p0[0], p1[0], p2[0], p3[0]}, py = V{p0[1], p1[1], p2[1], p3[1]}, pz = V{p0[2], p1[2], p2[2], p3[2]};
    }
};

}  // namespace

extern const BondedKernel kBondedKernelAvx2{"avx2", bondsLoop<Avx2>, anglesLoop<Avx2>, torsionsLoop<Avx2>,
                                             pairsLoop<Avx2>};

}  // namespace protmin
