// The evaluation seam: every objective offers the same shape, so that a caller or
// a test holds either kind alike.
//
//   size()                   3 * atoms, the length of x and of the gradient
//   evaluate(x, g)           the fast path: the pair part through the active pair
//                            kernel over the pair plan, on the threads, the same
//                            bits on any thread count
//   referenceEvaluate(x, g)  the same function term by term and pair by pair: the
//                            fast path's oracle
// Both return the energy at x (x0 y0 z0 x1 ...) and, when g is not null, write
// dE/dx over g.
//
// The force-field objective is a bonded part (bonds, angles, torsions, impropers,
// 1-4 pairs, the pairs the kernels do not take), a pair part (the kernel runs) and
// a list of extra parts, each with both evaluations. A further energy term is one
// more EnergyPart added to a built objective (ForceFieldObjective::addPart): no
// new constructor, and the fast and reference paths stay side by side. A part that
// wants the kernels and the threads builds its own plan from the objective's
// kernel runs, as the pair part does.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

namespace protmin {

// Energy at x; with a gradient buffer, dE/dx is added to it (not written over).
using PartFunction = std::function<double(const double* x, double* gradient)>;

struct EnergyPart {
    std::string name;
    // The fast path. It may spread its work over the threads (parallelFor) and
    // must then give the same bits on any thread count.
    PartFunction evaluate;
    // The same function evaluated plainly.
    PartFunction reference;
};

// The two evaluations of an objective as values; g written over, as above.
struct ObjectiveEvaluations {
    std::size_t size = 0;
    std::function<double(const double* x, double* gradient)> evaluate, reference;
};

// For any objective of the shape above; the objective must outlive the result.
template <class Objective>
ObjectiveEvaluations evaluationsOf(const Objective& o) {
    return {o.size(), [&o](const double* x, double* g) { return o.evaluate(x, g); },
            [&o](const double* x, double* g) { return o.referenceEvaluate(x, g); }};
}

}  // namespace protmin
