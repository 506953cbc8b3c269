// Every bonded kernel this CPU runs, against energies written out from the
// geometry (the torsion angle by torsion_angle, the bend by acos) and gradients by
// central differences, on blocks that end inside a vector, with degenerate terms.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "kernels/bondkernel.h"
#include "kernels/pairkernel.h"
#include "protmin/core/geometry.h"

using namespace protmin;

namespace {

// Sixteen atoms; every index in the blocks below is reduced modulo this, so each term names atoms
// of chain().
constexpr int kAtoms = 16;

// A bent chain with some wobble: no three consecutive atoms in a line.
std::vector<double> chain() {
    // Coordinates are packed as x, y, z for each atom, 3 * kAtoms values in all, which is the
    // layout the kernels receive through x.data().
    std::vector<double> x;
    for (int a = 0; a < kAtoms; ++a)
        x.insert(x.end(), {1.3 * a + 0.2 * std::sin(1.7 * a), 0.9 * std::cos(1.1 * a) + 0.1 * a,
                           0.8 * std::sin(0.7 * a * a)});
    return x;
}

// a must be below kAtoms.
point_3d at(const std::vector<double>& x, int a) { return {x[3 * a], x[3 * a + 1], x[3 * a + 2]}; }

// Rounds count up to a multiple of kBondPad; with a pad of 4, 13 gives 16. The lanes from count up
// to that bound are filled as well, with zero constants.
int padded(int count) { return (count + kBondPad - 1) / kBondPad * kBondPad; }

BondBlock bonds(int count) {
    BondBlock b;
    b.count = count;
    for (int l = 0; l < padded(count); ++l) {
        const bool real = l < count;
        // A real lane joins atom l to atom 3l + 5 modulo 16, so lane 2 joins atoms 2 and 11.
        // Padding lanes join atoms 0 and 5 with zero constants.
        b.i[l] = real ? l % kAtoms : 0, b.j[l] = real ? (3 * l + 5) % kAtoms : 5;
        if (b.i[l] == b.j[l]) b.j[l] = (b.j[l] + 1) % kAtoms;
        b.kb[l] = real ? 300.0 + 10.0 * l : 0.0, b.r0[l] = real ? 1.0 + 0.05 * l : 0.0;
    }
    return b;
}

PairBlock pairs(int count) {
    PairBlock b;
    b.count = count;
    for (int l = 0; l < padded(count); ++l) {
        const bool real = l < count;
        // The partner is 3 ahead plus one more for each full pass over 16 lanes, so lanes l and l
        // + 16 differ: lane 0 pairs atoms 0 and 3, and lane 16 pairs atoms 0 and 4.
        b.i[l] = real ? l % kAtoms : 0, b.j[l] = real ? (l + 3 + l / kAtoms) % kAtoms : 3;
        b.a[l] = real ? 9.0e5 * (1 + l % 3) : 0.0, b.b[l] = real ? 600.0 + l : 0.0;
        // a and b are the r^-12 and r^-6 coefficients, and qq is the charge product, whose sign
        // alternates from lane to lane.
        b.qq[l] = real ? 332.0 * (l % 2 == 0 ? 0.3 : -0.45) : 0.0;
    }
    return b;
}

AngleBlock angles(int count) {
    AngleBlock b;
    b.count = count;
    for (int l = 0; l < padded(count); ++l) {
        // Padding lanes reuse lane 0's three atoms, and their kTheta and theta0 are zero.
        const int m = l < count ? l : 0;
        b.i[l] = m % kAtoms, b.vertex[l] = (m + 1) % kAtoms, b.k[l] = (m + 2 + m / kAtoms) % kAtoms;
        if (b.k[l] == b.i[l] || b.k[l] == b.vertex[l]) b.k[l] = (b.vertex[l] + 3) % kAtoms;
        b.kTheta[l] = l < count ? 50.0 + l : 0.0, b.theta0[l] = l < count ? 1.9 + 0.01 * l : 0.0;
    }
    return b;
}

// Torsion l: atoms l .. l + 3 (wrapping), harmonics 0 .. 6 in turn with phases
// that are not 0 or pi, so that the sine parts count.
TorsionBlock torsions(int count) {
    TorsionBlock b;
    b.count = count;
    // The kernels evaluate every harmonic up to kMaxHarmonic, even though each lane sets only two
    // of them.
    b.harmonics = kMaxHarmonic;
    for (int l = 0; l < padded(count); ++l) {
        const int m = l < count ? l : 0;
        for (int k = 0; k < 4; ++k) b.atom[k][l] = (m + k) % kAtoms;
        b.c[l] = 0.0;
        for (int n = 0; n <= kMaxHarmonic; ++n) b.a[n][l] = b.b[n][l] = 0.0;
        // Padding lanes keep the all-zero coefficients set just above.
        if (l >= count) continue;
        b.c[l] = 2.0;
        // Lane l gets harmonic l mod 7 with amplitude 1.1 at phase 0.3 l, plus harmonic (l + 3)
        // mod 7 with cosine part 0.4 and sine part -0.25; lane 5, for example, uses harmonics 5
        // and 1.
        b.a[l % 7][l] += 1.1 * std::cos(0.3 * l), b.b[l % 7][l] += 1.1 * std::sin(0.3 * l);
        b.a[(l + 3) % 7][l] += 0.4, b.b[(l + 3) % 7][l] -= 0.25;
    }
    return b;
}

// The reference energy is kb (r - r0)^2 with no factor of one half, summed over the first count
// lanes only.
double bondEnergy(const std::vector<double>& x, const BondBlock& b) {
    double e = 0.0;
    for (int l = 0; l < b.count; ++l) {
        const double r = length(at(x, b.j[l]) - at(x, b.i[l]));
        e += b.kb[l] * (r - b.r0[l]) * (r - b.r0[l]);
    }
    return e;
}

// Both dielectrics: qq / r and qq / (4 r^2).
template <bool kDistance>
double pairEnergy(const std::vector<double>& x, const PairBlock& b) {
    double e = 0.0;
    for (int l = 0; l < b.count; ++l) {
        const double r = length(at(x, b.j[l]) - at(x, b.i[l]));
        // The Lennard-Jones term is a/r^12 - b/r^6, and kDistance selects between the Coulomb
        // forms qq/r and qq/(4 r^2).
        e += b.a[l] / std::pow(r, 12) - b.b[l] / std::pow(r, 6) + (kDistance ? b.qq[l] / (4 * r * r) : b.qq[l] / r);
    }
    return e;
}

double angleEnergy(const std::vector<double>& x, const AngleBlock& b) {
    double e = 0.0;
    for (int l = 0; l < b.count; ++l) {
        const point_3d u = at(x, b.i[l]) - at(x, b.vertex[l]), v = at(x, b.k[l]) - at(x, b.vertex[l]);
        // The bend comes from acos of the normalised dot product, and the energy is kTheta (theta
        // - theta0)^2, again with no factor of one half.
        const double bend = std::acos(dot(u, v) / (length(u) * length(v))) - b.theta0[l];
        e += b.kTheta[l] * bend * bend;
    }
    return e;
}

double torsionEnergy(const std::vector<double>& x, const TorsionBlock& b) {
    double e = 0.0;
    for (int l = 0; l < b.count; ++l) {
        bool reflected = false;
        const double phi = torsion_angle(at(x, b.atom[0][l]), at(x, b.atom[1][l]), at(x, b.atom[2][l]),
                                         at(x, b.atom[3][l]), reflected);
        e += b.c[l];
        // The energy is c plus the Fourier sum of a_n cos(n phi) + b_n sin(n phi) for n from 0 to
        // kMaxHarmonic.
        for (int n = 0; n <= kMaxHarmonic; ++n) e += b.a[n][l] * std::cos(n * phi) + b.b[n][l] * std::sin(n * phi);
    }
    return e;
}

std::vector<const BondedKernel*> variants() {
    std::vector<const BondedKernel*> out;
    // Indices are walked from 0 until bondedKernelAt returns nullptr.
    for (int k = 0; bondedKernelAt(k) != nullptr; ++k) out.push_back(bondedKernelAt(k));
    return out;
}

// Energy against the written-out sum, gradient against central differences of
// that sum, and the energy-only call's energy the same.
template <class Block, class Call, class Energy>
void check(const char* kind, const Block& block, Call call, Energy energy) {
    std::vector<double> x = chain();
    const double expected = energy(x, block);
    for (const BondedKernel* k : variants()) {
        SCOPED_TRACE(std::string(kind) + " " + k->name + " count " + std::to_string(block.count));
        std::vector<double> g(x.size(), 0.0);
        const double e = call(*k, x.data(), block, g.data());
        EXPECT_NEAR(e, expected, 1e-12 * std::fabs(expected));
        // A null gradient asks for the energy only, and that energy must equal the gradient call's
        // energy exactly, not merely within tolerance.
        EXPECT_EQ(call(*k, x.data(), block, nullptr), e);
        for (std::size_t c = 0; c < x.size(); ++c) {
            // The gradient is checked against the central difference (E(x + h) - E(x - h)) / 2h of
            // the reference energy, and x[c] is restored before the next coordinate.
            const double h = 1e-5, saved = x[c];
            x[c] = saved + h;
            const double up = energy(x, block);
            x[c] = saved - h;
            const double down = energy(x, block);
            x[c] = saved;
            // The differences' rounding grows with the block's whole energy.
            const double rounding = 1e-15 * std::fabs(expected) / h;
            EXPECT_NEAR(g[c], (up - down) / (2 * h), 1e-5 * (1.0 + std::fabs(g[c])) + rounding) << "coordinate " << c;
        }
    }
}

TEST(BondedKernel, EnergyAndGradientOfEveryVariantOnBlocksEndingInsideAVector) {
    // A count of kBondBlock fills a whole block, while the smaller counts stop partway.
    for (int count : {1, 3, 13, kBondBlock}) {
        check("bonds", bonds(count),
              [](const BondedKernel& k, const double* x, const BondBlock& b, double* g) { return k.bonds(x, b, g); },
              bondEnergy);
        check("pairs", pairs(count),
              [](const BondedKernel& k, const double* x, const PairBlock& b, double* g) {
                  return k.pairs(x, b, g, false);
              },
              pairEnergy<false>);
        check("pairs, 4r", pairs(count),
              [](const BondedKernel& k, const double* x, const PairBlock& b, double* g) {
                  return k.pairs(x, b, g, true);
              },
              pairEnergy<true>);
        check("angles", angles(count),
              [](const BondedKernel& k, const double* x, const AngleBlock& b, double* g) { return k.angles(x, b, g); },
              angleEnergy);
        check("torsions", torsions(count),
              [](const BondedKernel& k, const double* x, const TorsionBlock& b, double* g) {
                  // undefined receives one flag per lane, and on the non-degenerate chain every
                  // real lane's flag must be 0.
                  unsigned char undefined[kBondBlock];
                  const double e = k.torsions(x, b, g, undefined);
                  for (int l = 0; l < b.count; ++l) EXPECT_EQ(undefined[l], 0) << "torsion " << l;
                  return e;
              },
              torsionEnergy);
    }
}

// Atoms 1, 2, 3 in a line: torsions 0 and 1 (atoms 0-3, 1-4) add nothing and are
// marked; the others keep their terms. Zero-length bonds and angles add energy
// only, pairs at zero distance nothing.
TEST(BondedKernel, DegenerateTermsAreMarkedOrAddNoGradient) {
    std::vector<double> x = chain();
    // Reflecting atom 1 through atom 2 places atom 3 on their line, at equal spacing.
    for (int c = 0; c < 3; ++c) x[3 * 3 + c] = 2.0 * x[3 * 2 + c] - x[3 * 1 + c];
    TorsionBlock t = torsions(5);
    BondBlock b = bonds(1);
    // A bond from atom 4 to itself has r = 0, so its energy must be kb r0^2.
    b.i[0] = b.j[0] = 4;
    AngleBlock a = angles(1);
    // With i at the vertex, u has zero length, and the expected energy kTheta (pi/2 - theta0)^2
    // requires the bend to be taken as pi/2 there.
    a.i[0] = a.vertex[0] = 4;
    for (const BondedKernel* k : variants()) {
        SCOPED_TRACE(k->name);
        std::vector<double> g(x.size(), 0.0), g2(x.size(), 0.0);
        unsigned char undefined[kBondBlock];
        const double e = k->torsions(x.data(), t, g.data(), undefined);
        for (int l = 0; l < t.count; ++l) EXPECT_EQ(undefined[l], l <= 1 ? 1 : 0) << l;
        // rest zeroes every coefficient of the two marked torsions. If energy and gradient come
        // out the same, the marked lanes contributed nothing at all.
        TorsionBlock rest = t;
        for (int l = 0; l <= 1; ++l) {
            rest.c[l] = 0.0;
            for (int n = 0; n <= kMaxHarmonic; ++n) rest.a[n][l] = rest.b[n][l] = 0.0;
        }
        unsigned char ignored[kBondBlock];
        EXPECT_DOUBLE_EQ(e, k->torsions(x.data(), rest, g2.data(), ignored));
        for (std::size_t c = 0; c < x.size(); ++c) EXPECT_DOUBLE_EQ(g[c], g2[c]) << c;

        std::vector<double> zero(x.size(), 0.0);
        std::fill(g.begin(), g.end(), 0.0);
        EXPECT_DOUBLE_EQ(k->bonds(x.data(), b, g.data()), b.kb[0] * b.r0[0] * b.r0[0]);
        EXPECT_DOUBLE_EQ(k->angles(x.data(), a, g.data()), a.kTheta[0] * std::pow(M_PI / 2 - a.theta0[0], 2));
        PairBlock p = pairs(1);
        // i equal to j gives r = 0, and that pair must return exactly 0.
        p.j[0] = p.i[0];
        EXPECT_EQ(k->pairs(x.data(), p, g.data(), false), 0.0);
        // g was zeroed before the bond, angle and pair calls, so its staying zero shows that none
        // of the three degenerate terms wrote a gradient.
        EXPECT_EQ(g, zero);
    }
}

}  // namespace

