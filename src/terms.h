// The five force-field term records built by residue::getBondedAtomList, and the
// lists that hold them. Atoms are serials (1-based positions in pdb::atoms);
// `param` points into the global parameter set, null when none was found.
//
// The lists are only ever appended to and iterated front to back; code outside
// the enumeration relies on nothing else, so the representation behind these
// aliases can change without touching the callers.
#pragma once

#include <list>

#include "Parameter.h"

class pdb;

struct Bond {
    unsigned atom1 = 0, atom2 = 0;
    const BondParameter* param = nullptr;
};

struct Angle {
    unsigned atom1 = 0, atom2 = 0, atom3 = 0;  // atom2 is the vertex
    const AngleParameter* param = nullptr;
};

struct Dihedral {
    unsigned atom1 = 0, atom2 = 0, atom3 = 0, atom4 = 0;
    bool is14 = false;  // atom1-atom4 is a 1-4 pair evaluated with this torsion
    const TorsionParameters* param = nullptr;
};

struct IDihedral {
    unsigned atom1 = 0, atom2 = 0, atom3 = 0, atom4 = 0;  // atom3 is the central atom
    const ITorsionParameter* param = nullptr;
};

struct NonBond {
    double A = 0.0;  // repulsive coefficient, eps R^12
    double B = 0.0;  // attractive coefficient, 2 eps R^6
    unsigned atom1 = 0, atom2 = 0;
    bool is14 = false;

    // Hydrophobic contact energy of the pair (<= 0), nonzero only between two
    // apolar carbons 3.076 A to about 4.31 A apart.
    double calcHydrophobicEnergyMC(const pdb& structure) const;
};

using BondList = std::list<Bond>;
using AngleList = std::list<Angle>;
using DihedralList = std::list<Dihedral>;
using IDihedralList = std::list<IDihedral>;
using NonBondList = std::list<NonBond>;
