// disulfide: cystine bridges. Two cysteines without a thiol hydrogen whose SG
// atoms lie within kDisulfideBondLength of each other are joined: both take the
// CYX library values, and the S-S bond brings its bond, angles, torsions and the
// exclusions and 1-4 pairs they imply into the term lists.
#pragma once

#include <vector>

#include "protmin/io/conventions.h"
#include "protmin/io/pdb.h"
#include "protmin/topology/terms.h"

namespace protmin {

// A cystine S-S bond is 2.04 A; 2.5 A takes strained bridges of experimental
// structures and no pair of sulphurs that are merely in contact (3.3 A and more).
constexpr double kDisulfideBondLength = 2.5;  // A

struct Disulfide {
    unsigned residue1 = 0, residue2 = 0;  // residue numbers, residue1 < residue2
    unsigned sg1 = 0, sg2 = 0;            // serials
    double distance = 0.0;                // A
};

// Candidates are residues named CYS or CYX (library names) with an SG and no HG.
// When one sulphur could pair with several, the shortest distances pair first.
// In residue order.
std::vector<Disulfide> findDisulfides(const pdb& structure, const std::vector<ResidueSpan>& spans);

// Both residues of every bridge take the CYX library name.
void markDisulfides(pdb& structure, const std::vector<ResidueSpan>& spans, const std::vector<Disulfide>& bridges);

// Appends the bridge's bond, its two angles and its torsions (1-4 pairs marked),
// and takes the pairs those terms cover out of the non-bonded list.
void addDisulfideTerms(const pdb& structure, const std::vector<ResidueSpan>& spans,
                       const std::vector<Disulfide>& bridges, BondList& bonds, AngleList& angles,
                       DihedralList& dihedrals, NonBondList& nonbonds);

}  // namespace protmin
