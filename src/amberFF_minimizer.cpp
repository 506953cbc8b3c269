/*
 * Minimises a molecular energy made of harmonic bonds and angles, Fourier torsions and A/r^12 -
 * B/r^6 pair terms with an elec/r^2 electrostatic term, all over flat xyz coordinate arrays. The
 * constructor turns the structure's term lists into index-based terms, groups atoms into classes
 * whose pair coefficients are tabulated, and hands the non-bonded runs to a pair plan; this order
 * is required because the plan's table points into the class tables. Energies and gradients come
 * from two paths: a fast one that evaluates the run pairs through evaluatePlan, with the bonded
 * terms as a callback and cached torsion phases, and a reference one made of plain loops. The
 * steepest-descent and conjugate-gradient drivers move position along whatever buffer direction
 * points at, and the conjugate-gradient driver rotates the direction pointers among buffers owned
 * by buffers.
 */
#include "amberFF_minimizer.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <fstream>
#include <map>
#include <new>
#include <sstream>

#include "geometry.h"
#include "pairkernel.h"
#include "pairplan.h"

namespace {

// Indexed like buffers: when reserveAtoms cannot allocate buffer k, allocationFailure is set to
// entry k.
constexpr const char* kBufferNames[4] = {"position", "direction", "oldDirection", "accDirection"};

// Coordinates seen by the energy: position + step * direction, or position alone
// when no direction is given (so that evalEnergy never reads the scratch buffers).
struct Coordinates {
    const double* position;
    const double* direction;
    double step;

