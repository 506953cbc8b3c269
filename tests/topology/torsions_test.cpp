/*
 * Tests the residue torsion getters, setters and rotators on a prepared trpcage structure. The
 * fixture rebuilds the structure before each test. Each test reads a torsion, rotates or sets it,
 * then compares atom coordinates with a copy taken beforehand. Absent torsions read -1 and leave
 * every coordinate untouched. A rotation moves only the expected atoms, keeps every bond length
 * and angle, and is undone by the opposite rotation. Set values read back modulo 360 within (-180,
 * 180].
 */
#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "protmin/data/Parameter.h"
#include "protmin/prepare/pipeline.h"
#include "testutil.h"

using namespace protmin;

namespace {

struct TorsionsOnTrpcage : ::testing::Test {
    PreparedStructure p;
    void SetUp() override {
        prepareStructure(testutil::structurePath("trpcage.pdb"), testutil::dataDir(),
                                     parm, p);
    }
    // Residue numbers are 1-based, so res(1) is p.residues[0].
    residue& res(unsigned number) { return p.residues[number - 1]; }
    unsigned serialOf(unsigned number, const std::string& name) const {
        for (const pdbRecord& r : p.structure.atoms)
            if (r.resSeq == number && r.getAtomName() == name) return r.serial;
        // Serials start at 1, so 0 means no atom of that residue has that name; callers check for
        // it.
        return 0;
    }
};

double distance(const pdb& s, unsigned a, unsigned b) {
    // Serial n is assumed to sit at atoms[n - 1]; every serial-based lookup in these tests relies
    // on that.
    const pdbRecord& p = s.atoms[a - 1];
    const pdbRecord& q = s.atoms[b - 1];
    return std::hypot(p.x - q.x, p.y - q.y, p.z - q.z);
}

bool samePosition(const pdbRecord& a, const pdbRecord& b) {
    // Exact comparison on purpose: an atom that is not rotated must keep bit-identical
    // coordinates.
    return a.x == b.x && a.y == b.y && a.z == b.z;
}

// Difference of two angles in degrees, folded into (-180, 180].
double angleDiff(double a, double b) {
    // fmod keeps the sign of a - b, so d lies in (-360, 360) before folding; e.g. a = 170, b =
    // -170 gives 340, folded to -20.
    double d = std::fmod(a - b, 360.0);
    if (d > 180.0) d -= 360.0;
    if (d <= -180.0) d += 360.0;
    return d;
}

TEST_F(TorsionsOnTrpcage, AbsentTorsionsReadMinusOneAndDoNotTurn) {
    const unsigned last = p.numResidues;
    EXPECT_EQ(res(1).getPhiAngle(p.structure), -1.0);
    EXPECT_EQ(res(last).getPsiAngle(p.structure), -1.0);
    EXPECT_EQ(res(last).getOmegaAngle(p.structure), -1.0);
    EXPECT_EQ(res(10).getChi1Angle(p.structure), -1.0);  // GLY
    EXPECT_EQ(res(2).getChi3Angle(p.structure), -1.0);   // LEU has two
    EXPECT_NE(res(2).getChi2Angle(p.structure), -1.0);
    EXPECT_NE(res(2).getPhiAngle(p.structure), -1.0);

    // Full copy taken before any call, so each later check can compare every atom against it.
    const pdb before = p.structure;
    res(1).rotatePhi(p.structure, 30);
    res(1).setPhiAngle(p.structure, 30);
    res(last).rotatePsi(p.structure, 30);
    res(last).setPsiAngle(p.structure, 30);
    // Phi of residue 12 must leave every atom in place, like the absent torsions.
    res(12).rotatePhi(p.structure, 30);  // PRO
    res(10).rotateChi1(p.structure, 30);
    res(10).rotateChi2(p.structure, 30);  // GLY
    for (std::size_t i = 0; i < before.atoms.size(); ++i)
        ASSERT_TRUE(samePosition(p.structure.atoms[i], before.atoms[i])) << i + 1;

    // A slot with an unset position behaves as absent.
    residue& leu = res(2);
    // Zeroing the fourth atom slot must make both the getter and the rotator treat chi1 as absent.
    // The slot is restored afterward so the residue is whole again for the check below.
    const unsigned saved = leu.chi1[3];
    leu.chi1[3] = 0;
    EXPECT_EQ(leu.getChi1Angle(p.structure), -1.0);
    leu.rotateChi1(p.structure, 30);
    leu.chi1[3] = saved;
    for (std::size_t i = 0; i < before.atoms.size(); ++i)
        ASSERT_TRUE(samePosition(p.structure.atoms[i], before.atoms[i])) << i + 1;
}

// Each rotation moves exactly its set of atoms, rigidly, and lowers its torsion.
TEST_F(TorsionsOnTrpcage, RotationsMoveTheRightAtomsRigidly) {
    struct Case {
        const char* what;
        unsigned residue;
        // Pointers to member functions let one loop drive every torsion kind through the same
        // checks.
        void (residue::*rotate)(pdb&, double) const;
        double (residue::*get)(const pdb&) const;
        std::vector<const char*> moved;  // own atoms that move, by name
        bool laterMove;                  // all later residues move
    } cases[] = {
        {"chi1 LEU", 2, &residue::rotateChi1, &residue::getChi1Angle,
         {"CG", "CD1", "CD2", "HB2", "HB3", "HG", "HD11", "HD23"}, false},
        {"chi2 ILE", 4, &residue::rotateChi2, &residue::getChi2Angle,
         {"CD1", "HG12", "HG13", "HD11"}, false},
        {"phi TYR", 3, &residue::rotatePhi, &residue::getPhiAngle,
         {"CB", "C", "O", "HA", "OH"}, true},
        {"psi LYS", 8, &residue::rotatePsi, &residue::getPsiAngle, {"O"}, true},
    };
    const pdb original = p.structure;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Reset before each case so every rotation starts from the same geometry.
        p.structure = original;
        const residue& r = res(c.residue);
        const double angle0 = (r.*c.get)(p.structure);
        (r.*c.rotate)(p.structure, 30.0);
        // Rotating by +30 must lower the reading by 30, compared modulo 360: from -170 the target
        // is -200, which reads back as 160.
        EXPECT_NEAR(angleDiff((r.*c.get)(p.structure), angle0 - 30.0), 0.0, 1e-6);

        std::vector<unsigned> moved;
        for (const pdbRecord& a : p.structure.atoms) {
            const bool did = !samePosition(a, original.atoms[a.serial - 1]);
            if (did) moved.push_back(a.serial);
            // Earlier residues never move. Later residues must stay put for side-chain torsions
            // and must all move for backbone ones.
            if (a.resSeq < c.residue || (a.resSeq > c.residue && !c.laterMove)) {
                EXPECT_FALSE(did) << a.serial;
            }
            if (a.resSeq > c.residue && c.laterMove) {
                EXPECT_TRUE(did) << a.serial;
            }
        }
        for (const char* name : c.moved) {
            const unsigned s = serialOf(c.residue, name);
            ASSERT_NE(s, 0u) << name;
            EXPECT_FALSE(samePosition(p.structure.atoms[s - 1], original.atoms[s - 1])) << name;
        }
        for (const char* name : {"N", "H", "HA", "CA", "CB", "C", "CG2", "HG21"}) {
            const unsigned s = serialOf(c.residue, name);
            if (s == 0) continue;
            // For phi, N and H are fixed while the rest of the residue may turn with the chain, so
            // only N and H are checked in that case.
            const bool mayMove = std::string(c.what).starts_with("phi") &&
                                 std::string(name) != "N" && std::string(name) != "H";
            if (!mayMove) {
                EXPECT_TRUE(samePosition(p.structure.atoms[s - 1], original.atoms[s - 1])) << name;
            }
        }
        // Rigid: distances among moved atoms and every bond length keep their values...
        for (std::size_t i = 0; i < moved.size(); i += 7)
            for (std::size_t j = i + 1; j < moved.size(); j += 5)
                EXPECT_NEAR(distance(p.structure, moved[i], moved[j]),
                            distance(original, moved[i], moved[j]), 1e-9);
        // Every bonded pair keeps its length, wherever its atoms lie relative to the rotation
        // axis.
        for (const Bond& b : p.lists.bonds) {
            EXPECT_NEAR(distance(p.structure, b.atom1, b.atom2), distance(original, b.atom1, b.atom2),
                        1e-9)
                << b.atom1 << "-" << b.atom2;
        }

        // ... and so is every bond angle (the 1-3 distance of each angle term).
        for (const Angle& a : p.lists.angles)
            EXPECT_NEAR(distance(p.structure, a.atom1, a.atom3), distance(original, a.atom1, a.atom3),
                        1e-9)
                << a.atom1 << "-" << a.atom2 << "-" << a.atom3;

        (r.*c.rotate)(p.structure, -30.0);
        // Rotating back by -30 must restore every coordinate to within 1e-9, so no drift builds
        // up.
        for (std::size_t i = 0; i < original.atoms.size(); ++i) {
            EXPECT_NEAR(p.structure.atoms[i].x, original.atoms[i].x, 1e-9);
            EXPECT_NEAR(p.structure.atoms[i].y, original.atoms[i].y, 1e-9);
            EXPECT_NEAR(p.structure.atoms[i].z, original.atoms[i].z, 1e-9);
        }
    }
}

