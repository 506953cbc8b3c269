// Monte Carlo sampling of torsions under a reduced non-bonded energy (vdW, electrostatics with a distance-dependent
// dielectric, hydrophobic contacts).
#pragma once

#include <functional>

#include "protmin/io/pdb.h"
#include "protmin/core/random.h"
#include "protmin/topology/residue.h"
#include "protmin/topology/terms.h"

namespace protmin {

// Writes hydrophobicEnergy, vdwEnergy and elecEnergy of the structure.
void calculateNonBondEnergyMC(pdb& structure, NonBondList& nonbonds);

// Called with the start and then with every state the walk accepts, and its energy.
using MonteCarloObserver = std::function<void(const pdb& state, double energy)>;

// 20 x 500 Metropolis steps over phi/psi/chi1/chi2. Moves the caller's structure
// to the lowest-energy state met and returns that energy (its energy fields hold
// its terms). The first form draws from the process-wide table, reseeded at
// every call with -5; the second continues the caller's stream.
double monteCarlo(pdb& structure, residue* residues, unsigned numResidues, NonBondList& nonbonds);
double monteCarlo(pdb& structure, residue* residues, unsigned numResidues, NonBondList& nonbonds,
                  RandomStream& stream, const MonteCarloObserver& observe = {});

}  // namespace protmin
