/*
 * Checks the toolkit's random generator and Monte Carlo walk against independent computations.
 * myrand is compared draw by draw with a plain 64-bit rewrite of the same shuffled multiplicative
 * generator, and awkward seeds are driven to show draws stay inside (0, 1).
 * calculateNonBondEnergyMC is checked on two-atom structures whose van der Waals and electrostatic
 * terms are worked by hand. The walk tests build short peptides from a shipped structure through
 * prepareStructure. They expect monteCarlo to repeat exactly, to keep bond lengths, to return the
 * lowest state it reports to its observer, and to leave a lone glycine unmoved.
 */
#include <climits>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "protmin/data/Parameter.h"
#include "protmin/toolkit/montecarlo.h"
#include "protmin/prepare/pipeline.h"
#include "testutil.h"

using namespace protmin;

namespace {

// The same generator written plainly: 64-bit products instead of Schrage's split.
struct ReferenceGenerator {
    // The running state after each step; the test compares it with myrand's seed at the end.
    std::int64_t s;
    std::int64_t table[32];
    std::int64_t y;
    explicit ReferenceGenerator(std::int64_t seed) : s(seed) {
        // The first eight products (j = 39..32) are discarded. The next 32 fill table from index
        // 31 down to 0, so y starts as the last product made.
        for (int j = 39; j >= 0; --j) {
            // s stays below 2^31 and 16807 is below 2^15, so the product stays below 2^46 and
            // needs no overflow-avoiding split in 64 bits.
            s = s * 16807 % 2147483647;
            if (j < 32) table[j] = s;
        }
        y = table[0];
    }
    double next() {
        s = s * 16807 % 2147483647;
        // y is below 2147483647, which is below 32 * 67108864, so j falls in 0..31; y = 1000000000
        // gives j = 14.
        const int j = static_cast<int>(y / 67108864);
        // The value held in the chosen slot is what gets returned, and the slot is refilled with
        // the new state.
        y = table[j];
        table[j] = s;
        // The cap keeps the result below 1 even when y is close to 2147483647.
        return std::min(y / 2147483647.0, 0.99999988);
    }
};

// The reference starts from 5 while myrand is given -5: the test expects a negative seed to start
// the sequence from its magnitude.
TEST(Myrand, MatchesThePlainGeneratorFromSeedMinusFive) {
    std::int32_t seed = -5;
    ReferenceGenerator reference(5);
    // First value from seed 5, worked out independently of either implementation.
    const double first = myrand(&seed);
    EXPECT_NEAR(first, 0.17286055263730724, 1e-15);
    EXPECT_NEAR(first, reference.next(), 1e-15);
    // After the first draw the seed is positive, so later calls continue the sequence instead of
    // restarting it.
    EXPECT_GT(seed, 0);
    for (int i = 0; i < 5000; ++i) {
        const double r = myrand(&seed);
        ASSERT_NEAR(r, reference.next(), 1e-15) << "draw " << i + 2;
        ASSERT_GT(r, 0.0);
        ASSERT_LE(r, 0.99999988);
    }
    // After 5001 draws the stored states must match too, not only the returned values.
    EXPECT_EQ(seed, reference.s);

    // A non-positive seed restarts the same sequence.
    seed = -5;
    EXPECT_EQ(myrand(&seed), first);
}

TEST(Myrand, ExtremeSeedsStayInRange) {
    // These starts are edge cases for a seed that is negated and multiplied: 0 stays 0 under
    // multiplication, and INT32_MIN has no positive int32 counterpart. The test only requires
    // draws strictly inside (0, 1) and a positive seed afterwards.
    for (std::int32_t start : {0, INT32_MIN, -2147483647}) {
        std::int32_t seed = start;
        for (int i = 0; i < 100; ++i) {
            const double r = myrand(&seed);
            ASSERT_GT(r, 0.0) << start;
            ASSERT_LT(r, 1.0) << start;
        }
        EXPECT_GT(seed, 0);
    }
}

// Atom serials 1 and 2 are the indices the NonBond entries below refer to; the second atom sits at
// (distance, 0, 0).
pdb twoAtoms(double distance, double q1, double q2) {
    pdb s;
    testutil::appendAtom(s, "N", "ALA", 1).charge = q1;
    testutil::appendAtom(s, "N", "ALA", 2, distance).charge = q2;
    return s;
}

TEST(NonBondEnergyMC, HandComputedPairs) {
    // Worked: 1.185^2 + 2.37 + 2 = 5.774, exp(-1.185) = 0.3057, and 37 * 5.774 * 0.3057 = 65.32,
    // so eps3 is about 12.68.
    const double eps3 = 78.0 - 37.0 * (1.185 * 1.185 + 2.37 + 2.0) * std::exp(-1.185);
    struct Case {
        double distance, q1, q2, A, B;
        bool is14;
        double vdw, elec;
    } cases[] = {
        // +1/-1 at 3 A: about -8.7 with a dielectric of about 12.7; 1-4 is no different.
        {3.0, 1.0, -1.0, 0, 0, false, 0.0, -332.0 / (3.0 * eps3)},
        {3.0, 1.0, -1.0, 0, 0, true, 0.0, -332.0 / (3.0 * eps3)},
        // s = 4: A / 4^6 - B / 4^3.
        {2.0, 0.0, 0.0, 4096.0, 128.0, false, 1.0 - 2.0, 0.0},
        {2.0, 0.0, 0.0, 4096.0, 128.0, true, 1.0 - 2.0, 0.0},
        // Coincident atoms add nothing.
        {0.0, 1.0, 1.0, 1.0, 1.0, false, 0.0, 0.0},
    };
    // With eps3 near 12.68, the +1/-1 pair at 3 A gives -332 / (3 * 12.68), about -8.73, the
    // figure checked loosely below.
    EXPECT_NEAR(eps3, 12.67, 0.01);
    for (const Case& c : cases) {
        pdb s = twoAtoms(c.distance, c.q1, c.q2);
        NonBondList list{NonBond{c.A, c.B, 1, 2, c.is14}};
        // The worked cases: at distance 2 with A = 4096 and B = 128, 4096 / 4^6 = 1 and 128 / 4^3
        // = 2, so vdw is -1. Setting is14 must not change either term.
        calculateNonBondEnergyMC(s, list);
        EXPECT_NEAR(s.vdwEnergy, c.vdw, 1e-12) << c.distance;
        EXPECT_NEAR(s.elecEnergy, c.elec, 1e-12) << c.distance;
        EXPECT_EQ(s.hydrophobicEnergy, 0.0);
    }
    pdb s = twoAtoms(3.0, 1.0, -1.0);
    NonBondList list{NonBond{0, 0, 1, 2, false}};
    calculateNonBondEnergyMC(s, list);
    EXPECT_NEAR(s.elecEnergy, -8.73, 0.01);
}

// The first residues of a shipped structure, written to a file of their own and
// built as a run builds them: small enough for full 10000-step walks.
struct SmallPeptide {
    testutil::ScratchDir dir;
    PreparedStructure p;
    bool ok = false;
    SmallPeptide(const char* source, unsigned residues) {
        pdb full;
        // A read or write failure leaves ok false, and every test asserts ok before going on.
        if (!full.read(testutil::structurePath(source))) return;
        pdb part;
        // Only atoms whose residue number is at most `residues` are kept; with 4, the first four
        // residues of the file.
        for (const pdbRecord& r : full.atoms)
            if (r.resSeq <= residues) part.atoms.push_back(r);
        // numAtoms is set by hand because pushing onto atoms does not update it.
        part.numAtoms = static_cast<unsigned>(part.atoms.size());
        const std::string file = (dir.path() / "part.pdb").string();
        if (!part.write(file)) return;
        std::string error;
        ok = testutil::succeeds([&] { prepareStructure(file, testutil::dataDir(), parm, p); }, error);
    }
};

// Returns the largest change in any bond's length between two states with the same atom order;
// bond atoms are 1-based serials, hence the -1.
double bondLengthError(const pdb& a, const pdb& b, const BondList& bonds) {
    double worst = 0.0;
    auto len = [](const pdb& s, const Bond& bond) {
        const pdbRecord& p = s.atoms[bond.atom1 - 1];
        const pdbRecord& q = s.atoms[bond.atom2 - 1];
        return std::hypot(p.x - q.x, p.y - q.y, p.z - q.z);
    };
    for (const Bond& bond : bonds) worst = std::max(worst, std::fabs(len(a, bond) - len(b, bond)));
    return worst;
}

TEST(MonteCarlo, WalkIsReproducibleAndRigid) {
    SmallPeptide first("trpcage.pdb", 4);
    SmallPeptide second("trpcage.pdb", 4);
    ASSERT_TRUE(first.ok && second.ok);
    const pdb start = first.p.structure;
    calculateNonBondEnergyMC(first.p.structure, first.p.lists.nonbonds);
    const double initial = first.p.structure.hydrophobicEnergy + first.p.structure.vdwEnergy +
                           first.p.structure.elecEnergy;

    const double e1 = monteCarlo(first.p.structure, first.p.residues.get(), first.p.numResidues,
                                 first.p.lists.nonbonds);
    // These draws use a separate local seed; the test expects them to have no effect on the second
    // walk's result.
    std::int32_t other = -77;  // draws in between must not matter
    for (int i = 0; i < 13; ++i) myrand(&other);
    const double e2 = monteCarlo(second.p.structure, second.p.residues.get(),
                                 second.p.numResidues, second.p.lists.nonbonds);

    EXPECT_EQ(e1, e2);
    // The returned energy must be no higher than the energy of the starting coordinates.
    EXPECT_LE(e1, initial);
    bool moved = false;
    for (std::size_t i = 0; i < start.atoms.size(); ++i) {
        const pdbRecord& a = first.p.structure.atoms[i];
        const pdbRecord& b = second.p.structure.atoms[i];
        EXPECT_EQ(a.x, b.x);
        EXPECT_EQ(a.y, b.y);
        EXPECT_EQ(a.z, b.z);
        moved = moved || a.x != start.atoms[i].x;
    }
    EXPECT_TRUE(moved);
    // Moves must not stretch any bond; 1e-9 A allows only rounding.
    EXPECT_LT(bondLengthError(start, first.p.structure, first.p.lists.bonds), 1e-9);
}

// Replays a walk through its observer: every accepted state is evaluated afresh.
// The structure handed back must be the lowest of them, with its energy. (Before,
// accepted worse moves elsewhere never reached the best copy: on these residues
// the walk returned -30.217 where it had met -30.245.)
TEST(MonteCarlo, ReturnsTheLowestStateMet) {
    SmallPeptide walk("trpcage.pdb", 4);
    ASSERT_TRUE(walk.ok);
    NonBondList& nonbonds = walk.p.lists.nonbonds;
    double lowest = INFINITY;
    pdb lowestState;
    int accepted = 0;
    // state is taken by value, so recomputing energies leaves the observer's copy alone.
    const auto fresh = [&nonbonds](pdb state) {
        calculateNonBondEnergyMC(state, nonbonds);
        return state.hydrophobicEnergy + state.vdwEnergy + state.elecEnergy;
    };
    RandomStream stream(-5);
    const double returned = monteCarlo(walk.p.structure, walk.p.residues.get(), walk.p.numResidues, nonbonds, stream,
                                       [&](const pdb& state, double energy) {
                                           ++accepted;
                                           // Exact equality: the energy the walk reports for each
                                           // accepted state must match a fresh evaluation bit for
                                           // bit.
                                           ASSERT_EQ(fresh(state), energy) << "state " << accepted;
                                           if (energy < lowest) lowest = energy, lowestState = state;
                                       });
    EXPECT_GT(accepted, 100);
    EXPECT_EQ(returned, lowest);
    EXPECT_EQ(fresh(walk.p.structure), returned);
    // Pins the value this four-residue walk from seed -5 reaches, to 5e-4.
    EXPECT_NEAR(returned, -30.245, 5e-4);
    for (std::size_t i = 0; i < lowestState.atoms.size(); ++i) {
        ASSERT_EQ(walk.p.structure.atoms[i].x, lowestState.atoms[i].x) << i;
        ASSERT_EQ(walk.p.structure.atoms[i].y, lowestState.atoms[i].y) << i;
        ASSERT_EQ(walk.p.structure.atoms[i].z, lowestState.atoms[i].z) << i;
    }

    // The process-wide form is the same walk from seed -5.
    SmallPeptide again("trpcage.pdb", 4);
    ASSERT_TRUE(again.ok);
    // Without a stream, the same four residues must give the same energy as the walk driven by
    // stream -5.
    EXPECT_EQ(monteCarlo(again.p.structure, again.p.residues.get(), again.p.numResidues, again.p.lists.nonbonds),
              returned);
}

// One glycine has no side-chain torsion; the test expects the walk to leave every coordinate and
// the energy exactly as they started.
TEST(MonteCarlo, SingleGlycineCannotMove) {
    testutil::ScratchDir dir;
    const std::string file = dir.write("gly.pdb",
        "ATOM      1  N   GLY     1      -0.521   1.364   0.000  1.00  0.00           N\n"
        "ATOM      2  CA  GLY     1       0.000   0.000   0.000  1.00  0.00           C\n"
        "ATOM      3  C   GLY     1       1.520   0.000   0.000  1.00  0.00           C\n"
        "ATOM      4  O   GLY     1       2.130   1.060   0.000  1.00  0.00           O\n"
        "ATOM      5  OXT GLY     1       2.070  -1.110   0.000  1.00  0.00           O\n"
        "ATOM      6  H1  GLY     1      -1.530   1.360   0.000  1.00  0.00           H\n"
        "ATOM      7  H2  GLY     1      -0.180   1.840   0.830  1.00  0.00           H\n"
        "ATOM      8  H3  GLY     1      -0.180   1.840  -0.830  1.00  0.00           H\n"
        "ATOM      9  HA2 GLY     1      -0.360  -0.510   0.890  1.00  0.00           H\n"
        "ATOM     10  HA3 GLY     1      -0.360  -0.510  -0.890  1.00  0.00           H\n");
    PreparedStructure p;
    prepareStructure(file, testutil::dataDir(), parm, p);
    const pdb start = p.structure;
    calculateNonBondEnergyMC(p.structure, p.lists.nonbonds);
    const double initial =
        p.structure.hydrophobicEnergy + p.structure.vdwEnergy + p.structure.elecEnergy;
    const double e = monteCarlo(p.structure, p.residues.get(), p.numResidues, p.lists.nonbonds);
    EXPECT_DOUBLE_EQ(e, initial);
    for (std::size_t i = 0; i < start.atoms.size(); ++i) {
        EXPECT_EQ(p.structure.atoms[i].x, start.atoms[i].x);
        EXPECT_EQ(p.structure.atoms[i].y, start.atoms[i].y);
        EXPECT_EQ(p.structure.atoms[i].z, start.atoms[i].z);
    }
}

}  // namespace
