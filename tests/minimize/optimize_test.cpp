/*
 * Checks the three minimisers (L-BFGS, steepest descent, conjugate gradient) on small test
 * functions with known minima: Rosenbrock valleys, an ill-conditioned rotated quadratic, an
 * anharmonic bowl, a narrow Gaussian well and a 13-atom Lennard-Jones cluster. The file-scope test
 * functions return the energy and fill the gradient only when its pointer is non-null. Every test
 * runs the minimisers through the kMethods table. Each test then checks the MinimizeResult against
 * what its onIteration callback recorded and against the energy recomputed at the returned
 * coordinates, so counts, energies and points must all agree.
 */
#include "protmin/minimize/optimize.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

using namespace protmin;

namespace {

using Minimizer = MinimizeResult (*)(const EnergyFunction&, std::vector<double>&, const MinimizeOptions&);

// One row of kMethods; the name only labels failures through SCOPED_TRACE.
struct Method {
    const char* name;
    Minimizer minimize;
};
// The order matters: Problem::iterations and the curvature table of the line-search test are
// indexed by a method's position here.
const Method kMethods[] = {
    {"L-BFGS", minimizeLBFGS},
    {"steepest descent", minimizeSteepestDescent},
    {"conjugate gradient", minimizeConjugateGradient},
};

// Independent Rosenbrock valleys over consecutive coordinate pairs; minimum 0 with
// every coordinate 1.
double rosenbrock(const double* x, double* g, std::size_t n) {
    double e = 0.0;
    for (std::size_t i = 0; i + 1 < n; i += 2) {
        // Each pair (x[i], x[i+1]) adds 100 a^2 + b^2; with odd n the last coordinate adds nothing
        // and its gradient entry is never written.
        const double a = x[i + 1] - x[i] * x[i], b = 1.0 - x[i];
        e += 100.0 * a * a + b * b;
        if (g) {
            // Partial derivatives of that pair's term, e.g. d/dx[i] = 100·2a·(-2x[i]) + 2b·(-1) =
            // -400 a x[i] - 2b.
            g[i] = -400.0 * a * x[i] - 2.0 * b;
            g[i + 1] = 200.0 * a;
        }
    }
    return e;
}

// At (-1.2, 1.0) each pair has a = 1 - 1.44 = -0.44 and b = 2.2, so energy 19.36 + 4.84 = 24.2, on
// the far side of the curved valley; an odd trailing coordinate stays 0.
std::vector<double> rosenbrockStart(std::size_t n) {
    std::vector<double> x(n);
    for (std::size_t i = 0; i + 1 < n; i += 2) {
        x[i] = -1.2;
        x[i + 1] = 1.0;
    }
    return x;
}

// 0.5 (x - c)' Q D Q (x - c): eigenvalues spread geometrically from 1 to 1e4,
// eigenvectors turned away from the axes by a Householder reflection Q.
struct IllConditionedQuadratic {
    static constexpr std::size_t n = 30;
    std::vector<double> lambda, centre, v;

