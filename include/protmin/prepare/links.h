// links: the covalent links an entry's header states. SSBOND records decide
// disulfides together with the geometry (disulfide.h); LINK records between two
// amino-acid atoms become bonds.
//
//   SSBOND  a listed pair is bonded when its SG atoms are at most kSsbondMax apart
//           (the geometry alone bonds up to kDisulfideBondLength); farther, to a
//           symmetry copy, or naming a residue that is not a cysteine with SG,
//           the record is noted and not bonded. A pair bonded by geometry that
//           the records leave out is noted when the entry has SSBOND records.
//   LINK    both atoms amino-acid atoms at most kLinkMax apart: a bond with
//           parm94's constants when it has a bond of the two atom types, else
//           kLinkK (r - r0)^2 with r0 the record's length (columns 74-78), or the
//           distance read when the record has none. The pair and the 1-3 pairs
//           across the link leave the non-bonded list. One atom kept (a ligand,
//           ion or water): no bond; the kept atom stays fixed and its pairs count
//           as every kept atom's. Each link, and each record not honoured, gets a
//           note.
#pragma once

#include <list>
#include <string>
#include <vector>

#include "protmin/data/Parameter.h"
#include "protmin/io/conventions.h"
#include "protmin/io/entry_layout.h"
#include "protmin/io/pdb.h"
#include "protmin/topology/disulfide.h"
#include "protmin/topology/terms.h"

namespace protmin {

// Longest SG-SG distance an SSBOND record bonds, A: strained bridges of
// low-resolution entries, short of sulphurs in contact (3.3 A and more).
constexpr double kSsbondMax = 3.0;
// Longest distance a LINK record bonds, A.
constexpr double kLinkMax = 3.0;
// Constant of the harmonic link term for atom types parm94 has no bond for,
// kcal/mol/A^2 (energy k (r - r0)^2, as parm94's bonds): the order of parm94's
// single bonds between heavy atoms (CT-N 337, CT-N3 367, CT-S 222).
constexpr double kLinkK = 300.0;

// findDisulfides, then the entry's SSBOND records: the pairs they add, and a
// note for each record not honoured and each bridge they leave out (when
// `notes` is not null). In residue order.
std::vector<Disulfide> entryDisulfides(const pdb& structure, const std::vector<ResidueSpan>& spans,
                                       const EntryLayout& layout, std::vector<std::string>* notes);

// The LINK records' bonds, after the library is assigned and the terms are
// enumerated: appended to `bonds` with parameters (parm94's, or one owned by
// `owned`), their pairs taken out of `nonbonds`. Notes as above.
void addLinkBonds(const pdb& structure, const std::vector<ResidueSpan>& spans, const EntryLayout& layout,
                  const Parameter& parameters, std::list<BondParameter>& owned, BondList& bonds,
                  NonBondList& nonbonds, std::vector<std::string>& notes);

}  // namespace protmin
