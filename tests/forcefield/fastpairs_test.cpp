// The minimizer's fast pair path against its reference evaluation, and its
// independence from the thread count.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "protmin/data/Parameter.h"
#include "protmin/minimize/amberFF_minimizer.h"
#include "protmin/forcefield/energy.h"
#include "protmin/core/geometry.h"
#include "kernels/pairkernel.h"
#include "core/parallel.h"
#include "protmin/prepare/pipeline.h"
#include "testutil.h"

using namespace protmin;

namespace {

struct Protein {
    Parameter parameters;
    PreparedStructure prepared;
    std::unique_ptr<amberFF_minimizer> m;
    explicit Protein(const std::string& name) {
        std::string error;
        if (!testutil::succeeds([&] { prepareStructure(testutil::structurePath(name), testutil::dataDir(), parameters, prepared); }, error)) return;
        TermLists& l = prepared.lists;
        m = std::make_unique<amberFF_minimizer>(prepared.structure, l.bonds, l.angles, l.dihedrals, l.idihedrals,
                                                l.nonbonds, 1.0);
    }
};

using testutil::KernelGuard;
using testutil::ThreadsGuard;

std::vector<double> directionOf(const amberFF_minimizer& m) {
    return std::vector<double>(m.direction, m.direction + 3 * static_cast<std::size_t>(m.numAtoms));
}

// A shipped structure and a kernel.
class FastPairs : public ::testing::TestWithParam<std::tuple<const char*, const char*>> {
protected:
    const char* structure() const { return std::get<0>(GetParam()); }
    const char* kernel() const { return std::get<1>(GetParam()); }
};

// At the shipped conformation and at a disturbed one (close contacts make the
// large terms), for the energy, the energy at a trial step and the direction.
TEST_P(FastPairs, MatchReferenceEvaluation) {
    KernelGuard use(kernel());
    if (!use.runs) GTEST_SKIP() << "this CPU does not run " << kernel();
    Protein p(structure());
    ASSERT_TRUE(p.m) << structure();
    amberFF_minimizer& m = *p.m;
    EXPECT_EQ(m.pairCount(), p.prepared.lists.nonbonds.size());
    std::mt19937 rng(11);
    std::uniform_real_distribution<double> shift(-0.3, 0.3);
    for (int round = 0; round < 2; ++round) {
        const double reference = m.referenceEnergy();
        EXPECT_LE(std::fabs(m.evalEnergy() - reference), 1e-12 * std::fabs(reference));

        m.referenceDiffEnergy();
        const std::vector<double> expected = directionOf(m);
        m.diffEnergy();
        const std::vector<double> fast = directionOf(m);
        double worst = 0.0;
        for (std::size_t k = 0; k < fast.size(); ++k) worst = std::max(worst, std::fabs(fast[k] - expected[k]));
        EXPECT_LE(worst, 1e-10);

        // Relative to the size of the terms, not of their sum: in BPTI they cancel
        // to a total some ten times smaller than the largest of them.
        for (double step : {1e-3, 0.05, 0.5}) {
            const double trial = m.referenceEnergy_for_step(step);
            EXPECT_LE(std::fabs(m.evalEnergy_for_step(step) - trial), 1e-12 * std::max(std::fabs(trial), 1e3))
                << step;
        }
        for (std::size_t k = 0; k < 3 * static_cast<std::size_t>(m.numAtoms); ++k) m.position[k] += shift(rng);
    }
}

// The drivers see the function only through the evaluation seam: on the reference
// they take the same descent, to the rounding of the two evaluations.
TEST(EvaluationSeam, DriversRunOnTheReferenceToo) {
    Protein fast("trpcage.pdb"), reference("trpcage.pdb");
    ASSERT_TRUE(fast.m && reference.m);
    reference.m->useReferenceEvaluation();
    EXPECT_EQ(reference.m->evalEnergy(), reference.m->referenceEnergy());
    const double start = fast.m->evalEnergy();
    const double a = fast.m->minEnergySD(10), b = reference.m->minEnergySD(10);
    EXPECT_LT(a, start);
    EXPECT_LE(std::fabs(a - b), 1e-9 * std::fabs(start));
    EXPECT_EQ(reference.m->evalEnergy(), reference.m->referenceEnergy());
}

// A whole run of the five-argument form's two phases, on each kernel and on the
// reference evaluation, in one build: the same descent to the rounding of the two
// evaluations, with no stored bytes to compare against.
TEST_P(FastPairs, WholeRunsAgreeWithTheReference) {
    KernelGuard use(kernel());
    if (!use.runs) GTEST_SKIP() << "this CPU does not run " << kernel();
    Protein fast(structure()), reference(structure());
    ASSERT_TRUE(fast.m && reference.m);
    reference.m->useReferenceEvaluation();
    const double start = reference.m->evalEnergy();
    for (int phase = 0; phase < 2; ++phase) {
        const double a = fast.m->minEnergySD(20), b = reference.m->minEnergySD(20);
        EXPECT_LE(std::fabs(a - b), 1e-9 * std::fabs(start)) << "phase " << phase + 1;
    }
    double worst = 0.0;
    for (std::size_t k = 0; k < 3 * static_cast<std::size_t>(fast.m->numAtoms); ++k)
        worst = std::max(worst, std::fabs(fast.m->position[k] - reference.m->position[k]));
    EXPECT_LE(worst, 1e-6) << "largest coordinate difference (A)";
}

// Same bits on one thread or several: energies, directions and whole descents.
TEST_P(FastPairs, ResultsDoNotDependOnThreadCount) {
    ThreadsGuard guard;
    KernelGuard use(kernel());
    if (!use.runs) GTEST_SKIP() << "this CPU does not run " << kernel();
    std::vector<double> energies, directions, positions;
    for (int threads : {1, 2, 3, 8}) {
        setThreadCount(threads);
        ASSERT_EQ(threadCount(), threads);
        Protein p(structure());
        ASSERT_TRUE(p.m);
        amberFF_minimizer& m = *p.m;
        std::vector<double> e{m.evalEnergy()};
        m.diffEnergy();
        e.push_back(m.evalEnergy_for_step(0.1));
        const std::vector<double> d = directionOf(m);
        e.push_back(m.minEnergySD(3));
        e.push_back(m.minEnergyCG(3));
        const std::vector<double> x(m.position, m.position + 3 * static_cast<std::size_t>(m.numAtoms));
        if (energies.empty()) {
            energies = e, directions = d, positions = x;
            continue;
        }
        EXPECT_EQ(e, energies) << threads << " threads";
        EXPECT_EQ(d, directions) << threads << " threads";
        EXPECT_EQ(x, positions) << threads << " threads";
    }
}

INSTANTIATE_TEST_SUITE_P(Shipped, FastPairs,
                         ::testing::Combine(::testing::Values("trpcage.pdb", "bpti.pdb", "ubiquitin.pdb"),
                                            ::testing::Values("avx512", "avx2", "sse2")),
                         [](const auto& info) {
                             const std::string file = std::get<0>(info.param);
                             return file.substr(0, file.find('.')) + "_" + std::get<1>(info.param);
                         });

// A large made-up chain (several chunks of pairs): every thread count gives the same
// bits, and the kernels agree with the reference.
TEST(FastPairsLarge, ManyChunksSameBitsOnAnyThreadCount) {
    ThreadsGuard guard;
    pdb s;
    std::mt19937 rng(5);
    // Atoms on a jittered 3 A grid: contacts as close as in a protein, not closer.
    std::uniform_real_distribution<double> jitter(-0.4, 0.4);
    const unsigned n = 3500;
    for (unsigned k = 0; k < n; ++k) {
        pdbRecord& r = testutil::appendAtom(s, k % 2 ? "HA" : "CA", "ALA", 1 + k / 10, 3.0 * (k % 16) + jitter(rng),
                                            3.0 * (k / 16 % 16) + jitter(rng), 3.0 * (k / 256) + jitter(rng));
        r.charge = 0.05 * static_cast<double>(k % 7) - 0.15;
        r.radius = 1.2 + 0.2 * (k % 3);
        r.epsilon = 0.02 + 0.03 * (k % 4);
    }
    TermLists l;
    for (unsigned i = 1; i < n; ++i) {
        // A few near partners left out, as bonds leave them, then every later atom.
        if (i + 2 <= n) l.nonbonds.appendRange(i, i + 2, std::min(i + 4, n));
        if (i + 7 <= n) l.nonbonds.appendRange(i, i + 7, n);
    }
    std::vector<double> energies, directions;
    for (int threads : {1, 2, 4}) {
        setThreadCount(threads);
        amberFF_minimizer m(s, l.bonds, l.angles, l.dihedrals, l.idihedrals, l.nonbonds, 1.0);
        std::vector<double> e{m.evalEnergy()};
        m.diffEnergy();
        e.push_back(m.evalEnergy_for_step(0.01));
        if (energies.empty()) {
            energies = e, directions = directionOf(m);
            const double reference = m.referenceEnergy();
            EXPECT_LE(std::fabs(e[0] - reference), 1e-12 * std::fabs(reference));
            m.referenceDiffEnergy();
            double worst = 0.0;
            for (std::size_t k = 0; k < directions.size(); ++k)
                worst = std::max(worst, std::fabs(directions[k] - m.direction[k]));
            EXPECT_LE(worst, 1e-10);
            continue;
        }
        EXPECT_EQ(e, energies) << threads;
        EXPECT_EQ(directionOf(m), directions) << threads;
    }
}

// The reported non-bonded energy (vector loop, chunks over the threads) against a
// pair-by-pair sum over the list's iteration, on every thread count.
TEST(ReportedEnergy, NonBondedTermsMatchPairByPair) {
    ThreadsGuard guard;
    Protein p("ubiquitin.pdb");
    ASSERT_TRUE(p.m);
    pdb& s = p.prepared.structure;
    double vdw = 0.0, elec = 0.0, hydrophobic = 0.0;
    for (const NonBond& pair : p.prepared.lists.nonbonds) {
        const pdbRecord& a = s.atoms[pair.atom1 - 1];
        const pdbRecord& b = s.atoms[pair.atom2 - 1];
        const double dx = b.x - a.x, dy = b.y - a.y, dz = b.z - a.z;
        const double r2 = dx * dx + dy * dy + dz * dz;
        vdw += pair.A / std::pow(r2, 6) - pair.B / std::pow(r2, 3);
        elec += 332.0 * a.charge * b.charge / std::sqrt(r2);
        hydrophobic += pair.calcHydrophobicEnergyMC(s);
    }
    EXPECT_LT(hydrophobic, 0.0);
    for (int threads : {1, 2, 3}) {
        setThreadCount(threads);
        calculateNonBondEnergy(s, p.prepared.lists.nonbonds, 1.0f);
        EXPECT_NEAR(s.vdwEnergy, vdw, 1e-11 * std::fabs(vdw)) << threads;
        EXPECT_NEAR(s.elecEnergy, elec, 1e-11 * std::fabs(elec)) << threads;
        EXPECT_NEAR(s.hydrophobicEnergy, hydrophobic, 1e-11 * std::fabs(hydrophobic)) << threads;
    }
}

// Torsion terms through the angle-addition recurrence (integral multiplicities up
// to 6) and through the reference trigonometry (anything else, degenerate normals),
// on both sides of the reflection, against the reference evaluation. (Within about
// 1e-7 rad of planar the reference's arc cosine itself is the less exact of the two:
// its angle is off by some 1e-16 / sin psi.)
TEST(FastTorsions, MatchReference) {
    struct Case {
        double n, gamma;
        double x4, y4, z4;  // the fourth atom; the first three are fixed
    } const cases[] = {
        {0, 0.0, 1.5, 1.0, 0.5},    {1, 0.0, 1.5, 1.0, 0.5},   {2, PI, 1.5, 1.0, -0.5},
        {3, 0.5, 1.5, -1.0, 0.5},   {4, 1.0, 1.5, -1.0, -0.5}, {6, PI, 1.5, 0.2, 1.1},
        {2.5, 0.3, 1.5, 1.0, 0.5},  {7, 0.0, 1.5, 1.0, 0.5},   {3, 0.0, 1.5, 1e-9, 1e-9},
        {2, 0.0, 1.5, 1.0, 0.0},    {3, PI, 1.5, -1.0, 1e-4},
    };
    for (const Case& c : cases) {
        pdb s;
        const double xyz[4][3] = {{0, 1, 0}, {0, 0, 0}, {1.5, 0, 0}, {c.x4, c.y4, c.z4}};
        for (const auto& a : xyz) testutil::appendAtom(s, "CA", "ALA", 1, a[0], a[1], a[2]);
        TermLists l;
        amberFF_minimizer m(s, l.bonds, l.angles, l.dihedrals, l.idihedrals, l.nonbonds, 1.0);
        dihedralT t;
        t.vn = 1.7, t.multiplicity = c.n, t.gamma = c.gamma;
        t.index1 = 0, t.index2 = 1, t.index3 = 2, t.index4 = 3;
        m.addDihedral(t);
        t.vn = 0.4, t.multiplicity = 1.0, t.gamma = 0.0;  // a second term of the same torsion
        m.addDihedral(t);
        const double reference = m.referenceEnergy();
        EXPECT_NEAR(m.evalEnergy(), reference, 1e-12 * std::max(1.0, std::fabs(reference))) << c.n << " " << c.y4;
        m.referenceDiffEnergy();
        const std::vector<double> expected = directionOf(m);
        m.diffEnergy();
        for (std::size_t k = 0; k < expected.size(); ++k)
            EXPECT_NEAR(m.direction[k], expected[k], 1e-10) << c.n << " " << c.y4 << " component " << k;
        // A term changed in place is taken up at the next evaluation.
        m.dihedralList[0].gamma += 0.25;
        EXPECT_NEAR(m.evalEnergy(), m.referenceEnergy(), 1e-12 * std::max(1.0, std::fabs(reference)));
    }
}

// The class table gives each pair exactly the coefficients computed for it alone.
TEST(PairClasses, CoefficientsAreThoseOfThePairItself) {
    Protein p("bpti.pdb");
    ASSERT_TRUE(p.m);
    const amberFF_minimizer& m = *p.m;
    const PairClassTable& table = m.fastEvaluation().pairTable();
    EXPECT_LE(table.classes, 16);
    EXPECT_EQ(table.stride, 16) << "the in-register lookup's layout";
    for (int i = 0; i < m.numAtoms; i += 7)
        for (int j = 0; j < m.numAtoms; j += 5) {
            const VanDerT v = amberFF_minimizer::fullPair(m.atomList[i], m.atomList[j], 1.0);
            const std::size_t k = table.at(table.classOf[i], table.classOf[j]);
            ASSERT_EQ(table.A[k], v.A + v.extraA) << i << " " << j;
            ASSERT_EQ(table.B[k], v.B + v.extraB) << i << " " << j;
        }
}

// Hand-made lists the tiling cannot take (pairs back to earlier atoms, a pair of
// an atom with itself, repeated pairs, a range stopping short of the last atom) and
// coincident atoms: the kernels still agree with the reference.
TEST(PairClasses, IrregularListsAndCoincidentAtoms) {
    pdb s;
    std::mt19937 rng(3);
    std::uniform_real_distribution<double> coordinate(0.0, 12.0);
    for (int k = 0; k < 37; ++k) {
        pdbRecord& r = testutil::appendAtom(s, k % 3 == 0 ? "HA" : "CA", "ALA", 1, coordinate(rng), coordinate(rng),
                                            coordinate(rng));
        r.charge = 0.1 * (k % 5) - 0.2;
        r.radius = 1.0 + 0.1 * (k % 4);
        r.epsilon = 0.05 * (1 + k % 2);
    }
    s.atoms[20].x = s.atoms[3].x, s.atoms[20].y = s.atoms[3].y, s.atoms[20].z = s.atoms[3].z;
    TermLists l;
    for (unsigned i = 1; i <= 37; ++i) l.nonbonds.appendRange(i, i + 2, 37);  // regular tails
    l.nonbonds.appendRange(30, 1, 12);                                       // back to earlier atoms
    l.nonbonds.push_back(NonBond{0, 0, 5, 5, false});                        // itself
    l.nonbonds.appendRange(4, 6, 30);                                         // repeats, stops short
    amberFF_minimizer m(s, l.bonds, l.angles, l.dihedrals, l.idihedrals, l.nonbonds, 2.0);
    ASSERT_TRUE(m.valid());
    ASSERT_EQ(m.pairCount(), l.nonbonds.size());
    const double reference = m.referenceEnergy();
    EXPECT_TRUE(std::isfinite(reference));
    EXPECT_LE(std::fabs(m.evalEnergy() - reference), 1e-12 * std::fabs(reference));
    m.referenceDiffEnergy();
    const std::vector<double> expected = directionOf(m);
    m.diffEnergy();
    const std::vector<double> fast = directionOf(m);
    for (std::size_t k = 0; k < fast.size(); ++k) EXPECT_NEAR(fast[k], expected[k], 1e-10) << k;
}

// Every kernel this CPU runs, against one pair computed by hand.
TEST(PairKernel, OnePairByHand) {
    const double x[] = {0.0, 3.0}, y[] = {0.0, 0.0}, z[] = {0.0, 4.0}, q[] = {0.5, -1.0};
    const std::int64_t cls[] = {0, 1};
    std::vector<double> A(16 * 16, 0.0), B(16 * 16, 0.0);
    A[1] = 2.0e6, B[1] = 3.0e3;  // class 0 with class 1
    const PairAtoms atoms{x, y, z, q, cls};
    const PairTable table{A.data(), B.data(), 2, 16, 332.0};
    const double r2 = 25.0;
    const double expected = 2.0e6 / std::pow(r2, 6) - 3.0e3 / std::pow(r2, 3) + 332.0 * 0.5 * -1.0 / r2;
    const PairSegment pair{0, 1, 1, 1};
    // dE/dr along the pair, split onto the two atoms with opposite signs.
    const double r = 5.0;
    const double dEdr = -12.0 * 2.0e6 / std::pow(r, 13) + 6.0 * 3.0e3 / std::pow(r, 7) - 2.0 * 166.0 * -1.0 / std::pow(r, 3);
    for (int k = 0; k < pairKernelCount(); ++k) {
        KernelGuard use(pairKernelAt(k)->name);
        SCOPED_TRACE(pairKernelName());
        EXPECT_NEAR(pairSegmentEnergy(atoms, table, &pair, 1), expected, 1e-14 * std::fabs(expected));
        double gx[2] = {0, 0}, gy[2] = {0, 0}, gz[2] = {0, 0};
        EXPECT_NEAR(pairSegmentGradient(atoms, table, &pair, 1, gx, gy, gz, 0), expected, 1e-14 * std::fabs(expected));
        EXPECT_NEAR(gx[1], dEdr * 3.0 / r, 1e-12);
        EXPECT_NEAR(gz[1], dEdr * 4.0 / r, 1e-12);
        EXPECT_NEAR(gx[0], -gx[1], 1e-15);
        EXPECT_EQ(gy[0], 0.0);
    }
}

}  // namespace
