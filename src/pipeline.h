// The stages of a run from a read structure to parameterised term lists, shared by
// the program, the example, the tests and the benchmarks so that all of them build
// a structure exactly as the run does.
#pragma once

#include <memory>
#include <string>

#include "Parameter.h"
#include "pdb.h"
#include "residue.h"
#include "terms.h"

struct TermLists {
    BondList bonds;
    AngleList angles;
    DihedralList dihedrals;
    IDihedralList idihedrals;
    NonBondList nonbonds;
};

// Empty when atoms are numbered 1, 2, 3, ... in file order and residues run from 1
// without gaps, each residue's records standing together; otherwise a message
// naming the first offending record.
std::string checkNumbering(const pdb& structure);

// Residue count: resSeq of the last record (0 for an empty structure).
unsigned residueCount(const pdb& structure);

// Copies type, charge and vdW constants from the residue library into every
// record. False when a library file cannot be opened ("Cannot open" printed).
bool assignLibrary(pdb& structure, const std::string& libraryDir);

// Builds residues 1..count and flags their apolar carbons.
std::unique_ptr<residue[]> buildResidues(pdb& structure, unsigned count);

// Enumerates the five term lists and fills the backbone torsion slots.
void enumerateTerms(pdb& structure, residue* residues, unsigned count, TermLists& lists);

// Attaches parameters (warnings for missing ones on standard output).
void assignParameters(pdb& structure, Parameter& parameters, TermLists& lists);

// The reported energy terms, written into the structure's energy fields.
void calculateEnergies(pdb& structure, TermLists& lists, double dielectric);

// Everything above for a file: read, check, library, residues, terms, parameters.
// On failure returns false with a message in `error` (already-printed messages
// such as "Cannot open" are not repeated).
struct PreparedStructure {
    pdb structure;
    unsigned numResidues = 0;
    std::unique_ptr<residue[]> residues;
    TermLists lists;
    bool dataMissing = false;  // the failure was a missing data file, not the input
};
bool prepareStructure(const std::string& fileName, const std::string& dataDir,
                      Parameter& parameters, PreparedStructure& out, std::string& error);
