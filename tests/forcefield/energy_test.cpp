/*
 * Tests the energy terms one at a time on tiny hand-built structures whose energies can be worked
 * out by hand, then the parameter lookup warnings, then whole prepared proteins against a separate
 * re-evaluation and against reference improper sums. makeStructure turns a list of AtomDef into
 * atom records, and each test builds term lists that name those atoms by 1-based serial and point
 * at parameter entries (or null). The calculate functions both return the category's energy and
 * store it in the structure's energy fields, and the tests check both. setNonBondParameter must
 * run before calculateNonBondEnergy so that each pair carries its A and B.
 */
#include "protmin/forcefield/energy.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <deque>
#include <string>
#include <vector>

#include "protmin/core/geometry.h"
#include "protmin/prepare/pipeline.h"
#include "testutil.h"

using namespace protmin;

namespace {

// Defaults describe an uncharged CT atom with no van der Waals well and no hydrophobic flag, so a
// case only spells out the fields it needs. Aggregate order is position, type, charge, epsilon,
// radius, flag: {p, "N", 1.0, 0.1, 1.0} is charge +1, well depth 0.1, radius 1.
struct AtomDef {
    point_3d at;
    const char* type = "CT";
    double charge = 0.0;
    double epsilon = 0.0;
    double radius = 0.0;
    int hydrophobic = 0;
};

// Atoms are named C1, C2, … in residue ALA 1 and appended in order, so serial k in a term list is
// atomDefs[k-1].
pdb makeStructure(const std::vector<AtomDef>& atomDefs) {
    pdb s;
    for (const AtomDef& def : atomDefs) {
        pdbRecord& r = testutil::appendAtom(s, "C" + std::to_string(s.atoms.size() + 1), "ALA", 1,
                                            def.at.x, def.at.y, def.at.z);
        r.atomType = def.type;
        r.charge = def.charge;
        r.epsilon = def.epsilon;
        r.radius = def.radius;
        r.hydrophobic = def.hydrophobic;
    }
    return s;
}

// Sets all nine energy fields to one value, so a test can see which of them a calculation
// overwrote.
void fillEnergyFields(pdb& s, double v) {
    s.dihedralEnergy = s.improperEnergy = s.bondEnergy = s.angleEnergy = s.hydrophobicEnergy = v;
    s.vdwEnergy = s.elecEnergy = s.vdw14Energy = s.elec14Energy = v;
}

TEST(Energy, EmptyListsStoreZero) {
    pdb s = makeStructure({{{0, 0, 0}}, {{1, 0, 0}}});
    // The 99 poison shows that every routine writes zero for an empty list instead of leaving the
    // old value.
    fillEnergyFields(s, 99.0);
    BondList bonds;
    AngleList angles;
    DihedralList dihedrals;
    IDihedralList idihedrals;
    NonBondList nonbonds;
    EXPECT_EQ(calculateBondEnergy(s, bonds), 0.0);
    EXPECT_EQ(calculateAngleEnergy(s, angles), 0.0);
    EXPECT_EQ(calculateIDihedralEnergy(s, idihedrals), 0.0);
    calculateDihedralEnergy(s, dihedrals);
    calculateNonBondEnergy(s, nonbonds, 1.0f);
    for (double field : {s.dihedralEnergy, s.improperEnergy, s.bondEnergy, s.angleEnergy,
                         s.hydrophobicEnergy, s.vdwEnergy, s.elecEnergy, s.vdw14Energy, s.elec14Energy})
        EXPECT_EQ(field, 0.0);
}

TEST(Energy, BondStretchHasNoHalfFactorAndSkipsMissingParameters) {
    BondParameter p{"CT", "CT", 300.0, 1.5};
    pdb s = makeStructure({{{0, 0, 0}}, {{2, 0, 0}}, {{2, 1.5, 0}}});
    // Bond 1-2 is 2 long, 0.5 past r0; bond 2-3 sits at r0 and adds nothing; the third term has no
    // parameter and must be skipped, not dereferenced.
    BondList bonds{{1, 2, &p}, {2, 3, &p}, {1, 3, nullptr}};
    // kb (r - r0)^2 with no factor 1/2: 300 * 0.25 = 75.
    EXPECT_DOUBLE_EQ(calculateBondEnergy(s, bonds), 300.0 * 0.5 * 0.5);  // second bond at r0
    EXPECT_DOUBLE_EQ(s.bondEnergy, 75.0);
}

TEST(Energy, AngleBending) {
    // Degrees-to-radians factor; dividing by it turns the acos into degrees for theta0.
    const double k = 0.01745329251994278;
    struct Case {
        const char* name;
        point_3d a, vertex, c;
        double theta0;  // degrees
        double expected;
    } const cases[] = {
        {"right angle at equilibrium", {1, 0, 0}, {0, 0, 0}, {0, 2, 0}, 90.0, 0.0},
        {"tetrahedral at equilibrium", {1, 1, 1}, {0, 0, 0}, {-1, -1, 1}, std::acos(-1.0 / 3.0) / k, 0.0},
        {"right angle, theta0 120", {1, 0, 0}, {0, 0, 0}, {0, 2, 0}, 120.0, 50.0 * std::pow(30 * k, 2)},
        // Cosine rounds past -1 for this linear triple; clamped, the angle is pi.
        {"linear", {-0.1, -0.1, -0.1}, {0, 0, 0}, {0.1 * 3, 0.1 * 3, 0.1 * 3}, 120.0,
         50.0 * std::pow(60 * k, 2)},
        // A zero-length arm counts as a right angle.
        {"coincident with the vertex", {0, 0, 0}, {0, 0, 0}, {0, 2, 0}, 120.0, 50.0 * std::pow(30 * k, 2)},
    };
    // Energy is kTheta (theta - theta0)^2 in radians: a right angle against 120 degrees gives 50
    // (30 degrees in radians)^2.
    for (const Case& c : cases) {
        AngleParameter p{"CT", "CT", "CT", 50.0, c.theta0};
        pdb s = makeStructure({{c.a}, {c.vertex}, {c.c}});
        // The second term repeats the atoms in another order but has no parameter, so it must add
        // nothing.
        AngleList angles{{1, 2, 3, &p}, {3, 1, 2, nullptr}};
        const double e = calculateAngleEnergy(s, angles);
        EXPECT_NEAR(e, c.expected, 1e-9) << c.name;
        EXPECT_EQ(s.angleEnergy, e) << c.name;
    }
}

// Four atoms with a torsion of pi/3 about the x axis.
pdb sixtyDegreeTorsion() {
    // Atom 1 lies along y and atom 4 is that direction turned 60 degrees about the x axis through
    // atoms 2 and 3, so phi is 60 degrees.
    const double c = std::cos(PI / 3), sn = std::sin(PI / 3);
    return makeStructure({{{0, 1, 0}}, {{0, 0, 0}}, {{1, 0, 0}}, {{1, c, sn}}});
}

// Each term adds barrier/divisor (1 + cos(|n| phi - phase)); at phi 60, n 3 gives cos(180 -
// phase), 0 for phase 0 and 2 * 2 = 4 for phase 180. The n 1 case gives 2 (1 + 0.5) = 3, and the
// second term of the sum gives 1/2 * 1.5 = 0.75.
TEST(Energy, ProperTorsionTerms) {
    struct Case {
        const char* name;
        std::vector<TorsionParameter> terms;
        double expected;
    } const cases[] = {
        {"n 3, phase 0", {{1, 2.0, 0.0, 3}}, 0.0},
        {"n -3, phase 0", {{1, 2.0, 0.0, -3}}, 0.0},
        {"n 3, phase 180", {{1, 2.0, 180.0, 3}}, 4.0},
        {"n -3, phase 180", {{1, 2.0, 180.0, -3}}, 4.0},
        {"divisor 4", {{4, 2.0, 180.0, 3}}, 1.0},
        {"n 1, phase 0", {{1, 2.0, 0.0, 1}}, 3.0},
        {"two terms summed", {{1, 2.0, 180.0, -3}, {2, 1.0, 0.0, 1}}, 4.0 + 0.75},
    };
    for (const Case& c : cases) {
        // Aggregate order is the terms, their count, then the four atom types.
        TorsionParameters p{c.terms, static_cast<unsigned>(c.terms.size()), "CT", "CT", "CT", "CT"};
        pdb s = sixtyDegreeTorsion();
        // With is14 false on both entries the 1-4 fields must stay zero; the null-parameter entry
        // is skipped.
        DihedralList dihedrals{{1, 2, 3, 4, false, &p}, {4, 3, 2, 1, false, nullptr}};
        calculateDihedralEnergy(s, dihedrals);
        EXPECT_NEAR(s.dihedralEnergy, c.expected, 1e-12) << c.name;
        EXPECT_EQ(s.vdw14Energy, 0.0) << c.name;
        EXPECT_EQ(s.elec14Energy, 0.0) << c.name;
    }
}

// Improper energy is barrier (1 + cos(n phi - phase)) with no divisor: phi pi gives 1 + cos(pi) =
// 0, phi pi/2 gives 10.5 * 2 = 21.
TEST(Energy, ImproperTorsionHasNoDivisor) {
    ITorsionParameter p{"X", "X", "N", "H", 10.5, 180.0, 2};
    struct Case {
        const char* name;
        point_3d p1, p2;
        double expected;
    } const cases[] = {
        {"planar", {0, 1, 0}, {-1, -1, 0}, 0.0},               // angle pi
        {"perpendicular planes", {0, 0, 1}, {0, 1, 0}, 21.0},  // angle pi/2
    };
    for (const Case& c : cases) {
        // Atom 3 is the centre at the origin and atom 4 lies on x; only the two outer positions
        // change per case.
        pdb s = makeStructure({{c.p1}, {c.p2}, {{0, 0, 0}}, {{1, 0, 0}}});
        IDihedralList impropers{{1, 2, 3, 4, &p}, {2, 1, 3, 4, nullptr}};
        EXPECT_NEAR(calculateIDihedralEnergy(s, impropers), c.expected, 1e-12) << c.name;
        EXPECT_NEAR(s.improperEnergy, c.expected, 1e-12) << c.name;
    }
}

// A bent centre at the origin with outer atoms at A (1,0,0), B (0,1,0) and
// C (-1,-2,2). With n = 2 and phase 180 the energy is k (1 - cos 2 phi), phi the
// dihedral about the bond of the second atom. About A, B and C project to (1,0)
// and (-2,2): phi = 135 deg, energy k. About B, A and C project to (1,0) and
// (-1,2): tan phi = -2, cos 2 phi = -0.6, energy 1.6 k. The second atom is the
// later of the two that the entry's X take, by residue and library position, the
// C-terminal OXT counting as ahead of O; the order of the term does not matter.
TEST(Energy, ImproperTakesAmberAtomOrder) {
    // The amide barrier of 1 makes the expected factors read directly; the carboxylate entry has
    // 10.5 and is scaled by it below.
    const ITorsionParameter amide{"X", "X", "N", "H", 1.0, 180.0, 2};
    const ITorsionParameter carboxylate{"X", "O2", "C", "O2", 10.5, 180.0, 2};
    struct Atom {
        const char* name;
        const char* type;
        unsigned resSeq, position;
    };
    struct Case {
        const char* name;
        const ITorsionParameter* p;
        Atom a, b, c, centre;
        double expected;
    } const cases[] = {
        // The hydrogen ranks between the two others yet stays fourth.
        {"A ranks later: about A", &amide, {"CA", "CT", 2, 3}, {"C", "C", 1, 9}, {"H", "H", 2, 2}, {"N", "N", 2, 1}, 1.0},
        {"B ranks later: about B", &amide, {"C", "C", 1, 9}, {"CA", "CT", 2, 3}, {"H", "H", 2, 2}, {"N", "N", 2, 1}, 1.6},
        {"one residue, by position", &amide, {"CD1", "CW", 1, 9}, {"CE2", "CN", 1, 13}, {"HE1", "H", 1, 12}, {"NE1", "NA", 1, 11}, 1.6},
        // By position O would be second, about C: 1.8 k.
        {"OXT ahead of O", &carboxylate, {"CA", "CT", 1, 3}, {"OXT", "O2", 1, 11}, {"O", "O2", 1, 10}, {"C", "C", 1, 9}, 1.6},
    };
    for (const Case& c : cases) {
        pdb s;
        // Positions are fixed per slot (A, B, C, centre), so only names, types and ranks decide
        // which atom the routine puts second.
        const point_3d at[4] = {{1, 0, 0}, {0, 1, 0}, {-1, -2, 2}, {0, 0, 0}};
        const Atom* atoms[4] = {&c.a, &c.b, &c.c, &c.centre};
        for (int k = 0; k < 4; ++k) {
            pdbRecord& r = testutil::appendAtom(s, atoms[k]->name, "TRP", atoms[k]->resSeq, at[k].x, at[k].y, at[k].z);
            r.atomType = atoms[k]->type;
            // The position in the residue library, together with resSeq, ranks two atoms that the
            // entry's X both match.
            r.libraryPosition = atoms[k]->position;
        }
        // Three orderings of the outer atoms around the centre; each is expected to give the same
        // energy, since the slots come from the entry's types and the atoms' ranks, not from the
        // term's order.
        for (const IDihedral& term : {IDihedral{1, 2, 4, 3, c.p}, IDihedral{3, 1, 4, 2, c.p}, IDihedral{2, 3, 4, 1, c.p}}) {
            IDihedralList one{term};
            EXPECT_NEAR(calculateIDihedralEnergy(s, one), c.expected * c.p->barrier, 1e-12)
                << c.name << ", term " << term.atom1 << term.atom2 << term.atom4;
        }
    }
}

// Radii 1 and 2, well depths 0.1 and 0.4: R = 3, eps = 0.2; charges +1 and -1.
pdb chargedPair(double distance) {
    // Atoms 1 and 4 end a 1-2-3-4 chain and are distance apart along x; the middle atoms have no
    // well. Combined R = 1 + 2 = 3 and eps = sqrt(0.1 * 0.4) = 0.2, so at distance 3 the pair sits
    // at its minimum, -0.2.
    return makeStructure({{{0, 0, 0}, "N", 1.0, 0.1, 1.0},
                          {{0, 0.5, 0.5}},
                          {{distance, 0.7, 0}},
                          {{distance, 0, 0}, "O", -1.0, 0.4, 2.0}});
}

TEST(Energy, OneFourPairOfATorsionIsScaledAndCountedEvenWithoutParameter) {
    pdb s = chargedPair(3.0);
    // The first entry marks the end pair as 1-4 and carries no torsion parameter; the second entry
    // has the same atoms but is14 false and must add no pair.
    DihedralList dihedrals{{1, 2, 3, 4, true, nullptr}, {1, 2, 3, 4, false, nullptr}};
    calculateDihedralEnergy(s, dihedrals);
    EXPECT_EQ(s.dihedralEnergy, 0.0);
    // 1-4 van der Waals is halved, -0.2 / 2, and 1-4 electrostatics divided by 1.2: 332 * (+1)(-1)
    // / 3 / 1.2.
    EXPECT_NEAR(s.vdw14Energy, -0.5 * 0.2, 1e-12);
    EXPECT_NEAR(s.elec14Energy, -332.0 / 3.0 / 1.2, 1e-12);

    // Coincident end atoms add nothing rather than infinity.
    pdb collapsed = chargedPair(0.0);
    collapsed.atoms[3].x = 0.0;
    calculateDihedralEnergy(collapsed, dihedrals);
    EXPECT_EQ(collapsed.vdw14Energy, 0.0);
    EXPECT_EQ(collapsed.elec14Energy, 0.0);
}

TEST(Energy, CombinationRule) {
    pdb s = chargedPair(3.0);
    // Atom 2 gets a radius but no well, so its pair with atom 4 must come out switched off.
    s.atoms[1].epsilon = 0.0;
    s.atoms[1].radius = 1.5;
    // The 99 placeholders must be overwritten; pairs 1-4 and 4-1 check the rule does not depend on
    // order.
    NonBondList pairs{{99.0, 99.0, 1, 4, false}, {99.0, 99.0, 4, 1, false}, {99.0, 99.0, 2, 4, false}};
    setNonBondParameter(s, pairs);
    for (auto it = pairs.begin(); it != std::next(pairs.begin(), 2); ++it) {
        // A = eps R^12 and B = 2 eps R^6, so A/r^12 - B/r^6 at r = R gives eps - 2 eps = -eps.
        EXPECT_DOUBLE_EQ(it->A, 0.2 * std::pow(3.0, 12));
        EXPECT_DOUBLE_EQ(it->B, 0.4 * std::pow(3.0, 6));
    }
    EXPECT_EQ(pairs.back().A, 0.0);  // a well depth of 0 switches the pair off
    EXPECT_EQ(pairs.back().B, 0.0);
}

// The dielectric divides only the electrostatics; the 1-4 flag halves van der Waals and divides
// electrostatics by a further 1.2.
TEST(Energy, NonBondPairAtItsMinimum) {
    struct Case {
        bool is14;
        float dielectric;
        double vdw, elec;
    } const cases[] = {
        {false, 1.0f, -0.2, -332.0 / 3.0},
        {false, 4.0f, -0.2, -332.0 / 3.0 / 4.0},
        {true, 1.0f, -0.1, -332.0 / 3.0 / 1.2},
        {true, 4.0f, -0.1, -332.0 / 3.0 / 4.0 / 1.2},
    };
    for (const Case& c : cases) {
        pdb s = chargedPair(3.0);
        NonBondList pairs{{0, 0, 1, 4, c.is14}};
        setNonBondParameter(s, pairs);
        calculateNonBondEnergy(s, pairs, c.dielectric);
        EXPECT_NEAR(s.vdwEnergy, c.vdw, 1e-12) << c.is14 << " " << c.dielectric;
        EXPECT_NEAR(s.elecEnergy, c.elec, 1e-12) << c.is14 << " " << c.dielectric;
    }

    pdb collapsed = chargedPair(0.0);
    collapsed.atoms[3].x = 0.0;
    NonBondList pairs{{0, 0, 1, 4, false}};
    setNonBondParameter(collapsed, pairs);
    calculateNonBondEnergy(collapsed, pairs, 1.0f);
    // A zero distance yields zero for both terms rather than an infinite or NaN value.
    EXPECT_EQ(collapsed.vdwEnergy, 0.0);
    EXPECT_EQ(collapsed.elecEnergy, 0.0);
}

TEST(Energy, HydrophobicContact) {
    struct Case {
        double r;
        int flag1, flag2;
        double expected;  // (r^3/12 - 5.595/r + 4.85 - 2.37 r) / 5.209 where negative, by hand
    } const cases[] = {
        {3.0, 1, 1, 0.0},                       // below the 3.076 cut-off
        {3.08, 1, 1, -1.8313158 / 5.209},       // just above it
        {3.5, 1, 1, -1.4706548 / 5.209},
        {4.0, 1, 1, -0.6954167 / 5.209},
        {4.5, 1, 1, 0.0},                       // polynomial positive
        {3.5, 1, 0, 0.0},                       // unflagged partner
        {3.5, 0, 0, 0.0},
    };
    // Both flags must be set for a contact; epsilon 0 keeps van der Waals at zero so only the
    // hydrophobic term is seen.
    for (const Case& c : cases) {
        pdb s = makeStructure({{{0, 0, 0}, "CT", 0, 0, 0, c.flag1}, {{0, 0, c.r}, "CT", 0, 0, 0, c.flag2}});
        // The hydrophobic value is the same whether or not the pair is marked 1-4.
        for (bool is14 : {false, true}) {
            NonBondList pairs{{0, 0, 1, 2, is14}};
            // The per-pair value of one pair equals the stored total, since the list holds only
            // that pair.
            EXPECT_NEAR(pairs.front().calcHydrophobicEnergyMC(s), c.expected, 1e-7) << c.r;
            calculateNonBondEnergy(s, pairs, 1.0f);
            EXPECT_NEAR(s.hydrophobicEnergy, c.expected, 1e-7) << c.r;
            EXPECT_EQ(s.vdwEnergy, 0.0);
        }
    }
}

// Missing bonded parameters are reported in list order with the types and the
// atoms of the term; entries found in reverse order are silent, and so are impropers.
TEST(Energy, WarningsForMissingParameters) {
    // One bond (CT-HC), one angle (CT-CT-HC) and one torsion (OS-CT-CT-HC); the atoms are 1 HC, 2
    // CT, 3 CT, 4 HC, 5 OS.
    Parameter parameters;
    parameters.bondParams.push_back({"CT", "HC", 340.0, 1.09});
    parameters.angleParams.push_back({"CT", "CT", "HC", 35.0, 109.5});
    parameters.torsionParams.push_back({{{1, 0.15, 0.0, 3}}, 1, "OS", "CT", "CT", "HC"});
    pdb s = makeStructure({{{0, 0, 0}, "HC"}, {{1, 0, 0}, "CT"}, {{1, 1, 0}, "CT"},
                           {{1, 1, 1}, "HC"}, {{2, 2, 2}, "OS"}});
    TermLists lists;
    // 1-2 is HC-CT, the stored entry reversed, and stays silent; 2-5 (CT-OS) and 5-3 (OS-CT) are
    // missing and each warns with its own type order.
    lists.bonds = {{1, 2}, {2, 5}, {5, 3}};
    lists.angles = {{1, 2, 3}, {5, 3, 4}};
    // 1-2-5-4 reads HC CT OS HC and warns; 4-3-2-5 reads HC CT CT OS, the torsion entry reversed,
    // and is found.
    lists.dihedrals = {{1, 2, 5, 4}, {4, 3, 2, 5}};
    lists.idihedrals = {{1, 2, 5, 4}};
    // Builds the expected block from each atom's own print output, so the test does not depend on
    // the record format.
    auto atoms = [&](std::initializer_list<unsigned> serials) {
        return testutil::captureStdout([&] {
            for (unsigned serial : serials) s.atoms[serial - 1].print();
        });
    };
    const std::string expected = "WARNING! Parameter not found for BOND  : CT  OS\n" + atoms({2, 5}) +
                                 "WARNING! Parameter not found for BOND  : OS  CT\n" + atoms({5, 3}) +
                                 "WARNING! Parameter not found for ANGLE  : OS  CT  HC\n" +
                                 atoms({5, 3, 4}) +
                                 "WARNING! Parameter not found for DIHEDRAL  : HC  CT  OS  HC\n" +
                                 atoms({1, 2, 5, 4});
    const std::string out = testutil::captureStdout([&] {
        setBondParameter(s, parameters, lists.bonds);
        setAngleParameter(s, parameters, lists.angles);
        setDihedralParameter(s, parameters, lists.dihedrals);
        setIDihedralParameter(s, parameters, lists.idihedrals);
    });
    EXPECT_EQ(out, expected);

    // Found terms point into the parameter vectors themselves, so those vectors must not grow
    // after lookup.
    EXPECT_EQ(lists.bonds.front().param, &parameters.bondParams[0]);
    EXPECT_EQ(std::next(lists.bonds.begin())->param, nullptr);
    EXPECT_EQ(lists.angles.front().param, &parameters.angleParams[0]);
    EXPECT_EQ(lists.angles.back().param, nullptr);
    EXPECT_EQ(lists.dihedrals.front().param, nullptr);
    EXPECT_EQ(lists.dihedrals.back().param, &parameters.torsionParams[0]);
    EXPECT_EQ(lists.idihedrals.front().param, nullptr);
}

// Whole proteins, checked against an evaluation written separately from the
// term code: bond and angle parameters looked up afresh in parm's tables, and the
// pairs classified by bond distance through a breadth-first search over the bond
// list, so that every pair i < j is either 1-2, 1-3, 1-4 (scaled) or non-bonded.
struct Independent {
    // pairs counts pairs four or more bonds apart, pairs14 those exactly three apart.
    double bond = 0.0, angle = 0.0, vdw = 0.0, elec = 0.0, vdw14 = 0.0, elec14 = 0.0;
    std::size_t pairs = 0, pairs14 = 0;
};

double distance(const pdbRecord& a, const pdbRecord& b) {
    return std::sqrt((a.x - b.x) * (a.x - b.x) + (a.y - b.y) * (a.y - b.y) + (a.z - b.z) * (a.z - b.z));
}

Independent evaluate(const pdb& s, const TermLists& lists, const Parameter& p) {
    Independent e;
    const std::vector<pdbRecord>& at = s.atoms;
    for (const Bond& b : lists.bonds) {
        const std::string &t1 = at[b.atom1 - 1].atomType, &t2 = at[b.atom2 - 1].atomType;
        auto it = std::find_if(p.bondParams.begin(), p.bondParams.end(), [&](const BondParameter& q) {
            return (q.type1 == t1 && q.type2 == t2) || (q.type1 == t2 && q.type2 == t1);
        });
        // Terms with no parameter are skipped, as the routines skip them.
        if (it == p.bondParams.end()) continue;
        const double dr = distance(at[b.atom1 - 1], at[b.atom2 - 1]) - it->r0;
        // Same form as the bond test: kb dr^2 with no half.
        e.bond += it->kb * dr * dr;
    }
    for (const Angle& a : lists.angles) {
        const std::string &t1 = at[a.atom1 - 1].atomType, &t2 = at[a.atom2 - 1].atomType,
                          &t3 = at[a.atom3 - 1].atomType;
        auto it = std::find_if(p.angleParams.begin(), p.angleParams.end(), [&](const AngleParameter& q) {
            return q.type2 == t2 && ((q.type1 == t1 && q.type3 == t3) || (q.type1 == t3 && q.type3 == t1));
        });
        if (it == p.angleParams.end()) continue;
        // law of cosines on the three distances
        const double a2 = std::pow(distance(at[a.atom1 - 1], at[a.atom2 - 1]), 2);
        const double c2 = std::pow(distance(at[a.atom3 - 1], at[a.atom2 - 1]), 2);
        const double b2 = std::pow(distance(at[a.atom1 - 1], at[a.atom3 - 1]), 2);
        // Angle at atom 2 from the law of cosines, then compared with theta0 converted from
        // degrees.
        const double theta = std::acos((a2 + c2 - b2) / (2 * std::sqrt(a2 * c2)));
        e.angle += it->kTheta * std::pow(theta - it->theta0 * M_PI / 180, 2);
    }

    const std::size_t n = at.size();
    std::vector<std::vector<std::size_t>> neighbours(n);
    for (const Bond& b : lists.bonds) {
        neighbours[b.atom1 - 1].push_back(b.atom2 - 1);
        neighbours[b.atom2 - 1].push_back(b.atom1 - 1);
    }
    std::vector<int> hops(n);
    for (std::size_t i = 0; i < n; ++i) {
        // Shortest bond paths from atom i; hops stays 4 for any atom not reached within three
        // bonds.
        std::fill(hops.begin(), hops.end(), 4);  // 4 stands for "four or more"
        hops[i] = 0;
        std::deque<std::size_t> queue{i};
        while (!queue.empty()) {
            const std::size_t v = queue.front();
            queue.pop_front();
            // Atoms at three hops are not expanded, so the search never goes past 1-4.
            if (hops[v] == 3) continue;
            for (std::size_t w : neighbours[v])
                if (hops[w] == 4 && w != i) {
                    hops[w] = hops[v] + 1;
                    queue.push_back(w);
                }
        }
        for (std::size_t j = i + 1; j < n; ++j) {
            // 1-2 and 1-3 pairs are excluded; an atom reached both by a short and a three-bond
            // path, as in a ring, counts by the shorter.
            if (hops[j] < 3) continue;
            const double r = distance(at[i], at[j]);
            // Radii add and well depths take the geometric mean, the rule the combination test
            // pins down.
            const double R = at[i].radius + at[j].radius, eps = std::sqrt(at[i].epsilon * at[j].epsilon);
            const double vdw = eps * (std::pow(R / r, 12) - 2 * std::pow(R / r, 6));
            const double elec = 332.0 * at[i].charge * at[j].charge / r;
            if (hops[j] == 3) {
                e.vdw14 += vdw / 2;
                e.elec14 += elec / 1.2;
                ++e.pairs14;
            } else {
                e.vdw += vdw;
                e.elec += elec;
                ++e.pairs;
            }
        }
    }
    return e;
}

TEST(Energy, WholeProteinsMatchAnIndependentEvaluation) {
    for (const char* name : {"trpcage.pdb", "bpti.pdb"}) {
        PreparedStructure prepared;
        std::string error;
        bool ok = false;
        // Preparation output is captured and any warning fails the case, so every bonded term of
        // these proteins must find a parameter.
        const std::string output = testutil::captureStdout([&] {
            ok = testutil::succeeds([&] { prepareStructure(testutil::structurePath(name), testutil::dataDir(), parm, prepared); }, error);
        });
        ASSERT_TRUE(ok) << name << ": " << error;
        EXPECT_EQ(output.find("WARNING!"), std::string::npos) << name;
        pdb& s = prepared.structure;
        TermLists& lists = prepared.lists;
        // Fills all the structure's energy fields with dielectric 1, as the reference evaluation
        // assumes.
        calculateEnergies(s, lists, 1.0);

        const Independent e = evaluate(s, lists, parm);
        // Relative tolerance with a floor of 1, so terms near zero are compared absolutely.
        auto relative = [](double expected) { return 1e-9 * std::max(1.0, std::fabs(expected)); };
        EXPECT_NEAR(s.bondEnergy, e.bond, relative(e.bond)) << name;
        EXPECT_NEAR(s.angleEnergy, e.angle, relative(e.angle)) << name;
        EXPECT_NEAR(s.vdwEnergy, e.vdw, relative(e.vdw)) << name;
        EXPECT_NEAR(s.elecEnergy, e.elec, relative(e.elec)) << name;
        EXPECT_NEAR(s.vdw14Energy, e.vdw14, relative(e.vdw14)) << name;
        EXPECT_NEAR(s.elec14Energy, e.elec14, relative(e.elec14)) << name;
        // The non-bonded list must hold exactly the pairs four or more bonds apart, each once.
        EXPECT_EQ(lists.nonbonds.size(), e.pairs) << name;
        // 1-4 pairs come only from dihedrals flagged is14, so the flags must mark each distinct
        // three-bond pair once.
        EXPECT_EQ(std::count_if(lists.dihedrals.begin(), lists.dihedrals.end(),
                                [](const Dihedral& d) { return d.is14; }),
                  static_cast<long>(e.pairs14))
            << name;
        EXPECT_LT(s.hydrophobicEnergy, 0.0) << name;  // folded proteins have apolar contacts
    }
}

// The improper category against GROMACS 2022 (gmx_d, amber94.ff) as evaluated by
// tools/amber_oracle.py: its "Per. Imp. Dih." in kJ/mol, printed to 1e-6. Measured
// in the terms' stored order instead, the sums are 0.76679, 32.56205 and 11.73348.
TEST(Energy, WholeProteinImpropersMatchGromacs) {
    struct Case {
        const char* name;
        double kJ;
    } const cases[] = {{"trpcage.pdb", 3.206695}, {"bpti.pdb", 137.978019}, {"ubiquitin.pdb", 49.098318}};
    for (const Case& c : cases) {
        PreparedStructure prepared;
        std::string error;
        bool ok = false;
        testutil::captureStdout([&] {
            ok = testutil::succeeds([&] { prepareStructure(testutil::structurePath(c.name), testutil::dataDir(), parm, prepared); }, error);
        });
        ASSERT_TRUE(ok) << c.name << ": " << error;
        // The reference sums are in kJ/mol; dividing by 4.184 gives kcal/mol, and 2e-6 allows for
        // their printed rounding.
        EXPECT_NEAR(calculateIDihedralEnergy(prepared.structure, prepared.lists.idihedrals), c.kJ / 4.184, 2e-6)
            << c.name;
    }
}

}  // namespace
