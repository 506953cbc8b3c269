// AVX-512: a cluster is one register. The pairs of cluster i with each atom l of a
// partner come out as eight registers of i's lanes; their sums per register,
// atom l's force, are formed together by a transposing reduction, so the
// partner's gradient is one vector update per cluster pair instead of a
// horizontal sum per atom.

// The pair's form is written in plain arithmetic shared with the other variants;
// here it is let contract into fused multiply-adds (some 10 % faster). The
// rounding is this file's own and the same on every run and thread count.
#ifdef __clang__
#pragma clang fp contract(fast)
#else
#pragma GCC optimize("fp-contract=fast")
#endif

#include <immintrin.h>

#include "kernels/clusterkernel_common.h"
#include "kernels/simd_avx512.h"

namespace protmin {

namespace {

// The reduction's steps. pairSums(a, b): (a0+a1, b0+b1, a2+a3, b2+b3, ...).
// quadSums of pairSums(a, b) and pairSums(c, d): a0..3, b0..3, a4..7, b4..7, then
// the same of c and d. quadSums of two of those: the eight registers' sums.
// The masked forms with every lane set are the plain instructions; the plain
// intrinsics trip a false uninitialised-value warning in GCC 12's headers.
inline __m512d pairSums(__m512d a, __m512d b) {
    return _mm512_add_pd(_mm512_mask_unpacklo_pd(a, 0xFF, a, b), _mm512_mask_unpackhi_pd(a, 0xFF, a, b));
}
inline __m512d quadSums(__m512d p, __m512d q) {
    return _mm512_add_pd(_mm512_mask_shuffle_f64x2(p, 0xFF, p, q, _MM_SHUFFLE(2, 0, 2, 0)),
                         _mm512_mask_shuffle_f64x2(p, 0xFF, p, q, _MM_SHUFFLE(3, 1, 3, 1)));
}

struct Vec3 {
    __m512d x, y, z;
};

inline Vec3 pairSums(const Vec3& a, const Vec3& b) {
    return {pairSums(a.x, b.x), pairSums(a.y, b.y), pairSums(a.z, b.z)};
}
inline Vec3 quadSums(const Vec3& a, const Vec3& b) {
    return {quadSums(a.x, b.x), quadSums(a.y, b.y), quadSums(a.z, b.z)};
}

// Cluster i, held in registers, with one partner atom.
struct ClusterI {
    __m512d x, y, z, q;
    const double* rowA;
    const double* rowB;
};

// The pairs of cluster i with partner atom j (lanes in `bits`): energy added to
// `energy`, i's force to `fi`; returns the force on j lane by lane.
template <bool Gradient, bool Rdie>
inline __attribute__((always_inline)) Vec3 withAtom(const ClusterAtoms& at, const ClusterI& ci, const CutoffForm& f,
                                                    int j, __mmask8 bits, __m512d& energy, Vec3& fi) {
    const __m512d dx = _mm512_sub_pd(_mm512_set1_pd(at.x[j]), ci.x);
    const __m512d dy = _mm512_sub_pd(_mm512_set1_pd(at.y[j]), ci.y);
    const __m512d dz = _mm512_sub_pd(_mm512_set1_pd(at.z[j]), ci.z);
    const __m512d s = _mm512_fmadd_pd(dz, dz, _mm512_fmadd_pd(dy, dy, _mm512_mul_pd(dx, dx)));
    __mmask8 keep = _mm512_mask_cmp_pd_mask(bits, s, _mm512_set1_pd(f.cutoff2), _CMP_LT_OQ);
    keep = _mm512_mask_cmp_pd_mask(keep, s, _mm512_setzero_pd(), _CMP_GT_OQ);
    const std::int64_t c = at.cls[j] * kW;
    __m512d g;
    const __m512d e = formTerms<Rdie>(reciprocalRoot(s, keep), s, _mm512_loadu_pd(ci.rowA + c),
                                      _mm512_loadu_pd(ci.rowB + c), _mm512_mul_pd(ci.q, _mm512_set1_pd(at.charge[j])),
                                      f, g);
    energy = _mm512_mask_add_pd(energy, keep, energy, e);
    if constexpr (Gradient) {
        g = _mm512_maskz_mov_pd(keep, g);
        const Vec3 fj{_mm512_mul_pd(g, dx), _mm512_mul_pd(g, dy), _mm512_mul_pd(g, dz)};
        fi.x = _mm512_add_pd(fi.x, fj.x), fi.y = _mm512_add_pd(fi.y, fj.y), fi.z = _mm512_add_pd(fi.z, fj.z);
        return fj;
    } else {
        return fi;  // unused
    }
}

// Whether some pair of cluster i with the partner at bj, of those in m, lies
// within R.
inline bool anyWithin(const ClusterAtoms& at, const ClusterI& ci, const CutoffForm& f, int bj, std::uint64_t m) {
    const __m512d cut2 = _mm512_set1_pd(f.cutoff2);
    __mmask8 any = 0;
    for (int l = 0; l < kW; ++l) {
        const __m512d dx = _mm512_sub_pd(_mm512_set1_pd(at.x[bj + l]), ci.x);
        const __m512d dy = _mm512_sub_pd(_mm512_set1_pd(at.y[bj + l]), ci.y);
        const __m512d dz = _mm512_sub_pd(_mm512_set1_pd(at.z[bj + l]), ci.z);
        const __m512d s = _mm512_fmadd_pd(dz, dz, _mm512_fmadd_pd(dy, dy, _mm512_mul_pd(dx, dx)));
        any |= _mm512_mask_cmp_pd_mask(static_cast<__mmask8>(m >> (l * kW)), s, cut2, _CMP_LT_OQ);
    }
    return any != 0;
}

template <bool Gradient, bool Rdie>
double clusterLoop512(const ClusterAtoms& at, const ClusterTable& t, const CutoffForm& f, const ClusterRows& rows,
                      int first, int last, double* gx, double* gy, double* gz, int offset) {
    std::vector<double> rowA(static_cast<std::size_t>(t.classes) * kW), rowB(rowA.size());
    double total = 0.0;
    for (int i = first; i < last; ++i) {
        const int bi = i * kW;
        clusterRows(t, at.cls + bi, rowA.data(), rowB.data());
        const ClusterI ci{_mm512_loadu_pd(at.x + bi), _mm512_loadu_pd(at.y + bi), _mm512_loadu_pd(at.z + bi),
                          _mm512_mul_pd(_mm512_set1_pd(f.elecScale), _mm512_loadu_pd(at.charge + bi)), rowA.data(),
                          rowB.data()};
        __m512d energy = _mm512_setzero_pd();
        Vec3 fi{energy, energy, energy};
        for (std::size_t e = rows.rowStart[i]; e < rows.rowStart[i + 1]; ++e) {
            const int bj = rows.partner[e] * kW;
            const std::uint64_t m = rows.mask[e];
            // The list reaches past R by the buffer: a good share of cluster
            // pairs have no pair within R at all, and a distance pass is far
            // cheaper than the pairs' terms.
            if (!anyWithin(at, ci, f, bj, m)) continue;
            const auto atom = [&](int l) __attribute__((always_inline)) {
                return withAtom<Gradient, Rdie>(at, ci, f, bj + l, static_cast<__mmask8>(m >> (l * kW)), energy,
                                                fi);
            };
            if constexpr (Gradient) {
                const Vec3 p01 = pairSums(atom(0), atom(1));
                const Vec3 q03 = quadSums(p01, pairSums(atom(2), atom(3)));
                const Vec3 p45 = pairSums(atom(4), atom(5));
                const Vec3 fj = quadSums(q03, quadSums(p45, pairSums(atom(6), atom(7))));
                double* px = gx + (bj - offset);
                double* py = gy + (bj - offset);
                double* pz = gz + (bj - offset);
                _mm512_storeu_pd(px, _mm512_add_pd(_mm512_loadu_pd(px), fj.x));
                _mm512_storeu_pd(py, _mm512_add_pd(_mm512_loadu_pd(py), fj.y));
                _mm512_storeu_pd(pz, _mm512_add_pd(_mm512_loadu_pd(pz), fj.z));
            } else {
                for (int l = 0; l < kW; ++l) atom(l);
            }
        }
        total += sum(energy);
        if constexpr (Gradient) {
            double* px = gx + (bi - offset);
            double* py = gy + (bi - offset);
            double* pz = gz + (bi - offset);
            _mm512_storeu_pd(px, _mm512_sub_pd(_mm512_loadu_pd(px), fi.x));
            _mm512_storeu_pd(py, _mm512_sub_pd(_mm512_loadu_pd(py), fi.y));
            _mm512_storeu_pd(pz, _mm512_sub_pd(_mm512_loadu_pd(pz), fi.z));
        }
    }
    return total;
}

double evaluate512(const ClusterAtoms& at, const ClusterTable& t, const CutoffForm& f, const ClusterRows& rows,
                   int first, int last, double* gx, double* gy, double* gz, int offset) {
    return withChoices(gx != nullptr, f, [&]<bool Gradient, bool Rdie>() {
        return clusterLoop512<Gradient, Rdie>(at, t, f, rows, first, last, gx, gy, gz, offset);
    });
}

}  // namespace

extern const ClusterKernel kClusterKernelAvx512{"avx512", evaluate512};

}  // namespace protmin
