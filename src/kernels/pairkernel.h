// Kernels for the non-bonded pairs in two forms: the minimizer's E = A/r^12 -
// B/r^6 + qq/r^2 per pair, and the reported energy's E = A/r^12 - B/r^6 + qq/r
// (the "Coulomb" entry points, one square root more per pair). Written for
// throughput: atoms as arrays, only even powers of 1/r (no square
// root in the minimizer's form), coefficients from a small class-pair table. One variant per instruction
// set (AVX-512, AVX2 + FMA, the SSE2 baseline), each in its own file built with its
// own flags; the widest one this CPU runs is picked at start-up. Every variant
// computes the same terms; only the last bits of the sums differ.
//
// Where each pair energy is evaluated, and why there are several:
//   energy          forcefield/energy.cpp   calculateNonBondEnergy: the report's vdW and
//                                           Electrostatic, qq/(eps r), 1-4 pairs scaled;
//                                           pair by pair over the term list (the oracle)
//   objective       forcefield/objective.cpp ForceFieldObjective: the same energy and its
//                                           gradient; the "Coulomb" kernels here,
//                                           referenceEvaluate pair by pair
//   classic         forcefield/minimizer_fast.cpp, minimizer_reference.cpp: the five-
//                                           argument form's function, qq/r^2 with its own
//                                           1-4 factors; the plain kernels here, and the
//                                           reference loop the tests hold them to
// Both objectives reach the kernels the same way: forcefield/kernel_pairs.h
// (KernelPairs: class table, columns, pair plan, evaluatePlan) in one pair form or
// the other, over a class table from forcefield/pair_classes.h laid out with
// pairTableStride below; their flat tables come from forcefield/flat_terms.h, and
// both offer the shape of protmin/forcefield/evaluation.h.
// The two kernel forms differ because the functions do: the classic one needs no
// square root per pair. Each has a reference evaluation beside it, and the tests run
// every kernel the CPU supports against it (tests/forcefield/evaluation_test.cpp).
//
// This header is included by the kernel files: it must hold plain data and
// declarations only, nothing the compiler could emit as shared (inline) code.
#pragma once

#include <cstddef>
#include <cstdint>

namespace protmin {

// Atoms i .. i + rows - 1, each paired with every atom j = first .. last (0-based,
// first <= last, and for rows > 1 every j is past the last of the rows). Tiles of
// eight rows take the fastest path; consecutive single rows of the same atom share
// one pass; other row counts go one row at a time.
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

// Classes the AVX-512 kernel's in-register lookup holds (two registers of eight).
constexpr int kPairLookupClasses = 16;

// The row stride of a class table of `classes` classes, the one layout every
// kernel takes: kPairLookupClasses up to that many classes (the in-register
// lookup), else `classes`. Class tables are built with it and nowhere else.
int pairTableStride(int classes);

struct PairTable {
    // A[ci * stride + cj], B[...]: coefficients of a pair whose first atom has class
    // ci and second class cj; stride is pairTableStride(classes).
    const double* A = nullptr;
    const double* B = nullptr;
    int classes = 0;
    int stride = 0;
    double elecScale = 0.0;  // pair charge product times this: 332 / dielectric
    // Optional (null when absent): the table spread per partner atom,
    // columnA[ci * columnStride + j] = A[ci * stride + cls[j]], likewise columnB.
    // Kernels without a fast in-register table lookup (AVX2, SSE2) then read the
    // coefficients of a block of partners as one load; see fillPairColumns.
    const double* columnA = nullptr;
    const double* columnB = nullptr;
    std::size_t columnStride = 0;
};

// Energy of the pairs of segments[0 .. count - 1] through the active kernel. A pair
// at zero distance contributes nothing. The sum's order is fixed by the segments
// and the kernel alone.
double pairSegmentEnergy(const PairAtoms& atoms, const PairTable& table, const PairSegment* segments,
                         std::size_t count);

// The same energy; also adds the pairs' gradient to gx/gy/gz, which hold atom k at
// index k - offset.
double pairSegmentGradient(const PairAtoms& atoms, const PairTable& table, const PairSegment* segments,
                           std::size_t count, double* gx, double* gy, double* gz, int offset);

// The same two for the pair E = A/r^12 - B/r^6 + elecScale qi qj / r.
double pairSegmentEnergyCoulomb(const PairAtoms& atoms, const PairTable& table, const PairSegment* segments,
                                std::size_t count);
double pairSegmentGradientCoulomb(const PairAtoms& atoms, const PairTable& table, const PairSegment* segments,
                                  std::size_t count, double* gx, double* gy, double* gz, int offset);

// One instruction set's kernels, with the signatures above.
struct PairKernel {
    const char* name;  // "avx512", "avx2" or "sse2"
    double (*energy)(const PairAtoms&, const PairTable&, const PairSegment*, std::size_t);
    double (*gradient)(const PairAtoms&, const PairTable&, const PairSegment*, std::size_t, double*, double*,
                       double*, int);
    double (*coulombEnergy)(const PairAtoms&, const PairTable&, const PairSegment*, std::size_t);
    double (*coulombGradient)(const PairAtoms&, const PairTable&, const PairSegment*, std::size_t, double*,
                              double*, double*, int);
};

// The kernels this CPU runs, widest first (the baseline is always last).
// pairKernelCount() of them.
const PairKernel* pairKernelAt(int k);
int pairKernelCount();

// The kernel in use. Chosen at first use: the widest the CPU runs, or the one
// PROTMIN_KERNEL names (avx512, avx2, sse2) when the CPU runs it; a name it does
// not run, or an unknown one, leaves the widest.
const PairKernel& activePairKernel();
const char* pairKernelName();
// Makes the named kernel the active one when the CPU runs it (tests, benchmarks);
// false, and no change, otherwise. Not to be called while an evaluation runs.
bool selectPairKernel(const char* name);

// Fills columnA/columnB (classes * atoms doubles each, columnStride = atoms) from
// the table for atoms 0 .. atoms - 1.
void fillPairColumns(const PairTable& table, const std::int64_t* cls, int atoms, double* columnA,
                     double* columnB);

}  // namespace protmin
