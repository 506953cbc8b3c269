// The system's random number generator and Monte Carlo sampling of torsions under
// a reduced non-bonded energy (vdW, electrostatics with a distance-dependent
// dielectric, hydrophobic contacts).
#pragma once

#include <cstdint>

#include "pdb.h"
#include "residue.h"
#include "terms.h"

// Uniform on (0, 1), never above 0.99999988. Park-Miller minimal standard with a
// 32-entry Bays-Durham shuffle; the shuffle state is process-wide, the seed is the
// caller's. A seed <= 0 reinitialises the generator.
double myrand(std::int32_t* seed);

// Writes hydrophobicEnergy, vdwEnergy and elecEnergy of the structure.
void calculateNonBondEnergyMC(pdb& structure, NonBondList& nonbonds);

// 20 x 500 Metropolis steps over phi/psi/chi1/chi2, reseeded at every call. Moves
// the caller's structure to the last accepted state; returns the lowest energy met.
double monteCarlo(pdb& structure, residue* residues, unsigned numResidues, NonBondList& nonbonds);