    point_3d operator()(int atom) const {
        const double* p = position + 3 * atom;
        if (direction == nullptr) return {p[0], p[1], p[2]};
        const double* d = direction + 3 * atom;
        return {p[0] + step * d[0], p[1] + step * d[1], p[2] + step * d[2]};
    }
};

// Bond angle at the vertex, with the same clamping as the energy uses.
double bondAngle(double dotProduct, double lengthProduct) {
    // A zero length product, from a collapsed arm, gives k = 0 and so pi/2. Rounding that pushes k
    // to just over 1 yields 0 or PI instead of a NaN from acos.
    const double k = lengthProduct > 0.0 ? dotProduct / lengthProduct : 0.0;
    if (std::fabs(k) < 1.0) return std::acos(k);
    return k >= 1.0 ? 0.0 : PI;
}

// Torsion angle in [0, 2 pi] from the two plane normals m1 = (p2 - p1) x (p3 - p2),
// m2 = (p3 - p2) x (p4 - p3) and the orientation test s = (p4 - p3) . m1. psi is
// the unsigned angle between the normals; the returned angle is psi or 2 pi - psi.
// psi is computed only when asked for: the fast path works from its cosine and sine.
struct TorsionGeometry {
    point_3d m1, m2;
    bool reflected = false;
    double psi() const { return angleBetweenNormals(m1, m2); }
    double phi() const { return reflected ? TWO_PI - psi() : psi(); }
};

TorsionGeometry torsionGeometry(const point_3d& p1, const point_3d& p2, const point_3d& p3,
                                const point_3d& p4) {
    TorsionGeometry t;
    t.m1 = cross(p3 - p2, p1 - p2);
    t.m2 = cross(p4 - p3, p2 - p3);
    // A p4 lying exactly in the first plane (s = 0) counts as unreflected, so phi = psi there.
    t.reflected = dot(p4 - p3, t.m1) < 0.0;
    return t;
}

// End of the run of terms from k on that name the same four atoms in the same order.
std::size_t sameTorsionEnd(const std::vector<dihedralT>& list, std::size_t k) {
    // Only consecutive entries are joined, so an identical quadruple further down the list starts
    // a run of its own. Example: entries A, A, A, B starting at k = 0 give end = 3.
    const dihedralT& t = list[k];
    std::size_t end = k + 1;
    while (end < list.size() && list[end].index1 == t.index1 && list[end].index2 == t.index2 &&
           list[end].index3 == t.index3 && list[end].index4 == t.index4)
        ++end;
    return end;
}

// For the fast path: cos and sin of a torsion term's phase, so that its energy
// and slope need no trigonometric call. With psi the angle between the normals,
// the reference takes cos(n phi - gamma) with phi = psi, or TWO_PI - psi when
// reflected; both are cos(n psi - g) with g = gamma, or n TWO_PI - gamma.
struct TorsionPhase {
    // The -1 start cannot match what the constructor stores, which is an absolute periodicity, so
    // a new entry is filled on its first refresh.
    double multiplicity = -1.0, gamma = 0.0;  // what the entry was made for
    bool integral = false;                    // n in 0..kMaxHarmonic: the recurrence applies
    double c[2] = {0, 0}, s[2] = {0, 0};      // cos g, sin g; [0] plain, [1] reflected
};
// Caps the harmonic loop at six angle additions per term. Fractional or higher periodicities send
// their torsion to std::cos instead.
constexpr int kMaxHarmonic = 6;

void refreshPhases(const std::vector<dihedralT>& list, std::vector<TorsionPhase>& phases) {
    // resize keeps existing entries, so after terms are appended only new or edited entries are
    // recomputed. The cache is matched by position, so any entry that moved is also recomputed.
    phases.resize(list.size());
    for (std::size_t k = 0; k < list.size(); ++k) {
        const dihedralT& d = list[k];
        TorsionPhase& t = phases[k];
        // The comparison is bitwise, so a NaN gamma that has not changed is still recognised as
        // unchanged, where == would report a change every time.
        if (std::bit_cast<std::uint64_t>(t.multiplicity) == std::bit_cast<std::uint64_t>(d.multiplicity) &&
            std::bit_cast<std::uint64_t>(t.gamma) == std::bit_cast<std::uint64_t>(d.gamma))
            continue;
        t.multiplicity = d.multiplicity;
        t.gamma = d.gamma;
        // Example: multiplicity 3 is integral, while 2.5 or 7 is not, and a single such term sends
        // its whole torsion to the trigonometric path.
        t.integral = d.multiplicity >= 0.0 && d.multiplicity <= kMaxHarmonic && d.multiplicity == std::floor(d.multiplicity);
        // The reflected value comes from cos(n(2 pi - psi) - gamma) = cos(n psi - (n 2 pi -
        // gamma)), which lets reflected torsions use the same harmonic of psi.
        const double g[2] = {d.gamma, d.multiplicity * TWO_PI - d.gamma};
        for (int r = 0; r < 2; ++r) {
            t.c[r] = std::cos(g[r]);
            t.s[r] = std::sin(g[r]);
        }
    }
}

// cos(n psi) and sin(n psi) from cos psi and sin psi.
void harmonic(int n, double c1, double s1, double& c, double& s) {
    // Repeated angle addition starting from (1, 0): n = 0 gives (1, 0), and n = 2 gives c1^2 -
    // s1^2 and 2 s1 c1. next holds the new cosine so that s is updated from the old c.
    c = 1.0, s = 0.0;
    for (int k = 0; k < n; ++k) {
        const double next = c * c1 - s * s1;
        s = s * c1 + c * s1;
        c = next;
    }
}

// The recurrence serves a torsion when all its terms are integral and its normals
// are not degenerate (where the reference floors their length product).
bool recurrenceServes(const std::vector<TorsionPhase>* phases, std::size_t begin, std::size_t end, double lengths) {
    // A null phase table, which the reference path passes, always takes the std::cos path. Normals
    // whose length product is below 1e-08 also take that path.
    if (phases == nullptr || lengths < 1e-08) return false;
    for (std::size_t k = begin; k < end; ++k)
        if (!(*phases)[k].integral) return false;
    return true;
}

void addTo(double* g, int atom, const point_3d& v) {
    g[3 * atom] += v.x;
    g[3 * atom + 1] += v.y;
    g[3 * atom + 2] += v.z;
}

// E = A/r^12 - B/r^6 + elec/r^2 of one pair; nothing at zero distance.
double pairEnergy(double A, double B, double elec, const Coordinates& p, int i, int j) {
    const point_3d d = p(j) - p(i);
    const double r2 = dot(d, d);
    // Coincident atoms contribute nothing rather than an infinite term.
    if (r2 == 0.0) return 0.0;
    const double w = 1.0 / std::sqrt(r2);
    const double w2 = w * w;
    const double w6 = w2 * w2 * w2;
    // Example: r = 2 gives w2 = 0.25 and w6 = 1/64, so E = A/4096 - B/64 + elec/4.
    return A * w6 * w6 - B * w6 + elec * w2;
}

void addPairGradient(double A, double B, double elec, const Coordinates& p, int i, int j, double* g) {
    const point_3d d = p(j) - p(i);
    const double r2 = dot(d, d);
    if (r2 == 0.0) return;
    const double w = 1.0 / std::sqrt(r2);
    const double w2 = w * w;
    const double w4 = w2 * w2;
    const double w8 = w4 * w4;
    const double w14 = w8 * w4 * w2;
    // With E = A r2^-6 - B r2^-3 + elec r2^-1, f is twice dE/d(r2), so the gradient is f d on j
    // and -f d on i.
    const double f = -12.0 * A * w14 + 6.0 * B * w8 - 2.0 * elec * w4;
    addTo(g, i, d * -f);
    addTo(g, j, d * f);
}

// Everything but the run pairs: bonded terms and the pairs added one by one.
double bondedEnergy(const amberFF_minimizer& m, const Coordinates& p,
                    const std::vector<TorsionPhase>* phases = nullptr) {
    double energy = 0.0;
    for (const bondT& b : m.bondList) {
        const double r = length(p(b.index1) - p(b.index2));
        // Bond and angle terms have no factor 1/2: kb and kTheta multiply the squared deviation
        // directly, and bondedGradient uses the matching 2 kb and 2 kTheta.
        energy += b.kb * (r - b.r0) * (r - b.r0);
    }
    for (const angleT& a : m.angleList) {
        const point_3d u = p(a.index1) - p(a.index2);
        const point_3d v = p(a.index3) - p(a.index2);
        const double theta = bondAngle(dot(u, v), std::sqrt(dot(u, u) * dot(v, v)));
        energy += a.kTheta * (theta - a.thetaEq) * (theta - a.thetaEq);
    }
    // k advances inside the inner loops one run at a time, so each torsion's geometry is computed
    // once for all of its Fourier terms.
    for (std::size_t k = 0; k < m.dihedralList.size();) {
        const dihedralT& first = m.dihedralList[k];
        const std::size_t end = sameTorsionEnd(m.dihedralList, k);
        const TorsionGeometry t = torsionGeometry(p(first.index1), p(first.index2), p(first.index3), p(first.index4));
        const double n1 = length(t.m1), n2 = length(t.m2);
        if (recurrenceServes(phases, k, end, n1 * n2)) {
            // Both values are clamped because rounding can push them just past 1. sinPsi is a
            // length and so never negative, which matches psi lying in [0, pi].
            const double cosPsi = std::clamp(dot(t.m1, t.m2) / (n1 * n2), -1.0, 1.0);
            const double sinPsi = std::min(1.0, length(cross(t.m1, t.m2)) / (n1 * n2));
            // r selects the plain or reflected phase that refreshPhases stored, so no 2 pi - psi
            // is needed here.
            const int r = t.reflected ? 1 : 0;
            for (; k < end; ++k) {
                const dihedralT& d = m.dihedralList[k];
                const TorsionPhase& ph = (*phases)[k];
                double c = 0.0, sn = 0.0;
                harmonic(static_cast<int>(d.multiplicity), cosPsi, sinPsi, c, sn);
                // Uses cos(n psi - g) = cos(n psi) cos g + sin(n psi) sin g.
                energy += 0.5 * d.vn * (1.0 + c * ph.c[r] + sn * ph.s[r]);
            }
            continue;
        }
        // Taken by the reference path, and whenever any term of the run is non-integral or the
        // normals nearly vanish.
        const double phi = t.phi();
        for (; k < end; ++k) {
            const dihedralT& d = m.dihedralList[k];
            energy += 0.5 * d.vn * (1.0 + std::cos(d.multiplicity * phi - d.gamma));
        }
    }
    // The one-by-one pairs keep the dielectric and scaling they were made with; extraA and extraB
    // are added unscaled.
    for (const VanDerT& v : m.vanDerList) energy += pairEnergy(v.A + v.extraA, v.B + v.extraB, v.elec, p, v.index1, v.index2);
    return energy;
}

// The coefficients of a run pair, exactly as a VanDerT of that pair would hold them.
struct RunPair {
    double A, B, elec;
};
RunPair runPair(const amberFF_minimizer& m, int i, int j) {
    // The row is the first atom's class and the column is the partner's. Order matters because the
    // table's extra terms use the row atom's heaviness. Example: classes 2 and 5 with stride 16
    // give k = 37.
    const std::size_t k = static_cast<std::size_t>(m.pairClass[i]) * m.pairStride + m.pairClass[j];
    // Charges are read per atom rather than from the class, because the class key does not include
    // charge.
    return {m.pairA[k], m.pairB[k], 332.0 * m.atomList[i].charge * m.atomList[j].charge / m.pairDielectric};
}

double referenceEnergyAt(const amberFF_minimizer& m, const Coordinates& p) {
    // No phase table is passed, so every torsion uses std::cos. The run pairs are then summed in
    // the plain loop below instead of through the pair plan.
    double energy = bondedEnergy(m, p);
    for (const amberFF_minimizer::PairRun& run : m.pairRuns)
        for (int j = run.first; j <= run.last; ++j) {
            const RunPair c = runPair(m, run.atom1, j);
            energy += pairEnergy(c.A, c.B, c.elec, p, run.atom1, j);
        }
    return energy;
}
}  // namespace

