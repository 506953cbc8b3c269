// The non-bonded pairs within a cut-off: the pair's form (smooth, zero with its
// force at R, plain below the switch), the whole function against all pairs when
// R takes in every pair, the Verlet list kept only while no atom has moved half
// its buffer, and the chunks halved to bound the gradient blocks. The cluster
// kernels against the pair-by-pair reference, the gradient against differences
// and the threads: the seam test (evaluation_test).
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <random>
#include <vector>

#include "core/parallel.h"
#include "forcefield/cutoff_pairs.h"
#include "protmin/core/error.h"
#include "protmin/data/Parameter.h"
#include "protmin/forcefield/objective.h"
#include "protmin/prepare/pipeline.h"
#include "testutil.h"

using namespace protmin;

namespace {

struct Prepared {
    Parameter parameters;
    PreparedStructure prepared;
    std::unique_ptr<ForceFieldObjective> objective;
    std::vector<double> x;
};

const Prepared& ubiquitin() {
    static const std::unique_ptr<Prepared> made = [] {
        auto p = std::make_unique<Prepared>();
        prepareStructure(testutil::structurePath("ubiquitin.pdb"), testutil::dataDir(), p->parameters, p->prepared);
        p->objective = std::make_unique<ForceFieldObjective>(p->prepared.structure, p->prepared.lists, 1.0);
        for (const pdbRecord& r : p->prepared.structure.atoms) p->x.insert(p->x.end(), {r.x, r.y, r.z});
        return p;
    }();
    return *made;
}

}  // namespace

// Energy and force reach zero at R, the force agrees with differences of the
// energy everywhere (the switch's start included), and below the switch the
// van der Waals part is the plain 12-6 pair.
TEST(CutoffForm, SmoothAndZeroAtTheCutoff) {
    const double A = 8.0e5, B = 6.0e2, qq = -40.0, R = 10.0;
    for (const bool rdie : {false, true}) {
        const CutoffForm c = cutoffForm(R, 1.0, rdie);
        SCOPED_TRACE(rdie ? "rdie" : "coulomb");
        EXPECT_DOUBLE_EQ(c.switchStart, R - kSwitchWidth);
        double f = 0.0;
        for (const double r : {2.5, 4.0, 7.99, 8.0, 8.01, 9.0, 9.9})
            {
                const double h = 1e-6;
                const double up = cutoffPairTerm(c, A, B, qq, (r + h) * (r + h), f);
                const double down = cutoffPairTerm(c, A, B, qq, (r - h) * (r - h), f);
                cutoffPairTerm(c, A, B, qq, r * r, f);
                EXPECT_NEAR((up - down) / (2 * h), f * r, 1e-6 * (1 + std::fabs(f * r))) << r;
            }
        const double justInside = R - 1e-7;
        EXPECT_NEAR(cutoffPairTerm(c, A, B, qq, justInside * justInside, f), 0.0, 1e-10);
        EXPECT_NEAR(f, 0.0, 1e-7);
        for (const double r : {R, R + 0.5, 1e3}) {
            EXPECT_EQ(cutoffPairTerm(c, A, B, qq, r * r, f), 0.0) << r;
            EXPECT_EQ(f, 0.0) << r;
        }
        EXPECT_EQ(cutoffPairTerm(c, A, B, qq, 0.0, f), 0.0) << "coincident atoms add nothing";
        double vdw = 0.0, elec = 0.0;
        const double r = 5.0, s = r * r;
        cutoffPairTerm(c, A, B, qq, s, f, &vdw, &elec);
        EXPECT_NEAR(vdw, A / (s * s * s * s * s * s) - B / (s * s * s), 1e-15);
        if (rdie) {
            EXPECT_NEAR(elec, qq * (1 / s + s / (R * R * R * R) - 2 / (R * R)), 1e-12);
        } else {  // plain Coulomb below the switch, shifted
            double near = 0.0;
            cutoffPairTerm(c, 0.0, 0.0, qq, 9.0, f, nullptr, &near);
            EXPECT_NEAR(elec - near, qq * (1 / r - 1 / 3.0), 1e-12);
        }
    }
}

