#include "protmin/forcefield/minimizer_fast.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <memory>

#include "protmin/core/constants.h"
#include "forcefield/kernel_pairs.h"

namespace protmin {

namespace {

// cos and sin of a torsion term's phase, so that its energy and slope need no
// trigonometric call. With psi the angle between the normals, the reference takes
// cos(n phi - gamma) with phi = psi, or TWO_PI - psi when reflected; both are
// cos(n psi - g) with g = gamma, or n TWO_PI - gamma.
struct TorsionPhase {
    double multiplicity = -1.0, gamma = 0.0;  // what the entry was made for
    bool integral = false;                    // n in 0..kMaxHarmonic: the recurrence applies
    double c[2] = {0, 0}, s[2] = {0, 0};      // cos g, sin g; [0] plain, [1] reflected
};
constexpr int kMaxHarmonic = 6;

point_3d at(const double* x, int atom) { return {x[3 * atom], x[3 * atom + 1], x[3 * atom + 2]}; }

bool sameBits(double a, double b) { return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b); }

// Terms may be added or changed between evaluations: entries are remade where the
// term no longer matches.
void refreshPhases(const std::vector<dihedralT>& list, std::vector<TorsionPhase>& phases) {
    phases.resize(list.size());
    for (std::size_t k = 0; k < list.size(); ++k) {
        const dihedralT& d = list[k];
        TorsionPhase& t = phases[k];
        if (sameBits(t.multiplicity, d.multiplicity) && sameBits(t.gamma, d.gamma)) continue;
        t.multiplicity = d.multiplicity;
        t.gamma = d.gamma;
        t.integral = d.multiplicity >= 0.0 && d.multiplicity <= kMaxHarmonic && d.multiplicity == std::floor(d.multiplicity);
        const double g[2] = {d.gamma, d.multiplicity * TWO_PI - d.gamma};
        for (int r = 0; r < 2; ++r) {
            t.c[r] = std::cos(g[r]);
            t.s[r] = std::sin(g[r]);
        }
    }
}

// cos(n psi) and sin(n psi), n = 0 .. kMaxHarmonic, from cos psi and sin psi: all
// of them once per torsion, in the order of steps a loop of n would take (the same
// bits), rather than a loop per term whose length changes from term to term.
struct Harmonics {
    double c[kMaxHarmonic + 1], s[kMaxHarmonic + 1];
    Harmonics(double c1, double s1) {
        c[0] = 1.0, s[0] = 0.0;
        for (int k = 0; k < kMaxHarmonic; ++k) {
            c[k + 1] = c[k] * c1 - s[k] * s1;
            s[k + 1] = s[k] * c1 + c[k] * s1;
        }
    }
};

// The recurrence serves a torsion when all its terms are integral and its normals
// are not degenerate (where the angle floors their length product).
bool recurrenceServes(const std::vector<TorsionPhase>& phases, std::size_t begin, std::size_t end, double lengths) {
    if (lengths < TORSION_NORMAL_FLOOR) return false;
    for (std::size_t k = begin; k < end; ++k)
        if (!phases[k].integral) return false;
    return true;
}

}  // namespace

struct FastEvaluation::Scratch {
    std::unique_ptr<KernelPairs> pairs;
    KernelPairs::Scratch pairScratch;
    std::vector<TorsionPhase> phases;  // brought up to date before each evaluation
    std::vector<double> trial;         // a trial step's coordinates for the bonded terms
};

