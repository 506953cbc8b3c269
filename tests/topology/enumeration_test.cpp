// Term enumeration over whole chains: every atom pair classified exactly once,
// ring torsions, impropers and backbone slots; plus the small-chain edge cases.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "protmin/prepare/pipeline.h"
#include "testutil.h"

using namespace protmin;

namespace {

struct Chain {
    pdb s;
    unsigned n = 0;
    std::unique_ptr<residue[]> res;
    TermLists l;

    // Enumerates the structure as a run does; `keep` > 0 cuts it after that residue.
    void build(unsigned keep = 0) {
        if (keep != 0) {
            std::erase_if(s.atoms, [&](const pdbRecord& r) { return r.resSeq > keep; });
            s.numAtoms = static_cast<unsigned>(s.atoms.size());
        }
        ASSERT_EQ(checkNumbering(s), "");
        n = residueCount(s);
        res = buildResidues(s, n);
        enumerateTerms(s, res.get(), n, l);
    }
    std::string name(unsigned serial) const { return serial == 0 ? "-" : s.atoms[serial - 1].getAtomName(); }
    std::string names(const TorsionSlot& t) const {
        return name(t[0]) + " " + name(t[1]) + " " + name(t[2]) + " " + name(t[3]);
    }
};

unsigned ringClosures(const std::string& resName) {
    if (resName == "TRP") return 2;
    if (resName == "PRO" || resName == "PHE" || resName == "TYR" || resName == "HIS" || resName == "HID") return 1;
    return 0;
}

void checkChain(const Chain& c, const std::string& what) {
    SCOPED_TRACE(what);
    const unsigned N = c.s.numAtoms;

    unsigned closures = 0;
    for (unsigned k = 0; k < c.n; ++k) closures += ringClosures(c.res[k].resName);
    EXPECT_EQ(c.l.bonds.size(), N - 1 + closures);

    std::vector<int> degree(N + 1, 0);
    for (const Bond& b : c.l.bonds) {
        EXPECT_LT(b.atom1, b.atom2);
        ++degree[b.atom1];
        ++degree[b.atom2];
    }
    std::size_t anglePairs = 0;
    for (int d : degree) anglePairs += static_cast<std::size_t>(d) * (d - 1) / 2;
    EXPECT_EQ(c.l.angles.size(), anglePairs);

    // Each unordered pair once across bonds, angle ends, 1-4 torsion ends and
    // non-bonded pairs.
    std::vector<unsigned char> seen(std::size_t(N + 1) * (N + 1), 0);
    auto mark = [&](unsigned a, unsigned b) {
        if (a > b) std::swap(a, b);
        ASSERT_TRUE(a >= 1 && b <= N && a != b) << a << " " << b;
        ++seen[std::size_t(a) * (N + 1) + b];
    };
    for (const Bond& b : c.l.bonds) mark(b.atom1, b.atom2);
    for (const Angle& a : c.l.angles) mark(a.atom1, a.atom3);
    for (const Dihedral& d : c.l.dihedrals)
        if (d.is14) mark(d.atom1, d.atom4);
    for (const NonBond& nb : c.l.nonbonds) {
        EXPECT_FALSE(nb.is14);
        mark(nb.atom1, nb.atom2);
    }
    std::size_t wrong = 0;
    for (unsigned a = 1; a <= N; ++a)
        for (unsigned b = a + 1; b <= N; ++b) wrong += seen[std::size_t(a) * (N + 1) + b] != 1;
    EXPECT_EQ(wrong, 0u);

    // Ring torsions: each window of consecutive ring atoms exactly once (either
    // direction); six-rings 3 from the path search + 3 added, five-rings 5 added.
    std::size_t ringTorsions = 0;
    for (unsigned k = 0; k < c.n; ++k) {
        for (const auto& ring : c.res[k].rings) {
            const std::size_t sz = ring.size();
            ASSERT_TRUE(sz == 5 || sz == 6);
            int fromPath = 0;
            for (std::size_t i = 0; i < sz; ++i) {
                const unsigned w[4] = {unsigned(ring[i]), unsigned(ring[(i + 1) % sz]), unsigned(ring[(i + 2) % sz]),
                                       unsigned(ring[(i + 3) % sz])};
                int hits = 0;
                for (const Dihedral& d : c.l.dihedrals) {
                    const bool fwd = d.atom1 == w[0] && d.atom2 == w[1] && d.atom3 == w[2] && d.atom4 == w[3];
                    const bool rev = d.atom1 == w[3] && d.atom2 == w[2] && d.atom3 == w[1] && d.atom4 == w[0];
                    if (fwd || rev) {
                        ++hits;
                        fromPath += d.is14;
                    }
                }
                EXPECT_EQ(hits, 1) << c.res[k].resName << c.res[k].resSeq;
            }
            EXPECT_EQ(fromPath, sz == 6 ? 3 : 0) << c.res[k].resName << c.res[k].resSeq;
            ringTorsions += sz == 6 ? 3 : 5;
        }
    }
    EXPECT_EQ(std::count_if(c.l.dihedrals.begin(), c.l.dihedrals.end(), [](const Dihedral& d) { return !d.is14; }),
              static_cast<long>(ringTorsions));

    // Impropers: exactly one about every atom with three bonds in the chain (the
    // amide nitrogens get theirs in the call for the preceding residue), none
    // about any other.
    std::vector<int> centres(N + 1, 0);
    for (const IDihedral& i : c.l.idihedrals) ++centres[i.atom3];
    std::size_t badImpropers = 0;
    for (unsigned a = 1; a <= N; ++a) badImpropers += centres[a] != (degree[a] == 3 ? 1 : 0);
    EXPECT_EQ(badImpropers, 0u);
    EXPECT_EQ(centres[c.res[0].firstAtom], 0);

    // Backbone slots.
    EXPECT_EQ(c.names(c.res[0].phi), "- - - -");
    EXPECT_EQ(c.names(c.res[c.n - 1].psi), "- - - -");
    EXPECT_EQ(c.names(c.res[c.n - 1].omega), "- - - -");
    for (unsigned k = 0; k + 1 < c.n; ++k) {
        EXPECT_EQ(c.names(c.res[k].psi), "N CA C N");
        EXPECT_EQ(c.names(c.res[k].omega), "CA C N CA");
        EXPECT_EQ(c.names(c.res[k + 1].phi), "C N CA C");
        EXPECT_EQ(c.res[k].psi[2], c.res[k + 1].phi[0]);
        EXPECT_EQ(c.res[k].psi[3], c.res[k + 1].phi[1]);
        EXPECT_EQ(c.s.atoms[c.res[k].psi[0] - 1].resSeq, k + 1);
        EXPECT_EQ(c.s.atoms[c.res[k].psi[3] - 1].resSeq, k + 2);
    }
}

TEST(Enumeration, WholeChainInvariants) {
    struct Case {
        const char* file;
        unsigned keep;
    } cases[] = {{"trpcage.pdb", 0}, {"bpti.pdb", 0}, {"trpcage.pdb", 1}, {"trpcage.pdb", 2}, {"trpcage.pdb", 3}};
    for (const Case& k : cases) {
        Chain c;
        ASSERT_TRUE(c.s.read(testutil::structurePath(k.file)));
        c.build(k.keep);
        checkChain(c, std::string(k.file) + " residues " + std::to_string(c.n));
    }
}

// Records with zero coordinates, serials and residue numbers from the list.
pdb makeStructure(const std::vector<std::pair<std::string, std::vector<std::string>>>& residues) {
    pdb s;
    unsigned k = 0;
    for (const auto& [resName, atoms] : residues) {
        ++k;
        for (const std::string& a : atoms) testutil::appendAtom(s, a, resName, k);
    }
    return s;
}

TEST(Enumeration, TermOrderAndImpropersAcrossThePeptideBond) {
    // ALA(1..5) PRO(6..12) GLY(13..16), no hydrogens.
    Chain c;
    c.s = makeStructure({{"ALA", {"N", "CA", "C", "O", "CB"}},
                         {"PRO", {"N", "CA", "C", "O", "CB", "CG", "CD"}},
                         {"GLY", {"N", "CA", "C", "O"}}});
    c.build();
    checkChain(c, "ALA-PRO-GLY");
    // Residue 1 first: its terms open every list, the peptide bond with C first.
    EXPECT_EQ(c.l.bonds.front().atom1, 1u);
    EXPECT_EQ(std::count_if(c.l.bonds.begin(), c.l.bonds.end(),
                            [](const Bond& b) { return b.atom1 == 3 && b.atom2 == 6; }),
              1);
    std::vector<std::vector<unsigned>> impropers;
    for (const IDihedral& i : c.l.idihedrals) impropers.push_back({i.atom1, i.atom2, i.atom3, i.atom4});
    // Neighbours in edge order: backbone bonds, then template bonds, then the
    // peptide bond. PRO's N: CA, CD (ring), C of ALA. GLY's N has only CA and the
    // carbonyl (no H), and the last carbonyl no OXT: neither gets one.
    EXPECT_EQ(impropers, (std::vector<std::vector<unsigned>>{
                             {1, 3, 2, 5}, {2, 4, 3, 6}, {7, 12, 6, 3}, {6, 8, 7, 10}, {7, 9, 8, 13}}));
}

// A residue without a template leaves its side-chain atom unbonded. From X nothing
// is classified (it has no bond at all); from N the search runs out at O without
// reaching X, which makes N-X a non-bonded pair rather than a second N-CA-C-O.
TEST(Enumeration, UnbondedAtomIsNonBondedNotARepeatedTerm) {
    Chain c;
    c.s = makeStructure({{"UNK", {"N", "X", "CA", "C", "O"}}});
    c.build();
    std::vector<std::vector<unsigned>> torsions;
    for (const Dihedral& d : c.l.dihedrals) torsions.push_back({d.atom1, d.atom2, d.atom3, d.atom4});
    EXPECT_EQ(c.l.bonds.size(), 3u);
    EXPECT_EQ(c.l.angles.size(), 2u);
    EXPECT_EQ(torsions, (std::vector<std::vector<unsigned>>{{1, 3, 4, 5}}));
    ASSERT_EQ(c.l.nonbonds.size(), 1u);
    EXPECT_EQ(c.l.nonbonds.front().atom1, 1u);
    EXPECT_EQ(c.l.nonbonds.front().atom2, 2u);
    EXPECT_TRUE(c.l.idihedrals.empty());
}

}  // namespace
