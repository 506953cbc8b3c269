// AminoRad: the residue library (nAminoRad/ of the data directory): atom type,
// charge and van der Waals constants of every atom a residue may hold. Each file
// is read once and kept; a file that is damaged (a line of fewer than eleven
// fields, a number that does not read whole and finite) is refused as a whole.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace protmin {

struct LibraryAtom {
    std::string residue, atom, type;
    int position = 0;  // 1-based place in the residue's charge table; an alias repeats it
    int element = 0;   // atomic number
    double charge = 0.0;   // e
    double radius = 0.0;   // R*, A
    double epsilon = 0.0;  // well depth, kcal/mol
};

struct LibraryFile {
    std::string path;
    std::vector<LibraryAtom> atoms;  // in file order
    // First line with this residue and atom name, null when none.
    const LibraryAtom* find(const std::string& residue, const std::string& atom) const;
};

class ResidueLibrary {
public:
    std::string dir;  // "<data>/nAminoRad"

    // "N<res>.rad" for the first residue of the chain, "C<res>.rad" for the last,
    // "<res>.rad" otherwise; a one-residue chain counts as its first residue.
    static std::string fileName(const std::string& resName, int resSeq, int lastResSeq);
    // By terminus: 'N', 'C' or 'M' (inner). A cap has one file whatever its place.
    static std::string fileName(const std::string& resName, char terminus);

    // The parsed file, null when it cannot be opened or is not a regular file
    // (`missing` set), or cannot be read or is damaged (`error` says where). Throws
    // Error (NoMemory) when memory runs out while reading.
    const LibraryFile* load(const std::string& fileName, bool& missing, std::string& error);

private:
    struct Entry {
        std::unique_ptr<LibraryFile> file;
        bool missing = false;
        std::string error;
    };
    std::map<std::string, Entry> cache;  // by path
};

class AminoRad {
public:
    double radius = 0.0;   // R*, A
    double epsilon = 0.0;  // well depth, kcal/mol
    double charge = 0.0;   // e
    std::string atomType;
    unsigned position = 0;  // 1-based place of the atom in its residue's entry
    bool found = false;    // the last lookup found the atom

    // The directory holding the library files ("<data>/nAminoRad").
    std::string libraryDir;

    // Looks the atom up in its residue's file (see ResidueLibrary::fileName); the
    // first line with equal residue and atom name wins. An atom the file does not
    // list clears the values and `found`. False, with `error` set, when the file
    // cannot be opened or is damaged.
    bool setParameter(int resSeq, int lastResSeq, const char* atomName, const char* resName);
    std::string error;

private:
    ResidueLibrary library;
};

}  // namespace protmin
