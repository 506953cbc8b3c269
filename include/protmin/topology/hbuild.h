// hbuild: atoms a structure lacks, placed from template geometry before the topology
// is built. Hydrogens the residue library lists (bond lengths and angles of the
// parameter set by the library's atom types; staggered, planar or tetrahedral as the
// parent atom's chemistry dictates) and, on request, side-chain heavy atoms (default
// rotamer torsions). Plain data in and out, so that it does not depend on how a file
// was read; deterministic.
//
// Placement rules, in brief (hbuild.cpp has the details):
//   - the parent of a hydrogen and the heavy neighbours of that parent come from the
//     residue template bonds (residue.h), plus the C of the preceding residue for N;
//   - sp3 parent (types CT, N3, OH, SH) with three heavy neighbours: opposite their
//     sum; with two: the two tetrahedral positions, each at the parameter set's
//     angle to both neighbours, the first-listed hydrogen (HB2, HA2, HG12, ...) on
//     the side where (a x b) . h < 0, a being the neighbour nearer the main chain;
//   - sp2 parent with two heavy neighbours: in their plane, on the exterior bisector
//     (amide H, ring CH and NH, ARG HE);
//   - parent with one heavy neighbour a: torsions about a-parent relative to a
//     reference atom bonded to a (its first template neighbour): one hydrogen anti
//     (180; for SER, THR, CYS, TYR and the ASH/GLH carboxyl this puts the hydrogen
//     in plane, syn to the carbonyl oxygen for the acids), three staggered at 180,
//     -60, 60 (methyl, NH3+), two sp3 at -60, 60 (LYN NZ); planar NH2 at 0 and 180,
//     the first cis to OD1 (ASN), OE1 (GLN) or NE (ARG NH1, NH2). When one hydrogen
//     of such a rotatable group is present, the missing ones follow its rotation.
#pragma once

#include <string>
#include <vector>

#include "protmin/data/AminoRad.h"
#include "protmin/data/Parameter.h"

namespace protmin {

struct BuildAtom {
    std::string name;  // residue library name (after translation)
    double x = 0.0, y = 0.0, z = 0.0;  // A
};

struct BuildResidue {
    std::string name;     // library residue name after typing (ALA ..., HID/HIE/HIP, CYX, ...)
    char terminus = 'M';  // 'N', 'C' or 'M' as ResidueLibrary::fileName; a one-residue segment is 'N'
    int previous = -1;    // index of the peptide-bonded preceding residue, -1 at a segment start
    std::string label;    // for messages ("LYS A 8"); the name and 1-based index when empty
    std::vector<BuildAtom> atoms;  // as present in the input
};

struct BuiltAtom {
    int residue = 0;       // index into the residues given
    int libraryIndex = 0;  // 0-based line of the residue's library file: inserting in this order keeps library order
    BuildAtom atom;
};

// A hydrogen that could not be placed because atoms it needs are absent.
struct UnplacedAtom {
    int residue = 0;
    std::string atom;
    std::string missing;  // the absent atom it needs ("CE", "C of the preceding residue")
};

// The hydrogens each residue's library file lists and the residue lacks (an alias
// such as H for H1 counts as present), ordered by residue, then library line.
// Throws Error (BadInput) naming the residue and atom when a library file or a
// parameter is missing, or, when `unplaced` is null, when an atom needed to place a
// hydrogen is absent; with `unplaced` given, such hydrogens are listed there instead
// and the others are built.
void buildHydrogens(const std::vector<BuildResidue>& residues, const Parameter& parameters,
                    ResidueLibrary& library, std::vector<BuiltAtom>& out,
                    std::vector<UnplacedAtom>* unplaced = nullptr);

// The side-chain heavy atoms (and a C-terminal OXT) each residue's library file lists
// and the residue lacks, each placed from three atoms present or built before it:
// bond length and angle from the parameter set, torsions from a default rotamer
// (chi1 -60; further sp3 chis 180; see hbuild.cpp). Branches of a tetrahedral centre
// (CB, and CG2 of ILE, THR, VAL, CD2 of LEU) take the tetrahedral position of the
// naturally occurring stereoisomer. Throws Error (BadInput) naming the residue when
// one lacking side-chain atoms also lacks N, CA or C (or O, for OXT), or as
// buildHydrogens does. With `unbuilt` given, such a residue is listed there (its
// first missing atom and the absent atom that stops it) and left as it is, and the
// others are built. Without `sideChains` only OXT atoms are built.
void buildHeavyAtoms(const std::vector<BuildResidue>& residues, const Parameter& parameters,
                     ResidueLibrary& library, std::vector<BuiltAtom>& out,
                     std::vector<UnplacedAtom>* unbuilt = nullptr, bool sideChains = true);

// Appends built atoms to their residues (the builders do not depend on atom order).
void addBuiltAtoms(std::vector<BuildResidue>& residues, const std::vector<BuiltAtom>& built);

}  // namespace protmin
