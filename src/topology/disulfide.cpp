/*
 * Finds disulfide bridges between cysteines and adds their bonded terms to a topology.
 * findDisulfides picks each cysteine with an SG and no HG. It pairs SGs within bonding distance,
 * shortest first, so that each SG joins at most one bridge. markDisulfides relabels the bridged
 * residues' atoms for library lookup. addDisulfideTerms appends the bond, angle and dihedral
 * terms, then removes their end-atom pairs from the nonbonded list in one call.
 */
#include "protmin/topology/disulfide.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace protmin {

namespace {

// Returns the 1-based serial of the first atom in the span with that name, or 0 when none matches.
unsigned serialOf(const pdb& structure, const ResidueSpan& span, const char* name) {
    for (std::size_t i = span.begin; i < span.end; ++i)
        if (structure.atoms[i].getAtomName() == name) return static_cast<unsigned>(i + 1);
    return 0;
}

double distance(const pdbRecord& a, const pdbRecord& b) { return std::hypot(a.x - b.x, a.y - b.y, a.z - b.z); }

// The atoms bonded to CB other than SG, in the template's order.
std::vector<unsigned> outerNeighbours(const pdb& structure, const ResidueSpan& span) {
    // Absent names are skipped, so the result holds at most three serials.
    std::vector<unsigned> out;
    for (const char* name : {"CA", "HB2", "HB3"})
        if (unsigned s = serialOf(structure, span, name); s != 0) out.push_back(s);
    return out;
}

}  // namespace

std::vector<Disulfide> findDisulfides(const pdb& structure, const std::vector<ResidueSpan>& spans) {
    struct Candidate {
        unsigned residue, sg;
    };
    std::vector<Candidate> candidates;
    for (std::size_t k = 0; k < spans.size(); ++k) {
        const std::string& name = structure.atoms[spans[k].begin].residueName();
        if (name != "CYS" && name != "CYX") continue;
        const unsigned sg = serialOf(structure, spans[k], "SG");
        // An HG means a free thiol, so only cysteines with an SG and no HG can bridge.
        if (sg != 0 && serialOf(structure, spans[k], "HG") == 0)
            candidates.push_back({structure.atoms[spans[k].begin].resSeq, sg});
    }
    std::vector<Disulfide> pairs;
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        for (std::size_t j = i + 1; j < candidates.size(); ++j) {
            // Each pair of candidates is tested once, with i < j.
            const double d = distance(structure.atoms[candidates[i].sg - 1], structure.atoms[candidates[j].sg - 1]);
            if (d <= kDisulfideBondLength)
                pairs.push_back({candidates[i].residue, candidates[j].residue, candidates[i].sg, candidates[j].sg, d});
        }
    }
    // The stable sort keeps candidate order among equal distances, so ties resolve the same way on
    // every run.
    std::stable_sort(pairs.begin(), pairs.end(),
                     [](const Disulfide& a, const Disulfide& b) { return a.distance < b.distance; });
    std::vector<Disulfide> bridges;
    std::vector<unsigned> used;
    // Greedy matching with the shortest pair first. For example, with A-B at 2.0 and B-C at 2.1,
    // A-B is kept and B-C is skipped because B is taken.
    for (const Disulfide& p : pairs) {
        if (std::find(used.begin(), used.end(), p.sg1) != used.end() ||
            std::find(used.begin(), used.end(), p.sg2) != used.end())
            continue;
        used.push_back(p.sg1);
        used.push_back(p.sg2);
        bridges.push_back(p);
    }
    // Bridges are returned ordered by their first residue number.
    std::sort(bridges.begin(), bridges.end(),
              [](const Disulfide& a, const Disulfide& b) { return a.residue1 < b.residue1; });
    return bridges;
}

void markDisulfides(pdb& structure, const std::vector<ResidueSpan>& spans, const std::vector<Disulfide>& bridges) {
    for (const Disulfide& b : bridges) {
        for (unsigned residue : {b.residue1, b.residue2}) {
            // Spans are indexed by the residue number minus one, so resSeq must equal the span's
            // 1-based position.
            const ResidueSpan& span = spans[residue - 1];
            for (std::size_t i = span.begin; i < span.end; ++i)
                structure.atoms[i].libraryResName = structure.atoms[i].resName == "CYX" ? "" : "CYX";
        }
    }
}

void addDisulfideTerms(const pdb& structure, const std::vector<ResidueSpan>& spans,
                       const std::vector<Disulfide>& bridges, BondList& bonds, AngleList& angles,
                       DihedralList& dihedrals, NonBondList& nonbonds) {
    std::vector<std::pair<unsigned, unsigned>> covered;
    // Pairs are stored smaller serial first, so removal matches regardless of argument order.
    const auto cover = [&](unsigned a, unsigned b) { covered.emplace_back(std::min(a, b), std::max(a, b)); };
    for (const Disulfide& b : bridges) {
        const ResidueSpan& span1 = spans[b.residue1 - 1];
        const ResidueSpan& span2 = spans[b.residue2 - 1];
        const unsigned cb1 = serialOf(structure, span1, "CB");
        const unsigned cb2 = serialOf(structure, span2, "CB");
        // Each term below covers its two end atoms: the 1-2 SG pair, the 1-3 pairs of the angles
        // and the 1-4 pairs of the dihedrals.
        bonds.push_back(Bond{b.sg1, b.sg2, nullptr});
        cover(b.sg1, b.sg2);
        // A missing CB drops every term that needs it, while the SG-SG bond is always added.
        if (cb1 != 0) {
            angles.push_back(Angle{cb1, b.sg1, b.sg2, nullptr});
            cover(cb1, b.sg2);
        }
        if (cb2 != 0) {
            angles.push_back(Angle{b.sg1, b.sg2, cb2, nullptr});
            cover(b.sg1, cb2);
        }
        if (cb1 != 0) {
            for (unsigned x : outerNeighbours(structure, span1)) {
                dihedrals.push_back(Dihedral{x, cb1, b.sg1, b.sg2, true, nullptr});
                cover(x, b.sg2);
            }
        }
        if (cb1 != 0 && cb2 != 0) {
            dihedrals.push_back(Dihedral{cb1, b.sg1, b.sg2, cb2, true, nullptr});
            cover(cb1, cb2);
        }
        if (cb2 != 0) {
            for (unsigned y : outerNeighbours(structure, span2)) {
                dihedrals.push_back(Dihedral{b.sg1, b.sg2, cb2, y, true, nullptr});
                cover(b.sg1, y);
            }
        }
    }
    // All covered pairs from all bridges are removed in a single call.
    nonbonds.removePairs(std::move(covered));
}

}  // namespace protmin
