// The cluster-pair loop shared by the cluster-kernel files (clusterkernel_*.cpp),
// not a public header. Internal linkage on purpose, as in pairkernel_common.h:
// each kernel file compiles its own copy for its own instruction set.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "kernels/clusterkernel.h"

namespace protmin {

namespace {

constexpr int kW = kClusterSize;

// The pair's form at r^2 = s, rinv = 1/r: returns the energy and sets g =
// (dE/dr) / r. Written once for every variant: T is double in the lane loop and
// a register of doubles (vector-extension arithmetic) in the intrinsic kernels, so
// that a change of form is made here alone.
template <bool Rdie, class T>
inline __attribute__((always_inline)) T formTerms(T rinv, T s, T A, T B, T cq, const CutoffForm& f, T& g) {
    const T r = s * rinv;
    const T rinv2 = rinv * rinv;
    const T rinv6 = rinv2 * rinv2 * rinv2;
    const T a6 = A * rinv6;
    const T v = (a6 - B) * rinv6;
    const T dv = (6.0 * B - 12.0 * a6) * (rinv6 * rinv2);
    const T t0 = (r - f.switchStart) * f.switchScale;
    const T t = t0 > 0.0 ? t0 : T{};
    const T u = t - t * t;
    const T sw = 1.0 - t * t * t * (10.0 + t * (-15.0 + 6.0 * t));
    const T dsw = (-30.0 * f.switchScale) * (u * u) * rinv;  // (dS/dr) / r
    T el, fel;
    if constexpr (Rdie) {
        el = cq * (rinv2 + f.krf * s - f.crf);
        fel = cq * (-2.0 * rinv2 * rinv2 + 2.0 * f.krf);
    } else {
        // Plain Coulomb shifted below Rs; over [Rs, R] the force switched off and
        // its integral as the energy (cutoff_pairs.cpp, cutoffForm).
        const T one = T{} + 1.0;
        const T w = f.radius - r, p = w * (f.radius + r) * f.tailSwitch;
        const T tailEnergy = w * w * w * (f.tail[0] + w * (f.tail[1] + w * (f.tail[2] + w * f.tail[3]))) * rinv;
        const auto tail = r > f.switchStart;
        el = cq * (tail ? tailEnergy : rinv - f.crf);
        fel = -cq * (tail ? p * p * (3.0 - 2.0 * p) : one) * rinv * rinv2;
    }
    g = dv * sw + v * dsw + fel;
    return v * sw + el;
}

// One atom j against the kClusterSize atoms of cluster i, lanes k whose bit is
// set in `bits`; the lane loop is what the compiler turns into vectors. Lanes
// out of range or masked take s = 1 and are zeroed, never branched around.
template <bool Gradient, bool Rdie>
inline __attribute__((always_inline)) void clusterLanes(const double* __restrict xi, const double* __restrict yi,
                                                        const double* __restrict zi, const double* __restrict qi,
                                                        const double* __restrict Aj, const double* __restrict Bj,
                                                        double xj, double yj, double zj, double qj, unsigned bits,
                                                        const CutoffForm& f, double* __restrict energy,
                                                        double* __restrict gix, double* __restrict giy,
                                                        double* __restrict giz, double& gjx, double& gjy,
                                                        double& gjz) {
    const double cut2 = f.cutoff2;
    double fx = 0.0, fy = 0.0, fz = 0.0;
#pragma omp simd reduction(+ : fx, fy, fz)
    for (int k = 0; k < kW; ++k) {
        const double dx = xj - xi[k], dy = yj - yi[k], dz = zj - zi[k];
        const double s = dx * dx + dy * dy + dz * dz;
        const bool in = (((bits >> k) & 1u) != 0) & (s < cut2) & (s > 0.0);  // no branches: the loop stays vector
        const double ss = in ? s : 1.0;
        double g;
        const double e = formTerms<Rdie>(1.0 / std::sqrt(ss), ss, Aj[k], Bj[k], qi[k] * qj, f, g);
        energy[k] += in ? e : 0.0;
        if constexpr (Gradient) {
            const double gg = in ? g : 0.0;
            gix[k] -= gg * dx, giy[k] -= gg * dy, giz[k] -= gg * dz;
            fx += gg * dx, fy += gg * dy, fz += gg * dz;
        }
    }
    gjx += fx, gjy += fy, gjz += fz;
}

// Cluster i's coefficients with every class, lane by lane (row c holds lane k's
// with class c at c kW + k): one plain load per partner atom in place of a gather.
inline void clusterRows(const ClusterTable& t, const std::int64_t* cls, double* rowA, double* rowB) {
    for (int c = 0; c < t.classes; ++c)
        for (int k = 0; k < kW; ++k) {
            const std::size_t at = static_cast<std::size_t>(cls[k]) * t.stride + c;
            rowA[c * kW + k] = t.A[at];
            rowB[c * kW + k] = t.B[at];
        }
}

// Whether some pair of cluster i with a partner's atoms (xj, yj, zj), of those
// in m, lies within R. The list reaches past R by the buffer: a good share of
// cluster pairs have no pair within R, and this pass is far cheaper than the
// pairs' terms.
inline __attribute__((always_inline)) bool anyWithin(const double* __restrict xi, const double* __restrict yi,
                                                     const double* __restrict zi, const double* __restrict xj,
                                                     const double* __restrict yj, const double* __restrict zj,
                                                     std::uint64_t m, double cut2) {
    int near = 0;
    for (int l = 0; l < kW; ++l) {
        const unsigned bits = static_cast<unsigned>(m >> (l * kW)) & 0xFFu;
#pragma omp simd reduction(| : near)
        for (int k = 0; k < kW; ++k) {
            const double dx = xj[l] - xi[k], dy = yj[l] - yi[k], dz = zj[l] - zi[k];
            near |= (((bits >> k) & 1u) != 0 && dx * dx + dy * dy + dz * dz < cut2) ? 1 : 0;
        }
    }
    return near != 0;
}

template <bool Gradient, bool Rdie>
double clusterLoop(const ClusterAtoms& at, const ClusterTable& t, const CutoffForm& f, const ClusterRows& rows,
                   int first, int last, double* gx, double* gy, double* gz, int offset) {
    const double* __restrict x = at.x;
    const double* __restrict y = at.y;
    const double* __restrict z = at.z;
    const double* __restrict q = at.charge;
    const std::int64_t* __restrict cls = at.cls;
    std::vector<double> rowA(static_cast<std::size_t>(t.classes) * kW), rowB(rowA.size());
    double total = 0.0;
    for (int i = first; i < last; ++i) {
        const int bi = i * kW;
        alignas(64) double xi[kW], yi[kW], zi[kW], qi[kW], energy[kW] = {}, gix[kW] = {}, giy[kW] = {},
                                                                    giz[kW] = {};
        for (int k = 0; k < kW; ++k)
            xi[k] = x[bi + k], yi[k] = y[bi + k], zi[k] = z[bi + k], qi[k] = f.elecScale * q[bi + k];
        clusterRows(t, cls + bi, rowA.data(), rowB.data());
        for (std::size_t e = rows.rowStart[i]; e < rows.rowStart[i + 1]; ++e) {
            const int bj = rows.partner[e] * kW;
            const std::uint64_t m = rows.mask[e];
            if (!anyWithin(xi, yi, zi, x + bj, y + bj, z + bj, m, f.cutoff2)) continue;
            for (int l = 0; l < kW; ++l) {
                const unsigned bits = static_cast<unsigned>(m >> (l * kW)) & 0xFFu;
                if (bits == 0) continue;
                const int j = bj + l;
                const double* Aj = rowA.data() + cls[j] * kW;
                const double* Bj = rowB.data() + cls[j] * kW;
                double gjx = 0.0, gjy = 0.0, gjz = 0.0;
                clusterLanes<Gradient, Rdie>(xi, yi, zi, qi, Aj, Bj, x[j], y[j], z[j], q[j], bits, f, energy, gix,
                                             giy, giz, gjx, gjy, gjz);
                if constexpr (Gradient) gx[j - offset] += gjx, gy[j - offset] += gjy, gz[j - offset] += gjz;
            }
        }
        for (int k = 0; k < kW; ++k) {
            total += energy[k];
            if constexpr (Gradient)
                gx[bi + k - offset] += gix[k], gy[bi + k - offset] += giy[k], gz[bi + k - offset] += giz[k];
        }
    }
    return total;
}

// loop.template operator()<Gradient, Rdie>() for a call's choices: every variant's
// loop is built for each of the four.
template <class Loop>
inline double withChoices(bool gradient, const CutoffForm& f, const Loop& loop) {
    if (!gradient)
        return f.distanceDependent ? loop.template operator()<false, true>() : loop.template operator()<false, false>();
    return f.distanceDependent ? loop.template operator()<true, true>() : loop.template operator()<true, false>();
}

inline double clusterEvaluate(const ClusterAtoms& at, const ClusterTable& t, const CutoffForm& f,
                              const ClusterRows& rows, int first, int last, double* gx, double* gy, double* gz,
                              int offset) {
    return withChoices(gx != nullptr, f, [&]<bool Gradient, bool Rdie>() {
        return clusterLoop<Gradient, Rdie>(at, t, f, rows, first, last, gx, gy, gz, offset);
    });
}

}  // namespace

}  // namespace protmin
