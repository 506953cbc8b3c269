/*
 * Turns a parsed structure and its EntryLayout into PDB or mmCIF text. pdbFileText pads header
 * lines to 80 columns and writes one ATOM line per atom, with serials and residue numbers spelled
 * in hybrid-36. It adds a TER wherever the chain changes and merges kept records back after the
 * residue they followed. mmcifFileText first groups atoms into chains, chains with equal sequences
 * into polymer entities, and kept records into non-polymer or water entities and asyms, then
 * writes each section in turn. Both read min(numAtoms, atoms.size()) atoms and throw through
 * requireFinite on any non-finite coordinate.
 */
#include "protmin/io/writer.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <map>
#include <string_view>
#include <vector>

#include "protmin/core/error.h"

namespace protmin {

namespace {

// Atom name in columns 13-16: a one-letter element sits in column 14, so names
// shorter than four characters start there unless they begin with a digit (PDB
// version 2 hydrogens: "1HB " starts in column 13, its H in column 14).
std::string nameField(const std::string& name) {
    // text holds four characters and a terminator. "%-4.4s" cuts longer names to four, so "1HB2"
    // stays "1HB2" while "CA" becomes " CA ".
    char text[8];
    if (name.size() >= 4 || (!name.empty() && std::isdigit(static_cast<unsigned char>(name[0]))))
        std::snprintf(text, sizeof text, "%-4.4s", name.c_str());
    else
        std::snprintf(text, sizeof text, " %-3s", name.c_str());
    return text;
}

// A CIF value: bare where nothing in it could be read as syntax, else quoted by
// a quote character it does not hold, else a text field.
std::string quoted(const std::string& value) {
    // A value stays bare only if it passes every test. Its first character must be none of the
    // syntax characters, it must not be exactly "." or "?", it must hold no whitespace, and it
    // must not start with a reserved word in any case. So "O5'" stays bare while "Loop_x" is
    // quoted.
    if (value.empty()) return ".";
    bool bare = std::string_view("_#$;[]'\"").find(value[0]) == std::string_view::npos && value != "." && value != "?";
    for (char c : value) bare = bare && !std::isspace(static_cast<unsigned char>(c));
    std::string word;
    // Seven characters are enough, since that is the length of the longest reserved prefix,
    // "global_".
    for (char c : value.substr(0, 7)) word += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (const char* reserved : {"data_", "save_", "loop_", "global_", "stop_"})
        bare = bare && !word.starts_with(reserved);
    if (bare) return value;
    // A value holding a newline, or both kinds of quote, goes into a semicolon-delimited text
    // field. Otherwise the first quote character it lacks is used, so it's is wrapped in double
    // quotes.
    if (value.find('\n') == std::string::npos) {
        if (value.find('\'') == std::string::npos) return "'" + value + "'";
        if (value.find('"') == std::string::npos) return "\"" + value + "\"";
    }
    return "\n;" + value + "\n;\n";
}

}  // namespace

// Atomic numbers 1, 6, 7, 8 and 16 map straight to symbols. Any other takes the first letter of
// the normalised name, so "1HB" gives "H" and "CA" gives "C", and a name with no letter gives "X".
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
    // For width 5 the loops give decimalLimit 100000, perCase 26*36^4 = 43670016 and first 10*36^4
    // = 16796160. For width 4 they give 10000, 1213056 and 466560.
    long decimalLimit = 1;         // 10^width: the first value past the decimal range
    long perCase = 26, first = 10; // 26 * 36^(width-1) values per letter case, from "A00..." = 10 * 36^(width-1)
    for (unsigned i = 0; i < width; ++i) decimalLimit *= 10;
    for (unsigned i = 1; i < width; ++i) perCase *= 36, first *= 36;
    // Below 10^width the value is written in decimal, right-justified. A negative fits only with
    // its sign, so width 5 takes -9999 and refuses -10000.
    if (value < decimalLimit) {
        if (value <= -decimalLimit / 10) return false;
        char field[24];
        std::snprintf(field, sizeof field, "%*ld", static_cast<int>(width), value);
        text = field;
        return true;
    }
    // Past the decimal range the offset counts up from "A0000" in base 36 with upper-case letters,
    // then again with the lower-case set. So 100000 becomes "A0000", 100001 "A0001" and 43770016
    // "a0000". Width 5 ends at 87440031, spelled "zzzzz", and anything larger returns false.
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

// Called for each atom just before it is written. The text is built in a local string, so a throw
// here leaves no partial output behind.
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
    // Padding to 80 makes every fixed offset below exist. The five-character serial replaces
    // columns 7-11, column 17 is blanked, and the kept atom's coordinates overwrite columns 31-54.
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
    // Columns 79-80 survive only when blank or when they hold a digit followed by a sign, such as
    // "2+". Anything else is blanked.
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
    // A kept record is due when its afterResidue is below the given residue, or equal to it with
    // afterTer unset or afterTer passed. The loop stops at the first record not yet due, so one
    // waiting record holds back those behind it. nextKept carries the position between calls.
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
    // Records with afterResidue 0 come before the first atom.
    writeKept(0, true);
    // Each call takes the next serial, so a TER line, spelled again with the last atom, gets its
    // own serial and repeats that atom's residue number.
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
        // The format fills exactly 80 columns. Occupancy and temperature factor end at column 66,
        // ten blanks follow, the element is right-justified in columns 77-78, and the charge
        // columns stay blank.
        std::snprintf(line, sizeof line, "%-6s%5s %s%c%3s %c%4s%c   %8.3f%8.3f%8.3f%6.2f%6.2f          %2s  \n",
                      "ATOM", serialText.c_str(), nameField(a.atomName).c_str(), outputAltLoc(a, layout), a.resName.c_str(),
                      a.chainID, resSeqText.c_str(), a.iCode, a.x, a.y, a.z, a.occupancy, a.tempFactor,
                      elementSymbol(a).c_str());
        out += line;
        // A residue ends at the last atom or where the next atom's resSeq differs, and kept
        // records without afterTer follow it at once.
        const bool residueEnds = i + 1 == count || s.atoms[i + 1].resSeq != a.resSeq;
        if (residueEnds) writeKept(a.resSeq, false);
        // When the next atom is in the same chain no TER is written, so the residue's afterTer
        // records follow straight away. Otherwise TER comes first and they follow it.
        if (i + 1 < count && layout.chain(s.atoms[i + 1]) == layout.chain(a)) {
            if (residueEnds) writeKept(a.resSeq, true);
            continue;
        }
        spell(a);
        // The fields before "%53s" fill columns 1-27, so the empty string padded to 53 brings the
        // line to 80 columns.
        std::snprintf(line, sizeof line, "TER   %5s      %3s %c%4s%c%53s\n", serialText.c_str(), a.resName.c_str(),
                      a.chainID, resSeqText.c_str(), a.iCode, "");
        out += line;
        writeKept(a.resSeq, true);
    }
    // The largest size_t exceeds every afterResidue, so all remaining kept records are written
    // before END.
    writeKept(static_cast<std::size_t>(-1), true);
    out += "END" + std::string(77, ' ') + "\n";
    return out;
}

