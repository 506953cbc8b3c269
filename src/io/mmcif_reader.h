// mmcif_reader: an mmCIF file made into the PDB records the entry reader reads,
// so that both formats give one and the same entry. The first data block is
// read; of it, `_atom_site` (the auth_ names and numbers where given, as PDB
// files number and name, else the label_ ones; the insertion code, alternate
// location, model, group, element, occupancy and B-factor), `_cell` and
// `_symmetry` (a CRYST1 record), `_entry.id` with `_struct_keywords` and the
// deposition date (HEADER), and `_struct.title` (TITLE). Each value must fit the PDB column it goes to: a
// two-character chain, a five-digit residue number or a coordinate past
// 9999.999 A is refused with the line it stands on.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "io/input_lines.h"

namespace protmin {

struct SourceLine {
    std::string text;
    std::size_t number = 0;  // the file's line it comes from (0: made from several)
};

// Whether the line's first word opens a data block (data_NAME): how an mmCIF
// file is told from a PDB file.
bool opensDataBlock(const std::string& line);

// The records of the file whose line `first` (number `firstNumber`) opens the
// data block and whose following lines `in` gives: header records first, then
// MODEL, ATOM, HETATM, TER and ENDMDL. A TER ends each run of atoms of one
// label_asym_id (else auth_asym_id). Throws Error (BadInput) for what does not
// read as mmCIF (an unclosed quote or text field, a loop ending inside a row, a
// value without a tag) and for an atom that has no PDB spelling.
// `notes` receives a line when the file holds more than the block read.
std::vector<SourceLine> mmcifRecords(InputLines& in, const std::string& first, std::size_t firstNumber,
                                     const std::string& fileName, std::vector<std::string>& notes);

}  // namespace protmin
