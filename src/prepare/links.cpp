/*
 * Reconciles an entry's SSBOND and LINK header records with the structure being minimised.
 * entryDisulfides starts from the bridges found by geometry and adds a bridge a record asserts
 * when both residues are cysteines with SG, neither has HG, the SGs lie within kSsbondMax and both
 * are free. It notes each record it rejects and each geometric bridge no record lists.
 * addLinkBonds turns each LINK between two present atoms within kLinkMax into a bond, using the
 * parm94 bond for the two types or else a harmonic term kept in the caller's list. It then removes
 * the link's 1-2 and 1-3 pairs from the non-bonded list.
 */
#include "protmin/prepare/links.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <string_view>
#include <tuple>

namespace protmin {

namespace {

// A residue as a header record names it: chain, number, insertion code.
struct Site {
    char chain = ' ';
    int number = 0;
    char iCode = ' ';
    std::string resName, atom;
    // Ordering ignores resName and atom, so a header site finds its span by chain, number and
    // insertion code alone, whatever residue name the record gives.
    bool operator<(const Site& o) const { return std::tie(chain, number, iCode) < std::tie(o.chain, o.number, o.iCode); }
    // Example: CYS, chain A, number 42, code B gives "CYS A:42B"; a blank chain and a blank code
    // give "CYS 42".
    std::string label() const {
        return resName + " " + (chain == ' ' ? "" : std::string(1, chain) + ":") + std::to_string(number) +
               (iCode == ' ' ? "" : std::string(1, iCode));
    }
};

// Reads 1-based column c. A column past the line's end, or one holding a tab, reads as blank, so a
// short header line gives a blank chain and a blank insertion code.
char columnOf(std::string_view line, std::size_t c) { return c <= line.size() && line[c - 1] != '\t' ? line[c - 1] : ' '; }

// Each argument is a 1-based start column: three columns for the residue name, four for the
// number, then the insertion code, and four for the atom name; atom 0 skips the atom. For SSBOND,
// starts 12, 16 and 18 read columns 12-14, 16, 18-21 and 22.
Site siteAt(std::string_view line, std::size_t resName, std::size_t chain, std::size_t number, std::size_t atom) {
    Site s;
    s.resName = pdbRecord::field(line, resName, resName + 2);
    s.chain = columnOf(line, chain);
    // atoi gives 0 for a blank or unreadable number, and such a site then matches only a residue
    // whose layout number is 0.
    s.number = std::atoi(pdbRecord::field(line, number, number + 3).c_str());
    s.iCode = columnOf(line, number + 4);
    if (atom != 0) s.atom = pdbRecord::field(line, atom, atom + 3);
    return s;
}

// Both symmetry operators blank or the identity.
bool sameCopy(std::string_view line) {
    // Columns 60-65 and 67-72 hold the two operators; an empty field counts as the identity.
    for (std::size_t from : {60u, 67u}) {
        const std::string op = pdbRecord::field(line, from, from + 5);
        if (!op.empty() && op != "1555") return false;
    }
    return true;
}

// Reads columns 74-78 as a length. An empty field, trailing characters, an infinite value, NaN or
// a value not above zero all give 0, which callers treat as no length: "2.05" reads 2.05 and
// "2.0x" gives 0.
double lengthOf(std::string_view line) {
    const std::string f = pdbRecord::field(line, 74, 78);
    char* end = nullptr;
    const double v = std::strtod(f.c_str(), &end);
    return !f.empty() && *end == '\0' && std::isfinite(v) && v > 0.0 ? v : 0.0;
}

// Keys come from each span's first record, with the number as the layout gives it, so a header
// record written in the file's own numbering finds the span index.
std::map<Site, std::size_t> residueIndex(const pdb& s, const std::vector<ResidueSpan>& spans, const EntryLayout& layout) {
    std::map<Site, std::size_t> index;
    for (std::size_t k = 0; k < spans.size(); ++k) {
        const pdbRecord& r = s.atoms[spans[k].begin];
        Site site;
        site.chain = r.chainID;
        site.number = layout.number(r);
        site.iCode = r.iCode;
        index.emplace(site, k);  // two chains under one identifier: the first
    }
    return index;
}

// Returns the record's position plus one, not its serial field, so 0 can mean not found and
// callers index s.atoms[result - 1]. Either the library-facing name or the name as read matches,
// and the first hit in the span wins.
unsigned serialOf(const pdb& s, const ResidueSpan& span, const std::string& name) {
    for (std::size_t i = span.begin; i < span.end; ++i)
        if (s.atoms[i].getAtomName() == name || s.atoms[i].atomName == name) return static_cast<unsigned>(i + 1);
    return 0;
}

double distance(const pdbRecord& a, const pdbRecord& b) { return std::hypot(a.x - b.x, a.y - b.y, a.z - b.z); }

// Two decimals: 2.049 gives "2.05".
std::string fixed3(double v) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", v);
    return text;
}

}  // namespace

