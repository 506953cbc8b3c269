#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "protmin/data/Parameter.h"
#include "protmin/toolkit/clash.h"
#include "protmin/core/config.h"
#include "protmin/core/error.h"
#include "protmin/toolkit/montecarlo.h"
#include "protmin/prepare/pipeline.h"
#include "testutil.h"

using namespace protmin;

namespace {

struct AtomAt {
    const char* name;
    double x, y, z;
};

// A structure assembled by hand: one entry of atoms per residue; the residue
// fields the clash code reads are filled directly.
struct HandMade {
    pdb structure;
    std::unique_ptr<residue[]> residues;
    unsigned count = 0;

    explicit HandMade(const std::vector<std::vector<AtomAt>>& layout) {
        count = static_cast<unsigned>(layout.size());
        residues = std::make_unique<residue[]>(count);
        for (unsigned k = 0; k < count; ++k) {
            residues[k].resSeq = k + 1;
            residues[k].resName = "ALA";
            residues[k].terminus = k == 0 ? "N" : (k + 1 == count ? "C" : "M");
            residues[k].firstAtom = structure.numAtoms + 1;
            for (const AtomAt& a : layout[k]) testutil::appendAtom(structure, a.name, "ALA", k + 1, a.x, a.y, a.z);
            residues[k].lastAtom = structure.numAtoms;
        }
    }
};

TEST(ClashPair, DistanceAndElementCases) {
    struct Case {
        const char* a;
        const char* b;
        double distance;
        unsigned expected;
    } cases[] = {
        {"CG", "CG", 3.0, 1}, {"CG", "CG", 3.3, 0}, {"CG", "OD1", 2.8, 1}, {"CG", "OD1", 3.0, 0},
        {"SG", "SG", 3.3, 1}, {"NZ", "OH", 2.6, 1}, {"NZ", "OH", 2.7, 0},
        {"HG", "HG", 0.1, 0}, {"HG", "CG", 0.1, 0}, {"1HB", "CG", 0.1, 0}, {"CG", "2HG", 0.1, 0},
    };
    for (const Case& c : cases) {
        HandMade h({{{c.a, 0, 0, 0}}, {{c.b, c.distance, 0, 0}}});
        SCOPED_TRACE(std::string(c.a) + "-" + c.b + " at " + std::to_string(c.distance));
        EXPECT_EQ(h.residues[0].countClashAll(h.residues[1], h.structure), c.expected);
        EXPECT_EQ(h.residues[0].countClashSS(h.residues[1], h.structure), c.expected);
        EXPECT_EQ(h.residues[0].isClashingSS(h.residues[1], h.structure), c.expected != 0);
        EXPECT_EQ(h.residues[0].countClashMM(h.residues[1], h.structure), 0u);
    }
}

TEST(ClashPair, ClassesSplitTheAllAtomCount) {
    // CB is main chain: a CB-CB contact is MM. CG of the first residue touches both
    // the CB (SM) and the CG (SS) of the second; the second's CG also touches CA (MS).
    HandMade h({{{"CA", 0, 0, 0}, {"CB", 0, 3, 0}, {"CG", 0, 6, 0}, {"HB2", 0, 3, 0.1}},
                {{"CB", 3, 3, 0}, {"CG", 3, 6, 0}, {"CD", 2.5, 0, 0}}});
    const residue& a = h.residues[0];
    const residue& b = h.residues[1];
    const pdb& s = h.structure;
    EXPECT_EQ(a.countClashMM(b, s), 1u);  // CB-CB
    EXPECT_EQ(a.countClashSS(b, s), 1u);  // CG-CG
    EXPECT_EQ(a.countClashSM(b, s), 0u);  // CG-CB at 4.24
    EXPECT_EQ(a.countClashMS(b, s), 1u);  // CA-CD
    EXPECT_TRUE(a.isClashingMM(b, s));
    EXPECT_TRUE(a.isClashingMS(b, s));
    EXPECT_FALSE(a.isClashingSM(b, s));
    EXPECT_EQ(a.countClashAll(b, s), 3u);
    EXPECT_EQ(b.countClashSM(a, s), 1u);  // the same CD-CA contact seen from b
}

TEST(ClashStructure, NeighboursAreSkippedOrSideChainOnly) {
    // Residues 1 and 2 overlap completely (main and side chain); residue 3 is far.
    HandMade h({{{"CA", 0, 0, 0}, {"CG", 0, 2, 0}},
                {{"CA", 0, 0, 0.5}, {"CG", 0, 2, 0.5}},
                {{"CA", 50, 0, 0}, {"CG", 50, 2, 0}}});
    unsigned pairs[MAX_CLASH_PAIRS][2];
    unsigned count = 99;
    EXPECT_EQ(countClashAll(h.residues.get(), h.structure), 0u);
    EXPECT_EQ(totalClashMM(h.structure, h.residues.get(), pairs, count), 0u);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(totalClash(h.structure, h.residues.get(), pairs, count), 1u);
    ASSERT_EQ(count, 1u);
    EXPECT_EQ(pairs[0][0], 1u);
    EXPECT_EQ(pairs[0][1], 2u);
    EXPECT_EQ(totalClashSS(h.structure, h.residues.get(), pairs, count), 1u);
    EXPECT_EQ(count, 1u);

    HandMade two({{{"CA", 0, 0, 0}}, {{"CA", 0, 0, 0}}});
    EXPECT_EQ(countClashAll(two.residues.get(), two.structure), 0u);
}

// Residue k holds one CA at x = k A: residues two and three apart clash, four do
// not, so 53 residues give 2 * 53 - 5 = 101 clashing pairs.
TEST(ClashStructure, PairListKeepsTheFirstHundred) {
    std::vector<std::vector<AtomAt>> layout;
    for (int k = 0; k < 53; ++k) layout.push_back({{"CA", double(k), 0, 0}});
    HandMade h(layout);
    unsigned pairs[MAX_CLASH_PAIRS][2];
    unsigned count = 0;
    EXPECT_EQ(totalClashMM(h.structure, h.residues.get(), pairs, count), 101u);
    EXPECT_EQ(count, 100u);
    EXPECT_EQ(pairs[0][0], 1u);
    EXPECT_EQ(pairs[0][1], 3u);
    EXPECT_EQ(pairs[99][0], 50u);  // (51, 53) is the unrecorded 101st
    EXPECT_EQ(pairs[99][1], 53u);
    EXPECT_EQ(totalClash(h.structure, h.residues.get(), pairs, count), 101u);
    EXPECT_EQ(count, 100u);
    EXPECT_EQ(testutil::captureStdout([&] { countClashes(h.structure, h.residues.get()); }),
              "Initial All Clash = 101   Only main main  clash 101\n");
}

// An atom of no known element is the caller's error: the count throws, prints
// nothing and leaves the process running.
TEST(ClashStructure, UnknownElementIsAnError) {
    HandMade h({{{"FE", 0, 0, 0}}, {{"CG", 9, 0, 0}}});
    testing::internal::CaptureStdout();
    try {
        h.residues[0].countClashSS(h.residues[1], h.structure);
        ADD_FAILURE() << "no error";
    } catch (const protmin::Error& e) {
        EXPECT_EQ(e.kind(), protmin::ErrorKind::BadInput);
        EXPECT_STREQ(e.what(), "getAtomRadius, shouldn't have come to this pt");
    }
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    // Not in a compared class (FE is side chain, the test is main-main): no lookup.
    EXPECT_EQ(h.residues[0].countClashMM(h.residues[1], h.structure), 0u);
}

// Whole structures built as a run builds them, with extra clashes forced in by
// turning side chains and one backbone torsion.
struct Prepared {
    PreparedStructure p;
    bool ok = false;
    explicit Prepared(const char* name) {
        std::string error;
        ok = testutil::succeeds([&] { prepareStructure(testutil::structurePath(name), testutil::dataDir(), parm, p); }, error);
        if (!ok) return;
        for (unsigned k = 0; k < p.numResidues; ++k) p.residues[k].rotateChi1(p.structure, 120.0);
        p.residues[p.numResidues / 2].rotatePsi(p.structure, 40.0);
    }
};

unsigned mainMain(pdb& s, residue* r) {
    unsigned pairs[MAX_CLASH_PAIRS][2];
    unsigned count = 0;
    return totalClashMM(s, r, pairs, count);
}

TEST(ClashStructure, ClassesSplitTheAllAtomCountOnTrpcage) {
    Prepared t("trpcage.pdb");
    ASSERT_TRUE(t.ok);
    const pdb& s = t.p.structure;
    unsigned clashing = 0;
    for (unsigned i = 0; i < t.p.numResidues; ++i)
        for (unsigned j = 0; j < t.p.numResidues; ++j) {
            if (i == j) continue;
            const residue& a = t.p.residues[i];
            const residue& b = t.p.residues[j];
            const unsigned all = a.countClashAll(b, s);
            clashing += all;
            EXPECT_EQ(a.countClashSS(b, s) + a.countClashSM(b, s) + a.countClashMS(b, s) +
                          a.countClashMM(b, s),
                      all);
        }
    EXPECT_GT(clashing, 0u);
}

TEST(ClashRemoval, StagesNeverRaiseTheirScore) {
    for (const char* name : {"trpcage.pdb", "bpti.pdb"}) {
        SCOPED_TRACE(name);
        Prepared t(name);
        ASSERT_TRUE(t.ok);
        pdb& s = t.p.structure;
        residue* r = t.p.residues.get();
        const pdb before = s;

        const unsigned mm = mainMain(s, r);
        EXPECT_GT(countClashAll(r, s), 0u);
        clashRemovalMM(s, r);
        EXPECT_LE(mainMain(s, r), mm);
        const unsigned afterMM = countClashAll(r, s);
        clashRemovalMS(s, r);
        const unsigned afterMS = countClashAll(r, s);
        EXPECT_LE(afterMS, afterMM);
        clashRemovalSM(s, r);
        EXPECT_LE(countClashAll(r, s), afterMS);

        // Only coordinates ever change.
        ASSERT_EQ(s.atoms.size(), before.atoms.size());
        for (std::size_t i = 0; i < s.atoms.size(); ++i) {
            EXPECT_EQ(s.atoms[i].atomName, before.atoms[i].atomName);
            EXPECT_EQ(s.atoms[i].charge, before.atoms[i].charge);
        }
    }
}

TEST(ClashRemoval, SideChainMoveAcrossNeighboursTurnsChi1ByARotamerStep) {
    Prepared t("trpcage.pdb");
    ASSERT_TRUE(t.ok);
    pdb& s = t.p.structure;
    residue* r = t.p.residues.get();
    // Residue 4 (ILE) has chi1; (4, 5) has nothing between, so exactly one draw.
    ASSERT_GT(r[3].numChi, 0);
    pdb expected = s;
    ran = -11;
    removeClashSM(4, 5, r, s);
    std::int32_t seed = -11;
    const int step = 60 * (1 + static_cast<int>(5.0 * myrand(&seed)));
    r[3].rotateChi1(expected, step);
    EXPECT_EQ(ran, seed);  // no further draw was made
    for (std::size_t i = 0; i < s.atoms.size(); ++i) {
        EXPECT_DOUBLE_EQ(s.atoms[i].x, expected.atoms[i].x);
        EXPECT_DOUBLE_EQ(s.atoms[i].y, expected.atoms[i].y);
        EXPECT_DOUBLE_EQ(s.atoms[i].z, expected.atoms[i].z);
    }
}

// A caller's stream gives the walk the process-wide form takes from the same
// seed, and leaves the process-wide seed alone.
TEST(ClashRemoval, CallersStreamReplaysTheProcessWideForm) {
    Prepared one("trpcage.pdb"), other("trpcage.pdb");
    ASSERT_TRUE(one.ok && other.ok);
    ran = -7;
    clashRemoval(one.p.structure, one.p.residues.get());
    ran = 123;
    RandomStream stream(-7);
    clashRemoval(other.p.structure, other.p.residues.get(), stream);
    EXPECT_EQ(ran, 123);
    const Prepared start("trpcage.pdb");
    bool moved = false;
    for (std::size_t i = 0; i < one.p.structure.atoms.size(); ++i) {
        const pdbRecord &a = one.p.structure.atoms[i], &b = other.p.structure.atoms[i];
        ASSERT_TRUE(a.x == b.x && a.y == b.y && a.z == b.z) << i;
        moved = moved || a.x != start.p.structure.atoms[i].x;
    }
    EXPECT_TRUE(moved);
}

TEST(ClashRemoval, NoSideChainClashLeavesTheStructureAlone) {
    HandMade h({{{"CA", 0, 0, 0}, {"CG", 0, 2, 0}},
                {{"CA", 20, 0, 0}, {"CG", 20, 2, 0}},
                {{"CA", 40, 0, 0}, {"CG", 40, 2, 0}}});
    const pdb before = h.structure;
    const std::int32_t seedBefore = ran;
    clashRemovalSS(h.structure, h.residues.get());
    clashRemoval(h.structure, h.residues.get());
    EXPECT_EQ(ran, seedBefore);  // nothing was listed, so nothing was drawn
    for (std::size_t i = 0; i < before.atoms.size(); ++i)
        EXPECT_EQ(h.structure.atoms[i].x, before.atoms[i].x);
}

// BPTI's cystines are bonded through their sulphurs: the bond and the sulphur's
// other neighbour across it are no clash, so clash removal leaves them alone.
TEST(ClashStructure, DisulfideBridgeIsNoClash) {
    PreparedStructure p;
    prepareStructure(testutil::structurePath("bpti.pdb"), testutil::dataDir(), parm, p);
    for (const auto& [a, b] : {std::pair{5u, 55u}, std::pair{14u, 38u}, std::pair{30u, 51u}}) {
        SCOPED_TRACE(a);
        EXPECT_EQ(p.residues[a - 1].countClashAll(p.residues[b - 1], p.structure), 0u);
        EXPECT_EQ(p.residues[b - 1].countClashAll(p.residues[a - 1], p.structure), 0u);
    }
}

}  // namespace