    IllConditionedQuadratic() : lambda(n), centre(n), v(n) {
        double vv = 0.0;
        for (std::size_t i = 0; i < n; ++i) {
            // lambda[i] = 1e4^(i/29) runs from 1 to 1e4 with a constant ratio of about 1.37
            // between neighbours, giving condition number 1e4.
            lambda[i] = std::pow(1e4, static_cast<double>(i) / (n - 1));
            // sin(1 + i) puts the minimum away from the origin in every coordinate, so the zero
            // start is far from it.
            centre[i] = std::sin(1.0 + static_cast<double>(i));
            v[i] = 1.0 + 0.1 * static_cast<double>(i);
            vv += v[i] * v[i];
        }
        // With v of unit length, Q = I - 2vv' is a symmetric orthogonal reflection, its own
        // inverse, so Q D Q has exactly the eigenvalues lambda.
        for (double& c : v) c /= std::sqrt(vv);
    }
    // Q a, Q = I - 2 v v' (unit v).
    std::vector<double> reflect(std::vector<double> a) const {
        // Takes a by value and returns the reflected copy, applying Q in O(n) without forming the
        // matrix.
        double va = 0.0;
        for (std::size_t i = 0; i < n; ++i) va += v[i] * a[i];
        for (std::size_t i = 0; i < n; ++i) a[i] -= 2.0 * va * v[i];
        return a;
    }
    double operator()(const double* x, double* g) const {
        std::vector<double> z(n);
        for (std::size_t i = 0; i < n; ++i) z[i] = x[i] - centre[i];
        z = reflect(z);
        double e = 0.0;
        for (std::size_t i = 0; i < n; ++i) {
            e += 0.5 * lambda[i] * z[i] * z[i];
            // With z = Q(x - c) the energy is 0.5 Σ lambda_i z_i^2; scaling z by lambda in place
            // after its term is added leaves D z ready, and one more reflection gives the gradient
            // Q D Q (x - c).
            z[i] *= lambda[i];
        }
        if (g) {
            z = reflect(z);
            std::copy(z.begin(), z.end(), g);
        }
        return e;
    }
};

// A well-scaled, mildly anharmonic bowl: stiffnesses between 1 and 3, a quartic
// term, the minimum at `centre`.
struct Bowl {
    std::vector<double> centre, k;
    // Both profiles are fixed functions of the index, so a Bowl of a given size is the same
    // problem on every run.
    explicit Bowl(std::size_t n) : centre(n), k(n) {
        for (std::size_t i = 0; i < n; ++i) {
            centre[i] = std::cos(0.7 * static_cast<double>(i));
            k[i] = 2.0 + std::sin(1.3 * static_cast<double>(i));
        }
    }
    double operator()(const double* x, double* g) const {
        double e = 0.0;
        for (std::size_t i = 0; i < centre.size(); ++i) {
            const double d = x[i] - centre[i];
            // The second derivative k + 3d^2 is always positive, so the quartic term keeps the
            // bowl convex with its single minimum at centre; the gradient is k d + d^3.
            e += 0.5 * k[i] * d * d + 0.25 * d * d * d * d;
            if (g) g[i] = k[i] * d + d * d * d;
        }
        return e;
    }
};

// sum 1 - exp(-10 x_i^2): minimum 0 at the origin, flat far from it.
double gaussianWell(const double* x, double* g) {
    double e = 0.0;
    for (int i = 0; i < 6; ++i) {
        // Always reads exactly 6 coordinates. The gradient 20 x e^(-10x^2) is about
        // 20·0.3·e^(-0.9) ≈ 2.44 at the start 0.3 but only about 9e-4 at |x| = 1, which is the
        // flat ground the overshoot comment refers to.
        const double w = std::exp(-10.0 * x[i] * x[i]);
        e += 1.0 - w;
        if (g) g[i] = 20.0 * x[i] * w;
    }
    return e;
}

// Infinity norm of x - target; target must be at least as long as x, and an empty x gives 0.
double largestDeviation(const std::vector<double>& x, const std::vector<double>& target) {
    double largest = 0.0;
    for (std::size_t i = 0; i < x.size(); ++i) largest = std::max(largest, std::abs(x[i] - target[i]));
    return largest;
}

// 13 Lennard-Jones atoms (epsilon = sigma = 1).
double lennardJones(const double* x, double* g, std::size_t atoms) {
    double e = 0.0;
    // The gradient is accumulated pair by pair with +=, so it must start at zero; energy-only
    // calls pass null and skip all gradient work.
    if (g) std::fill(g, g + 3 * atoms, 0.0);
    for (std::size_t i = 0; i < atoms; ++i) {
        for (std::size_t j = i + 1; j < atoms; ++j) {
            double d[3], r2 = 0.0;
            for (int k = 0; k < 3; ++k) {
                d[k] = x[3 * i + k] - x[3 * j + k];
                r2 += d[k] * d[k];
            }
            // 1/r^6 from r^2 without a square root; each pair adds 4(r^-12 - r^-6), and coincident
            // atoms give r2 = 0 and an infinite result.
            const double inv6 = 1.0 / (r2 * r2 * r2);
            e += 4.0 * (inv6 * inv6 - inv6);
            if (g) {
                // dE/dr = 4(-12 r^-13 + 6 r^-7); dividing by r and multiplying by d = x_i - x_j
                // gives the gradient on atom i, and atom j gets the opposite.
                const double dEdrOverR = (-48.0 * inv6 * inv6 + 24.0 * inv6) / r2;
                for (int k = 0; k < 3; ++k) {
                    g[3 * i + k] += dEdrOverR * d[k];
                    g[3 * j + k] -= dEdrOverR * d[k];
                }
            }
        }
    }
    return e;
}

// A centred icosahedron, centre-to-vertex 1.1, each coordinate moved by up to 0.05.
std::vector<double> perturbedIcosahedron() {
    // The 12 vertices are the cyclic permutations of (0, ±1, ±phi), all at distance sqrt(1 +
    // phi^2) from the origin, which scale brings to 1.1.
    const double phi = (1.0 + std::sqrt(5.0)) / 2.0;
    const double scale = 1.1 / std::sqrt(1.0 + phi * phi);
    // The three zeros are the centre atom, so x ends with 3 + 4·3·3 = 39 coordinates, 13 atoms.
    std::vector<double> x(3, 0.0);
    for (double a : {-1.0, 1.0}) {
        for (double b : {-phi, phi}) {
            const double vertices[3][3] = {{0, a, b}, {a, b, 0}, {b, 0, a}};
            for (const auto& v : vertices)
                for (double c : v) x.push_back(scale * c);
        }
    }
    // The fixed seed makes the perturbation identical on every run; mt19937 yields 32-bit values,
    // so the quotient lies in [0, 1] and each shift in [-0.05, 0.05].
    std::mt19937 generator(7);
    for (double& c : x) c += 0.1 * (static_cast<double>(generator()) / 4294967295.0 - 0.5);
    return x;
}

EnergyFunction ljCluster() {
    // The lambda fixes 13 atoms, so callers must supply 39 coordinates and, when non-null, a
    // 39-entry gradient.
    return [](const double* x, double* g) { return lennardJones(x, g, 13); };
}

double energyAt(const EnergyFunction& f, const std::vector<double>& x) {
    // A real gradient buffer is passed because some test lambdas write g without checking for
    // null; the gradient is then discarded.
    std::vector<double> g(x.size());
    return f(x.data(), g.data());
}

TEST(Optimize, StopReasonNames) {
    EXPECT_STREQ(stopReasonName(StopReason::Steps), "steps");
    EXPECT_STREQ(stopReasonName(StopReason::Tolerance), "tolerance");
    EXPECT_STREQ(stopReasonName(StopReason::NoProgress), "no progress");
    EXPECT_STREQ(stopReasonName(StopReason::NotFinite), "not finite");
}

// Every method on every problem: the known minimum within a bounded number of
// iterations, the energy non-increasing, the reported point the one returned.
TEST(Optimize, EachMethodReachesTheKnownMinimum) {
    // Declared outside the table because the quadratic problem's lambda captures it by reference.
    const IllConditionedQuadratic quadratic;
    struct Problem {
        const char* name;
        EnergyFunction f;
        std::vector<double> start, minimum;
        int iterations[3];  // at most, per method in kMethods' order
        double maxDisplacement;
    };
    const Problem problems[] = {
        {"Rosenbrock, 2 variables", [](const double* x, double* g) { return rosenbrock(x, g, 2); },
         rosenbrockStart(2), std::vector<double>(2, 1.0), {60, 20000, 60}, 0.3},
        {"Rosenbrock, 102 variables", [](const double* x, double* g) { return rosenbrock(x, g, 102); },
         rosenbrockStart(102), std::vector<double>(102, 1.0), {60, 20000, 60}, 0.3},
        {"quadratic, condition 1e4", [&](const double* x, double* g) { return quadratic(x, g); },
         std::vector<double>(IllConditionedQuadratic::n, 0.0), quadratic.centre, {1000, 80000, 1500}, 0.3},
        // Uncapped, the first full step overshoots the narrow well onto the flat
        // ground around it, higher than the start.
        {"narrow Gaussian well", gaussianWell, std::vector<double>(6, 0.3), std::vector<double>(6, 0.0),
         {30, 100, 30}, 0.0},
    };
    for (const Problem& p : problems) {
        for (std::size_t method = 0; method < std::size(kMethods); ++method) {
            const Method& m = kMethods[method];
            SCOPED_TRACE(std::string(p.name) + ", " + m.name);
            std::vector<double> energies;
            long lastEvaluations = 0;
            MinimizeOptions options;
            // The iteration limit is far above every per-method bound, so only the force tolerance
            // can end the run, as the Tolerance check then requires.
            options.maxIterations = 1000000;
            options.rmsForceTolerance = 1e-6;
            options.maxDisplacement = p.maxDisplacement;
            options.onIteration = [&](const IterationInfo& info) {
                // Iterations must be numbered 1, 2, 3 without gaps, and each must cost at least
                // one new evaluation; returning true lets the minimiser go on.
                EXPECT_EQ(info.iteration, static_cast<int>(energies.size()) + 1);
                EXPECT_GT(info.evaluations, lastEvaluations);
                lastEvaluations = info.evaluations;
                energies.push_back(info.energy);
                return true;
            };
            std::vector<double> x = p.start;
            // Taken before minimising because x is overwritten in place.
            const double startEnergy = energyAt(p.f, x);
            const MinimizeResult r = m.minimize(p.f, x, options);
            EXPECT_EQ(r.reason, StopReason::Tolerance);
            EXPECT_LE(r.rmsForce, 1e-6);
            EXPECT_LE(r.iterations, p.iterations[method]);
            EXPECT_LE(largestDeviation(x, p.minimum), 1e-5);
            EXPECT_LE(r.energy, 1e-10);
            // Exact equality: the reported energy must be that of the returned coordinates, not of
            // another trial point.
            EXPECT_EQ(energyAt(p.f, x), r.energy);
            ASSERT_EQ(energies.size(), static_cast<std::size_t>(r.iterations));
            EXPECT_EQ(lastEvaluations, r.evaluations);
            // The first accepted point may not lie above the start, and no later one above its
            // predecessor.
            EXPECT_LE(energies.front(), startEnergy);
            for (std::size_t i = 1; i < energies.size(); ++i) ASSERT_LE(energies[i], energies[i - 1]) << i;
        }
    }
}

TEST(Optimize, LBFGSNeedsFarFewerEvaluationsThanSteepestDescent) {
    const IllConditionedQuadratic quadratic;
    // Both runs start at the origin of the condition-1e4 quadratic with the default displacement
    // cap; L-BFGS must need fewer than a twentieth of the evaluations steepest descent needs.
    const EnergyFunction f = [&](const double* x, double* g) { return quadratic(x, g); };
    MinimizeOptions options;
    options.maxIterations = 1000000;
    options.rmsForceTolerance = 1e-6;
    std::vector<double> x(IllConditionedQuadratic::n, 0.0), y = x;
    const MinimizeResult lbfgs = minimizeLBFGS(f, x, options);
    const MinimizeResult sd = minimizeSteepestDescent(f, y, options);
    ASSERT_EQ(lbfgs.reason, StopReason::Tolerance);
    ASSERT_EQ(sd.reason, StopReason::Tolerance);
    EXPECT_LT(20 * lbfgs.evaluations, sd.evaluations);
}

// On a smooth, well-scaled problem the first trial step of L-BFGS is almost
// always accepted.
TEST(Optimize, LBFGSTakesAboutOneEvaluationPerIteration) {
    const Bowl bowl(300);
    MinimizeOptions options;
    options.rmsForceTolerance = 1e-8;
    std::vector<double> x(300, 0.0);
    const MinimizeResult r = minimizeLBFGS([&](const double* x, double* g) { return bowl(x, g); }, x, options);
    ASSERT_EQ(r.reason, StopReason::Tolerance);
    // At most 30 iterations; with the bound below, 30 iterations allow at most 34 evaluations
    // after the start, since 1.15·30 = 34.5.
    EXPECT_LE(r.iterations, 30);
    EXPECT_LE(largestDeviation(x, bowl.centre), 1e-8);
    // The start's evaluation aside.
    EXPECT_LE(static_cast<double>(r.evaluations - 1), 1.15 * r.iterations);
}

TEST(Optimize, ConvergedStartDoesNoIteration) {
    const Bowl bowl(9);
    const EnergyFunction f = [&](const double* x, double* g) { return bowl(x, g); };
    std::vector<double> start = bowl.centre;
    // Index 4 is the second coordinate of atom 1 when atoms are consecutive triples from 0, hence
    // maxForceAtom 1; every other coordinate sits exactly at centre, where k d + d^3 is zero.
    start[4] += 1e-7;  // forces of about 2e-7 on atom 1
    for (const Method& m : kMethods) {
        for (const bool byRms : {true, false}) {
            SCOPED_TRACE(std::string(m.name) + (byRms ? ", rms tolerance" : ", max tolerance"));
            // The conditional picks which tolerance member gets 1e-6; the other keeps its default,
            // and each kind alone must recognise the start as converged.
            MinimizeOptions options;
            (byRms ? options.rmsForceTolerance : options.maxForceTolerance) = 1e-6;
            // Any callback call fails the test, so convergence must be decided from the single
            // evaluation of the start.
            options.onIteration = [](const IterationInfo&) {
                ADD_FAILURE() << "an iteration was done";
                return true;
            };
            std::vector<double> x = start;
            const MinimizeResult r = m.minimize(f, x, options);
            EXPECT_EQ(r.reason, StopReason::Tolerance);
            EXPECT_EQ(r.iterations, 0);
            EXPECT_EQ(r.evaluations, 1);
            EXPECT_EQ(r.maxForceAtom, 1);
            EXPECT_GT(r.maxForce, 0.0);
            EXPECT_EQ(x, start);
        }
    }
}

// A function undefined beyond a radius: the steps that leave it are shortened.
TEST(Optimize, NonFiniteTrialsAreShortened) {
    for (const Method& m : kMethods) {
        SCOPED_TRACE(m.name);
        long nonFinite = 0;
        const EnergyFunction f = [&](const double* x, double* g) {
            double r2 = 0.0;
            for (int i = 0; i < 6; ++i) r2 += x[i] * x[i];
            // Outside the ball of radius 2 the gradient is left unwritten and NaN returned; each
            // such evaluation is counted.
            if (r2 > 4.0) {
                ++nonFinite;
                return std::numeric_limits<double>::quiet_NaN();
            }
            for (int i = 0; i < 6; ++i) g[i] = 100.0 * (i + 1) * x[i];
            double e = 0.0;
            for (int i = 0; i < 6; ++i) e += 50.0 * (i + 1) * x[i] * x[i];
            return e;
        };
        MinimizeOptions options;
        options.maxDisplacement = 5.0;
        options.rmsForceTolerance = 1e-8;
        // r2 = 6·0.16 = 0.96, inside the ball; with stiffnesses from 100 to 600 and a cap of 5,
        // trial steps can land outside, which nonFinite > 0 confirms.
        std::vector<double> x = {0.4, -0.4, 0.4, -0.4, 0.4, -0.4};
        const MinimizeResult r = m.minimize(f, x, options);
        EXPECT_EQ(r.reason, StopReason::Tolerance);
        EXPECT_GT(nonFinite, 0) << "no trial left the region";
        EXPECT_LE(largestDeviation(x, std::vector<double>(6, 0.0)), 1e-9);
    }
}

// Functions no minimiser can get anywhere with: the start comes back untouched.
TEST(Optimize, HopelessFunctionsStopWithTheStartKept) {
    const std::vector<double> start = {0.5, -0.25, 1.0, 2.0, 0.0, -1.0};
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Captures start by value and needs exact equality, so even the smallest move counts as
    // leaving the start.
    auto isStart = [start](const double* x) { return std::equal(start.begin(), start.end(), x); };
    struct Case {
        const char* name;
        EnergyFunction f;
        StopReason reason;
        bool finiteStart;
    } const cases[] = {
        {"energy NaN everywhere",
         [&](const double* x, double* g) {
             // The gradient is zeroed but the energy is NaN even at the start, hence finiteStart
             // false.
             std::fill(g, g + 6, 0.0);
             (void)x;
             return nan;
         },
         StopReason::NotFinite, false},
        {"energy infinite away from the start",
         [&](const double* x, double* g) {
             for (int i = 0; i < 6; ++i) g[i] = 2.0 * x[i];
             // Finite only at the exact start, so every trial away from it fails.
             return isStart(x) ? 1.0 : std::numeric_limits<double>::infinity();
         },
         StopReason::NotFinite, true},
        {"gradient NaN away from the start",
         [&](const double* x, double* g) {
             // The energy is a constant 1, and the gradient is NaN everywhere except at the start.
             for (int i = 0; i < 6; ++i) g[i] = isStart(x) ? 2.0 * x[i] : nan;
             return 1.0;
         },
         StopReason::NotFinite, true},
        {"gradient pointing uphill",
         [&](const double* x, double* g) {
             double e = 0.0;
             for (int i = 0; i < 6; ++i) {
                 e += x[i] * x[i];
                 // The gradient has the wrong sign: moving along -g = 2x climbs the bowl x·x, so
                 // no trial lowers the energy and NoProgress is expected.
                 g[i] = -2.0 * x[i];
             }
             return e;
         },
         StopReason::NoProgress, true},
    };
    for (const Case& c : cases) {
        for (const Method& m : kMethods) {
            SCOPED_TRACE(std::string(c.name) + ", " + m.name);
            std::vector<double> x = start;
            // Default options; no case may complete a single iteration.
            const MinimizeResult r = m.minimize(c.f, x, MinimizeOptions{});
            EXPECT_EQ(r.reason, c.reason);
            EXPECT_EQ(r.iterations, 0);
            EXPECT_EQ(x, start);
            EXPECT_EQ(std::isfinite(r.energy), c.finiteStart);
            // The start and one line search: retrying along the same direction is futile.
            EXPECT_LE(r.evaluations, 31);
        }
    }
}

// Each accepted point is found among the evaluated ones by its energy, so the step
// is checked independently of the minimiser's own report: no atom moves farther
// than the cap, the energy falls enough for the step (sufficient decrease), and
// for the methods with a Wolfe line search the slope flattens enough unless the
// cap cut the step short.
TEST(Optimize, EveryStepMeetsTheLineSearchConditionsAndTheCap) {
    const double cap = 0.05;
    const double curvature[] = {0.9, -1.0, 0.1};  // per method in kMethods' order; -1: none
    for (std::size_t method = 0; method < std::size(kMethods); ++method) {
        const Method& m = kMethods[method];
        SCOPED_TRACE(m.name);
        struct Evaluated {
            double energy;
            std::vector<double> x, g;
        };
        std::vector<Evaluated> evaluated;
        const EnergyFunction f = [&](const double* x, double* g) {
            const double e = rosenbrock(x, g, 102);
            evaluated.push_back({e, std::vector<double>(x, x + 102), std::vector<double>(g, g + 102)});
            return e;
        };
        double longest = 0.0;
        std::size_t previous = 0;  // the start is evaluated first
        MinimizeOptions options;
        options.maxIterations = 200;
        // Short of the rounding noise, where no line search can promise anything.
        options.rmsForceTolerance = 1e-6;
        options.maxDisplacement = cap;
        options.onIteration = [&](const IterationInfo& info) {
            // Searching from the newest evaluation backward picks the latest point with that
            // energy, the one just accepted should two trials share an energy.
            auto it = std::find_if(evaluated.rbegin(), evaluated.rend(),
                                   [&](const Evaluated& e) { return e.energy == info.energy; });
            EXPECT_NE(it, evaluated.rend());
            // Without a match there is no point to measure from, so returning false ends the run.
            if (it == evaluated.rend()) return false;
            const Evaluated& from = evaluated[previous];
            const Evaluated& to = *it;
            double step = 0.0, slopeFrom = 0.0, slopeTo = 0.0;
            // The 102 coordinates form 34 atoms of three; step is the largest per-atom move, and
            // slopeFrom and slopeTo are g·s at both ends of the whole step s.
            for (std::size_t a = 0; a < 34; ++a) {
                double d2 = 0.0;
                for (std::size_t k = 3 * a; k < 3 * a + 3; ++k) {
                    const double s = to.x[k] - from.x[k];
                    d2 += s * s;
                    slopeFrom += from.g[k] * s;
                    slopeTo += to.g[k] * s;
                }
                step = std::max(step, std::sqrt(d2));
            }
            EXPECT_LE(step, cap * (1.0 + 1e-12)) << "iteration " << info.iteration;
            EXPECT_NEAR(info.stepLength, step, 1e-12) << "iteration " << info.iteration;
            // Sufficient decrease with c1 = 1e-4: for example, a slope of -10 along the step
            // requires a drop of at least 1e-3.
            EXPECT_LE(to.energy, from.energy + 1e-4 * slopeFrom) << "iteration " << info.iteration;
            // The curvature bound applies only to L-BFGS (0.9) and conjugate gradient (0.1), and
            // only when the step ended strictly inside the cap, since a capped step stops before
            // the slope can flatten.
            if (curvature[method] > 0.0 && step < cap * (1.0 - 1e-12)) {
                EXPECT_LE(std::abs(slopeTo), curvature[method] * std::abs(slopeFrom)) << "iteration " << info.iteration;
            }
            longest = std::max(longest, step);
            // Converts the reverse iterator to a forward index: at rbegin() this gives size() - 1,
            // the newest evaluation.
            previous = static_cast<std::size_t>(evaluated.rend() - it) - 1;
            return true;
        };
        std::vector<double> x = rosenbrockStart(102);
        m.minimize(f, x, options);
        // At least one step must reach the cap, or the capped branch was never exercised.
        EXPECT_GE(longest, 0.999 * cap) << "the cap never mattered";
    }
}

TEST(Optimize, IterationLimitsAndUserStops) {
    const EnergyFunction f = [](const double* x, double* g) { return rosenbrock(x, g, 102); };
    struct Case {
        const char* name;
        int maxIterations;
        int stopAt;  // onIteration returns false there (0: never)
        int iterations;
    } const cases[] = {
        {"limit of 5", 5, 0, 5},
        {"stopped at 3", 100, 3, 3},
        {"stopped at 1", 100, 1, 1},
        {"no iterations allowed", 0, 0, 0},
    };
    for (const Case& c : cases) {
        for (const Method& m : kMethods) {
            SCOPED_TRACE(std::string(c.name) + ", " + m.name);
            double lastEnergy = std::numeric_limits<double>::quiet_NaN();
            MinimizeOptions options;
            options.maxIterations = c.maxIterations;
            // A tolerance of 1e-12 is out of reach in so few iterations, so each run ends by its
            // limit or by the callback.
            options.rmsForceTolerance = 1e-12;
            options.onIteration = [&](const IterationInfo& info) {
                lastEnergy = info.energy;
                // Returns false exactly at iteration stopAt; stopAt 0 never matches because
                // iterations are numbered from 1.
                return info.iteration != c.stopAt;
            };
            std::vector<double> x = rosenbrockStart(102);
            const MinimizeResult r = m.minimize(f, x, options);
            // The iteration limit and a callback stop both report Steps, and the iteration at
            // which the callback stopped counts as done.
            EXPECT_EQ(r.reason, StopReason::Steps);
            EXPECT_EQ(r.iterations, c.iterations);
            if (c.iterations > 0) {
                EXPECT_EQ(r.energy, lastEnergy);
                EXPECT_EQ(energyAt(f, x), r.energy);
            } else {
                // With no iteration allowed, the coordinates must come back exactly as given.
                EXPECT_EQ(x, rosenbrockStart(102));
            }
        }
    }
}

TEST(Optimize, LBFGSRelaxesALennardJonesClusterToItsIcosahedron) {
    const EnergyFunction f = ljCluster();
    const std::vector<double> start = perturbedIcosahedron();
    // The analytic gradient of the test's own function, against central differences.
    std::vector<double> g(start.size());
    f(start.data(), g.data());
    for (std::size_t i = 0; i < start.size(); ++i) {
        const double h = 1e-6;
        std::vector<double> plus = start, minus = start;
        plus[i] += h;
        minus[i] -= h;
        // Central difference with h = 1e-6; the tolerance grows with the component, e.g. 1e-5 for
        // a zero component and 1e-4 for one of 9.
        ASSERT_NEAR(g[i], (f(plus.data(), nullptr) - f(minus.data(), nullptr)) / (2.0 * h), 1e-5 * (1 + std::abs(g[i])));
    }
    MinimizeOptions options;
    options.rmsForceTolerance = 1e-5;
    std::vector<double> x = start;
    const MinimizeResult r = minimizeLBFGS(f, x, options);
    EXPECT_EQ(r.reason, StopReason::Tolerance);
    EXPECT_LT(r.rmsForce, 1e-4);
    EXPECT_LE(r.iterations, 100);
    // The global minimum of 13 Lennard-Jones atoms.
    EXPECT_NEAR(r.energy, -44.326801, 1e-6);
    // Deterministic: the same start gives the same bits.
    std::vector<double> again = start;
    // A second run from a fresh copy must reproduce the coordinates exactly and use the same
    // number of evaluations, so the test fails if results depend on anything left over from the
    // first run.
    const MinimizeResult r2 = minimizeLBFGS(f, again, options);
    EXPECT_EQ(again, x);
    EXPECT_EQ(r2.evaluations, r.evaluations);
}

}  // namespace
