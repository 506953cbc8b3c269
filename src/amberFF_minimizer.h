// amberFF_minimizer: flat tables of the structure's terms and a flat coordinate
// array, the minimised energy and its analytic gradient, line searches and the
// steepest-descent / conjugate-gradient drivers. It keeps no reference to the
// structure or the term lists after construction.
//
// The minimised function differs from the reported energy: electrostatics fall
// off as elec/r^2, pairs whose first atom is heavy carry an extra unit-depth 12-6
// term, impropers use the proper-torsion angle.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "pdb.h"
#include "terms.h"

struct atomT {
    double charge = 0.0;
    double radius = 0.0;
    double epsilon = 0.0;
    double heavy = 1.0;  // 0.0 when the normalised name begins with 'H'
    std::string name;
};

struct bondT {
    double kb = 0.0, r0 = 0.0;
    int index1 = 0, index2 = 0;
};

struct angleT {
    double kTheta = 0.0, thetaEq = 0.0;  // thetaEq in radians
    int index1 = 0, index2 = 0, index3 = 0;
};

struct dihedralT {
    double vn = 0.0;            // energy vn/2 (1 + cos(n phi - gamma))
    double multiplicity = 0.0;
    double gamma = 0.0;         // radians
    int index1 = 0, index2 = 0, index3 = 0, index4 = 0;
    int residue1 = 0, residue2 = 0, residue3 = 0, residue4 = 0;
};

struct VanDerT {
    double A = 0.0, B = 0.0, extraA = 0.0, extraB = 0.0, elec = 0.0;
    int index1 = 0, index2 = 0;
};

class amberFF_minimizer {
public:
    // Coordinates and the three interchangeable direction buffers (3 * numAtoms
    // doubles each). The conjugate-gradient driver exchanges the three pointers;
    // outside a driver each designates a different buffer.
    double* position = nullptr;
    double* direction = nullptr;
    double* oldDirection = nullptr;
    double* accDirection = nullptr;
    int numAtoms = 0;
    std::vector<atomT> atomList;
    std::vector<bondT> bondList;
    std::vector<angleT> angleList;
    std::vector<dihedralT> dihedralList;
    std::vector<VanDerT> vanDerList;

    amberFF_minimizer(pdb& structure, BondList& bonds, AngleList& angles, DihedralList& dihedrals,
                      IDihedralList& idihedrals, NonBondList& nonbonds, double dielectric);
    ~amberFF_minimizer();
    amberFF_minimizer(const amberFF_minimizer&) = delete;
    amberFF_minimizer& operator=(const amberFF_minimizer&) = delete;

    // False when one of the four coordinate arrays could not be allocated;
    // allocationFailure then names it. Nothing else may be called in that case.
    bool valid() const { return allocationFailure.empty(); }
    std::string allocationFailure;

    void addAtom(const atomT& atom, double x, double y, double z);
    void addBond(const bondT& bond);
    void addAngle(const angleT& angle);
    void addDihedral(const dihedralT& dihedral);
    void addVanDerInteraction(int i, int j, double dielectric, bool full);
    void addVanDerInteraction(const VanDerT& pair);
    void updatePdbCoordinates(pdb& structure) const;
    bool constrain(int first, int second) const;

    double evalEnergy() const;
    double evalEnergy_for_step(double step) const;
    void diffEnergy();

    bool lnsearch(double fold, double& step, double& fnew) const;
    void initial_bracket(double* ax, double* bx, double* cx, double* fa, double* fb, double* fc) const;
    double line_search(double ax, double bx, double cx, double* xmin) const;

    double minEnergySD(int n);
    double minEnergyCG(int n);

private:
    std::unique_ptr<double[]> buffers[4];  // owns what the four pointers designate
    int capacity = 0;                      // atoms the buffers can hold

    // (Re)allocates the four buffers for `atoms` atoms, keeping the coordinates of
    // the atoms already added. False (allocationFailure set) when one fails.
    bool reserveAtoms(int atoms);
};