TEST_F(TorsionsOnTrpcage, SettingReachesTheTargetModulo360) {
    // Compared as angles: a target of 180 may read back as -179.999999 after rounding.
    struct Case {
        // target goes to the setter and reads is what the getter should return; e.g. 270 reads
        // back as -90.
        double target, reads;
    } cases[] = {{-60, -60}, {270, -90}, {180, 180}, {0, 0}, {-179.5, -179.5}};
    for (const Case& c : cases) {
        res(5).setPsiAngle(p.structure, c.target);
        const double psi = res(5).getPsiAngle(p.structure);
        EXPECT_LT(std::fabs(angleDiff(psi, c.reads)), 1e-5) << c.target;
        // The getter reports angles in (-180, 180], whatever the target was.
        EXPECT_TRUE(psi > -180.0 && psi <= 180.0) << psi;
        res(7).setPhiAngle(p.structure, c.target);
        EXPECT_LT(std::fabs(angleDiff(res(7).getPhiAngle(p.structure), c.reads)), 1e-5) << c.target;
    }
}

TEST_F(TorsionsOnTrpcage, PsiOfTheSecondToLastMovesItsOxygenAndTheLastResidue) {
    const unsigned n = p.numResidues;
    const pdb before = p.structure;
    // Psi of the second-to-last residue has a moving side made of the last residue plus its own
    // carbonyl oxygen.
    res(n - 1).rotatePsi(p.structure, 45);
    for (const pdbRecord& a : p.structure.atoms) {
        const bool did = !samePosition(a, before.atoms[a.serial - 1]);
        // Every other atom, including the rest of residue n - 1, must stay exactly where it was.
        const bool expect = a.resSeq == n || (a.resSeq == n - 1 && a.getAtomName() == "O");
        EXPECT_EQ(did, expect) << a.serial;
    }
}

}  // namespace
