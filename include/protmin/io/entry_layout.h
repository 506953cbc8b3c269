// entry_layout: what the reading of a whole entry knows that the run's records do
// not hold: each residue's number as read and the chain it belongs to. The
// records are numbered 1, 2, 3, ... for the run; output and messages speak the
// entry's own numbering through this table. Empty for a file read as one chain
// numbered as the run numbers it.
#pragma once

#include <string>
#include <vector>

#include "protmin/io/pdbRecord.h"

namespace protmin {

struct ResidueOrigin {
    int number = 0;      // as read; may be negative or skip
    unsigned chain = 0;  // 0, 1, ... in file order (two chains may share an identifier)
};

struct EntryLayout {
    std::vector<ResidueOrigin> residues;  // residue k of the run is residues[k - 1]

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
