// fixed_pairs: the non-bonded pairs between a structure's atoms and atoms held
// fixed beside it (a whole entry's ligands, ions and water), as the reported
// energy takes a full non-bonded pair: A/r^12 - B/r^6 from lennardJonesCoefficients
// and 332 qq / (eps r). Pairs among the fixed atoms are constant and never
// evaluated. The fast evaluation runs the pair kernels over a plan of the
// structure's atoms against the fixed block; the reference goes pair by pair.
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

#include "protmin/data/kept_atoms.h"
#include "protmin/forcefield/energy.h"
#include "protmin/forcefield/evaluation.h"
#include "protmin/io/entry_layout.h"
#include "protmin/io/pdb.h"

namespace protmin {

class KernelPairs;

struct FixedAtom {
    double x = 0.0, y = 0.0, z = 0.0;  // A
    double charge = 0.0, radius = 0.0, epsilon = 0.0;
    unsigned ownResidue = 0;  // no pairs with this residue's atoms (KeptAtom::ownResidue)
};

// The kept records of an entry with their constants from the table.
std::vector<FixedAtom> fixedAtomsOf(const EntryLayout& layout, const KeptAtomTable& table);

class FixedPairs {
public:
    // The structure's atoms as they stand give the charges and vdW constants; the
    // coordinates come with each evaluation.
    // With a cut-off (A, > 0) only the pairs within it count, in the form of the
    // objective's pairs within a cut-off (forcefield/cutoff_pairs.h); the fixed
    // atoms sit in a grid, so an evaluation costs O(atoms).
    FixedPairs(const pdb& structure, std::vector<FixedAtom> fixed, double dielectric,
               Dielectric model = Dielectric::Constant, double cutoff = 0.0);
    ~FixedPairs();
    FixedPairs(const FixedPairs&) = delete;
    FixedPairs& operator=(const FixedPairs&) = delete;

    std::size_t pairs() const;
    // Energy at x (the structure's atoms, x0 y0 z0 x1 ...); with g, dE/dx added.
    // Within a cut-off, vdw and elec (when not null) receive the two sums.
    double evaluate(const double* x, double* g, double* vdw = nullptr, double* elec = nullptr) const;
    // The same pair by pair; vdw and elec, when not null, receive the two sums.
    double referenceEvaluate(const double* x, double* g, double* vdw = nullptr, double* elec = nullptr) const;
    // Both evaluations as a part of an objective; this must outlive it.
    EnergyPart part() const;

private:
    bool excluded(std::size_t atom, std::size_t k) const {
        return fixed[k].ownResidue != 0 && records[atom].resSeq == fixed[k].ownResidue;
    }
    std::size_t atoms = 0;
    std::vector<FixedAtom> fixed;
    std::vector<pdbRecord> records;  // the structure's atoms, then the fixed ones, for the coefficients
    // The fixed atoms' distinct vdW constants: the reference takes each pair's
    // coefficients per (atom, type) rather than per pair.
    std::vector<int> fixedType;            // per fixed atom
    std::vector<std::size_t> typeRecord;   // a record of each type
    double dielectric = 1.0;
    Dielectric model = Dielectric::Constant;
    std::unique_ptr<KernelPairs> kernel;
    // Within a cut-off: the fixed atoms by grid cell, and each atom's coefficients
    // with each fixed type.
    double cut = 0.0;
    double cellSide = 1.0, origin[3] = {0.0, 0.0, 0.0};
    int cells[3] = {0, 0, 0};
    std::vector<std::size_t> cellStart, inCell;
    std::vector<double> atomTypeA, atomTypeB;
    double withinCutoff(const double* x, double* g, double* vdw, double* elec) const;
};

}  // namespace protmin
