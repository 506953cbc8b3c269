// Kernels for the force-field objective's bonds, angles, torsions and impropers,
// a block of terms at a time: the caller lays a block out as arrays (atoms and
// coefficients), the kernel gathers the coordinates, computes the terms and their
// gradients in vector registers and adds the gradients term by term in the
// block's order, so that the sums do not depend on the instruction set's width
// beyond the last bits of the energy. One variant per instruction set, built like
// the pair kernels and chosen with them (PROTMIN_KERNEL included).
//
// This header is included by the kernel files: plain data and declarations only.
#pragma once

#include <cstddef>

namespace protmin {

constexpr int kBondBlock = 32;
constexpr int kMaxHarmonic = 6;

// A block's arrays hold `count` terms, then copies of the first term's atoms with
// zero coefficients up to a multiple of kBondPad; the kernels read whole vectors.
constexpr int kBondPad = 8;

struct BondBlock {
    int count = 0;
    int i[kBondBlock], j[kBondBlock];
    double kb[kBondBlock], r0[kBondBlock];
};

// Pairs i-j with E = a / r^12 - b / r^6 + qq / r, or qq / (4 r^2) with the
// distance-dependent dielectric; coefficients scaled as the caller needs them.
struct PairBlock {
    int count = 0;
    int i[kBondBlock], j[kBondBlock];
    double a[kBondBlock], b[kBondBlock], qq[kBondBlock];
};

struct AngleBlock {
    int count = 0;
    int i[kBondBlock], vertex[kBondBlock], k[kBondBlock];
    double kTheta[kBondBlock], theta0[kBondBlock];  // theta0 in radians
};

// Each torsion's Fourier terms gathered by periodicity:
// E = c + sum over n of a[n] cos(n phi) + b[n] sin(n phi); rows past `harmonics`
// are not read.
struct TorsionBlock {
    int count = 0;
    int harmonics = 0;
    int atom[4][kBondBlock];
    double c[kBondBlock];
    double a[kMaxHarmonic + 1][kBondBlock], b[kMaxHarmonic + 1][kBondBlock];
};

struct BondedKernel {
    const char* name;
    // Each returns the block's energy and, with g, adds its gradient.
    double (*bonds)(const double* x, const BondBlock& block, double* g);
    double (*angles)(const double* x, const AngleBlock& block, double* g);
    // Torsions whose normals are too short for the angle to be defined add
    // nothing and are marked in undefined[] (1, else 0) for the caller to take.
    double (*torsions)(const double* x, const TorsionBlock& block, double* g, unsigned char* undefined);
    // Pairs at zero distance add nothing.
    double (*pairs)(const double* x, const PairBlock& block, double* g, bool distanceDependent);
};

// The variant named like the active pair kernel.
const BondedKernel& activeBondedKernel();
// The variant named like pair kernel k (pairKernelAt), null past the last.
const BondedKernel* bondedKernelAt(int k);

}  // namespace protmin
