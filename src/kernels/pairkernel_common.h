// Parts shared by the pair-kernel files (pairkernel_*.cpp), not a public header.
// Everything here has internal linkage on purpose: each kernel file compiles its
// own copy for its own instruction set, and the linker must never pick an AVX-512
// copy of a function for code that runs on a machine without it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cmath>

#include "kernels/pairkernel.h"

namespace protmin {

namespace {

enum class PairForm {
    Classic,  // qq/r^2: even powers of 1/r only
    Coulomb,  // qq/r
};

// One pair's energy and f = (dE/dr) / r from r2 and the pair's coefficients (qq
// already scaled). The division is taken on every lane (1 / 1 where atoms
// coincide) rather than behind a branch: under the default floating-point trap
// rules a guarded division keeps the loop scalar.
template <PairForm Form>
inline __attribute__((always_inline)) double pairTerms(double r2, double a, double b, double qq, double& f) {
    const bool apart = r2 != 0.0;
    if constexpr (Form == PairForm::Classic) {
        const double w2 = (apart ? 1.0 : 0.0) / (apart ? r2 : 1.0);
        const double w6 = w2 * w2 * w2;
        const double ea = a * w6 * w6;
        const double eb = b * w6;
        const double ee = qq * w2;
        f = (-12.0 * ea + 6.0 * eb - 2.0 * ee) * w2;
        return ea - eb + ee;
    } else {
        const double w = (apart ? 1.0 : 0.0) / std::sqrt(apart ? r2 : 1.0);
        const double w2 = w * w;
        const double w6 = w2 * w2 * w2;
        const double ea = a * w6 * w6;
        const double eb = b * w6;
        const double ee = qq * w;
        f = (-12.0 * ea + 6.0 * eb - ee) * w2;
        return ea - eb + ee;
    }
}

// One row at a time over its range, left to the compiler to vectorise.
template <PairForm Form, bool Gradient>
double loopSegment(const PairAtoms& at, const PairTable& t, const PairSegment& s, double* __restrict gx,
                   double* __restrict gy, double* __restrict gz, int offset) {
    const double* __restrict x = at.x;
    const double* __restrict y = at.y;
    const double* __restrict z = at.z;
    const double* __restrict q = at.charge;
    const std::int64_t* __restrict cls = at.cls;
    const bool columns = t.columnA != nullptr;
    double energy = 0.0;
    for (int r = 0; r < s.rows; ++r) {
        const int i = s.i + r;
        const double xi = x[i], yi = y[i], zi = z[i], qi = t.elecScale * q[i];
        // With columns, coefficient k of the row sits at index j (a plain load);
        // otherwise at cls[j] (a gather).
        const double* __restrict rowA = columns ? t.columnA + cls[i] * t.columnStride : t.A + cls[i] * t.stride;
        const double* __restrict rowB = columns ? t.columnB + cls[i] * t.columnStride : t.B + cls[i] * t.stride;
        const std::int64_t* __restrict index = columns ? nullptr : cls;
        double e = 0.0, fx = 0.0, fy = 0.0, fz = 0.0;
        if (columns) {
#pragma omp simd reduction(+ : e, fx, fy, fz)
            for (int j = s.first; j <= s.last; ++j) {
                const double dx = x[j] - xi, dy = y[j] - yi, dz = z[j] - zi;
                double f;
                e += pairTerms<Form>(dx * dx + dy * dy + dz * dz, rowA[j], rowB[j], qi * q[j], f);
                if constexpr (Gradient) {
                    fx += f * dx, fy += f * dy, fz += f * dz;
                    gx[j - offset] += f * dx;
                    gy[j - offset] += f * dy;
                    gz[j - offset] += f * dz;
                }
            }
        } else {
#pragma omp simd reduction(+ : e, fx, fy, fz)
            for (int j = s.first; j <= s.last; ++j) {
                const double dx = x[j] - xi, dy = y[j] - yi, dz = z[j] - zi;
                double f;
                e += pairTerms<Form>(dx * dx + dy * dy + dz * dz, rowA[index[j]], rowB[index[j]], qi * q[j], f);
                if constexpr (Gradient) {
                    fx += f * dx, fy += f * dy, fz += f * dz;
                    gx[j - offset] += f * dx;
                    gy[j - offset] += f * dy;
                    gz[j - offset] += f * dz;
                }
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

template <PairForm Form, bool Gradient>
double loopSegments(const PairAtoms& at, const PairTable& t, const PairSegment* segs, std::size_t count, double* gx,
                    double* gy, double* gz, int offset) {
    double energy = 0.0;
    for (std::size_t k = 0; k < count; ++k)
        energy += loopSegment<Form, Gradient>(at, t, segs[k], gx, gy, gz, offset);
    return energy;
}

// Hands the segments to a hand-vectorised kernel V: an eight-row tile to
// V::tile, and each atom's consecutive single-row segments (its short ranges
// between bonded partners) to one call of V::single, so they share one set of
// accumulators. Other row counts go one row at a time.
template <class V, PairForm Form, bool Gradient>
double walkSegments(const PairAtoms& at, const PairTable& t, const PairSegment* segs, std::size_t count, double* gx,
                    double* gy, double* gz, int offset) {
    double energy = 0.0;
    for (std::size_t k = 0; k < count;) {
        const PairSegment& s = segs[k];
        if (s.rows == 8) {
            energy += V::template tile<Form, Gradient>(at, t, s, gx, gy, gz, offset);
            ++k;
        } else if (s.rows == 1) {
            std::size_t n = 1;
            while (k + n < count && segs[k + n].rows == 1 && segs[k + n].i == s.i) ++n;
            energy += V::template single<Form, Gradient>(at, t, segs + k, n, gx, gy, gz, offset);
            k += n;
        } else {
            for (int r = 0; r < s.rows; ++r) {
                const PairSegment one{s.i + r, 1, s.first, s.last};
                energy += V::template single<Form, Gradient>(at, t, &one, 1, gx, gy, gz, offset);
            }
            ++k;
        }
    }
    return energy;
}

}  // namespace

}  // namespace protmin
