// Parameter assignment for the term lists and the reported energy terms. Each
// calculate function overwrites its own energy fields of the structure.
#pragma once

#include "Parameter.h"
#include "pdb.h"
#include "terms.h"

inline constexpr double COULOMB = 332.0;  // kcal A / (mol e^2)

void setBondParameter(pdb& structure, Parameter& parameters, BondList& bonds);
void setAngleParameter(pdb& structure, Parameter& parameters, AngleList& angles);
void setDihedralParameter(pdb& structure, Parameter& parameters, DihedralList& dihedrals);
void setIDihedralParameter(pdb& structure, Parameter& parameters, IDihedralList& idihedrals);
void setNonBondParameter(pdb& structure, NonBondList& nonbonds);

double calculateBondEnergy(pdb& structure, BondList& bonds);
double calculateAngleEnergy(pdb& structure, AngleList& angles);
void calculateDihedralEnergy(pdb& structure, DihedralList& dihedrals);
double calculateIDihedralEnergy(pdb& structure, IDihedralList& idihedrals);
void calculateNonBondEnergy(pdb& structure, NonBondList& nonbonds, float dielectric);