// The Coulomb energy is the integral of its force from r out to R (Simpson's rule
// on the force the form reports), whatever the radius: with no plain part
// (R below the switch width), a long tail where a sum in powers of r would lose
// its digits, and the usual radii. Below the switch the force is Coulomb's own,
// and near r = 0 the energy less 1/r tends to -crf, the charges' own term.
TEST(CutoffForm, CoulombIsTheIntegralOfItsForce) {
    const auto energy = [](const CutoffForm& c, double r, double* force = nullptr) {
        double f = 0.0, elec = 0.0;
        cutoffPairTerm(c, 0.0, 0.0, 1.0, r * r, f, nullptr, &elec);
        if (force != nullptr) *force = f * r;  // dE/dr
        return elec;
    };
    for (const double R : {1.5, 4.0, 12.0, 16.0, 2000.0}) {
        SCOPED_TRACE(R);
        const CutoffForm c = cutoffForm(R, 1.0, false);
        const double rs = c.switchStart;
        // Piecewise at rs, where the force's slope has a kink.
        const auto integral = [&](double from) {
            double sum = 0.0;
            const double cuts[] = {from, std::max(from, rs), R};
            for (int k = 0; k < 2; ++k) {
                const double a = cuts[k], b = cuts[k + 1];
                if (!(b > a)) continue;
                const int n = 2000;
                const double h = (b - a) / n;
                double part = 0.0;
                for (int i = 0; i <= n; ++i) {
                    double dEdr = 0.0;
                    energy(c, a + i * h, &dEdr);
                    part += (i == 0 || i == n ? 1.0 : i % 2 == 1 ? 4.0 : 2.0) * -dEdr;
                }
                sum += part * h / 3.0;
            }
            return sum;
        };
        for (const double r : {0.5 * R, 0.5 * (rs + R), 0.9 * R, 0.999 * R})
            EXPECT_NEAR(energy(c, r), integral(r), 1e-9 / r) << r;
        if (rs > 0.0) {
            for (const double r : {0.3 * rs, 0.99 * rs}) {
                double dEdr = 0.0;
                EXPECT_NEAR(energy(c, r), integral(r), 1e-9 / r) << r;
                energy(c, r, &dEdr);
                EXPECT_DOUBLE_EQ(dEdr, -1.0 / (r * r)) << r;
            }
        }
        const double tiny = 1e-4;
        EXPECT_NEAR(energy(c, tiny) - 1.0 / tiny, -c.crf, 1e-6 / R);
    }
}

// A radius past every distance of the protein leaves the van der Waals sum whole
// and the electrostatics within the form's shift, -qq crf per pair with crf about
// 1/R, which the charges' own term all but cancels in a neutral protein. Both
// evaluations, and the energy terms apart.
TEST(Cutoff, RadiusPastEveryPairGivesAllPairs) {
    const Prepared& p = ubiquitin();
    ForceFieldObjective within = *p.objective;
    within.setCutoff(1e8);
    EXPECT_EQ(within.cutoff(), 1e8);
    EXPECT_EQ(p.objective->cutoff(), 0.0);
    const std::size_t n = p.x.size();
    std::vector<double> all(n), cut(n), cutReference(n);
    const double eAll = p.objective->evaluate(p.x.data(), all.data());
    const double eCut = within.evaluate(p.x.data(), cut.data());
    const double eCutReference = within.referenceEvaluate(p.x.data(), cutReference.data());
    EXPECT_NEAR(eCut, eAll, 1e-3);
    EXPECT_NEAR(eCut, eCutReference, 1e-9 * std::fabs(eCut));
    double scale = 0.0;
    for (double v : all) scale = std::max(scale, std::fabs(v));
    for (std::size_t k = 0; k < n; ++k) ASSERT_NEAR(cut[k], all[k], 1e-6 * scale) << k;
    double vdwAll, elecAll, vdwCut, elecCut;
    p.objective->pairTerms(p.x.data(), vdwAll, elecAll);
    within.pairTerms(p.x.data(), vdwCut, elecCut);
    EXPECT_NEAR(vdwCut, vdwAll, 1e-9 * std::fabs(vdwAll));
    EXPECT_NEAR(elecCut, elecAll, 1e-3);
    EXPECT_NE(elecCut, elecAll);
}

// The list is kept while every atom stays within half the buffer of where it was
// built and rebuilt as soon as one goes further; either way the energy is the
// reference's. Coordinates that are not finite give NaN and build nothing.
TEST(Cutoff, ListRebuiltOnlyPastHalfTheBuffer) {
    const Prepared& p = ubiquitin();
    const ForceFieldObjective& o = *p.objective;
    CutoffPairs pairs(o.classTable, o.charge, o.kernelRuns, 332.0, false, 9.0);
    EXPECT_EQ(pairs.builds(), 0u);
    std::mt19937 rng(3);
    std::uniform_real_distribution<double> shift(-1.0, 1.0);
    const double half = 0.5 * kVerletBuffer;
    std::vector<double> x;
    // Each step from the prepared coordinates.
    struct Step {
        double along;        // every atom moved by this in x
        double oneAtom;      // atom 100 moved by this in y
        double jitter;       // every coordinate by up to this at random
        std::size_t builds;  // lists built so far
    } const steps[] = {{0.0, 0.0, 0.0, 1},         {0.9 * half, 0.0, 0.0, 1},  {0.0, 0.99 * half, 0.0, 1},
                       {0.0, 1.01 * half, 0.0, 2}, {0.0, 1.01 * half, 0.2, 2}, {0.0, 0.0, 2.0, 3}};
    for (const Step& step : steps) {
        x = p.x;
        for (std::size_t k = 0; k < x.size(); ++k) x[k] += (k % 3 == 0 ? step.along : 0.0) + step.jitter * shift(rng);
        x[3 * 100 + 1] += step.oneAtom;
        std::vector<double> g(x.size(), 0.0), want(x.size(), 0.0);
        const double e = pairs.evaluate(x.data(), g.data());
        const double reference = pairs.reference(x.data(), want.data());
        SCOPED_TRACE(step.builds);
        EXPECT_EQ(pairs.builds(), step.builds);
        EXPECT_NEAR(e, reference, 1e-11 * std::fabs(reference));
        double scale = 0.0;
        for (double v : want) scale = std::max(scale, std::fabs(v));
        for (std::size_t k = 0; k < x.size(); ++k) ASSERT_NEAR(g[k], want[k], 1e-10 * scale) << k;
    }
    EXPECT_GT(pairs.clusterPairs(), 0u);
    x[7] = std::numeric_limits<double>::quiet_NaN();
    EXPECT_TRUE(std::isnan(pairs.evaluate(x.data(), nullptr)));
    EXPECT_EQ(pairs.builds(), 3u);
}

