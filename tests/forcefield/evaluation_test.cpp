// The evaluation seam: both objectives (the classic minimised function and the
// force-field energy) through the same shape, on the shipped proteins, for the
// reference evaluation and every pair kernel this CPU runs. One body checks each
// combination: agreement with the reference, the gradient against central
// differences, energy alone against energy with gradient, and the same bits on one
// thread and on two; the force-field objective also within a cut-off (cluster
// lists and kernels against the pair-by-pair reference). Also the force-field
// objective's extra parts.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "core/parallel.h"
#include "forcefield/flat_terms.h"
#include "kernels/pairkernel.h"
#include "protmin/data/Parameter.h"
#include "protmin/forcefield/evaluation.h"
#include "protmin/forcefield/objective.h"
#include "protmin/minimize/amberFF_minimizer.h"
#include "protmin/prepare/pipeline.h"
#include "testutil.h"

using namespace protmin;

namespace {

// A shipped protein with both objectives built from the same prepared lists;
// made once per protein for the whole run.
struct Shipped {
    Parameter parameters;
    PreparedStructure prepared;
    std::unique_ptr<ForceFieldObjective> forceField, rdie;  // rdie: the distance-dependent dielectric
    std::unique_ptr<ForceFieldObjective> cutoff, rdieCutoff;  // the same two within 8 A
    std::unique_ptr<amberFF_minimizer> classic;
    std::vector<double> x;
};

const Shipped* shipped(const std::string& name) {
    static std::map<std::string, std::unique_ptr<Shipped>> made;
    auto& slot = made[name];
    if (slot) return slot.get();
    auto s = std::make_unique<Shipped>();
    std::string error;
    if (!testutil::succeeds(
            [&] { prepareStructure(testutil::structurePath(name), testutil::dataDir(), s->parameters, s->prepared); },
            error))
        return nullptr;
    TermLists& l = s->prepared.lists;
    s->forceField = std::make_unique<ForceFieldObjective>(s->prepared.structure, l, 1.0);
    s->rdie = std::make_unique<ForceFieldObjective>(s->prepared.structure, l, 1.0, Dielectric::DistanceDependent);
    // 8 A is well inside these proteins: many pairs lie in the switch or beyond.
    s->cutoff = std::make_unique<ForceFieldObjective>(*s->forceField);
    s->cutoff->setCutoff(8.0);
    s->rdieCutoff = std::make_unique<ForceFieldObjective>(*s->rdie);
    s->rdieCutoff->setCutoff(8.0);
    s->classic = std::make_unique<amberFF_minimizer>(s->prepared.structure, l.bonds, l.angles, l.dihedrals,
                                                     l.idihedrals, l.nonbonds, 1.0);
    for (const pdbRecord& r : s->prepared.structure.atoms) s->x.insert(s->x.end(), {r.x, r.y, r.z});
    slot = std::move(s);
    return slot.get();
}

double maxAbs(const std::vector<double>& v) {
    double m = 0.0;
    for (double e : v) m = std::max(m, std::fabs(e));
    return m;
}

// Every coordinate moved by up to `amount` A: close contacts make the large terms.
std::vector<double> disturbed(std::vector<double> x, double amount, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> shift(-amount, amount);
    for (double& v : x) v += shift(rng);
    return x;
}

using Evaluate = std::function<double(const double*, double*)>;

// Structure, objective, and "reference" or the name of a kernel.
class Seam : public ::testing::TestWithParam<std::tuple<const char*, const char*, const char*>> {};

// Tolerances as the other tests of the fast paths take them: the energy within
// 1e-12 of itself, each gradient component within 1e-10 of the largest. Central
// differences within 1e-6 of 1 + |dE/dx|: h = 3e-5 A balances truncation
// (h^2 E''') against the rounding of sums whose terms reach some 1e5 kcal/mol in
// the classic function (1e-16 of that over h); each stays below a fifth of it.
TEST_P(Seam, AgreesWithReferenceDifferencesAndThreads) {
    const auto [file, objective, evaluation] = GetParam();
    const bool reference = std::string(evaluation) == "reference";
    testutil::KernelGuard use(reference ? pairKernelName() : evaluation);
    if (!use.runs) GTEST_SKIP() << "this CPU does not run " << evaluation;
    testutil::ThreadsGuard threads;
    const Shipped* s = shipped(file);
    ASSERT_TRUE(s && s->classic->valid()) << file;
    const std::string kind = objective;
    const ObjectiveEvaluations o = kind == "classic"      ? evaluationsOf(*s->classic)
                                   : kind == "rdie"        ? evaluationsOf(*s->rdie)
                                   : kind == "cutoff"      ? evaluationsOf(*s->cutoff)
                                   : kind == "rdie_cutoff" ? evaluationsOf(*s->rdieCutoff)
                                                           : evaluationsOf(*s->forceField);
    ASSERT_EQ(o.size, s->x.size());
    const Evaluate& f = reference ? o.reference : o.evaluate;

    const std::size_t atoms = s->x.size() / 3;
    const std::size_t sampleAtoms[] = {0, atoms / 3, atoms / 2 + 1, atoms - 1};
    for (const std::vector<double>& x : {s->x, disturbed(s->x, 0.2, 7)}) {
        std::vector<double> want(o.size);
        const double wantEnergy = o.reference(x.data(), want.data());
        std::vector<double> g(o.size, 7.0);  // written over, not added to
        const double e = f(x.data(), g.data());
        EXPECT_NEAR(e, wantEnergy, 1e-12 * std::fabs(wantEnergy));
        EXPECT_NEAR(f(x.data(), nullptr), e, 1e-12 * std::fabs(e)) << "energy alone";
        const double scale = maxAbs(want);
        for (std::size_t k = 0; k < g.size(); ++k) ASSERT_NEAR(g[k], want[k], 1e-10 * scale) << "component " << k;

        std::vector<double> at = x;
        const double h = 3e-5;
        for (std::size_t atom : sampleAtoms)
            for (std::size_t k = 3 * atom; k < 3 * atom + 3; ++k) {
                at[k] = x[k] + h;
                const double up = f(at.data(), nullptr);
                at[k] = x[k] - h;
                const double down = f(at.data(), nullptr);
                at[k] = x[k];
                EXPECT_LT(std::fabs((up - down) / (2 * h) - g[k]) / (1 + std::fabs(g[k])), 1e-6) << "coordinate " << k;
            }

        std::vector<double> bits[2];
        double energies[2];
        for (int t : {1, 2}) {
            setThreadCount(t);
            bits[t - 1].resize(o.size);
            energies[t - 1] = f(x.data(), bits[t - 1].data());
        }
        EXPECT_EQ(energies[0], energies[1]);
        EXPECT_EQ(bits[0], bits[1]);
        setThreadCount(0);
    }
}

INSTANTIATE_TEST_SUITE_P(Shipped, Seam,
                         ::testing::Combine(::testing::Values("trpcage.pdb", "bpti.pdb", "ubiquitin.pdb"),
                                            ::testing::Values("classic", "forcefield", "rdie", "cutoff", "rdie_cutoff"),
                                            ::testing::Values("reference", "avx512", "avx2", "sse2")),
                         [](const auto& info) {
                             const std::string file = std::get<0>(info.param);
                             return file.substr(0, file.find('.')) + "_" + std::get<1>(info.param) + "_" +
                                    std::get<2>(info.param);
                         });

// A harmonic restraint of a few atoms to their start, written plainly: the part
// a later term would add.
EnergyPart restraint(const std::vector<double>& start, std::vector<std::size_t> atoms, double k) {
    const PartFunction f = [start, atoms, k](const double* x, double* g) {
        double e = 0.0;
        for (std::size_t a : atoms)
            for (std::size_t c = 3 * a; c < 3 * a + 3; ++c) {
                const double d = x[c] - start[c];
                e += k * d * d;
                if (g != nullptr) g[c] += 2 * k * d;
            }
        return e;
    };
    return {"restraint", f, f};
}

// An extra part joins both evaluations after the built-in ones: the energy is the
// objective's plus the part's to the bit, its gradient is added to (not written
// over) the objective's, central differences see it, copies keep it, and the
// same bits come on any thread count.
TEST(ForceFieldParts, ExtraPartJoinsBothEvaluations) {
    testutil::ThreadsGuard threads;
    const Shipped* s = shipped("trpcage.pdb");
    ASSERT_TRUE(s);
    const std::vector<double> x = disturbed(s->x, 0.2, 5);
    const std::size_t n = x.size();
    const std::vector<std::size_t> held{3, 40, 41, 150};
    ForceFieldObjective withPart = *s->forceField;
    withPart.addPart(restraint(s->x, held, 5.0));
    ASSERT_EQ(withPart.extraParts().size(), 1u);
    EXPECT_TRUE(s->forceField->extraParts().empty()) << "the original is not changed";

    const EnergyPart& part = withPart.extraParts()[0];
    std::vector<double> partGradient(n, 0.0);
    const double partEnergy = part.reference(x.data(), partGradient.data());
    EXPECT_GT(partEnergy, 0.0);
    const ObjectiveEvaluations plain = evaluationsOf(*s->forceField), with = evaluationsOf(withPart);
    for (const auto& [name, without, both] :
         {std::tuple{"fast", plain.evaluate, with.evaluate}, std::tuple{"reference", plain.reference, with.reference}}) {
        std::vector<double> g0(n), g(n, 7.0);
        const double e0 = without(x.data(), g0.data());
        EXPECT_EQ(both(x.data(), g.data()), e0 + partEnergy) << name;
        EXPECT_EQ(both(x.data(), nullptr), without(x.data(), nullptr) + partEnergy) << name;
        for (std::size_t k = 0; k < n; ++k) ASSERT_EQ(g[k], g0[k] + partGradient[k]) << name << " " << k;
    }
    for (std::size_t atom : held) {
        std::vector<double> g(n), at = x;
        with.evaluate(x.data(), g.data());
        const std::size_t k = 3 * atom + 1;
        const double h = 1e-5;
        at[k] = x[k] + h;
        const double up = with.evaluate(at.data(), nullptr);
        at[k] = x[k] - h;
        const double down = with.evaluate(at.data(), nullptr);
        EXPECT_LT(std::fabs((up - down) / (2 * h) - g[k]) / (1 + std::fabs(g[k])), 1e-6) << atom;
    }
    std::vector<double> one(n), two(n);
    setThreadCount(1);
    const double e1 = with.evaluate(x.data(), one.data());
    setThreadCount(2);
    EXPECT_EQ(with.evaluate(x.data(), two.data()), e1);
    EXPECT_EQ(one, two);
}

// Hand-made lists with serials outside the atoms and runs past them: one
// flattening keeps what names atoms below the count (runs clipped, first to 1 and
// last to the count) and applies the torsion parameters' conventions, and both
// objectives take exactly its terms and runs.
TEST(Flattening, KeepsTermsOnTheAtomsAndClipsRuns) {
    pdb s;
    for (int k = 0; k < 6; ++k) testutil::appendAtom(s, "CA", "ALA", 1 + k / 3, 1.5 * k, 0.3 * k, 0.0);
    const BondParameter bond{"CT", "CT", 300.0, 1.5};
    const AngleParameter angle{"CT", "CT", "CT", 40.0, 109.5};
    TorsionParameters torsion;
    torsion.terms = {{0, 1.4, 0.0, -3}, {2, 0.5, 180.0, 2}};
    torsion.count = 5;  // more than it holds
    const ITorsionParameter improper{"X", "X", "CT", "CT", 1.1, 180.0, -2};
    TermLists l;
    l.bonds = {{1, 2, &bond}, {0, 2, &bond}, {6, 7, &bond}, {2, 3, nullptr}, {5, 6, &bond}};
    l.angles = {{1, 2, 3, &angle}, {1, 2, 9, &angle}};
    l.dihedrals = {{1, 2, 3, 4, true, &torsion}, {1, 2, 3, 8, true, &torsion}, {3, 4, 5, 6, true, nullptr},
                   {3, 4, 5, 6, false, nullptr}};
    l.idihedrals = {{1, 2, 3, 4, &improper}, {1, 2, 3, 4, nullptr}, {0, 2, 3, 4, &improper}};
    l.nonbonds.appendRange(1, 3, 4);
    l.nonbonds.appendRange(2, 0, 9);   // clipped to 1 .. 6
    l.nonbonds.appendRange(7, 1, 2);   // names no atom
    l.nonbonds.appendRange(3, 7, 9);   // wholly past the atoms
    l.nonbonds.push_back(NonBond{2.0, 1.0, 4, 6, true});

    struct Case {
        int atoms;
        std::size_t bonds, angles, torsions, runs;
    } const cases[] = {{6, 2, 1, 2, 3}, {5, 1, 1, 1, 2}};
    for (const Case& c : cases) {
        const FlatTerms f = flattenTerms(s, c.atoms, l.bonds, l.angles, l.dihedrals, l.idihedrals, l.nonbonds,
                                         ImproperOrder::Term);
        SCOPED_TRACE(c.atoms);
        EXPECT_EQ(f.atoms, c.atoms);
        EXPECT_EQ(f.bonds.size(), c.bonds);
        EXPECT_EQ(f.angles.size(), c.angles);
        ASSERT_EQ(f.torsions.size(), c.torsions);
        EXPECT_EQ(f.torsions[0].count, 2u);
        ASSERT_EQ(f.fourier.size(), 2u);
        EXPECT_EQ(f.fourier[0].divisor, 1.0) << "a divisor of 0 counts as 1";
        EXPECT_EQ(f.fourier[0].periodicity, 3.0);
        ASSERT_EQ(f.impropers.size(), 1u);
        EXPECT_EQ(f.impropers[0].term.periodicity, 2.0);
        ASSERT_EQ(f.runs.size(), c.runs);
        EXPECT_EQ(f.runs[1].atom1, 1);
        EXPECT_EQ(f.runs[1].first, 0);
        EXPECT_EQ(f.runs[1].last, c.atoms - 1);
        if (c.atoms == 6) {
            EXPECT_EQ(f.torsions[1].count, 0u) << "a 1-4 pair without a parameter";
            EXPECT_TRUE(f.runs[2].is14);
            EXPECT_EQ(f.runs[2].A, 2.0);
        }
    }

    // The five-argument form's minimiser takes the structure's numAtoms as count.
    const FlatTerms f = flattenTerms(s, 6, l.bonds, l.angles, l.dihedrals, l.idihedrals, l.nonbonds,
                                     ImproperOrder::Term);
    amberFF_minimizer m(s, l.bonds, l.angles, l.dihedrals, l.idihedrals, l.nonbonds, 1.0);
    const ForceFieldObjective o(s, l, 1.0);
    ASSERT_EQ(m.pairRuns.size(), f.runs.size());
    ASSERT_EQ(o.looseRuns.size(), f.runs.size()) << "no class table: every run is a loose one";
    for (std::size_t k = 0; k < f.runs.size(); ++k) {
        const auto want = std::tuple{f.runs[k].atom1, f.runs[k].first, f.runs[k].last};
        EXPECT_EQ(std::tuple(m.pairRuns[k].atom1, m.pairRuns[k].first, m.pairRuns[k].last), want) << k;
        EXPECT_EQ(std::tuple(o.looseRuns[k].atom1, o.looseRuns[k].first, o.looseRuns[k].last), want) << k;
        EXPECT_EQ(o.looseRuns[k].is14, f.runs[k].is14) << k;
    }
    EXPECT_EQ(m.bondList.size(), f.bonds.size());
    EXPECT_EQ(o.bonds.size(), f.bonds.size());
    EXPECT_EQ(m.dihedralList.size(), f.fourier.size() + f.impropers.size());
    EXPECT_EQ(o.torsions.size() + o.impropers.size(), 2u);
    EXPECT_EQ(m.vanDerList.size(), o.pairs14.size());
    EXPECT_EQ(o.pairs14.size(), 2u);
}

}  // namespace
