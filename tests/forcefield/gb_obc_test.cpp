// Generalized-Born (OBC II) with the ACE term: Born radii and energies of small
// systems against a quadrature of the descreening integral, the gradient against
// central differences, the fast evaluation on every kernel this CPU runs against
// the reference loops and across thread counts, and the radii and screening
// factors given to named atoms.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "core/parallel.h"
#include "forcefield/gb_obc.h"
#include "kernels/gbkernel.h"
#include "kernels/pairkernel.h"
#include "protmin/data/Parameter.h"
#include "protmin/prepare/pipeline.h"
#include "testutil.h"

using namespace protmin;

namespace {

struct SmallAtom {
    double x, y, z, charge, radius, screen;
};

GbParameters parametersOf(const std::vector<SmallAtom>& atoms) {
    GbParameters p;
    for (const SmallAtom& a : atoms) {
        p.charge.push_back(a.charge);
        p.radius.push_back(a.radius);
        p.screen.push_back(a.screen);
    }
    return p;
}

std::vector<double> coordinatesOf(const std::vector<SmallAtom>& atoms) {
    std::vector<double> x;
    for (const SmallAtom& a : atoms) x.insert(x.end(), {a.x, a.y, a.z});
    return x;
}

// The volume integral of 1/(4 pi t^4) over a sphere (radius s, centre at distance
// r) outside radius rho around the origin, by shells: a shell of radius t has the
// fraction (s^2 - (t - r)^2) / (4 r t) of its area inside the sphere between |r - s|
// and r + s, all of it below s - r. Simpson's rule on each smooth piece.
double descreeningByQuadrature(double r, double rho, double s) {
    auto fraction = [&](double t) {
        if (t <= s - r) return 1.0;
        if (t <= std::fabs(r - s) || t >= r + s) return 0.0;
        return (s * s - (t - r) * (t - r)) / (4.0 * r * t);
    };
    auto simpson = [&](double a, double b) {
        if (b <= a) return 0.0;
        const int m = 20000;
        const double h = (b - a) / m;
        double sum = 0.0;
        for (int k = 0; k <= m; ++k) {
            const double t = a + k * h;
            const double w = (k == 0 || k == m) ? 1.0 : (k % 2 == 1 ? 4.0 : 2.0);
            sum += w * fraction(t) / (t * t);
        }
        return sum * h / 3.0;
    };
    const double kink = std::max(rho, std::fabs(r - s));
    return simpson(rho, kink) + simpson(kink, std::max(kink, r + s));
}

// Central differences of the total energy against the gradient, each component
// scaled by 1 + |gradient component|; `stride` 3 takes one coordinate of each atom
// (x, y, z in turn).
double finiteDifferenceError(const GbObc& gb, std::vector<double> x, double h, bool fast, std::size_t stride = 1) {
    auto energy = [&](const double* at, double* g) {
        return (fast ? gb.evaluate(at, g) : gb.referenceEvaluate(at, g)).total();
    };
    std::vector<double> g(x.size());
    energy(x.data(), g.data());
    double worst = 0.0;
    for (std::size_t at = 0; at < x.size(); at += stride) {
        const std::size_t k = stride == 3 ? at + (at / 3) % 3 : at;
        const double keep = x[k];
        x[k] = keep + h;
        const double up = energy(x.data(), nullptr);
        x[k] = keep - h;
        const double down = energy(x.data(), nullptr);
        x[k] = keep;
        worst = std::max(worst, std::fabs((up - down) / (2.0 * h) - g[k]) / (1.0 + std::fabs(g[k])));
    }
    return worst;
}

struct SmallCase {
    const char* name;
    std::vector<SmallAtom> atoms;
};

// One alone (no descreening: B = rho); two apart; a hydrogen 0.3 A from a sulfur,
// inside the sulfur's descreening sphere while the sulfur's own offset radius
// holds the hydrogen's sphere whole (it descreens the sulfur by nothing); three in
// a hydrogen bond; two 12 A apart, where the fast kernels take the far series; a
// line of eleven 1.7 A apart, whose blocks of partners mix near and far pairs and
// end in the kernels' padding.
const std::vector<SmallCase>& smallCases() {
    static const std::vector<SmallCase> cases = {
        {"alone", {{0.0, 0.0, 0.0, 1.0, 1.5, 0.85}}},
        {"pair", {{0.0, 0.0, 0.0, 0.5, 1.7, 0.72}, {3.0, 0.4, -0.2, -0.5, 1.5, 0.85}}},
        {"inside", {{0.0, 0.0, 0.0, -0.3, 1.8, 0.96}, {0.2, 0.2, 0.1, 0.2, 1.2, 0.85}}},
        {"three",
         {{0.0, 0.0, 0.0, -0.4157, 1.55, 0.79},
          {1.01, 0.0, 0.0, 0.2719, 1.3, 0.85},
          {2.9, 0.3, 0.1, -0.5679, 1.5, 0.85}}},
        {"far", {{0.0, 0.0, 0.0, 0.4, 1.8, 0.96}, {11.0, 4.0, 3.0, -0.3, 1.5, 0.85}}},
        {"line", [] {
             std::vector<SmallAtom> line;
             for (int k = 0; k < 11; ++k)
                 line.push_back({1.7 * k, 0.1 * (k % 3), 0.0, k % 2 == 0 ? 0.3 : -0.25, k % 4 == 0 ? 1.8 : 1.5,
                                 k % 4 == 0 ? 0.96 : 0.85});
             return line;
         }()},
    };
    return cases;
}

TEST(GbObc, SmallSystemsMatchTheDescreeningIntegralAndTheEnergyDefinition) {
    for (const SmallCase& c : smallCases()) {
        SCOPED_TRACE(c.name);
        const GbObc gb(parametersOf(c.atoms));
        const std::vector<double> x = coordinatesOf(c.atoms);
        const std::size_t n = c.atoms.size();

        // Born radii: OBC II (alpha 1, beta 0.8, gamma 4.85), offset 0.09.
        std::vector<double> born(n);
        for (std::size_t i = 0; i < n; ++i) {
            const double rho = c.atoms[i].radius - 0.09;
            double I = 0.0;
            for (std::size_t j = 0; j < n; ++j) {
                if (j == i) continue;
                const double r = std::hypot(x[3 * i] - x[3 * j], x[3 * i + 1] - x[3 * j + 1], x[3 * i + 2] - x[3 * j + 2]);
                I += descreeningByQuadrature(r, rho, c.atoms[j].screen * (c.atoms[j].radius - 0.09));
            }
            const double psi = I * rho;
            born[i] = 1.0 / (1.0 / rho - std::tanh(psi - 0.8 * psi * psi + 4.85 * psi * psi * psi) / c.atoms[i].radius);
        }
        const std::vector<double> got = gb.bornRadii(x.data());
        for (std::size_t i = 0; i < n; ++i) EXPECT_NEAR(got[i], born[i], 1e-9 * born[i]) << "atom " << i;

        double gbEnergy = 0.0, saEnergy = 0.0;
        for (std::size_t i = 0; i < n; ++i) {
            for (std::size_t j = 0; j < n; ++j) {
                const double r2 = std::pow(x[3 * i] - x[3 * j], 2) + std::pow(x[3 * i + 1] - x[3 * j + 1], 2) +
                                  std::pow(x[3 * i + 2] - x[3 * j + 2], 2);
                const double f = std::sqrt(r2 + born[i] * born[j] * std::exp(-r2 / (4.0 * born[i] * born[j])));
                gbEnergy += -0.5 * 332.0 * (1.0 - 1.0 / 78.5) * c.atoms[i].charge * c.atoms[j].charge / f;
            }
            const double a = c.atoms[i].radius;
            saEnergy += 4.0 * 3.1415926535897 * 0.0054 * (a + 1.4) * (a + 1.4) * std::pow(a / born[i], 6);
        }
        const GbEnergy reference = gb.referenceEvaluate(x.data(), nullptr);
        EXPECT_NEAR(reference.gb, gbEnergy, 1e-9 * std::fabs(gbEnergy));
        EXPECT_NEAR(reference.sa, saEnergy, 1e-9 * saEnergy);
        EXPECT_LT(finiteDifferenceError(gb, x, 1e-5, false), 1e-7);
        // Every kernel's fast evaluation and its gradient, the inside and
        // no-overlap cases included.
        for (int k = 0; k < pairKernelCount(); ++k) {
            const testutil::KernelGuard kernel(pairKernelAt(k)->name);
            SCOPED_TRACE(pairKernelAt(k)->name);
            const GbEnergy e = gb.evaluate(x.data(), nullptr);
            EXPECT_NEAR(e.gb, gbEnergy, 1e-9 * std::fabs(gbEnergy));
            EXPECT_NEAR(e.sa, saEnergy, 1e-9 * saEnergy);
            EXPECT_LT(finiteDifferenceError(gb, x, 1e-5, true), 1e-7);
        }
    }
}

// The kernels' descreening of two atoms with no overlap (r > rho + s), and its
// derivative by r, against the closed form in long double written without the
// cancelling terms: (1/2r) (x / (1 - x^2) - atanh x), x = s/r. Past the far
// distance the kernels take a series, which must be within a few roundings of the
// exact value; nearer they take the closed form, whose terms cancel to x^2 of
// their size (rounding grows as 1/x^2).
// The kernels' view of the first two atoms of `gb` at x, y, z (padded to the stride).
GbKernelAtoms twoKernelAtoms(const GbObc& gb, std::vector<double>& x, std::vector<double>& y, std::vector<double>& z) {
    const std::size_t stride = gb.kernelStride;
    GbKernelAtoms at;
    at.n = 2;
    at.x = x.data();
    at.y = y.data();
    at.z = z.data();
    at.rho = gb.kernelAtoms.data();
    at.invRho = at.rho + stride;
    at.s = at.rho + 2 * stride;
    at.s2 = at.rho + 3 * stride;
    at.s3 = at.rho + 4 * stride;
    at.farDistance2 = gb.farDistance2;
    return at;
}

TEST(GbObc, KernelsDescreenSeparateAtomsAsTheExactIntegral) {
    const GbObc gb(parametersOf({{0.0, 0.0, 0.0, 0.0, 1.8, 0.96}, {0.0, 0.0, 0.0, 0.0, 1.5, 0.85}}));
    const std::size_t stride = gb.kernelStride;
    std::vector<double> x(stride, kGbFarAway), y(stride, kGbFarAway), z(stride, kGbFarAway);
    GbKernelAtoms at = twoKernelAtoms(gb, x, y, z);
    using Real = long double;
    auto exact = [](Real r, Real s, Real& slope) {
        const Real t = s / r, a = std::atanh(t), d = r * r - s * s;
        slope = -s * r / (d * d) + 0.5L * a / (r * r) + 0.5L * s / (r * d);
        return 0.5L * (t / (1.0L - t * t) - a) / r;
    };
    const double closest = 1.001 * std::max(gb.rho[0] + gb.scaled[1], gb.rho[1] + gb.scaled[0]);
    int far = 0;
    for (int k = 0; k < pairKernelCount(); ++k) {
        const testutil::KernelGuard kernel(pairKernelAt(k)->name);
        const GbKernel& gbKernel = activeGbKernel();
        for (double r = closest; r < 120.0; r *= 1.07) {
            SCOPED_TRACE(std::string(gbKernel.name) + " r " + std::to_string(r));
            x[0] = 0.3;
            y[0] = -0.2;
            z[0] = 0.1;
            x[1] = x[0] + r;
            y[1] = y[0];
            z[1] = z[0];
            std::vector<double> sum(stride, 0.0);
            gbKernel.born(at, 0, 2, sum.data());
            const bool series = r * r >= gb.farDistance2;
            far += series ? 1 : 0;
            for (int i = 0; i < 2; ++i) {
                Real slope = 0.0;
                const double s = gb.scaled[1 - i];
                const Real value = exact(r, s, slope);
                const double x2 = (s / r) * (s / r);
                const double tolerance = series ? 2e-15 : 2e-15 * (1.0 + 3.0 / x2);
                EXPECT_NEAR(sum[i], static_cast<double>(value), tolerance * static_cast<double>(value)) << "atom " << i;
                // The chain loop with factor 1 on atom i alone: atom 1, at +r along x
                // from atom 0, feels the slope, atom 0 its opposite.
                std::vector<double> chain(stride, 0.0), gx(stride, 0.0), gy(stride, 0.0), gz(stride, 0.0);
                chain[i] = 1.0;
                gbKernel.chain(at, chain.data(), 0, 2, gx.data(), gy.data(), gz.data());
                const double expected = static_cast<double>(slope);
                EXPECT_NEAR(gx[1], expected, tolerance * std::fabs(expected)) << "atom " << i;
                EXPECT_EQ(gx[0], -gx[1]);
                EXPECT_EQ(gy[1], 0.0);
            }
        }
    }
    EXPECT_GT(far, 0);
}

// The kernels' pair term of two charges, -q q' / f with f^2 = r^2 + B B' exp(-r^2 /
// (4 B B')), and its derivatives by r and by B, against long double: the kernels'
// own exponential must keep it within a few roundings, from overlapping atoms
// (exp near 1) to far ones (exp far below the last bit).
TEST(GbObc, KernelsPairTermAsInLongDouble) {
    const GbObc gb(parametersOf({{0.0, 0.0, 0.0, 0.0, 1.8, 0.96}, {0.0, 0.0, 0.0, 0.0, 1.5, 0.85}}));
    const std::size_t stride = gb.kernelStride;
    std::vector<double> x(stride, kGbFarAway), y(stride, kGbFarAway), z(stride, kGbFarAway);
    std::vector<double> born(stride, 1.0), invBorn(stride, 1.0), charge(stride, 0.0);
    born[0] = 1.6;
    born[1] = 3.7;
    invBorn[0] = 1.0 / born[0];
    invBorn[1] = 1.0 / born[1];
    charge[0] = 0.8;
    charge[1] = -0.45;
    GbKernelAtoms at = twoKernelAtoms(gb, x, y, z);
    using Real = long double;
    const double scale = 2.5;
    for (int k = 0; k < pairKernelCount(); ++k) {
        const testutil::KernelGuard kernel(pairKernelAt(k)->name);
        const GbKernel& gbKernel = activeGbKernel();
        // Out to D = r^2 / (4 B B') of about 600: the kernels take exp(-D) beyond 708
        // as exp(-708), nothing beside r^2, but not what long double says.
        for (double r = 0.05; r < 120.0; r *= 1.01) {
            SCOPED_TRACE(std::string(gbKernel.name) + " r " + std::to_string(r));
            x[0] = 1.0;
            y[0] = z[0] = 0.0;
            x[1] = x[0] + r;
            y[1] = z[1] = 0.0;
            std::vector<double> dB(stride, 0.0), gx(stride, 0.0), gy(stride, 0.0), gz(stride, 0.0);
            const double energy = gbKernel.pairs(at, born.data(), invBorn.data(), charge.data(), scale, 0, 2,
                                                 dB.data(), gx.data(), gy.data(), gz.data());
            EXPECT_EQ(gbKernel.pairs(at, born.data(), invBorn.data(), charge.data(), scale, 0, 2, nullptr, nullptr,
                                     nullptr, nullptr),
                      energy);
            const Real rr = x[1] - x[0], bb = static_cast<Real>(born[0]) * born[1], D = rr * rr / (4.0L * bb);
            const Real ex = std::exp(-D), f = std::sqrt(rr * rr + bb * ex);
            const Real qq = static_cast<Real>(scale) * charge[0] * charge[1];
            const Real dEdf = qq / (f * f);  // E = -qq / f
            const Real dEdr = dEdf * rr * (1.0L - 0.25L * ex) / f;
            const Real dEdB0 = dEdf * born[1] * ex * (1.0L + D) / (2.0L * f);
            EXPECT_NEAR(energy, static_cast<double>(qq / f), 4e-16 * std::fabs(static_cast<double>(qq / f)));
            EXPECT_NEAR(gx[1], static_cast<double>(dEdr), 2e-15 * std::fabs(static_cast<double>(dEdr)));
            EXPECT_EQ(gx[0], -gx[1]);
            // exp(-D) carries D's own rounding times D.
            const double tolerance = 2e-15 * (1.0 + static_cast<double>(D));
            EXPECT_NEAR(dB[0], static_cast<double>(dEdB0), tolerance * std::fabs(static_cast<double>(dEdB0)));
        }
    }
}

TEST(GbObc, LoneIonHasTheBornEnergyOfItsOffsetRadius) {
    // Born's formula by hand: -(1/2) 332 (1 - 1/78.5) / 1.41 for a unit charge of
    // radius 1.5 (1.41 after the offset), and ACE 4 pi 0.0054 2.9^2 (1.5/1.41)^6.
    const GbObc gb(parametersOf({{1.0, 2.0, 3.0, 1.0, 1.5, 0.85}}));
    const double x[3] = {1.0, 2.0, 3.0};
    const GbEnergy e = gb.evaluate(x, nullptr);
    EXPECT_NEAR(e.gb, -116.2307449, 1e-6);
    EXPECT_NEAR(e.sa, 0.8272419, 1e-6);
}

TEST(GbObc, RefusesParametersWithoutAUsableDescreeningSphere) {
    struct Row {
        const char* name;
        GbParameters p;
    };
    auto with = [](std::vector<double> q, std::vector<double> radius, std::vector<double> screen) {
        GbParameters p;
        p.charge = std::move(q);
        p.radius = std::move(radius);
        p.screen = std::move(screen);
        return p;
    };
    const Row rows[] = {
        {"radius missing", with({0.1, 0.2}, {1.5}, {0.8, 0.8})},
        {"radius at the offset", with({0.1}, {0.09}, {0.8})},
        {"radius not a number", with({0.1}, {std::nan("")}, {0.8})},
        {"negative screening", with({0.1}, {1.5}, {-0.1})},
    };
    for (const Row& row : rows) {
        std::string message;
        ErrorKind kind{};
        EXPECT_FALSE(testutil::succeeds([&] { GbObc gb(row.p); }, message, &kind)) << row.name;
        EXPECT_EQ(kind, ErrorKind::BadInput) << row.name;
    }
}

struct Protein {
    Parameter parameters;
    PreparedStructure prepared;
    std::vector<double> x;
    explicit Protein(const std::string& name) {
        prepareStructure(testutil::structurePath(name), testutil::dataDir(), parameters, prepared);
        for (const pdbRecord& r : prepared.structure.atoms) x.insert(x.end(), {r.x, r.y, r.z});
    }
    GbObc gb() const { return GbObc(assignGbParameters(prepared.structure, prepared.lists)); }
};

TEST(GbObc, GradientMatchesCentralDifferencesOnAProtein) {
    const Protein trpcage("trpcage.pdb");
    const GbObc gb = trpcage.gb();
    EXPECT_LT(finiteDifferenceError(gb, trpcage.x, 1e-5, true, 3), 1e-6);
}

// Each kernel against the reference loops (energies with and without the
// gradient, and the gradient, within 1e-13: about ten times what they differ by)
// and against itself on one and two threads, bit for bit. The proteins' pairs cover the far series, the closed form and blocks that
// mix them.
TEST(GbObc, EveryKernelMatchesTheReferenceAndIsTheSameOnAnyThreadCount) {
    testutil::ThreadsGuard restore;
    EXPECT_EQ(gbKernelCount(), pairKernelCount());
    EXPECT_EQ(gbKernelAt(gbKernelCount()), nullptr);
    for (const char* name : {"trpcage.pdb", "ubiquitin.pdb", "bpti.pdb"}) {
        const Protein protein(name);
        const GbObc gb = protein.gb();
        ASSERT_EQ(gb.size(), protein.x.size());
        std::vector<double> gRef(gb.size());
        const GbEnergy ref = gb.referenceEvaluate(protein.x.data(), gRef.data());
        double scale = 0.0;
        for (const double g : gRef) scale = std::max(scale, std::fabs(g));
        for (int k = 0; k < pairKernelCount(); ++k) {
            const testutil::KernelGuard kernel(pairKernelAt(k)->name);
            SCOPED_TRACE(std::string(name) + " " + pairKernelAt(k)->name);
            ASSERT_TRUE(kernel.runs);
            // The GB kernels follow the pair kernel's choice.
            EXPECT_STREQ(activeGbKernel().name, pairKernelAt(k)->name);
            EXPECT_EQ(&activeGbKernel(), gbKernelAt(k));

            std::vector<std::vector<double>> gradients;
            std::vector<GbEnergy> energies;
            for (int threads : {1, 2}) {
                setThreadCount(threads);
                gradients.emplace_back(gb.size());
                energies.push_back(gb.evaluate(protein.x.data(), gradients.back().data()));
            }
            const GbEnergy energyOnly = gb.evaluate(protein.x.data(), nullptr);
            for (const GbEnergy& e : {energies[0], energyOnly}) {
                EXPECT_NEAR(e.gb, ref.gb, 1e-13 * std::fabs(ref.gb));
                EXPECT_NEAR(e.sa, ref.sa, 1e-13 * ref.sa);
            }
            double worst = 0.0;
            for (std::size_t c = 0; c < gRef.size(); ++c) worst = std::max(worst, std::fabs(gradients[0][c] - gRef[c]));
            EXPECT_LE(worst, 1e-13 * scale);
            EXPECT_EQ(std::memcmp(&energies[0], &energies[1], sizeof(GbEnergy)), 0);
            EXPECT_EQ(std::memcmp(gradients[0].data(), gradients[1].data(), gb.size() * sizeof(double)), 0);
        }
    }
}

TEST(GbObc, Mbondi2RadiiAndScreeningFactorsOfNamedAtoms) {
    struct Row {
        const char* structure;
        unsigned residue;
        const char* atom;
        double radius, screen;
    };
    const Row rows[] = {
        {"trpcage.pdb", 1, "N", 1.55, 0.79},   {"trpcage.pdb", 1, "H1", 1.3, 0.85},
        {"trpcage.pdb", 1, "CA", 1.7, 0.72},   {"trpcage.pdb", 1, "HA", 1.2, 0.85},
        {"trpcage.pdb", 1, "OD1", 1.5, 0.85},  {"trpcage.pdb", 1, "HD21", 1.3, 0.85},
        {"trpcage.pdb", 3, "HH", 1.2, 0.85},   {"trpcage.pdb", 6, "HE1", 1.3, 0.85},
        {"trpcage.pdb", 6, "H", 1.3, 0.85},    {"trpcage.pdb", 13, "HG", 1.2, 0.85},
        {"trpcage.pdb", 16, "HH21", 1.3, 0.85}, {"ubiquitin.pdb", 1, "SD", 1.8, 0.96},
        {"bpti.pdb", 5, "SG", 1.8, 0.96},
    };
    std::string loaded;
    std::unique_ptr<Protein> protein;
    GbParameters p;
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.structure) + " " + std::to_string(row.residue) + " " + row.atom);
        if (loaded != row.structure) {
            protein = std::make_unique<Protein>(row.structure);
            p = assignGbParameters(protein->prepared.structure, protein->prepared.lists);
            loaded = row.structure;
            ASSERT_EQ(p.charge.size(), protein->prepared.structure.atoms.size());
        }
        const std::vector<pdbRecord>& atoms = protein->prepared.structure.atoms;
        const auto at = std::find_if(atoms.begin(), atoms.end(), [&](const pdbRecord& r) {
            return r.resSeq == row.residue && r.getAtomName() == row.atom;
        });
        ASSERT_NE(at, atoms.end());
        const std::size_t k = static_cast<std::size_t>(at - atoms.begin());
        EXPECT_EQ(p.radius[k], row.radius);
        EXPECT_EQ(p.screen[k], row.screen);
        EXPECT_EQ(p.charge[k], at->charge);
        EXPECT_NE(p.charge[k], 0.0);
    }
}

}  // namespace
