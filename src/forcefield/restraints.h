// restraints: harmonic position restraints, E = k sum |x_i - x0_i|^2 over the
// restrained atoms (k in kcal/mol/A^2, the AMBER convention: no factor 1/2), which
// hold atoms near reference positions while the rest relaxes. An energy part of
// the force-field objective; reported on its own, never in TOTAL.
#pragma once

#include <vector>

#include "protmin/forcefield/evaluation.h"

namespace protmin {

struct PositionRestraints {
    std::vector<int> atoms;          // 0-based, ascending
    std::vector<double> reference;   // x0 y0 z0 per restrained atom, A
    double k = 0.0;                  // kcal/mol/A^2

    bool empty() const { return atoms.empty() || k == 0.0; }
    // Energy at x (every atom, x0 y0 z0 x1 ...); with g, dE/dx added.
    double evaluate(const double* x, double* g) const;
    // Both evaluations (the sum is plain and serial, so they are one); this must
    // outlive the part.
    EnergyPart part() const;
};

}  // namespace protmin