// Records are handled in file order. A bridge accepted from one record counts as taken for every
// later record, so two records claiming the same SG keep only the first.
std::vector<Disulfide> entryDisulfides(const pdb& s, const std::vector<ResidueSpan>& spans, const EntryLayout& layout,
                                       std::vector<std::string>* notes) {
    std::vector<Disulfide> bridges = findDisulfides(s, spans);
    const auto note = [&](const std::string& text) {
        if (notes != nullptr) notes->push_back(text);
    };
    const std::map<Site, std::size_t> index = residueIndex(s, spans, layout);
    // Filled even for records that geometry already matched, so the final pass reports only
    // bridges that no record names.
    std::set<std::pair<unsigned, unsigned>> listed;  // residue numbers, ascending
    bool anyRecord = false;
    for (const std::string& line : layout.header) {
        if (pdbRecord::field(line, 1, 6) != "SSBOND") continue;
        anyRecord = true;
        const Site a = siteAt(line, 12, 16, 18, 0), b = siteAt(line, 26, 30, 32, 0);
        const std::string what = "SSBOND " + a.label() + " - " + b.label();
        const auto ia = index.find(a), ib = index.find(b);
        if (ia == index.end() || ib == index.end()) {
            note(what + ": " + (ia == index.end() ? a.label() : b.label()) + " is not in the minimised structure; not bonded");
            continue;
        }
        // Uses resSeq, the numbering a Disulfide carries, not the numbering the header record
        // gives.
        const unsigned ra = s.atoms[spans[ia->second].begin].resSeq, rb = s.atoms[spans[ib->second].begin].resSeq;
        listed.emplace(std::min(ra, rb), std::max(ra, rb));
        // Already bridged by geometry, in either order: nothing to add or report.
        const bool paired = std::any_of(bridges.begin(), bridges.end(), [&](const Disulfide& d) {
            return (d.residue1 == ra && d.residue2 == rb) || (d.residue1 == rb && d.residue2 == ra);
        });
        if (paired) continue;
        if (!sameCopy(line)) {
            note(what + ": the partner is a symmetry copy; not bonded");
            continue;
        }
        const unsigned sa = serialOf(s, spans[ia->second], "SG"), sb = serialOf(s, spans[ib->second], "SG");
        const auto isCysteine = [&](std::size_t k) {
            const std::string& n = s.atoms[spans[k].begin].residueName();
            return n == "CYS" || n == "CYX";
        };
        // Both residue names must read CYS or CYX, and both spans must hold an SG.
        if (!isCysteine(ia->second) || !isCysteine(ib->second) || sa == 0 || sb == 0) {
            note(what + ": not two cysteines with SG atoms; not bonded");
            continue;
        }
        if (serialOf(s, spans[ia->second], "HG") != 0 || serialOf(s, spans[ib->second], "HG") != 0) {
            note(what + ": a cysteine carries HG (a thiol); not bonded");
            continue;
        }
        const double d = distance(s.atoms[sa - 1], s.atoms[sb - 1]);
        const bool taken = std::any_of(bridges.begin(), bridges.end(), [&](const Disulfide& x) {
            return x.sg1 == sa || x.sg2 == sa || x.sg1 == sb || x.sg2 == sb;
        });
        // taken is tested against every bridge so far, whether geometric or accepted from an
        // earlier record.
        if (d > kSsbondMax || taken) {
            note(what + ": the SG atoms are " + fixed3(d) + " A apart" +
                 (taken ? " and one is bridged to another cysteine" : "") + "; the geometry disagrees, not bonded");
            continue;
        }
        // Here the SGs lie within kSsbondMax but geometry alone did not pair them, so the record
        // decides.
        note(what + ": SG-SG " + fixed3(d) + " A, longer than the geometry alone bonds; bonded as the record says");
        // Stored with residue1 < residue2 and each SG next to its own residue: for ra 40 and rb 12
        // the entry is {12, 40, sb, sa, d}.
        bridges.push_back({std::min(ra, rb), std::max(ra, rb), ra < rb ? sa : sb, ra < rb ? sb : sa, d});
    }
    // Only when the entry has SSBOND records at all; without them every bridge comes from geometry
    // and none is reported as unlisted.
    if (anyRecord)
        for (const Disulfide& d : bridges)
            if (listed.count({d.residue1, d.residue2}) == 0) {
                const pdbRecord &a = s.atoms[d.sg1 - 1], &b = s.atoms[d.sg2 - 1];
                note("Disulfide not in the SSBOND records: " + a.resName + " " + layout.label(a) + " - " + b.resName + " " +
                     layout.label(b) + " (SG-SG " + fixed3(d.distance) + " A), bonded by its geometry");
            }
    // Sorted by first residue, so callers see bridges in chain order however they were found.
    std::sort(bridges.begin(), bridges.end(), [](const Disulfide& a, const Disulfide& b) { return a.residue1 < b.residue1; });
    return bridges;
}

