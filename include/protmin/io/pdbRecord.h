// pdbRecord: one ATOM record of the input, plus the force-field data later stages
// attach to it. Reads a PDB line with column checks, normalises atom names
// (a leading digit moves to the end: 1HB -> HB1) and formats itself back.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace protmin {

class pdbRecord {
public:
    bool mainChain = false;       // normalised name is N, CA, C, O or CB
    std::string recordName;
    unsigned serial = 0;
    std::string atomName;         // as written in the file, blanks removed
    char altLoc = ' ';
    std::string resName;
    char chainID = ' ';
    unsigned resSeq = 0;
    char iCode = ' ';
    double x = 0.0, y = 0.0, z = 0.0;  // angstrom
    std::string atomType;         // force-field type, from the residue library
    double charge = 0.0;          // e
    double epsilon = 0.0;         // vdW well depth, kcal/mol
    double radius = 0.0;          // vdW R*, angstrom (pair R* = sum of radii)
    unsigned libraryPosition = 0; // place in the residue's library entry (0: none)
    int element = 0;              // atomic number, from the residue library (0: not known)
    // Columns 55-66 when they hold numbers (they are not checked: the defaults
    // stand in when they do not).
    double occupancy = 1.0;
    double tempFactor = 0.0;      // B-factor, A^2
    int hydrophobic = 0;          // 1 for apolar carbons (residue::setPolar)
    // The residue library's names for this atom and its residue, set when the
    // input's naming conventions are translated; empty until then. Output keeps
    // the names as read.
    std::string libraryName;
    std::string libraryResName;

    // Accepts one text line; true when it is a well-formed ATOM record with finite
    // coordinates.
    // Prints the first failing column check on standard output.
    bool read(const char* line);
    static bool isValidAtomFormat(const char* line);
    // The same record read with its serial and residue number left alone (0): an
    // entry's numbers may be anything (negative, skipping, base 36) and are the
    // caller's to read. Every other column is checked as read() checks it, except
    // that a residue name may hold digits (NH2, and the component names of entries).
    bool readColumns(std::string_view line);

    // The atom's name in the library's vocabulary: the translated name when set,
    // else the name as read with a leading digit moved to the end.
    std::string getAtomName() const;
    // The residue's name in the library's vocabulary (HIE for a HIS carrying HE2 only).
    const std::string& residueName() const { return libraryResName.empty() ? resName : libraryResName; }
    // The residue by the run's number ("12"); an entry's own numbering is in its
    // EntryLayout (entry_layout.h).
    std::string residueLabel() const { return std::to_string(resSeq); }
    // Columns from..to of a line (1-based, inclusive) without surrounding blanks.
    static std::string field(std::string_view line, std::size_t from, std::size_t to);
    // N, CA, C, O and CB: the atoms the clash counts take as main chain.
    static bool isMainChainName(const std::string& name);
    // A name with a leading digit moved to the end (1HB -> HB1).
    static std::string normalise(const std::string& name);

    // The record as one PDB line ending in '\n' (55 characters while every
    // value fits its field).
    std::string line() const;
    // Copies line() into the caller's buffer, truncated to fit, NUL-terminated.
    void write(std::span<char> buffer) const;
    // Diagnostic dump used by parameter warnings.
    void print() const;

private:
    // Every field but the serial and the residue number.
    bool readFields(std::string_view line);
};

}  // namespace protmin
