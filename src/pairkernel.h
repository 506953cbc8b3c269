// Kernels for the minimizer's non-bonded pairs, E = A/r^12 - B/r^6 + qq/r^2 per
// pair, written for throughput: atoms as arrays, only even powers of 1/r (no square
// root), coefficients from a small class-pair table. Which instruction set they use
// is fixed when the library is configured; every variant computes the same terms.
#pragma once

#include <cstddef>
#include <cstdint>

// Atoms i .. i + rows - 1, each paired with every atom j = first .. last (0-based,
// first <= last, and for rows > 1 every j is past the last of the rows). Tiles of
// eight rows take the fastest path; other row counts go one row at a time.
struct PairSegment {
    int i = 0;
    int rows = 1;
    int first = 0, last = 0;
};

struct PairAtoms {
    const double* x = nullptr;
    const double* y = nullptr;
    const double* z = nullptr;
    const double* charge = nullptr;
    const std::int64_t* cls = nullptr;  // class of each atom, below PairTable::classes
};

struct PairTable {
    // A[ci * stride + cj], B[...]: coefficients of a pair whose first atom has class
    // ci and second class cj. stride >= classes; the vector kernel needs stride 16.
    const double* A = nullptr;
    const double* B = nullptr;
    int classes = 0;
    int stride = 0;
    double elecScale = 0.0;  // pair charge product times this: 332 / dielectric
};

// Energy of the pairs of segments[0 .. count - 1]. A pair at zero distance
// contributes nothing. The sum's order is fixed by the segments alone.
double pairSegmentEnergy(const PairAtoms& atoms, const PairTable& table, const PairSegment* segments,
                         std::size_t count);

// The same energy; also adds the pairs' gradient to gx/gy/gz, which hold atom k at
// index k - offset.
double pairSegmentGradient(const PairAtoms& atoms, const PairTable& table, const PairSegment* segments,
                           std::size_t count, double* gx, double* gy, double* gz, int offset);

// The kernels of this build ("avx512", or the portable loop and the instruction
// set it was compiled for), and whether they take a table of that many classes
// (larger tables go through the portable loop).
const char* pairKernelName();
bool pairKernelVectorised(int classes);
