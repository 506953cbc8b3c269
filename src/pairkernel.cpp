/*
 * Sums the non-bonded pair energy of a list of segments and, in the gradient variant, adds each
 * pair's derivative into gx/gy/gz at index atom - offset. segments<Gradient> picks the path. When
 * the build has the AVX-512 kernels and the class table has at most 16 classes with stride 16, it
 * groups segments into vectorRows calls, and rowsBlock handles eight j atoms per step. Otherwise
 * each segment goes through portableSegment. In both paths each pair adds f·d to atom j at once,
 * while atom i's opposite share is summed over its row and subtracted once at the end.
 */
#include "pairkernel.h"

#include <cstddef>

#if defined(__AVX512F__) && defined(__AVX512VL__) && defined(__AVX512DQ__)
// Defined only when the compiler targets all three AVX-512 subsets; it selects the vector kernels
// and their pairKernelName and pairKernelVectorised.
#define PROTMIN_KERNEL_AVX512 1
#include <immintrin.h>
#endif

namespace {

// The portable loop, also the vector kernels' fallback for large class tables.
template <bool Gradient>
double portableSegment(const PairAtoms& at, const PairTable& t, const PairSegment& s, double* __restrict gx,
                       double* __restrict gy, double* __restrict gz, int offset) {
    const double* __restrict x = at.x;
    const double* __restrict y = at.y;
    const double* __restrict z = at.z;
    const double* __restrict q = at.charge;
    const std::int64_t* __restrict cls = at.cls;
    double energy = 0.0;
    for (int r = 0; r < s.rows; ++r) {
        const int i = s.i + r;
        // The row charge is scaled once here, so ee below is elecScale·qi·qj/r2.
        const double xi = x[i], yi = y[i], zi = z[i], qi = t.elecScale * q[i];
        // cls[i] picks this row's slice of the class-pair table, and rowA[cls[j]] below is then
        // the coefficient for the class pair (ci, cj).
        const double* __restrict rowA = t.A + cls[i] * t.stride;
        const double* __restrict rowB = t.B + cls[i] * t.stride;
        double e = 0.0, fx = 0.0, fy = 0.0, fz = 0.0;
#pragma omp simd reduction(+ : e, fx, fy, fz)
        // The j range is inclusive at both ends.
        for (int j = s.first; j <= s.last; ++j) {
            const double dx = x[j] - xi, dy = y[j] - yi, dz = z[j] - zi;
            const double r2 = dx * dx + dy * dy + dz * dz;
            // A zero distance gives w2 = 0, so all three terms and the force vanish for that pair
            // instead of becoming infinite.
            const double w2 = r2 != 0.0 ? 1.0 / r2 : 0.0;
            const double w6 = w2 * w2 * w2;
            const double ea = rowA[cls[j]] * w6 * w6;
            const double eb = rowB[cls[j]] * w6;
            const double ee = qi * q[j] * w2;
            e += ea - eb + ee;
            if constexpr (Gradient) {
                // f·dx is dE/dxj. With w2 = 1/r2, d(r2^-6)/dxj = -12·r2^-6·w2·dx, and the -B and
                // charge terms give +6 and -2 the same way. Example: dx = 1, r2 = 1, A = 1, B = q
                // = 0 gives ea = 1 and f = -12, so gx[j] gets -12 and gx[i] gets +12.
                const double f = (-12.0 * ea + 6.0 * eb - 2.0 * ee) * w2;
                fx += f * dx, fy += f * dy, fz += f * dz;
                gx[j - offset] += f * dx;
                gy[j - offset] += f * dy;
                gz[j - offset] += f * dz;
            }
        }
        if constexpr (Gradient) {
            // Atom i's derivative is the negative of the sum over its pairs, applied once per row
            // instead of once per pair.
            gx[i - offset] -= fx;
            gy[i - offset] -= fy;
            gz[i - offset] -= fz;
        }
        energy += e;
    }
    return energy;
}

#ifdef PROTMIN_KERNEL_AVX512

// 1/r2 to full double precision: the 14-bit estimate and two Newton steps. Lanes
// outside `keep` (zero distance, past the segment) come out 0.
inline __m512d reciprocal(__m512d r2, __mmask8 keep) {
    const __m512d one = _mm512_set1_pd(1.0);
    __m512d w = _mm512_maskz_rcp14_pd(keep, r2);
    // e is the relative error 1 - r2·w. The update w + w·e roughly squares it, from 2^-14 to 2^-28
    // and then below 2^-53.
    __m512d e = _mm512_fnmadd_pd(r2, w, one);
    w = _mm512_fmadd_pd(w, e, w);
    e = _mm512_fnmadd_pd(r2, w, one);
    // The second update also zeroes the lanes outside keep, so those lanes never carry the
    // reciprocal of a zero or an unloaded r2.
    return _mm512_maskz_fmadd_pd(keep, w, e, w);
}

// Lanes added in a fixed order (the intrinsic reduction trips a false
// uninitialised-value warning in GCC 12's headers).
inline double sum(__m512d v) {
    alignas(64) double lane[8];
    _mm512_store_pd(lane, v);
    // A pairwise tree over the eight lanes, so a given vector always sums to the same double.
    return ((lane[0] + lane[1]) + (lane[2] + lane[3])) + ((lane[4] + lane[5]) + (lane[6] + lane[7]));
}

// Rows share each load of the j atoms (and each update of their gradient), which
// is what keeps the loop compute-bound.
// Per-row constants of vectorRows, kept in memory: broadcasts and table loads
// come from L1 inside the loop, so the registers hold only what changes.
template <int Rows>
struct RowConstants {
    double x[Rows], y[Rows], z[Rows], q[Rows];
    const double* A[Rows];
    const double* B[Rows];
};

// One block of up to eight j atoms against all rows. Masked only for the last
// block of a range, where `m` marks the atoms inside it.
template <int Rows, bool Gradient, bool Masked>
inline __attribute__((always_inline)) void rowsBlock(const PairAtoms& at, const RowConstants<Rows>& c, int j,
                                                     __mmask8 m, __m512d& e, __m512d (&fx)[Rows],
                                                     __m512d (&fy)[Rows], __m512d (&fz)[Rows], double* gx,
                                                     double* gy, double* gz, int offset) {
    const __m512d zero = _mm512_setzero_pd();
    __m512d xj, yj, zj, qj;
    __m512i cj;
    if constexpr (Masked) {
        // Masked loads zero the lanes past the range, so those lanes read class 0, a valid table
        // index, and coordinate 0.
        xj = _mm512_maskz_loadu_pd(m, at.x + j);
        yj = _mm512_maskz_loadu_pd(m, at.y + j);
        zj = _mm512_maskz_loadu_pd(m, at.z + j);
        qj = _mm512_maskz_loadu_pd(m, at.charge + j);
        cj = _mm512_maskz_loadu_epi64(m, at.cls + j);
    } else {
        xj = _mm512_loadu_pd(at.x + j);
        yj = _mm512_loadu_pd(at.y + j);
        zj = _mm512_loadu_pd(at.z + j);
        qj = _mm512_loadu_pd(at.charge + j);
        // The classes are loaded as 64-bit integers so they can serve directly as the permute
        // indices below.
        cj = _mm512_loadu_si512(at.cls + j);
    }
    // The j-side gradient is collected over all rows in registers, so each gradient entry of the
    // block is read and written once rather than once per row.
    __m512d gjx = zero, gjy = zero, gjz = zero;
    for (int r = 0; r < Rows; ++r) {
        const __m512d dx = _mm512_sub_pd(xj, _mm512_set1_pd(c.x[r]));
        const __m512d dy = _mm512_sub_pd(yj, _mm512_set1_pd(c.y[r]));
        const __m512d dz = _mm512_sub_pd(zj, _mm512_set1_pd(c.z[r]));
        __m512d r2 = _mm512_mul_pd(dx, dx);
        r2 = _mm512_fmadd_pd(dy, dy, r2);
        r2 = _mm512_fmadd_pd(dz, dz, r2);
        // A lane is kept only when it lies in m and r2 compares ordered-unequal to zero, which
        // matches the portable loop's r2 != 0.0 test.
        const __mmask8 keep = _mm512_mask_cmp_pd_mask(m, r2, zero, _CMP_NEQ_OQ);
        const __m512d w2 = reciprocal(r2, keep);
        const __m512d w6 = _mm512_mul_pd(_mm512_mul_pd(w2, w2), w2);
        // Lanes outside the range have w2 = 0, so their coefficients do not matter.
        const __m512d a = _mm512_permutex2var_pd(_mm512_loadu_pd(c.A[r]), cj, _mm512_loadu_pd(c.A[r] + 8));
        const __m512d b = _mm512_permutex2var_pd(_mm512_loadu_pd(c.B[r]), cj, _mm512_loadu_pd(c.B[r] + 8));
        const __m512d ea = _mm512_mul_pd(_mm512_mul_pd(a, w6), w6);
        const __m512d eb = _mm512_mul_pd(b, w6);
        const __m512d ee = _mm512_mul_pd(_mm512_mul_pd(_mm512_set1_pd(c.q[r]), qj), w2);
        e = _mm512_add_pd(e, _mm512_add_pd(_mm512_sub_pd(ea, eb), ee));
        if constexpr (Gradient) {
            // The same f as in the portable loop: (-12·ea + 6·eb - 2·ee)·w2.
            __m512d f = _mm512_mul_pd(ea, _mm512_set1_pd(-12.0));
            f = _mm512_fmadd_pd(eb, _mm512_set1_pd(6.0), f);
            f = _mm512_fmadd_pd(ee, _mm512_set1_pd(-2.0), f);
            f = _mm512_mul_pd(f, w2);
            fx[r] = _mm512_fmadd_pd(f, dx, fx[r]);
            fy[r] = _mm512_fmadd_pd(f, dy, fy[r]);
            fz[r] = _mm512_fmadd_pd(f, dz, fz[r]);
            gjx = _mm512_fmadd_pd(f, dx, gjx);
            gjy = _mm512_fmadd_pd(f, dy, gjy);
            gjz = _mm512_fmadd_pd(f, dz, gjz);
        }
    }
    if constexpr (Gradient) {
        double* px = gx + (j - offset);
        double* py = gy + (j - offset);
        double* pz = gz + (j - offset);
        if constexpr (Masked) {
            // A masked read-modify-write touches only the lanes in m, so entries past the range's
            // last atom stay unchanged.
            _mm512_mask_storeu_pd(px, m, _mm512_add_pd(_mm512_maskz_loadu_pd(m, px), gjx));
            _mm512_mask_storeu_pd(py, m, _mm512_add_pd(_mm512_maskz_loadu_pd(m, py), gjy));
            _mm512_mask_storeu_pd(pz, m, _mm512_add_pd(_mm512_maskz_loadu_pd(m, pz), gjz));
        } else {
            _mm512_storeu_pd(px, _mm512_add_pd(_mm512_loadu_pd(px), gjx));
            _mm512_storeu_pd(py, _mm512_add_pd(_mm512_loadu_pd(py), gjy));
            _mm512_storeu_pd(pz, _mm512_add_pd(_mm512_loadu_pd(pz), gjz));
        }
    }
}

// Rows atoms from segs[0].i, paired with the ranges of segs[0 .. count - 1]
// (which all name the same rows), with one set of accumulators for all of them.
// Rows share each load of the j atoms and each update of their gradient, which
// keeps the loop compute-bound.
template <int Rows, bool Gradient>
double vectorRows(const PairAtoms& at, const PairTable& t, const PairSegment* segs, std::size_t count, double* gx,
                  double* gy, double* gz, int offset) {
    // Every segment in segs[0 .. count - 1] is paired with the same Rows atoms from segs[0].i; the
    // rows fields of those segments are not read.
    const int first = segs[0].i;
    RowConstants<Rows> c;
    __m512d fx[Rows], fy[Rows], fz[Rows];
    for (int r = 0; r < Rows; ++r) {
        const int i = first + r;
        c.x[r] = at.x[i];
        c.y[r] = at.y[i];
        c.z[r] = at.z[i];
        // The charge is pre-scaled as in the portable loop.
        c.q[r] = t.elecScale * at.charge[i];
        c.A[r] = t.A + at.cls[i] * t.stride;
        c.B[r] = t.B + at.cls[i] * t.stride;
        // The row accumulators persist across all segments and blocks and are reduced once at the
        // end.
        fx[r] = fy[r] = fz[r] = _mm512_setzero_pd();
    }
    __m512d e = _mm512_setzero_pd();
    for (std::size_t k = 0; k < count; ++k) {
        const int last = segs[k].last;
        int j = segs[k].first;
        // Full blocks only while all eight lanes fit. Example: first 10, last 28 gives blocks at
        // 10 and 18, then a tail at 26.
        for (; j + 7 <= last; j += 8)
            rowsBlock<Rows, Gradient, false>(at, c, j, 0xFF, e, fx, fy, fz, gx, gy, gz, offset);
        if (j <= last) {
            // last - j + 1 is between 1 and 7 here. In the example it is 3, so m = 0b111 for atoms
            // 26 to 28.
            const __mmask8 m = static_cast<__mmask8>((1u << (last - j + 1)) - 1u);
            rowsBlock<Rows, Gradient, true>(at, c, j, m, e, fx, fy, fz, gx, gy, gz, offset);
        }
    }
    if constexpr (Gradient) {
        for (int r = 0; r < Rows; ++r) {
            const int i = first + r - offset;
            // Each row's derivative is subtracted after all of its ranges, as in the portable
            // loop.
            gx[i] -= sum(fx[r]);
            gy[i] -= sum(fy[r]);
            gz[i] -= sum(fz[r]);
        }
    }
    return sum(e);
}

template <bool Gradient>
double segments(const PairAtoms& at, const PairTable& t, const PairSegment* segs, std::size_t count, double* gx,
                double* gy, double* gz, int offset) {
    double energy = 0.0;
    // The lane permute needs 16-entry table rows, so any other table goes through the portable
    // loop for every segment.
    if (!pairKernelVectorised(t.classes) || t.stride != 16) {
        for (std::size_t k = 0; k < count; ++k) energy += portableSegment<Gradient>(at, t, segs[k], gx, gy, gz, offset);
        return energy;
    }
    for (std::size_t k = 0; k < count;) {
        const PairSegment& s = segs[k];
        if (s.rows == 8) {
            if constexpr (Gradient) {
                // With the gradient, all eight rows share each load and gradient update of the j
                // atoms.
                energy += vectorRows<8, true>(at, t, segs + k, 1, gx, gy, gz, offset);
            } else {
                // Energy alone runs best four rows at a time.
                PairSegment half = s;
                half.rows = 4;
                energy += vectorRows<4, false>(at, t, &half, 1, gx, gy, gz, offset);
                // The second half pairs rows i + 4 to i + 7 with the same j range.
                half.i += 4;
                energy += vectorRows<4, false>(at, t, &half, 1, gx, gy, gz, offset);
            }
            ++k;
        } else if (s.rows == 6) {
            // An atom's short ranges (between its bonded partners) share one pass.
            std::size_t n = 1;
            while (k + n < count && segs[k + n].rows == 1 && segs[k + n].i == s.i) ++n;
            energy += vectorRows<1, Gradient>(at, t, segs + k, n, gx, gy, gz, offset);
            k += n;
        } else {
            for (int r = 0; r < s.rows; ++r) {
                // Aggregate order is i, rows, first, last: row s.i + r on its own against the same
                // range.
                const PairSegment one{s.i + r, 1, s.first, s.last};
                energy += vectorRows<1, Gradient>(at, t, &one, 1, gx, gy, gz, offset);
            }
            ++k;
        }
    }
    return energy;
}

#else

template <bool Gradient>
double segments(const PairAtoms& at, const PairTable& t, const PairSegment* segs, std::size_t count, double* gx,
                double* gy, double* gz, int offset) {
    double energy = 0.0;
    // Without the vector kernels, every segment goes through the portable loop in order.
    for (std::size_t k = 0; k < count; ++k) energy += portableSegment<Gradient>(at, t, segs[k], gx, gy, gz, offset);
    return energy;
}

#endif

}  // namespace

double pairSegmentEnergy(const PairAtoms& atoms, const PairTable& table, const PairSegment* s, std::size_t count) {
    // The gradient arrays are null, but the false instantiation never touches them.
    return segments<false>(atoms, table, s, count, nullptr, nullptr, nullptr, 0);
}

double pairSegmentGradient(const PairAtoms& atoms, const PairTable& table, const PairSegment* s, std::size_t count,
                           double* gx, double* gy, double* gz, int offset) {
    return segments<true>(atoms, table, s, count, gx, gy, gz, offset);
}

#ifdef PROTMIN_KERNEL_AVX512
const char* pairKernelName() { return "avx512"; }
// Matches the sixteen-entry table the lane permute can address.
bool pairKernelVectorised(int classes) { return classes <= 16; }
#else
// Reports the instruction set the compiler targeted for the portable loop.
const char* pairKernelName() {
#if defined(__AVX2__)
    return "portable (compiled for AVX2)";
#else
    return "portable";
#endif
}
bool pairKernelVectorised(int) { return false; }
#endif