FastEvaluation::FastEvaluation(const MinimizerTerms& t) : terms(t), scratch(std::make_unique<Scratch>()) {
    const std::vector<atomT>& atoms = terms.atomList;
    PairClassTable table = buildPairClassTable(
        terms.numAtoms,
        [&](int i) { return PairClassKey{keyBits(atoms[i].radius), keyBits(atoms[i].epsilon), keyBits(atoms[i].heavy)}; },
        [&](int a, int b, double& A, double& B) {
            const VanDerT v = fullPair(atoms[a], atoms[b], 1.0);
            A = v.A + v.extraA;
            B = v.B + v.extraB;
        });
    std::vector<double> charge(static_cast<std::size_t>(terms.numAtoms));
    for (int i = 0; i < terms.numAtoms; ++i) charge[i] = atoms[i].charge;
    Scratch& f = *scratch;
    // The runs lie within the atoms: flattening clipped them.
    f.pairs = std::make_unique<KernelPairs>(std::move(table), std::move(charge), terms.pairRuns,
                                            COULOMB / terms.pairDielectric, PairForm::InverseSquare);
    f.pairScratch = f.pairs->scratch();
}

const PairClassTable& FastEvaluation::pairTable() const { return scratch->pairs->classes(); }

FastEvaluation::~FastEvaluation() = default;

double FastEvaluation::bondedEnergy(const double* x) const {
    const std::vector<TorsionPhase>& phases = scratch->phases;
    double energy = 0.0;
    addBondAngleEnergy(terms, x, energy);
    const std::vector<dihedralT>& list = terms.dihedralList;
    for (std::size_t k = 0; k < list.size();) {
        const std::size_t end = sameTorsionEnd(list, k);
        const TorsionGeometry t = torsionGeometry(x, list[k]);
        const double n1 = length(t.m1), n2 = length(t.m2);
        if (!recurrenceServes(phases, k, end, n1 * n2)) {
            addTorsionEnergy(list, k, end, t, energy);
            k = end;
            continue;
        }
        const double cosPsi = std::clamp(dot(t.m1, t.m2) / (n1 * n2), -1.0, 1.0);
        const double sinPsi = std::min(1.0, length(cross(t.m1, t.m2)) / (n1 * n2));
        const int r = t.reflected ? 1 : 0;
        const Harmonics h(cosPsi, sinPsi);
        for (; k < end; ++k) {
            const dihedralT& d = list[k];
            const int n = static_cast<int>(d.multiplicity);
            energy += 0.5 * d.vn * (1.0 + h.c[n] * phases[k].c[r] + h.s[n] * phases[k].s[r]);
        }
    }
    addListedPairEnergy(terms, x, energy);
    return energy;
}