namespace {

// The bend of one angle at many openings, both sides of cos = +-1/2 and close to
// 0 and pi, against std::acos of the cosine: E = (theta - 0)^2. The kernel's
// cosine may differ in its last bit, which near 0 and pi moves the angle by
// about an ulp / sin theta.
TEST(BondedKernel, AngleBendMatchesTheLibraryArcCosine) {
    // The vertex is at the origin and atom 1 sits at 1.3 on the x axis. Atom 2, 0.7 from the
    // vertex, is moved round the xy plane.
    std::vector<double> x = {0.0, 0.0, 0.0, 1.3, 0.0, 0.0, 0.0, 0.0, 0.0};
    AngleBlock a = angles(1);
    // theta0 of 0 and kTheta of 1 make the energy theta^2, so its square root is the bend itself.
    a.i[0] = 1, a.vertex[0] = 0, a.k[0] = 2, a.kTheta[0] = 1.0, a.theta0[0] = 0.0;
    std::vector<double> openings = {1e-7, 1e-3, M_PI - 1e-3, M_PI - 1e-7, M_PI};
    // These add 401 evenly spaced openings from 0 to pi to the ones placed near the ends.
    for (int s = 0; s <= 400; ++s) openings.push_back(M_PI * s / 400.0);
    for (const BondedKernel* k : variants())
        for (double theta : openings) {
            x[6] = 0.7 * std::cos(theta), x[7] = 0.7 * std::sin(theta);
            const point_3d u = at(x, 1), v = at(x, 2);
            // Clamping keeps the reference acos defined when a rounded cosine falls just past plus
            // or minus 1.
            const double w = std::clamp(dot(u, v) / (length(u) * length(v)), -1.0, 1.0);
            const double bend = std::sqrt(k->angles(x.data(), a, nullptr));
            // The acos error grows like eps / sin theta, and the floor of 1e-300 keeps the
            // division finite at theta 0 and pi, both of which are tested.
            const double conditioning = 4.5e-16 / std::sqrt(std::max(1.0 - w * w, 1e-300));
            EXPECT_NEAR(bend, std::acos(w), 4e-16 * M_PI + conditioning) << k->name << " theta " << theta;
        }
}

}  // namespace
