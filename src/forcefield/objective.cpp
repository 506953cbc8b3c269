#include "protmin/forcefield/objective.h"

#include <algorithm>
#include <cmath>

#include "protmin/forcefield/energy.h"
#include "protmin/core/geometry.h"
#include "kernels/pairkernel.h"
#include "kernels/pairplan.h"

namespace protmin {

struct ForceFieldObjective::PairSetup {
    PairPlan plan;
    PairTable table;
};

namespace {


point_3d at(const double* x, int atom) { return {x[3 * atom], x[3 * atom + 1], x[3 * atom + 2]}; }

void addTo(double* g, int atom, const point_3d& v) {
    g[3 * atom] += v.x;
    g[3 * atom + 1] += v.y;
    g[3 * atom + 2] += v.z;
}

// Energy and (dE/dr) / r of a 12-6 pair with electrostatics qq / r; the
// electrostatic part drops out at zero distance, as in the report.
double pairTerm(double A, double B, double qq, double s, double& f) {
    f = 0.0;
    if (s == 0.0) return 0.0;
    const double s6 = s * s * s;
    const double r = std::sqrt(s);
    const double vdw = A / (s6 * s6) - B / s6;
    const double elec = qq / r;
    f = (-12.0 * A / (s6 * s6) + 6.0 * B / s6 - elec) / s;
    return vdw + elec;
}

// The pair's energy; with g, its gradient added (pairs at zero distance add none).
double pair(const double* x, int i, int j, double A, double B, double qq, double* g) {
    const point_3d d = at(x, j) - at(x, i);
    double f = 0.0;
    const double e = pairTerm(A, B, qq, dot(d, d), f);
    if (g != nullptr && f != 0.0) {
        addTo(g, j, d * f);
        addTo(g, i, d * -f);
    }
    return e;
}

// Fourier terms of one torsion at the report's angle; with g, the gradient of the
// signed angle (regular at planarity) times dE/dphi.
double torsion(const double* x, const ForceFieldObjective::Torsion& t,
               const std::vector<ForceFieldObjective::Fourier>& fourier, double* g) {
    const point_3d p1 = at(x, t.atom[0]), p2 = at(x, t.atom[1]), p3 = at(x, t.atom[2]), p4 = at(x, t.atom[3]);
    bool reflected = false;
    const double phi = torsion_angle(p1, p2, p3, p4, reflected);
    double energy = 0.0, slope = 0.0;
    for (std::size_t k = t.first; k < t.first + t.count; ++k) {
        const ForceFieldObjective::Fourier& f = fourier[k];
        energy += f.k * (1.0 + std::cos(f.n * phi - f.gamma));
        slope -= f.k * f.n * std::sin(f.n * phi - f.gamma);
    }
    if (g == nullptr || slope == 0.0) return energy;
    const point_3d F = p1 - p2, G = p2 - p3, H = p4 - p3;
    const point_3d a = cross(F, G), b = cross(H, G);
    const double aa = dot(a, a), bb = dot(b, b);
    if (std::sqrt(aa) * std::sqrt(bb) < TORSION_NORMAL_FLOOR) return energy;
    const double gl = length(G);
    const point_3d ga = a * (slope * gl / aa);   // -dE/dp1
    const point_3d gb = b * (slope * gl / bb);   // dE/dp4
    const double fg = dot(F, G) / (gl * gl), hg = dot(H, G) / (gl * gl);
    addTo(g, t.atom[0], ga * -1.0);
    addTo(g, t.atom[1], ga + ga * fg - gb * hg);
    addTo(g, t.atom[2], gb * hg - ga * fg - gb);
    addTo(g, t.atom[3], gb);
    return energy;
}

}  // namespace

ForceFieldObjective::ForceFieldObjective(const pdb& structure, const TermLists& lists, double eps)
    : atoms(static_cast<int>(structure.atoms.size())),
      dielectric(static_cast<double>(static_cast<float>(eps))) {
    const auto index = [this](unsigned serial, int& out) {
        if (serial == 0 || serial > static_cast<unsigned>(atoms)) return false;
        out = static_cast<int>(serial) - 1;
        return true;
    };
    charge.resize(atoms);
    for (int i = 0; i < atoms; ++i) charge[i] = structure.atoms[i].charge;

    for (const protmin::Bond& b : lists.bonds) {
        Bond t;
        if (b.param == nullptr || !index(b.atom1, t.i) || !index(b.atom2, t.j)) continue;
        t.kb = b.param->kb;
        t.r0 = b.param->r0;
        bonds.push_back(t);
    }
    for (const protmin::Angle& a : lists.angles) {
        Angle t;
        if (a.param == nullptr || !index(a.atom1, t.i) || !index(a.atom2, t.vertex) || !index(a.atom3, t.k))
            continue;
        t.kTheta = a.param->kTheta;
        t.theta0 = a.param->theta0 * DEG_TO_RAD;
        angles.push_back(t);
    }
    for (const Dihedral& d : lists.dihedrals) {
        Torsion t;
        if (!index(d.atom1, t.atom[0]) || !index(d.atom2, t.atom[1]) || !index(d.atom3, t.atom[2]) ||
            !index(d.atom4, t.atom[3]))
            continue;
        if (d.param != nullptr) {
            t.first = fourier.size();
            t.count = std::min<std::size_t>(d.param->count, d.param->terms.size());
            for (std::size_t k = 0; k < t.count; ++k) {
                const TorsionParameter& p = d.param->terms[k];
                const double divisor = p.divisor != 0 ? static_cast<double>(p.divisor) : 1.0;
                fourier.push_back({p.barrier / divisor, std::fabs(static_cast<double>(p.periodicity)),
                                   p.phase * DEG_TO_RAD});
            }
            if (t.count > 0) torsions.push_back(t);
        }
        if (d.is14) {
            const pdbRecord& a1 = structure.atoms[t.atom[0]];
            const pdbRecord& a4 = structure.atoms[t.atom[3]];
            double A14 = 0.0, B14 = 0.0;
            lennardJonesCoefficients(a1, a4, A14, B14);
            pairs14.push_back({t.atom[0], t.atom[3], A14, B14, COULOMB * a4.charge * a1.charge});
        }
    }
    for (const IDihedral& d : lists.idihedrals) {
        unsigned order[4];
        if (!reportedImproperAtoms(structure, d, order)) continue;
        Torsion t;
        for (int k = 0; k < 4; ++k) t.atom[k] = static_cast<int>(order[k]) - 1;
        t.first = fourier.size();
        t.count = 1;
        fourier.push_back({d.param->barrier, std::fabs(static_cast<double>(d.param->periodicity)),
                           d.param->phase * DEG_TO_RAD});
        impropers.push_back(t);
    }

    // Non-bonded runs: pairs naming no atom are left out, as the report skips them.
    const NonBondList& nb = lists.nonbonds;
    const NonBondList::Coefficients& c = nb.coefficientTable();
    const bool byClass = nb.hasCoefficients();
    const bool kernels = byClass && c.classOf.size() >= static_cast<std::size_t>(atoms);
    if (byClass) {
        classes = static_cast<int>(c.classes);
        stride = classes <= 16 ? 16 : classes;  // the AVX-512 lookup wants 16
        A.assign(static_cast<std::size_t>(stride) * stride, 0.0);
        B.assign(A.size(), 0.0);
        for (int a = 0; a < classes; ++a)
            for (int b = 0; b < classes; ++b) {
                A[static_cast<std::size_t>(a) * stride + b] = c.A[static_cast<std::size_t>(a) * classes + b];
                B[static_cast<std::size_t>(a) * stride + b] = c.B[static_cast<std::size_t>(a) * classes + b];
            }
        pairClass.assign(atoms, -1);  // -1: no class, coefficients 0
        for (int i = 0; i < atoms && static_cast<std::size_t>(i) < c.classOf.size(); ++i) pairClass[i] = c.classOf[i];
    }
    for (const NonBondList::Run& r : nb.runs()) {
        int i = 0;
        if (!index(r.atom1, i) || r.first > static_cast<unsigned>(atoms) || r.last == 0) continue;
        const int first = static_cast<int>(std::max(r.first, 1u)) - 1;
        const int last = static_cast<int>(std::min(r.last, static_cast<unsigned>(atoms))) - 1;
        if (first > last) continue;
        if (kernels && !r.is14)
            kernelRuns.push_back({i, first, last});
        else
            looseRuns.push_back({i, first, last, r.is14, byClass, r.A, r.B});
    }

    auto setup = std::make_shared<PairSetup>();
    setup->table = PairTable{A.data(), B.data(), classes, stride, COULOMB / dielectric};
    if (kernels) attachPairColumns(setup->table, pairClass.data(), atoms, columnA, columnB);
    setup->plan = planPairs(atoms, kernelRuns);
    pairs = std::move(setup);
}

std::size_t ForceFieldObjective::size() const { return 3 * static_cast<std::size_t>(atoms); }

std::size_t ForceFieldObjective::kernelPairs() const {
    std::size_t n = 0;
    for (const PairRun& r : kernelRuns) n += static_cast<std::size_t>(r.last - r.first + 1);
    return n;
}

double ForceFieldObjective::bondedTerms(const double* x, double* g) const {
    double energy = 0.0;
    for (const Bond& b : bonds) {
        const point_3d d = at(x, b.j) - at(x, b.i);
        const double r = length(d);
        energy += b.kb * (r - b.r0) * (r - b.r0);
        if (g != nullptr && r != 0.0) {
            const double f = 2.0 * b.kb * (r - b.r0) / r;
            addTo(g, b.j, d * f);
            addTo(g, b.i, d * -f);
        }
    }
    for (const Angle& a : angles) {
        const point_3d u = at(x, a.i) - at(x, a.vertex);
        const point_3d v = at(x, a.k) - at(x, a.vertex);
        const double uu = dot(u, u), vv = dot(v, v), D = dot(u, v);
        const double P = uu * vv;
        const double norms = std::sqrt(P);
        const double w = norms > 0.0 ? std::clamp(D / norms, -1.0, 1.0) : 0.0;
        const double bend = std::acos(w) - a.theta0;
        energy += a.kTheta * bend * bend;
        const double S2 = P - D * D;  // (|u| |v| sin theta)^2
        if (g == nullptr || !(S2 > 0.0)) continue;
        const double F = -2.0 * a.kTheta * bend / (std::sqrt(S2) * P);
        addTo(g, a.i, (v * P - u * (D * vv)) * F);
        addTo(g, a.k, (u * P - v * (D * uu)) * F);
        addTo(g, a.vertex, ((u * vv + v * uu) * D - (u + v) * P) * F);
    }
    for (const Torsion& t : torsions) energy += torsion(x, t, fourier, g);
    for (const Torsion& t : impropers) energy += torsion(x, t, fourier, g);
    for (const Pair14& p : pairs14) {
        const point_3d d = at(x, p.l) - at(x, p.i);
        const double s = dot(d, d);
        if (s == 0.0) continue;
        const double s6 = s * s * s, r = std::sqrt(s);
        energy += SCALE_VDW14 * (p.A / (s6 * s6) - p.B / s6) + (p.qq / r) / SCALE_ELEC14;
        if (g == nullptr) continue;
        const double f = (SCALE_VDW14 * (-12.0 * p.A / (s6 * s6) + 6.0 * p.B / s6) - (p.qq / r) / SCALE_ELEC14) / s;
        addTo(g, p.l, d * f);
        addTo(g, p.i, d * -f);
    }
    for (const LooseRun& run : looseRuns) {
        const int i = run.atom1;
        for (int j = run.first; j <= run.last; ++j) {
            double a = run.A, b = run.B;
            if (run.byClass) {
                const std::int64_t ci = pairClass[i], cj = pairClass[j];
                a = b = 0.0;
                if (ci >= 0 && cj >= 0) {
                    a = A[static_cast<std::size_t>(ci) * stride + cj];
                    b = B[static_cast<std::size_t>(ci) * stride + cj];
                }
            }
            double qq = COULOMB * charge[j] * charge[i] / dielectric;
            if (run.is14) a *= SCALE_VDW14, b *= SCALE_VDW14, qq /= SCALE_ELEC14;
            energy += pair(x, i, j, a, b, qq, g);
        }
    }
    return energy;
}

double ForceFieldObjective::referenceEvaluate(const double* x, double* gradient) const {
    if (gradient != nullptr) std::fill(gradient, gradient + size(), 0.0);
    double energy = bondedTerms(x, gradient);
    for (const PairRun& run : kernelRuns) {
        const int i = run.atom1;
        for (int j = run.first; j <= run.last; ++j) {
            const std::size_t k = static_cast<std::size_t>(pairClass[i]) * stride + pairClass[j];
            energy += pair(x, i, j, A[k], B[k], COULOMB * charge[j] * charge[i] / dielectric, gradient);
        }
    }
    return energy;
}

double ForceFieldObjective::evaluate(const double* x, double* gradient) const {
    std::vector<double> xs(atoms), ys(atoms), zs(atoms);
    for (int k = 0; k < atoms; ++k) xs[k] = x[3 * k], ys[k] = x[3 * k + 1], zs[k] = x[3 * k + 2];
    const PairPlan& plan = pairs->plan;
    std::vector<double> chunkBuffer(gradient != nullptr ? plan.bufferSize : 0, 0.0);
    std::vector<double> chunkEnergy(plan.chunks(), 0.0);
    const PairAtoms pairAtoms{xs.data(), ys.data(), zs.data(), charge.data(), pairClass.data()};
    return evaluatePlan(plan, pairAtoms, pairs->table, pairSegmentEnergyCoulomb, pairSegmentGradientCoulomb,
                        PairScratch{chunkBuffer.data(), chunkEnergy.data()}, gradient, [&] {
                            if (gradient != nullptr) std::fill(gradient, gradient + size(), 0.0);
                            return bondedTerms(x, gradient);
                        });
}

}  // namespace protmin