namespace {

// label_asym_id names: A ... Z, then AA, BA, ... ZA, AB, ...
std::string asymName(std::size_t index) {
    // Letters run least significant first: 0 gives A, 25 gives Z, 26 gives AA, 27 gives BA and 52
    // gives AB.
    std::string name;
    for (long i = static_cast<long>(index); i >= 0; i = i / 26 - 1) name += static_cast<char>('A' + i % 26);
    return name;
}

// One item per line: "_category.item value".
void item(std::string& out, const std::string& category, const char* name, const std::string& value) {
    out += category + "." + name + " " + quoted(value) + "\n";
}

void loopHeader(std::string& out, const char* category, std::initializer_list<const char*> items) {
    out += "#\nloop_\n";
    for (const char* name : items) out += std::string(category) + "." + name + "\n";
}

// The facts of the PDB header records mmCIF has a place for.
void headerItems(std::string& out, const EntryLayout& layout, const std::string& entry) {
    // A later HEADER or CRYST1 line replaces the values of an earlier one. TITLE continuation
    // lines are joined with single spaces, and blank ones are skipped.
    std::string classification, date, title;
    const std::string* cryst = nullptr;
    for (const std::string& h : layout.header) {
        const std::string record = pdbRecord::field(h, 1, 6);
        if (record == "HEADER") {
            classification = pdbRecord::field(h, 11, 50);
            date = pdbRecord::field(h, 51, 59);
        } else if (record == "TITLE") {
            const std::string part = pdbRecord::field(h, 11, 80);
            if (!part.empty()) title += (title.empty() ? "" : " ") + part;
        } else if (record == "CRYST1") {
            cryst = &h;
        }
    }
    // 14-DEC-26 is 2026-12-14; two-digit years from 70 on are 19xx.
    static const char* const kMonths[] = {"JAN", "FEB", "MAR", "APR", "MAY", "JUN",
                                          "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"};
    // The loop runs only for a nine-character date with dashes at its third and seventh places. At
    // most one month matches, so at most one status block is written.
    for (int m = 0; m < 12 && date.size() == 9 && date[2] == '-' && date[6] == '-'; ++m) {
        if (date.substr(3, 3) != kMonths[m]) continue;
        const int year = std::atoi(date.substr(7, 2).c_str());
        char yearMonth[32];
        std::snprintf(yearMonth, sizeof yearMonth, "%04d-%02d-", (year >= 70 ? 1900 : 2000) + year, m + 1);
        const std::string iso = yearMonth + date.substr(0, 2);
        out += "#\n";
        item(out, "_pdbx_database_status", "entry_id", entry);
        item(out, "_pdbx_database_status", "recvd_initial_deposition_date", iso);
    }
    if (!title.empty()) {
        out += "#\n";
        item(out, "_struct", "entry_id", entry);
        item(out, "_struct", "title", title);
    }
    if (!classification.empty()) {
        out += "#\n";
        item(out, "_struct_keywords", "entry_id", entry);
        item(out, "_struct_keywords", "pdbx_keywords", classification);
    }
    if (cryst == nullptr) return;
    const char* names[] = {"length_a", "length_b", "length_c", "angle_alpha", "angle_beta", "angle_gamma"};
    const std::size_t from[] = {7, 16, 25, 34, 41, 48}, to[] = {15, 24, 33, 40, 47, 54};
    // The cell is built apart from out and appended only after all six values read as whole finite
    // numbers. The early return on a bad value drops the symmetry block along with the cell.
    std::string cell = "#\n";
    item(cell, "_cell", "entry_id", entry);
    for (int k = 0; k < 6; ++k) {
        const std::string v = pdbRecord::field(*cryst, from[k], to[k]);
        char* end = nullptr;
        const double value = std::strtod(v.c_str(), &end);
        if (v.empty() || *end != '\0' || !std::isfinite(value)) return;  // a cell that does not read is left out
        item(cell, "_cell", names[k], v);
    }
    if (const std::string z = pdbRecord::field(*cryst, 67, 70); !z.empty()) item(cell, "_cell", "Z_PDB", z);
    out += cell + "#\n";
    item(out, "_symmetry", "entry_id", entry);
    const std::string group = pdbRecord::field(*cryst, 56, 66);
    item(out, "_symmetry", "space_group_name_H-M", group.empty() ? "P 1" : group);
}

}  // namespace

