// The pair part of an objective: runs of full pairs with class coefficients,
// evaluated through the active kernel over the pair plan (pairplan.h). Both
// objectives keep one; they differ in the pair form (1/r^2 or 1/r electrostatics)
// and in the table, not in how the pairs are laid out, planned or summed.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "kernels/pairkernel.h"
#include "kernels/pairplan.h"
#include "protmin/forcefield/pair_classes.h"

namespace protmin {

// E = A/r^12 - B/r^6 + elecScale qi qj / r^2 (the minimised function) or / r.
enum class PairForm { InverseSquare, Coulomb };

class KernelPairs {
public:
    // `charge` holds one value per atom; the runs name atoms below that count, and
    // each atom they name has a class of the table.
    KernelPairs(PairClassTable table, std::vector<double> charge, const std::vector<PairRun>& runs, double elecScale,
                PairForm form);
    KernelPairs(const KernelPairs&) = delete;
    KernelPairs& operator=(const KernelPairs&) = delete;

    const PairClassTable& classes() const { return table; }
    const PairPlan& plan() const { return pairPlan; }

    // The buffers of one evaluation (coordinates as arrays, chunk sums and
    // gradient blocks); one per evaluation running at a time.
    struct Scratch {
        std::vector<double> x, y, z, buffer, chunkEnergy;
    };
    Scratch scratch() const;

    // bonded() + the pairs at base (+ step * along when along is not null). With a
    // gradient, bonded() runs first and may fill it; the pairs' gradient is added
    // afterwards. The same bits on any number of threads.
    double evaluate(Scratch& s, const double* base, const double* along, double step, double* gradient,
                    const std::function<double()>& bonded) const;
    // The same at x with a scratch borrowed from this object's own, for callers
    // that keep none: a fresh one per call costs allocating and clearing the
    // gradient blocks (megabytes) every time. Callable from several threads.
    double evaluate(const double* x, double* gradient, const std::function<double()>& bonded) const;

private:
    PairClassTable table;
    std::vector<double> charge;
    std::vector<double> columnA, columnB;
    PairTable kernelTable;  // points into the vectors above
    PairPlan pairPlan;
    PairForm form;
    mutable std::mutex spareLock;
    mutable std::vector<std::unique_ptr<Scratch>> spare;  // idle scratches, each left ready for reuse
};

}  // namespace protmin
