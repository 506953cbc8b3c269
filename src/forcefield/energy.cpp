#include "protmin/forcefield/energy.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "protmin/core/geometry.h"
#include "protmin/forcefield/pair_classes.h"
#include "core/parallel.h"
#include "protmin/core/message.h"

namespace protmin {

namespace {

// The record of a serial, null for 0 or a serial past the end. Terms built by the
// enumeration always hold valid serials; the check keeps a hand-made or stale
// list from reading outside the structure.
const pdbRecord* atomAt(const pdb& structure, unsigned serial) {
    if (serial == 0 || serial > structure.atoms.size()) return nullptr;
    return &structure.atoms[serial - 1];
}

point_3d pointOf(const pdbRecord& atom) { return {atom.x, atom.y, atom.z}; }

// The records of a term's serials; false when one of them names no atom.
template <std::size_t N>
bool atomsAt(const pdb& structure, const unsigned (&serials)[N], const pdbRecord* (&atoms)[N]) {
    for (std::size_t i = 0; i < N; ++i)
        if ((atoms[i] = atomAt(structure, serials[i])) == nullptr) return false;
    return true;
}

// Parameter lookups take the types in the term's own atom order; a term with an
// invalid serial is left without a parameter and without a warning.
template <std::size_t N>
bool typesOf(const pdb& structure, const unsigned (&serials)[N], std::string (&types)[N],
             const pdbRecord* (&atoms)[N]) {
    if (!atomsAt(structure, serials, atoms)) return false;
    for (std::size_t i = 0; i < N; ++i) types[i] = atoms[i]->atomType;
    return true;
}

template <std::size_t N>
void warnMissing(const char* label, const std::string (&types)[N], const pdbRecord* const (&atoms)[N]) {
    std::string text = label;
    for (std::size_t i = 0; i < N; ++i) {
        if (i > 0) text += "  ";
        text += types[i];
    }
    text += "\n";
    message(text);
    for (const pdbRecord* atom : atoms) atom->print();
}

// 12-6 energy at squared distance s; coincident atoms contribute nothing.
double lennardJones(double A, double B, double s) {
    if (s == 0.0) return 0.0;
    const double s6 = s * s * s;
    return A / (s6 * s6) - B / s6;
}

}  // namespace

void lennardJonesCoefficients(const pdbRecord& a, const pdbRecord& b, double& A, double& B) {
    const double R = b.radius + a.radius;
    const double eps = std::sqrt(b.epsilon * a.epsilon);
    A = std::pow(R, 12) * eps;
    B = 2.0 * eps * std::pow(R, 6);
}

void setBondParameter(pdb& structure, Parameter& parameters, BondList& bonds) {
    for (Bond& bond : bonds) {
        const unsigned serials[2] = {bond.atom1, bond.atom2};
        std::string types[2];
        const pdbRecord* atoms[2];
        bond.param = nullptr;
        if (!typesOf(structure, serials, types, atoms)) continue;
        if (!parameters.getBondParameter(types[0], types[1], bond.param))
            warnMissing("WARNING! Parameter not found for BOND  : ", types, atoms);
    }
}

void setAngleParameter(pdb& structure, Parameter& parameters, AngleList& angles) {
    for (Angle& angle : angles) {
        const unsigned serials[3] = {angle.atom1, angle.atom2, angle.atom3};
        std::string types[3];
        const pdbRecord* atoms[3];
        angle.param = nullptr;
        if (!typesOf(structure, serials, types, atoms)) continue;
        if (!parameters.getAngleParameter(types[0], types[1], types[2], angle.param))
            warnMissing("WARNING! Parameter not found for ANGLE  : ", types, atoms);
    }
}

void setDihedralParameter(pdb& structure, Parameter& parameters, DihedralList& dihedrals) {
    for (Dihedral& dihedral : dihedrals) {
        const unsigned serials[4] = {dihedral.atom1, dihedral.atom2, dihedral.atom3, dihedral.atom4};
        std::string types[4];
        const pdbRecord* atoms[4];
        dihedral.param = nullptr;
        if (!typesOf(structure, serials, types, atoms)) continue;
        if (!parameters.getTorsionParameter(types[0], types[1], types[2], types[3], dihedral.param))
            warnMissing("WARNING! Parameter not found for DIHEDRAL  : ", types, atoms);
    }
}

// A missing improper parameter is not reported: many centres have no improper term.
void setIDihedralParameter(pdb& structure, Parameter& parameters, IDihedralList& idihedrals) {
    for (IDihedral& idihedral : idihedrals) {
        const unsigned serials[4] = {idihedral.atom1, idihedral.atom2, idihedral.atom3,
                                     idihedral.atom4};
        std::string types[4];
        const pdbRecord* atoms[4];
        idihedral.param = nullptr;
        if (!typesOf(structure, serials, types, atoms)) continue;
        parameters.getImproperTorsionParameter(types[0], types[1], types[2], types[3],
                                               idihedral.param);
    }
}

void setNonBondParameter(pdb& structure, NonBondList& nonbonds) {
    // Atoms with the same radius and well depth (bit for bit) combine alike.
    const std::vector<pdbRecord>& atoms = structure.atoms;
    const PairClassTable classes = buildPairClassTable(
        static_cast<int>(atoms.size()),
        [&](int i) { return PairClassKey{keyBits(atoms[i].radius), keyBits(atoms[i].epsilon), 0}; },
        [&](int a, int b, double& A, double& B) { lennardJonesCoefficients(atoms[a], atoms[b], A, B); },
        PairTableLayout::Dense);
    NonBondList::Coefficients table;
    table.classOf.assign(classes.classOf.begin(), classes.classOf.end());
    table.classes = static_cast<std::uint32_t>(classes.classes);
    table.A = classes.A;
    table.B = classes.B;
    nonbonds.setCoefficients(std::move(table));
}

double calculateBondEnergy(pdb& structure, BondList& bonds) {
    double sum = 0.0;
    for (const Bond& bond : bonds) {
        const pdbRecord* a = atomAt(structure, bond.atom1);
        const pdbRecord* b = atomAt(structure, bond.atom2);
        if (bond.param == nullptr || a == nullptr || b == nullptr) continue;
        const double stretch = length(pointOf(*b) - pointOf(*a)) - bond.param->r0;
        sum += bond.param->kb * stretch * stretch;
    }
    structure.bondEnergy = sum;
    return sum;
}

// The cosine is clamped to [-1, 1] so that an exactly linear angle, which rounding
// can push just past -1, gives pi rather than NaN. An arm of zero length
// (coincident atoms) has no direction; its cosine is taken as 0 (a right angle),
// the same answer the torsion geometry gives for a vanished normal, so the term
// stays finite and keeps penalising the collapse.
double calculateAngleEnergy(pdb& structure, AngleList& angles) {
    double sum = 0.0;
    for (const Angle& angle : angles) {
        const pdbRecord* a = atomAt(structure, angle.atom1);
        const pdbRecord* vertex = atomAt(structure, angle.atom2);
        const pdbRecord* c = atomAt(structure, angle.atom3);
        if (angle.param == nullptr || a == nullptr || vertex == nullptr || c == nullptr) continue;
        const point_3d u = pointOf(*a) - pointOf(*vertex);
        const point_3d v = pointOf(*c) - pointOf(*vertex);
        const double norms = std::sqrt(dot(u, u) * dot(v, v));
        const double w = norms > 0.0 ? std::clamp(dot(u, v) / norms, -1.0, 1.0) : 0.0;
        const double bend = std::acos(w) - angle.param->theta0 * DEG_TO_RAD;
        sum += angle.param->kTheta * bend * bend;
    }
    structure.angleEnergy = sum;
    return sum;
}

// Torsion energy plus the 1-4 pairs carried by the torsions, which are evaluated
// here (scaled, no dielectric) and not in the non-bonded list. A divisor of 0,
// which only a malformed parameter file can give, is taken as 1.
void calculateDihedralEnergy(pdb& structure, DihedralList& dihedrals, Dielectric model) {
    double torsionSum = 0.0, vdw14 = 0.0, elec14 = 0.0;
    for (const Dihedral& dihedral : dihedrals) {
        const unsigned serials[4] = {dihedral.atom1, dihedral.atom2, dihedral.atom3, dihedral.atom4};
        const pdbRecord* atoms[4];
        if (!atomsAt(structure, serials, atoms)) continue;
        const pdbRecord *a1 = atoms[0], *a2 = atoms[1], *a3 = atoms[2], *a4 = atoms[3];

        if (dihedral.param != nullptr) {
            bool reflected = false;
            const double phi =
                torsion_angle(pointOf(*a1), pointOf(*a2), pointOf(*a3), pointOf(*a4), reflected);
            const TorsionParameters& p = *dihedral.param;
            const std::size_t n = std::min<std::size_t>(p.count, p.terms.size());
            for (std::size_t t = 0; t < n; ++t) {
                const TorsionParameter& term = p.terms[t];
                const double divisor = term.divisor != 0 ? static_cast<double>(term.divisor) : 1.0;
                const double periodicity = std::fabs(static_cast<double>(term.periodicity));
                torsionSum += (term.barrier / divisor) *
                              (1.0 + std::cos(periodicity * phi - term.phase * DEG_TO_RAD));
            }
        }

        if (dihedral.is14) {
            double A14 = 0.0, B14 = 0.0;
            lennardJonesCoefficients(*a1, *a4, A14, B14);
            const point_3d d = pointOf(*a4) - pointOf(*a1);
            const double s = dot(d, d);
            vdw14 += SCALE_VDW14 * lennardJones(A14, B14, s);
            const double r = std::sqrt(s);
            if (r != 0.0)
                elec14 += (model == Dielectric::DistanceDependent ? COULOMB * a4->charge * a1->charge / (4.0 * s)
                                                                  : COULOMB * a4->charge * a1->charge / r) /
                          SCALE_ELEC14;
        }
    }
    structure.dihedralEnergy = torsionSum;
    structure.vdw14Energy = vdw14;
    structure.elec14Energy = elec14;
}

namespace {

// Residue, then place in the residue library. The C-terminal OXT goes ahead of O:
// GROMACS's amber94 residue database calls the two equivalent carboxylate oxygens
// OC1 (our OXT) and OC2 (our O) in that order, and following it keeps the reported
// improper energy comparable with that independent evaluation.
std::pair<unsigned, unsigned> libraryRank(const pdbRecord& atom) {
    return {atom.resSeq, atom.getAtomName() == "OXT" ? 0u : atom.libraryPosition};
}

// Away from planarity an improper's value depends on which outer atom is second (the
// dihedral turns about its bond to the centre), so the term's own order, fixed by
// the bond graph, would not give the AMBER figure. The amber94 residue database
// orders them as the first arrangement, by library rank, whose types fit the
// entry's outer types (X fits any). Equal ranks keep the term's order; if nothing
// fits, the term's order stands.
std::array<const pdbRecord*, 3> amberOuterOrder(const pdbRecord* const (&atoms)[4],
                                                const ITorsionParameter& p) {
    std::array<int, 3> slot{0, 1, 3};
    const auto before = [&atoms](int a, int b) {
        const auto ra = libraryRank(*atoms[a]), rb = libraryRank(*atoms[b]);
        return ra != rb ? ra < rb : a < b;
    };
    const std::string* wanted[3] = {&p.type1, &p.type2, &p.type4};
    const auto fits = [&] {
        for (int k = 0; k < 3; ++k)
            if (*wanted[k] != "X" && *wanted[k] != atoms[slot[k]]->atomType) return false;
        return true;
    };
    std::sort(slot.begin(), slot.end(), before);
    do {
        if (fits()) return {atoms[slot[0]], atoms[slot[1]], atoms[slot[2]]};
    } while (std::next_permutation(slot.begin(), slot.end(), before));
    return {atoms[0], atoms[1], atoms[3]};
}

}  // namespace

bool reportedImproperAtoms(const pdb& structure, const IDihedral& term, unsigned (&order)[4]) {
    const unsigned serials[4] = {term.atom1, term.atom2, term.atom3, term.atom4};
    const pdbRecord* atoms[4];
    if (term.param == nullptr || !atomsAt(structure, serials, atoms)) return false;
    const auto [i, j, l] = amberOuterOrder(atoms, *term.param);
    const pdbRecord* ordered[4] = {i, j, atoms[2], l};
    for (int k = 0; k < 4; ++k) order[k] = static_cast<unsigned>(ordered[k] - structure.atoms.data()) + 1;
    return true;
}

double calculateIDihedralEnergy(pdb& structure, IDihedralList& idihedrals, ImproperOrder measure) {
    double sum = 0.0;
    for (const IDihedral& idihedral : idihedrals) {
        unsigned order[4] = {idihedral.atom1, idihedral.atom2, idihedral.atom3, idihedral.atom4};
        if (measure == ImproperOrder::Amber94 ? !reportedImproperAtoms(structure, idihedral, order)
                                              : idihedral.param == nullptr)
            continue;
        const ITorsionParameter& p = *idihedral.param;
        const pdbRecord *i = atomAt(structure, order[0]), *j = atomAt(structure, order[1]),
                        *centre = atomAt(structure, order[2]), *l = atomAt(structure, order[3]);
        if (i == nullptr || j == nullptr || centre == nullptr || l == nullptr) continue;
        bool reflected = false;
        const double phi =
            measure == ImproperOrder::Amber94
                ? torsion_angle(pointOf(*i), pointOf(*j), pointOf(*centre), pointOf(*l), reflected)
                : itorsion_angle(pointOf(*i), pointOf(*j), pointOf(*centre), pointOf(*l), reflected);
        const double periodicity = std::fabs(static_cast<double>(p.periodicity));
        sum += p.barrier * (1.0 + std::cos(periodicity * phi - p.phase * DEG_TO_RAD));
    }
    structure.improperEnergy = sum;
    return sum;
}

namespace {

// One pair exactly as the reported energy defines it.
void addPair(const pdb& structure, const NonBond& pair, double eps, Dielectric model, NonBondSums& sums) {
    const pdbRecord* a = atomAt(structure, pair.atom1);
    const pdbRecord* b = atomAt(structure, pair.atom2);
    if (a == nullptr || b == nullptr) return;
    const point_3d d = pointOf(*b) - pointOf(*a);
    const double s = dot(d, d);

    double e = lennardJones(pair.A, pair.B, s);
    if (pair.is14) e *= SCALE_VDW14;
    sums.vdw += e;

    const double r = std::sqrt(s);
    if (r != 0.0) {
        e = model == Dielectric::DistanceDependent ? COULOMB * b->charge * a->charge / (4.0 * s)
                                                   : COULOMB * b->charge * a->charge / (r * eps);
        if (pair.is14) e /= SCALE_ELEC14;
        sums.elec += e;
    }
    sums.hydrophobic += pair.calcHydrophobicEnergyMC(structure);
}

// The structure's atoms as arrays, for loops the compiler can vectorise.
struct AtomArrays {
    std::vector<double> x, y, z, q, apolar;
    explicit AtomArrays(const pdb& structure) {
        const std::size_t n = structure.atoms.size();
        x.resize(n), y.resize(n), z.resize(n), q.resize(n), apolar.resize(n);
        for (std::size_t i = 0; i < n; ++i) {
            const pdbRecord& r = structure.atoms[i];
            x[i] = r.x, y[i] = r.y, z[i] = r.z, q[i] = r.charge;
            apolar[i] = static_cast<double>(r.hydrophobic);
        }
    }
};

// Unmarked pairs (atom1, j), j = first..last (0-based, in range): the terms of
// addPair rearranged around one square root and one division per pair (the values
// agree with it to rounding; only the order of the sums and the last bits differ).
template <bool ByClass, bool DistanceDependent>
void addUnmarkedRun(const AtomArrays& at, int i, int first, int end, const double* rowA, const double* rowB,
                    const std::uint32_t* classOf, double runA, double runB, double eps, NonBondSums& sums) {
    const double xi = at.x[i], yi = at.y[i], zi = at.z[i], qi = at.q[i], hi = at.apolar[i];
    const double* x = at.x.data();
    const double* y = at.y.data();
    const double* z = at.z.data();
    const double* q = at.q.data();
    const double* h = at.apolar.data();
    const double perEps = 1.0 / eps;
    double vdw = 0.0, elec = 0.0, hydrophobic = 0.0;
#pragma omp simd reduction(+ : vdw, elec, hydrophobic)
    for (int j = first; j < end; ++j) {
        double A = runA, B = runB;
        if constexpr (ByClass) {
            A = rowA[classOf[j]];
            B = rowB[classOf[j]];
        }
        const double dx = x[j] - xi, dy = y[j] - yi, dz = z[j] - zi;
        const double s = dx * dx + dy * dy + dz * dz;
        const bool apart = s != 0.0;  // coincident atoms add nothing
        const double invR = (apart ? 1.0 : 0.0) / std::sqrt(apart ? s : 1.0);
        const double r = s * invR;
        const double inv2 = invR * invR;
        const double inv6 = inv2 * inv2 * inv2;
        vdw += (A * inv6 - B) * inv6;
        if constexpr (DistanceDependent)
            elec += COULOMB * q[j] * qi * inv2 * 0.25;
        else
            elec += COULOMB * q[j] * qi * invR * perEps;
        const double contact = (r * r * r / 12.0 - 5.595 * invR + 4.85 - 2.37 * r) * (hi * h[j]);
        const bool contributes = (r > 3.076) & (contact < 0.0);
        hydrophobic += contributes ? contact * (1.0 / 5.209) : 0.0;
    }
    sums.vdw += vdw;
    sums.elec += elec;
    sums.hydrophobic += hydrophobic;
}

}  // namespace

// The pair runs are cut into chunks that depend on the list alone; each chunk sums
// its own terms and the chunks are added in order, so the totals do not depend on
// the number of threads.
void calculateNonBondEnergy(pdb& structure, NonBondList& nonbonds, float dielectric, Dielectric model) {
    const double eps = static_cast<double>(dielectric);
    const std::size_t atoms = structure.atoms.size();
    const AtomArrays at(structure);
    const NonBondList::Coefficients& table = nonbonds.coefficientTable();
    const bool byClass = nonbonds.hasCoefficients();

    const NonBondSums total = sumOverRuns(nonbonds, [&](const NonBondList::Run& run, NonBondSums& sums) {
        // Marked pairs and pairs naming no atom take the pair-by-pair path.
        if (run.is14 || run.atom1 == 0 || run.atom1 > atoms || run.first == 0 || run.last > atoms ||
            (byClass && table.classOf.size() < atoms)) {
            for (unsigned j = run.first;; ++j) {
                NonBond pair{0.0, 0.0, run.atom1, j, run.is14};
                nonbonds.pairCoefficients(run, j, pair.A, pair.B);
                addPair(structure, pair, eps, model, sums);
                if (j == run.last) break;
            }
            return;
        }
        const int i = static_cast<int>(run.atom1) - 1;
        const int first = static_cast<int>(run.first) - 1, end = static_cast<int>(run.last);
        const bool rdie = model == Dielectric::DistanceDependent;
        if (byClass) {
            const std::size_t row = std::size_t{table.classOf[i]} * table.classes;
            (rdie ? addUnmarkedRun<true, true> : addUnmarkedRun<true, false>)(
                at, i, first, end, table.A.data() + row, table.B.data() + row, table.classOf.data(), 0.0, 0.0, eps,
                sums);
        } else {
            (rdie ? addUnmarkedRun<false, true> : addUnmarkedRun<false, false>)(at, i, first, end, nullptr, nullptr,
                                                                              nullptr, run.A, run.B, eps, sums);
        }
    });
    total.store(structure);
}

void NonBondSums::store(pdb& structure) const {
    structure.vdwEnergy = vdw;
    structure.elecEnergy = elec;
    structure.hydrophobicEnergy = hydrophobic;
}

NonBondSums sumOverRuns(const NonBondList& nonbonds,
                        const std::function<void(const NonBondList::Run&, NonBondSums&)>& addRun) {
    const std::vector<NonBondList::Run>& runs = nonbonds.runs();
    const std::size_t maxChunks = std::clamp<std::size_t>(nonbonds.size() / 16384, 1, 64);
    const std::vector<std::size_t> bounds =
        balancedBounds(runs.size(), [&](std::size_t k) { return static_cast<double>(runs[k].size()); }, maxChunks);
    std::vector<NonBondSums> partial(bounds.size() - 1);
    parallelFor(partial.size(), [&](std::size_t c) {
        for (std::size_t k = bounds[c]; k < bounds[c + 1]; ++k) addRun(runs[k], partial[c]);
    });
    NonBondSums total;
    for (const NonBondSums& p : partial) {
        total.vdw += p.vdw;
        total.elec += p.elec;
        total.hydrophobic += p.hydrophobic;
    }
    return total;
}

// Contact polynomial fitted for apolar carbon pairs; it crosses zero near 4.31 A
// and is cut off below 3.076 A, where the van der Waals wall takes over.
double NonBond::calcHydrophobicEnergyMC(const pdb& structure) const {
    const pdbRecord* a = atomAt(structure, atom1);
    const pdbRecord* b = atomAt(structure, atom2);
    if (a == nullptr || b == nullptr) return 0.0;
    const double r = length(pointOf(*b) - pointOf(*a));
    if (!(r > 3.076)) return 0.0;
    const double e = (r * r * r / 12.0 - 5.595 / r + 4.85 - 2.37 * r) *
                     static_cast<double>(a->hydrophobic * b->hydrophobic);
    return e < 0.0 ? e / 5.209 : 0.0;
}

}  // namespace protmin
