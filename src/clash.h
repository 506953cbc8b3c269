// Clash detection (heavy atoms of different residues closer than the sum of their
// element radii less 0.2 A) and randomised clash removal by torsion turns.
#pragma once

#include <cstdint>

#include "pdb.h"
#include "residue.h"

inline constexpr unsigned MAX_CLASH_PAIRS = 100;
using ClashPairs = unsigned int (*)[2];  // caller's array of MAX_CLASH_PAIRS entries

unsigned countClashAll(residue* residues, pdb& structure);
unsigned totalClash(const pdb& structure, residue* residues, ClashPairs pairs, unsigned& count);
unsigned totalClashSS(const pdb& structure, residue* residues, ClashPairs pairs, unsigned& count);
unsigned totalClashSM(const pdb& structure, residue* residues, ClashPairs pairs, unsigned& count);
unsigned totalClashMS(const pdb& structure, residue* residues, ClashPairs pairs, unsigned& count);
unsigned totalClashMM(const pdb& structure, residue* residues, ClashPairs pairs, unsigned& count);
void countClashes(pdb& structure, residue* residues);

// One randomised move on a clashing pair of residue numbers a < b (1-based); a pair
// outside the structure moves nothing.
void removeClashSS(unsigned a, unsigned b, residue* residues, pdb& structure, short& which);
void removeClashSM(unsigned a, unsigned b, residue* residues, pdb& structure);
void removeClashMS(unsigned a, unsigned b, residue* residues, pdb& structure);
void removeClashMM(unsigned a, unsigned b, residue* residues, pdb& structure);
void clashRemovalSS(pdb& structure, residue* residues);
void clashRemovalSM(pdb& structure, residue* residues);
void clashRemovalMS(pdb& structure, residue* residues);
void clashRemovalMM(pdb& structure, residue* residues);
void clashRemoval(pdb& structure, residue* residues);

// The process-wide seed of clash removal (starts at -5).
extern std::int32_t ran;
