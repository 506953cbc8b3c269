// AVX2 with FMA: a cluster is two registers of four lanes. As in the AVX-512
// variant, the forces on a partner's eight atoms are summed together once per
// cluster pair (horizontal adds and a swap of halves), and 1/r comes from an
// estimate refined to full double precision rather than a square root and a
// divide.

// The pair's form is written in plain arithmetic shared with the other variants;
// here it is let contract into fused multiply-adds. The rounding is this file's
// own and the same on every run and thread count.
#ifdef __clang__
#pragma clang fp contract(fast)
#else
#pragma GCC optimize("fp-contract=fast")
#endif

#include <immintrin.h>

#include "kernels/clusterkernel_common.h"
#include "kernels/simd_avx2.h"

namespace protmin {

namespace {

// Lane masks for each four bits of a cluster pair's mask.
struct LaneMasks {
    alignas(32) std::int64_t lane[16][4];
    constexpr LaneMasks() : lane{} {
        for (int b = 0; b < 16; ++b)
            for (int k = 0; k < 4; ++k) lane[b][k] = ((b >> k) & 1) != 0 ? -1 : 0;
    }
};
constexpr LaneMasks kLaneMasks;

inline __m256d laneMask(unsigned nibble) {
    return _mm256_castsi256_pd(_mm256_load_si256(reinterpret_cast<const __m256i*>(kLaneMasks.lane[nibble & 15u])));
}

// 1/sqrt(s) for s in single precision's normal range (atoms closer than 1e-19 A
// give no finite energy anyway): the single-precision estimate y, |1 - s y^2| =
// |e| < 2^-10, then y (1 - e)^(-1/2) to its e^4 term, within 63/256 e^5 (about
// 2^-52 at worst).
inline __m256d reciprocalRoot(__m256d s) {
    const __m256d y = _mm256_cvtps_pd(_mm_rsqrt_ps(_mm256_cvtpd_ps(s)));
    const __m256d e = _mm256_fnmadd_pd(_mm256_mul_pd(s, y), y, _mm256_set1_pd(1.0));
    __m256d p = _mm256_fmadd_pd(_mm256_set1_pd(35.0 / 128.0), e, _mm256_set1_pd(5.0 / 16.0));
    p = _mm256_fmadd_pd(p, e, _mm256_set1_pd(3.0 / 8.0));
    p = _mm256_fmadd_pd(p, e, _mm256_set1_pd(0.5));
    return _mm256_fmadd_pd(_mm256_mul_pd(y, e), p, y);
}

// The sums of four registers, one a lane.
inline __m256d sums(__m256d a, __m256d b, __m256d c, __m256d d) {
    const __m256d ab = _mm256_hadd_pd(a, b), cd = _mm256_hadd_pd(c, d);
    return _mm256_add_pd(_mm256_permute2f128_pd(ab, cd, 0x20), _mm256_permute2f128_pd(ab, cd, 0x31));
}

struct Vec3 {
    __m256d x, y, z;
};

inline Vec3 sums(const Vec3& a, const Vec3& b, const Vec3& c, const Vec3& d) {
    return {sums(a.x, b.x, c.x, d.x), sums(a.y, b.y, c.y, d.y), sums(a.z, b.z, c.z, d.z)};
}

// Cluster i, held in registers: half h is lanes 4h .. 4h + 3.
struct ClusterI {
    __m256d x[2], y[2], z[2], q[2];
    const double* rowA;
    const double* rowB;
};

// The pairs of cluster i with partner atom j (lanes in `bits`): energy added to
// `energy`, i's force to `fi`; returns the force on j summed over i's halves.
template <bool Gradient, bool Rdie>
inline __attribute__((always_inline)) Vec3 withAtom(const ClusterAtoms& at, const ClusterI& ci, const CutoffForm& f,
                                                    int j, unsigned bits, __m256d (&energy)[2], Vec3 (&fi)[2]) {
    const __m256d xj = _mm256_set1_pd(at.x[j]), yj = _mm256_set1_pd(at.y[j]), zj = _mm256_set1_pd(at.z[j]);
    const __m256d qj = _mm256_set1_pd(at.charge[j]);
    const std::int64_t c = at.cls[j] * kW;
    Vec3 fj{};
    for (int h = 0; h < 2; ++h) {
        const __m256d dx = _mm256_sub_pd(xj, ci.x[h]);
        const __m256d dy = _mm256_sub_pd(yj, ci.y[h]);
        const __m256d dz = _mm256_sub_pd(zj, ci.z[h]);
        const __m256d s = _mm256_fmadd_pd(dz, dz, _mm256_fmadd_pd(dy, dy, _mm256_mul_pd(dx, dx)));
        const __m256d keep = _mm256_and_pd(
            laneMask(bits >> (4 * h)),
            _mm256_and_pd(_mm256_cmp_pd(s, _mm256_set1_pd(f.cutoff2), _CMP_LT_OQ),
                          _mm256_cmp_pd(s, _mm256_setzero_pd(), _CMP_GT_OQ)));
        const __m256d ss = _mm256_blendv_pd(_mm256_set1_pd(1.0), s, keep);
        __m256d g;
        const __m256d e = formTerms<Rdie>(reciprocalRoot(ss), ss, _mm256_loadu_pd(ci.rowA + c + 4 * h),
                                          _mm256_loadu_pd(ci.rowB + c + 4 * h), _mm256_mul_pd(ci.q[h], qj), f, g);
        energy[h] = _mm256_add_pd(energy[h], _mm256_and_pd(keep, e));
        if constexpr (Gradient) {
            g = _mm256_and_pd(keep, g);
            const __m256d fx = _mm256_mul_pd(g, dx), fy = _mm256_mul_pd(g, dy), fz = _mm256_mul_pd(g, dz);
            fi[h].x = _mm256_add_pd(fi[h].x, fx), fi[h].y = _mm256_add_pd(fi[h].y, fy);
            fi[h].z = _mm256_add_pd(fi[h].z, fz);
            if (h == 0)
                fj = {fx, fy, fz};
            else
                fj = {_mm256_add_pd(fj.x, fx), _mm256_add_pd(fj.y, fy), _mm256_add_pd(fj.z, fz)};
        }
    }
    return fj;
}

// Whether some pair of cluster i with the partner at bj, of those in m, lies
// within R: the list reaches past R by the buffer, and a distance pass is far
// cheaper than the pairs' terms.
inline bool anyWithin(const ClusterAtoms& at, const ClusterI& ci, const CutoffForm& f, int bj, std::uint64_t m) {
    const __m256d cut2 = _mm256_set1_pd(f.cutoff2);
    __m256d any = _mm256_setzero_pd();
    for (int l = 0; l < kW; ++l) {
        const __m256d xj = _mm256_set1_pd(at.x[bj + l]), yj = _mm256_set1_pd(at.y[bj + l]),
                      zj = _mm256_set1_pd(at.z[bj + l]);
        const unsigned bits = static_cast<unsigned>(m >> (l * kW));
        for (int h = 0; h < 2; ++h) {
            const __m256d dx = _mm256_sub_pd(xj, ci.x[h]);
            const __m256d dy = _mm256_sub_pd(yj, ci.y[h]);
            const __m256d dz = _mm256_sub_pd(zj, ci.z[h]);
            const __m256d s = _mm256_fmadd_pd(dz, dz, _mm256_fmadd_pd(dy, dy, _mm256_mul_pd(dx, dx)));
            any = _mm256_or_pd(any, _mm256_and_pd(laneMask(bits >> (4 * h)), _mm256_cmp_pd(s, cut2, _CMP_LT_OQ)));
        }
    }
    return _mm256_movemask_pd(any) != 0;
}

inline void addTo(double* p, __m256d v) { _mm256_storeu_pd(p, _mm256_add_pd(_mm256_loadu_pd(p), v)); }

template <bool Gradient, bool Rdie>
double clusterLoop256(const ClusterAtoms& at, const ClusterTable& t, const CutoffForm& f, const ClusterRows& rows,
                      int first, int last, double* gx, double* gy, double* gz, int offset) {
    std::vector<double> rowA(static_cast<std::size_t>(t.classes) * kW), rowB(rowA.size());
    double total = 0.0;
    for (int i = first; i < last; ++i) {
        const int bi = i * kW;
        clusterRows(t, at.cls + bi, rowA.data(), rowB.data());
        ClusterI ci;
        const __m256d scale = _mm256_set1_pd(f.elecScale);
        for (int h = 0; h < 2; ++h) {
            ci.x[h] = _mm256_loadu_pd(at.x + bi + 4 * h);
            ci.y[h] = _mm256_loadu_pd(at.y + bi + 4 * h);
            ci.z[h] = _mm256_loadu_pd(at.z + bi + 4 * h);
            ci.q[h] = _mm256_mul_pd(scale, _mm256_loadu_pd(at.charge + bi + 4 * h));
        }
        ci.rowA = rowA.data(), ci.rowB = rowB.data();
        const __m256d zero = _mm256_setzero_pd();
        __m256d energy[2] = {zero, zero};
        Vec3 fi[2] = {{zero, zero, zero}, {zero, zero, zero}};
        for (std::size_t e = rows.rowStart[i]; e < rows.rowStart[i + 1]; ++e) {
            const int bj = rows.partner[e] * kW;
            const std::uint64_t m = rows.mask[e];
            if (!anyWithin(at, ci, f, bj, m)) continue;
            const auto atom = [&](int l) __attribute__((always_inline)) {
                return withAtom<Gradient, Rdie>(at, ci, f, bj + l, static_cast<unsigned>(m >> (l * kW)) & 0xFFu,
                                                energy, fi);
            };
            if constexpr (Gradient) {
                const Vec3 low = sums(atom(0), atom(1), atom(2), atom(3));
                const Vec3 high = sums(atom(4), atom(5), atom(6), atom(7));
                const int o = bj - offset;
                addTo(gx + o, low.x), addTo(gy + o, low.y), addTo(gz + o, low.z);
                addTo(gx + o + 4, high.x), addTo(gy + o + 4, high.y), addTo(gz + o + 4, high.z);
            } else {
                for (int l = 0; l < kW; ++l) atom(l);
            }
        }
        total += sum(energy[0]) + sum(energy[1]);
        if constexpr (Gradient) {
            for (int h = 0; h < 2; ++h) {
                const int o = bi - offset + 4 * h;
                _mm256_storeu_pd(gx + o, _mm256_sub_pd(_mm256_loadu_pd(gx + o), fi[h].x));
                _mm256_storeu_pd(gy + o, _mm256_sub_pd(_mm256_loadu_pd(gy + o), fi[h].y));
                _mm256_storeu_pd(gz + o, _mm256_sub_pd(_mm256_loadu_pd(gz + o), fi[h].z));
            }
        }
    }
    return total;
}

double evaluate256(const ClusterAtoms& at, const ClusterTable& t, const CutoffForm& f, const ClusterRows& rows,
                   int first, int last, double* gx, double* gy, double* gz, int offset) {
    return withChoices(gx != nullptr, f, [&]<bool Gradient, bool Rdie>() {
        return clusterLoop256<Gradient, Rdie>(at, t, f, rows, first, last, gx, gy, gz, offset);
    });
}

}  // namespace

extern const ClusterKernel kClusterKernelAvx2{"avx2", evaluate256};

}  // namespace protmin
