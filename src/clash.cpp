/*
 * Defines the clash seed and the clash routines, each of which here finds nothing and moves
 * nothing: counts return 0, clash tests return false, every count out-parameter is set to 0, and
 * the removal routines leave the structure as it was.
 */
#include "clash.h"

// Given to myrand, a seed of zero or below makes the first draw refill the shuffle table from its
// negation, here 5, and leaves the seed positive afterwards.
std::int32_t ran = -5;

unsigned residue::countClashAll(const residue&, const pdb&) const { return 0; }
unsigned residue::countClashSS(const residue&, const pdb&) const { return 0; }
unsigned residue::countClashSM(const residue&, const pdb&) const { return 0; }
unsigned residue::countClashMS(const residue&, const pdb&) const { return 0; }
unsigned residue::countClashMM(const residue&, const pdb&) const { return 0; }
bool residue::isClashingSS(const residue&, const pdb&) const { return false; }
bool residue::isClashingSM(const residue&, const pdb&) const { return false; }
bool residue::isClashingMS(const residue&, const pdb&) const { return false; }
bool residue::isClashingMM(const residue&, const pdb&) const { return false; }

unsigned countClashAll(residue*, pdb&) { return 0; }
unsigned totalClash(const pdb&, residue*, ClashPairs, unsigned& count) { count = 0; return 0; }
unsigned totalClashSS(const pdb&, residue*, ClashPairs, unsigned& count) { count = 0; return 0; }
unsigned totalClashSM(const pdb&, residue*, ClashPairs, unsigned& count) { count = 0; return 0; }
unsigned totalClashMS(const pdb&, residue*, ClashPairs, unsigned& count) { count = 0; return 0; }
unsigned totalClashMM(const pdb&, residue*, ClashPairs, unsigned& count) { count = 0; return 0; }
void countClashes(pdb&, residue*) {}
// which is still written, with 0, so the caller reads a defined value.
void removeClashSS(unsigned, unsigned, residue*, pdb&, short& which) { which = 0; }
void removeClashSM(unsigned, unsigned, residue*, pdb&) {}
void removeClashMS(unsigned, unsigned, residue*, pdb&) {}
void removeClashMM(unsigned, unsigned, residue*, pdb&) {}
void clashRemovalSS(pdb&, residue*) {}
void clashRemovalSM(pdb&, residue*) {}
void clashRemovalMS(pdb&, residue*) {}
void clashRemovalMM(pdb&, residue*) {}
void clashRemoval(pdb&, residue*) {}