// Chunks small enough that their gradient blocks overflow the budget halve down
// to the floor: the sums only regroup, so the energy and gradient are the
// unhalved ones to rounding, the same bits on one thread and two, and again on a
// second evaluation (which reuses the first one's arrays).
TEST(Cutoff, HalvedChunksRegroupTheSumsOnly) {
    const Prepared& p = ubiquitin();
    const ForceFieldObjective& o = *p.objective;
    testutil::ThreadsGuard threads;
    CutoffChunking small;
    small.entriesPerChunk = 16;
    small.minChunks = 4;
    CutoffChunking roomy = small, tight = small;
    roomy.bufferCopies = 1000;
    tight.bufferCopies = 1;
    CutoffPairs whole(o.classTable, o.charge, o.kernelRuns, 332.0, false, 9.0);
    CutoffPairs halved(o.classTable, o.charge, o.kernelRuns, 332.0, false, 9.0);
    whole.setChunking(roomy);
    halved.setChunking(tight);
    const std::vector<double> x = p.x;
    std::vector<double> want(x.size(), 0.0);
    const double wantEnergy = whole.evaluate(x.data(), want.data());
    ASSERT_GT(whole.chunks(), 4u * small.minChunks) << "the fixture must start from many chunks";
    double scale = 0.0;
    for (double v : want) scale = std::max(scale, std::fabs(v));
    std::vector<double> bits[3];
    double energies[3];
    for (const int run : {0, 1, 2}) {
        setThreadCount(run == 1 ? 2 : 1);
        bits[run].assign(x.size(), 0.0);
        energies[run] = halved.evaluate(x.data(), bits[run].data());
    }
    EXPECT_EQ(halved.chunks(), small.minChunks);
    EXPECT_EQ(halved.builds(), 1u);
    EXPECT_NEAR(energies[0], wantEnergy, 1e-13 * std::fabs(wantEnergy));
    for (std::size_t k = 0; k < x.size(); ++k) ASSERT_NEAR(bits[0][k], want[k], 1e-13 * scale) << k;
    EXPECT_EQ(energies[0], energies[1]);
    EXPECT_EQ(bits[0], bits[1]);
    EXPECT_EQ(energies[0], energies[2]);
    EXPECT_EQ(bits[0], bits[2]);
}

// Runs that leave out more than a bounded number of pairs per atom are no list
// for a cut-off (the left-out pairs would grow with the square): refused as bad
// input. Runs naming every pair but each atom with the next are taken, and those
// pairs feel the form's shift alone.
TEST(Cutoff, RunsLeavingOutTooManyPairsRefused) {
    const int n = 10000;
    PairClassTable t;
    t.classOf.assign(n, 0);
    t.classes = 1, t.stride = 1, t.A = {0.0}, t.B = {0.0};
    const std::vector<double> q(n, 0.0);
    try {
        CutoffPairs none(t, q, {}, 332.0, false, 9.0);
        ADD_FAILURE() << "no runs at all were taken";
    } catch (const Error& e) {
        EXPECT_EQ(e.kind(), ErrorKind::BadInput);
    }
    std::vector<PairRun> runs;
    for (int a = 0; a + 2 < n; ++a) runs.push_back({a, a + 2, n - 1});
    // A line of atoms 1 A apart, charged +1/-1 alternately: within 9 A the
    // neighbours (a, a+1) are left out and the rest count.
    PairClassTable small = t;
    small.classOf.resize(40);
    std::vector<PairRun> shortRuns;
    for (int a = 0; a + 2 < 40; ++a) shortRuns.push_back({a, a + 2, 39});
    std::vector<double> charge(40), x(120, 0.0);
    for (int a = 0; a < 40; ++a) charge[a] = a % 2 == 0 ? 1.0 : -1.0, x[3 * a] = a;
    EXPECT_NO_THROW(CutoffPairs(t, q, runs, 332.0, false, 9.0));
    CutoffPairs line(small, charge, shortRuns, 332.0, false, 9.0);
    std::vector<double> g(120, 0.0), want(120, 0.0);
    const double e = line.evaluate(x.data(), g.data());
    EXPECT_NEAR(e, line.reference(x.data(), want.data()), 1e-12 * std::fabs(e));
    for (std::size_t k = 0; k < g.size(); ++k) ASSERT_NEAR(g[k], want[k], 1e-10) << k;
}
