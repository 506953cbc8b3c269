// writer: complete structure files for the option form: PDB with all 80 columns
// (atom names aligned so that the element is unambiguous, element symbols,
// occupancy and B-factor as read, TER and END) and mmCIF. Names, chain and
// numbering are those of the input.
#pragma once

#include <string>

#include "protmin/io/pdb.h"

namespace protmin {

std::string pdbFileText(const pdb& structure);
// `name` becomes the data block's name.
std::string mmcifFileText(const pdb& structure, const std::string& name);
// Empty when every coordinate fits the eight columns of its PDB field (-999.999
// to 9999.999); otherwise the first atom that does not, with its position.
std::string coordinateOutOfColumns(const pdb& structure);
// Element symbol of an atom: from its atomic number, else from its name.
std::string elementSymbol(const pdbRecord& atom);

}  // namespace protmin
