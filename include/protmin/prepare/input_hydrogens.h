// input_hydrogens: the hydrogens an entry comes with, kept when usable and
// otherwise discarded so that the building step places them afresh. Hydrogens
// are unusable when one name is given twice in a residue, when one lies on top of
// another atom (closer than kCoincidentDistance), or when its name is none of the
// residue library's after name translation. A residue with one unusable hydrogen
// loses all of its hydrogens: its group rotations and histidine form then come
// from the templates, not from a half-read set.
#pragma once

#include <string>
#include <vector>

#include "protmin/data/AminoRad.h"
#include "protmin/io/conventions.h"
#include "protmin/io/entry_layout.h"
#include "protmin/io/pdb.h"

namespace protmin {

enum class InputHydrogens {
    Keep,        // use them; unusable ones stop the run (Error, BadInput, naming them)
    Repair,      // discard the hydrogens of residues holding unusable ones, with a note
    DiscardAll,  // discard every hydrogen of the protein, with a note
};

// A record read as a hydrogen (or deuterium): its name, digits moved to the end,
// starts with H or D. No heavy atom of an amino acid has such a name.
bool isInputHydrogen(const pdbRecord& record);

// Before name translation: the duplicated and coincident hydrogens (and, for
// DiscardAll, every hydrogen). Records are removed and serials renumbered;
// `spans` is recomputed. With Keep it throws for the first unusable hydrogen.
void screenInputHydrogens(pdb& structure, std::vector<ResidueSpan>& spans, InputHydrogens mode,
                          const EntryLayout& layout, std::vector<std::string>& notes);

// After name translation: hydrogens whose names the residue's library file does
// not list. Returns true when records were removed (names must then be
// translated again, as histidine forms may change).
bool screenHydrogenNames(pdb& structure, std::vector<ResidueSpan>& spans, ResidueLibrary& library,
                         InputHydrogens mode, const EntryLayout& layout, std::vector<std::string>& notes);

}  // namespace protmin