bool amberFF_minimizer::reserveAtoms(int atoms) {
    // The buffers never shrink; asking for the current capacity or less changes nothing.
    if (atoms <= capacity) return true;
    const std::size_t size = 3 * static_cast<std::size_t>(atoms);
    // fresh owns each new array, so a failure part way through frees the arrays already made and
    // leaves the current buffers and pointers untouched.
    std::unique_ptr<double[]> fresh[4];
    for (int k = 0; k < 4; ++k) {
        fresh[k].reset(new (std::nothrow) double[size]);
        if (!fresh[k]) {
            allocationFailure = kBufferNames[k];
            return false;
        }
    }
    // Zeroed so that no entry is ever read before it is written.
    for (auto& buffer : fresh) std::fill(buffer.get(), buffer.get() + size, 0.0);
    // Only coordinates survive a growth, and the three direction buffers start over at zero.
    // Example: growing from 4 to 8 atoms copies 12 doubles into a 24-double array.
    if (buffers[0]) std::copy(buffers[0].get(), buffers[0].get() + 3 * static_cast<std::size_t>(numAtoms), fresh[0].get());
    for (int k = 0; k < 4; ++k) buffers[k] = std::move(fresh[k]);
    // All four pointers are reset because minEnergyCG rotates direction and oldDirection. After a
    // growth they point at buffers 1 and 2 in their original roles again.
    position = buffers[0].get();
    direction = buffers[1].get();
    oldDirection = buffers[2].get();
    accDirection = buffers[3].get();
    capacity = atoms;
    return true;
}

amberFF_minimizer::amberFF_minimizer(pdb& structure, BondList& bonds, AngleList& angles,
                                     DihedralList& dihedrals, IDihedralList& idihedrals,
                                     NonBondList& nonbonds, double dielectric) {
    // Takes the smaller of the declared count and the number of records, so a declared count
    // larger than the vector cannot index past it.
    const int count = static_cast<int>(std::min<std::size_t>(structure.numAtoms, structure.atoms.size()));
    // On failure allocationFailure names the buffer, and nothing else is built: no atoms, terms,
    // classes or pair plan.
    if (!reserveAtoms(count)) return;
    for (int i = 0; i < count; ++i) {
        const pdbRecord& r = structure.atoms[i];
        atomT atom;
        atom.charge = r.charge;
        atom.radius = r.radius;
        atom.epsilon = r.epsilon;
        atom.name = r.getAtomName();
        // Names starting with H count as light (0), and every other name, including an empty one,
        // counts as heavy (1). fullPair uses this value to scale the extra repulsion.
        atom.heavy = (!atom.name.empty() && atom.name[0] == 'H') ? 0.0 : 1.0;
        addAtom(atom, r.x, r.y, r.z);
    }

    // Serials outside the structure would index past the coordinate array; such
    // terms cannot come from the enumeration and are left out like unparameterised ones.
    const auto index = [count](unsigned serial, int& out) {
        // Serials are 1-based: with count 5, serial 1 maps to index 0 and serial 5 to index 4,
        // while 0 and 6 are rejected.
        if (serial == 0 || serial > static_cast<unsigned>(count)) return false;
        out = static_cast<int>(serial) - 1;
        return true;
    };
    const auto resSeq = [&structure](int i) { return static_cast<int>(structure.atoms[i].resSeq); };

    for (const Bond& b : bonds) {
        bondT t;
        // A bond is kept only if it has a parameter and both of its atoms are in range; otherwise
        // it is skipped and adds no energy.
        if (b.param == nullptr || !index(b.atom1, t.index1) || !index(b.atom2, t.index2)) continue;
        t.kb = b.param->kb;
        t.r0 = b.param->r0;
        addBond(t);
    }
    for (const Angle& a : angles) {
        angleT t;
        if (a.param == nullptr || !index(a.atom1, t.index1) || !index(a.atom2, t.index2) ||
            !index(a.atom3, t.index3))
            continue;
        t.kTheta = a.param->kTheta;
        // theta0 is given in degrees. thetaEq is stored in radians so that it can be compared with
        // bondAngle's result.
        t.thetaEq = toRadians(a.param->theta0);
        addAngle(t);
    }
    const auto fourAtoms = [&](unsigned s1, unsigned s2, unsigned s3, unsigned s4, dihedralT& t) {
        if (!index(s1, t.index1) || !index(s2, t.index2) || !index(s3, t.index3) || !index(s4, t.index4))
            return false;
        t.residue1 = resSeq(t.index1);
        t.residue2 = resSeq(t.index2);
        t.residue3 = resSeq(t.index3);
        t.residue4 = resSeq(t.index4);
        return true;
    };
    for (const Dihedral& d : dihedrals) {
        dihedralT t;
        if (!fourAtoms(d.atom1, d.atom2, d.atom3, d.atom4, t)) continue;
        if (d.param != nullptr) {
            // Uses no more terms than both count and the vector allow. Each term becomes its own
            // dihedralT on the same atoms, appended consecutively so that sameTorsionEnd later
            // groups them.
            const std::size_t terms = std::min<std::size_t>(d.param->count, d.param->terms.size());
            for (std::size_t k = 0; k < terms; ++k) {
                const TorsionParameter& p = d.param->terms[k];
                // A divisor of 0 (only a malformed file has one) counts as 1, as in
                // the reported energy.
                t.vn = 2.0 * p.barrier / (p.divisor != 0 ? p.divisor : 1);
                // The sign of the periodicity is dropped, which keeps every stored multiplicity
                // non-negative as the integral test in refreshPhases needs.
                t.multiplicity = std::fabs(static_cast<double>(p.periodicity));
                t.gamma = toRadians(p.phase);
                addDihedral(t);
            }
        }
        // The 1-4 pair is added even when the torsion has no parameter, as a scaled pair (full =
        // false). fourAtoms has already set t's indices at this point.
        if (d.is14) addVanDerInteraction(t.index1, t.index4, dielectric, false);
    }
    for (const IDihedral& d : idihedrals) {
        dihedralT t;
        if (d.param == nullptr || !fourAtoms(d.atom1, d.atom2, d.atom3, d.atom4, t)) continue;
        // Impropers have no divisor: vn is twice the barrier, so their energy is barrier times (1
        // + cos(n phi - gamma)).
        t.vn = 2.0 * d.param->barrier;
        t.multiplicity = std::fabs(static_cast<double>(d.param->periodicity));
        t.gamma = toRadians(d.param->phase);
        addDihedral(t);
    }
    // The list's pairs are all taken as full pairs, whatever their mark. Pairs naming
    // a serial outside the structure are left out, the rest keep their list order.
    pairDielectric = dielectric;
    for (const NonBondList::Run& r : nonbonds.runs()) {
        int i = 0;
        // A run is dropped when its owning atom is out of range, when it starts past the
        // structure, or when it ends at serial 0.
        if (!index(r.atom1, i) || r.first > static_cast<unsigned>(count) || r.last == 0) continue;
        // first and last are clipped to serials 1..count and made 0-based. Example: with count 5,
        // a run over serials 0..8 becomes indices 0..4.
        const int first = static_cast<int>(std::max(r.first, 1u)) - 1;
        const int last = static_cast<int>(std::min(r.last, static_cast<unsigned>(count))) - 1;
        if (first > last) continue;
        pairRuns.push_back(PairRun{i, first, last});
    }
    // Order matters: buildFastPairs points its table into pairA and pairB, which buildPairClasses
    // fills, and it reads the pairRuns gathered above.
    buildPairClasses();
    buildFastPairs();
}

