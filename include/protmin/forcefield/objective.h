// The reported energy (the TOTAL of the energy report: bonds, angles, torsions
// with their 1-4 pairs, impropers in the amber94 atom order, non-bonded pairs with
// 1/r electrostatics) as a function of the coordinates, with its analytic
// gradient, for minimisers other than amberFF_minimizer's own, which minimises a
// different function. Its parts and the shape it shares with the classic
// objective: evaluation.h.
//
// Where a term has no defined gradient it adds nothing to the gradient (its
// energy is still counted): a bond of zero length, a straight angle (or an arm of
// zero length), a torsion or improper whose normals' length product is below
// 1e-8 (three of its atoms in a line), a pair at zero distance. Planar torsions are
// regular: the gradient is that of the signed torsion angle.
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

#include "protmin/forcefield/energy.h"
#include "protmin/forcefield/evaluation.h"
#include "protmin/forcefield/pair_classes.h"
#include "protmin/io/pdb.h"
#include "protmin/topology/terms.h"

namespace protmin {

class KernelPairs;
class CutoffPairs;

class ForceFieldObjective {
public:
    // Copies what it needs from the prepared structure (terms with parameters; the
    // non-bonded runs and class tables); keeps no reference to them.
    ForceFieldObjective(const pdb& structure, const TermLists& lists, double dielectric,
                        Dielectric model = Dielectric::Constant);
    std::size_t size() const;  // 3 * atoms
    // Energy (kcal/mol) at x (x0 y0 z0 x1 ...; angstrom); when gradient is not null,
    // dE/dx (kcal/mol/A) is written there (overwritten, not added). Fast path:
    // threads and kernels; the same bits for any thread count. Safe to call from
    // several threads at once (its scratch is its own per call) when the extra
    // parts are.
    double evaluate(const double* x, double* gradient) const;
    // The plain term-by-term, pair-by-pair evaluation: the oracle of the fast path.
    double referenceEvaluate(const double* x, double* gradient) const;

    // Adds a term to the function: both evaluations then include it, after the
    // bonded and pair parts, parts in the order added.
    void addPart(EnergyPart part);
    const std::vector<EnergyPart>& extraParts() const { return parts; }

    // Pairs the kernels evaluate (the rest go one by one with the bonded terms).
    std::size_t kernelPairs() const;

    // From now on the kernel pairs count only within `radius` (A), in the form of
    // forcefield/cutoff_pairs.h (switched vdW and Coulomb force),
    // through cluster-pair lists; 0 restores all pairs. The pairs the kernels do
    // not take (1-4 pairs, lists without a class table) stay whole.
    void setCutoff(double radius);
    double cutoff() const;  // 0: all pairs
    // The non-bonded pairs' energy at x in two parts (1-4 pairs of the list
    // included, torsions' 1-4 pairs not), as the function counts them.
    void pairTerms(const double* x, double& vdw, double& elec) const;

    // Tables, public like the minimizer's; indices are 0-based atoms.
    struct Bond {
        int i = 0, j = 0;
        double kb = 0.0, r0 = 0.0;
    };
    struct Angle {
        int i = 0, vertex = 0, k = 0;
        double kTheta = 0.0, theta0 = 0.0;  // theta0 in radians
    };
    // One torsion or improper: the Fourier terms terms[first .. first + count - 1],
    // each k (1 + cos(n phi - gamma)).
    struct Torsion {
        int atom[4] = {0, 0, 0, 0};
        std::size_t first = 0, count = 0;
    };
    struct Fourier {
        double k = 0.0, n = 0.0, gamma = 0.0;  // kcal/mol, periodicity, radians
    };
    // A torsion's 1-4 pair: vdW halved, electrostatics (qq / r) divided by 1.2.
    struct Pair14 {
        int i = 0, l = 0;
        double A = 0.0, B = 0.0, qq = 0.0;  // qq = 332 q_i q_l
    };
    // Non-bonded pairs (atom1, first..last) the kernels do not take: marked 1-4
    // pairs of the list, or a list without a class table (constant A, B).
    struct LooseRun {
        int atom1 = 0, first = 0, last = 0;
        bool is14 = false, byClass = false;
        double A = 0.0, B = 0.0;
    };
    void looseCoefficients(const LooseRun& run, int j, double& a, double& b, double& qq) const;

    int atoms = 0;
    double dielectric = 1.0;  // as the report takes it (through a float)
    Dielectric model = Dielectric::Constant;  // DistanceDependent: q q / (4 r^2), the dielectric unused
    std::vector<double> charge;
    std::vector<Bond> bonds;
    std::vector<Angle> angles;
    std::vector<Torsion> torsions, impropers;
    std::vector<Fourier> fourier;
    std::vector<Pair14> pairs14;
    std::vector<LooseRun> looseRuns;
    // Runs of full pairs with class coefficients: the kernels'.
    std::vector<PairRun> kernelRuns;
    // The report's class table (classOf -1: an atom the list's table does not cover).
    PairClassTable classTable;

private:
    // The kernel runs' evaluation, built once (copies share it).
    std::shared_ptr<const KernelPairs> pairs;
    std::shared_ptr<const CutoffPairs> cutoffPairs;  // null: all pairs
    std::vector<EnergyPart> parts;
    std::vector<double> phaseCache;  // per Fourier term as constructed: gamma, cos gamma, sin gamma
    // The bonded part, gradient added into g when not null; fast: torsions without
    // trigonometric calls (the evaluation), else term by term as written (the oracle).
    double bondedTerms(const double* x, double* g, bool fast) const;
};

}  // namespace protmin
