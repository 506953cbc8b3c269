// writer: complete structure files for the option form: PDB with all 80 columns
// (atom names aligned so that the element is unambiguous, element symbols,
// occupancy and B-factor as read, TER and END) and mmCIF. Names, chain and
// numbering are those of the input. Both throw protmin::Error (NotFinite) for a
// structure with a non-finite coordinate; the PDB writer also (Output) when a
// serial or residue number has no spelling in its columns.
#pragma once

#include <string>

#include "protmin/io/entry_layout.h"
#include "protmin/io/pdb.h"

namespace protmin {

// `layout`: the entry's numbering and chains (empty: the run's numbering, one chain).
std::string pdbFileText(const pdb& structure, const EntryLayout& layout = {});
// `name` becomes the data block's name.
std::string mmcifFileText(const pdb& structure, const EntryLayout& layout, const std::string& name);
// Empty when every coordinate fits the eight columns of its PDB field (-999.999
// to 9999.999; NaN and infinities do not); otherwise the first atom that does
// not, with its position.
std::string coordinateOutOfColumns(const pdb& structure);
// A number in a PDB field of `width` (4: residue numbers, 5: serials) as readers
// expect it: decimal while it fits, then hybrid-36 (upper-case base-36 digits
// from A000.. on, then lower-case from a000.. on). Throws protmin::Error (Output)
// past the lower-case range or below the smallest negative decimal.
std::string hybrid36(unsigned width, long value);
// Element symbol of an atom: from its atomic number, else from its name.
std::string elementSymbol(const pdbRecord& atom);

}  // namespace protmin