std::size_t amberFF_minimizer::pairCount() const {
    std::size_t n = 0;
    // Runs are inclusive at both ends: first 3 and last 3 count as one pair.
    for (const PairRun& r : pairRuns) n += static_cast<std::size_t>(r.last - r.first + 1);
    return n;
}

void amberFF_minimizer::buildPairClasses() {
    // Atoms alike in radius, well depth and heaviness (bit for bit) make the same
    // coefficients with any partner.
    std::map<std::array<std::uint64_t, 3>, int> classes;
    std::vector<int> representative;
    pairClass.assign(numAtoms, 0);
    for (int i = 0; i < numAtoms; ++i) {
        const atomT& a = atomList[i];
        const std::array<std::uint64_t, 3> key{std::bit_cast<std::uint64_t>(a.radius),
                                               std::bit_cast<std::uint64_t>(a.epsilon),
                                               std::bit_cast<std::uint64_t>(a.heavy)};
        // Classes are numbered in order of first appearance, and the first atom seen in each class
        // becomes its representative.
        const auto [it, added] = classes.emplace(key, static_cast<int>(representative.size()));
        if (added) representative.push_back(i);
        pairClass[i] = it->second;
    }
    pairClasses = static_cast<int>(representative.size());
    // The stride is at least 16 even when there are fewer classes, and unused entries stay 0.
    // Example: 3 classes give a 16 x 16 table with only its top-left 3 x 3 filled.
    pairStride = pairClasses <= 16 ? 16 : pairClasses;
    pairA.assign(static_cast<std::size_t>(pairStride) * pairStride, 0.0);
    pairB.assign(pairA.size(), 0.0);
    for (int a = 0; a < pairClasses; ++a)
        for (int b = 0; b < pairClasses; ++b) {
            // The dielectric passed here has no effect because only A and B are kept; elec is
            // computed per pair from the charges.
            const VanDerT v = fullPair(atomList[representative[a]], atomList[representative[b]], 1.0);
            pairA[static_cast<std::size_t>(a) * pairStride + b] = v.A + v.extraA;
            pairB[static_cast<std::size_t>(a) * pairStride + b] = v.B + v.extraB;
        }
}

amberFF_minimizer::~amberFF_minimizer() = default;

void amberFF_minimizer::addAtom(const atomT& atom, double x, double y, double z) {
    const int i = static_cast<int>(atomList.size());
    // Capacity doubles when full. If the growth cannot be allocated, the atom is dropped and
    // numAtoms stays unchanged.
    if (i >= capacity && !reserveAtoms(std::max(2 * capacity, i + 1))) return;
    atomList.push_back(atom);
    position[3 * i] = x;
    position[3 * i + 1] = y;
    position[3 * i + 2] = z;
    numAtoms = i + 1;
}

void amberFF_minimizer::addBond(const bondT& bond) { bondList.push_back(bond); }
void amberFF_minimizer::addAngle(const angleT& angle) { angleList.push_back(angle); }
void amberFF_minimizer::addDihedral(const dihedralT& dihedral) { dihedralList.push_back(dihedral); }
void amberFF_minimizer::addVanDerInteraction(const VanDerT& pair) { vanDerList.push_back(pair); }

VanDerT amberFF_minimizer::fullPair(const atomT& a, const atomT& b, double dielectric) {
    // Well depth is the geometric mean and the contact distance is the sum of the radii, so A/r^12
    // - B/r^6 has its minimum, -epsilon, at that distance. Example: radii 1 and 1 with epsilon 0.1
    // give r6 = 64, r12 = 4096, A = 409.6 and B = 12.8.
    const double epsilon = std::sqrt(a.epsilon * b.epsilon);
    const double r = b.radius + a.radius;
    const double r2 = r * r;
    const double r6 = r2 * r2 * r2;
    const double r12 = r6 * r6;
    VanDerT pair;
    pair.A = epsilon * r12;
    pair.B = 2.0 * epsilon * r6;
    // The extra terms depend only on the first atom's heaviness and not on epsilon, so swapping a
    // and b can change them; a hydrogen as a gets none.
    pair.extraA = r12 * a.heavy;
    pair.extraB = 2.0 * r6 * a.heavy;
    pair.elec = 332.0 * a.charge * b.charge / dielectric;
    return pair;
}

void amberFF_minimizer::addVanDerInteraction(int i, int j, double dielectric, bool full) {
    // Out-of-range indices are ignored without notice, and so is any pair requested before its
    // atoms exist.
    if (i < 0 || j < 0 || i >= numAtoms || j >= numAtoms) return;
    VanDerT pair = fullPair(atomList[i], atomList[j], dielectric);
    // The scaled form halves A and B but leaves extraA and extraB whole, and multiplies the
    // electrostatic coefficient by 0.8333333333333334.
    if (!full) {
        pair.A *= 0.5;
        pair.B *= 0.5;
        pair.elec *= 0.8333333333333334;
    }
    pair.index1 = i;
    pair.index2 = j;
    vanDerList.push_back(pair);
}

void amberFF_minimizer::updatePdbCoordinates(pdb& structure) const {
    // Copies only as many atoms as both sides hold, so a structure with fewer records is not
    // overrun.
    const std::size_t count = std::min<std::size_t>(numAtoms, structure.atoms.size());
    for (std::size_t i = 0; i < count; ++i) {
        structure.atoms[i].x = position[3 * i];
        structure.atoms[i].y = position[3 * i + 1];
        structure.atoms[i].z = position[3 * i + 2];
    }
}

