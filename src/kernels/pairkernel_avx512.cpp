// The AVX-512 kernel: eight doubles per register, the class-table row held in two
// registers and looked up with one permute.
#include <immintrin.h>

#include "kernels/pairkernel_common.h"
#include "kernels/simd_avx512.h"

namespace protmin {

namespace {

// 1/r2 to full double precision from the 14-bit estimate. Lanes outside `keep`
// (zero distance, past the segment) come out 0.
inline __m512d reciprocal(__m512d r2, __mmask8 keep) {
    const __m512d one = _mm512_set1_pd(1.0);
    const __m512d w = _mm512_maskz_rcp14_pd(keep, r2);
    const __m512d e = _mm512_fnmadd_pd(r2, w, one);
    // w (1 + e)(1 + e^2): error e^4, with the two factors formed side by side.
    const __m512d t = _mm512_fmadd_pd(w, e, w);
    return _mm512_maskz_fmadd_pd(keep, t, _mm512_mul_pd(e, e), t);
}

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
template <PairForm Form, int Rows, bool Gradient, bool Masked>
inline __attribute__((always_inline)) void rowsBlock(const PairAtoms& at, const RowConstants<Rows>& c, int j,
                                                     __mmask8 m, __m512d& e, __m512d (&fx)[Rows],
                                                     __m512d (&fy)[Rows], __m512d (&fz)[Rows], double* gx,
                                                     double* gy, double* gz, int offset) {
    const __m512d zero = _mm512_setzero_pd();
    __m512d xj, yj, zj, qj;
    __m512i cj;
    if constexpr (Masked) {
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
        cj = _mm512_loadu_si512(at.cls + j);
    }
    __m512d gjx = zero, gjy = zero, gjz = zero;
    for (int r = 0; r < Rows; ++r) {
        const __m512d dx = _mm512_sub_pd(xj, _mm512_set1_pd(c.x[r]));
        const __m512d dy = _mm512_sub_pd(yj, _mm512_set1_pd(c.y[r]));
        const __m512d dz = _mm512_sub_pd(zj, _mm512_set1_pd(c.z[r]));
        __m512d r2 = _mm512_mul_pd(dx, dx);
        r2 = _mm512_fmadd_pd(dy, dy, r2);
        r2 = _mm512_fmadd_pd(dz, dz, r2);
        const __mmask8 keep = _mm512_mask_cmp_pd_mask(m, r2, zero, _CMP_NEQ_UQ);
        __m512d w2, w;  // w2 = 1/r2; w multiplies the charges: 1/r2 or 1/r
        if constexpr (Form == PairForm::Classic) {
            w = w2 = reciprocal(r2, keep);
        } else {
            w = reciprocalRoot(r2, keep);
            w2 = _mm512_mul_pd(w, w);
        }
        const __m512d w6 = _mm512_mul_pd(_mm512_mul_pd(w2, w2), w2);
        // Lanes outside the range have w2 = 0, so their coefficients do not matter.
        const __m512d a = _mm512_permutex2var_pd(_mm512_loadu_pd(c.A[r]), cj, _mm512_loadu_pd(c.A[r] + 8));
        const __m512d b = _mm512_permutex2var_pd(_mm512_loadu_pd(c.B[r]), cj, _mm512_loadu_pd(c.B[r] + 8));
        const __m512d ee = _mm512_mul_pd(_mm512_mul_pd(_mm512_set1_pd(c.q[r]), qj), w);
        if constexpr (Form == PairForm::Classic) {
            const __m512d ea = _mm512_mul_pd(_mm512_mul_pd(a, w6), w6);
            const __m512d eb = _mm512_mul_pd(b, w6);
            e = _mm512_add_pd(e, _mm512_add_pd(_mm512_sub_pd(ea, eb), ee));
            if constexpr (Gradient) {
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
        } else {
            // With u = a w6 and s = u - b: vdW energy s w6, and
            // -12 a w12 + 6 b w6 = -6 w6 (u + s): two operations fewer than
            // forming both powers' terms apart. The force h w2 enters with its sign
            // folded into the accumulation (fnmadd).
            const __m512d u = _mm512_mul_pd(a, w6);
            const __m512d s = _mm512_sub_pd(u, b);
            e = _mm512_add_pd(e, _mm512_fmadd_pd(s, w6, ee));
            if constexpr (Gradient) {
                const __m512d m = _mm512_mul_pd(w6, _mm512_add_pd(u, s));
                const __m512d h = _mm512_mul_pd(_mm512_fmadd_pd(m, _mm512_set1_pd(6.0), ee), w2);  // -f
                fx[r] = _mm512_fnmadd_pd(h, dx, fx[r]);
                fy[r] = _mm512_fnmadd_pd(h, dy, fy[r]);
                fz[r] = _mm512_fnmadd_pd(h, dz, fz[r]);
                gjx = _mm512_fnmadd_pd(h, dx, gjx);
                gjy = _mm512_fnmadd_pd(h, dy, gjy);
                gjz = _mm512_fnmadd_pd(h, dz, gjz);
            }
        }
    }
    if constexpr (Gradient) {
        double* px = gx + (j - offset);
        double* py = gy + (j - offset);
        double* pz = gz + (j - offset);
        if constexpr (Masked) {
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
template <PairForm Form, int Rows, bool Gradient>
double vectorRows(const PairAtoms& at, const PairTable& t, const PairSegment* segs, std::size_t count, double* gx,
                  double* gy, double* gz, int offset) {
    const int first = segs[0].i;
    RowConstants<Rows> c;
    __m512d fx[Rows], fy[Rows], fz[Rows];
    for (int r = 0; r < Rows; ++r) {
        const int i = first + r;
        c.x[r] = at.x[i];
        c.y[r] = at.y[i];
        c.z[r] = at.z[i];
        c.q[r] = t.elecScale * at.charge[i];
        c.A[r] = t.A + at.cls[i] * t.stride;
        c.B[r] = t.B + at.cls[i] * t.stride;
        fx[r] = fy[r] = fz[r] = _mm512_setzero_pd();
    }
    __m512d e = _mm512_setzero_pd();
    for (std::size_t k = 0; k < count; ++k) {
        const int last = segs[k].last;
        int j = segs[k].first;
        for (; j + 7 <= last; j += 8)
            rowsBlock<Form, Rows, Gradient, false>(at, c, j, 0xFF, e, fx, fy, fz, gx, gy, gz, offset);
        if (j <= last) {
            const __mmask8 m = static_cast<__mmask8>((1u << (last - j + 1)) - 1u);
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

struct Avx512 {
    template <PairForm Form, bool Gradient>
    static double tile(const PairAtoms& at, const PairTable& t, const PairSegment& s, double* gx, double* gy,
                       double* gz, int offset) {
        // Four rows a pass: eight rows' gradient sums (24 registers) crowd the 32
        // registers, and energy alone measured best at four rows as well.
        PairSegment half = s;
        half.rows = 4;
        double e = vectorRows<Form, 4, Gradient>(at, t, &half, 1, gx, gy, gz, offset);
        half.i += 4;
        return e + vectorRows<Form, 4, Gradient>(at, t, &half, 1, gx, gy, gz, offset);
    }
    template <PairForm Form, bool Gradient>
    static double single(const PairAtoms& at, const PairTable& t, const PairSegment* segs, std::size_t count,
                         double* gx, double* gy, double* gz, int offset) {
        return vectorRows<Form, 1, Gradient>(at, t, segs, count, gx, gy, gz, offset);
    }
};

// The table lookup holds kPairLookupClasses classes in two registers.
bool fits(const PairTable& t) { return t.classes <= kPairLookupClasses && t.stride == kPairLookupClasses; }

template <PairForm Form>
double energy(const PairAtoms& at, const PairTable& t, const PairSegment* segs, std::size_t count) {
    if (!fits(t)) return loopSegments<Form, false>(at, t, segs, count, nullptr, nullptr, nullptr, 0);
    return walkSegments<Avx512, Form, false>(at, t, segs, count, nullptr, nullptr, nullptr, 0);
}

template <PairForm Form>
double gradient(const PairAtoms& at, const PairTable& t, const PairSegment* segs, std::size_t count, double* gx,
                double* gy, double* gz, int offset) {
    if (!fits(t)) return loopSegments<Form, true>(at, t, segs, count, gx, gy, gz, offset);
    return walkSegments<Avx512, Form, true>(at, t, segs, count, gx, gy, gz, offset);
}

}  // namespace

extern const PairKernel kPairKernelAvx512{"avx512", energy<PairForm::Classic>, gradient<PairForm::Classic>,
                                          energy<PairForm::Coulomb>, gradient<PairForm::Coulomb>};

}  // namespace protmin
