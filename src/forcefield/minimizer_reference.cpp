/*
 * Evaluates the minimised function directly from MinimizerTerms, using the shared helpers in their
 * plainest form. Bonds and angles come first, then torsions group by group, then listed pairs,
 * then every run pair. Each run pair's coefficients are rebuilt from its two atoms by fullPair,
 * with the real dielectric. Energy may be taken at a displaced point. The gradient is always
 * overwritten from zero before any term adds to it.
 */
#include "forcefield/minimizer_reference.h"

#include <algorithm>
#include <vector>

namespace protmin {

namespace {

// A run pairs atom1 with each atom from first to last inclusive: first = 5 and last = 7 visit
// atoms 5, 6 and 7. The coefficients are recomputed for every pair, and nothing is cached.
template <class PairVisit>
void forEachRunPair(const MinimizerTerms& terms, PairVisit visit) {
    for (const PairRun& run : terms.pairRuns)
        for (int j = run.first; j <= run.last; ++j) {
            const VanDerT c = fullPair(terms.atomList[run.atom1], terms.atomList[j], terms.pairDielectric);
            visit(c.A + c.extraA, c.B + c.extraB, c.elec, run.atom1, j);
        }
}

}  // namespace

double referenceEnergy(const MinimizerTerms& terms, const double* base, const double* along, double step) {
    std::vector<double> trial;
    const double* x = base;
    // The displaced point is materialised once so that all terms read the same trial coordinates.
    if (along != nullptr) {
        trial.resize(3 * static_cast<std::size_t>(terms.numAtoms));
        for (std::size_t k = 0; k < trial.size(); ++k) trial[k] = base[k] + step * along[k];
        x = trial.data();
    }
    double energy = 0.0;
    addBondAngleEnergy(terms, x, energy);
    // Consecutive entries with the same four atoms form one torsion. Its geometry is built once
    // and all its Fourier terms are added against it.
    for (std::size_t k = 0; k < terms.dihedralList.size();) {
        const std::size_t end = sameTorsionEnd(terms.dihedralList, k);
        addTorsionEnergy(terms.dihedralList, k, end, torsionGeometry(x, terms.dihedralList[k]), energy);
        k = end;
    }
    addListedPairEnergy(terms, x, energy);
    forEachRunPair(terms, [&](double A, double B, double elec, int i, int j) { energy += pairEnergy(A, B, elec, x, i, j); });
    return energy;
}

void referenceGradient(const MinimizerTerms& terms, const double* x, double* g) {
    // g is cleared first because every helper below only adds into it.
    std::fill(g, g + 3 * static_cast<std::size_t>(terms.numAtoms), 0.0);
    addBondAngleGradient(terms, x, g);
    const std::vector<dihedralT>& list = terms.dihedralList;
    for (std::size_t k = 0; k < list.size();) {
        const std::size_t end = sameTorsionEnd(list, k);
        const TorsionGeometry t = torsionGeometry(x, list[k]);
        const double psi = t.psi();
        addTorsionGradient(list, k, end, t, g, [&](std::size_t term) { return torsionSlope(list[term], t, psi); });
        k = end;
    }
    addListedPairGradient(terms, x, g);
    forEachRunPair(terms, [&](double A, double B, double elec, int i, int j) { addPairGradient(A, B, elec, x, i, j, g); });
}

}  // namespace protmin