bool amberFF_minimizer::constrain(int first, int second) const {
    // The file is opened from the current working directory on every call, and a missing file
    // makes the answer false.
    std::ifstream in("job_input.ss");
    if (!in) return false;
    constexpr int kMaxLines = 100;
    int start[kMaxLines], end[kMaxLines];
    int segments = 0;
    std::string line;
    // At most 100 lines are read, so no more segments are stored than the arrays hold. Lines
    // without a word followed by two integers are skipped.
    for (int lineNo = 0; lineNo < kMaxLines && std::getline(in, line); ++lineNo) {
        std::istringstream fields(line);
        std::string label;
        int s = 0, e = 0;
        if (fields >> label >> s >> e) {
            start[segments] = s;
            end[segments] = e;
            ++segments;
        }
    }
    const auto inGap = [&](int residue) {
        for (int k = 0; k + 1 < segments; ++k)
            if (residue >= end[k] + 1 && residue <= start[k + 1] - 1) return true;
        return false;
    };
    // Both residues must lie in gaps, though not necessarily the same gap.
    return inGap(first) && inGap(second);
}

// Scratch space for the fast path, held behind the fast pointer so that const evaluations can
// refill it; there is one set per minimizer.
struct amberFF_minimizer::FastPairs {
    PairPlan plan;
    std::vector<double> buffer;  // the chunks' gradient blocks, zero between evaluations
    std::vector<double> chunkEnergy;
    // Coordinates (of the position or of a trial step) and charges as arrays.
    std::vector<double> x, y, z;
    std::vector<double> charge;
    PairTable table;
    std::vector<double> columnA, columnB;  // the table per partner atom (see PairTable)
    std::vector<TorsionPhase> phases;  // brought up to date before each evaluation
};

namespace {

constexpr int kColumnClasses = 16;  // largest class table spread into per-atom columns

}  // namespace

void amberFF_minimizer::buildFastPairs() {
    // Replaces any earlier plan. The table's pointers into pairA, pairB and the columns stay valid
    // only while those vectors are not resized.
    fast = std::make_unique<FastPairs>();
    FastPairs& f = *fast;
    const int n = numAtoms;
    // Coordinates are only sized here and are refilled on each call; charges never change, so they
    // are copied once.
    f.x.resize(n), f.y.resize(n), f.z.resize(n), f.charge.resize(n);
    for (int i = 0; i < n; ++i) {
        f.charge[i] = atomList[i].charge;
    }
    // 332 / dielectric is the factor applied to the product of two charges, which matches
    // runPair's 332 qi qj / dielectric.
    f.table = PairTable{pairA.data(), pairB.data(), pairClasses, pairStride, 332.0 / pairDielectric};
    // Columns cost classes * atoms doubles twice: made for the usual small tables
    // only; kernels that want them run their plain loop without.
    if (pairClasses <= kColumnClasses) {
        f.columnA.resize(static_cast<std::size_t>(pairClasses) * n);
        f.columnB.resize(f.columnA.size());
        fillPairColumns(f.table, pairClass.data(), n, f.columnA.data(), f.columnB.data());
        f.table.columnA = f.columnA.data();
        f.table.columnB = f.columnB.data();
        f.table.columnStride = static_cast<std::size_t>(n);
    }
    // Ranges of atoms outside the structure's count cannot occur: the runs were cut.
    std::vector<PairRange> ranges;
    ranges.reserve(pairRuns.size());
    for (const PairRun& r : pairRuns) ranges.push_back(PairRange{r.atom1, r.first, r.last});
    // The runs keep their order as ranges. The gradient buffer and the per-chunk energies are
    // sized by the plan and start at zero.
    f.plan = planPairs(n, ranges);
    f.buffer.assign(f.plan.bufferSize, 0.0);
    f.chunkEnergy.assign(f.plan.chunks(), 0.0);
}

double amberFF_minimizer::fastPairs(const double* base, const double* along, double step, double* gradient,
                                     const std::function<double()>& bonded) const {
    FastPairs& f = *fast;
    // The coordinate arrays were sized to this count at build time, so atoms added later are not
    // seen until buildFastPairs runs again.
    const int n = f.plan.atoms;
    for (int k = 0; k < n; ++k) {
        const double* p = base + 3 * k;
        if (along == nullptr) {
            f.x[k] = p[0], f.y[k] = p[1], f.z[k] = p[2];
        } else {
            const double* d = along + 3 * k;
            f.x[k] = p[0] + step * d[0], f.y[k] = p[1] + step * d[1], f.z[k] = p[2] + step * d[2];
        }
    }
    const PairAtoms atoms{f.x.data(), f.y.data(), f.z.data(), f.charge.data(), pairClass.data()};
    // bondedGradient starts by zeroing the gradient array it is given, so the pair contributions
    // survive only if evaluatePlan adds them after running the callback. A null gradient asks for
    // energy only.
    return evaluatePlan(f.plan, atoms, f.table, pairSegmentEnergy, pairSegmentGradient,
                        PairScratch{f.buffer.data(), f.chunkEnergy.data()}, gradient, bonded);
}

double amberFF_minimizer::evalEnergy() const {
    // Phases are updated first, so any edit to dihedralList between calls is seen by the fast
    // path.
    refreshPhases(dihedralList, fast->phases);
    return fastPairs(position, nullptr, 0.0, nullptr,
                     [this] { return bondedEnergy(*this, {position, nullptr, 0.0}, &fast->phases); });
}

double amberFF_minimizer::evalEnergy_for_step(double step) const {
    refreshPhases(dihedralList, fast->phases);
    // Evaluates the energy at position + step * direction without moving position; the line
    // searches call this once per trial step.
    return fastPairs(position, direction, step, nullptr,
                     [this, step] { return bondedEnergy(*this, {position, direction, step}, &fast->phases); });
}

// Uses neither the pair plan nor the phase cache, so it gives an independent value to compare with
// evalEnergy.
double amberFF_minimizer::referenceEnergy() const { return referenceEnergyAt(*this, {position, nullptr, 0.0}); }

double amberFF_minimizer::referenceEnergy_for_step(double step) const {
    return referenceEnergyAt(*this, {position, direction, step});
}

