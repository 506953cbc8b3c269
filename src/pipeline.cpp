/*
 * Runs the preparation stages in order: read the file, check its numbering, load the force-field
 * parameters, copy per-atom library data, build residues, enumerate the bonded and non-bonded term
 * lists and attach their parameters. checkNumbering must pass before residueCount is used, since
 * the count is taken from the last record's resSeq. Each failing stage returns false with a
 * message, and dataMissing tells missing data files apart from bad input. calculateEnergies is
 * separate and fills the structure's energy fields from prepared lists.
 */
#include "pipeline.h"

#include <string>

#include "AminoRad.h"
#include "energy.h"

// Each record either stays in the current residue or starts the next one. Example: resSeq 1, 1, 2,
// 2, 3 passes; 1, 3 fails; and 1, 2, 1 fails, because a residue's records cannot resume later.
std::string checkNumbering(const pdb& structure) {
    unsigned expectedResidue = 1;
    for (std::size_t i = 0; i < structure.atoms.size(); ++i) {
        const pdbRecord& r = structure.atoms[i];
        const std::string where = "atom " + std::to_string(r.serial) + " " + r.atomName + " " +
                                  r.resName + " " + std::to_string(r.resSeq);
        if (r.serial != i + 1)
            return "Atom serials must run 1, 2, 3, ... in file order: record " +
                   std::to_string(i + 1) + " (" + where + ") has serial " + std::to_string(r.serial);
        if (r.resSeq == expectedResidue) continue;
        if (i > 0 && r.resSeq == expectedResidue + 1 && r.resSeq != 1) {
            ++expectedResidue;
            continue;
        }
        // The first record must have resSeq 1 and serial 1.
        if (i == 0)
            return "Residues must be numbered from 1: first record (" + where + ")";
        return "Residues must be numbered 1, 2, 3, ... without gaps, each residue's records together: " +
               where;
    }
    return {};
}

unsigned residueCount(const pdb& structure) {
    // This is the residue count only when checkNumbering has passed.
    return structure.atoms.empty() ? 0 : structure.atoms.back().resSeq;
}

bool assignLibrary(pdb& structure, const std::string& libraryDir) {
    AminoRad library;
    library.libraryDir = libraryDir;
    const int last = static_cast<int>(residueCount(structure));
    for (pdbRecord& r : structure.atoms) {
        // A failure stops at that record, leaving the earlier records already updated.
        if (!library.setParameter(static_cast<int>(r.resSeq), last, r.getAtomName().c_str(),
                                  r.resName.c_str()))
            return false;
        r.atomType = library.atomType;
        r.charge = library.charge;
        r.epsilon = library.epsilon;
        r.radius = library.radius;
        r.libraryPosition = library.position;
    }
    return true;
}

std::unique_ptr<residue[]> buildResidues(pdb& structure, unsigned count) {
    auto residues = std::make_unique<residue[]>(count);
    for (unsigned k = 1; k <= count; ++k) {
        // Residues are numbered from 1 but stored from index 0.
        residues[k - 1].create(structure, k);
        residues[k - 1].setPolar(structure);
    }
    return residues;
}

void enumerateTerms(pdb& structure, residue* residues, unsigned count, TermLists& l) {
    if (count == 0) return;
    for (unsigned i = 0; i + 1 < count; ++i) {
        // Each adjacent pair is joined before its terms and backbone angles are taken and
        // separated afterwards, so every residue's term lists see exactly one following neighbour.
        residues[i].join(residues[i + 1]);
        // The first atom of the residue after next, or 0 when there is none; the last residue also
        // gets 0.
        const unsigned farFirst = i + 2 < count ? residues[i + 2].firstAtom : 0;
        residues[i].getBondedAtomList(l.bonds, l.angles, l.dihedrals, l.idihedrals, l.nonbonds,
                                      structure.numAtoms, farFirst);
        residues[i].setRamachandranAngles(residues[i + 1]);
        residues[i].remove(residues[i + 1]);
    }
    residues[count - 1].getBondedAtomList(l.bonds, l.angles, l.dihedrals, l.idihedrals, l.nonbonds,
                                          structure.numAtoms, 0);
}

void assignParameters(pdb& structure, Parameter& parameters, TermLists& l) {
    setBondParameter(structure, parameters, l.bonds);
    setAngleParameter(structure, parameters, l.angles);
    setDihedralParameter(structure, parameters, l.dihedrals);
    setIDihedralParameter(structure, parameters, l.idihedrals);
    setNonBondParameter(structure, l.nonbonds);
}

void calculateEnergies(pdb& structure, TermLists& l, double dielectric) {
    calculateNonBondEnergy(structure, l.nonbonds, static_cast<float>(dielectric));
    calculateDihedralEnergy(structure, l.dihedrals);
    calculateBondEnergy(structure, l.bonds);
    calculateAngleEnergy(structure, l.angles);
    calculateIDihedralEnergy(structure, l.idihedrals);
}

bool prepareStructure(const std::string& fileName, const std::string& dataDir,
                      Parameter& parameters, PreparedStructure& out, std::string& error) {
    if (!out.structure.read(fileName)) {
        error = "Cannot read input file " + fileName;
        return false;
    }
    if (out.structure.numAtoms == 0) {
        error = "No ATOM record found in " + fileName;
        return false;
    }
    if (std::string bad = checkNumbering(out.structure); !bad.empty()) {
        error = bad;
        return false;
    }
    out.numResidues = residueCount(out.structure);
    // Parameters are read only while the torsion table is empty, so later calls with the same
    // Parameter reuse them.
    if (parameters.torsionParams.empty() && !parameters.read((dataDir + "/parm94.dat").c_str())) {
        error = "Cannot open " + dataDir + "/parm94.dat";
        out.dataMissing = true;
        return false;
    }
    if (!assignLibrary(out.structure, dataDir + "/nAminoRad")) {
        // An empty error together with false tells the caller that the message has already been
        // printed.
        error.clear();  // the library has printed its message
        out.dataMissing = true;
        return false;
    }
    out.residues = buildResidues(out.structure, out.numResidues);
    enumerateTerms(out.structure, out.residues.get(), out.numResidues, out.lists);
    assignParameters(out.structure, parameters, out.lists);
    return true;
}
