/*
 * Supplies the shared term helpers that both the reference and the fast evaluation call. These are
 * bond and angle energy and gradient, the 12-6 pair with a 1/r^2 electrostatic term, torsion
 * geometry and grouping, torsion energy and slope, and fullPair's coefficients. The angle code
 * works in blocks of 32: it gathers geometry first, then the arc cosines, then the sums. The
 * energy adds terms in list order, so the block split does not change the result. Gradients are
 * added into g, never assigned, so callers must zero g beforehand.
 */
#include "protmin/forcefield/minimizer_terms.h"

#include <algorithm>
#include <cmath>

#include "protmin/core/constants.h"

namespace protmin {

namespace {

point_3d at(const double* x, int atom) { return {x[3 * atom], x[3 * atom + 1], x[3 * atom + 2]}; }

// Bond angle at the vertex; a cosine rounded to +-1 or past it gives the end points.
double bondAngle(double dotProduct, double lengthProduct) {
    // A zero length product gives cosine 0, so the angle is pi/2. A cosine that rounds to
    // 1.0000000002 gives 0 instead of acos's NaN, and one past -1 gives PI.
    const double k = lengthProduct > 0.0 ? dotProduct / lengthProduct : 0.0;
    if (std::fabs(k) < 1.0) return std::acos(k);
    return k >= 1.0 ? 0.0 : PI;
}

// The angles' gradient in blocks: the geometry of a block first, then its arc
// cosines, then the gradient, so that no loop mixes the library call and the
// branches with the arithmetic the processor overlaps.
void addAngleGradient(const std::vector<angleT>& angles, const double* x, double* g) {
    // Fixed-size stack arrays hold one block. The last block takes the remainder: 70 angles run as
    // 32, 32 and 6.
    constexpr std::size_t kBlock = 32;
    struct Geometry {
        point_3d u, v;
        double uu, vv, P, D, lengths;
    };
    Geometry block[kBlock];
    double theta[kBlock];
    for (std::size_t start = 0; start < angles.size(); start += kBlock) {
        const std::size_t count = std::min(kBlock, angles.size() - start);
        for (std::size_t i = 0; i < count; ++i) {
            const angleT& a = angles[start + i];
            Geometry& q = block[i];
            q.u = at(x, a.index1) - at(x, a.index2);
            q.v = at(x, a.index3) - at(x, a.index2);
            q.uu = dot(q.u, q.u), q.vv = dot(q.v, q.v);
            q.P = q.uu * q.vv;
            q.D = dot(q.u, q.v);
            // This is |u| |v|, taken as one square root of the product of the squared lengths.
            q.lengths = std::sqrt(q.P);
        }
        for (std::size_t i = 0; i < count; ++i) theta[i] = bondAngle(block[i].D, block[i].lengths);
        for (std::size_t i = 0; i < count; ++i) {
            const angleT& a = angles[start + i];
            const Geometry& q = block[i];
            // S2 = |u|^2 |v|^2 - (u.v)^2 = (|u| |v| sin theta)^2. It is zero for straight or
            // zero-length arms, and the negation in the test also skips NaN.
            const double S2 = q.P - q.D * q.D;
            // A straight (or degenerate) angle has no defined bending direction.
            if (!(S2 > 0.0)) continue;
            // F folds dE/dtheta = 2 kTheta (theta - thetaEq) together with dtheta/dcos = -1/sin
            // theta. The three vectors below are each atom's derivative of cos theta, scaled by
            // |u|^2 |v|^2.
            const double F = -2.0 * a.kTheta * (theta[i] - a.thetaEq) / (std::sqrt(S2) * q.P);
            const point_3d &u = q.u, &v = q.v;
            addTo(g, a.index1, (v * q.P - u * (q.D * q.vv)) * F);
            addTo(g, a.index3, (u * q.P - v * (q.D * q.uu)) * F);
            // The vertex gets minus the sum of the two end atoms' terms, so the three
            // contributions add up to zero.
            addTo(g, a.index2, ((u * q.vv + v * q.uu) * q.D - (u + v) * q.P) * F);
        }
    }
}

}  // namespace

// epsilon is the geometric mean of the two depths, and r is the sum of the radii. A = eps r^12 and
// B = 2 eps r^6 put the 12-6 minimum at distance r with depth -eps. The extra coefficients use a's
// heavy alone, so swapping a and b can change them. elec divides the charge product by the given
// dielectric.
VanDerT fullPair(const atomT& a, const atomT& b, double dielectric) {
    const double epsilon = std::sqrt(a.epsilon * b.epsilon);
    const double r = b.radius + a.radius;
    const double r2 = r * r;
    const double r6 = r2 * r2 * r2;
    const double r12 = r6 * r6;
    VanDerT pair;
    pair.A = epsilon * r12;
    pair.B = 2.0 * epsilon * r6;
    pair.extraA = r12 * a.heavy;
    pair.extraB = 2.0 * r6 * a.heavy;
    pair.elec = COULOMB * a.charge * b.charge / dielectric;
    return pair;
}

std::size_t MinimizerTerms::pairCount() const {
    std::size_t n = 0;
    // Runs are inclusive: first = last = 3 counts one pair.
    for (const PairRun& r : pairRuns) n += static_cast<std::size_t>(r.last - r.first + 1);
    return n;
}

void addBondAngleEnergy(const MinimizerTerms& terms, const double* x, double& energy) {
    for (const bondT& b : terms.bondList) {
        const double r = length(at(x, b.index1) - at(x, b.index2));
        // The bond energy is kb (r - r0)^2, with no factor of one half.
        energy += b.kb * (r - b.r0) * (r - b.r0);
    }
    // In blocks, as the gradient takes them; the sum keeps the list's order.
    const std::vector<angleT>& angles = terms.angleList;
    constexpr std::size_t kBlock = 32;
    double D[kBlock], lengths[kBlock];
    for (std::size_t start = 0; start < angles.size(); start += kBlock) {
        const std::size_t count = std::min(kBlock, angles.size() - start);
        for (std::size_t i = 0; i < count; ++i) {
            const angleT& a = angles[start + i];
            const point_3d u = at(x, a.index1) - at(x, a.index2);
            const point_3d v = at(x, a.index3) - at(x, a.index2);
            D[i] = dot(u, v), lengths[i] = std::sqrt(dot(u, u) * dot(v, v));
        }
        for (std::size_t i = 0; i < count; ++i) {
            const angleT& a = angles[start + i];
            // The angle energy is kTheta (theta - thetaEq)^2, with angles in the same units as
            // thetaEq.
            const double theta = bondAngle(D[i], lengths[i]);
            energy += a.kTheta * (theta - a.thetaEq) * (theta - a.thetaEq);
        }
    }
}

void addBondAngleGradient(const MinimizerTerms& terms, const double* x, double* g) {
    for (const bondT& b : terms.bondList) {
        const point_3d d = at(x, b.index1) - at(x, b.index2);
        const double r = length(d);
        if (r == 0.0) continue;  // no direction to pull along
        const double f = 2.0 * b.kb * (r - b.r0) / r;
        addTo(g, b.index1, d * f);
        addTo(g, b.index2, d * -f);
    }
    addAngleGradient(terms.angleList, x, g);
}

double pairEnergy(double A, double B, double elec, const double* x, int i, int j) {
    const point_3d d = at(x, j) - at(x, i);
    const double r2 = dot(d, d);
    // Coincident atoms contribute nothing, rather than an infinite energy.
    if (r2 == 0.0) return 0.0;
    const double w = 1.0 / std::sqrt(r2);
    const double w2 = w * w;
    const double w6 = w2 * w2 * w2;
    // The electrostatic term goes as 1/r^2 (elec w^2), not 1/r.
    return A * w6 * w6 - B * w6 + elec * w2;
}

void addPairGradient(double A, double B, double elec, const double* x, int i, int j, double* g) {
    const point_3d d = at(x, j) - at(x, i);
    const double r2 = dot(d, d);
    if (r2 == 0.0) return;
    const double w = 1.0 / std::sqrt(r2);
    const double w2 = w * w;
    const double w4 = w2 * w2;
    const double w8 = w4 * w4;
    const double w14 = w8 * w4 * w2;
    // f is (dE/dr) / r for A r^-12 - B r^-6 + elec r^-2, which gives -12 A r^-14 + 6 B r^-8 - 2
    // elec r^-4. Since d = xj - xi, j's gradient is f d and i's is -f d.
    const double f = -12.0 * A * w14 + 6.0 * B * w8 - 2.0 * elec * w4;
    addTo(g, i, d * -f);
    addTo(g, j, d * f);
}

void addListedPairEnergy(const MinimizerTerms& terms, const double* x, double& energy) {
    for (const VanDerT& v : terms.vanDerList)
        energy += pairEnergy(v.A + v.extraA, v.B + v.extraB, v.elec, x, v.index1, v.index2);
}

void addListedPairGradient(const MinimizerTerms& terms, const double* x, double* g) {
    for (const VanDerT& v : terms.vanDerList)
        addPairGradient(v.A + v.extraA, v.B + v.extraB, v.elec, x, v.index1, v.index2, g);
}

TorsionGeometry torsionGeometry(const double* x, const dihedralT& d) {
    TorsionGeometry t;
    t.p1 = at(x, d.index1), t.p2 = at(x, d.index2), t.p3 = at(x, d.index3), t.p4 = at(x, d.index4);
    // The normals are m1 = (p3 - p2) x (p1 - p2) and m2 = (p4 - p3) x (p2 - p3). Their lengths
    // vanish when three consecutive atoms are collinear.
    t.m1 = cross(t.p3 - t.p2, t.p1 - t.p2);
    t.m2 = cross(t.p4 - t.p3, t.p2 - t.p3);
    // reflected records whether p4 lies on the negative side of m1. phi() and the slopes use it to
    // pick psi or 2 pi - psi.
    t.reflected = dot(t.p4 - t.p3, t.m1) < 0.0;
    return t;
}

std::size_t sameTorsionEnd(const std::vector<dihedralT>& list, std::size_t k) {
    const dihedralT& t = list[k];
    std::size_t end = k + 1;
    // Only adjacent entries are grouped. The same four atoms appearing again later in the list
    // start a separate group.
    while (end < list.size() && list[end].index1 == t.index1 && list[end].index2 == t.index2 &&
           list[end].index3 == t.index3 && list[end].index4 == t.index4)
        ++end;
    return end;
}

void addTorsionEnergy(const std::vector<dihedralT>& list, std::size_t begin, std::size_t end,
                      const TorsionGeometry& t, double& energy) {
    const double phi = t.phi();
    for (std::size_t k = begin; k < end; ++k) {
        const dihedralT& d = list[k];
        // Each term adds vn/2 (1 + cos(n phi - gamma)).
        energy += 0.5 * d.vn * (1.0 + std::cos(d.multiplicity * phi - d.gamma));
    }
}

double torsionSlope(const dihedralT& d, const TorsionGeometry& t, double psi) {
    // This returns dE/dpsi. When reflected, phi = 2 pi - psi, so the chain rule flips the sign of
    // the plain slope -n vn/2 sin(n phi - gamma).
    return t.reflected ? 0.5 * d.vn * d.multiplicity * std::sin(d.multiplicity * (TWO_PI - psi) - d.gamma)
                       : -0.5 * d.vn * d.multiplicity * std::sin(d.multiplicity * psi - d.gamma);
}

}  // namespace protmin
