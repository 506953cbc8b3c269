// The bonded loops with two doubles per register, for every x86-64 machine;
// elsewhere the compiler's generic vectors of two doubles stand in.
#include "kernels/bondkernel_common.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace protmin {

namespace {

struct Sse2 {
    static constexpr int W = 2;
    using V = double __attribute__((vector_size(16)));
    static void gather(const double* x, const int* atom, V& px, V& py, V& pz) {
        const double* a = x + 3 * atom[0];
        const double* b = x + 3 * atom[1];
        px = V{a[0], b[0]}, py = V{a[1], b[1]}, pz = V{a[2], b[2]};
    }
#if defined(__SSE2__)
    static V sqrt(V a) { return (V)_mm_sqrt_pd((__m128d)a); }
#else
    static V sqrt(V a) { return V{std::sqrt(a[0]), std::sqrt(a[1])}; }
#endif
};

}  // namespace

extern const BondedKernel kBondedKernelSse2{"sse2", bondsLoop<Sse2>, anglesLoop<Sse2>, torsionsLoop<Sse2>,
                                             pairsLoop<Sse2>};

}  // namespace protmin
