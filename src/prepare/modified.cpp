/*
 * Reads a table of modified residues and rewrites the matching residues of a structure in terms of
 * their parent amino acid. Each row gives the residue, its parent, atom renames, extra atoms, the
 * atoms the parent lacks, and a source. convertModified keeps a residue's other atoms, renamed as
 * the row says. It moves the extra atoms, together with hydrogens within kExtraHydrogenBond of a
 * heavy extra, into the layout's kept records as HETATM lines. withModified and lacksAtom pass the
 * table on to name translation and hydrogen building.
 */
#include "protmin/prepare/modified.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "core/line_reader.h"
#include "protmin/core/error.h"

namespace protmin {

namespace {

// A field's words; "-" stands for none.
std::vector<std::string> listed(const std::string& text) {
    // Example: "-" gives no words, and "OP1 OP2" gives two.
    std::vector<std::string> out = words(text);
    if (out.size() == 1 && out[0] == "-") out.clear();
    return out;
}

bool contains(const std::vector<std::string>& list, const std::string& name) {
    return std::find(list.begin(), list.end(), name) != list.end();
}

// An extra atom written back as a HETATM record of its residue as read.
std::string hetatmLine(const pdbRecord& r, const EntryLayout& layout, const std::string& element) {
    // A name under four characters gets a leading space so it starts in column 14; a
    // four-character name fills columns 13-16.
    const std::string name = r.atomName.size() < 4 ? " " + r.atomName : r.atomName;
    char line[96];
    // Fixed PDB columns: the layout's residue number in 23-26, coordinates from column 31, and the
    // element right-justified in 77-78. addLinkBonds reads the number back from columns 23-26.
    std::snprintf(line, sizeof line, "HETATM%5u %-4s %3s %c%4d%c   %8.3f%8.3f%8.3f%6.2f%6.2f          %2s  ",
                  r.serial, name.c_str(), r.resName.c_str(), r.chainID, layout.number(r), r.iCode, r.x, r.y, r.z,
                  r.occupancy, r.tempFactor, element.c_str());
    return line;
}

// The first capital letter, as a one-letter element: "1HB" gives H, "OP1" gives O, and a name
// without capitals gives X.
std::string elementOf(const std::string& name) {
    for (char c : name)
        if (c >= 'A' && c <= 'Z') return std::string(1, c);
    return "X";
}

}  // namespace

void ModifiedTable::read(const std::string& path) {
    rows.clear();
    readTable(path, "modified-residue table", [&](const std::vector<std::string>& f) {
        // A row needs six fields and exactly one word each for name and parent. A rename without
        // text on both sides of its first colon rejects the whole row, which is then not stored:
        // "OD1:O" gives (OD1, O), while "OD1:" fails.
        bool ok = f.size() == 6 && listed(f[0]).size() == 1 && listed(f[1]).size() == 1;
        ModifiedResidue row;
        if (ok) {
            row.name = f[0], row.parent = f[1], row.source = f[5];
            row.extra = listed(f[3]);
            row.lacks = listed(f[4]);
            for (const std::string& r : listed(f[2])) {
                const std::size_t colon = r.find(':');
                ok = ok && colon != std::string::npos && colon > 0 && colon + 1 < r.size();
                if (ok) row.renames.emplace_back(r.substr(0, colon), r.substr(colon + 1));
            }
        }
        if (ok) rows.push_back(std::move(row));
        return ok;
    });
}

// Linear scan; if two rows share a name, the first wins.
const ModifiedResidue* ModifiedTable::find(const std::string& name) const {
    for (const ModifiedResidue& r : rows)
        if (r.name == name) return &r;
    return nullptr;
}

std::set<std::string> ModifiedTable::names() const {
    std::set<std::string> out;
    for (const ModifiedResidue& r : rows) out.insert(r.name);
    return out;
}

NameTable withModified(const NameTable& names, const ModifiedTable& table) {
    NameTable out = names;
    // Each row adds a (name, parent) residue pair to the copy; the input table is left unchanged.
    for (const ModifiedResidue& r : table.rows) out.residues.emplace_back(r.name, r.parent);
    return out;
}

bool lacksAtom(const ModifiedTable& table, const std::string& resName, const std::string& atom) {
    const ModifiedResidue* row = table.find(resName);
    // False for any residue the table does not list.
    return row != nullptr && contains(row->lacks, atom);
}

void convertModified(pdb& structure, EntryLayout& layout, const ModifiedTable& table, std::vector<std::string>& notes) {
    std::vector<pdbRecord>& atoms = structure.atoms;
    std::vector<pdbRecord> kept;
    std::vector<KeptAtom> extras;
    std::string list;
    std::size_t converted = 0;
    // kept collects the new record list in file order, and residues not in the table are copied
    // whole.
    for (const ResidueSpan& span : residueSpans(structure)) {
        const ModifiedResidue* row = table.find(atoms[span.begin].resName);
        if (row == nullptr) {
            kept.insert(kept.end(), atoms.begin() + static_cast<std::ptrdiff_t>(span.begin),
                        atoms.begin() + static_cast<std::ptrdiff_t>(span.end));
            continue;
        }
        const pdbRecord first = atoms[span.begin];
        // Heavy extras by name, hydrogens by their bond to one.
        std::vector<bool> extra(span.end - span.begin, false);
        for (std::size_t i = span.begin; i < span.end; ++i)
            extra[i - span.begin] = contains(row->extra, pdbRecord::normalise(atoms[i].atomName));
        // A hydrogen is pulled in only by a non-hydrogen extra, so a hydrogen the table names
        // never brings in another one.
        for (std::size_t i = span.begin; i < span.end; ++i) {
            if (extra[i - span.begin] || elementOf(pdbRecord::normalise(atoms[i].atomName)) != "H") continue;
            for (std::size_t j = span.begin; j < span.end; ++j)
                if (extra[j - span.begin] && !(elementOf(pdbRecord::normalise(atoms[j].atomName)) == "H") &&
                    std::hypot(atoms[i].x - atoms[j].x, atoms[i].y - atoms[j].y, atoms[i].z - atoms[j].z) <=
                        kExtraHydrogenBond)
                    extra[i - span.begin] = true;
        }
        std::string extraNames;
        std::size_t parentAtoms = 0;
        for (std::size_t i = span.begin; i < span.end; ++i) {
            pdbRecord r = atoms[i];
            const std::string name = pdbRecord::normalise(r.atomName);
            // An extra leaves the minimised atoms and becomes a fixed kept record, tied to its
            // residue number.
            if (extra[i - span.begin]) {
                KeptAtom k;
                k.x = r.x, k.y = r.y, k.z = r.z;
                k.name = r.atomName;
                k.resName = r.resName;
                k.chainID = r.chainID;
                k.element = elementOf(name);
                // A heavy extra may be a two-letter element only by the table's say;
                // none of the listed ones is (P, C, N, O, S).
                k.line = hetatmLine(r, layout, k.element);
                k.kind = KeptAtom::Kind::Other;
                k.afterResidue = r.resSeq;
                k.ownResidue = r.resSeq;
                k.occupancy = r.occupancy, k.tempFactor = r.tempFactor;
                extras.push_back(std::move(k));
                // Hydrogens pulled in by distance are kept without mention; only names the table
                // lists appear in the note.
                if (!contains(row->extra, name)) continue;
                extraNames += (extraNames.empty() ? "" : " ") + name;
                continue;
            }
            // Each rename is tested against the original name, so a later rename of the same name
            // overrides an earlier one.
            for (const auto& [from, to] : row->renames)
                if (name == from) r.atomName = to;
            // The residue name becomes the parent only when the row has no extras; otherwise the
            // records keep the modified name.
            if (row->extra.empty()) r.resName = row->parent;
            ++parentAtoms;
            kept.push_back(std::move(r));
        }
        // A residue made only of extras would leave nothing in the chain, so it is an input error.
        if (parentAtoms == 0)
            throw Error(ErrorKind::BadInput, "Residue " + first.resName + " " + layout.label(first) +
                                                 " has only atoms its parent " + row->parent + " lacks");
        ++converted;
        list += (list.empty() ? "" : ", ") + first.resName + " " + layout.label(first) + " as " + row->parent +
                (extraNames.empty() ? "" : " (" + extraNames + " held fixed)");
    }
    // If nothing was converted, the structure and the layout stay exactly as read.
    if (converted == 0) return;
    // Serials are renumbered from 1 because the removed extras leave gaps.
    for (std::size_t i = 0; i < kept.size(); ++i) kept[i].serial = static_cast<unsigned>(i + 1);
    atoms = std::move(kept);
    structure.numAtoms = static_cast<unsigned>(atoms.size());
    // Each residue's extras go after it, ahead of records kept after the same
    // residue (those stood further on in the file, past its last atom).
    for (KeptAtom& k : extras) {
        const auto at = std::find_if(layout.kept.begin(), layout.kept.end(), [&](const KeptAtom& o) {
            // An extra inserted for the same residue stops the search only if its resSeq is 0. So
            // each extra lands after the ones inserted before it, and a residue's extras stay in
            // file order.
            return o.afterResidue > k.afterResidue || (o.afterResidue == k.afterResidue && o.ownResidue == 0);
        });
        layout.kept.insert(at, std::move(k));
    }
    notes.push_back("Modified residues read as their parent: " + list);
}

}  // namespace protmin
