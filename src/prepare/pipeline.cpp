/*
 * Turns an input file into a structure ready for energy terms: reading, name translation, checks,
 * disulfides, building missing atoms, library values, and the bonded and non-bonded term lists.
 * prepareStructure fixes the order. Entries go through readEntry and may have modified residues
 * converted, while plain files go through readChain and its strict numbering. Building inserts
 * records and renumbers serials, so spans, the coincidence check and the disulfide search are
 * redone after it. Library values, residue objects and term lists come only once the atom list is
 * final, and LINK bonds are added last to the parameterised lists.
 */
#include "protmin/prepare/pipeline.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "protmin/data/AminoRad.h"
#include "protmin/data/templates.h"
#include "protmin/io/conventions.h"
#include "protmin/topology/disulfide.h"
#include "protmin/forcefield/energy.h"
#include "protmin/io/entry.h"
#include "protmin/prepare/modified.h"
#include "protmin/topology/hbuild.h"
#include "protmin/prepare/input_hydrogens.h"
#include "protmin/prepare/links.h"

namespace protmin {

// Returns an empty string when all records pass, else the first problem found. Residue numbers
// must start at 1 and only stay the same or rise by one: 1,1,2,2,3 passes; 1,1,3 fails as a gap;
// 1,2,1 fails because residue 1 is split.
std::string checkNumbering(const pdb& structure) {
    unsigned expectedResidue = 1;
    for (std::size_t i = 0; i < structure.atoms.size(); ++i) {
        const pdbRecord& r = structure.atoms[i];
        const std::string where = "atom " + std::to_string(r.serial) + " " + r.atomName + " " +
                                  r.resName + " " + std::to_string(r.resSeq);
        if (r.iCode != ' ')
            return "Insertion codes are not supported: record " + std::to_string(i + 1) + " (" + where +
                   ") has insertion code " + r.iCode + "; renumber the residues";
        // Record 1 must have serial 1, record 2 serial 2, and so on; any offset or gap stops the
        // check here.
        if (r.serial != i + 1)
            return "Atom serials must run 1, 2, 3, ... in file order: record " +
                   std::to_string(i + 1) + " (" + where + ") has serial " + std::to_string(r.serial);
        if (r.resSeq == expectedResidue) continue;
        if (i > 0 && r.resSeq == expectedResidue + 1 && r.resSeq != 1) {
            ++expectedResidue;
            continue;
        }
        if (i == 0)
            return "Residues must be numbered from 1: first record (" + where + ")";
        return "Residues must be numbered 1, 2, 3, ... without gaps, each residue's records together: " +
               where;
    }
    return {};
}

namespace {

// A truncated file is reported before a damaged line; an empty result means neither.
std::string parameterFileProblem(const Parameter& parameters, const std::string& path) {
    if (!parameters.truncatedBefore.empty())
        return "Incomplete parameter file " + path + ": it ends before its " + parameters.truncatedBefore + " line";
    if (parameters.damagedLine != 0)
        return "Damaged parameter file " + path + ", line " + std::to_string(parameters.damagedLine) +
               ": a number cannot be read";
    return {};
}

}  // namespace

// Throws for either problem, unlike prepareStructure, which lets a truncated file pass.
void checkParameterFile(const Parameter& parameters, const std::string& path) {
    if (std::string problem = parameterFileProblem(parameters, path); !problem.empty())
        throw Error(ErrorKind::DataMissing, problem);
}

std::string findCoincidentAtoms(const pdb& structure, const EntryLayout& layout) {
    const std::vector<pdbRecord>& atoms = structure.atoms;
    // Cells one threshold wide: a close pair lies in the same or a neighbouring
    // cell. Cell indices are clamped so that absurd coordinates cannot overflow;
    // 21 bits a cell index, z lowest, so that three cells along z are one run of
    // keys in the sorted table (a search per run, not a hash probe per cell).
    const auto cell = [](double v) {
        // Clamping to ±1e6 keeps each index plus the 2^20 offset inside 21 bits, neighbours
        // included, because 2^20 + 1e6 + 1 < 2^21.
        return static_cast<std::int64_t>(std::clamp(std::floor(v / kCoincidentDistance), -1e6, 1e6));
    };
    const auto key = [](std::int64_t x, std::int64_t y, std::int64_t z) {
        // Example: cells (0, 0, 5) and (0, 0, 6) differ by exactly 1 in the key, so z from cz-1 to
        // cz+1 forms the run key(cz-1) through key(cz+1).
        return static_cast<std::uint64_t>((x + (1 << 20)) << 42 | (y + (1 << 20)) << 21 | (z + (1 << 20)));
    };
    // Each entry pairs a key with its record index; sorting orders by key, then by index.
    std::vector<std::pair<std::uint64_t, std::size_t>> grid(atoms.size());
    for (std::size_t i = 0; i < atoms.size(); ++i)
        grid[i] = {key(cell(atoms[i].x), cell(atoms[i].y), cell(atoms[i].z)), i};
    std::sort(grid.begin(), grid.end());
    for (std::size_t i = 0; i < atoms.size(); ++i) {
        const pdbRecord& a = atoms[i];
        const std::int64_t cx = cell(a.x), cy = cell(a.y), cz = cell(a.z);
        // partner starts past the end. Skipping j >= partner leaves, after the search, the
        // lowest-indexed close atom after i.
        std::size_t partner = atoms.size();
        for (std::int64_t dx = -1; dx <= 1; ++dx)
            for (std::int64_t dy = -1; dy <= 1; ++dy) {
                const auto lo = std::lower_bound(grid.begin(), grid.end(),
                                                 std::pair{key(cx + dx, cy + dy, cz - 1), std::size_t{0}});
                const std::uint64_t last = key(cx + dx, cy + dy, cz + 1);
                for (auto it = lo; it != grid.end() && it->first <= last; ++it) {
                    const std::size_t j = it->second;
                    // With j <= i skipped, each pair is tested once, from its lower record.
                    if (j <= i || j >= partner) continue;
                    const pdbRecord& b = atoms[j];
                    if (std::hypot(a.x - b.x, a.y - b.y, a.z - b.z) < kCoincidentDistance) partner = j;
                }
            }
        // Returns at the first atom that has a partner, so the message names the pair with the
        // lowest first record and, after that, the lowest second record.
        if (partner == atoms.size()) continue;
        const pdbRecord& b = atoms[partner];
        const auto name = [&layout](const pdbRecord& r, std::size_t index) {
            return "record " + std::to_string(index + 1) + " (atom " + std::to_string(r.serial) + " " + r.atomName +
                   " " + r.resName + " " + layout.label(r) + ")";
        };
        char distance[32];
        std::snprintf(distance, sizeof distance, "%.3f", std::hypot(a.x - b.x, a.y - b.y, a.z - b.z));
        return "Atoms on top of each other: " + name(a, i) + " and " + name(b, partner) + " are " + distance +
               " A apart (less than " + std::to_string(kCoincidentDistance).substr(0, 3) +
               " A); remove the duplicate or fix the coordinates";
    }
    return {};
}

void assignLibrary(pdb& structure, ResidueLibrary& library, const EntryLayout& layout, bool caps) {
    // One file lookup per residue: its records share name and position in the chain.
    for (const ResidueSpan& span : residueSpans(structure)) {
        const pdbRecord& first = structure.atoms[span.begin];
        const std::string res = first.residueName();
        bool missing = false;
        std::string error;
        const char terminus = structure.terminusOf(first.resSeq);
        // A cap residue, when caps is false, loads "N" or "C" plus its name plus ".rad" at a chain
        // end, or its name plus ".rad" elsewhere; every other case uses ResidueLibrary::fileName.
        const std::string fileName =
            caps || !isCap(res) ? ResidueLibrary::fileName(res, terminus)
                                : (terminus == 'N' || terminus == 'C' ? std::string(1, terminus) : "") + res + ".rad";
        const LibraryFile* file = library.load(fileName, missing, error);
        // True when the residue both starts and ends its segment.
        const bool alone = structure.startsSegment(first.resSeq) && structure.endsSegment(first.resSeq);
        // A failed load stops preparation with the library's own message.
        if (file == nullptr) throw Error(ErrorKind::DataMissing, error);
        for (std::size_t i = span.begin; i < span.end; ++i) {
            pdbRecord& r = structure.atoms[i];
            const std::string name = r.getAtomName();
            const LibraryAtom* a = file->find(res, name);
            // A one-residue chain is read as N-terminal, but it ends the chain too:
            // its carboxylate oxygen OXT takes its values from the C-terminal form.
            if (a == nullptr && alone) {
                const LibraryFile* cFile = library.load(ResidueLibrary::fileName(res, 'C'), missing, error);
                if (cFile != nullptr) a = cFile->find(res, name);
                // The C-terminal load's error is discarded: failing there only leaves the atom
                // unfound, which is reported below.
                error.clear();
            }
            if (a == nullptr)
                throw Error(ErrorKind::BadInput, "Atom " + std::to_string(r.serial) + " " + r.atomName +
                                                     " of residue " + r.resName + " " + layout.label(r) + " (record " +
                                                     std::to_string(i + 1) + ") is not an atom of " + res +
                                                     " in the residue library (" + file->path + "); rename or remove it");
            // Earlier residues are already assigned when a later atom throws, so a failed call can
            // leave the structure partly assigned.
            r.atomType = a->type;
            r.charge = a->charge;
            r.epsilon = a->epsilon;
            r.radius = a->radius;
            r.libraryPosition = static_cast<unsigned>(a->position);
            r.element = a->element;
        }
    }
}

// Convenience form: a fresh library over libraryDir, an empty layout, and caps left at its
// default.
void assignLibrary(pdb& structure, const std::string& libraryDir) {
    ResidueLibrary library;
    library.dir = libraryDir;
    assignLibrary(structure, library, EntryLayout{});
}

// Produces one note per residue listing its missing heavy atoms, then one hydrogen summary for the
// whole structure. A residue whose library file does not load is skipped here and not reported.
std::vector<std::string> missingAtomNotes(const pdb& structure, ResidueLibrary& library, const EntryLayout& layout) {
    std::vector<std::string> notes;
    std::size_t hydrogensMissing = 0, hydrogensPresent = 0;
    for (const ResidueSpan& span : residueSpans(structure)) {
        const pdbRecord& first = structure.atoms[span.begin];
        const std::string& res = first.residueName();
        bool missing = false;
        std::string error;
        const LibraryFile* file =
            library.load(ResidueLibrary::fileName(res, structure.terminusOf(first.resSeq)), missing, error);
        if (file == nullptr) continue;
        // An alias repeats its atom's position: the atom counts as present under
        // either name and as missing once.
        std::set<int> present;
        for (std::size_t i = span.begin; i < span.end; ++i)
            if (const LibraryAtom* a = file->find(res, structure.atoms[i].getAtomName()); a != nullptr) {
                present.insert(a->position);
                // Element 1 marks a hydrogen.
                if (a->element == 1) ++hydrogensPresent;
            }
        std::set<int> counted;
        std::string heavy;
        for (const LibraryAtom& a : file->atoms) {
            // Looks only at this residue's library entries. Positions already present or already
            // counted are skipped, so two names for one missing position count once.
            if (a.residue != res || present.count(a.position) != 0 || !counted.insert(a.position).second) continue;
            if (a.element == 1)
                ++hydrogensMissing;
            else
                heavy += " " + a.atom;
        }
        if (!heavy.empty())
            notes.push_back("Missing heavy atoms in " + first.resName + " " + layout.label(first) + ":" +
                            heavy);
    }
    // The wording depends on whether any hydrogen was present: none at all gives "No hydrogens:
    // all N ...".
    if (hydrogensMissing > 0)
        notes.push_back((hydrogensPresent == 0 ? "No hydrogens: all " : "Missing hydrogens: ") +
                        std::to_string(hydrogensMissing) + " of the residue library's hydrogens are absent" +
                        "; the energy covers only the atoms present");
    return notes;
}

// count is the number of residues; residue k, counted from 1, goes to residues[k-1].
std::unique_ptr<residue[]> buildResidues(pdb& structure, unsigned count) {
    auto residues = std::make_unique<residue[]>(count);
    // Each residue number's first record, found in one pass.
    std::vector<std::size_t> first(count + 1, structure.atoms.size());
    // Walking backwards leaves the lowest index for each number. Numbers outside 1..count are
    // ignored, and a number with no record keeps atoms.size().
    for (std::size_t i = structure.atoms.size(); i-- > 0;)
        if (const unsigned r = structure.atoms[i].resSeq; r >= 1 && r <= count) first[r] = i;
    for (unsigned k = 1; k <= count; ++k) {
        residues[k - 1].create(structure, k, first[k]);
        residues[k - 1].setPolar(structure);
    }
    return residues;
}

void enumerateTerms(pdb& structure, residue* residues, unsigned count, TermLists& l) {
    // Returns at once for 0, since count - 1 on an unsigned would wrap.
    if (count == 0) return;
    for (unsigned i = 0; i + 1 < count; ++i) {
        // Across a chain end or break nothing is bonded: every pair with the next
        // residue on is a non-bonded pair.
        if (structure.endsSegment(residues[i].resSeq)) {
            residues[i].getBondedAtomList(l.bonds, l.angles, l.dihedrals, l.idihedrals, l.nonbonds,
                                          structure.numAtoms, residues[i + 1].firstAtom);
            continue;
        }
        // Each join of residue i with i+1 is matched by the remove after the listing and the
        // Ramachandran angles; keep those steps between the two calls.
        residues[i].join(residues[i + 1]);
        // The first atom of residue i+2, or 0 when i+1 is the last residue.
        const unsigned farFirst = i + 2 < count ? residues[i + 2].firstAtom : 0;
        residues[i].getBondedAtomList(l.bonds, l.angles, l.dihedrals, l.idihedrals, l.nonbonds,
                                      structure.numAtoms, farFirst);
        residues[i].setRamachandranAngles(residues[i + 1]);
        residues[i].remove(residues[i + 1]);
    }
    // Nothing follows the last residue, so 0.
    residues[count - 1].getBondedAtomList(l.bonds, l.angles, l.dihedrals, l.idihedrals, l.nonbonds,
                                          structure.numAtoms, 0);
}

void assignParameters(pdb& structure, Parameter& parameters, TermLists& l) {
    setBondParameter(structure, parameters, l.bonds);
    setAngleParameter(structure, parameters, l.angles);
    setDihedralParameter(structure, parameters, l.dihedrals);
    setIDihedralParameter(structure, parameters, l.idihedrals);
    // The non-bonded step takes no Parameter, only the structure and the pair list.
    setNonBondParameter(structure, l.nonbonds);
}

void calculateEnergies(pdb& structure, TermLists& l, double dielectric, ImproperOrder impropers, Dielectric model) {
    // The dielectric is narrowed to float here; only the non-bonded and dihedral terms take the
    // dielectric model.
    calculateNonBondEnergy(structure, l.nonbonds, static_cast<float>(dielectric), model);
    calculateDihedralEnergy(structure, l.dihedrals, model);
    calculateBondEnergy(structure, l.bonds);
    calculateAngleEnergy(structure, l.angles);
    calculateIDihedralEnergy(structure, l.idihedrals, impropers);
}

void prepareStructure(const std::string& fileName, const std::string& dataDir, Parameter& parameters,
                      PreparedStructure& out) {
    // Forwards with a default-constructed PrepareOptions.
    prepareStructure(fileName, dataDir, parameters, PrepareOptions{}, out);
}

namespace {

// Example: countOf(1, "residue", "residues") gives "1 residue", and countOf(3, ...) gives "3
// residues".
std::string countOf(std::size_t n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

}  // namespace

// spans must describe the structure's current records. On return, built atoms follow each
// residue's own records, serials are renumbered, and builtMask, when given, marks the built
// records.
void buildMissingAtoms(pdb& structure, const std::vector<ResidueSpan>& spans, const Parameter& parameters,
                       ResidueLibrary& library, const PrepareOptions& options, std::vector<std::string>& notes,
                       const EntryLayout& layout, std::vector<bool>* builtMask) {
    std::vector<pdbRecord>& atoms = structure.atoms;
    std::vector<BuildResidue> residues;
    residues.reserve(spans.size());
    for (std::size_t k = 0; k < spans.size(); ++k) {
        const pdbRecord& first = atoms[spans[k].begin];
        BuildResidue r;
        r.name = first.residueName();
        r.terminus = structure.terminusOf(first.resSeq);
        // Links residue k to k-1, except at a segment start, where it is -1.
        r.previous = structure.startsSegment(first.resSeq) ? -1 : static_cast<int>(k) - 1;
        r.label = first.resName + " " + layout.label(first);
        for (std::size_t i = spans[k].begin; i < spans[k].end; ++i)
            r.atoms.push_back({atoms[i].getAtomName(), atoms[i].x, atoms[i].y, atoms[i].z});
        residues.push_back(std::move(r));
    }

    std::vector<BuiltAtom> heavy;
    std::vector<UnplacedAtom> unbuilt;
    if (options.buildSideChains || options.buildTerminalOxygens) {
        // Without side chains asked for, only the terminal carboxylate is completed:
        // its charges assume both oxygens. A residue whose main chain is too
        // incomplete to place them from keeps what it has.
        buildHeavyAtoms(residues, parameters, library, heavy, &unbuilt, options.buildSideChains);
        // Built heavy atoms join the residues before hydrogens are placed, so the hydrogen builder
        // sees them.
        addBuiltAtoms(residues, heavy);
    }
    std::vector<BuiltAtom> hydrogens;
    std::vector<UnplacedAtom> unplaced;
    if (options.buildHydrogens) buildHydrogens(residues, parameters, library, hydrogens, &unplaced);
    if (options.modified != nullptr) {
        const auto lacks = [&](int residue, const std::string& atom) {
            // Reads names from atoms before the merge below replaces them, by span index, which
            // matches the builders' residue index.
            return lacksAtom(*options.modified, atoms[spans[static_cast<std::size_t>(residue)].begin].resName, atom);
        };
        std::erase_if(hydrogens, [&](const BuiltAtom& a) { return lacks(a.residue, a.atom.name); });
        std::erase_if(unplaced, [&](const UnplacedAtom& a) { return lacks(a.residue, a.atom); });
    }

    std::vector<BuiltAtom> built = heavy;
    built.insert(built.end(), hydrogens.begin(), hydrogens.end());
    if (!unbuilt.empty()) {
        std::string list;
        // Lists at most eight entries, then ", ...".
        for (std::size_t k = 0; k < unbuilt.size() && k < 8; ++k)
            list += (k ? ", " : "") + residues[static_cast<std::size_t>(unbuilt[k].residue)].label + " (" +
                    unbuilt[k].atom + ": no " + unbuilt[k].missing + ")";
        if (unbuilt.size() > 8) list += ", ...";
        notes.push_back((options.buildSideChains ? "Side chains not rebuilt: " : "Terminal oxygens not built: ") +
                        countOf(unbuilt.size(), "residue", "residues") +
                        " lack atoms to place them from, minimised as they are: " + list);
    }
    // With nothing to insert or report, the structure and builtMask stay untouched.
    if (built.empty() && unplaced.empty()) return;
    // Ordering by residue and then library index lets the merge below walk built with a single
    // cursor.
    std::stable_sort(built.begin(), built.end(), [](const BuiltAtom& a, const BuiltAtom& b) {
        return a.residue != b.residue ? a.residue < b.residue : a.libraryIndex < b.libraryIndex;
    });

    // Each residue's built atoms go after its own, in library order.
    std::vector<pdbRecord> merged;
    merged.reserve(atoms.size() + built.size());
    std::vector<bool> isBuilt;
    std::size_t next = 0;
    for (std::size_t k = 0; k < spans.size(); ++k) {
        merged.insert(merged.end(), atoms.begin() + static_cast<std::ptrdiff_t>(spans[k].begin),
                      atoms.begin() + static_cast<std::ptrdiff_t>(spans[k].end));
        // isBuilt grows with merged: false for input records and true for each built one.
        isBuilt.resize(merged.size(), false);
        for (; next < built.size() && built[next].residue == static_cast<int>(k); ++next) {
            // A built record copies the residue's first record, so it inherits residue name,
            // chain, number and the rest; name, coordinates and occupancy fields are then set.
            pdbRecord r = atoms[spans[k].begin];
            const BuildAtom& a = built[next].atom;
            r.atomName = a.name;
            r.libraryName.clear();
            r.altLoc = ' ';
            r.x = a.x;
            r.y = a.y;
            r.z = a.z;
            r.occupancy = 1.0;
            r.tempFactor = 0.0;
            r.mainChain = pdbRecord::isMainChainName(a.name);
            merged.push_back(std::move(r));
            isBuilt.push_back(true);
        }
    }
    if (builtMask != nullptr) *builtMask = std::move(isBuilt);
    // Serials are renumbered from 1 in the new order.
    for (std::size_t i = 0; i < merged.size(); ++i) merged[i].serial = static_cast<unsigned>(i + 1);
    atoms = std::move(merged);
    structure.numAtoms = static_cast<unsigned>(atoms.size());

    std::size_t oxt = 0;
    std::set<int> rebuilt;
    // OXT atoms are counted apart; every other heavy atom marks its residue as rebuilt, which is
    // why the note counts heavy.size() - oxt atoms.
    for (const BuiltAtom& a : heavy) {
        if (a.atom.name == "OXT") ++oxt;
        else rebuilt.insert(a.residue);
    }
    if (!hydrogens.empty()) notes.push_back("Hydrogens built: " + std::to_string(hydrogens.size()));
    if (oxt > 0) notes.push_back("Terminal oxygens built: " + countOf(oxt, "OXT", "OXT atoms"));
    if (!rebuilt.empty()) {
        std::string list;
        std::size_t shown = 0;
        for (int k : rebuilt) {
            // The ninth residue ends the list with ", ..." instead of its label.
            if (shown++ == 8) {
                list += ", ...";
                break;
            }
            list += (list.empty() ? "" : ", ") + residues[static_cast<std::size_t>(k)].label;
        }
        notes.push_back("Side-chain atoms built: " + countOf(heavy.size() - oxt, "atom", "atoms") + " in " +
                        countOf(rebuilt.size(), "residue", "residues") + " (" + list + ")");
    }
    if (!unplaced.empty()) {
        std::string list;
        for (std::size_t k = 0; k < unplaced.size() && k < 8; ++k)
            list += (k ? ", " : "") + unplaced[k].atom + " of " +
                    residues[static_cast<std::size_t>(unplaced[k].residue)].label + " (no " + unplaced[k].missing + ")";
        if (unplaced.size() > 8) list += ", ...";
        notes.push_back("Hydrogens not built: " + std::to_string(unplaced.size()) +
                        ", atoms needed to place them are missing: " + list);
    }
}

namespace {

// The five-argument form's reading: one chain numbered 1, 2, 3, ... up to the
// first TER.
void readChain(const std::string& fileName, PreparedStructure& out) {
    // Each failure throws BadInput with its message, and the checks run in this order, so an
    // unreadable file is reported before any numbering problem.
    const auto fail = [](const std::string& message) { throw Error(ErrorKind::BadInput, message); };
    if (!out.structure.read(fileName)) fail("Cannot read input file " + fileName);
    if (out.structure.numAtoms == 0) fail("No ATOM record found in " + fileName);
    // A nonzero value is the line of the first base-36 serial.
    if (out.structure.firstHybrid36Line != 0)
        fail("Atom serials past 99999 (base-36 serial on line " + std::to_string(out.structure.firstHybrid36Line) +
             ") are not supported: the structure cannot be read whole");
    if (std::string bad = checkNumbering(out.structure); !bad.empty()) fail(bad);
    const pdb& structure = out.structure;
    // Left-out records only produce a note, never an error.
    if (structure.hetatmRecords + structure.recordsAfterTer > 0) {
        std::string left;
        if (structure.hetatmRecords > 0)
            left = std::to_string(structure.hetatmRecords) + " HETATM records (ligands, ions, water)";
        if (structure.recordsAfterTer > 0)
            left += (left.empty() ? "" : " and ") + std::to_string(structure.recordsAfterTer) +
                    " ATOM/HETATM records after the first TER (further chains)";
        out.notes.push_back("Left out: " + left + "; only the first chain's ATOM records are minimised");
    }
}

}  // namespace

void prepareStructure(const std::string& fileName, const std::string& dataDir, Parameter& parameters,
                      const PrepareOptions& options, PreparedStructure& out) {
    NameTable read;
    // Reads names.tsv at most once, and only when no table was passed in; an empty table counts as
    // not yet read.
    const auto nameTable = [&]() -> const NameTable& {
        if (options.names != nullptr) return *options.names;
        if (read.residues.empty() && read.atoms.empty()) read.read(dataDir + "/names.tsv");
        return read;
    };
    ModifiedTable modified;
    NameTable withParents;
    // Converting to parents needs an entry: plain files never convert modified residues.
    const bool parents = options.entry && options.modifiedAsParent;
    if (options.entry) {
        // The table is read for every entry, since readEntry takes its names even when they are
        // not converted.
        modified.read(dataDir + "/modified_residues.tsv");
        if (parents) withParents = withModified(nameTable(), modified);
        // The names table decides which residues are amino acids (HSD is one).
        const NameTable& names = parents ? withParents : nameTable();
        readEntry(fileName, EntryOptions{options.model, options.keepOthers, modified.names(), parents}, names,
                  out.structure, out.layout, out.notes);
        // Runs right after reading, before spans, names and hydrogens are handled, since it
        // rewrites records.
        if (parents) convertModified(out.structure, out.layout, modified, out.notes);
    } else {
        readChain(fileName, out);
    }
    pdb& structure = out.structure;
    structure.bareHistidine = options.bareHistidine;
    out.numResidues = residueCount(structure);
    // Parameters are read only when none are loaded, so a caller reusing one Parameter reads
    // parm94.dat once.
    if (parameters.torsionParams.empty() && !parameters.read((dataDir + "/parm94.dat").c_str()))
        throw Error(ErrorKind::DataMissing, "Cannot open " + dataDir + "/parm94.dat");
    // A file cut short is the caller's to judge (it may want what was read); a
    // number that does not read is never usable.
    if (parameters.damagedLine != 0)
        throw Error(ErrorKind::DataMissing, parameterFileProblem(parameters, dataDir + "/parm94.dat"));
    const NameTable& names = parents ? withParents : nameTable();
    ResidueLibrary library;
    library.dir = dataDir + "/nAminoRad";
    std::vector<ResidueSpan> spans = residueSpans(structure);
    // The five-argument form takes its hydrogens as given.
    const InputHydrogens hydrogens = !options.entry                ? InputHydrogens::Keep
                                     : options.rebuildHydrogens    ? InputHydrogens::DiscardAll
                                     : options.buildHydrogens      ? InputHydrogens::Repair
                                                                   : InputHydrogens::Keep;
    if (options.entry) screenInputHydrogens(structure, spans, hydrogens, out.layout, out.notes);
    translateNames(structure, spans, names, library, out.layout);
    // A true result means hydrogen names changed, so translation runs again.
    if (options.entry && screenHydrogenNames(structure, spans, library, hydrogens, out.layout, out.notes))
        translateNames(structure, spans, names, library, out.layout);
    // Checked on the atoms as read, then again after building.
    if (std::string coincident = findCoincidentAtoms(structure, out.layout); !coincident.empty())
        throw Error(ErrorKind::BadInput, coincident);

    // An entry's SSBOND records join the geometry; their notes are those of the
    // last search, on the structure as built.
    std::vector<std::string> bridgeNotes;
    const auto disulfides = [&] {
        // Cleared first, so only the last search's notes reach out.notes.
        bridgeNotes.clear();
        return options.entry ? entryDisulfides(structure, spans, out.layout, &bridgeNotes)
                             : findDisulfides(structure, spans);
    };
    std::vector<Disulfide> bridges = disulfides();
    // Bridged cysteines are CYX before anything is built: they get no HG.
    markDisulfides(structure, spans, bridges);
    if (options.buildHydrogens || options.buildSideChains || options.buildTerminalOxygens) {
        PrepareOptions building = options;
        // Works on a copy of options; the modified table is handed to the builders only when
        // residues were converted.
        building.modified = parents ? &modified : nullptr;
        buildMissingAtoms(structure, spans, parameters, library, building, out.notes, out.layout, &out.built);
        // Building inserted records, so the old spans and SG positions are stale: spans, the
        // coincidence check and the disulfide search are all redone.
        spans = residueSpans(structure);
        if (std::string coincident = findCoincidentAtoms(structure, out.layout); !coincident.empty())
            throw Error(ErrorKind::BadInput, coincident + " (after building missing atoms)");
        bridges = disulfides();
    }
    // Disulfide notes come after any building notes, followed by one line per bridge.
    for (std::string& note : bridgeNotes) out.notes.push_back(std::move(note));
    for (const Disulfide& b : bridges) {
        const pdbRecord &s1 = structure.atoms[b.sg1 - 1], &s2 = structure.atoms[b.sg2 - 1];
        char distance[32];
        std::snprintf(distance, sizeof distance, "%.3f", b.distance);
        out.notes.push_back("Disulfide bond: " + s1.resName + " " + out.layout.label(s1) + " SG - " + s2.resName + " " +
                            out.layout.label(s2) + " SG (" + distance + " A)");
    }
    // Passes options.entry as caps, so only plain files take the "N"/"C" plus name plus ".rad"
    // file for cap residues.
    assignLibrary(structure, library, out.layout, options.entry);
    for (std::string& note : missingAtomNotes(structure, library, out.layout)) out.notes.push_back(std::move(note));

    // Residue objects and terms are built only now that the atom list is final.
    out.residues = buildResidues(structure, out.numResidues);
    enumerateTerms(structure, out.residues.get(), out.numResidues, out.lists);
    // Disulfide terms use the spans and bridges found after building.
    addDisulfideTerms(structure, spans, bridges, out.lists.bonds, out.lists.angles, out.lists.dihedrals,
                      out.lists.nonbonds);
    assignParameters(structure, parameters, out.lists);
    // LINK bonds come after parameter assignment: they carry their own parameters, skip pairs
    // already bonded by peptide or disulfide terms, and remove their pairs from the finished
    // non-bonded list. out.linkParameters holds the harmonic terms their bonds point to.
    if (options.entry)
        addLinkBonds(structure, spans, out.layout, parameters, out.linkParameters, out.lists.bonds, out.lists.nonbonds,
                     out.notes);
}

}  // namespace protmin
