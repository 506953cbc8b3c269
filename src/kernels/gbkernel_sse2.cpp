// The GB loops for the instruction set every x86-64 machine has: two doubles per
// register, no fused multiply-add. Elsewhere the compiler's generic vectors of two
// doubles stand in for the registers.
#include "kernels/gbkernel_common.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#else
#include <cmath>
#endif

namespace protmin {

namespace {

struct Sse2 {
    static constexpr int W = 2;
    using V = double __attribute__((vector_size(16)));
    using I = long long __attribute__((vector_size(16)));
    using U = unsigned long long __attribute__((vector_size(16)));
    static V fma(V a, V b, V c) { return a * b + c; }
#if defined(__SSE2__)
    static V sqrt(V a) { return (V)_mm_sqrt_pd((__m128d)a); }
    static V min(V a, V b) { return (V)_mm_min_pd((__m128d)a, (__m128d)b); }
    static V max(V a, V b) { return (V)_mm_max_pd((__m128d)a, (__m128d)b); }
    static bool any(I mask) { return _mm_movemask_pd((__m128d)mask) != 0; }
#else
    static V sqrt(V a) { return V{std::sqrt(a[0]), std::sqrt(a[1])}; }
    static V min(V a, V b) { return V{a[0] < b[0] ? a[0] : b[0], a[1] < b[1] ? a[1] : b[1]}; }
    static V max(V a, V b) { return V{a[0] > b[0] ? a[0] : b[0], a[1] > b[1] ? a[1] : b[1]}; }
    static bool any(I mask) { return (mask[0] | mask[1]) != 0; }
#endif
};

}  // namespace

extern const GbKernel kGbKernelSse2{"sse2", bornLoop<Sse2>, pairsLoop<Sse2>, chainLoop<Sse2>};

}  // namespace protmin
