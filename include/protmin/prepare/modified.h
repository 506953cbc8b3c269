// modified: modified amino acids (selenomethionine, phosphorylated and methylated
// residues, ...) read into the chain as their parent residue (dat/modified_residues.tsv).
// The parent's atoms take the parent's library values and move; the atoms the
// parent lacks (a phosphate, methyls) are kept in the output and held fixed. A
// residue without such atoms (MSE) simply becomes its parent.
#pragma once

#include <set>
#include <string>
#include <utility>
#include <vector>

#include "protmin/io/conventions.h"
#include "protmin/io/entry_layout.h"
#include "protmin/io/pdb.h"

namespace protmin {

struct ModifiedResidue {
    std::string name, parent;
    std::vector<std::pair<std::string, std::string>> renames;  // to the parent's names
    std::vector<std::string> extra;                            // heavy atoms held fixed
    std::vector<std::string> lacks;                            // parent atoms never built
    std::string source;
};

struct ModifiedTable {
    std::vector<ModifiedResidue> rows;
    // Throws Error (DataMissing) naming the file and line when it cannot be read or
    // a row is malformed.
    void read(const std::string& path);
    const ModifiedResidue* find(const std::string& name) const;
    std::set<std::string> names() const;
};

// A hydrogen within this distance of an extra heavy atom is held fixed with it, A.
inline constexpr double kExtraHydrogenBond = 1.3;

// The name table with each modified residue read as its parent (readEntry takes
// them for amino acids).
NameTable withModified(const NameTable& names, const ModifiedTable& table);

// After readEntry took the modified residues into the chain: atoms take the
// parent's names (as written out too); residues without extra atoms become their
// parent; the
// extra atoms (and hydrogens bonded to them) of the others move to the layout's
// kept records, after their residue, owned by it. Serials run 1, 2, 3, ... again.
// One note names every residue converted. Throws Error (BadInput) when a residue
// has no atom of its parent left.
void convertModified(pdb& structure, EntryLayout& layout, const ModifiedTable& table, std::vector<std::string>& notes);

// Parent atoms a residue of this name (as read) does not have: never built.
bool lacksAtom(const ModifiedTable& table, const std::string& resName, const std::string& atom);

}  // namespace protmin
