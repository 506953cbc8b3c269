#include "protmin/io/writer.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>

#include "protmin/core/error.h"

namespace protmin {

namespace {

// Atom name in columns 13-16: a one-letter element sits in column 14, so names
// shorter than four characters start there unless they begin with a digit (PDB
// version 2 hydrogens: "1HB " starts in column 13, its H in column 14).
std::string nameField(const std::string& name) {
    char text[8];
    if (name.size() >= 4 || (!name.empty() && std::isdigit(static_cast<unsigned char>(name[0]))))
        std::snprintf(text, sizeof text, "%-4.4s", name.c_str());
    else
        std::snprintf(text, sizeof text, " %-3s", name.c_str());
    return text;
}

std::string quoted(const std::string& value) {
    if (value.empty()) return ".";
    for (char c : value)
        if (std::isspace(static_cast<unsigned char>(c)) || c == '\'' || c == '"') return "'" + value + "'";
    if (value[0] == '_' || value[0] == '#' || value[0] == '$' || value[0] == ';' || value[0] == '[') return "'" + value + "'";
    return value;
}

}  // namespace

std::string elementSymbol(const pdbRecord& atom) {
    switch (atom.element) {
    case 1: return "H";
    case 6: return "C";
    case 7: return "N";
    case 8: return "O";
    case 16: return "S";
    default: break;
    }
    for (char c : pdbRecord::normalise(atom.atomName))
        if (std::isalpha(static_cast<unsigned char>(c))) return std::string(1, c);
    return "X";
}

namespace {

// False when the value has no spelling in `width` columns.
bool encodeHybrid36(unsigned width, long value, std::string& text) {
    long decimalLimit = 1;         // 10^width: the first value past the decimal range
    long perCase = 26, first = 10; // 26 * 36^(width-1) values per letter case, from "A00..." = 10 * 36^(width-1)
    for (unsigned i = 0; i < width; ++i) decimalLimit *= 10;
    for (unsigned i = 1; i < width; ++i) perCase *= 36, first *= 36;
    if (value < decimalLimit) {
        if (value <= -decimalLimit / 10) return false;
        char field[24];
        std::snprintf(field, sizeof field, "%*ld", static_cast<int>(width), value);
        text = field;
        return true;
    }
    long n = value - decimalLimit;
    const char* digits = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
    if (n >= perCase) {
        n -= perCase;
        digits = "0123456789abcdefghijklmnopqrstuvwxyz";
    }
    if (n >= perCase) return false;
    n += first;
    text.assign(width, '0');
    for (unsigned i = width; i-- > 0; n /= 36) text[i] = digits[n % 36];
    return true;
}

void requireFinite(const pdbRecord& a, const EntryLayout& layout) {
    if (std::isfinite(a.x) && std::isfinite(a.y) && std::isfinite(a.z)) return;
    throw Error(ErrorKind::NotFinite, "atom " + std::to_string(a.serial) + " (" + a.atomName + " of " + a.resName + " " +
                                          layout.label(a) + ") has a non-finite coordinate; no structure written");
}

// A file read as a whole entry keeps one location of each atom: its label goes.
char outputAltLoc(const pdbRecord& a, const EntryLayout& layout) { return layout.wholeEntry() ? ' ' : a.altLoc; }

// A kept record as read, with its new serial, no location label and its
// coordinates; the element filled in when the file left it blank.
std::string keptLine(const KeptAtom& k, const std::string& serial) {
    std::string text = k.line;
    text.resize(80, ' ');
    text.replace(6, 5, serial);
    text[16] = ' ';
    char xyz[32];
    std::snprintf(xyz, sizeof xyz, "%8.3f%8.3f%8.3f", k.x, k.y, k.z);
    text.replace(30, 24, xyz);
    // Files of the old format carry an entry code and line count in columns
    // 73-80, where the element and charge now stand: those are put right.
    const bool symbol = std::all_of(text.begin() + 76, text.begin() + 78, [](char c) { return c == ' ' || std::isalpha(static_cast<unsigned char>(c)); });
    if (text.substr(76, 2) == "  " || !symbol) text.replace(76, 2, (k.element.size() == 1 ? " " : "") + k.element.substr(0, 2));
    const std::string charge = text.substr(78, 2);
    if (charge != "  " && !(std::isdigit(static_cast<unsigned char>(charge[0])) && (charge[1] == '+' || charge[1] == '-')))
        text.replace(78, 2, "  ");
    return text + "\n";
}

}  // namespace

// Serials run 1, 2, 3, ... with each TER taking one, as the format counts them;
// past 99999 they go on in hybrid-36, so that no two records share one. Kept
// records go back where they stood among the residues.
std::string pdbFileText(const pdb& s, const EntryLayout& layout) {
    std::string out;
    char line[128];
    long serial = 0;
    std::string serialText, resSeqText;
    for (const std::string& h : layout.header) out += h + std::string(h.size() < 80 ? 80 - h.size() : 0, ' ') + "\n";
    std::size_t nextKept = 0;
    const auto writeKept = [&](std::size_t afterResidue, bool afterTer) {
        for (; nextKept < layout.kept.size(); ++nextKept) {
            const KeptAtom& k = layout.kept[nextKept];
            if (k.afterResidue > afterResidue || (k.afterResidue == afterResidue && k.afterTer && !afterTer)) break;
            if (!encodeHybrid36(5, ++serial, serialText))
                throw Error(ErrorKind::Output, "too many atoms for the PDB format (serial " + std::to_string(serial) +
                                                   " has no spelling in five columns); write mmCIF (.cif) instead");
            out += keptLine(k, serialText);
        }
    };
    writeKept(0, true);
    const auto spell = [&](const pdbRecord& a) {
        if (!encodeHybrid36(5, ++serial, serialText))
            throw Error(ErrorKind::Output, "too many atoms for the PDB format (serial " + std::to_string(serial) +
                                               " has no spelling in five columns); write mmCIF (.cif) instead");
        if (!encodeHybrid36(4, layout.number(a), resSeqText))
            throw Error(ErrorKind::Output, "residue number " + std::to_string(layout.number(a)) +
                                               " does not fit the PDB columns; write mmCIF (.cif) instead");
    };
    const unsigned count = std::min<unsigned>(s.numAtoms, static_cast<unsigned>(s.atoms.size()));
    for (unsigned i = 0; i < count; ++i) {
        const pdbRecord& a = s.atoms[i];
        requireFinite(a, layout);
        spell(a);
        std::snprintf(line, sizeof line, "%-6s%5s %s%c%3s %c%4s%c   %8.3f%8.3f%8.3f%6.2f%6.2f          %2s  \n",
                      "ATOM", serialText.c_str(), nameField(a.atomName).c_str(), outputAltLoc(a, layout), a.resName.c_str(),
                      a.chainID, resSeqText.c_str(), a.iCode, a.x, a.y, a.z, a.occupancy, a.tempFactor,
                      elementSymbol(a).c_str());
        out += line;
        const bool residueEnds = i + 1 == count || s.atoms[i + 1].resSeq != a.resSeq;
        if (residueEnds) writeKept(a.resSeq, false);
        if (i + 1 < count && layout.chain(s.atoms[i + 1]) == layout.chain(a)) {
            if (residueEnds) writeKept(a.resSeq, true);
            continue;
        }
        spell(a);
        std::snprintf(line, sizeof line, "TER   %5s      %3s %c%4s%c%53s\n", serialText.c_str(), a.resName.c_str(),
                      a.chainID, resSeqText.c_str(), a.iCode, "");
        out += line;
        writeKept(a.resSeq, true);
    }
    writeKept(static_cast<std::size_t>(-1), true);
    out += "END" + std::string(77, ' ') + "\n";
    return out;
}

std::string mmcifFileText(const pdb& s, const EntryLayout& layout, const std::string& name) {
    std::string block;
    for (char c : name) block += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    if (block.empty()) block = "protmin";
    std::string out = "data_" + block + "\n#\nloop_\n";
    for (const char* item : {"group_PDB", "id", "type_symbol", "label_atom_id", "label_alt_id", "label_comp_id",
                             "label_asym_id", "label_entity_id", "label_seq_id", "pdbx_PDB_ins_code", "Cartn_x",
                             "Cartn_y", "Cartn_z", "occupancy", "B_iso_or_equiv", "auth_seq_id", "auth_comp_id",
                             "auth_asym_id", "auth_atom_id", "pdbx_PDB_model_num"})
        out += std::string("_atom_site.") + item + "\n";
    char line[256];
    for (unsigned i = 0; i < s.numAtoms && i < s.atoms.size(); ++i) {
        const pdbRecord& a = s.atoms[i];
        requireFinite(a, layout);
        // A blank chain identifier has no mmCIF spelling; the chain is called A.
        const std::string chain = a.chainID == ' ' ? "A" : std::string(1, a.chainID);
        const std::string atom = quoted(a.atomName);
        const std::string alt = outputAltLoc(a, layout) == ' ' ? "." : std::string(1, a.altLoc);
        const std::string ins = a.iCode == ' ' ? "?" : std::string(1, a.iCode);
        // label_seq_id is the run's residue number (unique across the chains);
        // auth_seq_id the number as read.
        std::snprintf(line, sizeof line, "ATOM %u %s %s %s %s %s 1 %u %s %.3f %.3f %.3f %.2f %.2f %d %s %s %s 1\n",
                      i + 1, elementSymbol(a).c_str(), atom.c_str(), alt.c_str(), a.resName.c_str(),
                      quoted(chain).c_str(), a.resSeq, ins.c_str(), a.x, a.y, a.z, a.occupancy, a.tempFactor,
                      layout.number(a), a.resName.c_str(), quoted(chain).c_str(), atom.c_str());
        out += line;
    }
    // Kept records: not part of the polymer, so no label_seq_id.
    std::size_t id = std::min<std::size_t>(s.numAtoms, s.atoms.size());
    for (const KeptAtom& k : layout.kept) {
        const std::string group = pdbRecord::field(k.line, 1, 6);
        const std::string chain = k.chainID == ' ' ? "A" : std::string(1, k.chainID);
        const std::string number = pdbRecord::field(k.line, 23, 26);
        const std::string ins = pdbRecord::field(k.line, 27, 27);
        std::snprintf(line, sizeof line, "%s %zu %s %s . %s %s 2 . %s %.3f %.3f %.3f %.2f %.2f %s %s %s %s 1\n",
                      group.c_str(), ++id, quoted(k.element).c_str(), quoted(k.name).c_str(),
                      quoted(k.resName).c_str(), quoted(chain).c_str(), ins.empty() ? "?" : ins.c_str(), k.x, k.y,
                      k.z, k.occupancy, k.tempFactor, number.empty() ? "?" : quoted(number).c_str(),
                      quoted(k.resName).c_str(), quoted(chain).c_str(), quoted(k.name).c_str());
        out += line;
    }
    out += "#\n";
    return out;
}

std::string coordinateOutOfColumns(const pdb& s) {
    for (const pdbRecord& a : s.atoms) {
        for (double v : {a.x, a.y, a.z}) {
            char field[64];
            if (std::isfinite(v) && std::snprintf(field, sizeof field, "%8.3f", v) == 8) continue;
            std::snprintf(field, sizeof field, "atom %u at %.3f, %.3f, %.3f", a.serial, a.x, a.y, a.z);
            return field;
        }
    }
    return {};
}

std::string hybrid36(unsigned width, long value) {
    std::string text;
    if (!encodeHybrid36(width, value, text))
        throw Error(ErrorKind::Output, std::to_string(value) + " has no spelling in " + std::to_string(width) +
                                           " PDB columns");
    return text;
}

}  // namespace protmin
