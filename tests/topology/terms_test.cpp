// The non-bonded list stored as runs: what goes in comes out, in order.
#include "protmin/topology/terms.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "protmin/data/Parameter.h"
#include "protmin/forcefield/energy.h"
#include "protmin/prepare/pipeline.h"
#include "testutil.h"

using namespace protmin;

namespace {

using Pair = std::tuple<unsigned, unsigned, bool, double, double>;

std::vector<Pair> contents(const NonBondList& list) {
    std::vector<Pair> out;
    for (const NonBond& p : list) out.emplace_back(p.atom1, p.atom2, p.is14, p.A, p.B);
    return out;
}

// Whatever is appended, in whatever order, is iterated back unchanged; only
// consecutive partners with the same mark and coefficients share a run.
TEST(NonBondList, IteratesWhatWasAppended) {
    NonBondList list;
    std::vector<Pair> expected;
    const auto push = [&](unsigned a, unsigned b, bool is14 = false, double A = 0.0, double B = 0.0) {
        list.push_back(NonBond{A, B, a, b, is14});
        expected.emplace_back(a, b, is14, A, B);
    };
    push(1, 4), push(1, 5), push(1, 6);  // one run
    list.appendRange(1, 7, 9);           // extends it
    for (unsigned j = 7; j <= 9; ++j) expected.emplace_back(1, j, false, 0.0, 0.0);
    push(1, 12);                         // a gap: new run
    push(2, 13), push(2, 14, true);      // mark differs
    push(2, 15, true, 1.0, 2.0);         // coefficients differ
    push(4, 1), push(4, 1), push(3, 3);  // backwards, repeated, itself
    list.appendRange(5, 9, 8);           // empty range: nothing
    EXPECT_EQ(contents(list), expected);
    EXPECT_EQ(list.size(), expected.size());
    EXPECT_EQ(list.runs().size(), 8u);
    EXPECT_EQ(list.front().atom2, 4u);
    EXPECT_EQ(list.back().atom1, 3u);

    const NonBondList braced{{1.0, 2.0, 1, 2, false}, {1.0, 2.0, 1, 3, false}};
    EXPECT_EQ(braced.runs().size(), 1u);
    EXPECT_EQ(contents(braced), (std::vector<Pair>{{1, 2, false, 1.0, 2.0}, {1, 3, false, 1.0, 2.0}}));
    NonBondList empty;
    EXPECT_TRUE(empty.empty());
    EXPECT_TRUE(empty.begin() == empty.end());
}

// On a real chain the list is every pair i < j, in that order, except the pairs
// within three bonds: those carried by the bonds, angles and 1-4 torsions.
TEST(NonBondList, ChainHoldsAllPairsButTheBondedOnes) {
    Parameter parameters;
    PreparedStructure p;
    prepareStructure(testutil::structurePath("trpcage.pdb"), testutil::dataDir(), parameters, p);
    std::set<std::pair<unsigned, unsigned>> near;
    const auto add = [&](unsigned a, unsigned b) { near.emplace(std::min(a, b), std::max(a, b)); };
    for (const Bond& b : p.lists.bonds) add(b.atom1, b.atom2);
    for (const Angle& a : p.lists.angles) add(a.atom1, a.atom3);
    for (const Dihedral& d : p.lists.dihedrals)
        if (d.is14) add(d.atom1, d.atom4);
    const unsigned n = p.structure.numAtoms;
    auto it = p.lists.nonbonds.begin();
    std::size_t count = 0;
    for (unsigned i = 1; i <= n; ++i)
        for (unsigned j = i + 1; j <= n; ++j) {
            if (near.count({i, j})) continue;
            ASSERT_FALSE(it == p.lists.nonbonds.end());
            ASSERT_EQ(it->atom1, i);
            ASSERT_EQ(it->atom2, j);
            EXPECT_FALSE(it->is14);
            ++it, ++count;
        }
    EXPECT_TRUE(it == p.lists.nonbonds.end());
    EXPECT_EQ(p.lists.nonbonds.size(), count);
    // A few runs per atom, not a record per pair.
    EXPECT_LT(p.lists.nonbonds.runs().size(), 10u * n);
}

// Before the parameters are set a pair has what it was appended with; afterwards
// each pair has the combination of its two atoms.
TEST(NonBondList, CoefficientsComeFromTheAtomsOnceSet) {
    pdb s;
    const double radius[] = {1.9, 0.6, 1.9}, epsilon[] = {0.1, 0.0157, 0.1};
    for (int k = 0; k < 3; ++k) {
        pdbRecord& r = testutil::appendAtom(s, k == 1 ? "HA" : "CA", "ALA", 1, 2.0 * k);
        r.radius = radius[k];
        r.epsilon = epsilon[k];
    }
    NonBondList list{{7.0, 8.0, 1, 2, false}, {7.0, 8.0, 1, 3, false}, {0.0, 0.0, 2, 9, false}};
    EXPECT_EQ(list.front().A, 7.0);
    setNonBondParameter(s, list);
    ASSERT_TRUE(list.hasCoefficients());
    std::vector<NonBond> pairs(list.begin(), list.end());
    const auto combined = [&](int a, int b, double& A, double& B) {
        const double R = radius[b] + radius[a], eps = std::sqrt(epsilon[b] * epsilon[a]);
        A = std::pow(R, 12) * eps;
        B = 2.0 * eps * std::pow(R, 6);
    };
    double A = 0.0, B = 0.0;
    combined(0, 1, A, B);
    EXPECT_EQ(pairs[0].A, A);
    EXPECT_EQ(pairs[0].B, B);
    combined(0, 2, A, B);
    EXPECT_EQ(pairs[1].A, A);
    EXPECT_EQ(pairs[1].B, B);
    EXPECT_EQ(pairs[2].A, 0.0);  // atom 9 is not in the structure
    EXPECT_EQ(pairs[2].B, 0.0);
}

}  // namespace
