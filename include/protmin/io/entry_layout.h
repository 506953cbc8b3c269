// entry_layout: what the reading of a whole entry knows that the run's records do
// not hold: each residue's number as read and the chain it belongs to, the
// records kept but not minimised (ligands, ions, water, other residues) and the
// header records. The records are numbered 1, 2, 3, ... for the run; output and
// messages speak the entry's own numbering through this table. Empty for a file
// read as one chain numbered as the run numbers it.
#pragma once

#include <string>
#include <vector>

#include "protmin/io/pdbRecord.h"

namespace protmin {

struct ResidueOrigin {
    int number = 0;      // as read; may be negative or skip
    unsigned chain = 0;  // 0, 1, ... in file order (two chains may share an identifier)
};

// A record of the entry that is not one of the run's protein atoms, written back
// as read (serial renumbered, alternate-location label dropped, coordinates from
// x, y, z).
struct KeptAtom {
    enum class Kind { Water, Ion, Other };
    std::string line;         // the record as read, columns 1-80
    double x = 0.0, y = 0.0, z = 0.0;
    std::string name;         // columns 13-16, blanks removed
    std::string resName;      // columns 18-20
    char chainID = ' ';
    std::string element;      // columns 77-78, else guessed from the name; upper case
    Kind kind = Kind::Other;
    // Where it stood in the file: after this many of the run's residues, and
    // after the TER that closed the chain of the last of them or before it.
    std::size_t afterResidue = 0;
    bool afterTer = false;
    double occupancy = 1.0, tempFactor = 0.0;
};

struct EntryLayout {
    std::vector<ResidueOrigin> residues;  // residue k of the run is residues[k - 1]
    std::vector<KeptAtom> kept;           // in file order
    // Title, crystal and other records before the first model or atom, as read
    // (their serial-free content stays true whatever the run does).
    std::vector<std::string> header;
    // Atom records of the model taken that the run neither minimises nor keeps
    // (the notes name them): other alternate locations, malformed records, and
    // with keepOthers false the records that are not protein.
    std::size_t recordsLeftOut = 0;

    // The origin of a record's residue; null when the layout does not cover it.
    const ResidueOrigin* of(const pdbRecord& record) const {
        if (record.resSeq == 0 || record.resSeq > residues.size()) return nullptr;
        return &residues[record.resSeq - 1];
    }
    // The residue number written out: as read, or the run's.
    int number(const pdbRecord& record) const {
        const ResidueOrigin* o = of(record);
        return o != nullptr ? o->number : static_cast<int>(record.resSeq);
    }
    unsigned chain(const pdbRecord& record) const {
        const ResidueOrigin* o = of(record);
        return o != nullptr ? o->chain : 0;
    }
    // The residue as the user knows it: "A:45B" (chain, number as read, insertion
    // code) for an entry, the run's number ("12") otherwise.
    std::string label(const pdbRecord& record) const {
        const ResidueOrigin* o = of(record);
        if (o == nullptr) return record.residueLabel();
        std::string text = record.chainID == ' ' ? std::string() : std::string(1, record.chainID) + ":";
        text += std::to_string(o->number);
        if (record.iCode != ' ') text += record.iCode;
        return text;
    }
    bool wholeEntry() const { return !residues.empty(); }
};

}  // namespace protmin
