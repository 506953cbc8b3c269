// conventions: the naming conventions input files come in, translated once to the
// residue library's vocabulary before any topology is built. The translations are
// data (names.tsv of the data directory): residue names of other force fields
// (HSD -> HID), atom names of other conventions (HN -> H, OT1/OT2 -> O/OXT, PDB
// version 2 methylene hydrogens), and histidines typed by the hydrogens they carry.
// Records keep the names as read; the library names go to libraryName and
// libraryResName.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "protmin/data/AminoRad.h"
#include "protmin/io/entry_layout.h"
#include "protmin/io/pdb.h"
#include "protmin/core/error.h"

namespace protmin {

struct NameRule {
    std::string residue;   // library residue name, "*" for any
    char terminus = '*';   // 'N', 'C' or '*'
    std::vector<std::string> from, to;
};

struct NameTable {
    std::vector<std::pair<std::string, std::string>> residues;  // from, to
    std::vector<NameRule> atoms;                                // in file order

    // Throws Error (DataMissing) naming the file (and line) when the file cannot
    // be read, is not a regular file, has a line longer than 1 MiB or a malformed
    // row; NoMemory when memory runs out while reading.
    void read(const std::string& path);
};

// Records [begin, end) of one residue of the structure.
struct ResidueSpan {
    std::size_t begin = 0, end = 0;
};

// The records of each residue, in order (residues numbered 1, 2, ... as the run
// requires, so residue k is spans[k - 1]).
std::vector<ResidueSpan> residueSpans(const pdb& structure);

// Translates residue and atom names (see NameTable), types histidines by their
// hydrogens (HD1 only or none: HIS, the HID charges; HE2 only: HIE; both: HIP)
// (neither: the structure's bareHistidine, HIS unless the caller chose another)
// and checks that every residue has a library file and no atom name twice.
// Throws Error: BadInput for the structure, DataMissing for a library file that
// cannot be read.
void translateNames(pdb& structure, const std::vector<ResidueSpan>& spans, const NameTable& table,
                    ResidueLibrary& library, const EntryLayout& layout = {});

// The library file of a residue; throws Error (as translateNames) when there is none.
const LibraryFile& residueFile(const pdb& structure, const ResidueSpan& span, ResidueLibrary& library,
                               const EntryLayout& layout = {});

}  // namespace protmin
