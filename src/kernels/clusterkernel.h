// Kernels for non-bonded pairs within a cut-off, over cluster pairs: atoms are
// sorted in space into clusters of kClusterSize, and each cluster holds the list of
// clusters (its own included, none before it) whose bounding boxes come within the
// list radius. One pass takes a cluster of atoms as a vector against each atom of
// a partner cluster in turn; a 64-bit mask per cluster pair says which of its atom
// pairs count (exclusions, the lower half of a cluster with itself).
//
// The pair inside the cut-off R (r^2 = s):
//   vdW   (A/r^12 - B/r^6) S(r), S = 1 - 10 t^3 + 15 t^4 - 6 t^5, t = (r - Rs) / (R - Rs)
//         above Rs (S = 1 below): energy and force reach zero smoothly at R
//   elec  c qi qj (1/r + krf s - crf)     (Coulomb: krf = 1/(2 R^3), crf = 3/(2 R))
//         c qi qj (1/s + krf s - crf)     (4r dielectric: krf = 1/R^4, crf = 2/R^2)
//         both zero in energy and force at R.
// Each instruction set has its variant (clusterkernel_{sse2,avx2,avx512}.cpp); the
// one used is the variant of the active pair kernel's name (pairkernel.h), so that
// one switch selects both.
//
// Plain data and declarations only: the kernel files include this header.
#pragma once

#include <cstddef>
#include <cstdint>

namespace protmin {

constexpr int kClusterSize = 8;

// Atoms in cluster order, padded to whole clusters: cluster c is atoms
// kClusterSize c .. kClusterSize (c + 1) - 1. Padding atoms sit far apart (no pair
// of them within any cut-off) with no charge.
struct ClusterAtoms {
    const double* x = nullptr;
    const double* y = nullptr;
    const double* z = nullptr;
    const double* charge = nullptr;
    const std::int64_t* cls = nullptr;  // class, below ClusterTable::classes
};

// A[ci * stride + cj], likewise B.
struct ClusterTable {
    const double* A = nullptr;
    const double* B = nullptr;
    int classes = 0;
    int stride = 0;
};

struct CutoffForm {
    double cutoff2 = 0.0;        // R^2
    double switchStart = 0.0;    // Rs
    double switchScale = 0.0;    // 1 / (R - Rs)
    double elecScale = 0.0;      // c: 332 / dielectric, or 332 / 4 for the 4r dielectric
    // 4r dielectric: 1/s + krf s - crf. Coulomb: 1/r - crf below Rs; from Rs to R
    // the force is switched off, the energy there v^3 (tail[0] + v (tail[1] + v
    // (tail[2] + v tail[3]))) / r with v = R - r, the switch p^2 (3 - 2p) of
    // p = v (R + r) tailSwitch (cutoff_pairs.cpp, cutoffForm).
    double krf = 0.0, crf = 0.0;
    double radius = 0.0;  // R
    double tail[4] = {0.0, 0.0, 0.0, 0.0};
    double tailSwitch = 0.0;
    bool distanceDependent = false;  // 1/s in place of 1/r
};

// Cluster i's partners are partner[rowStart[i] .. rowStart[i + 1] - 1], each with
// its mask: bit kClusterSize l + k stands for atom k of cluster i with atom l of
// the partner.
struct ClusterRows {
    const std::size_t* rowStart = nullptr;
    const std::int32_t* partner = nullptr;
    const std::uint64_t* mask = nullptr;
};

// Energy of clusters first .. last - 1 with their partners. With gx (then gy and gz
// too), dE/dx of atom k is added at gx[k - offset]. The order of the sums is fixed
// by the rows and the variant alone.
using ClusterKernelFunction = double (*)(const ClusterAtoms&, const ClusterTable&, const CutoffForm&,
                                         const ClusterRows&, int first, int last, double* gx, double* gy,
                                         double* gz, int offset);

struct ClusterKernel {
    const char* name;  // "avx512", "avx2" or "sse2"
    ClusterKernelFunction evaluate;
};

// The variant of the active pair kernel's instruction set.
const ClusterKernel& activeClusterKernel();

}  // namespace protmin
