// Clash detection (heavy atoms of different residues closer than the sum of their
// element radii less 0.2 A) and randomised clash removal by torsion turns. Counting
// a structure holding an atom of no known element (first letter not C, H, N, O, S
// or a digit) throws protmin::Error (BadInput).
#pragma once

#include <cstdint>

#include "protmin/io/pdb.h"
#include "protmin/core/random.h"
#include "protmin/topology/residue.h"

namespace protmin {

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
// outside the structure moves nothing and draws nothing. The forms without a
// stream draw from the process-wide table with the seed `ran`; those with one
// continue the caller's stream and leave `ran` alone.
void removeClashSS(unsigned a, unsigned b, residue* residues, pdb& structure, short& which);
void removeClashSM(unsigned a, unsigned b, residue* residues, pdb& structure);
void removeClashMS(unsigned a, unsigned b, residue* residues, pdb& structure);
void removeClashMM(unsigned a, unsigned b, residue* residues, pdb& structure);
void clashRemovalSS(pdb& structure, residue* residues);
void clashRemovalSM(pdb& structure, residue* residues);
void clashRemovalMS(pdb& structure, residue* residues);
void clashRemovalMM(pdb& structure, residue* residues);
void clashRemoval(pdb& structure, residue* residues);
void removeClashSS(unsigned a, unsigned b, residue* residues, pdb& structure, short& which, RandomStream& stream);
void removeClashSM(unsigned a, unsigned b, residue* residues, pdb& structure, RandomStream& stream);
void removeClashMS(unsigned a, unsigned b, residue* residues, pdb& structure, RandomStream& stream);
void removeClashMM(unsigned a, unsigned b, residue* residues, pdb& structure, RandomStream& stream);
void clashRemovalSS(pdb& structure, residue* residues, RandomStream& stream);
void clashRemovalSM(pdb& structure, residue* residues, RandomStream& stream);
void clashRemovalMS(pdb& structure, residue* residues, RandomStream& stream);
void clashRemovalMM(pdb& structure, residue* residues, RandomStream& stream);
void clashRemoval(pdb& structure, residue* residues, RandomStream& stream);

// The process-wide seed of clash removal (starts at -5).
extern std::int32_t ran;

}  // namespace protmin
