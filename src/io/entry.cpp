/*
 * Reads a PDB or mmCIF entry into a pdb of protein atoms, an EntryLayout and a list of readable
 * notes. The layout holds header lines, each residue's original number and chain, and kept
 * non-protein records. readEntry wraps readLines and then checks the rest of the input. readLines
 * tells mmCIF from PDB by content and replays the lines it peeked at. It takes one model, sorts
 * records into chain atoms, kept records and counted left-outs, and splits chains at TER, ENDMDL,
 * chain-id changes and numbering fallbacks. It renumbers atoms and residues from 1 and drops
 * residues without CA. It then writes notes and marks segment ends wherever C to N is too long.
 */
#include "protmin/io/entry.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <string_view>

#include "io/input_lines.h"
#include "io/mmcif_reader.h"
#include "protmin/core/error.h"
#include "protmin/data/templates.h"

namespace protmin {

namespace {

// One column; any blank (or a column past the end) reads as ' '.
char column(std::string_view line, std::size_t c) {
    // Built on field(); an empty result stands for a blank column.
    const std::string f = pdbRecord::field(line, c, c);
    return f.empty() ? ' ' : f[0];
}

bool isWater(const std::string& name) { return name == "HOH" || name == "WAT" || name == "DOD" || name == "H2O"; }

// Single-atom ions by their PDB component names.
bool isIon(const std::string& name) {
    // Exact, case-sensitive match against the names listed.
    for (const char* ion : {"NA", "K", "CL", "MG", "CA", "ZN", "LI", "RB", "CS", "F", "BR", "IOD", "MN", "FE", "FE2",
                            "CO", "NI", "CU", "CU1", "CD", "SR", "BA", "HG"})
        if (name == ion) return true;
    return false;
}

// Records describing the entry that stay true for its minimised form; counts of
// models and of lines, and anything naming serials, do not.
bool isHeaderRecord(const std::string& record) {
    // Used only until the first coordinate record; see readLines.
    for (const char* name : {"HEADER", "OBSLTE", "TITLE", "SPLIT", "CAVEAT", "COMPND", "SOURCE", "KEYWDS", "EXPDTA",
                             "AUTHOR", "REVDAT", "SPRSDE", "JRNL", "REMARK", "DBREF", "DBREF1", "DBREF2", "SEQADV",
                             "SEQRES", "MODRES", "HET", "HETNAM", "HETSYN", "FORMUL", "HELIX", "SHEET", "SSBOND",
                             "LINK", "CISPEP", "SITE", "CRYST1", "ORIGX1", "ORIGX2", "ORIGX3", "SCALE1", "SCALE2",
                             "SCALE3", "MTRIX1", "MTRIX2", "MTRIX3"})
        if (record == name) return true;
    return false;
}

// .cif and .mmcif, compressed or not.
bool namedMmcif(std::string name) {
    // Lowercases a copy so that "x.CIF.GZ" also matches. Only one trailing ".gz" is stripped:
    // "x.CIF.GZ" becomes "x.cif", which gives true.
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (name.ends_with(".gz")) name.resize(name.size() - 3);
    return name.ends_with(".cif") || name.ends_with(".mmcif");
}

std::string upper(std::string text) {
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// Columns 77-78 when they hold a symbol; else the ion's name, or the first letter
// of the atom name.
std::string elementOf(std::string_view line, const std::string& name, const std::string& resName, bool ion) {
    // Columns 77-78 are used, upper-cased, only when they start with a letter.
    std::string e = upper(pdbRecord::field(line, 77, 78));
    if (!e.empty() && std::isalpha(static_cast<unsigned char>(e[0]))) return e;
    // IOD gives I. Otherwise a third-character digit cuts the name to two letters (FE2 gives FE,
    // CU1 gives CU), and other ion names stand whole (ZN gives ZN).
    if (ion) return resName == "IOD" ? "I" : resName.substr(0, resName.size() > 2 && resName[2] >= '0' && resName[2] <= '9' ? 2 : resName.size());
    // Otherwise the first letter of the atom name, upper-cased: " CA " gives C. A name with no
    // letter gives X.
    for (char c : name)
        if (std::isalpha(static_cast<unsigned char>(c))) return std::string(1, static_cast<char>(std::toupper(c)));
    return "X";
}

// A kept record with its coordinates; false when they do not read.
bool readKept(std::string_view line, KeptAtom& atom) {
    double v[3];
    // x, y and z sit in columns 31-38, 39-46 and 47-54. Each must parse completely and be finite.
    // Values go to a local array first, so a failure leaves atom untouched.
    for (int k = 0; k < 3; ++k) {
        const std::string f = pdbRecord::field(line, 31 + 8 * k, 38 + 8 * k);
        char* end = nullptr;
        v[k] = std::strtod(f.c_str(), &end);
        if (f.empty() || *end != '\0' || !std::isfinite(v[k])) return false;
    }
    atom.x = v[0], atom.y = v[1], atom.z = v[2];
    // The stored line is cut to 80 characters.
    atom.line = std::string(line.substr(0, 80));
    atom.name = pdbRecord::field(line, 13, 16);
    atom.resName = pdbRecord::field(line, 18, 20);
    atom.chainID = column(line, 22);
    const bool ion = isIon(atom.resName);
    atom.kind = isWater(atom.resName) ? KeptAtom::Kind::Water : ion ? KeptAtom::Kind::Ion : KeptAtom::Kind::Other;
    atom.element = elementOf(line, atom.name, atom.resName, ion);
    const std::string occupancy = pdbRecord::field(line, 55, 60), b = pdbRecord::field(line, 61, 66);
    char* end = nullptr;
    // Occupancy and B-factor replace the atom's own values only when they parse completely and are
    // finite.
    if (const double o = std::strtod(occupancy.c_str(), &end); !occupancy.empty() && *end == '\0' && std::isfinite(o))
        atom.occupancy = o;
    if (const double t = std::strtod(b.c_str(), &end); !b.empty() && *end == '\0' && std::isfinite(t)) atom.tempFactor = t;
    return true;
}

struct Residue {
    // begin and end are half-open indexes into out.atoms. chain is readLines' running chain index,
    // and line is where the residue's first record was read.
    std::size_t begin = 0, end = 0;  // records in the structure
    unsigned chain = 0;
    std::size_t line = 0;
};

std::string nameList(const std::set<std::string>& names) {
    std::string text;
    std::size_t shown = 0;
    for (const std::string& n : names) {
        // Shows at most six names, in the set's sorted order. Seven names give six followed by ",
        // ..."; exactly six get no ellipsis.
        if (shown == 6) {
            text += ", ...";
            break;
        }
        text += (shown++ == 0 ? "" : ", ") + n;
    }
    return text;
}

const pdbRecord* findAtom(const pdb& s, const Residue& r, const char* name) {
    for (std::size_t i = r.begin; i < r.end; ++i)
        if (pdbRecord::normalise(s.atoms[i].atomName) == name) return &s.atoms[i];
    return nullptr;
}

// Declared here so that readEntry can call it ahead of its definition.
void readLines(InputLines& in, const std::string& fileName, const EntryOptions& options, const NameTable& names,
               pdb& out, EntryLayout& layout, std::vector<std::string>& notes);

}  // namespace

void readEntry(const std::string& fileName, const EntryOptions& options, const NameTable& names, pdb& out,
               EntryLayout& layout, std::vector<std::string>& notes) {
    InputLines in(fileName);
    try {
        // On a BadInput error the rest of the input is checked before rethrowing; if that check
        // throws, its error replaces the BadInput one. Other kinds are rethrown directly.
        readLines(in, fileName, options, names, out, layout, notes);
    } catch (const Error& e) {
        // Text that damaged gzip data made is no fault of the text.
        if (e.kind() == ErrorKind::BadInput) in.verifyRest();
        throw;
    }
    in.verifyRest();
}

namespace {

void readLines(InputLines& in, const std::string& fileName, const EntryOptions& options, const NameTable& names,
               pdb& out, EntryLayout& layout, std::vector<std::string>& notes) {
    // mmCIF is told from PDB by its content: the first line that is neither blank
    // nor a comment opens a data block. Its records then stand in for the lines.
    std::vector<SourceLine> peeked, records;
    bool cif = false;
    std::string line;
    // Reads up to the first line that is neither blank nor '#'. That line either opens an mmCIF
    // data block, or is buffered with the lines before it for replay. "# x", "", "HEADER" leaves
    // three peeked lines and cif false.
    while (in.next(line)) {
        const std::size_t b = line.find_first_not_of(" \t\r");
        if (b != std::string::npos && line[b] != '#' && opensDataBlock(line)) {
            records = mmcifRecords(in, line, in.lineNumber(), fileName, notes);
            cif = true;
            break;
        }
        peeked.push_back({line, in.lineNumber()});
        if (b != std::string::npos && line[b] != '#') break;
    }
    // A name ending in .cif or .mmcif commits the file to mmCIF content.
    if (!cif && namedMmcif(fileName))
        throw Error(ErrorKind::BadInput, "Input file " + fileName +
                                             " is named as mmCIF but does not open with a data_ block");
    std::size_t replayed = 0;
    // First replays the buffered lines, moving their text out (mmCIF records, or PDB peeked
    // lines). PDB input then continues from the stream; mmCIF input ends with its records.
    const auto nextLine = [&](std::string& text, std::size_t& number) {
        std::vector<SourceLine>& from = cif ? records : peeked;
        if (replayed < from.size()) {
            text = std::move(from[replayed].text);
            number = from[replayed++].number;
            return true;
        }
        if (cif || !in.next(text)) return false;
        number = in.lineNumber();
        return true;
    };
    // Applies the name table's residue renames, chained in table order, before asking whether the
    // residue is a protein residue.
    const auto isAminoAcid = [&](std::string name) {
        for (const auto& [from, to] : names.residues)
            if (name == from) name = to;
        return isProteinResidue(name);
    };

    unsigned models = 0;
    // taking starts true, so a file without MODEL records is read whole. takenModel lets only the
    // first matching MODEL be taken.
    bool sawModel = false, inModel = false, taking = true, takenModel = false;
    unsigned strayEnds = 0;
    std::size_t firstStrayEnd = 0;
    int takenSerial = 0;
    unsigned water = 0, hetatm = 0, notAmino = 0, otherLocation = 0, malformed = 0;
    std::set<std::string> hetNames, notAminoNames;
    std::vector<std::string> modifiedLeft;  // "MSE A:52", in file order
    std::vector<Residue> residues;
    // Residues already closed, per chain: a residue met again further on would be
    // two residues under one name.
    std::set<std::string> closed;
    std::string currentKey;
    char currentAltLoc = ' ';
    unsigned chain = 0;
    bool chainOpen = false;
    char chainId = 0;
    // Compared against each new record's number to detect numbering that falls back within one
    // chain.
    int lastNumber = 0;  // residue number of the chain's last amino-acid record
    std::vector<std::string> restarts;
    bool sawCoordinates = false;
    // Kept records: the location taken for each of their residues.
    std::map<std::string, char> keptLocation;
    unsigned keptWater = 0, keptIon = 0, keptOther = 0;
    std::set<std::string> keptIonNames, keptOtherNames;
    // A kept record's residue key is built from column 22 and columns 18-27. The first non-blank
    // location seen for that key is fixed, and records with another label are counted as
    // otherLocation and dropped. Blank-labelled records are always kept.
    const auto keep = [&](std::string_view text, std::size_t lineNumber) {
        const std::string key = std::string(1, column(text, 22)) + "|" + pdbRecord::field(text, 18, 27);
        const char altLoc = column(text, 17);
        if (altLoc != ' ') {
            const auto [it, first] = keptLocation.emplace(key, altLoc);
            if (!first && it->second != altLoc) {
                ++otherLocation;
                return;
            }
        }
        KeptAtom atom;
        // Unreadable coordinates in a kept record stop the whole read, unlike malformed chain
        // records, which are only counted.
        if (!readKept(text, atom)) {
            throw Error(ErrorKind::BadInput, "Line " + std::to_string(lineNumber) + " of " + fileName +
                                                 ": the coordinates of a HETATM or ATOM record do not read");
        }
        // afterResidue is the number of chain residues read so far; afterTer records that no chain
        // was open when the record was read.
        atom.afterResidue = residues.size();
        atom.afterTer = !chainOpen;
        (atom.kind == KeptAtom::Kind::Water ? keptWater : atom.kind == KeptAtom::Kind::Ion ? keptIon : keptOther)++;
        if (atom.kind == KeptAtom::Kind::Ion) keptIonNames.insert(atom.resName);
        if (atom.kind == KeptAtom::Kind::Other) keptOtherNames.insert(atom.resName);
        layout.kept.push_back(std::move(atom));
    };
    std::size_t lineNumber = 0;
    while (nextLine(line, lineNumber)) {
        // Columns are bytes here, but the records' own reader stops at a NUL: the
        // two would read different lines.
        if (line.find('\0') != std::string::npos) {
            throw Error(ErrorKind::BadInput, "Line " + std::to_string(lineNumber) + " of " + fileName +
                                                 " holds a NUL byte: not a PDB text file");
        }
        const std::string record = pdbRecord::field(line, 1, 6);
        // Header records count only before the first MODEL, ATOM or HETATM. Each is cut to 80
        // columns and has its trailing CR and spaces trimmed. Later header records fall through
        // and are skipped below.
        if (!sawCoordinates && isHeaderRecord(record)) {
            std::string text = line.substr(0, std::min<std::size_t>(line.size(), 80));
            while (!text.empty() && (text.back() == '\r' || text.back() == ' ')) text.pop_back();
            layout.header.push_back(std::move(text));
            continue;
        }
        if (record == "MODEL" || record == "ATOM" || record == "HETATM") sawCoordinates = true;
        if (record == "MODEL") {
            ++models;
            sawModel = inModel = true;
            // The serial is read from column 7 to the end of the line, and unreadable text gives
            // 0. Asking for model 2: MODEL 1 is skipped, MODEL 2 is taken, and MODEL 3 is skipped
            // because takenModel is set.
            const int serial = std::atoi(pdbRecord::field(line, 7, std::max<std::size_t>(line.size(), 7)).c_str());
            taking = !takenModel && (options.model == 0 || serial == options.model);
            if (taking) {
                takenModel = true;
                takenSerial = serial;
            }
            continue;
        }
        if (record == "ENDMDL") {
            // One without a model open ends nothing: the records after it belong to
            // the same structure.
            if (!inModel) {
                if (strayEnds++ == 0) firstStrayEnd = lineNumber;
                continue;
            }
            // ENDMDL closes an open chain, so chain indexes keep counting across models.
            inModel = taking = false;
            if (chainOpen) ++chain;
            chainOpen = false;
            continue;
        }
        // Records outside the taken model are skipped, TER and END included; END ends the read
        // only while a model is being taken.
        if (!taking) continue;
        if (record == "TER") {
            // Only an open chain is counted, so repeated TER records make no empty chains.
            if (chainOpen) ++chain;
            chainOpen = false;
            continue;
        }
        if (record == "END") break;
        if (record != "ATOM" && record != "HETATM") continue;
        const std::string resName = pdbRecord::field(line, 18, 20);
        // Caps and modified residues come as HETATM records inside a chain.
        const bool modified = options.modified.count(resName) != 0;
        // ATOM records, caps, and modified residues read into the chain all go through the chain
        // path below.
        const bool isAtom = record == "ATOM" || isCap(resName) || (modified && options.modifiedInChain);
        if (modified && !options.modifiedInChain) {
            // Each residue is listed once, as "MSE A:52", or "MSE 52" when the chain column is
            // blank.
            const std::string label = resName + " " + (column(line, 22) == ' ' ? "" : std::string(1, column(line, 22)) + ":") +
                                      pdbRecord::field(line, 23, 27);
            if (std::find(modifiedLeft.begin(), modifiedLeft.end(), label) == modifiedLeft.end()) modifiedLeft.push_back(label);
        }
        // With keepOthers, every record off the chain path or not an amino acid is kept, so the
        // water, HETATM and non-amino counters stay zero.
        if (options.keepOthers && (!isAtom || !isAminoAcid(resName))) {
            keep(line, lineNumber);
            continue;
        }
        if (!isAtom) {
            if (isWater(resName)) {
                ++water;
            } else {
                ++hetatm;
                hetNames.insert(resName);
            }
            continue;
        }
        if (!isAminoAcid(resName)) {
            ++notAmino;
            notAminoNames.insert(resName);
            continue;
        }
        const char id = column(line, 22);
        // A change of chain id starts a new chain even without TER.
        if (chainOpen && id != chainId) ++chain;
        // Numbering that falls back without a TER (chains written one after the
        // other under one name) starts a new chain, unless the residue's N sits
        // bonded to the C before it or the residue was read already (its records
        // split apart, refused below).
        const int residueNumber = static_cast<int>(std::strtol(pdbRecord::field(line, 23, 26).c_str(), nullptr, 10));
        // The test applies within one chain id, when the number falls below the last one and the
        // residue is neither closed already nor the current one. Then only an N record within
        // kPeptideBondMax of the previous residue's C continues the chain. For A 120 followed by A
        // 1 with a distant N, the chain index rises and "line n (120 to 1)" is noted.
        if (chainOpen && id == chainId && !residues.empty() && residueNumber < lastNumber &&
            closed.count(std::to_string(chain) + "|" + pdbRecord::field(line, 23, 27)) == 0 &&
            pdbRecord::field(line, 23, 27) != currentKey.substr(currentKey.find('|') + 1)) {
            const pdbRecord* c = findAtom(out, residues.back(), "C");
            const double x = std::strtod(pdbRecord::field(line, 31, 38).c_str(), nullptr);
            const double y = std::strtod(pdbRecord::field(line, 39, 46).c_str(), nullptr);
            const double z = std::strtod(pdbRecord::field(line, 47, 54).c_str(), nullptr);
            const bool bonded = c != nullptr && pdbRecord::field(line, 13, 16) == "N" &&
                                std::hypot(c->x - x, c->y - y, c->z - z) <= kPeptideBondMax;
            if (!bonded) {
                ++chain;
                restarts.push_back("line " + std::to_string(lineNumber) + " (" + std::to_string(lastNumber) + " to " +
                                   std::to_string(residueNumber) + ")");
            }
        }
        chainOpen = true;
        chainId = id;
        // Updated on every amino-acid record, including those dropped further down.
        lastNumber = residueNumber;

        // A residue is its chain, number and insertion code (columns 23-27).
        const std::string key = std::to_string(chain) + "|" + pdbRecord::field(line, 23, 27);
        const bool newResidue = residues.empty() || key != currentKey;
        if (newResidue) {
            // The previous residue is closed as soon as another starts; meeting a closed key again
            // is refused.
            if (!residues.empty()) closed.insert(currentKey);
            if (closed.count(key) != 0) {
                throw Error(ErrorKind::BadInput, "Residue " + resName + " " + pdbRecord::field(line, 23, 27) + " of chain '" + std::string(1, id) +
                        "' appears twice, its records split apart (line " + std::to_string(lineNumber) +
                        "): put each residue's records together");
            }
            // Reset per residue, so each residue takes the first location label it meets.
            currentAltLoc = ' ';
        }
        const char altLoc = column(line, 17);
        // A located record of an atom the residue already holds (written first
        // without a label) is a further location of it, whatever its label.
        if (altLoc != ' ' && !newResidue) {
            const std::string name = pdbRecord::field(line, 13, 16);
            bool held = false;
            for (std::size_t i = residues.back().begin; i < residues.back().end && !held; ++i)
                held = out.atoms[i].atomName == name;
            if (held) {
                ++otherLocation;
                continue;
            }
        }
        // The residue's first non-blank label becomes its location. Records A, B, A keep both A
        // records and count B as otherLocation.
        if (altLoc != ' ') {
            if (currentAltLoc == ' ') currentAltLoc = altLoc;
            if (altLoc != currentAltLoc) {
                ++otherLocation;
                continue;
            }
        }

        // The numbers as read may be anything (negative, skipping, base 36): the
        // record takes the rest, the serial and residue number are set below.
        pdbRecord r;
        // HETATM lines are rewritten as ATOM records before reading. A record that fails to read
        // is counted as malformed, not thrown.
        if (!r.readColumns(record == "ATOM" ? line : "ATOM  " + line.substr(6))) {
            ++malformed;
            continue;
        }
        const std::string number = pdbRecord::field(line, 23, 26);
        char* end = nullptr;
        const long value = std::strtol(number.c_str(), &end, 10);
        // Columns 23-26 must be a complete base-10 integer.
        if (number.empty() || *end != '\0') {
            throw Error(ErrorKind::BadInput, "Residue number '" + number + "' on line " + std::to_string(lineNumber) + " of " + fileName +
                    " is not a number");
        }
        // layout.residues keeps the residue's original number and chain index. The residue's atoms
        // then take serials and resSeq counted from 1 across the whole structure.
        if (newResidue) {
            residues.push_back({out.atoms.size(), out.atoms.size(), chain, lineNumber});
            layout.residues.push_back({static_cast<int>(value), chain});
            currentKey = key;
        }
        r.serial = static_cast<unsigned>(out.atoms.size() + 1);
        r.resSeq = static_cast<unsigned>(residues.size());
        out.atoms.push_back(r);
        residues.back().end = out.atoms.size();
    }
    // A residue without CA has nothing to place its other atoms from: it is left
    // out, named, and its neighbours end their segments there.
    std::vector<std::string> unplaceable;
    std::size_t unplaceableAtoms = 0;
    // Caps have no CA of their own: they are placed from their neighbour.
    const auto unplaced = [&](const Residue& r) {
        // Caps are exempt, so only non-cap residues without CA are removed.
        return findAtom(out, r, "CA") == nullptr && !isCap(out.atoms[r.begin].resName);
    };
    if (std::any_of(residues.begin(), residues.end(), unplaced)) {
        std::vector<pdbRecord> atoms;
        std::vector<Residue> keptResidues;
        std::vector<ResidueOrigin> origins;
        // newIndex[k] is the number of kept residues before old residue k, and its extra last
        // entry covers records kept after the final residue. Residues 0, 1, 2 with 1 removed give
        // {0, 1, 1, 2}, so a kept record with afterResidue 2 moves to 1.
        std::vector<std::size_t> newIndex(residues.size() + 1);  // residues kept before each old index
        for (std::size_t k = 0; k < residues.size(); ++k) {
            newIndex[k] = keptResidues.size();
            const Residue& r = residues[k];
            if (unplaced(r)) {
                const pdbRecord& first = out.atoms[r.begin];
                unplaceable.push_back(first.resName + " " + layout.label(first));
                unplaceableAtoms += r.end - r.begin;
                continue;
            }
            Residue moved = r;
            moved.begin = atoms.size();
            for (std::size_t i = r.begin; i < r.end; ++i) {
                pdbRecord a = out.atoms[i];
                // Renumbered again after the removal, keeping serials and resSeq consecutive from
                // 1.
                a.serial = static_cast<unsigned>(atoms.size() + 1);
                a.resSeq = static_cast<unsigned>(keptResidues.size() + 1);
                atoms.push_back(std::move(a));
            }
            moved.end = atoms.size();
            keptResidues.push_back(moved);
            origins.push_back(layout.residues[k]);
        }
        newIndex[residues.size()] = keptResidues.size();
        for (KeptAtom& k : layout.kept) k.afterResidue = newIndex[k.afterResidue];
        out.atoms = std::move(atoms);
        residues = std::move(keptResidues);
        layout.residues = std::move(origins);
    }
    out.numAtoms = static_cast<unsigned>(out.atoms.size());

    // A MODEL-bearing file must have held the requested model; model 0 takes the first.
    if (sawModel && !takenModel) {
        throw Error(ErrorKind::BadInput, "No model " + std::to_string(options.model) + " in " + fileName + " (it has " +
                std::to_string(models) + " model" + (models == 1 ? "" : "s") + ")");
    }
    // A file without MODEL records is one model, model 1.
    if (!sawModel && options.model > 1) {
        throw Error(ErrorKind::BadInput, "No model " + std::to_string(options.model) + " in " + fileName +
                                             " (it has 1 model: the file has no MODEL record)");
    }
    // When every residue lacked CA, this error is raised ahead of the generic empty-file one.
    if (out.atoms.empty() && !unplaceable.empty()) {
        throw Error(ErrorKind::BadInput, "No residue of " + fileName + " has a CA atom (" + unplaceable.front() +
                                             (unplaceable.size() > 1 ? ", ..." : "") +
                                             "): nothing can be placed or bonded");
    }
    if (out.atoms.empty()) {
        throw Error(ErrorKind::BadInput, "No amino-acid ATOM record found in " + fileName);
    }

    if (models > 1)
        notes.push_back("Models: " + std::to_string(models) + " in the file; model " + std::to_string(takenSerial) +
                        " is minimised, the others are left out");
    if (strayEnds > 0)
        notes.push_back("Read past: " + std::to_string(strayEnds) +
                        (strayEnds == 1 ? " ENDMDL record without a MODEL record before it (line "
                                        : " ENDMDL records without a MODEL record before them (first on line ") +
                        std::to_string(firstStrayEnd) + ")");
    std::string left;
    const auto add = [&left](const std::string& part) { left += (left.empty() ? "" : ", ") + part; };
    if (water > 0) add(std::to_string(water) + " water records");
    if (hetatm > 0) add(std::to_string(hetatm) + " HETATM records (" + nameList(hetNames) + ")");
    if (notAmino > 0) add(std::to_string(notAmino) + " ATOM records of residues that are not amino acids (" +
                          nameList(notAminoNames) + ")");
    if (otherLocation > 0) add(std::to_string(otherLocation) + " records of second and further alternate locations (the first location of each residue is kept)");
    if (malformed > 0) add(std::to_string(malformed) + " malformed ATOM records");
    if (!left.empty()) notes.push_back("Left out: " + left);
    if (!restarts.empty()) {
        std::string list;
        for (std::size_t k = 0; k < restarts.size() && k < 4; ++k) list += (k ? ", " : "") + restarts[k];
        if (restarts.size() > 4) list += ", ...";
        notes.push_back("Numbering falls back without a TER record at " + list + ": each read as a new chain");
    }
    if (!unplaceable.empty()) {
        std::string list;
        for (std::size_t k = 0; k < unplaceable.size() && k < 8; ++k) list += (k ? ", " : "") + unplaceable[k];
        if (unplaceable.size() > 8) list += ", ...";
        notes.push_back("Left out: " + std::to_string(unplaceable.size()) +
                        (unplaceable.size() == 1 ? " residue" : " residues") +
                        " without a CA atom, too incomplete to place or bond (" + list + ")");
    }
    // Counts left-out records, dropped kept-record locations and atoms of removed residues. Kept
    // records and modified-residue labels are not included.
    layout.recordsLeftOut = water + hetatm + notAmino + otherLocation + malformed + unplaceableAtoms;
    std::string kept;
    const auto keptPart = [&kept](const std::string& part) { kept += (kept.empty() ? "" : ", ") + part; };
    if (keptOther > 0) keptPart(std::to_string(keptOther) + " atoms of other residues (" + nameList(keptOtherNames) + ")");
    if (keptIon > 0) keptPart(std::to_string(keptIon) + (keptIon == 1 ? " ion (" : " ions (") + nameList(keptIonNames) + ")");
    if (keptWater > 0) keptPart(std::to_string(keptWater) + " water atoms");
    if (!kept.empty()) notes.push_back("Kept: " + kept);
    if (!modifiedLeft.empty()) {
        std::string list;
        for (const std::string& m : modifiedLeft) list += (list.empty() ? "" : ", ") + m;
        notes.push_back(std::string("Modified residues not read into the chain (") +
                        (options.keepOthers ? "kept as other records" : "left out") + "): " + list);
    }

    // Segments: a chain is cut wherever a residue's C is not bonded to the next N.
    out.segmentEnds.assign(residues.size(), 0);
    // Ordered by chain index. The id comes from each residue's first atom and is overwritten by
    // every later residue of the same chain.
    std::map<unsigned, std::pair<char, unsigned>> chains;  // index -> id, residues
    for (std::size_t k = 0; k < residues.size(); ++k) {
        const Residue& r = residues[k];
        auto& c = chains[r.chain];
        c.first = out.atoms[r.begin].chainID;
        ++c.second;
        const bool first = k == 0 || residues[k - 1].chain != r.chain;
        const bool last = k + 1 == residues.size() || residues[k + 1].chain != r.chain;
        if (first) out.segmentEnds[k] |= 1;
        if (last) {
            out.segmentEnds[k] |= 2;
            continue;
        }
        const pdbRecord* c0 = findAtom(out, r, "C");
        const pdbRecord* n1 = findAtom(out, residues[k + 1], "N");
        // A missing C or N gives an infinite distance, so the pair is always split; the note names
        // C when both are missing.
        const double d = c0 != nullptr && n1 != nullptr ? std::hypot(c0->x - n1->x, c0->y - n1->y, c0->z - n1->z)
                                                        : INFINITY;
        if (d <= kPeptideBondMax) continue;
        // A long C-N distance ends this residue's segment and starts the next one's.
        out.segmentEnds[k] |= 2;
        out.segmentEnds[k + 1] |= 1;
        const pdbRecord &a = out.atoms[r.begin], &b = out.atoms[residues[k + 1].begin];
        char why[64];
        if (std::isfinite(d))
            std::snprintf(why, sizeof why, "C-N %.2f A", d);
        else
            std::snprintf(why, sizeof why, "no %s atom", c0 == nullptr ? "C" : "N");
        notes.push_back("Chain break between " + a.resName + " " + layout.label(a) + " and " + b.resName + " " +
                        layout.label(b) + " (" + why + "): each side is minimised with its own terminus");
    }
    // Chains are counted by index, so two chains under one id are listed separately, and a blank
    // id is shown as "(blank)".
    if (chains.size() > 1) {
        std::string list;
        for (const auto& [index, c] : chains)
            list += (list.empty() ? "" : ", ") + (c.first == ' ' ? std::string("(blank)") : std::string(1, c.first)) +
                    " " + std::to_string(c.second);
        notes.push_back("Chains: " + std::to_string(chains.size()) + " (residues per chain: " + list +
                        "), minimised together");
    }
}

}  // namespace

}  // namespace protmin