namespace {

// Gradient of everything but the run pairs at coordinates x into g (zeroed first).
void bondedGradient(const amberFF_minimizer& m, const double* x, double* g,
                    const std::vector<TorsionPhase>* phases = nullptr) {
    std::fill(g, g + 3 * static_cast<std::size_t>(m.numAtoms), 0.0);
    const Coordinates p{x, nullptr, 0.0};
    const auto& bondList = m.bondList;
    const auto& angleList = m.angleList;
    const auto& dihedralList = m.dihedralList;

    for (const bondT& b : bondList) {
        const point_3d d = p(b.index1) - p(b.index2);
        const double r = length(d);
        if (r == 0.0) continue;  // no direction to pull along
        // Example: kb 100, r0 1 and atoms 1.5 apart along x give f = 200 * 0.5 / 1.5, so index1
        // gets +100 in x, which is the slope 2 kb (r - r0).
        const double f = 2.0 * b.kb * (r - b.r0) / r;
        addTo(g, b.index1, d * f);
        addTo(g, b.index2, d * -f);
    }

    for (const angleT& a : angleList) {
        const point_3d u = p(a.index1) - p(a.index2);
        const point_3d v = p(a.index3) - p(a.index2);
        const double uu = dot(u, u), vv = dot(v, v);
        const double P = uu * vv;
        const double D = dot(u, v);
        // S2 = |u|^2 |v|^2 sin^2 theta. Its root times P is the denominator of dtheta/du, so S2 =
        // 0 would divide by zero.
        const double S2 = P - D * D;
        // A straight (or degenerate) angle has no defined bending direction.
        if (!(S2 > 0.0)) continue;
        const double theta = bondAngle(D, std::sqrt(P));
        // dtheta/du = -(v P - u D |v|^2) / (P sqrt(S2)), so F combines dE/dtheta = 2 kTheta (theta
        // - thetaEq) with that sign and denominator. The vertex receives minus the sum of the two
        // arm gradients.
        const double F = -2.0 * a.kTheta * (theta - a.thetaEq) / (std::sqrt(S2) * P);
        addTo(g, a.index1, (v * P - u * (D * vv)) * F);
        addTo(g, a.index3, (u * P - v * (D * uu)) * F);
        addTo(g, a.index2, ((u * vv + v * uu) * D - (u + v) * P) * F);
    }

    // Fourier terms of one torsion follow each other and share its geometry.
    for (std::size_t k = 0; k < dihedralList.size();) {
        const dihedralT& first = dihedralList[k];
        const std::size_t begin = k, end = sameTorsionEnd(dihedralList, k);
        k = end;
        const point_3d p1 = p(first.index1), p2 = p(first.index2), p3 = p(first.index3), p4 = p(first.index4);
        const TorsionGeometry tg = torsionGeometry(p1, p2, p3, p4);
        const point_3d& m1 = tg.m1;
        const point_3d& m2 = tg.m2;
        const double sinScaled = length(cross(m1, m2));  // |m1| |m2| sin psi
        // Below 1e-08 the 1/sinScaled factor is not applied, and the torsion adds nothing to the
        // gradient at this geometry.
        if (sinScaled < 1e-08) continue;
        // dpsi/dm1 = -(m2 - cos psi |m2|/|m1| m1) / (|m1||m2| sin psi), likewise for m2.
        const double n1 = length(m1), n2 = length(m2);
        const double cosPsi = dot(m1, m2) / (n1 * n2);
        const point_3d u1 = m2 - m1 * (cosPsi * n2 / n1);
        const point_3d u2 = m1 - m2 * (cosPsi * n1 / n2);
        // m1 = a x b, m2 = b x c with a = p2 - p1, b = p3 - p2, c = p4 - p3.
        const point_3d a = p2 - p1, b = p3 - p2, c = p4 - p3;
        // Makes the same choice as bondedEnergy, so energy and gradient use the same formula for
        // each torsion.
        const bool recurrence = recurrenceServes(phases, begin, end, n1 * n2);
        // psi, which costs an acos, is computed only when the trigonometric path needs it.
        const double psi = recurrence ? 0.0 : tg.psi();
        const double sinPsi = std::min(1.0, sinScaled / (n1 * n2));
        const double cosPsiClamped = std::clamp(cosPsi, -1.0, 1.0);
        for (std::size_t term = begin; term < end; ++term) {
            const dihedralT& t = dihedralList[term];
            double dEdPsi = 0.0;
            if (recurrence) {
                // -n vn/2 sin(n psi - g)
                const TorsionPhase& ph = (*phases)[term];
                const int r = tg.reflected ? 1 : 0;
                double cn = 0.0, sn = 0.0;
                harmonic(static_cast<int>(t.multiplicity), cosPsiClamped, sinPsi, cn, sn);
                dEdPsi = -0.5 * t.vn * t.multiplicity * (sn * ph.c[r] - cn * ph.s[r]);
            } else {
                // For a reflected torsion phi = 2 pi - psi, so dphi/dpsi = -1 flips the sign of -n
                // vn/2 sin(n phi - gamma).
                dEdPsi = tg.reflected
                             ? 0.5 * t.vn * t.multiplicity * std::sin(t.multiplicity * (TWO_PI - psi) - t.gamma)
                             : -0.5 * t.vn * t.multiplicity * std::sin(t.multiplicity * psi - t.gamma);
            }
            // Since dpsi/dm1 = -u1 / (|m1||m2| sin psi), and likewise for m2, dE/dm is -dEdPsi
            // times u divided by sinScaled.
            const double scale = -dEdPsi / sinScaled;
            const point_3d g1 = u1 * scale;  // dE/dm1
            const point_3d g2 = u2 * scale;  // dE/dm2
            // Chain rule through m1 = a x b and m2 = b x c: d(a x b) . g = da . (b x g), and b
            // appears in both normals.
            const point_3d dEda = cross(b, g1);
            const point_3d dEdb = cross(g1, a) + cross(c, g2);
            const point_3d dEdc = cross(g2, b);
            // Each atom receives the difference between the derivatives of the bond vectors that
            // end and start at it, so the four contributions sum to zero.
            addTo(g, t.index1, dEda * -1.0);
            addTo(g, t.index2, dEda - dEdb);
            addTo(g, t.index3, dEdb - dEdc);
            addTo(g, t.index4, dEdc);
        }
    }

    for (const VanDerT& v : m.vanDerList) addPairGradient(v.A + v.extraA, v.B + v.extraB, v.elec, p, v.index1, v.index2, g);
}

// direction = -g / |g|; a zero gradient stays zero (the drivers then make no move).
void normalise(double* g, std::size_t size) {
    double norm2 = 0.0;
    for (std::size_t k = 0; k < size; ++k) norm2 += g[k] * g[k];
    if (norm2 == 0.0) return;
    // Dividing by the negative norm both normalises the gradient and turns it into the descent
    // direction. Example: g = (3, 4) becomes (-0.6, -0.8).
    const double norm = -std::sqrt(norm2);
    for (std::size_t k = 0; k < size; ++k) g[k] /= norm;
}

}  // namespace

void amberFF_minimizer::diffEnergy() {
    refreshPhases(dihedralList, fast->phases);
    // The gradient is written into the direction buffer and then normalised in place, so direction
    // ends up holding the unit descent direction and the gradient's size is lost. The callback
    // returns 0, so the returned value is only the pair energy and is discarded.
    fastPairs(position, nullptr, 0.0, direction, [this] {
        bondedGradient(*this, position, direction, &fast->phases);
        return 0.0;
    });
    normalise(direction, 3 * static_cast<std::size_t>(numAtoms));
}

