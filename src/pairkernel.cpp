#include "pairkernel.h"

#if defined(__AVX512F__) && defined(__AVX512VL__) && defined(__AVX512DQ__)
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
        const double xi = x[i], yi = y[i], zi = z[i], qi = t.elecScale * q[i];
        const double* __restrict rowA = t.A + cls[i] * t.stride;
        const double* __restrict rowB = t.B + cls[i] * t.stride;
        double e = 0.0, fx = 0.0, fy = 0.0, fz = 0.0;
#pragma omp simd reduction(+ : e, fx, fy, fz)
        for (int j = s.first; j <= s.last; ++j) {
            const double dx = x[j] - xi, dy = y[j] - yi, dz = z[j] - zi;
            const double r2 = dx * dx + dy * dy + dz * dz;
            const double w2 = r2 != 0.0 ? 1.0 / r2 : 0.0;
            const double w6 = w2 * w2 * w2;
            const double ea = rowA[cls[j]] * w6 * w6;
            const double eb = rowB[cls[j]] * w6;
            const double ee = qi * q[j] * w2;
            e += ea - eb + ee;
            if constexpr (Gradient) {
                const double f = (-12.0 * ea + 6.0 * eb - 2.0 * ee) * w2;
                fx += f * dx, fy += f * dy, fz += f * dz;
                gx[j - offset] += f * dx;
                gy[j - offset] += f * dy;
                gz[j - offset] += f * dz;
            }
        }
        if constexpr (Gradient) {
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
    __m512d e = _mm512_fnmadd_pd(r2, w, one);
    w = _mm512_fmadd_pd(w, e, w);
    e = _mm512_fnmadd_pd(r2, w, one);
    return _mm512_maskz_fmadd_pd(keep, w, e, w);
}

// Lanes added in a fixed order (the intrinsic reduction trips a false
// uninitialised-value warning in GCC 12's headers).
inline double sum(__m512d v) {
    alignas(64) double lane[8];
    _mm512_store_pd(lane, v);
    return ((lane[0] + lane[1]) + (lane[2] + lane[3])) + ((lane[4] + lane[5]) + (lane[6] + lane[7]));
}

