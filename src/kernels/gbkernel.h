// Kernels for the generalized-Born pair loops (forcefield/gb_obc.cpp): the Born
// radii's descreening sums, the pair energy with its derivatives by the Born
// radii and by the coordinates, and the chain rule through the Born radii. Each
// visits every unordered pair once, rows i against partners j > i. One variant per
// instruction set (AVX-512, AVX2 + FMA, the SSE2 baseline), each in its own file
// built with its own flags, like the pair kernels; the variant in use is the one
// with the active pair kernel's name (pairkernel.h), so PROTMIN_KERNEL and
// selectPairKernel choose both.
//
// Why they are faster than the plain loops, and how exact they stay:
//  - The descreening integral needs a logarithm per ordered pair. Beyond a
//    distance at which every partner's descreening sphere is small against the
//    distance (s / r <= kGbFarRatio, and the sphere wholly outside the atom), the
//    closed form equals (1/r) sum_k k/(2k+1) (s/r)^(2k+1); the kernels take that
//    series there, cut where the next term is below 2^-53 of the first, which is
//    more exact than the closed form, whose terms cancel to (s/r)^2 of their size.
//    A block of partners with any pair nearer takes the closed form on all lanes.
//  - The closed form's logarithm and the pair energy's exponential are the
//    kernels' own vector functions (argument reduction to a small interval, then
//    a series whose cut-off error is below 2^-56 relative): within a few units in
//    the last place.
// So every variant stays within about 1e-13 of the plain loops on proteins; the
// variants differ from each other in the last bits only.
//
// This header is included by the kernel files: it must hold plain data and
// declarations only, nothing the compiler could emit as shared (inline) code.
#pragma once

#include <cstddef>

namespace protmin {

// Per-atom arrays hold this many inert atoms past the last real one, so that a
// row's last block of partners needs no mask: far away (coordinates kGbFarAway),
// no charge, a descreening sphere of radius 0, Born radius 1, chain factor 0.
constexpr int kGbPad = 8;
constexpr double kGbFarAway = 1e30;
// The series is taken for pairs whose partner's sphere radius is at most this
// fraction of the distance (see above); farDistance2 follows from it.
constexpr double kGbFarRatio = 0.15;

struct GbKernelAtoms {
    int n = 0;                 // real atoms; arrays hold n + kGbPad
    const double* x = nullptr;
    const double* y = nullptr;
    const double* z = nullptr;
    const double* rho = nullptr;     // offset radius
    const double* invRho = nullptr;  // 1 / rho
    const double* s = nullptr;       // descreening sphere's radius
    const double* s2 = nullptr;      // s^2
    const double* s3 = nullptr;      // s^3
    // Pairs at least this far apart (squared) may take the series: every pair
    // beyond it has s_j / r <= kGbFarRatio and r > rho_i + s_j both ways.
    double farDistance2 = 0.0;
};

// One instruction set's GB kernels. Each covers rows [lo, hi) against their
// partners j > i, and adds per-atom results into arrays indexed by atom (the
// caller offsets them), which must reach atom n + kGbPad - 1.
struct GbKernel {
    const char* name;  // the pair kernel's name: "avx512", "avx2" or "sse2"
    // sum[k] += sum over pairs of k of the descreening of k by its partner.
    void (*born)(const GbKernelAtoms& atoms, int lo, int hi, double* sum);
    // Returns sum over pairs of scale q_i q_j / f_ij (f the GB distance of Born
    // radii B). With gradient arrays (not null): dB[k] += the sum's derivative by
    // B_k, and g[k] += its derivative by atom k's coordinates, both times -1 (the
    // energy is minus the sum).
    double (*pairs)(const GbKernelAtoms& atoms, const double* born, const double* invBorn, const double* charge,
                    double scale, int lo, int hi, double* dB, double* gx, double* gy, double* gz);
    // g[k] += the derivative by atom k of sum_i chain_i I_i (I_i the descreening sum).
    void (*chain)(const GbKernelAtoms& atoms, const double* chainFactor, int lo, int hi, double* gx, double* gy,
                  double* gz);
};

// The kernels this CPU runs, widest first (the baseline last).
const GbKernel* gbKernelAt(int k);
int gbKernelCount();
// The variant named like the active pair kernel.
const GbKernel& activeGbKernel();

}  // namespace protmin
