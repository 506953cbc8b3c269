// pdb: the structure being minimised: ATOM records in file order (the record with
// serial s is atoms[s - 1]) and the energy terms last computed for them.
#pragma once

#include <string>
#include <vector>

#include "protmin/io/pdbRecord.h"

namespace protmin {

class pdb {
public:
    std::vector<pdbRecord> atoms;
    unsigned numAtoms = 0;
    // kcal/mol, written by the energy functions
    double dihedralEnergy = 0.0;
    double improperEnergy = 0.0;
    double bondEnergy = 0.0;
    double angleEnergy = 0.0;
    double hydrophobicEnergy = 0.0;
    double vdwEnergy = 0.0;
    double elecEnergy = 0.0;
    double vdw14Energy = 0.0;
    double elec14Energy = 0.0;
    // The reported TOTAL: the eight terms above (not the hydrophobic one), summed
    // in the order the report has always summed them.
    double totalEnergy() const {
        return angleEnergy + bondEnergy + dihedralEnergy + improperEnergy + vdwEnergy + vdw14Energy + elecEnergy +
               elec14Energy;
    }

    // What a read left out: HETATM records before the first TER, and ATOM or
    // HETATM records after it.
    unsigned hetatmRecords = 0;
    unsigned recordsAfterTer = 0;
    // Line number of the first ATOM record with a serial in base 36 (past 99999),
    // 0 when none: such a structure cannot be read whole.
    unsigned firstHybrid36Line = 0;

    // Where each residue stands in its chain segment (index resSeq - 1; bit 1:
    // starts one, bit 2: ends one), set by the entry reader. Empty for a file read
    // as one chain: residue 1 starts it and the last residue ends it.
    std::vector<unsigned char> segmentEnds;
    bool startsSegment(unsigned resSeq) const;
    bool endsSegment(unsigned resSeq) const;
    // 'N' for a segment's first residue (a one-residue segment too), 'C' for its
    // last, 'M' otherwise: the residue library's terminal forms.
    char terminusOf(unsigned resSeq) const;
    // Library residue name for a HIS carrying neither HD1 nor HE2.
    std::string bareHistidine = "HIS";

    // Reads ATOM records up to the first TER (counting what it leaves out). False
    // (and nothing read) when the file cannot be opened. Appends to whatever the
    // structure already holds. A byte-order mark opening the file is skipped.
    // Throws Error: BadInput for a read error or a line longer than 1 MiB,
    // NoMemory when memory runs out.
    bool read(const char* fileName);
    bool read(const std::string& fileName);

    // Writes one line per record. The file appears complete or not at all: it is
    // written under a temporary name in the same directory and renamed. False when
    // the file cannot be created or written.
    bool write(const std::string& fileName) const;
    bool write(const char* fileName) const;
};

// Copies x, y, z of the records with serials first..last (inclusive) from one
// structure to another of the same atoms; serials outside either are skipped.
void copyCoordinates(const pdb& from, pdb& to, unsigned first, unsigned last);

// Residue count: resSeq of the last record (0 for an empty structure).
unsigned residueCount(const pdb& structure);

}  // namespace protmin
