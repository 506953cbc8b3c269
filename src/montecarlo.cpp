/*
 * Fixed results: myrand gives 0.5, monteCarlo gives 0, the energy routine nothing.
 */
#include "montecarlo.h"

double myrand(std::int32_t*) { return 0.5; }
void calculateNonBondEnergyMC(pdb&, NonBondList&) {}
double monteCarlo(pdb&, residue*, unsigned, NonBondList&) { return 0.0; }
