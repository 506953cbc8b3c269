// AminoRad: one lookup in the residue library (nAminoRad/ of the data directory):
// atom type, charge, van der Waals constants and place in the residue of an atom.
// A lookup that finds nothing leaves the previous values in place.
#pragma once

#include <string>

class AminoRad {
public:
    double radius = 0.0;   // R*, A
    double epsilon = 0.0;  // well depth, kcal/mol
    double charge = 0.0;   // e
    std::string atomType;
    unsigned position = 0;  // 1-based place of the atom in its residue's entry; 0 if unreadable

    // The directory holding the library files ("<data>/nAminoRad").
    std::string libraryDir;

    // File: "N<res>.rad" for residue 1, "C<res>.rad" for the last residue,
    // "<res>.rad" otherwise. First line with equal residue and atom name wins.
    // When the file cannot be opened prints "Cannot open <path>" and returns false.
    bool setParameter(int resSeq, int lastResSeq, const char* atomName, const char* resName);
};
