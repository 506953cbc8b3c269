// Parameter assignment for the term lists and the reported energy terms. Each
// calculate function overwrites its own energy fields of the structure.
#pragma once

#include <functional>

#include "protmin/data/Parameter.h"
#include "protmin/core/constants.h"
#include "protmin/io/pdb.h"
#include "protmin/topology/terms.h"

namespace protmin {

void setBondParameter(pdb& structure, Parameter& parameters, BondList& bonds);
void setAngleParameter(pdb& structure, Parameter& parameters, AngleList& angles);
void setDihedralParameter(pdb& structure, Parameter& parameters, DihedralList& dihedrals);
void setIDihedralParameter(pdb& structure, Parameter& parameters, IDihedralList& idihedrals);
void setNonBondParameter(pdb& structure, NonBondList& nonbonds);

// 12-6 coefficients of a pair of the reported energy by the combination rule
// (minimum -eps at r = R, R the sum of the radii, eps the geometric mean): the one
// place the report, its class table and the force-field objective take them from.
// The five-argument form's minimiser keeps its own arithmetic (minimizer_terms.h).
void lennardJonesCoefficients(const pdbRecord& a, const pdbRecord& b, double& A, double& B);

double calculateBondEnergy(pdb& structure, BondList& bonds);
double calculateAngleEnergy(pdb& structure, AngleList& angles);
// How charges interact: q q / (eps r) with a constant dielectric, or with the
// distance-dependent dielectric eps = 4 r, q q / (4 r^2), a cheap stand-in for
// solvent screening.
enum class Dielectric { Constant, DistanceDependent };

void calculateDihedralEnergy(pdb& structure, DihedralList& dihedrals, Dielectric model = Dielectric::Constant);
// The amber94 order measures the standard dihedral (i, j, centre, l) with the outer
// atoms ordered as the amber94 residue database orders them (the term's own order
// when no arrangement fits the parameter's types): the option form's report and
// objective, comparable with independent AMBER evaluations. The five-argument form
// reports each term in its own order (centre third, neighbours in edge-list order)
// with the improper-torsion measure.
enum class ImproperOrder { Term, Amber94 };

// The amber94 order's four serials of a term; false when the term has no parameter
// or names no atom.
bool reportedImproperAtoms(const pdb& structure, const IDihedral& term, unsigned (&order)[4]);
double calculateIDihedralEnergy(pdb& structure, IDihedralList& idihedrals,
                                ImproperOrder measure = ImproperOrder::Amber94);
void calculateNonBondEnergy(pdb& structure, NonBondList& nonbonds, float dielectric,
                            Dielectric model = Dielectric::Constant);

// The three non-bonded sums, written into a structure's vdW, electrostatic and
// hydrophobic energy fields by store().
struct NonBondSums {
    double vdw = 0.0, elec = 0.0, hydrophobic = 0.0;
    void store(pdb& structure) const;
};

// Calls addRun(run, sums) for every run of the list, in chunks of runs that depend
// on the list alone, spread over the threads; returns the chunks' sums added in
// chunk order, so the result does not depend on the number of threads.
NonBondSums sumOverRuns(const NonBondList& nonbonds,
                        const std::function<void(const NonBondList::Run&, NonBondSums&)>& addRun);

}  // namespace protmin
