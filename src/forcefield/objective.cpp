/*
 * Assembles a force-field objective from a structure and its term lists. The constructor flattens
 * the terms into bonds, angles, torsions, impropers with their Fourier terms, 1-4 pairs and pair
 * runs. It splits the runs into kernel runs, handled by a shared pair evaluator, and loose runs,
 * summed pair by pair. evaluate() runs the pair evaluator, which is the cut-off one once setCutoff
 * has made it, otherwise the full one. It passes a callback that zeroes the gradient and adds the
 * bonded terms through the block kernels. Added energy parts are summed afterwards.
 * referenceEvaluate() computes the same function plainly for checking. pairTerms() splits the pair
 * energy into its van der Waals and electrostatic sums.
 */
#include "protmin/forcefield/objective.h"

#include <algorithm>
#include <cmath>

#include "protmin/forcefield/energy.h"
#include "protmin/core/geometry.h"
#include "forcefield/cutoff_pairs.h"
#include "forcefield/flat_terms.h"
#include "forcefield/kernel_pairs.h"
#include "kernels/bondkernel.h"

namespace protmin {

namespace {


point_3d at(const double* x, int atom) { return {x[3 * atom], x[3 * atom + 1], x[3 * atom + 2]}; }

void addTo(double* g, int atom, const point_3d& v) {
    g[3 * atom] += v.x;
    g[3 * atom + 1] += v.y;
    g[3 * atom + 2] += v.z;
}

// Energy and (dE/dr) / r of a 12-6 pair with electrostatics qq / r, or qq / (4 r^2)
// with the distance-dependent dielectric; the electrostatic part drops out at zero
// distance, as in the report.
double pairTerm(double A, double B, double qq, double s, Dielectric model, double& f) {
    // f is cleared before the early return, so a zero-distance pair reports a zero force and
    // pair() adds no gradient.
    f = 0.0;
    if (s == 0.0) return 0.0;
    const double s6 = s * s * s;
    const double vdw = A / (s6 * s6) - B / s6;
    const bool rdie = model == Dielectric::DistanceDependent;
    const double elec = rdie ? qq / (4.0 * s) : qq / std::sqrt(s);
    f = (-12.0 * A / (s6 * s6) + 6.0 * B / s6 - (rdie ? 2.0 : 1.0) * elec) / s;
    return vdw + elec;
}

// The pair's energy; with g, its gradient added (pairs at zero distance add none).
double pair(const double* x, int i, int j, double A, double B, double qq, Dielectric model, double* g) {
    const point_3d d = at(x, j) - at(x, i);
    double f = 0.0;
    const double e = pairTerm(A, B, qq, dot(d, d), model, f);
    // A zero force adds nothing, so the gradient writes are skipped.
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
    // torsion_angle also reports whether the angle was reflected. This function only uses the
    // angle, because the gradient below works through the signed angle directly.
    const double phi = torsion_angle(p1, p2, p3, p4, reflected);
    double energy = 0.0, slope = 0.0;
    for (std::size_t k = t.first; k < t.first + t.count; ++k) {
        const ForceFieldObjective::Fourier& f = fourier[k];
        // Here f.k already includes the barrier divided by its divisor, and there is no factor of
        // one half. The slope is dE/dphi summed over the torsion's terms.
        energy += f.k * (1.0 + std::cos(f.n * phi - f.gamma));
        slope -= f.k * f.n * std::sin(f.n * phi - f.gamma);
    }
    // A zero slope leaves nothing to add, so the geometry work is skipped.
    if (g == nullptr || slope == 0.0) return energy;
    const point_3d F = p1 - p2, G = p2 - p3, H = p4 - p3;
    const point_3d a = cross(F, G), b = cross(H, G);
    const double aa = dot(a, a), bb = dot(b, b);
    // When the arms are nearly collinear, the angle has no defined gradient. The energy is still
    // returned, but no gradient is added.
    if (std::sqrt(aa) * std::sqrt(bb) < TORSION_NORMAL_FLOOR) return energy;
    const double gl = length(G);
    // dphi/dp1 points along the normal a with magnitude |G| / |a|^2, and likewise for p4 along b.
    // Multiplying by the slope gives the end atoms' vectors.
    const point_3d ga = a * (slope * gl / aa);   // -dE/dp1
    const point_3d gb = b * (slope * gl / bb);   // dE/dp4
    const double fg = dot(F, G) / (gl * gl), hg = dot(H, G) / (gl * gl);
    addTo(g, t.atom[0], ga * -1.0);
    // The middle atoms take the end vectors weighted by the arms' projections on G. The four
    // contributions sum to zero, so the gradient has no net translation.
    addTo(g, t.atom[1], ga + ga * fg - gb * hg);
    addTo(g, t.atom[2], gb * hg - ga * fg - gb);
    addTo(g, t.atom[3], gb);
    return energy;
}

// cos and sin of each Fourier term's phase as made at construction; a term
// changed or added since then (the tables are public) has its own taken anew.
struct PhaseTable {
    const std::vector<ForceFieldObjective::Fourier>& fourier;
    const std::vector<double>& cached;  // gamma, cos gamma, sin gamma per term
    void of(std::size_t k, double& cg, double& sg) const {
        const double gamma = fourier[k].gamma;
        // The cached pair is used only while the stored gamma equals the current one exactly and
        // the index lies inside the cache. A gamma edited after construction, or a term appended
        // after construction, falls through to fresh trigonometry.
        if (3 * k + 2 < cached.size() && cached[3 * k] == gamma) {
            cg = cached[3 * k + 1], sg = cached[3 * k + 2];
            return;
        }
        cg = std::cos(gamma), sg = std::sin(gamma);
    }
};

// Rounds count up to a multiple of kBondPad. With a pad of 4, a count of 5 becomes 8 and a count
// of 8 stays 8.
int padded(int count) { return (count + kBondPad - 1) / kBondPad * kBondPad; }

// The bonds in the bonded kernel's blocks, in list order.
double fastBonds(const BondedKernel& kernel, const double* x, const std::vector<ForceFieldObjective::Bond>& bonds,
                 double* g) {
    BondBlock block;
    double energy = 0.0;
    for (std::size_t start = 0; start < bonds.size(); start += kBondBlock) {
        block.count = static_cast<int>(std::min<std::size_t>(kBondBlock, bonds.size() - start));
        for (int l = 0; l < block.count; ++l) {
            const ForceFieldObjective::Bond& b = bonds[start + l];
            block.i[l] = b.i, block.j[l] = b.j, block.kb[l] = b.kb, block.r0[l] = b.r0;
        }
        // Padding lanes reuse lane 0's atoms so every index the kernel reads is valid. A zero kb
        // makes them add no energy and no gradient.
        for (int l = block.count; l < padded(block.count); ++l)
            block.i[l] = block.i[0], block.j[l] = block.j[0], block.kb[l] = block.r0[l] = 0.0;
        energy += kernel.bonds(x, block, g);
    }
    return energy;
}

double fastAngles(const BondedKernel& kernel, const double* x, const std::vector<ForceFieldObjective::Angle>& angles,
                  double* g) {
    AngleBlock block;
    double energy = 0.0;
    for (std::size_t start = 0; start < angles.size(); start += kBondBlock) {
        block.count = static_cast<int>(std::min<std::size_t>(kBondBlock, angles.size() - start));
        for (int l = 0; l < block.count; ++l) {
            const ForceFieldObjective::Angle& a = angles[start + l];
            block.i[l] = a.i, block.vertex[l] = a.vertex, block.k[l] = a.k;
            block.kTheta[l] = a.kTheta, block.theta0[l] = a.theta0;
        }
        // Padding angles likewise point at real atoms, and their zero kTheta cancels them.
        for (int l = block.count; l < padded(block.count); ++l) {
            block.i[l] = block.i[0], block.vertex[l] = block.vertex[0], block.k[l] = block.k[0];
            block.kTheta[l] = block.theta0[l] = 0.0;
        }
        energy += kernel.angles(x, block, g);
    }
    return energy;
}

// The torsions' 1-4 pairs, vdW and electrostatics scaled, in the kernel's blocks.
double fastPairs14(const BondedKernel& kernel, const double* x, const std::vector<ForceFieldObjective::Pair14>& pairs,
                   bool rdie, double* g) {
    PairBlock block;
    // The reciprocal is taken once, so each pair's charge product is multiplied by it instead of
    // being divided.
    const double perScale14 = 1.0 / SCALE_ELEC14;
    double energy = 0.0;
    for (std::size_t start = 0; start < pairs.size(); start += kBondBlock) {
        block.count = static_cast<int>(std::min<std::size_t>(kBondBlock, pairs.size() - start));
        for (int l = 0; l < block.count; ++l) {
            const ForceFieldObjective::Pair14& p = pairs[start + l];
            block.i[l] = p.i, block.j[l] = p.l;
            block.a[l] = SCALE_VDW14 * p.A, block.b[l] = SCALE_VDW14 * p.B, block.qq[l] = p.qq * perScale14;
        }
        for (int l = block.count; l < padded(block.count); ++l)
            block.i[l] = block.i[0], block.j[l] = block.j[0], block.a[l] = block.b[l] = block.qq[l] = 0.0;
        energy += kernel.pairs(x, block, g, rdie);
    }
    return energy;
}

// The torsions of `list` in the bonded kernel's blocks, each with its Fourier
// terms gathered by periodicity. A torsion the kernel does not serve (a
// periodicity that is not a whole number up to kMaxHarmonic, normals too short for
// the angle to be defined) goes to torsion().
double fastTorsions(const BondedKernel& kernel, const double* x, const std::vector<ForceFieldObjective::Torsion>& list,
                    const std::vector<ForceFieldObjective::Fourier>& fourier, const PhaseTable& phases, double* g) {
    TorsionBlock block;
    const ForceFieldObjective::Torsion* member[kBondBlock];
    unsigned char undefined[kBondBlock];
    double energy = 0.0;
    // Whole rows at once, and only those a block wrote: the harmonics in use are few.
    const auto clear = [&] {
        for (int n = 0; n <= block.harmonics; ++n)
            std::fill(block.a[n], block.a[n] + kBondBlock, 0.0), std::fill(block.b[n], block.b[n] + kBondBlock, 0.0);
        block.harmonics = 0;
    };
    const auto flush = [&] {
        // An empty block, such as the final flush after an exact multiple of kBondBlock, does
        // nothing.
        if (block.count == 0) return;
        // Padding lanes copy lane 0's atoms and get a constant of 0. Their a and b rows were
        // zeroed by clear(), so they add no energy.
        for (int l = block.count; l < padded(block.count); ++l) {
            for (int m = 0; m < 4; ++m) block.atom[m][l] = block.atom[m][0];
            block.c[l] = 0.0;
        }
        energy += kernel.torsions(x, block, g, undefined);
        // Lanes that the kernel marks in undefined are evaluated again through torsion(), which
        // adds their energy and skips their gradient when the normals are too short.
        for (int l = 0; l < block.count; ++l)
            if (undefined[l]) energy += torsion(x, *member[l], fourier, g);
        block.count = 0;
        // The block is reset after each flush, so the next block's rows start from zero.
        clear();
    };
    block.count = 0;
    block.harmonics = kMaxHarmonic;
    clear();
    for (const ForceFieldObjective::Torsion& t : list) {
        // A cast, not floor: the baseline instruction set has no rounding
        // instruction, and floor would be a library call a term.
        bool integral = true;
        for (std::size_t k = t.first; integral && k < t.first + t.count; ++k) {
            const double n = fourier[k].n;
            // Casting is safe because the range test runs first and the && stops early. A
            // periodicity of 2.5 truncates to 2, fails the equality and goes to torsion(). A NaN
            // fails every comparison and goes there too.
            integral = n >= 0.0 && n <= kMaxHarmonic && n == static_cast<double>(static_cast<int>(n));
        }
        if (!integral) {
            energy += torsion(x, t, fourier, g);
            continue;
        }
        const int l = block.count++;
        member[l] = &t;
        for (int m = 0; m < 4; ++m) block.atom[m][l] = t.atom[m];
        block.c[l] = 0.0;
        // The expansion is k (1 + cos(n phi - gamma)) = k + k cos gamma cos(n phi) + k sin gamma
        // sin(n phi). Terms with the same n add into one row. For example, n = 2, k = 1, gamma = 0
        // together with n = 3, k = 0.5, gamma = pi gives c = 1.5, a[2] = 1 and a[3] = -0.5.
        for (std::size_t k = t.first; k < t.first + t.count; ++k) {
            const ForceFieldObjective::Fourier& f = fourier[k];
            const int n = static_cast<int>(f.n);
            double cg, sg;
            phases.of(k, cg, sg);
            block.harmonics = std::max(block.harmonics, n);
            block.c[l] += f.k;  // k (1 + cos(n phi) cos gamma + sin(n phi) sin gamma)
            block.a[n][l] += f.k * cg;
            block.b[n][l] += f.k * sg;
        }
        // A full block is evaluated at once, so member and undefined never index past kBondBlock.
        if (block.count == kBondBlock) flush();
    }
    flush();
    return energy;
}

}  // namespace

// The dielectric is rounded through float, so the stored value is exactly a float's value.
ForceFieldObjective::ForceFieldObjective(const pdb& structure, const TermLists& lists, double eps, Dielectric m)
    : atoms(static_cast<int>(structure.atoms.size())),
      dielectric(static_cast<double>(static_cast<float>(eps))),
      model(m) {
    charge.resize(atoms);
    for (int i = 0; i < atoms; ++i) charge[i] = structure.atoms[i].charge;
    const FlatTerms flat = flattenTerms(structure, atoms, lists.bonds, lists.angles, lists.dihedrals,
                                        lists.idihedrals, lists.nonbonds, ImproperOrder::Amber94);

    for (const FlatTerms::Bond& b : flat.bonds) bonds.push_back({b.i, b.j, b.param->kb, b.param->r0});
    for (const FlatTerms::Angle& a : flat.angles)
        angles.push_back({a.i, a.vertex, a.k, a.param->kTheta, a.param->theta0 * DEG_TO_RAD});
    for (const FlatTerms::Torsion& d : flat.torsions) {
        Torsion t;
        std::copy(d.atom, d.atom + 4, t.atom);
        t.first = fourier.size();
        t.count = d.count;
        for (std::size_t k = d.first; k < d.first + d.count; ++k) {
            const FlatTerms::Fourier& p = flat.fourier[k];
            // Each Fourier term stores barrier / divisor as its k, the periodicity as n, and the
            // phase converted from degrees to radians.
            fourier.push_back({p.barrier / p.divisor, p.periodicity, p.phase * DEG_TO_RAD});
        }
        // A torsion with no Fourier terms is dropped from the torsion list, but it can still
        // produce a 1-4 pair below.
        if (t.count > 0) torsions.push_back(t);
        if (d.is14) {
            const pdbRecord& a1 = structure.atoms[t.atom[0]];
            const pdbRecord& a4 = structure.atoms[t.atom[3]];
            double A14 = 0.0, B14 = 0.0;
            lennardJonesCoefficients(a1, a4, A14, B14);
            // The 1-4 pair joins the torsion's end atoms, with its own Lennard-Jones coefficients
            // and a charge product scaled by COULOMB. Scaling is applied later, at evaluation.
            pairs14.push_back({t.atom[0], t.atom[3], A14, B14, COULOMB * a4.charge * a1.charge});
        }
    }
    for (const FlatTerms::Improper& d : flat.impropers) {
        Torsion t;
        std::copy(d.atom, d.atom + 4, t.atom);
        t.first = fourier.size();
        t.count = 1;
        fourier.push_back({d.term.barrier, d.term.periodicity, d.term.phase * DEG_TO_RAD});
        impropers.push_back(t);
    }

    // The cache is filled after every term exists, so its triple index matches the Fourier index
    // that PhaseTable::of reads.
    for (const Fourier& f : fourier)
        phaseCache.insert(phaseCache.end(), {f.gamma, std::cos(f.gamma), std::sin(f.gamma)});

    // The list's class table, laid out for the kernels; atoms it does not cover
    // have no class, and then the kernels take no run.
    const NonBondList& nb = lists.nonbonds;
    const NonBondList::Coefficients& c = nb.coefficientTable();
    const bool byClass = nb.hasCoefficients();
    // The kernels take runs only when the class table covers every atom. Otherwise every run stays
    // loose.
    const bool kernels = byClass && c.classOf.size() >= static_cast<std::size_t>(atoms);
    if (byClass) {
        const int covered = static_cast<int>(std::min<std::size_t>(c.classOf.size(), atoms));
        classTable = buildPairClassTable(
            covered, [&](int i) { return PairClassKey{c.classOf[i], 0, 0}; },
            [&](int a, int b, double& A, double& B) {
                const std::size_t k = std::size_t{c.classOf[a]} * c.classes + c.classOf[b];
                A = c.A[k];
                B = c.B[k];
            });
        // Atoms beyond the covered range get class -1. looseCoefficients gives such atoms zero van
        // der Waals coefficients.
        classTable.classOf.resize(atoms, -1);
    }
    for (const FlatTerms::Run& r : flat.runs) {
        // 1-4 runs always stay loose, because their scaling is applied per pair in
        // looseCoefficients.
        if (kernels && !r.is14)
            kernelRuns.push_back({r.atom1, r.first, r.last});
        else
            looseRuns.push_back({r.atom1, r.first, r.last, r.is14, byClass, r.A, r.B});
    }
    // The kernels' inverse-square form is the distance-dependent dielectric's pair.
    const bool rdie = model == Dielectric::DistanceDependent;
    // Without kernels, the evaluator gets an empty table and no runs. The distance-dependent model
    // uses COULOMB / 4 with the inverse-square form, matching pairTerm's qq / (4 r^2). Otherwise
    // it uses COULOMB / dielectric with the 1/r form.
    pairs = std::make_shared<const KernelPairs>(kernels ? classTable : PairClassTable{}, charge, kernelRuns,
                                                rdie ? COULOMB / 4.0 : COULOMB / dielectric,
                                                rdie ? PairForm::InverseSquare : PairForm::Coulomb);
}

std::size_t ForceFieldObjective::size() const { return 3 * static_cast<std::size_t>(atoms); }

std::size_t ForceFieldObjective::kernelPairs() const {
    std::size_t n = 0;
    // Runs are inclusive, so a run from 10 to 12 counts three pairs.
    for (const PairRun& r : kernelRuns) n += static_cast<std::size_t>(r.last - r.first + 1);
    return n;
}

// Adds the bonded terms, the 1-4 pairs and the loose runs into g without zeroing it first, so
// callers clear g beforehand. With fast set, the block kernels handle bonds, angles, torsions and
// 1-4 pairs, and the empty vectors make the plain loops run zero times.
double ForceFieldObjective::bondedTerms(const double* x, double* g, bool fast) const {
    double energy = 0.0;
    const BondedKernel& kernel = activeBondedKernel();
    const std::vector<Bond> noBonds;
    if (fast) energy += fastBonds(kernel, x, bonds, g);
    // The plain path uses d = xj - xi, so j receives +f d and i receives -f d. Zero-length bonds
    // add energy but no gradient.
    for (const Bond& b : fast ? noBonds : bonds) {
        const point_3d d = at(x, b.j) - at(x, b.i);
        const double r = length(d);
        energy += b.kb * (r - b.r0) * (r - b.r0);
        if (g != nullptr && r != 0.0) {
            const double f = 2.0 * b.kb * (r - b.r0) / r;
            addTo(g, b.j, d * f);
            addTo(g, b.i, d * -f);
        }
    }
    const std::vector<Angle> noAngles;
    if (fast) energy += fastAngles(kernel, x, angles, g);
    for (const Angle& a : fast ? noAngles : angles) {
        const point_3d u = at(x, a.i) - at(x, a.vertex);
        const point_3d v = at(x, a.k) - at(x, a.vertex);
        const double uu = dot(u, u), vv = dot(v, v), D = dot(u, v);
        const double P = uu * vv;
        const double norms = std::sqrt(P);
        // Zero-length arms give a cosine of 0, so the angle is pi/2. Clamping keeps rounding past
        // ±1 out of acos.
        const double w = norms > 0.0 ? std::clamp(D / norms, -1.0, 1.0) : 0.0;
        const double bend = std::acos(w) - a.theta0;
        energy += a.kTheta * bend * bend;
        const double S2 = P - D * D;  // (|u| |v| sin theta)^2
        // A straight or degenerate angle still adds its energy but no gradient. The negated test
        // also skips NaN.
        if (g == nullptr || !(S2 > 0.0)) continue;
        const double F = -2.0 * a.kTheta * bend / (std::sqrt(S2) * P);
        addTo(g, a.i, (v * P - u * (D * vv)) * F);
        addTo(g, a.k, (u * P - v * (D * uu)) * F);
        addTo(g, a.vertex, ((u * vv + v * uu) * D - (u + v) * P) * F);
    }
    if (fast) {
        const PhaseTable phases{fourier, phaseCache};
        energy += fastTorsions(kernel, x, torsions, fourier, phases, g);
        energy += fastTorsions(kernel, x, impropers, fourier, phases, g);
    } else {
        for (const Torsion& t : torsions) energy += torsion(x, t, fourier, g);
        for (const Torsion& t : impropers) energy += torsion(x, t, fourier, g);
    }
    const bool rdie = model == Dielectric::DistanceDependent;
    const std::vector<Pair14> none;
    if (fast) energy += fastPairs14(kernel, x, pairs14, rdie, g);
    // Here s is the squared distance. The electrostatic part is divided by SCALE_ELEC14 and the
    // van der Waals part is multiplied by SCALE_VDW14.
    for (const Pair14& p : fast ? none : pairs14) {
        const point_3d d = at(x, p.l) - at(x, p.i);
        const double s = dot(d, d);
        if (s == 0.0) continue;
        const double s6 = s * s * s;
        const double elec = (rdie ? p.qq / (4.0 * s) : p.qq / std::sqrt(s)) / SCALE_ELEC14;
        energy += SCALE_VDW14 * (p.A / (s6 * s6) - p.B / s6) + elec;
        if (g == nullptr) continue;
        const double f =
            (SCALE_VDW14 * (-12.0 * p.A / (s6 * s6) + 6.0 * p.B / s6) - (rdie ? 2.0 : 1.0) * elec) / s;
        addTo(g, p.l, d * f);
        addTo(g, p.i, d * -f);
    }
    // Loose runs are always summed pair by pair, on both the fast and the reference paths.
    for (const LooseRun& run : looseRuns) {
        const int i = run.atom1;
        for (int j = run.first; j <= run.last; ++j) {
            double a, b, qq;
            looseCoefficients(run, j, a, b, qq);
            energy += pair(x, i, j, a, b, qq, model, g);
        }
    }
    return energy;
}

// A loose run's pair with atom j: its A, B and charge product, 1-4 scaling applied.
void ForceFieldObjective::looseCoefficients(const LooseRun& run, int j, double& a, double& b, double& qq) const {
    // Starts from the run's stored A and B. A class-based run replaces them with the class table's
    // entry, and an atom with class -1 gives zero.
    const int i = run.atom1;
    a = run.A, b = run.B;
    if (run.byClass) {
        const std::int64_t ci = classTable.classOf[i], cj = classTable.classOf[j];
        a = b = 0.0;
        if (ci >= 0 && cj >= 0) a = classTable.A[classTable.at(ci, cj)], b = classTable.B[classTable.at(ci, cj)];
    }
    // Under the distance-dependent model the dielectric factor is 1, because pairTerm already
    // supplies the 1/(4 r^2).
    qq = COULOMB * charge[j] * charge[i] / (model == Dielectric::DistanceDependent ? 1.0 : dielectric);
    // 1-4 runs scale van der Waals by SCALE_VDW14 and divide electrostatics by SCALE_ELEC14.
    if (run.is14) a *= SCALE_VDW14, b *= SCALE_VDW14, qq /= SCALE_ELEC14;
}

// Parts are summed in the order they were added, after the pair evaluator.
void ForceFieldObjective::addPart(EnergyPart part) { parts.push_back(std::move(part)); }

void ForceFieldObjective::setCutoff(double radius) {
    // A zero, negative or NaN radius, or the absence of kernel runs, removes any cut-off, and the
    // full pair evaluator is used again.
    if (!(radius > 0.0) || kernelRuns.empty()) {
        cutoffPairs.reset();
        return;
    }
    const bool rdie = model == Dielectric::DistanceDependent;
    // The cut-off evaluator takes the same class table, charges, kernel runs and scale as the full
    // one, plus the radius.
    cutoffPairs = std::make_shared<const CutoffPairs>(classTable, charge, kernelRuns,
                                                      rdie ? COULOMB / 4.0 : COULOMB / dielectric, rdie, radius);
}

double ForceFieldObjective::cutoff() const { return cutoffPairs != nullptr ? cutoffPairs->radius() : 0.0; }

void ForceFieldObjective::pairTerms(const double* x, double& vdw, double& elec) const {
    // Loose runs are always counted in full. The kernel runs come from the cut-off evaluator when
    // one is set, and are otherwise summed plainly over all their pairs.
    vdw = elec = 0.0;
    const bool rdie = model == Dielectric::DistanceDependent;
    const auto add = [&](int i, int j, double a, double b, double qq) {
        const point_3d d = at(x, j) - at(x, i);
        const double s = dot(d, d);
        if (s == 0.0) return;
        const double s6 = s * s * s;
        vdw += a / (s6 * s6) - b / s6;
        // These sums match pairTerm's two parts: 1/r electrostatics, or 1/(4 r^2) under the
        // distance-dependent model.
        elec += rdie ? qq / (4.0 * s) : qq / std::sqrt(s);
    };
    for (const LooseRun& run : looseRuns) {
        const int i = run.atom1;
        for (int j = run.first; j <= run.last; ++j) {
            double a, b, qq;
            looseCoefficients(run, j, a, b, qq);
            add(i, j, a, b, qq);
        }
    }
    if (cutoffPairs != nullptr) {
        double v = 0.0, e = 0.0;
        cutoffPairs->terms(x, v, e);
        vdw += v, elec += e;
        return;
    }
    const PairClassTable& t = classTable;
    for (const PairRun& run : kernelRuns)
        for (int j = run.first; j <= run.last; ++j) {
            const std::size_t k = t.at(t.classOf[run.atom1], t.classOf[j]);
            add(run.atom1, j, t.A[k], t.B[k], COULOMB * charge[j] * charge[run.atom1] / (rdie ? 1.0 : dielectric));
        }
}

double ForceFieldObjective::referenceEvaluate(const double* x, double* gradient) const {
    // The gradient is zeroed here because bondedTerms and the parts only add into it.
    if (gradient != nullptr) std::fill(gradient, gradient + size(), 0.0);
    double energy = bondedTerms(x, gradient, false);
    const PairClassTable& t = classTable;
    // With a cut-off its own reference takes the kernel runs.
    const std::vector<PairRun> none;
    // A set cut-off takes over the kernel runs, and the empty list skips the full pair loop.
    if (cutoffPairs != nullptr) energy += cutoffPairs->reference(x, gradient);
    for (const PairRun& run : cutoffPairs != nullptr ? none : kernelRuns) {
        const int i = run.atom1;
        for (int j = run.first; j <= run.last; ++j) {
            const std::size_t k = t.at(t.classOf[i], t.classOf[j]);
            const double qq = COULOMB * charge[j] * charge[i] / (model == Dielectric::DistanceDependent ? 1.0 : dielectric);
            // Each kernel pair is rebuilt from the class table and the charges, then goes through
            // pair(). This is the same route the loose runs take.
            energy += pair(x, i, j, t.A[k], t.B[k], qq, model, gradient);
        }
    }
    for (const EnergyPart& part : parts) energy += part.reference(x, gradient);
    return energy;
}

double ForceFieldObjective::evaluate(const double* x, double* gradient) const {
    if (cutoffPairs != nullptr) {
        // The zeroing sits inside the callback because the pair evaluator runs the bonded part
        // first and adds the pair gradient afterwards. Clearing outside would race with nothing,
        // but clearing after the pairs would erase their gradient.
        double energy = cutoffPairs->evaluate(x, gradient, [&] {
            if (gradient != nullptr) std::fill(gradient, gradient + size(), 0.0);
            return bondedTerms(x, gradient, true);
        });
        for (const EnergyPart& part : parts) energy += part.evaluate(x, gradient);
        return energy;
    }
    // Without a cut-off, the full evaluator borrows a pooled scratch, so this call may run from
    // several threads.
    double energy = pairs->evaluate(x, gradient, [&] {
        if (gradient != nullptr) std::fill(gradient, gradient + size(), 0.0);
        return bondedTerms(x, gradient, true);
    });
    // Extra parts are added last, on top of the complete pair and bonded gradient.
    for (const EnergyPart& part : parts) energy += part.evaluate(x, gradient);
    return energy;
}

}  // namespace protmin
