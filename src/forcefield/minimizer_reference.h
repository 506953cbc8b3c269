// The minimised function evaluated plainly: every term in list order, torsions
// through their angle, every run pair with the coefficients its two atoms make
// (fullPair), pair by pair. The oracle the fast evaluation is checked against; it
// reads the terms alone, nothing of the fast evaluation.
#pragma once

#include "protmin/forcefield/minimizer_terms.h"

namespace protmin {

// Energy at base + step * along (base alone when along is null); coordinates as
// in MinimizerTerms.
double referenceEnergy(const MinimizerTerms& terms, const double* base, const double* along = nullptr,
                       double step = 0.0);
// dE/dx at x into g (3 * numAtoms doubles, overwritten).
void referenceGradient(const MinimizerTerms& terms, const double* x, double* g);

}  // namespace protmin
