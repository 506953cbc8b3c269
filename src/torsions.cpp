/*
 * Each residue torsion getter returns -1.0 for any pdb it is given, and each rotate and set method
 * returns at once without changing the pdb it receives.
 */
#include "residue.h"

double residue::getPhiAngle(const pdb&) const { return -1.0; }
double residue::getPsiAngle(const pdb&) const { return -1.0; }
double residue::getOmegaAngle(const pdb&) const { return -1.0; }
double residue::getChi1Angle(const pdb&) const { return -1.0; }
double residue::getChi2Angle(const pdb&) const { return -1.0; }
double residue::getChi3Angle(const pdb&) const { return -1.0; }
void residue::rotateChi1(pdb&, double) const {}
void residue::rotateChi2(pdb&, double) const {}
void residue::rotatePhi(pdb&, double) const {}
void residue::rotatePsi(pdb&, double) const {}
void residue::setPhiAngle(pdb&, double) const {}
void residue::setPsiAngle(pdb&, double) const {}
