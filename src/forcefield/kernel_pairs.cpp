/*
 * Builds the pair evaluator's kernel table and pair plan once at construction. Each evaluation
 * then copies the coordinates into per-axis arrays, displaced by step * along when a direction is
 * given. It passes those arrays, with the charges and classes, to evaluatePlan, together with the
 * energy and gradient segment functions chosen by the pair form. A Scratch holds everything one
 * evaluation writes. The overload without a Scratch borrows one from a mutex-guarded pool, so
 * callers running at the same time never share buffers.
 */
#include "forcefield/kernel_pairs.h"

namespace protmin {

KernelPairs::KernelPairs(PairClassTable t, std::vector<double> q, const std::vector<PairRun>& runs, double elecScale,
                         PairForm f)
    : table(std::move(t)), charge(std::move(q)), form(f) {
    const int atoms = static_cast<int>(charge.size());
    // kernelTable keeps raw pointers into table's A and B vectors. Copying is deleted and table is
    // never reassigned, so those pointers stay valid for the object's whole life.
    kernelTable = PairTable{table.A.data(), table.B.data(), table.classes, table.stride, elecScale};
    if (!runs.empty()) attachPairColumns(kernelTable, table.classOf.data(), atoms, columnA, columnB);
    // The plan fixes the atom count, the chunk count and the gradient buffer size that scratch()
    // and evaluate() size their vectors from.
    pairPlan = planPairs(atoms, runs);
}

KernelPairs::Scratch KernelPairs::scratch() const {
    Scratch s;
    const std::size_t n = static_cast<std::size_t>(pairPlan.atoms);
    s.x.resize(n), s.y.resize(n), s.z.resize(n);
    // There is one partial energy per chunk. The gradient buffer is left empty here and is only
    // allocated by the first evaluation that asks for a gradient.
    s.chunkEnergy.assign(pairPlan.chunks(), 0.0);
    return s;
}

double KernelPairs::evaluate(Scratch& s, const double* base, const double* along, double step, double* gradient,
                             const std::function<double()>& bonded) const {
    const int n = pairPlan.atoms;
    for (int k = 0; k < n; ++k) {
        const double* p = base + 3 * k;
        // A null along means the plain point. For example, base (1,0,0), along (2,0,0) and step
        // 0.5 give the trial position (2,0,0).
        if (along == nullptr) {
            s.x[k] = p[0], s.y[k] = p[1], s.z[k] = p[2];
        } else {
            const double* d = along + 3 * k;
            s.x[k] = p[0] + step * d[0], s.y[k] = p[1] + step * d[1], s.z[k] = p[2] + step * d[2];
        }
    }
    // Gradient blocks are made at the first evaluation that wants them and left
    // holding zeros by every evaluation.
    if (gradient != nullptr && s.buffer.size() != pairPlan.bufferSize) s.buffer.assign(pairPlan.bufferSize, 0.0);
    const PairAtoms atoms{s.x.data(), s.y.data(), s.z.data(), charge.data(), table.classOf.data()};
    const bool coulomb = form == PairForm::Coulomb;
    return evaluatePlan(pairPlan, atoms, kernelTable, coulomb ? pairSegmentEnergyCoulomb : pairSegmentEnergy,
                        coulomb ? pairSegmentGradientCoulomb : pairSegmentGradient,
                        PairScratch{s.buffer.data(), s.chunkEnergy.data()}, gradient, bonded);
}

double KernelPairs::evaluate(const double* x, double* gradient, const std::function<double()>& bonded) const {
    std::unique_ptr<Scratch> s;
    {
        const std::lock_guard<std::mutex> hold(spareLock);
        // The pool is only touched under the lock. The lock is released before evaluating, so
        // several threads evaluate in parallel on their own scratches.
        if (!spare.empty()) s = std::move(spare.back()), spare.pop_back();
    }
    // An empty pool means every pooled scratch is in use, so a new one is made. The pool therefore
    // grows to the largest number of overlapping calls.
    if (s == nullptr) s = std::make_unique<Scratch>(scratch());
    const double energy = evaluate(*s, x, nullptr, 0.0, gradient, bonded);
    // The scratch goes back to the pool rather than being freed, so the next call skips allocating
    // and clearing the gradient blocks.
    const std::lock_guard<std::mutex> hold(spareLock);
    spare.push_back(std::move(s));
    return energy;
}

}  // namespace protmin
