// The minimised function evaluated for speed: the run pairs through the vector
// kernels over a class-pair coefficient table, in chunks spread over the threads
// (pairplan.h), and each torsion whose terms all have an integral multiplicity
// (0..6) from cos psi and sin psi by recurrence instead of trigonometric calls.
// The result does not depend on the thread count. Checked against the reference.
#pragma once

#include <functional>
#include <memory>

#include "protmin/forcefield/minimizer_terms.h"
#include "protmin/forcefield/pair_classes.h"

namespace protmin {

class FastEvaluation {
public:
    // For the terms as they stand now: their atoms and run pairs must not change
    // afterwards (torsion terms and listed pairs may). The terms must outlive it.
    explicit FastEvaluation(const MinimizerTerms& terms);
    ~FastEvaluation();
    FastEvaluation(const FastEvaluation&) = delete;
    FastEvaluation& operator=(const FastEvaluation&) = delete;

    // Energy at base + step * along (base alone when along is null).
    double energy(const double* base, const double* along = nullptr, double step = 0.0) const;
    // dE/dx at x into g (overwritten); with energyGradient also the energy.
    void gradient(const double* x, double* g) const;
    double energyGradient(const double* x, double* g) const;

    // Atoms alike in radius, well depth and heaviness (bit for bit) form a class:
    // A and B of classes (a, b) are A + extraA and B + extraB of a full pair of
    // those classes, the numbers fullPair makes.
    const PairClassTable& pairTable() const;

private:
    struct Scratch;  // the pair part and its buffers, torsion phases
    const MinimizerTerms& terms;
    std::unique_ptr<Scratch> scratch;

    double bondedEnergy(const double* x) const;
    void bondedGradient(const double* x, double* g) const;
    // bonded() + the run pairs at base (+ step * along); with a gradient buffer,
    // adds their gradient to it after bonded() has run (which may fill it).
    double withPairs(const double* base, const double* along, double step, double* gradient,
                     const std::function<double()>& bonded) const;
};

}  // namespace protmin
