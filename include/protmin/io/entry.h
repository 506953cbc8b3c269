// entry: a PDB file as it comes from the Protein Data Bank or a modelling program
// (any numbering, insertion codes, several chains, alternate locations, several
// models, ligands and water) made into the run's structure: the protein atoms of
// one model, one location each, numbered 1, 2, 3, ... for the run with the
// numbering as read kept for output and messages, and the chains cut into
// segments wherever the backbone is not bonded.
#pragma once

#include <set>
#include <string>
#include <vector>

#include "protmin/io/conventions.h"
#include "protmin/io/entry_layout.h"
#include "protmin/io/pdb.h"

namespace protmin {

struct EntryOptions {
    int model = 0;  // MODEL serial number to take; 0: the first model
    // Keep the records that are not protein (ligands, ions, water, other residues)
    // in the layout; false: leave them out, with a note.
    bool keepOthers = false;
    // Modified amino acids (names as read, HETATM records allowed): read into the
    // chain, or else kept or left out as other records with a note naming each.
    std::set<std::string> modified;
    bool modifiedInChain = true;
};

// Longest C-N distance still read as a peptide bond, A (a peptide bond is 1.33 A).
inline constexpr double kPeptideBondMax = 2.0;

// Reads `fileName`, PDB or mmCIF, plain or gzip-compressed (the content decides;
// mmcif_reader.h says what mmCIF gives), into `out` and `layout` (both empty). `notes` receives one line for
// each thing the user should know: models, alternate locations and records left
// out, an ENDMDL read past (one without a MODEL before it ends nothing), the
// chains, and every break inside a chain. A file without MODEL records is model 1.
// Throws Error (BadInput) when the file cannot be read (a read error, a line
// longer than 1 MiB, a NUL byte, damaged gzip data, mmCIF that does not parse), holds no usable protein or not the model asked
// for, or when a residue's records are split apart in the file; NoMemory when
// memory runs out while reading.
void readEntry(const std::string& fileName, const EntryOptions& options, const NameTable& names, pdb& out,
               EntryLayout& layout, std::vector<std::string>& notes);

}  // namespace protmin
