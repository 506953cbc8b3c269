// The AVX2 + FMA kernel: four doubles per register. AVX2 has no permute over a
// sixteen-entry table, so the coefficients come from the table's per-atom columns
// (one load per row and block of partners); without columns, or with a table of
// more classes than columns are made for, the plain loop runs instead.
#include <immintrin.h>

#include "kernels/pairkernel_common.h"
#include "kernels/simd_avx2.h"

namespace protmin {

namespace {

// Per-row constants of vectorRows, kept in memory: broadcasts come from L1 inside
// the loop, so the sixteen registers hold only what changes.
template <int Rows>
struct RowConstants {
    double x[Rows], y[Rows], z[Rows], q[Rows];
    const double* A[Rows];  // the row's coefficient column, indexed by partner atom
    const double* B[Rows];
};

inline __m256d load(const double* p, __m256i m, bool masked) {
    return masked ? _mm256_maskload_pd(p, m) : _mm256_loadu_pd(p);
}

// One block of up to four j atoms against all rows. Masked only for the last
// block of a range, where `m` marks the lanes inside it.
template <PairForm Form, int Rows, bool Gradient, bool Masked>
inline __attribute__((always_inline)) void rowsBlock(const PairAtoms& at, const RowConstants<Rows>& c, int j,
                                                     __m256i m, __m256d& e, __m256d (&fx)[Rows],
                                                     __m256d (&fy)[Rows], __m256d (&fz)[Rows], double* gx,
                                                     double* gy, double* gz, int offset) {
    const __m256d zero = _mm256_setzero_pd();
    const __m256d one = _mm256_set1_pd(1.0);
    const __m256d xj = load(at.x + j, m, Masked);
    const __m256d yj = load(at.y + j, m, Masked);
    const __m256d zj = load(at.z + j, m, Masked);
    const __m256d qj = load(at.charge + j, m, Masked);
    __m256d gjx = zero, gjy = zero, gjz = zero;
    for (int r = 0; r < Rows; ++r) {
        const __m256d dx = _mm256_sub_pd(xj, _mm256_broadcast_sd(&c.x[r]));
        const __m256d dy = _mm256_sub_pd(yj, _mm256_broadcast_sd(&c.y[r]));
        const __m256d dz = _mm256_sub_pd(zj, _mm256_broadcast_sd(&c.z[r]));
        __m256d r2 = _mm256_mul_pd(dx, dx);
        r2 = _mm256_fmadd_pd(dy, dy, r2);
        r2 = _mm256_fmadd_pd(dz, dz, r2);
        // Coincident atoms (1/0 = inf) and lanes past the range come out 0; a NaN
        // distance stays NaN, as in the reference evaluation.
        __m256d keep = _mm256_cmp_pd(r2, zero, _CMP_NEQ_UQ);
        if constexpr (Masked) keep = _mm256_and_pd(keep, _mm256_castsi256_pd(m));
        __m256d w2, w;  // w2 = 1/r2; w multiplies the charges: 1/r2 or 1/r
        if constexpr (Form == PairForm::Classic) {
            w = w2 = _mm256_and_pd(_mm256_div_pd(one, r2), keep);
        } else {
            w = _mm256_and_pd(_mm256_div_pd(one, _mm256_sqrt_pd(r2)), keep);
            w2 = _mm256_mul_pd(w, w);
        }
        const __m256d w6 = _mm256_mul_pd(_mm256_mul_pd(w2, w2), w2);
        const __m256d a = load(c.A[r] + j, m, Masked);
        const __m256d b = load(c.B[r] + j, m, Masked);
        const __m256d ee = _mm256_mul_pd(_mm256_mul_pd(_mm256_broadcast_sd(&c.q[r]), qj), w);
        if constexpr (Form == PairForm::Classic) {
            const __m256d ea = _mm256_mul_pd(_mm256_mul_pd(a, w6), w6);
            const __m256d eb = _mm256_mul_pd(b, w6);
            e = _mm256_add_pd(e, _mm256_add_pd(_mm256_sub_pd(ea, eb), ee));
            if constexpr (Gradient) {
                __m256d f = _mm256_mul_pd(ea, _mm256_set1_pd(-12.0));
                f = _mm256_fmadd_pd(eb, _mm256_set1_pd(6.0), f);
                f = _mm256_fmadd_pd(ee, _mm256_set1_pd(-2.0), f);
                f = _mm256_mul_pd(f, w2);
                fx[r] = _mm256_fmadd_pd(f, dx, fx[r]);
                fy[r] = _mm256_fmadd_pd(f, dy, fy[r]);
                fz[r] = _mm256_fmadd_pd(f, dz, fz[r]);
                gjx = _mm256_fmadd_pd(f, dx, gjx);
                gjy = _mm256_fmadd_pd(f, dy, gjy);
                gjz = _mm256_fmadd_pd(f, dz, gjz);
            }
        } else {
            // u = a w6, s = u - b: vdW energy s w6 and -12 a w12 + 6 b w6 =
            // -6 w6 (u + s), as in the AVX-512 kernel; h = -f.
            const __m256d u = _mm256_mul_pd(a, w6);
            const __m256d s = _mm256_sub_pd(u, b);
            e = _mm256_add_pd(e, _mm256_fmadd_pd(s, w6, ee));
            if constexpr (Gradient) {
                const __m256d mw = _mm256_mul_pd(w6, _mm256_add_pd(u, s));
                const __m256d h = _mm256_mul_pd(_mm256_fmadd_pd(mw, _mm256_set1_pd(6.0), ee), w2);
                fx[r] = _mm256_fnmadd_pd(h, dx, fx[r]);
                fy[r] = _mm256_fnmadd_pd(h, dy, fy[r]);
                fz[r] = _mm256_fnmadd_pd(h, dz, fz[r]);
                gjx = _mm256_fnmadd_pd(h, dx, gjx);
                gjy = _mm256_fnmadd_pd(h, dy, gjy);
                gjz = _mm256_fnmadd_pd(h, dz, gjz);
            }
        }
    }
    if constexpr (Gradient) {
        double* px = gx + (j - offset);
        double* py = gy + (j - offset);
        double* pz = gz + (j - offset);
        if constexpr (Masked) {
            _mm256_maskstore_pd(px, m, _mm256_add_pd(_mm256_maskload_pd(px, m), gjx));
            _mm256_maskstore_pd(py, m, _mm256_add_pd(_mm256_maskload_pd(py, m), gjy));
            _mm256_maskstore_pd(pz, m, _mm256_add_pd(_mm256_maskload_pd(pz, m), gjz));
        } else {
            _mm256_storeu_pd(px, _mm256_add_pd(_mm256_loadu_pd(px), gjx));
            _mm256_storeu_pd(py, _mm256_add_pd(_mm256_loadu_pd(py), gjy));
            _mm256_storeu_pd(pz, _mm256_add_pd(_mm256_loadu_pd(pz), gjz));
        }
    }
}

// Rows atoms from segs[0].i, paired with the ranges of segs[0 .. count - 1]
// (which all name the same rows), with one set of accumulators for all of them.
template <PairForm Form, int Rows, bool Gradient>
double vectorRows(const PairAtoms& at, const PairTable& t, const PairSegment* segs, std::size_t count, double* gx,
                  double* gy, double* gz, int offset) {
    const int first = segs[0].i;
    RowConstants<Rows> c;
    __m256d fx[Rows], fy[Rows], fz[Rows];
    for (int r = 0; r < Rows; ++r) {
        const int i = first + r;
        c.x[r] = at.x[i];
        c.y[r] = at.y[i];
        c.z[r] = at.z[i];
        c.q[r] = t.elecScale * at.charge[i];
        c.A[r] = t.columnA + at.cls[i] * t.columnStride;
        c.B[r] = t.columnB + at.cls[i] * t.columnStride;
        fx[r] = fy[r] = fz[r] = _mm256_setzero_pd();
    }
    const __m256i lanes = _mm256_setr_epi64x(0, 1, 2, 3);
    __m256d e = _mm256_setzero_pd();
    for (std::size_t k = 0; k < count; ++k) {
        const int last = segs[k].last;
        int j = segs[k].first;
        for (; j + 3 <= last; j += 4)
            rowsBlock<Form, Rows, Gradient, false>(at, c, j, lanes, e, fx, fy, fz, gx, gy, gz, offset);
        if (j <= last) {
            const __m256i m = _mm256_cmpgt_epi64(_mm256_set1_epi64x(last - j + 1), lanes);
            rowsBlock<Form, Rows, Gradient, true>(at, c, j, m, e, fx, fy, fz, gx, gy, gz, offset);
        }
    }
    if constexpr (Gradient) {
        for (int r = 0; r < Rows; ++r) {
            const int i = first + r - offset;
            gx[i] -= sum(fx[r]);
            gy[i] -= sum(fy[r]);
            gz[i] -= sum(fz[r]);
        }
    }
    return sum(e);
}

// Rows per pass over a tile's partners. For energy and gradient the whole tile:
// the rows' gradient sums live in memory either way (sixteen registers), and
// eight rows share each update of the partners' gradient. Energy alone keeps four
// rows' work in registers.
struct Avx2 {
    template <PairForm Form, bool Gradient>
    static double tile(const PairAtoms& at, const PairTable& t, const PairSegment& s, double* gx, double* gy,
                       double* gz, int offset) {
        constexpr int kTileRows = Gradient ? 8 : 4;
        double energy = 0.0;
        PairSegment part = s;
        part.rows = kTileRows;
        for (int r = 0; r < s.rows; r += kTileRows, part.i += kTileRows)
            energy += vectorRows<Form, kTileRows, Gradient>(at, t, &part, 1, gx, gy, gz, offset);
        return energy;
    }
    template <PairForm Form, bool Gradient>
    static double single(const PairAtoms& at, const PairTable& t, const PairSegment* segs, std::size_t count,
                         double* gx, double* gy, double* gz, int offset) {
        return vectorRows<Form, 1, Gradient>(at, t, segs, count, gx, gy, gz, offset);
    }
};

template <PairForm Form>
double energy(const PairAtoms& at, const PairTable& t, const PairSegment* segs, std::size_t count) {
    if (t.columnA == nullptr) return loopSegments<Form, false>(at, t, segs, count, nullptr, nullptr, nullptr, 0);
    return walkSegments<Avx2, Form, false>(at, t, segs, count, nullptr, nullptr, nullptr, 0);
}

template <PairForm Form>
double gradient(const PairAtoms& at, const PairTable& t, const PairSegment* segs, std::size_t count, double* gx,
                double* gy, double* gz, int offset) {
    if (t.columnA == nullptr) return loopSegments<Form, true>(at, t, segs, count, gx, gy, gz, offset);
    return walkSegments<Avx2, Form, true>(at, t, segs, count, gx, gy, gz, offset);
}

}  // namespace

extern const PairKernel kPairKernelAvx2{"avx2", energy<PairForm::Classic>, gradient<PairForm::Classic>,
                                        energy<PairForm::Coulomb>, gradient<PairForm::Coulomb>};

}  // namespace protmin
