// The minimiser's flat term tables, the coefficients of a pair, and the formulas
// of the terms that the reference and the fast evaluation share (bonds, angles,
// the pairs listed one by one, torsions through their angle). The two evaluations
// differ only in how they take the torsions and the run pairs.
//
// The minimised function differs from the reported energy: electrostatics fall
// off as elec/r^2, pairs whose first atom is heavy carry an extra unit-depth 12-6
// term, impropers use the proper-torsion angle.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "protmin/core/geometry.h"
#include "protmin/topology/terms.h"

namespace protmin {

struct atomT {
    double charge = 0.0;
    double radius = 0.0;
    double epsilon = 0.0;
    double heavy = 1.0;  // 0.0 when the normalised name begins with 'H'
    std::string name;
};

struct bondT {
    double kb = 0.0, r0 = 0.0;
    int index1 = 0, index2 = 0;
};

struct angleT {
    double kTheta = 0.0, thetaEq = 0.0;  // thetaEq in radians
    int index1 = 0, index2 = 0, index3 = 0;
};

struct dihedralT {
    double vn = 0.0;            // energy vn/2 (1 + cos(n phi - gamma))
    double multiplicity = 0.0;
    double gamma = 0.0;         // radians
    int index1 = 0, index2 = 0, index3 = 0, index4 = 0;
    int residue1 = 0, residue2 = 0, residue3 = 0, residue4 = 0;
};

struct VanDerT {
    double A = 0.0, B = 0.0, extraA = 0.0, extraB = 0.0, elec = 0.0;
    int index1 = 0, index2 = 0;
};

// A, B, extras and elec of the full pair (a, b), before any 1-4 scaling.
VanDerT fullPair(const atomT& a, const atomT& b, double dielectric);

// The terms the minimised function is made of, atoms 0-based.
struct MinimizerTerms {
    int numAtoms = 0;
    std::vector<atomT> atomList;
    std::vector<bondT> bondList;
    std::vector<angleT> angleList;
    std::vector<dihedralT> dihedralList;
    // Pairs added one by one: the 1-4 pairs of the torsions and addVanDerInteraction.
    std::vector<VanDerT> vanDerList;
    // The non-bonded list's pairs, as runs: atom1 with every atom first..last, each
    // a full pair (fullPair with pairDielectric).
    std::vector<PairRun> pairRuns;
    double pairDielectric = 1.0;
    std::size_t pairCount() const;
};

// Coordinates x (3 * numAtoms doubles, x0 y0 z0 x1 ...). Energies are added to
// `energy` term by term in list order (bonds, angles, then the torsions, then the
// listed pairs make one sum), gradients to g. Terms without a defined gradient add
// nothing: a zero-length bond, a straight angle, a torsion with |m1 x m2| < 1e-8,
// a pair at zero distance.
void addBondAngleEnergy(const MinimizerTerms& terms, const double* x, double& energy);
void addBondAngleGradient(const MinimizerTerms& terms, const double* x, double* g);
void addListedPairEnergy(const MinimizerTerms& terms, const double* x, double& energy);
void addListedPairGradient(const MinimizerTerms& terms, const double* x, double* g);

// E = A/r^12 - B/r^6 + elec/r^2 of the pair (i, j); nothing at zero distance.
double pairEnergy(double A, double B, double elec, const double* x, int i, int j);
void addPairGradient(double A, double B, double elec, const double* x, int i, int j, double* g);

// Torsion angle in [0, 2 pi] from the two plane normals m1 = (p2 - p1) x (p3 - p2),
// m2 = (p3 - p2) x (p4 - p3) and the orientation test s = (p4 - p3) . m1. psi is
// the unsigned angle between the normals; the angle is psi or 2 pi - psi.
struct TorsionGeometry {
    point_3d p1, p2, p3, p4;
    point_3d m1, m2;
    bool reflected = false;
    double psi() const { return angleBetweenNormals(m1, m2); }
    double phi() const { return reflected ? TWO_PI - psi() : psi(); }
};
TorsionGeometry torsionGeometry(const double* x, const dihedralT& t);

// End of the run of terms from k on that name the same four atoms in the same order
// (the Fourier terms of one torsion, which share its geometry).
std::size_t sameTorsionEnd(const std::vector<dihedralT>& list, std::size_t k);

// Energy of the terms [begin, end) of one torsion through its angle.
void addTorsionEnergy(const std::vector<dihedralT>& list, std::size_t begin, std::size_t end,
                      const TorsionGeometry& t, double& energy);
// Adds to g the gradient of terms [begin, end) given dE/dpsi of each
// (dEdPsi(term)); nothing when |m1 x m2| < 1e-8.
template <class DEdPsi>
void addTorsionGradient(const std::vector<dihedralT>& list, std::size_t begin, std::size_t end,
                        const TorsionGeometry& t, double* g, DEdPsi dEdPsi);
// dE/dpsi of one term through the angle.
double torsionSlope(const dihedralT& term, const TorsionGeometry& t, double psi);

inline void addTo(double* g, int atom, const point_3d& v) {
    g[3 * atom] += v.x;
    g[3 * atom + 1] += v.y;
    g[3 * atom + 2] += v.z;
}

template <class DEdPsi>
void addTorsionGradient(const std::vector<dihedralT>& list, std::size_t begin, std::size_t end,
                        const TorsionGeometry& t, double* g, DEdPsi dEdPsi) {
    const point_3d& m1 = t.m1;
    const point_3d& m2 = t.m2;
    const double sinScaled = length(cross(m1, m2));  // |m1| |m2| sin psi
    if (sinScaled < TORSION_NORMAL_FLOOR) return;
    // dpsi/dm1 = -(m2 - cos psi |m2|/|m1| m1) / (|m1||m2| sin psi), likewise for m2.
    const double n1 = length(m1), n2 = length(m2);
    const double cosPsi = dot(m1, m2) / (n1 * n2);
    const point_3d u1 = m2 - m1 * (cosPsi * n2 / n1);
    const point_3d u2 = m1 - m2 * (cosPsi * n1 / n2);
    // m1 = a x b, m2 = b x c with a = p2 - p1, b = p3 - p2, c = p4 - p3.
    const point_3d a = t.p2 - t.p1, b = t.p3 - t.p2, c = t.p4 - t.p3;
    for (std::size_t term = begin; term < end; ++term) {
        const dihedralT& d = list[term];
        const double scale = -dEdPsi(term) / sinScaled;
        const point_3d g1 = u1 * scale;  // dE/dm1
        const point_3d g2 = u2 * scale;  // dE/dm2
        const point_3d dEda = cross(b, g1);
        const point_3d dEdb = cross(g1, a) + cross(c, g2);
        const point_3d dEdc = cross(g2, b);
        addTo(g, d.index1, dEda * -1.0);
        addTo(g, d.index2, dEda - dEdb);
        addTo(g, d.index3, dEdb - dEdc);
        addTo(g, d.index4, dEdc);
    }
}

}  // namespace protmin
