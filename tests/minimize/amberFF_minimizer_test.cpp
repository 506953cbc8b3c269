/*
 * Tests the force-field minimizer: gradients against central finite differences and hand-worked
 * values, the tables built from a structure and term lists, the secondary-structure file read by
 * constrain, the three line searches, and the steepest-descent and conjugate-gradient drivers,
 * ending on a prepared protein. Most fixtures build a minimizer over a few hand-placed atoms with
 * empty term lists and then add terms directly, so each test controls exactly which terms
 * contribute energy. Several tests run two fresh objects in different ways and compare their
 * coordinates exactly, which shows that no state other than the atom positions carries from one
 * call to the next.
 */
#include "protmin/minimize/amberFF_minimizer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "protmin/data/Parameter.h"
#include "protmin/core/geometry.h"
#include "protmin/prepare/pipeline.h"
#include "testutil.h"

using namespace protmin;

namespace {

// One hand-placed atom; charge, radius and epsilon default to zero and resSeq to 1, so a bare name
// and position give an uncharged atom in residue 1.
struct AtomDef {
    const char* name;
    double x, y, z;
    double charge = 0.0, radius = 0.0, epsilon = 0.0;
    unsigned resSeq = 1;
};

// Atoms are appended in vector order, so an atom's index in the structure is its index in
// atomDefs. Each is appended as an ALA atom, and then the force-field fields are overwritten on
// the returned record.
pdb makeStructure(const std::vector<AtomDef>& atomDefs) {
    pdb s;
    for (const AtomDef& a : atomDefs) {
        pdbRecord& r = testutil::appendAtom(s, a.name, "ALA", a.resSeq, a.x, a.y, a.z);
        r.charge = a.charge;
        r.radius = a.radius;
        r.epsilon = a.epsilon;
    }
    return s;
}

// A minimizer over the given atoms with no terms; tests add their own.
struct Bare {
    pdb structure;
    TermLists lists;
    std::unique_ptr<amberFF_minimizer> m;
    // The term lists are left empty, so the minimizer starts with no bonds, angles, dihedrals or
    // pairs. Members are initialised in declaration order, so structure is filled before the body
    // builds m from it.
    explicit Bare(const std::vector<AtomDef>& atoms) : structure(makeStructure(atoms)) {
        m = std::make_unique<amberFF_minimizer>(structure, lists.bonds, lists.angles, lists.dihedrals,
                                                lists.idihedrals, lists.nonbonds, 1.0);
    }
};

// Length of position, direction and the other per-coordinate arrays, three per atom; the cast
// comes before the multiply so the product is computed in size_t.
std::size_t size3(const amberFF_minimizer& m) { return 3 * static_cast<std::size_t>(m.numAtoms); }

// Largest deviation between diffEnergy's direction and the normalised central
// finite difference -grad/|grad| of evalEnergy.
double gradientError(amberFF_minimizer& m, double h) {
    // Each coordinate is moved by +h and -h and then restored from saved, so the geometry after
    // the loop is the one diffEnergy sees afterwards.
    const std::size_t n = size3(m);
    std::vector<double> fd(n);
    double norm2 = 0.0;
    for (std::size_t k = 0; k < n; ++k) {
        const double saved = m.position[k];
        m.position[k] = saved + h;
        const double plus = m.evalEnergy();
        m.position[k] = saved - h;
        const double minus = m.evalEnergy();
        m.position[k] = saved;
        // Central difference, so the truncation error is of order h^2; with h = 1e-6 it stays well
        // under the 1e-6 tolerance used by the callers.
        fd[k] = (plus - minus) / (2.0 * h);
        norm2 += fd[k] * fd[k];
    }
    m.diffEnergy();
    double worst = 0.0;
    for (std::size_t k = 0; k < n; ++k)
        worst = std::max(worst, std::fabs(m.direction[k] + fd[k] / std::sqrt(norm2)));
    return worst;
}

// Five atoms with nonzero charges, radii and epsilons, so pair terms get both Lennard-Jones and
// electrostatic parts; atom 0 has z = -0.1, which the failure message uses to tell this set from
// its mirror image.
const std::vector<AtomDef> kFive = {
    {"N", 0.1, 0.2, -0.1, 0.4, 1.8, 0.17},  {"CA", 1.4, 0.1, 0.3, -0.3, 1.9, 0.11},
    {"C", 2.0, 1.3, -0.2, 0.5, 1.9, 0.086}, {"O", 3.3, 1.5, 0.6, -0.6, 1.66, 0.21},
    {"HA", 1.0, 2.2, 1.5, 0.1, 1.1, 0.0157},
};

// Reflection through the xy-plane reverses the sign of every dihedral angle, so each torsion term
// is also checked at the opposite angle.
std::vector<AtomDef> mirrored(std::vector<AtomDef> atoms) {
    for (AtomDef& a : atoms) a.z = -a.z;
    return atoms;
}

// Only these fields are set; every other field of dihedralT keeps its default value.
dihedralT torsion(double vn, double n, double gamma, int i1, int i2, int i3, int i4) {
    dihedralT d;
    d.vn = vn;
    d.multiplicity = n;
    d.gamma = gamma;
    d.index1 = i1;
    d.index2 = i2;
    d.index3 = i3;
    d.index4 = i4;
    return d;
}

struct TermCase {
    const char* name;
    std::function<void(amberFF_minimizer&)> add;
};

// Indices refer to kFive atoms. The last entry adds every term kind and is picked by position
// elsewhere (std::size(kTermCases) - 1), so it must stay last.
const TermCase kTermCases[] = {
    {"bond", [](amberFF_minimizer& m) { m.addBond({300.0, 1.0, 0, 1}); }},
    {"angle", [](amberFF_minimizer& m) { m.addAngle({50.0, 1.9, 0, 1, 2}); }},
    {"torsion n1", [](amberFF_minimizer& m) { m.addDihedral(torsion(1.4, 1, 0.0, 0, 1, 2, 3)); }},
    {"torsion n2 phase pi", [](amberFF_minimizer& m) { m.addDihedral(torsion(2.0, 2, PI, 0, 1, 2, 3)); }},
    {"torsion n3 phase 0.5", [](amberFF_minimizer& m) { m.addDihedral(torsion(0.7, 3, 0.5, 4, 1, 2, 3)); }},
    {"improper", [](amberFF_minimizer& m) { m.addDihedral(torsion(2.2, 2, PI, 0, 2, 1, 4)); }},
    {"pair full", [](amberFF_minimizer& m) { m.addVanDerInteraction(0, 3, 1.0, true); }},
    {"pair 1-4", [](amberFF_minimizer& m) { m.addVanDerInteraction(0, 3, 1.0, false); }},
    {"pair hydrogen first", [](amberFF_minimizer& m) { m.addVanDerInteraction(4, 0, 1.0, true); }},
    {"everything",
     [](amberFF_minimizer& m) {
         m.addBond({300.0, 1.0, 0, 1});
         m.addBond({340.0, 1.5, 1, 2});
         m.addAngle({50.0, 1.9, 0, 1, 2});
         m.addAngle({80.0, 2.1, 1, 2, 3});
         m.addDihedral(torsion(1.4, 1, 0.0, 0, 1, 2, 3));
         m.addDihedral(torsion(0.5, 2, PI, 0, 1, 2, 3));
         m.addDihedral(torsion(2.2, 2, PI, 0, 2, 1, 4));
         m.addVanDerInteraction(0, 3, 1.0, false);
         m.addVanDerInteraction(4, 3, 1.0, true);
         m.addVanDerInteraction(2, 4, 1.0, true);
     }},
};

TEST(MinimizerGradient, MatchesFiniteDifferencesForEachTermKind) {
    for (const TermCase& c : kTermCases) {
        // Each term kind is checked on both handednesses, and each check uses a fresh minimizer,
        // so terms added by earlier cases cannot leak in.
        for (const auto& atoms : {kFive, mirrored(kFive)}) {
            Bare f(atoms);
            c.add(*f.m);
            EXPECT_LT(gradientError(*f.m, 1e-6), 1e-6) << c.name << (atoms[0].z > 0 ? " mirrored" : "");
        }
    }
}

TEST(MinimizerGradient, HandComputedCases) {
    // A stretched bond pulls both atoms towards each other along it.
    Bare bond({{"CA", 0, 0, 0}, {"CB", 1.3, 0, 0}});
    bond.m->addBond({100.0, 1.0, 0, 1});
    bond.m->diffEnergy();
    // Atom 0 sits at x = 0 and atom 1 at x = 1.3, beyond the rest length 1.0, so the descent
    // pushes atom 0 towards +x and atom 1 towards -x. After normalising the six components, each
    // of the two nonzero ones is 1/sqrt(2), whatever the value of kb.
    const double s = 1.0 / std::sqrt(2.0);
    const double expected[] = {s, 0, 0, -s, 0, 0};
    for (int k = 0; k < 6; ++k) EXPECT_NEAR(bond.m->direction[k], expected[k], 1e-14) << k;

    // Electrostatics alone: each pair pulls with 2 elec / r^3 along itself.
    Bare elec({{"C", 0, 0, 0}, {"C", 2, 0, 0}, {"C", 0, 3, 0}});
    // Only elec and the indices are set, and the expected energy 5/4 - 7/9 is elec / r^2 at r = 2
    // and r = 3 with no Lennard-Jones part.
    VanDerT p1, p2;
    p1.elec = 5.0, p1.index1 = 0, p1.index2 = 1;
    p2.elec = -7.0, p2.index1 = 0, p2.index2 = 2;
    elec.m->addVanDerInteraction(p1);
    elec.m->addVanDerInteraction(p2);
    EXPECT_DOUBLE_EQ(elec.m->evalEnergy(), 5.0 / 4 - 7.0 / 9);
    elec.m->diffEnergy();
    // Gradient on atom 1 is -2*5/2^3 along +x, on atom 2 +2*7/3^3 along +y.
    EXPECT_NEAR(elec.m->direction[3] / elec.m->direction[7], (-10.0 / 8) / (14.0 / 27), 1e-12);
    // Atom 1 has a y component and atom 2 an x component, and both must be exactly zero because
    // each pair acts only along its own axis.
    EXPECT_EQ(elec.m->direction[4], 0.0);
    EXPECT_EQ(elec.m->direction[6], 0.0);
}

TEST(MinimizerGradient, DegenerateGeometryGivesEnergyButNoForce) {
    struct Case {
        const char* name;
        std::vector<AtomDef> atoms;
        std::function<void(amberFF_minimizer&)> add;
        double energy;
    };
    const Case cases[] = {
        {"pair at zero distance", {{"C", 1, 1, 1}, {"C", 1, 1, 1}},
         [](amberFF_minimizer& m) { m.addVanDerInteraction(0, 1, 1.0, true); }, 0.0},
        {"cis torsion", {{"C", 0, 1, 0}, {"C", 0, 0, 0}, {"C", 1, 0, 0}, {"C", 1, 1, 0}},
         [](amberFF_minimizer& m) { m.addDihedral(torsion(2.0, 3, 0.0, 0, 1, 2, 3)); }, 2.0},
        {"trans torsion", {{"C", 0, 1, 0}, {"C", 0, 0, 0}, {"C", 1, 0, 0}, {"C", 1, -1, 0}},
         [](amberFF_minimizer& m) { m.addDihedral(torsion(2.0, 1, 0.0, 0, 1, 2, 3)); }, 0.0},
        {"straight angle", {{"C", -1, 0, 0}, {"C", 0, 0, 0}, {"C", 2, 0, 0}},
         [](amberFF_minimizer& m) { m.addAngle({10.0, 2.0, 0, 1, 2}); }, 10.0 * (PI - 2.0) * (PI - 2.0)},
    };
    // Planar torsions sit where sin(n phi) vanishes, and the other two cases are singular.
    // EXPECT_EQ against 0.0 therefore requires exact zeros: a NaN or a tiny residue fails.
    for (const Case& c : cases) {
        Bare f(c.atoms);
        c.add(*f.m);
        EXPECT_NEAR(f.m->evalEnergy(), c.energy, 1e-12) << c.name;
        f.m->diffEnergy();
        for (std::size_t k = 0; k < size3(*f.m); ++k) EXPECT_EQ(f.m->direction[k], 0.0) << c.name << " " << k;
    }
}

TEST(MinimizerEnergy, StepAlongDirectionLeavesPositionUnchanged) {
    Bare f(kFive);
    kTermCases[std::size(kTermCases) - 1].add(*f.m);
    // The positions are copied before any trial step, so the final comparison shows that
    // evalEnergy_for_step only evaluates and never moves the atoms.
    const std::vector<double> before(f.m->position, f.m->position + size3(*f.m));
    f.m->diffEnergy();
    // A zero step must give the current energy bit for bit, and a short step along the
    // steepest-descent direction must lower it.
    EXPECT_EQ(f.m->evalEnergy_for_step(0.0), f.m->evalEnergy());
    EXPECT_LT(f.m->evalEnergy_for_step(0.01), f.m->evalEnergy());
    f.m->evalEnergy_for_step(0.3);
    EXPECT_EQ(std::vector<double>(f.m->position, f.m->position + size3(*f.m)), before);
}

// --- construction ----------------------------------------------------------

TEST(MinimizerConstruction, TablesFromStructureAndTermLists) {
    // Two residues, with names that need normalising: 1HB is expected back as HB1. The heavy flags
    // expected below are 1 for N, CA, OXT and CB and 0 for the two hydrogens.
    pdb s = makeStructure({
        {"N", 0, 0, 0, 0.5, 1.8, 0.16, 1},
        {"HA", 1, 0, 0, -0.5, 0.6, 0.0157, 1},
        {"CA", 1, 1, 0, 0.1, 1.9, 0.1, 1},
        {"1HB", 2, 1, 0, 0.0, 1.5, 0.02, 2},
        {"OXT", 2, 2, 0, -0.8, 1.66, 0.21, 2},
        {"CB", 2, 2, 1, 0.0, 1.9, 0.11, 2},
    });
    BondParameter bp{"N", "CT", 300.0, 1.5};
    AngleParameter ap{"N", "CT", "H1", 60.0, 109.5};
    TorsionParameters tp;
    // The expected values show how each term is converted: vn = 2 * barrier / divisor (2 * 1.4 /
    // 9; 2 * 0.3 / 2 = 0.3), the multiplicity is the absolute value (-2 gives 2), and the phase is
    // turned into radians.
    tp.terms = {{9, 1.4, 0.0, 3}, {1, 0.5, 180.0, -2}, {2, 0.3, 90.0, 1}};
    tp.count = 3;
    ITorsionParameter ip{"X", "X", "N", "H", 1.1, 180.0, 2};
    TermLists l;
    // Term lists use 1-based atom numbers, so {1, 3} becomes indices 0 and 2; each entry whose
    // parameter pointer is null is expected to be dropped.
    l.bonds = {{1, 3, &bp}, {2, 3, nullptr}};
    l.angles = {{1, 3, 2, &ap}, {1, 3, 4, nullptr}};
    l.dihedrals = {{1, 3, 5, 4, true, &tp}, {2, 3, 5, 6, true, nullptr}, {4, 3, 5, 6, false, nullptr}};
    l.idihedrals = {{1, 2, 3, 6, &ip}, {2, 1, 3, 6, nullptr}};
    NonBond nb1, nb2;
    nb1.atom1 = 1, nb1.atom2 = 2, nb1.A = 99.0;
    nb2.atom1 = 2, nb2.atom2 = 6;
    l.nonbonds = {nb1, nb2};
    amberFF_minimizer m(s, l.bonds, l.angles, l.dihedrals, l.idihedrals, l.nonbonds, 1.0);
    ASSERT_TRUE(m.valid());

    ASSERT_EQ(m.numAtoms, 6);
    const double heavy[] = {1, 0, 1, 0, 1, 1};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(m.atomList[i].heavy, heavy[i]) << i;
    EXPECT_EQ(m.atomList[3].name, "HB1");

    ASSERT_EQ(m.bondList.size(), 1u);
    EXPECT_EQ(m.bondList[0].index1, 0);
    EXPECT_EQ(m.bondList[0].index2, 2);
    EXPECT_EQ(m.bondList[0].kb, 300.0);
    ASSERT_EQ(m.angleList.size(), 1u);
    // The conversion to radians uses the truncated constant 3.1415926535897, not PI, and the test
    // matches that exactly.
    EXPECT_DOUBLE_EQ(m.angleList[0].thetaEq, 109.5 * 3.1415926535897 / 180);

    // Three Fourier terms, then the improper; unparameterised terms are left out.
    ASSERT_EQ(m.dihedralList.size(), 4u);
    EXPECT_DOUBLE_EQ(m.dihedralList[0].vn, 2 * 1.4 / 9);
    EXPECT_EQ(m.dihedralList[1].multiplicity, 2.0);
    EXPECT_DOUBLE_EQ(m.dihedralList[1].gamma, 3.1415926535897);
    EXPECT_EQ(m.dihedralList[2].vn, 0.3);
    const dihedralT& imp = m.dihedralList[3];
    EXPECT_EQ(imp.vn, 2.2);
    EXPECT_EQ(imp.multiplicity, 2.0);
    EXPECT_EQ(imp.index3, 2);
    const int impResidues[] = {imp.residue1, imp.residue2, imp.residue3, imp.residue4};
    // The improper's atoms 1, 2 and 3 are in residue 1 and atom 6 is in residue 2.
    EXPECT_EQ(std::vector<int>(impResidues, impResidues + 4), (std::vector<int>{1, 1, 1, 2}));

    // 1-4 pairs of the two is14 torsions (with or without parameters) one by one;
    // the list's pairs as runs, their coefficients recomputed from the atoms.
    ASSERT_EQ(m.vanDerList.size(), 2u);
    // The 1-4 pair is N (radius 1.8, epsilon 0.16) with 1HB (1.5, 0.02): the radii are summed and
    // the epsilons combined by a geometric mean. A is halved for the 1-4 case but extraA is not,
    // and elec is zero only because 1HB carries no charge.
    const double r14 = 1.8 + 1.5, eps14 = std::sqrt(0.16 * 0.02);
    const VanDerT& p14 = m.vanDerList[0];
    EXPECT_EQ(p14.index1, 0);
    EXPECT_EQ(p14.index2, 3);
    EXPECT_NEAR(p14.A, 0.5 * eps14 * std::pow(r14, 12), 1e-12 * p14.A);
    EXPECT_NEAR(p14.extraA, std::pow(r14, 12), 1e-12 * p14.extraA) << "never halved";
    EXPECT_DOUBLE_EQ(p14.elec, 0.0);
    // The second is14 torsion has no parameters but still yields a pair; its first atom is a
    // hydrogen, so both extra terms are zero.
    EXPECT_EQ(m.vanDerList[1].index1, 1);  // second is14 torsion, first atom HA
    EXPECT_EQ(m.vanDerList[1].extraA, 0.0);
    EXPECT_EQ(m.vanDerList[1].extraB, 0.0);
    // The two nonbond entries (1,2) and (2,6) become two runs in 0-based indices: atom 0 from 1,
    // and atom 1 up to 5.
    ASSERT_EQ(m.pairRuns.size(), 2u);
    EXPECT_EQ(m.pairCount(), 2u);
    EXPECT_EQ(m.pairRuns[0].atom1, 0);
    EXPECT_EQ(m.pairRuns[0].first, 1);
    EXPECT_EQ(m.pairRuns[1].atom1, 1);
    EXPECT_EQ(m.pairRuns[1].last, 5);
    const PairClassTable& table = m.fastEvaluation().pairTable();
    const std::size_t k = table.at(table.classOf[0], table.classOf[1]);
    // R = 1.8 + 0.6 for N and HA; the table entry is eps R^12 + R^12, so the 99.0 set on nb1.A
    // plays no part.
    const double R6 = std::pow(2.4, 6);
    EXPECT_NEAR(table.A[k], std::sqrt(0.16 * 0.0157) * R6 * R6 + R6 * R6, 1e-12 * table.A[k])
        << "recomputed, not the list's A, with the extra term of a heavy first atom";
    EXPECT_NEAR(table.B[k], 2 * std::sqrt(0.16 * 0.0157) * R6 + 2 * R6, 1e-12 * table.B[k]);
}

TEST(MinimizerConstruction, PairCoefficients) {
    // N and HA with charges 0.5 and -0.5: 332 * 0.5 * -0.5 = -83, the electrostatic coefficient
    // expected for the first pair.
    Bare f({{"N", 0, 0, 0, 0.5, 1.8, 0.16}, {"HA", 1, 0, 0, -0.5, 0.6, 0.0157}});
    amberFF_minimizer& m = *f.m;
    m.addVanDerInteraction(0, 1, 1.0, true);
    m.addVanDerInteraction(0, 1, 1.0, false);
    m.addVanDerInteraction(1, 0, 1.0, true);
    m.addVanDerInteraction(0, 1, 2.0, true);
    const double R = 2.4, R6 = R * R * R * R * R * R, eps = std::sqrt(0.16 * 0.0157);
    struct Expect {
        double A, B, extraA, extraB, elec;
    };
    // Rows follow the four calls: a full pair; a 1-4 pair with A and B halved and elec divided by
    // 1.2 (0.8333...) but extras unscaled; hydrogen first with no extras; and the third argument
    // 2.0, which halves elec only.
    const Expect expect[] = {
        {eps * R6 * R6, 2 * eps * R6, R6 * R6, 2 * R6, -83.0},
        {0.5 * eps * R6 * R6, eps * R6, R6 * R6, 2 * R6, -83.0 * 0.8333333333333334},
        {eps * R6 * R6, 2 * eps * R6, 0.0, 0.0, -83.0},  // hydrogen first: no extra term
        {eps * R6 * R6, 2 * eps * R6, R6 * R6, 2 * R6, -41.5},
    };
    ASSERT_EQ(m.vanDerList.size(), 4u);
    for (int k = 0; k < 4; ++k) {
        const VanDerT& p = m.vanDerList[k];
        EXPECT_NEAR(p.A, expect[k].A, 1e-12 * expect[k].A) << k;
        EXPECT_NEAR(p.B, expect[k].B, 1e-12 * expect[k].B) << k;
        EXPECT_NEAR(p.extraA, expect[k].extraA, 1e-12 * expect[k].extraA) << k;
        EXPECT_NEAR(p.extraB, expect[k].extraB, 1e-12 * expect[k].extraB) << k;
        EXPECT_DOUBLE_EQ(p.elec, expect[k].elec) << k;
    }
}

TEST(MinimizerConstruction, CoordinatesRoundTripAndAtomsCanBeAdded) {
    Bare f(kFive);
    pdb copy = f.structure;
    // Writing back with no minimization in between must return the structure's own coordinates
    // unchanged.
    f.m->updatePdbCoordinates(copy);
    for (std::size_t i = 0; i < copy.atoms.size(); ++i) {
        EXPECT_EQ(copy.atoms[i].x, f.structure.atoms[i].x);
        EXPECT_EQ(copy.atoms[i].z, f.structure.atoms[i].z);
    }
    // Growing past the structure's size keeps the coordinates already held.
    for (int i = 0; i < 20; ++i) f.m->addAtom(atomT{}, i, 2.0 * i, 3.0 * i);
    ASSERT_TRUE(f.m->valid());
    EXPECT_EQ(f.m->numAtoms, 25);
    EXPECT_EQ(f.m->position[3 * 4 + 2], kFive[4].z);
    EXPECT_EQ(f.m->position[3 * 24 + 1], 38.0);
    f.m->position[0] = 9.5;
    // Only the structure's five atoms are written back; the added atoms have no record to go to,
    // and the copy stays at size 5.
    f.m->updatePdbCoordinates(copy);
    EXPECT_EQ(copy.atoms[0].x, 9.5);
    EXPECT_EQ(copy.atoms.size(), 5u);
}

// --- constrain ---------------------------------------------------------------

class InDirectory {
public:
    // Changes the working directory for the object's lifetime and restores the saved one in the
    // destructor, so a failing assertion cannot leave later tests in the scratch directory.
    explicit InDirectory(const std::filesystem::path& dir) : old(std::filesystem::current_path()) {
        std::filesystem::current_path(dir);
    }
    ~InDirectory() { std::filesystem::current_path(old); }

private:
    std::filesystem::path old;
};

TEST(MinimizerConstrain, ResiduesInGapsBetweenSegments) {
    Bare f(kFive);
    testutil::ScratchDir dir;
    // constrain reads job_input.ss from the working directory. Because here is declared after dir,
    // it is destroyed first, and the old directory is restored before the scratch directory goes
    // away.
    InDirectory here(dir.path());
    EXPECT_FALSE(f.m->constrain(12, 22)) << "no file";

    dir.write("job_input.ss", "H1 1 10\nE1 15 20\n\nnot a segment\nH2 26 30\n");
    struct Case {
        int first, second;
        bool result;
    };
    // Segments 1-10, 15-20 and 26-30 leave gaps 11-14 and 21-25; the blank and malformed lines are
    // passed over, since 25 still counts. A pair is true only when both residues lie in gaps, in
    // either order; 0 and 31 lie outside every gap.
    const Case cases[] = {{12, 22, true}, {12, 18, false}, {11, 14, true}, {25, 21, true},
                          {10, 12, false}, {12, 31, false}, {0, 12, false}, {14, 15, false}};
    for (const Case& c : cases) EXPECT_EQ(f.m->constrain(c.first, c.second), c.result) << c.first << " " << c.second;

    dir.write("job_input.ss", "H1 1 10\n");
    EXPECT_FALSE(f.m->constrain(12, 12)) << "one segment has no gap";

    // Only the first 100 lines count: the gap 1001-1004 lies beyond them.
    std::string many;
    // Segments k*10 to k*10+5 for k = 0..99 leave gaps such as 986-989; residue 997 lies after the
    // hundredth segment, in a gap only the ignored 101st line would close.
    for (int k = 0; k < 100; ++k) many += "S " + std::to_string(10 * k) + " " + std::to_string(10 * k + 5) + "\n";
    many += "S 1005 1010\n";
    dir.write("job_input.ss", many);
    EXPECT_TRUE(f.m->constrain(7, 987));
    EXPECT_FALSE(f.m->constrain(7, 997));
}

// --- line searches -----------------------------------------------------------

// Two atoms bonded with kb, stretched by `stretch`, and the unit steepest-descent
// direction in place.
struct StretchedBond : Bare {
    // The bond lies on the x axis with rest length 1.5, and diffEnergy leaves the unit descent
    // direction ready for lnsearch.
    StretchedBond(double kb, double stretch) : Bare({{"C", 0, 0, 0}, {"C", 1.5 + stretch, 0, 0}}) {
        m->addBond({kb, 1.5, 0, 1});
        m->diffEnergy();
    }
};

TEST(MinimizerLineSearch, BacktrackingCases) {
    {  // stiff: 1 and 0.1 rejected, the cubic falls under the floor, 0.01 accepted
        StretchedBond f(1000.0, 0.01);
        double step = 0, fnew = 0;
        EXPECT_TRUE(f.m->lnsearch(f.m->evalEnergy(), step, fnew));
        EXPECT_NEAR(step, 0.01, 1e-15);
        // The reported energy must be the energy at the returned step exactly, not an interpolated
        // estimate.
        EXPECT_EQ(fnew, f.m->evalEnergy_for_step(step));
    }
    {  // soft: the first backtrack lengthens the step to ~1.77, then cubics settle
        StretchedBond f(0.5, 0.2);
        const double fold = f.m->evalEnergy();
        // With this soft bond the full unit step overshoots and raises the energy by about 0.72,
        // which is what sends the search into backtracking.
        EXPECT_NEAR(f.m->evalEnergy_for_step(1.0) - fold, 0.72, 0.005);
        double step = 0, fnew = 0;
        f.m->lnsearch(fold, step, fnew);
        EXPECT_NEAR(step, 0.18, 0.01);
        EXPECT_LT(fnew, fold);
    }
    {  // cubic trials inside (0.1, 0.5) of the last step, accepted: values worked out by hand
        struct Case {
            double kb, stretch, step;
        };
        const Case cases[] = {{1.0, 0.5, 0.402368927062}, {20.0, 0.05, 0.018394833382}};
        for (const Case& c : cases) {
            StretchedBond f(c.kb, c.stretch);
            double step = 0, fnew = 0;
            f.m->lnsearch(f.m->evalEnergy(), step, fnew);
            EXPECT_NEAR(step, c.step, 1e-10) << c.kb;
        }
    }
    {  // a long stretch: the unit step already lowers the energy
        StretchedBond f(0.5, 3.0);
        double step = 0, fnew = 0;
        f.m->lnsearch(f.m->evalEnergy(), step, fnew);
        EXPECT_EQ(step, 1.0);
        EXPECT_EQ(fnew, f.m->evalEnergy_for_step(1.0));
    }
    {  // uphill direction: gives up just below 1e-7 / test with that step's energy
        StretchedBond f(100.0, 0.3);
        for (int k = 0; k < 6; ++k) f.m->direction[k] = -f.m->direction[k];
        // Ratio of the moving component to its coordinate; lnsearch's smallest step is tied to
        // 1e-7 / test, and the search must stop within a factor of ten below it.
        const double test = std::fabs(f.m->direction[3]) / f.m->position[3];
        const double fold = f.m->evalEnergy();
        double step = 0, fnew = 0;
        f.m->lnsearch(fold, step, fnew);
        EXPECT_LT(step, 1e-7 / test);
        EXPECT_GE(step, 0.1 * 1e-7 / test);
        EXPECT_EQ(fnew, f.m->evalEnergy_for_step(step));
        EXPECT_GT(fnew, fold);
    }
    {  // zero direction: no step, no search
        StretchedBond f(100.0, 0.0);
        // step and fnew start at 1 so the test can see that lnsearch sets both to zero rather than
        // leaving them alone.
        double step = 1, fnew = 1;
        f.m->lnsearch(f.m->evalEnergy(), step, fnew);
        EXPECT_EQ(step, 0.0);
        EXPECT_EQ(fnew, 0.0);
    }
}

// E(lambda) = 10 (lambda - c)^2 along a direction moving one atom of a bond.
struct QuadraticLine : Bare {
    // Atom 1 starts at 2 - c, and a step lambda along +x makes the bond 2 - c + lambda long, so E
    // = 10 (lambda - c)^2; the direction is set by hand and is not normalised.
    explicit QuadraticLine(double c) : Bare({{"C", 0, 0, 0}, {"C", 2.0 - c, 0, 0}}) {
        m->addBond({10.0, 2.0, 0, 1});
        for (int k = 0; k < 6; ++k) m->direction[k] = 0.0;
        m->direction[3] = 1.0;
    }
};

TEST(MinimizerLineSearch, GoldenSection) {
    QuadraticLine q(0.5);
    double xmin = 0;
    // The loose tolerance stops after the third evaluation, at 0.3 + 0.382 * 0.7.
    const double f = q.m->line_search(0.0, 0.3, 1.0, &xmin);
    EXPECT_NEAR(xmin, 0.3 + 0.38196601 * 0.7, 1e-12);
    EXPECT_NEAR(f, 10 * (xmin - 0.5) * (xmin - 0.5), 1e-12);

    Bare flat(kFive);
    // With no terms every trial gives zero energy, and the middle point 0.9 is returned unchanged
    // as xmin.
    EXPECT_EQ(flat.m->line_search(0.0, 0.9, 1.0, &xmin), 0.0);
    EXPECT_EQ(xmin, 0.9);
}

TEST(MinimizerLineSearch, InitialBracket) {
    {  // fa < fb: the points are exchanged so that the energy falls from ax to bx
        QuadraticLine q(0.5);
        // The trials give fa = 10 * 0.1^2 = 0.1 and fb = 10 * 0.5^2 = 2.5, so fa < fb and the two
        // points must be swapped.
        double ax = 0.4, bx = 1.0, cx = 0, fa = q.m->evalEnergy_for_step(ax), fb = q.m->evalEnergy_for_step(bx), fc = 0;
        const double fa0 = fa, fb0 = fb;
        q.m->initial_bracket(&ax, &bx, &cx, &fa, &fb, &fc);
        EXPECT_EQ(ax, 1.0);
        EXPECT_EQ(bx, 0.4);
        EXPECT_EQ(fa, fb0);
        EXPECT_EQ(fb, fa0);
        // After the swap ax = 1.0 and bx = 0.4, so cx = bx + 1.618034 (bx - ax) = 0.4 - 0.971 =
        // -0.571, further downhill.
        EXPECT_NEAR(cx, 0.4 - 1.618034 * 0.6, 1e-12);
        EXPECT_EQ(fc, q.m->evalEnergy_for_step(cx));
    }
    {  // a minimum far out is reached by expansion and bracketed
        QuadraticLine q(7.0);
        double ax = 0.0, bx = 0.1, cx = 0, fa = q.m->evalEnergy_for_step(ax), fb = q.m->evalEnergy_for_step(bx), fc = 0;
        q.m->initial_bracket(&ax, &bx, &cx, &fa, &fb, &fc);
        EXPECT_LT(fb, fa);
        EXPECT_LT(fb, fc);
        EXPECT_LT(std::min(ax, cx), 7.0);
        EXPECT_GT(std::max(ax, cx), 7.0);
        EXPECT_EQ(fb, q.m->evalEnergy_for_step(bx));
    }
    {  // a flat energy has no minimum to bracket; the expansion still ends
        Bare flat(kFive);
        // fc starts at 1 so the check shows it was overwritten by an actual evaluation, which is 0
        // for an empty term set.
        double ax = 0.0, bx = 1.0, cx = 0, fa = 0, fb = 0, fc = 1;
        flat.m->initial_bracket(&ax, &bx, &cx, &fa, &fb, &fc);
        EXPECT_EQ(fc, 0.0);
        EXPECT_TRUE(std::isfinite(cx));
    }
}

// --- drivers -----------------------------------------------------------------

// A small flexible molecule with every term kind, away from its minimum.
struct Molecule : Bare {
    // kFive with every term kind, far enough from its minimum that the drivers take real steps.
    Molecule() : Bare(kFive) { kTermCases[std::size(kTermCases) - 1].add(*m); }
};

std::vector<double> coordinates(const amberFF_minimizer& m) { return {m.position, m.position + size3(m)}; }

TEST(MinimizerDrivers, SteepestDescent) {
    Molecule a, b, c;
    // minEnergySD(0) is compared with minEnergySD(1) on an identical fresh molecule; equal
    // energies and equal coordinates show that a count below 1 runs one iteration.
    const double e = a.m->minEnergySD(0);
    EXPECT_EQ(b.m->minEnergySD(1), e) << "a count below 1 runs one iteration";
    EXPECT_EQ(coordinates(*a.m), coordinates(*b.m));
    EXPECT_NEAR(e, a.m->evalEnergy(), 1e-12 * std::fabs(e));

    // Five iterations in one call are five single calls: nothing carries over.
    b.m->minEnergySD(4);
    // c starts from the same geometry as b, so after five single calls its coordinates must equal
    // b's after one plus four.
    double previous = c.m->evalEnergy();
    for (int k = 0; k < 5; ++k) {
        const double now = c.m->minEnergySD(1);
        EXPECT_LE(now, previous + 1e-4);  // the acceptance rule allows 1e-4 per unit step
        previous = now;
    }
    EXPECT_EQ(coordinates(*b.m), coordinates(*c.m));
}

TEST(MinimizerDrivers, ConjugateGradientFirstStepIsSteepestDescent) {
    Molecule a;
    const std::vector<double> start = coordinates(*a.m);
    a.m->diffEnergy();
    const std::vector<double> sd(a.m->direction, a.m->direction + size3(*a.m));
    // The first conjugate-gradient iteration has no previous direction, so its move must be a
    // multiple of the steepest-descent direction saved just before.
    const double e = a.m->minEnergyCG(1);
    EXPECT_NEAR(e, a.m->evalEnergy(), 1e-12 * std::fabs(e));
    EXPECT_LT(e, Molecule().m->evalEnergy());
    double along = 0.0;
    for (std::size_t k = 0; k < sd.size(); ++k) along += (a.m->position[k] - start[k]) * sd[k];
    EXPECT_GT(along, 0.0);
    // The displacement is projected onto the unit direction sd and then required to equal that
    // projection times sd, component by component.
    for (std::size_t k = 0; k < sd.size(); ++k) EXPECT_NEAR(a.m->position[k] - start[k], along * sd[k], 1e-13) << k;
}

TEST(MinimizerDrivers, ConjugateGradientSecondStepIsPolakRibiere) {
    Molecule a, b;
    a.m->minEnergyCG(1);
    const std::size_t n = size3(*a.m);
    // After one iteration: oldDirection holds the first steepest-descent direction,
    // direction the second.
    const std::vector<double> x1 = coordinates(*a.m);
    // Both arrays hold descent directions (minus the gradient); the Polak-Ribiere ratio (g1 -
    // g0)·g1 / g0·g0 is the same with either sign convention.
    const std::vector<double> g0(a.m->oldDirection, a.m->oldDirection + n);
    const std::vector<double> g1(a.m->direction, a.m->direction + n);
    double num = 0, den = 0;
    for (std::size_t k = 0; k < n; ++k) {
        num += (g1[k] - g0[k]) * g1[k];
        den += g0[k] * g0[k];
    }
    const double beta = num / den;
    // If beta were near zero, the second step would simply follow g1 and the test could not tell
    // conjugate gradients from steepest descent.
    ASSERT_GT(std::fabs(beta), 1e-3) << "the fixture must bend the path";
    std::vector<double> conjugate(n);
    double norm = 0;
    for (std::size_t k = 0; k < n; ++k) {
        conjugate[k] = beta * g0[k] + g1[k];
        norm += conjugate[k] * conjugate[k];
    }
    // b is run from the same start for two iterations; the test relies on a and b matching exactly
    // after the first one, so the difference is b's second move alone.
    b.m->minEnergyCG(2);
    std::vector<double> move(n);
    double along = 0;
    for (std::size_t k = 0; k < n; ++k) {
        move[k] = b.m->position[k] - x1[k];
        along += move[k] * conjugate[k] / norm;
    }
    for (std::size_t k = 0; k < n; ++k) EXPECT_NEAR(move[k], along * conjugate[k], 1e-12) << k;
}

TEST(MinimizerDrivers, ConjugateGradientParabolaIsExactOnAQuadraticLine) {
    StretchedBond f(300.0, 0.4);
    f.m->minEnergyCG(1);
    // The direction lies along the bond, so the energy along the line is exactly quadratic, and
    // one parabolic step must reach the rest length 1.5.
    EXPECT_NEAR(f.m->position[3] - f.m->position[0], 1.5, 1e-6);

    // A stationary start: no direction, no move, no NaN.
    StretchedBond rest(300.0, 0.0);
    // A start already at rest: zero energy, and neither driver may move the atom or produce a NaN.
    EXPECT_EQ(rest.m->minEnergyCG(3), 0.0);
    EXPECT_EQ(rest.m->minEnergySD(3), 0.0);
    EXPECT_EQ(rest.m->position[3], 1.5);
}

TEST(MinimizerDrivers, ConjugateGradientLeavesThreeDistinctBuffers) {
    // The four arrays are checked after one to four iterations: no two of them may share storage
    // at any of these counts.
    for (int n : {1, 2, 3, 4}) {
        Molecule a;
        a.m->minEnergyCG(n);
        const double* p[] = {a.m->position, a.m->direction, a.m->oldDirection, a.m->accDirection};
        for (int i = 0; i < 4; ++i)
            for (int j = i + 1; j < 4; ++j) EXPECT_NE(p[i], p[j]) << n << ": " << i << " " << j;
    }
}

// --- a real protein ----------------------------------------------------------

struct Trpcage {
    Parameter parameters;
    PreparedStructure prepared;
    std::unique_ptr<amberFF_minimizer> m;
    bool ok = false;
    Trpcage() {
        std::string error;
        // testutil::succeeds reports whether preparation finished and fills error otherwise; the
        // minimizer is built only when it did, so tests must assert ok before touching m.
        ok = testutil::succeeds([&] { prepareStructure(testutil::structurePath("trpcage.pdb"), testutil::dataDir(), parameters, prepared); }, error);
        if (!ok) return;
        TermLists& l = prepared.lists;
        m = std::make_unique<amberFF_minimizer>(prepared.structure, l.bonds, l.angles, l.dihedrals, l.idihedrals,
                                                l.nonbonds, 1.0);
    }
};

TEST(MinimizerProtein, GradientOfAPerturbedConformation) {
    Trpcage t;
    ASSERT_TRUE(t.ok);
    // The protein's atom count is fixed by the structure file; the check makes sure preparation
    // kept every atom.
    ASSERT_EQ(t.m->numAtoms, 304);
    EXPECT_FALSE(t.m->dihedralList.empty());
    // Fixed seed, so the ±0.1 perturbation is the same on every run; a larger h than in the small
    // test suits the larger energies.
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> shift(-0.1, 0.1);
    for (std::size_t k = 0; k < size3(*t.m); ++k) t.m->position[k] += shift(rng);
    EXPECT_LT(gradientError(*t.m, 1e-5), 1e-6);
}

TEST(MinimizerProtein, PhasesRunFromWhereThePreviousStopped) {
    Trpcage a, b;
    ASSERT_TRUE(a.ok && b.ok);
    const double start = a.m->evalEnergy();
    const double cg = a.m->minEnergyCG(10);
    EXPECT_LT(cg, start);
    EXPECT_NEAR(cg, a.m->evalEnergy(), 1e-9 * std::fabs(cg));
    double previous = cg;
    for (int k = 0; k < 5; ++k) {
        // Each single steepest-descent call starts from where the conjugate-gradient phase left
        // the atoms, and may raise the energy by at most the 1e-4 the acceptance rule allows.
        const double now = a.m->minEnergySD(1);
        EXPECT_LE(now, previous + 1e-4);
        previous = now;
    }

    // The same run as two phases on one object, then written back and rebuilt:
    // the second phase depends only on where the first left the atoms.
    b.m->minEnergyCG(10);
    b.m->minEnergySD(5);
    // a ran five single SD calls, b one call of five; equal coordinates show the phase depends
    // only on where the atoms stood.
    EXPECT_EQ(coordinates(*a.m), coordinates(*b.m));
    b.m->updatePdbCoordinates(b.prepared.structure);
    // The last atom's z after write-back equals the minimizer's position, so the pdb record and
    // the minimizer agree.
    EXPECT_EQ(b.prepared.structure.atoms[303].z, b.m->position[3 * 303 + 2]);
}

}  // namespace