double amberFF_minimizer::energyGradient(const double* x, double* gradient) const {
    refreshPhases(dihedralList, fast->phases);
    return fastPairs(x, nullptr, 0.0, gradient, [this, x, gradient] {
        // With a null gradient only the energy is computed. position and direction are never
        // touched, since x is read directly.
        if (gradient != nullptr) bondedGradient(*this, x, gradient, &fast->phases);
        return bondedEnergy(*this, {x, nullptr, 0.0}, &fast->phases);
    });
}

void amberFF_minimizer::referenceDiffEnergy() {
    double* g = direction;
    // Computes the same bonded gradient without the phase cache, then adds the run pairs one at a
    // time through runPair.
    bondedGradient(*this, position, g);
    const Coordinates p{position, nullptr, 0.0};
    for (const PairRun& run : pairRuns)
        for (int j = run.first; j <= run.last; ++j) {
            const RunPair c = runPair(*this, run.atom1, j);
            addPairGradient(c.A, c.B, c.elec, p, run.atom1, j, g);
        }
    normalise(g, 3 * static_cast<std::size_t>(numAtoms));
}

bool amberFF_minimizer::lnsearch(double fold, double& step, double& fnew) const {
    double test = 0.0;
    for (std::size_t k = 0; k < 3 * static_cast<std::size_t>(numAtoms); ++k)
        test = std::max(test, std::fabs(direction[k]) / std::max(std::fabs(position[k]), 1.0));
    // A zero direction, which comes from a zero gradient, is accepted at once with step 0 and the
    // old energy.
    if (test == 0.0) {
        step = 0.0;
        fnew = fold;
        return true;
    }
    const double lambdaMin = 1e-07 / test;
    double lambda = 1.0;
    double lambda2 = 0.0, f2 = 0.0;
    bool backtracked = false;
    for (;;) {
        const double f = evalEnergy_for_step(lambda);
        // The search also stops once lambda drops below lambdaMin and returns that last trial even
        // if the energy rose, so the function always returns true.
        if (lambda < lambdaMin || f <= fold + 0.0001 * lambda) {
            step = lambda;
            fnew = f;
            return true;
        }
        // Example for the first round: f - fold = 3 gives t = -0.25, which fails the floor, so
        // lambda becomes 0.1. f - fold = 0.5 gives t = 1, equal to lambda, which is why the next
        // round can meet lambda == lambda2.
        double t;
        if (!backtracked) {
            // The slope at 0 is taken as +1 per unit lambda, not the directional derivative.
            t = -0.5 / ((f - fold) - 1.0);
            backtracked = true;
        } else if (lambda == lambda2) {
            t = 0.5 * lambda;  // the cubic needs two distinct trials
        } else {
            // This is the cubic that takes value fold and slope +1 at 0 and passes through the
            // last two trials. a and b are its cubic and quadratic coefficients, t is its
            // minimiser, and a = 0 reduces it to a parabola.
            const double rhs1 = (f - fold) - lambda;
            const double rhs2 = (f2 - fold) - lambda2;
            const double q1 = rhs1 / (lambda * lambda);
            const double q2 = rhs2 / (lambda2 * lambda2);
            const double a = (q1 - q2) / (lambda - lambda2);
            const double b = (-lambda2 * q1 + lambda * q2) / (lambda - lambda2);
            if (a == 0.0) {
                t = -0.5 / b;
            } else {
                const double disc = b * b - 3.0 * a;
                // A negative discriminant is treated as 0 rather than producing a NaN.
                t = ((disc < 0.0 ? 0.0 : std::sqrt(disc)) - b) * 0.3333333333333333 / a;
            }
            // From the second round on, each trial is capped at half the previous one and floored
            // at a tenth of it. lambda therefore at least halves each round and eventually falls
            // below lambdaMin.
            if (t > 0.5 * lambda) t = 0.5 * lambda;
        }
        lambda2 = lambda;
        f2 = f;
        // A non-finite trial (an infinite or undefined energy) takes the floor too,
        // so lambda keeps shrinking towards lambdaMin.
        lambda = (std::isfinite(t) && t > 0.1 * lambda) ? t : 0.1 * lambda;
    }
}

void amberFF_minimizer::initial_bracket(double* ax, double* bx, double* cx, double* fa, double* fb,
                                        double* fc) const {
    // GOLD is the magnification for default outward steps, GLIMIT caps parabolic extrapolation at
    // 100 times the current b-to-c interval, and TINY keeps the parabola's denominator away from
    // zero.
    constexpr double GOLD = 1.618034, GLIMIT = 100.0, TINY = 1e-20;
    constexpr int kMaxEvaluations = 50;
    int evaluations = 0;
    const auto energy = [this, &evaluations](double u) {
        ++evaluations;
        return evalEnergy_for_step(u);
    };
    // The caller supplies fa and fb for ax and bx. The points are swapped if needed so that the
    // search runs downhill from a towards b.
    if (*fa < *fb) {
        std::swap(*ax, *bx);
        std::swap(*fa, *fb);
    }
    *cx = *bx + GOLD * (*bx - *ax);
    *fc = evalEnergy_for_step(*cx);
    // The loop stops once fb < fc, which leaves b below both ends, or after 50 counted
    // evaluations; the fc evaluation above is not counted. If the cap is reached, the last triple
    // is returned even when it does not bracket a minimum.
    while (!(*fb < *fc) && evaluations < kMaxEvaluations) {
        const double r = (*bx - *ax) * (*fb - *fc);
        const double q = (*bx - *cx) * (*fb - *fa);
        // A degenerate parabola (q = r) gets a tiny signed denominator: u lands far
        // out and is cut back to ulim.
        const double denom = std::fabs(q - r) > TINY ? q - r : std::copysign(TINY, q - r);
        // u is the vertex of the parabola through (a, fa), (b, fb) and (c, fc).
        double u = *bx - ((*bx - *cx) * q - (*bx - *ax) * r) / (2.0 * denom);
        const double ulim = *bx + GLIMIT * (*cx - *bx);
        double fu;
        // There are four cases by where u lies: between b and c, between c and ulim, beyond ulim,
        // or elsewhere. The last case falls back to a golden step from c.
        if ((*bx - u) * (u - *cx) > 0.0) {
            fu = energy(u);
            // A value below fc between b and c means (b, u, c) brackets a minimum, and the search
            // ends.
            if (fu < *fc) {
                *ax = *bx;
                *bx = u;
                *fa = *fb;
                *fb = fu;
                return;
            }
            // u above fb means (a, b, u) brackets a minimum.
            if (fu > *fb) {
                *cx = u;
                *fc = fu;
                return;
            }
            // The parabola gave no bracket, so a default golden step is taken past c.
            u = *cx + GOLD * (*cx - *bx);
            fu = energy(u);
        } else if ((*cx - u) * (u - ulim) > 0.0) {
            fu = energy(u);
            // The energy is still falling past c, so the triple shifts outward and takes another
            // golden step.
            if (fu < *fc) {
                *bx = *cx;
                *cx = u;
                u = *cx + GOLD * (*cx - *bx);
                *fb = *fc;
                *fc = fu;
                fu = energy(u);
            }
        } else if ((u - ulim) * (ulim - *cx) >= 0.0) {
            // Extrapolation is clamped at ulim.
            u = ulim;
            fu = energy(u);
        } else {
            u = *cx + GOLD * (*cx - *bx);
            fu = energy(u);
        }
        *ax = *bx;
        *bx = *cx;
        *cx = u;
        *fa = *fb;
        *fb = *fc;
        *fc = fu;
    }
}