// The entities: one polymer for each distinct chain sequence, one non-polymer
// for each kind of kept residue, and water; the asyms (label_asym_id): one for
// each chain, each kept residue that is not water, and each chain's water.
std::string mmcifFileText(const pdb& s, const EntryLayout& layout, const std::string& name) {
    std::string block;
    // Every character that is not a letter or digit becomes an underscore, so "1abc.pdb" gives
    // "1abc_pdb".
    for (char c : name) block += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    if (block.empty()) block = "protmin";
    std::string entry = block;
    // A HEADER line with an ID code in columns 63-66 supplies the entry id, and the last such line
    // wins.
    for (const std::string& h : layout.header)
        if (pdbRecord::field(h, 1, 6) == "HEADER" && !pdbRecord::field(h, 63, 66).empty())
            entry = pdbRecord::field(h, 63, 66);
    const unsigned count = std::min<unsigned>(s.numAtoms, static_cast<unsigned>(s.atoms.size()));

    // Chains in order, with their sequences and each residue's place in its chain.
    struct Chain {
        std::vector<std::string> sequence;
        std::string authName;
        std::size_t entity = 0;
    };
    std::vector<Chain> chains;
    std::vector<std::size_t> chainOf(count), seqOf(count);
    // A chain starts where layout.chain differs from the previous atom's, and a residue starts
    // where resSeq changes. seqOf is the residue's 1-based place in its chain, read as the
    // sequence length after the push.
    for (unsigned i = 0; i < count; ++i) {
        const pdbRecord& a = s.atoms[i];
        const bool newChain = i == 0 || layout.chain(a) != layout.chain(s.atoms[i - 1]);
        if (newChain) chains.push_back({{}, a.chainID == ' ' ? "A" : std::string(1, a.chainID), 0});
        if (newChain || a.resSeq != s.atoms[i - 1].resSeq) chains.back().sequence.push_back(a.resName);
        chainOf[i] = chains.size() - 1;
        seqOf[i] = chains.back().sequence.size();
    }
    struct Entity {
        std::string type, description;
        std::vector<std::size_t> chains;  // polymers: the chains of this sequence
    };
    std::vector<Entity> entities;
    std::map<std::vector<std::string>, std::size_t> polymerBySequence;
    for (std::size_t c = 0; c < chains.size(); ++c) {
        // Entity ids are 1-based, taken as entities.size()+1 before the push. Chains 0 and 1 with
        // identical residue-name sequences both map to entity 1, whose chains list then holds 0
        // and 1.
        const auto [it, added] = polymerBySequence.emplace(chains[c].sequence, entities.size() + 1);
        if (added) entities.push_back({"polymer", "", {}});
        chains[c].entity = it->second;
        entities[it->second - 1].chains.push_back(c);
    }
    // Kept records: their asym and entity.
    std::map<std::string, std::size_t> entityByResidue, asymByGroup;
    std::vector<std::pair<std::size_t, std::size_t>> keptIds;  // asym index, entity id
    // Asym indices 0 to chains.size()-1 are the chains in order, and each new kept group takes the
    // next index.
    std::vector<std::size_t> asymEntity;
    for (const Chain& c : chains) asymEntity.push_back(c.entity);
    std::size_t water = 0;
    for (const KeptAtom& k : layout.kept) {
        const bool isWater = k.kind == KeptAtom::Kind::Water;
        std::size_t entity = 0;
        // A single water entity, created at the first water, serves all waters. Other kept records
        // share one entity per residue name.
        if (isWater) {
            if (water == 0) {
                entities.push_back({"water", "water", {}});
                water = entities.size();
            }
            entity = water;
        } else {
            const auto [it, added] = entityByResidue.emplace(k.resName, entities.size() + 1);
            if (added) entities.push_back({"non-polymer", k.resName, {}});
            entity = it->second;
        }
        // Waters group by chain identifier alone, and other records by chain, columns 23-27 and
        // residue name. All waters of chain A share one asym, while a ligand numbered 301 and a
        // copy at 302 get two.
        const std::string group = isWater ? "W" + std::string(1, k.chainID)
                                          : "R" + std::string(1, k.chainID) + pdbRecord::field(k.line, 23, 27) + "|" + k.resName;
        const auto [at, added] = asymByGroup.emplace(group, asymEntity.size());
        if (added) asymEntity.push_back(entity);
        keptIds.push_back({at->second, entity});
    }

    std::string out = "data_" + block + "\n#\n";
    item(out, "_entry", "id", entry);
    headerItems(out, layout, entry);
    loopHeader(out, "_entity", {"id", "type", "pdbx_description"});
    for (std::size_t e = 0; e < entities.size(); ++e)
        out += std::to_string(e + 1) + " " + entities[e].type + " " +
               (entities[e].description.empty() ? "?" : quoted(entities[e].description)) + "\n";
    if (!chains.empty()) {
        loopHeader(out, "_entity_poly", {"entity_id", "type", "pdbx_strand_id"});
        for (std::size_t e = 0; e < entities.size(); ++e) {
            if (entities[e].type != "polymer") continue;
            std::string strands;
            for (std::size_t c : entities[e].chains) strands += (strands.empty() ? "" : ",") + chains[c].authName;
            out += std::to_string(e + 1) + " polypeptide(L) " + quoted(strands) + "\n";
        }
        loopHeader(out, "_entity_poly_seq", {"entity_id", "num", "mon_id", "hetero"});
        for (std::size_t e = 0; e < entities.size(); ++e) {
            if (entities[e].type != "polymer") continue;
            // Every chain of a polymer entity has the same sequence, so the first chain stands for
            // all of them.
            const std::vector<std::string>& sequence = chains[entities[e].chains.front()].sequence;
            for (std::size_t n = 0; n < sequence.size(); ++n)
                out += std::to_string(e + 1) + " " + std::to_string(n + 1) + " " + quoted(sequence[n]) + " n\n";
        }
    }
    loopHeader(out, "_struct_asym", {"id", "entity_id"});
    for (std::size_t a = 0; a < asymEntity.size(); ++a) out += asymName(a) + " " + std::to_string(asymEntity[a]) + "\n";

    loopHeader(out, "_atom_site",
               {"group_PDB", "id", "type_symbol", "label_atom_id", "label_alt_id", "label_comp_id", "label_asym_id",
                "label_entity_id", "label_seq_id", "pdbx_PDB_ins_code", "Cartn_x", "Cartn_y", "Cartn_z", "occupancy",
                "B_iso_or_equiv", "auth_seq_id", "auth_comp_id", "auth_asym_id", "auth_atom_id", "pdbx_PDB_model_num"});
    char line[512];
    // Atom ids run from 1 to count. label_asym_id is the chain index spelled by asymName,
    // label_seq_id comes from seqOf, and auth_seq_id comes from layout.number.
    for (unsigned i = 0; i < count; ++i) {
        const pdbRecord& a = s.atoms[i];
        requireFinite(a, layout);
        // A blank chain identifier has no mmCIF spelling; the chain is called A.
        const std::string& chain = chains[chainOf[i]].authName;
        const std::string atom = quoted(a.atomName), residue = quoted(a.resName);
        // label_alt_id is "." when the whole entry is written or altLoc is blank, and the
        // insertion code is "?" when blank.
        const std::string alt = outputAltLoc(a, layout) == ' ' ? "." : std::string(1, a.altLoc);
        const std::string ins = a.iCode == ' ' ? "?" : std::string(1, a.iCode);
        std::snprintf(line, sizeof line, "ATOM %u %s %s %s %s %s %zu %zu %s %.3f %.3f %.3f %.2f %.2f %d %s %s %s 1\n",
                      i + 1, elementSymbol(a).c_str(), atom.c_str(), alt.c_str(), residue.c_str(),
                      asymName(chainOf[i]).c_str(), chains[chainOf[i]].entity, seqOf[i], ins.c_str(), a.x, a.y, a.z,
                      a.occupancy, a.tempFactor, layout.number(a), residue.c_str(), quoted(chain).c_str(), atom.c_str());
        out += line;
    }
    // Kept records: outside the polymer, so no label_seq_id.
    for (std::size_t k = 0; k < layout.kept.size(); ++k) {
        const KeptAtom& atom = layout.kept[k];
        const std::string group = pdbRecord::field(atom.line, 1, 6);
        const std::string chain = atom.chainID == ' ' ? "A" : std::string(1, atom.chainID);
        const std::string number = pdbRecord::field(atom.line, 23, 26);
        const std::string ins = pdbRecord::field(atom.line, 27, 27);
        std::snprintf(line, sizeof line, "%s %zu %s %s . %s %s %zu . %s %.3f %.3f %.3f %.2f %.2f %s %s %s %s 1\n",
                      group.c_str(), count + k + 1, quoted(atom.element).c_str(), quoted(atom.name).c_str(),
                      quoted(atom.resName).c_str(), asymName(keptIds[k].first).c_str(), keptIds[k].second,
                      ins.empty() ? "?" : ins.c_str(), atom.x, atom.y, atom.z, atom.occupancy, atom.tempFactor,
                      number.empty() ? "?" : quoted(number).c_str(), quoted(atom.resName).c_str(),
                      quoted(chain).c_str(), quoted(atom.name).c_str());
        out += line;
    }
    out += "#\n";
    return out;
}

// Scans every stored atom, not only the first numAtoms, and stops at the first coordinate that is
// non-finite or needs more than eight characters. For example, 10000.0 prints as "10000.000", nine
// characters. Returns an empty string when every coordinate fits.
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

// hybrid36(4, 10000) gives "A000", and a value with no spelling throws an Error of kind Output.
std::string hybrid36(unsigned width, long value) {
    std::string text;
    if (!encodeHybrid36(width, value, text))
        throw Error(ErrorKind::Output, std::to_string(value) + " has no spelling in " + std::to_string(width) +
                                           " PDB columns");
    return text;
}

}  // namespace protmin
