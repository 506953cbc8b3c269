/*
 * Gives residue's destructor and its building, ring, chi, joining, printing and term-listing
 * members empty bodies. Calling any of them leaves the residue, the structure and any lists passed
 * in unchanged.
 */
#include "residue.h"

residue::~residue() {}
void residue::create(pdb&, unsigned) {}
void residue::buildBackbone() {}
void residue::findRing() {}
void residue::setChi1() {}
void residue::setChi2() {}
void residue::setChi3() {}
void residue::join(residue&) {}
void residue::remove(residue&) {}
void residue::print() const {}
void residue::setRamachandranAngles(residue&) {}
void residue::setPolar(pdb&) const {}
void residue::getBondedAtomList(BondList&, AngleList&, DihedralList&, IDihedralList&, NonBondList&,
                                unsigned, unsigned) {}