// Rows share each load of the j atoms (and each update of their gradient), which
// is what keeps the loop compute-bound.
template <int Rows, bool Gradient>
double vectorSegment(const PairAtoms& at, const PairTable& t, const PairSegment& s, double* gx, double* gy,
                     double* gz, int offset) {
    __m512d xi[Rows], yi[Rows], zi[Rows], qi[Rows], A0[Rows], A1[Rows], B0[Rows], B1[Rows];
    __m512d e[Rows], fx[Rows], fy[Rows], fz[Rows];
    for (int r = 0; r < Rows; ++r) {
        const int i = s.i + r;
        xi[r] = _mm512_set1_pd(at.x[i]);
        yi[r] = _mm512_set1_pd(at.y[i]);
        zi[r] = _mm512_set1_pd(at.z[i]);
        qi[r] = _mm512_set1_pd(t.elecScale * at.charge[i]);
        const double* rowA = t.A + at.cls[i] * t.stride;
        const double* rowB = t.B + at.cls[i] * t.stride;
        A0[r] = _mm512_loadu_pd(rowA);
        A1[r] = _mm512_loadu_pd(rowA + 8);
        B0[r] = _mm512_loadu_pd(rowB);
        B1[r] = _mm512_loadu_pd(rowB + 8);
        e[r] = fx[r] = fy[r] = fz[r] = _mm512_setzero_pd();
    }
    const __m512d zero = _mm512_setzero_pd();
    const __m512d m12 = _mm512_set1_pd(-12.0), p6 = _mm512_set1_pd(6.0), m2 = _mm512_set1_pd(-2.0);
    for (int j = s.first; j <= s.last; j += 8) {
        const int left = s.last - j + 1;
        const __mmask8 m = left >= 8 ? static_cast<__mmask8>(0xFF) : static_cast<__mmask8>((1u << left) - 1u);
        const __m512d xj = _mm512_maskz_loadu_pd(m, at.x + j);
        const __m512d yj = _mm512_maskz_loadu_pd(m, at.y + j);
        const __m512d zj = _mm512_maskz_loadu_pd(m, at.z + j);
        const __m512d qj = _mm512_maskz_loadu_pd(m, at.charge + j);
        const __m512i cj = _mm512_maskz_loadu_epi64(m, at.cls + j);
        __m512d gjx = zero, gjy = zero, gjz = zero;
        for (int r = 0; r < Rows; ++r) {
            const __m512d dx = _mm512_sub_pd(xj, xi[r]);
            const __m512d dy = _mm512_sub_pd(yj, yi[r]);
            const __m512d dz = _mm512_sub_pd(zj, zi[r]);
            __m512d r2 = _mm512_mul_pd(dx, dx);
            r2 = _mm512_fmadd_pd(dy, dy, r2);
            r2 = _mm512_fmadd_pd(dz, dz, r2);
            const __mmask8 keep = _mm512_mask_cmp_pd_mask(m, r2, zero, _CMP_NEQ_OQ);
            const __m512d w2 = reciprocal(r2, keep);
            const __m512d w6 = _mm512_mul_pd(_mm512_mul_pd(w2, w2), w2);
            const __m512d a = _mm512_maskz_permutex2var_pd(m, A0[r], cj, A1[r]);
            const __m512d b = _mm512_maskz_permutex2var_pd(m, B0[r], cj, B1[r]);
            const __m512d ea = _mm512_mul_pd(_mm512_mul_pd(a, w6), w6);
            const __m512d eb = _mm512_mul_pd(b, w6);
            const __m512d ee = _mm512_mul_pd(_mm512_mul_pd(qi[r], qj), w2);
            e[r] = _mm512_add_pd(e[r], _mm512_add_pd(_mm512_sub_pd(ea, eb), ee));
            if constexpr (Gradient) {
                __m512d f = _mm512_mul_pd(ea, m12);
                f = _mm512_fmadd_pd(eb, p6, f);
                f = _mm512_fmadd_pd(ee, m2, f);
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
            _mm512_mask_storeu_pd(px, m, _mm512_add_pd(_mm512_maskz_loadu_pd(m, px), gjx));
            _mm512_mask_storeu_pd(py, m, _mm512_add_pd(_mm512_maskz_loadu_pd(m, py), gjy));
            _mm512_mask_storeu_pd(pz, m, _mm512_add_pd(_mm512_maskz_loadu_pd(m, pz), gjz));
        }
    }
    double energy = 0.0;
    for (int r = 0; r < Rows; ++r) {
        energy += sum(e[r]);
        if constexpr (Gradient) {
            const int i = s.i + r - offset;
            gx[i] -= sum(fx[r]);
            gy[i] -= sum(fy[r]);
            gz[i] -= sum(fz[r]);
        }
    }
    return energy;
}

template <bool Gradient>
double segment(const PairAtoms& at, const PairTable& t, const PairSegment& s, double* gx, double* gy, double* gz,
               int offset) {
    if (!pairKernelVectorised(t.classes) || t.stride != 16)
        return portableSegment<Gradient>(at, t, s, gx, gy, gz, offset);
    if (s.rows == 4) return vectorSegment<4, Gradient>(at, t, s, gx, gy, gz, offset);
    double energy = 0.0;
    for (int r = 0; r < s.rows; ++r) {
        const PairSegment one{s.i + r, 1, s.first, s.last};
        energy += vectorSegment<1, Gradient>(at, t, one, gx, gy, gz, offset);
    }
    return energy;
}

#else

template <bool Gradient>
double segment(const PairAtoms& at, const PairTable& t, const PairSegment& s, double* gx, double* gy, double* gz,
               int offset) {
    return portableSegment<Gradient>(at, t, s, gx, gy, gz, offset);
}

#endif

}  // namespace

double pairSegmentEnergy(const PairAtoms& atoms, const PairTable& table, const PairSegment& s) {
    return segment<false>(atoms, table, s, nullptr, nullptr, nullptr, 0);
}

double pairSegmentGradient(const PairAtoms& atoms, const PairTable& table, const PairSegment& s, double* gx,
                           double* gy, double* gz, int offset) {
    return segment<true>(atoms, table, s, gx, gy, gz, offset);
}

#ifdef PROTMIN_KERNEL_AVX512
const char* pairKernelName() { return "avx512"; }
bool pairKernelVectorised(int classes) { return classes <= 16; }
#else
const char* pairKernelName() { return "portable"; }
bool pairKernelVectorised(int) { return false; }
#endif
