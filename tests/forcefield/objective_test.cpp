// The force-field objective: its energy is the reported TOTAL, its gradient that
// of the energy (central differences), its fast path agrees with its reference
// evaluation on every kernel and gives the same bits on any thread count. Also the
// classic objective's raw-gradient entry point.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "protmin/data/Parameter.h"
#include "protmin/minimize/amberFF_minimizer.h"
#include "protmin/forcefield/energy.h"
#include "protmin/core/geometry.h"
#include "protmin/forcefield/objective.h"
#include "kernels/pairkernel.h"
#include "core/parallel.h"
#include "protmin/prepare/pipeline.h"
#include "testutil.h"

using namespace protmin;

namespace {

struct Protein {
    Parameter parameters;
    PreparedStructure prepared;
    std::unique_ptr<ForceFieldObjective> objective;
    std::vector<double> x;  // the shipped coordinates
    explicit Protein(const std::string& name) {
        std::string error;
        if (!testutil::succeeds([&] { prepareStructure(testutil::structurePath(name), testutil::dataDir(), parameters, prepared); }, error)) return;
        objective = std::make_unique<ForceFieldObjective>(prepared.structure, prepared.lists, 1.0);
        for (const pdbRecord& r : prepared.structure.atoms) x.insert(x.end(), {r.x, r.y, r.z});
    }
};

// Every coordinate moved by up to `amount` A: close contacts make the large terms.
std::vector<double> disturbed(std::vector<double> x, double amount, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> shift(-amount, amount);
    for (double& v : x) v += shift(rng);
    return x;
}

using testutil::KernelGuard;
using testutil::ThreadsGuard;

double maxAbs(const std::vector<double>& v) {
    double m = 0.0;
    for (double e : v) m = std::max(m, std::fabs(e));
    return m;
}

// Largest difference between the gradient and central differences of f over the
// coordinates `sample`, each scaled by 1 + |gradient component|.
double finiteDifferenceError(const std::function<double(const double*, double*)>& f, std::vector<double> x,
                             const std::vector<std::size_t>& sample, double h) {
    std::vector<double> g(x.size());
    f(x.data(), g.data());
    double worst = 0.0;
    for (std::size_t k : sample) {
        const double keep = x[k];
        x[k] = keep + h;
        const double up = f(x.data(), nullptr);
        x[k] = keep - h;
        const double down = f(x.data(), nullptr);
        x[k] = keep;
        worst = std::max(worst, std::fabs((up - down) / (2.0 * h) - g[k]) / (1.0 + std::fabs(g[k])));
    }
    return worst;
}

std::vector<std::size_t> sampleOf(std::size_t size, std::size_t count, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<std::size_t> pick(0, size - 1);
    std::vector<std::size_t> out;
    for (std::size_t k = 0; k < count; ++k) out.push_back(pick(rng));
    return out;
}

// The energy is the report's TOTAL, through both paths, with disulfides (bpti)
// and without.
TEST(ForceFieldObjective, EnergyIsTheReportedTotal) {
    for (const char* name : {"trpcage.pdb", "bpti.pdb", "ubiquitin.pdb"}) {
        Protein p(name);
        ASSERT_TRUE(p.objective) << name;
        pdb& s = p.prepared.structure;
        calculateEnergies(s, p.prepared.lists, 1.0);
        const double total = s.bondEnergy + s.angleEnergy + s.dihedralEnergy + s.improperEnergy + s.vdwEnergy +
                             s.vdw14Energy + s.elecEnergy + s.elec14Energy;
        const double scale = std::fabs(s.bondEnergy) + std::fabs(s.angleEnergy) + std::fabs(s.dihedralEnergy) +
                             std::fabs(s.improperEnergy) + std::fabs(s.vdwEnergy) + std::fabs(s.vdw14Energy) +
                             std::fabs(s.elecEnergy) + std::fabs(s.elec14Energy);
        EXPECT_EQ(p.objective->size(), 3 * s.atoms.size());
        EXPECT_NEAR(p.objective->evaluate(p.x.data(), nullptr), total, 1e-10 * std::fabs(total)) << name;
        EXPECT_NEAR(p.objective->referenceEvaluate(p.x.data(), nullptr), total, 1e-10 * std::fabs(total)) << name;
        // Every term counts: the TOTAL is far from the sum of its magnitudes.
        EXPECT_GT(scale, 2.0 * std::fabs(total)) << name;
    }
}

// With the distance-dependent dielectric the report and the objective still agree,
// and the report's 1-4 electrostatics is the plain sum of 332 q q / (4 r^2) / 1.2.
TEST(ForceFieldObjective, DistanceDependentDielectricIsTheReportedTotal) {
    for (const char* name : {"trpcage.pdb", "ubiquitin.pdb"}) {
        Protein p(name);
        ASSERT_TRUE(p.objective) << name;
        pdb& s = p.prepared.structure;
        calculateEnergies(s, p.prepared.lists, 1.0, ImproperOrder::Amber94, Dielectric::DistanceDependent);
        const double rdieElec14 = s.elec14Energy, total = s.totalEnergy();
        long double direct = 0.0L;
        for (const Dihedral& d : p.prepared.lists.dihedrals) {
            if (!d.is14) continue;
            const pdbRecord &a = s.atoms[d.atom1 - 1], &b = s.atoms[d.atom4 - 1];
            const double r2 = (a.x - b.x) * (a.x - b.x) + (a.y - b.y) * (a.y - b.y) + (a.z - b.z) * (a.z - b.z);
            direct += 332.0L * a.charge * b.charge / (4.0L * r2) / 1.2L;
        }
        EXPECT_NEAR(rdieElec14, static_cast<double>(direct), 1e-10 * std::fabs(rdieElec14)) << name;
        const ForceFieldObjective rdie(s, p.prepared.lists, 1.0, Dielectric::DistanceDependent);
        EXPECT_NEAR(rdie.evaluate(p.x.data(), nullptr), total, 1e-10 * std::fabs(total)) << name;
        EXPECT_NEAR(rdie.referenceEvaluate(p.x.data(), nullptr), total, 1e-10 * std::fabs(total)) << name;
        calculateEnergies(s, p.prepared.lists, 1.0);
        EXPECT_GT(std::fabs(s.elecEnergy), 2.0 * std::fabs(rdieElec14)) << name;  // a different function
    }
}

// Central differences with h = 1e-5 A: their truncation error (h^2 E''') and
// rounding (1e-16 |E| / h) stay below 1e-6 of 1 + |dE/dx|.
TEST(ForceFieldObjective, GradientMatchesCentralDifferences) {
    Protein p("trpcage.pdb");
    ASSERT_TRUE(p.objective);
    const ForceFieldObjective& o = *p.objective;
    const auto sample = sampleOf(o.size(), 60, 3);
    for (const auto& x : {p.x, disturbed(p.x, 0.2, 9)}) {
        EXPECT_LT(finiteDifferenceError([&](const double* at, double* g) { return o.evaluate(at, g); }, x, sample, 1e-5),
                  1e-6);
        EXPECT_LT(finiteDifferenceError([&](const double* at, double* g) { return o.referenceEvaluate(at, g); }, x,
                                        sample, 1e-5),
                  1e-6);
    }
}

// Every kernel the CPU runs against the reference (1e-12 of the energy; each
// gradient component within 1e-10 of the largest), and the same bits on 1, 2 and
// 3 threads. The made-up chain has many chunks of pairs; the proteins have the
// real class tables and close contacts once disturbed.
TEST(ForceFieldObjective, FastPathMatchesReferenceOnEveryKernelAndThreadCount) {
    ThreadsGuard threadsGuard;
    pdb chain;
    TermLists chainLists;
    {
        std::mt19937 rng(5);
        std::uniform_real_distribution<double> jitter(-0.4, 0.4);
        const unsigned n = 3500;
        for (unsigned k = 0; k < n; ++k) {
            pdbRecord& r = testutil::appendAtom(chain, k % 2 ? "HA" : "CA", "ALA", 1 + k / 10,
                                                3.0 * (k % 16) + jitter(rng), 3.0 * (k / 16 % 16) + jitter(rng),
                                                3.0 * (k / 256) + jitter(rng));
            r.charge = 0.05 * static_cast<double>(k % 7) - 0.15;
            r.radius = 1.2 + 0.2 * (k % 3);
            r.epsilon = 0.02 + 0.03 * (k % 4);
        }
        for (unsigned i = 1; i < n; ++i) {
            if (i + 2 <= n) chainLists.nonbonds.appendRange(i, i + 2, std::min(i + 4, n));
            if (i + 7 <= n) chainLists.nonbonds.appendRange(i, i + 7, n);
        }
        setNonBondParameter(chain, chainLists.nonbonds);
    }
    struct Case {
        std::string name;
        const ForceFieldObjective* objective;
        std::vector<double> x;
    };
    Protein trpcage("trpcage.pdb"), bpti("bpti.pdb");
    ASSERT_TRUE(trpcage.objective && bpti.objective);
    const ForceFieldObjective chainObjective(chain, chainLists, 1.0);
    std::vector<double> chainX;
    for (const pdbRecord& r : chain.atoms) chainX.insert(chainX.end(), {r.x, r.y, r.z});
    const Case cases[] = {
        {"trpcage", trpcage.objective.get(), trpcage.x},
        {"trpcage disturbed", trpcage.objective.get(), disturbed(trpcage.x, 0.3, 4)},
        {"bpti disturbed", bpti.objective.get(), disturbed(bpti.x, 0.3, 6)},
        {"chain", &chainObjective, chainX},
    };
    ASSERT_EQ(chainObjective.kernelPairs(), chainLists.nonbonds.size());
    for (int k = 0; k < pairKernelCount(); ++k) {
        const char* kernel = pairKernelAt(k)->name;
        KernelGuard use(kernel);
        ASSERT_TRUE(use.runs);
        for (const Case& c : cases) {
            const ForceFieldObjective& o = *c.objective;
            std::vector<double> want(o.size());
            const double reference = o.referenceEvaluate(c.x.data(), want.data());
            const double gradientScale = maxAbs(want);
            double energy = 0.0;
            std::vector<double> g;
            for (int threads : {1, 2, 3}) {
                setThreadCount(threads);
                std::vector<double> got(o.size(), 7.0);  // overwritten, not added to
                const double e = o.evaluate(c.x.data(), got.data());
                const double energyOnly = o.evaluate(c.x.data(), nullptr);
                if (threads == 1) {
                    energy = e, g = got;
                    EXPECT_NEAR(e, reference, 1e-12 * std::fabs(reference)) << c.name << " " << kernel;
                    EXPECT_NEAR(energyOnly, reference, 1e-12 * std::fabs(reference)) << c.name << " " << kernel;
                    for (std::size_t i = 0; i < got.size(); ++i)
                        ASSERT_NEAR(got[i], want[i], 1e-10 * gradientScale) << c.name << " " << kernel << " " << i;
                    continue;
                }
                EXPECT_EQ(e, energy) << c.name << " " << kernel << " threads " << threads;
                EXPECT_EQ(got, g) << c.name << " " << kernel << " threads " << threads;
            }
            setThreadCount(0);
        }
    }
}

// The fast path takes each torsion phase's cosine and sine once, at construction,
// and hands torsions the angle addition does not serve to the plain formula. Tables
// changed afterwards (they are public) must still be followed: each case changes
// trpcage's torsion terms on a copy, and the fast path must match the reference.
TEST(ForceFieldObjective, FastTorsionsFollowTablesChangedAfterConstruction) {
    Protein p("trpcage.pdb");
    ASSERT_TRUE(p.objective);
    using O = ForceFieldObjective;
    struct Case {
        const char* name;
        std::function<void(O&)> change;
    };
    // The first term of a torsion (or improper) with a barrier.
    const auto barrier = [](O& o, const std::vector<O::Torsion>& list) -> O::Fourier& {
        for (const O::Torsion& t : list)
            if (o.fourier[t.first].k != 0.0) return o.fourier[t.first];
        return o.fourier.front();
    };
    const Case cases[] = {
        {"every phase moved", [](O& o) { for (O::Fourier& f : o.fourier) f.gamma += 0.3; }},
        {"a periodicity not a whole number", [&](O& o) { barrier(o, o.torsions).n = 2.5; }},
        {"periodicities 0 and 6", [&](O& o) { barrier(o, o.impropers).n = 6.0, barrier(o, o.torsions).n = 0.0; }},
        {"a term added past the table made at construction",
         [](O& o) {
             o.fourier.push_back({0.7, 3.0, 1.1});
             o.torsions.push_back({{0, 4, 5, 6}, o.fourier.size() - 1, 1});
         }},
    };
    const std::vector<double> x = disturbed(p.x, 0.2, 9);
    for (const Case& c : cases) {
        O o = *p.objective;
        c.change(o);
        std::vector<double> want(o.size()), got(o.size());
        const double reference = o.referenceEvaluate(x.data(), want.data());
        const double unchanged = p.objective->referenceEvaluate(x.data(), nullptr);
        EXPECT_GT(std::fabs(reference - unchanged), 1e-6) << c.name;  // the change matters
        EXPECT_NEAR(o.evaluate(x.data(), got.data()), reference, 1e-12 * std::fabs(reference)) << c.name;
        const double scale = maxAbs(want);
        for (std::size_t i = 0; i < got.size(); ++i) ASSERT_NEAR(got[i], want[i], 1e-10 * scale) << c.name << " " << i;
    }
}

// Evaluations running at once share the objective's spare scratches: each must
// see its own, left clean by the one before, and give the bits of a lone call.
TEST(ForceFieldObjective, ConcurrentEvaluationsGiveTheBitsOfALoneOne) {
    ThreadsGuard threadsGuard;
    setThreadCount(1);
    Protein p("trpcage.pdb");
    ASSERT_TRUE(p.objective);
    const std::vector<double> x = disturbed(p.x, 0.2, 3);
    std::vector<double> want(p.objective->size());
    const double energy = p.objective->evaluate(x.data(), want.data());
    constexpr int kCallers = 4;
    std::vector<std::vector<double>> got(kCallers, std::vector<double>(want.size()));
    std::vector<double> energies(kCallers), energyOnly(kCallers);
    std::vector<std::thread> callers;
    for (int k = 0; k < kCallers; ++k)
        callers.emplace_back([&, k] {
            for (int round = 0; round < 20; ++round) {
                energies[k] = p.objective->evaluate(x.data(), got[k].data());
                energyOnly[k] = p.objective->evaluate(x.data(), nullptr);
            }
        });
    for (std::thread& t : callers) t.join();
    for (int k = 0; k < kCallers; ++k) {
        EXPECT_EQ(energies[k], energy) << k;
        EXPECT_EQ(energyOnly[k], energy) << k;
        EXPECT_EQ(got[k], want) << k;
    }
}

// Terms alone at points where they have no defined gradient count their energy
// and add nothing to the gradient; a planar torsion is regular and matches
// central differences (h = 1e-4: at planarity the angle comes from an arc cosine
// near +-1, good to about 1e-8 of a step of 1e-6). Each case keeps one term of
// trpcage's tables.
TEST(ForceFieldObjective, DegenerateGeometry) {
    Protein p("trpcage.pdb");
    ASSERT_TRUE(p.objective);
    using O = ForceFieldObjective;
    struct Case {
        const char* name;
        std::vector<point_3d> atoms;  // atoms 0, 1, ... in this order
        std::function<void(O&)> add;
        double energy;
        bool zeroGradient;
    };
    const std::vector<point_3d> cis{{0, 1, 0}, {0, 0, 0}, {1, 0, 0}, {1, 1, 0}};
    const std::vector<point_3d> trans{{0, 1, 0}, {0, 0, 0}, {1, 0, 0}, {1, -1, 0.0}};
    const Case cases[] = {
        {"bond of zero length", {{1, 1, 1}, {1, 1, 1}}, [](O& o) { o.bonds.push_back({0, 1, 100.0, 1.5}); }, 225.0,
         true},
        {"straight angle", {{-1, 0, 0}, {0, 0, 0}, {2, 0, 0}}, [](O& o) { o.angles.push_back({0, 1, 2, 10.0, 2.0}); },
         10.0 * (std::acos(-1.0) - 2.0) * (std::acos(-1.0) - 2.0), true},
        {"pair at zero distance", {{1, 1, 1}, {1, 1, 1}}, [](O& o) { o.looseRuns.push_back({0, 1, 1, false, false, 5.0, 3.0}); },
         0.0, true},
        {"1-4 pair at zero distance", {{1, 1, 1}, {1, 1, 1}}, [](O& o) { o.pairs14.push_back({0, 1, 5.0, 3.0, 2.0}); },
         0.0, true},
        {"torsion with three atoms in line", {{-1, 0, 0}, {0, 0, 0}, {1, 0, 0}, {1, 1, 0}},
         [](O& o) {
             o.fourier.push_back({2.0, 3.0, 0.5});
             o.torsions.push_back({{0, 1, 2, 3}, o.fourier.size() - 1, 1});
         },
         2.0 * (1.0 + std::cos(3.0 * PI / 2.0 - 0.5)), true},
        {"cis torsion, phase 0.5", cis,
         [](O& o) {
             o.fourier.push_back({2.0, 3.0, 0.5});
             o.torsions.push_back({{0, 1, 2, 3}, o.fourier.size() - 1, 1});
         },
         2.0 * (1.0 + std::cos(-0.5)), false},
        {"trans improper, phase 0.5", trans,
         [](O& o) {
             o.fourier.push_back({1.5, 2.0, 0.5});
             o.impropers.push_back({{0, 1, 2, 3}, o.fourier.size() - 1, 1});
         },
         1.5 * (1.0 + std::cos(2.0 * PI - 0.5)), false},
    };
    for (const Case& c : cases) {
        O o = *p.objective;
        o.bonds.clear(), o.angles.clear(), o.torsions.clear(), o.impropers.clear(), o.pairs14.clear();
        o.looseRuns.clear(), o.kernelRuns.clear(), o.fourier.clear();
        c.add(o);
        std::vector<double> x(o.size(), 0.0);
        for (std::size_t a = 0; a < c.atoms.size(); ++a) x[3 * a] = c.atoms[a].x, x[3 * a + 1] = c.atoms[a].y, x[3 * a + 2] = c.atoms[a].z;
        std::vector<double> g(o.size());
        EXPECT_NEAR(o.referenceEvaluate(x.data(), g.data()), c.energy, 1e-12) << c.name;
        if (c.zeroGradient) {
            EXPECT_EQ(maxAbs(g), 0.0) << c.name;
        } else {
            EXPECT_GT(maxAbs(g), 0.1) << c.name;
            std::vector<std::size_t> all(3 * c.atoms.size());
            for (std::size_t k = 0; k < all.size(); ++k) all[k] = k;
            EXPECT_LT(finiteDifferenceError([&](const double* at, double* gr) { return o.referenceEvaluate(at, gr); },
                                            x, all, 1e-4),
                      1e-6)
                << c.name;
        }
    }
}

// The classic objective's raw entry point: evalEnergy's energy and diffEnergy's
// direction times -|G| at the position, central differences elsewhere, and the
// minimizer's own buffers untouched.
TEST(ClassicObjective, EnergyGradientIsEvalEnergyAndDiffEnergy) {
    Protein p("trpcage.pdb");
    ASSERT_TRUE(p.objective);
    TermLists& l = p.prepared.lists;
    amberFF_minimizer m(p.prepared.structure, l.bonds, l.angles, l.dihedrals, l.idihedrals, l.nonbonds, 1.0);
    const std::size_t size = 3 * static_cast<std::size_t>(m.numAtoms);
    const std::vector<double> position(m.position, m.position + size);
    std::vector<double> g(size);
    EXPECT_EQ(m.energyGradient(position.data(), nullptr), m.evalEnergy());
    const double e = m.energyGradient(position.data(), g.data());
    EXPECT_NEAR(e, m.evalEnergy(), 1e-12 * std::fabs(e));
    m.diffEnergy();
    const std::vector<double> direction(m.direction, m.direction + size);
    double norm2 = 0.0;
    for (double v : g) norm2 += v * v;
    for (std::size_t k = 0; k < size; ++k) ASSERT_NEAR(g[k], -std::sqrt(norm2) * direction[k], 1e-12 * std::sqrt(norm2)) << k;

    const std::vector<double> elsewhere = disturbed(position, 0.2, 12);
    EXPECT_LT(finiteDifferenceError([&](const double* at, double* gr) { return m.energyGradient(at, gr); }, elsewhere,
                                    sampleOf(size, 60, 8), 1e-5),
              1e-6);
    EXPECT_EQ(std::vector<double>(m.position, m.position + size), position);
    EXPECT_EQ(std::vector<double>(m.direction, m.direction + size), direction);
}

}  // namespace
