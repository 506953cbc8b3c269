// The non-bonded pairs of a structure cut into kernel segments and the segments
// into chunks, and one evaluation of them spread over the threads. Shared by the
// minimizer and the force-field objective: both hand their pair runs to the same
// planning, so both evaluate in the same order on any number of threads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "kernels/pairkernel.h"
#include "protmin/topology/terms.h"

namespace protmin {


struct PairPlan {
    int atoms = 0;  // atoms the pairs may name
    std::vector<PairSegment> segments;
    std::vector<std::size_t> chunkStart;   // chunk c: segments [chunkStart[c], chunkStart[c + 1])
    std::vector<int> chunkLow, chunkHigh;  // atoms a chunk's gradient touches
    std::vector<std::size_t> bufferStart;  // a chunk's gx, gy, gz blocks
    std::size_t bufferSize = 0;            // doubles of all chunks' gradient blocks
    std::size_t chunks() const { return chunkLow.size(); }
};

// Ranges in list order (first <= last, all below `atoms`). The chunks depend on
// the ranges alone, never on the number of threads.
PairPlan planPairs(int atoms, const std::vector<PairRun>& ranges);

using PairEnergyKernel = double (*)(const PairAtoms&, const PairTable&, const PairSegment*, std::size_t);
using PairGradientKernel = double (*)(const PairAtoms&, const PairTable&, const PairSegment*, std::size_t, double*,
                                      double*, double*, int);

// Scratch of one evaluation: chunkBuffer (plan.bufferSize doubles) must hold zeros
// and is left holding zeros; chunkEnergy holds plan.chunks() doubles.
struct PairScratch {
    double* chunkBuffer = nullptr;
    double* chunkEnergy = nullptr;
};

// Spreads the table per partner atom (PairTable's columns) into columnA/columnB
// and points the table at them, for tables of at most 16 classes: columns cost
// classes * atoms doubles twice, so larger tables go without and the kernels that
// want columns run their plain loop.
void attachPairColumns(PairTable& table, const std::int64_t* cls, int atoms, std::vector<double>& columnA,
                       std::vector<double>& columnB);

// bonded() + the plan's pairs through the kernels. bonded() runs as one task beside
// the pair chunks and may fill `gradient` (3 * atoms doubles, x0 y0 z0 x1 ...);
// with a gradient, the pairs' gradient is added to it afterwards, chunk by chunk in
// chunk order. Chunk energies are added in chunk order: the same bits on any
// number of threads.
double evaluatePlan(const PairPlan& plan, const PairAtoms& atoms, const PairTable& table, PairEnergyKernel energy,
                    PairGradientKernel gradientKernel, const PairScratch& scratch, double* gradient,
                    const std::function<double()>& bonded);

}  // namespace protmin