void FastEvaluation::bondedGradient(const double* x, double* g) const {
    const std::vector<TorsionPhase>& phases = scratch->phases;
    std::fill(g, g + 3 * static_cast<std::size_t>(terms.numAtoms), 0.0);
    addBondAngleGradient(terms, x, g);
    const std::vector<dihedralT>& list = terms.dihedralList;
    for (std::size_t k = 0; k < list.size();) {
        const std::size_t begin = k, end = sameTorsionEnd(list, k);
        k = end;
        const dihedralT& d = list[begin];
        TorsionGeometry t;  // torsionGeometry's, made here where the compiler sees it
        t.p1 = at(x, d.index1), t.p2 = at(x, d.index2), t.p3 = at(x, d.index3), t.p4 = at(x, d.index4);
        const point_3d a = t.p2 - t.p1, b = t.p3 - t.p2, c = t.p4 - t.p3;
        t.m1 = cross(a, b), t.m2 = cross(b, c);
        const double m11 = dot(t.m1, t.m1), m22 = dot(t.m2, t.m2), triple = dot(c, t.m1);
        t.reflected = triple < 0.0;
        const double n1 = std::sqrt(m11), n2 = std::sqrt(m22);
        if (!recurrenceServes(phases, begin, end, n1 * n2)) {
            const double psi = t.psi();
            addTorsionGradient(list, begin, end, t, g, [&](std::size_t term) { return torsionSlope(list[term], t, psi); });
            continue;
        }
        // The terms share the torsion's atoms: their slopes are summed and the
        // geometry's derivative applied once. m1 x m2 = (c . m1) b, so |m1||m2|
        // sin psi needs no cross product, and one division serves every quotient.
        const double bb = dot(b, b), bl = std::sqrt(bb);
        const double sinScaled = std::fabs(triple) * bl;  // |m1| |m2| sin psi
        if (sinScaled < TORSION_NORMAL_FLOOR) continue;
        const double lengths = n1 * n2, m12 = dot(t.m1, t.m2);
        const double inverse = 1.0 / (m11 * m22 * bb);
        const double perLengths = lengths * bb * inverse;  // 1 / (|m1| |m2|)
        const double cosPsi = std::clamp(m12 * perLengths, -1.0, 1.0);
        const double sinPsi = std::min(1.0, sinScaled * perLengths);
        const int r = t.reflected ? 1 : 0;
        const Harmonics h(cosPsi, sinPsi);
        double slope = 0.0;  // dE/dpsi, -n vn/2 sin(n psi - g) summed
        for (std::size_t term = begin; term < end; ++term) {
            const dihedralT& e = list[term];
            const int n = static_cast<int>(e.multiplicity);
            slope -= 0.5 * e.vn * e.multiplicity * (h.s[n] * phases[term].c[r] - h.c[n] * phases[term].s[r]);
        }
        // Through the signed angle phi (psi, or 2 pi - psi when reflected), whose
        // gradient needs no cross products: dphi/dp1 = -|b| / |m1|^2 m1,
        // dphi/dp4 = |b| / |m2|^2 m2, the middle atoms from the arms' projections
        // on b.
        const double slopePhi = t.reflected ? -slope : slope;
        const point_3d g1 = t.m1 * (slopePhi * bl * m22 * bb * inverse);  // -dE/dp1
        const point_3d g4 = t.m2 * (slopePhi * bl * m11 * bb * inverse);  // dE/dp4
        const double perBB = m11 * m22 * inverse;
        const double ab = dot(a, b) * perBB, cb = dot(c, b) * perBB;
        addTo(g, d.index1, g1 * -1.0);
        addTo(g, d.index2, g1 + g1 * ab + g4 * cb);
        addTo(g, d.index3, g4 * -cb - g1 * ab - g4);
        addTo(g, d.index4, g4);
    }
    // addListedPairGradient's pairs with 1/r^2 taken at once (no square root).
    for (const VanDerT& v : terms.vanDerList) {
        const point_3d d = at(x, v.index2) - at(x, v.index1);
        const double r2 = dot(d, d);
        if (r2 == 0.0) continue;
        const double w2 = 1.0 / r2;
        const double w4 = w2 * w2;
        const double w8 = w4 * w4;
        const double f = -12.0 * (v.A + v.extraA) * (w8 * w4 * w2) + 6.0 * (v.B + v.extraB) * w8 - 2.0 * v.elec * w4;
        addTo(g, v.index1, d * -f);
        addTo(g, v.index2, d * f);
    }
}

double FastEvaluation::withPairs(const double* base, const double* along, double step, double* gradient,
                                 const std::function<double()>& bonded) const {
    Scratch& f = *scratch;
    refreshPhases(terms.dihedralList, f.phases);
    return f.pairs->evaluate(f.pairScratch, base, along, step, gradient, bonded);
}

double FastEvaluation::energy(const double* base, const double* along, double step) const {
    if (along == nullptr) return withPairs(base, nullptr, 0.0, nullptr, [this, base] { return bondedEnergy(base); });
    return withPairs(base, along, step, nullptr, [this, base, along, step] {
        std::vector<double>& trial = scratch->trial;
        trial.resize(3 * static_cast<std::size_t>(terms.numAtoms));
        for (std::size_t k = 0; k < trial.size(); ++k) trial[k] = base[k] + step * along[k];
        return bondedEnergy(trial.data());
    });
}

void FastEvaluation::gradient(const double* x, double* g) const {
    withPairs(x, nullptr, 0.0, g, [this, x, g] {
        bondedGradient(x, g);
        return 0.0;
    });
}

double FastEvaluation::energyGradient(const double* x, double* g) const {
    return withPairs(x, nullptr, 0.0, g, [this, x, g] {
        if (g != nullptr) bondedGradient(x, g);
        return bondedEnergy(x);
    });
}

}  // namespace protmin