void addLinkBonds(const pdb& s, const std::vector<ResidueSpan>& spans, const EntryLayout& layout,
                  const Parameter& parameters, std::list<BondParameter>& owned, BondList& bonds, NonBondList& nonbonds,
                  std::vector<std::string>& notes) {
    const std::map<Site, std::size_t> index = residueIndex(s, spans, layout);
    std::vector<std::pair<unsigned, unsigned>> covered;
    std::vector<Bond> added;
    for (const std::string& line : layout.header) {
        if (pdbRecord::field(line, 1, 6) != "LINK") continue;
        // LINK columns: atom names 13-16 and 43-46, residue names 18-20 and 48-50, chains 22 and
        // 52, numbers 23-26 and 53-56.
        const Site a = siteAt(line, 18, 22, 23, 13), b = siteAt(line, 48, 52, 53, 43);
        const std::string what = "LINK " + a.label() + " " + a.atom + " - " + b.label() + " " + b.atom;
        const auto ia = index.find(a), ib = index.find(b);
        const unsigned sa = ia == index.end() ? 0 : serialOf(s, spans[ia->second], a.atom);
        const unsigned sb = ib == index.end() ? 0 : serialOf(s, spans[ib->second], b.atom);
        if (sa == 0 || sb == 0) {
            // An atom absent from the structure may still be a kept record. It matches on chain,
            // residue name, atom name, and the number in columns 23-26 of the kept line.
            const auto kept = [&](const Site& site) {
                return std::any_of(layout.kept.begin(), layout.kept.end(), [&](const KeptAtom& k) {
                    return k.chainID == site.chain && k.resName == site.resName && k.name == site.atom &&
                           std::atoi(pdbRecord::field(k.line, 23, 26).c_str()) == site.number;
                });
            };
            const bool keptA = sa == 0 && kept(a), keptB = sb == 0 && kept(b);
            // Both ends are resolved and at least one is only a kept record, so the link becomes
            // no bond.
            if ((sa != 0 || keptA) && (sb != 0 || keptB)) {
                // Links among kept records (a glycan's own) concern nothing minimised.
                if (keptA && keptB) continue;
                notes.push_back(what + ": " + (keptA ? a.label() : b.label()) +
                                " is kept and fixed; not a bond, its pairs count as every kept atom's");
            } else {
                // Names the end that is neither present nor kept, with a taking precedence when
                // both are.
                notes.push_back(what + ": " + (sa == 0 && !keptA ? a.label() + " " + a.atom : b.label() + " " + b.atom) +
                                " is not in the structure; ignored");
            }
            continue;
        }
        const unsigned lo = std::min(sa, sb), hi = std::max(sa, sb);
        // An existing bond between the two atoms, in either order, means the link adds nothing.
        const bool bonded = std::any_of(bonds.begin(), bonds.end(), [&](const Bond& x) {
            return std::min(x.atom1, x.atom2) == lo && std::max(x.atom1, x.atom2) == hi;
        });
        if (bonded) continue;  // a peptide or disulfide bond already
        const double d = distance(s.atoms[sa - 1], s.atoms[sb - 1]);
        // A symmetry copy is checked before distance, and the note gives that reason first.
        if (!sameCopy(line) || d > kLinkMax) {
            notes.push_back(what + ": " + (!sameCopy(line) ? "the partner is a symmetry copy" : "the atoms are " + fixed3(d) + " A apart") +
                            "; not bonded");
            continue;
        }
        const pdbRecord &ra = s.atoms[sa - 1], &rb = s.atoms[sb - 1];
        const BondParameter* p = nullptr;
        std::string form;
        // parm94's bond for the two atom types is used when present; a harmonic term is made only
        // when it is absent.
        if (parameters.getBondParameter(ra.atomType, rb.atomType, p)) {
            form = "parm94 " + ra.atomType + "-" + rb.atomType + " bond";
        } else {
            const double length = lengthOf(line);
            // The equilibrium length comes from columns 74-78 when they read, else from the
            // present distance, so the term starts unstrained. std::list keeps its elements in
            // place, so the pointer taken next stays valid as later links push more.
            owned.push_back({ra.atomType, rb.atomType, kLinkK, length > 0.0 ? length : d});
            p = &owned.back();
            // substr(0, 3) keeps the first three characters of kLinkK's two-decimal text.
            form = "harmonic, k " + fixed3(kLinkK).substr(0, 3) + " kcal/mol/A^2 at " + fixed3(p->r0) + " A (parm94 has no " +
                   ra.atomType + "-" + rb.atomType + " bond)";
        }
        added.push_back({sa, sb, p});
        // The linked pair itself leaves the non-bonded list.
        covered.emplace_back(lo, hi);
        notes.push_back(what + " (" + fixed3(d) + " A): bonded, " + form);
    }
    if (added.empty()) return;
    // The 1-3 pairs across each link: its atoms with the other's bonded neighbours.
    for (const Bond& link : added)
        for (const Bond& x : bonds)
            for (const auto& [end, other] : {std::pair{link.atom1, link.atom2}, std::pair{link.atom2, link.atom1}}) {
                // n is the atom that x bonds to end, or 0 when x does not touch end, since
                // positions start at 1. Only bonds present before this call are scanned, because
                // the new links are appended below. Example: link 10-50 with bond 9-10 gives n 9
                // and the pair (9, 50).
                const unsigned n = x.atom1 == end ? x.atom2 : x.atom2 == end ? x.atom1 : 0;
                if (n != 0 && n != other) covered.emplace_back(std::min(n, other), std::max(n, other));
            }
    bonds.insert(bonds.end(), added.begin(), added.end());
    std::sort(covered.begin(), covered.end());
    // Sorted and made unique before removal, since the same pair can arise more than once.
    covered.erase(std::unique(covered.begin(), covered.end()), covered.end());
    nonbonds.removePairs(std::move(covered));
}

}  // namespace protmin