double amberFF_minimizer::line_search(double ax, double bx, double cx, double* xmin) const {
    // GR and GC split an interval in golden-section proportion (GR + GC = 1), so each round reuses
    // one interior point and needs only one new evaluation.
    constexpr double GR = 0.61803399, GC = 0.38196601;
    constexpr int kMaxIterations = 200;
    double x0 = ax, x1, x2, x3 = cx;
    // The new interior point is placed in the larger of the two sub-intervals around bx.
    if (std::fabs(cx - bx) > std::fabs(bx - ax)) {
        x1 = bx;
        x2 = bx + GC * (cx - bx);
    } else {
        x2 = bx;
        x1 = bx - GC * (bx - ax);
    }
    double f1 = evalEnergy_for_step(x1);
    double f2 = evalEnergy_for_step(x2);
    // The loop runs while the bracket is wider than |x1| + |x2|, for at most 200 rounds, so the
    // tolerance scales with the step values rather than being an absolute width.
    for (int it = 0; it < kMaxIterations && std::fabs(x3 - x0) > std::fabs(x1) + std::fabs(x2); ++it) {
        // Whichever interior value is lower decides which outer point moves inward, which keeps
        // the lowest value seen inside [x0, x3].
        if (f2 < f1) {
            x0 = x1;
            x1 = x2;
            x2 = GR * x2 + GC * x3;
            f1 = f2;
            f2 = evalEnergy_for_step(x2);
        } else {
            x3 = x2;
            x2 = x1;
            x1 = GR * x1 + GC * x0;
            f2 = f1;
            f1 = evalEnergy_for_step(x1);
        }
    }
    // Only the better interior point is returned; neither end of the bracket is reported.
    if (f1 < f2) {
        *xmin = x1;
        return f1;
    }
    *xmin = x2;
    return f2;
}

double amberFF_minimizer::minEnergySD(int n) {
    const std::size_t size = 3 * static_cast<std::size_t>(numAtoms);
    // e0 starts as the energy at the current position. After each step it becomes the energy the
    // line search accepted, so no extra evaluation is needed.
    double e0 = evalEnergy();
    int count = 0;
    // Because this is a do-while, at least one step is taken even for n <= 0. Example: n = 3 runs
    // three cycles of gradient, search and move.
    do {
        diffEnergy();
        double step = 0.0, f = 0.0;
        lnsearch(e0, step, f);
        // Position moves by step times the unit descent direction. With a zero gradient, step is 0
        // and nothing moves.
        for (std::size_t k = 0; k < size; ++k) position[k] += step * direction[k];
        e0 = f;
    } while (++count < n);
    return e0;
}

double amberFF_minimizer::minEnergyCG(int n) {
    const std::size_t size = 3 * static_cast<std::size_t>(numAtoms);
    double e0 = evalEnergy();
    // The accumulated direction starts at zero and beta starts at 0, so the first search direction
    // is the plain descent direction.
    std::fill(accDirection, accDirection + size, 0.0);
    std::fill(oldDirection, oldDirection + size, 0.0);
    diffEnergy();
    double beta = 0.0;
    int count = 0;
    do {
        // The search direction is beta times the previous search direction plus the new unit
        // descent direction.
        for (std::size_t k = 0; k < size; ++k) accDirection[k] = beta * accDirection[k] + direction[k];
        // Only the pointers rotate; the buffers stay owned by `buffers`.
        double* spare = oldDirection;
        // From here oldDirection holds the descent direction just computed, and direction points
        // at the same buffer as accDirection, so evalEnergy_for_step and lnsearch step along the
        // search direction. direction and oldDirection alternate between two buffers while
        // accDirection stays fixed.
        oldDirection = direction;
        direction = accDirection;

        // Energies at steps h = 1e-05 and 2h, together with e0 at step 0, fix a parabola whose
        // vertex x0 is tried as the step. 1.0000000000000002e-10 is h squared.
        const double fb = evalEnergy_for_step(1e-05);
        const double fc = evalEnergy_for_step(2e-05);
        const double d1 = fb - fc;
        const double d2 = fb - e0;
        const double denom = 1e-05 * d1 + 1e-05 * d2;
        // Example: e0 = 10, fb = 9 and fc = 8.5 give d1 = 0.5, d2 = -1 and denom = -5e-06, so x0 =
        // 1e-05 + 1.5e-05 = 2.5e-05. That is the vertex of 10 - 1.25 s + 0.25 s^2, with s measured
        // in units of h.
        const double x0 = denom != 0.0
                              ? 1e-05 - 0.5 * (1.0000000000000002e-10 * d1 - 1.0000000000000002e-10 * d2) / denom
                              : 0.0;
        double x = 0.0, fx = 0.0;
        if (denom != 0.0 && std::isfinite(x0)) {
            x = x0;
            fx = evalEnergy_for_step(x);
            // If the vertex raises the energy, the backtracking search replaces both x and fx,
            // starting again from a step of 1.
            if (fx > e0) lnsearch(e0, x, fx);
        } else {
            lnsearch(e0, x, fx);  // no parabola: straight to the backtracking search
        }
        for (std::size_t k = 0; k < size; ++k) position[k] += x * direction[k];

        // direction moves to the spare buffer before diffEnergy writes the new descent direction
        // there, so the search direction held in accDirection survives for the next round.
        direction = spare;
        diffEnergy();
        double num = 0.0, den = 0.0;
        for (std::size_t k = 0; k < size; ++k) {
            // beta = (g_new - g_old) . g_new / |g_old|^2, computed over the normalised descent
            // directions. An all-zero old direction gives beta 0, which restarts from plain
            // descent.
            num += (direction[k] - oldDirection[k]) * direction[k];
            den += oldDirection[k] * oldDirection[k];
        }
        beta = den != 0.0 ? num / den : 0.0;
        // e0 takes the accepted energy, which the next parabola uses as its value at step 0.
        e0 = fx;
    } while (++count < n);
    return e0;
}
