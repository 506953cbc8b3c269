// The bonded loops with eight doubles per register (AVX-512).
// Coordinates are loaded lane by lane: on the Zen 5 measured, faster than the
// gather instruction here (a few per cent of the bonded part).
#include <immintrin.h>

#include "kernels/bondkernel_common.h"

namespace protmin {

namespace {

struct Avx512 {
    static constexpr int W = 8;
    using V = double __attribute__((vector_size(64)));
    // The masked form: the plain one trips GCC 12's uninitialised-use warning.
    static V sqrt(V a) { return (V)_mm512_maskz_sqrt_pd(0xff, (__m512d)a); }
    static void gather(const double* x, const int* atom, V& px, V& py, V& pz) {
        for (int l = 0; l < W; ++l) {
            const double* p = x + 3 * atom[l];
            px[l] = p[0], py[l] = p[1], pz[l] = p[2];
        }
    }
};

}  // namespace

extern const BondedKernel kBondedKernelAvx512{"avx512", bondsLoop<Avx512>, anglesLoop<Avx512>, torsionsLoop<Avx512>,
                                             pairsLoop<Avx512>};

}  // namespace protmin
