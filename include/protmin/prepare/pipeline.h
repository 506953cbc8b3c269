// The stages of a run from a read structure to parameterised term lists, shared by
// the program, the example, the tests and the benchmarks so that all of them build
// a structure exactly as the run does.
#pragma once

#include <list>
#include <memory>
#include <string>
#include <vector>

#include "protmin/data/AminoRad.h"
#include "protmin/data/Parameter.h"
#include "protmin/io/conventions.h"
#include "protmin/forcefield/energy.h"
#include "protmin/core/error.h"
#include "protmin/io/entry_layout.h"
#include "protmin/io/pdb.h"
#include "protmin/topology/residue.h"
#include "protmin/topology/terms.h"

namespace protmin {

struct ModifiedTable;

// Empty when atoms are numbered 1, 2, 3, ... in file order and residues run from 1
// without gaps, each residue's records standing together; otherwise a message
// naming the first offending record.
std::string checkNumbering(const pdb& structure);

// After Parameter::read of `path`: throws Error (DataMissing) naming the file when
// it was cut short or holds an entry whose numbers do not read.
void checkParameterFile(const Parameter& parameters, const std::string& path);

// Two atoms closer than this are one atom written twice (or a broken model): no
// real structure puts atoms within a few tenths of an angstrom, and such a pair
// has no usable energy gradient to separate them.
constexpr double kCoincidentDistance = 0.3;  // A

// Empty, or a message naming the first two records (in file order) closer than
// kCoincidentDistance. Grid-hashed: linear in the number of atoms.
std::string findCoincidentAtoms(const pdb& structure, const EntryLayout& layout = {});

// Copies type, charge and vdW constants from the residue library into every
// record (by library names). Throws Error: BadInput for an atom its residue's file
// does not list, naming the record; DataMissing for a file that cannot be opened
// or is damaged. Caps (ACE, NME, NH2) are library residues of whole entries only:
// with `caps` false they are looked up like any residue, by their place in the
// chain, as the five-argument form always has.
void assignLibrary(pdb& structure, ResidueLibrary& library, const EntryLayout& layout = {}, bool caps = true);
void assignLibrary(pdb& structure, const std::string& libraryDir);

// One line per residue lacking heavy atoms of its library entry, then one line
// for missing hydrogens; none when the structure is complete.
std::vector<std::string> missingAtomNotes(const pdb& structure, ResidueLibrary& library,
                                          const EntryLayout& layout = {});

// Builds residues 1..count and flags their apolar carbons.
std::unique_ptr<residue[]> buildResidues(pdb& structure, unsigned count);

// Enumerates the five term lists and fills the backbone torsion slots.
void enumerateTerms(pdb& structure, residue* residues, unsigned count, TermLists& lists);

// Attaches parameters (warnings for missing ones on standard output).
void assignParameters(pdb& structure, Parameter& parameters, TermLists& lists);

// The reported energy terms, written into the structure's energy fields.
void calculateEnergies(pdb& structure, TermLists& lists, double dielectric,
                       ImproperOrder impropers = ImproperOrder::Amber94, Dielectric model = Dielectric::Constant);

// Everything above for a file: read, check, translate names, bridge disulfides,
// library, residues, terms, parameters. Throws Error on failure: DataMissing for
// a data file that cannot be opened or is damaged, BadInput for the structure.
// `notes` holds what the caller should tell the user about a structure that was
// accepted (records left out, disulfides, missing atoms).
struct PreparedStructure {
    pdb structure;
    EntryLayout layout;  // the entry's numbering as read (empty for a chain read as numbered)
    std::vector<bool> built;  // per atom: added by the building step (empty: none built)
    unsigned numResidues = 0;
    std::unique_ptr<residue[]> residues;
    TermLists lists;
    std::vector<std::string> notes;
    // Constants of the LINK records' bonds parm94 has none for (links.h); the
    // bonds point into this list.
    std::list<BondParameter> linkParameters;
};
void prepareStructure(const std::string& fileName, const std::string& dataDir, Parameter& parameters,
                      PreparedStructure& out);

// How the option form reads: the file as a whole PDB entry (entry.h) rather than
// one chain numbered 1, 2, 3, ...
struct PrepareOptions {
    bool entry = false;
    int model = 0;                      // entry: MODEL serial, 0 for the first
    std::string bareHistidine = "HIS";  // library name for a HIS without ring hydrogens
    // Atoms the residue library lists and the input lacks, built from template
    // geometry (hbuild.h) before the topology: hydrogens, the C-terminal OXT, and
    // side-chain heavy atoms.
    bool buildHydrogens = false;
    bool buildTerminalOxygens = false;
    bool buildSideChains = false;
    bool keepOthers = false;  // entry: keep non-protein records in the layout
    // Entry: modified amino acids (dat/modified_residues.tsv) read as their parent
    // residue; false: as other records (kept or left out), each named in a note.
    bool modifiedAsParent = true;
    // Set by prepareStructure for the building step: parent atoms such residues lack.
    const ModifiedTable* modified = nullptr;
    // entry: every input hydrogen discarded and built afresh; otherwise only the
    // unusable ones' residues' (input_hydrogens.h), or none without buildHydrogens.
    bool rebuildHydrogens = false;
    // The data directory's names.tsv, when the caller holds it read; null: read it.
    const NameTable* names = nullptr;
};
void prepareStructure(const std::string& fileName, const std::string& dataDir, Parameter& parameters,
                      const PrepareOptions& options, PreparedStructure& out);

// The building step of prepareStructure: inserts each residue's built atoms after
// its own records (serials renumbered) and adds a note for what was built and for
// hydrogens that could not be placed. Throws as buildHydrogens does.
void buildMissingAtoms(pdb& structure, const std::vector<ResidueSpan>& spans, const Parameter& parameters,
                       ResidueLibrary& library, const PrepareOptions& options, std::vector<std::string>& notes,
                       const EntryLayout& layout = {}, std::vector<bool>* built = nullptr);

}  // namespace protmin
