/*
 * Tests Parameter::read on files built from sections in a fixed keyword order, then the lookup
 * methods on one shared set. read fills bondParams, angleParams, torsionParams, improperParams and
 * nbParams only inside their sections. The tests pin the fixed-width type fields, numbers that
 * keep earlier values when unreadable, blank lines that repeat an entry, and consecutive torsion
 * lines grouped into one entry with several terms. Each lookup sets its pointer to the stored
 * entry on a hit and to nullptr on a miss, and several apply first-match and wildcard rules where
 * entry order matters.
 */
#include "protmin/data/Parameter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testutil.h"

using namespace protmin;

namespace {

// Text for each part of a file. The defaults give a preamble, one line between TER and MOD4, and
// nothing after END.
struct Sections {
    std::string preamble = "title\nC  12.01\n";
    std::string bonds, angles, torsions, impropers;
    std::string gap = "N   NA  N2\n";
    std::string vdw;
    std::string after = "";
};

// Joins the parts in the order read needs: BOND, ANGLE, TORSION, IMPROPER, TER, the gap, MOD4, the
// van der Waals lines, END.
std::string layout(const Sections& s) {
    return s.preamble + "BOND\n" + s.bonds + "ANGLE\n" + s.angles + "TORSION\n" + s.torsions + "IMPROPER\n" +
           s.impropers + "TER\n" + s.gap + "MOD4      RE\n" + s.vdw + "END\n" + s.after;
}

// read must report true; the tests then look only at what was stored.
Parameter readText(const std::string& text) {
    testutil::ScratchDir dir;
    Parameter p;
    EXPECT_TRUE(p.read(dir.write("parm.dat", text).c_str()));
    return p;
}

// ---------------------------------------------------------------- reader

TEST(ParameterRead, MissingFileReadsNothing) {
    Parameter p;
    EXPECT_FALSE(p.read("/nonexistent/dir/parm94.dat"));
    // A failed read leaves every vector empty.
    EXPECT_TRUE(p.bondParams.empty() && p.torsionParams.empty() && p.nbParams.empty());
}

TEST(ParameterRead, PreambleGapAndEmptyPartsAddNothing) {
    Sections s;
    // Lines shaped like entries before BOND, between TER and MOD4, and after END add nothing.
    // "BONDS", "bond" and "MOD 1 2" are not taken for keywords.
    s.preamble = "C -CA  469.0    1.409\nBONDS 1 2\nbond\n";
    s.gap = "C -CA  469.0    1.409\nHW-OW-HW    100.      104.52\n\nMOD 1 2\n";
    s.after = "CT 1.0 2.0\n";
    const Parameter p = readText(layout(s));
    EXPECT_TRUE(p.bondParams.empty());
    EXPECT_TRUE(p.angleParams.empty());
    EXPECT_TRUE(p.torsionParams.empty());
    EXPECT_TRUE(p.improperParams.empty());
    EXPECT_TRUE(p.nbParams.empty());
}

TEST(ParameterRead, BondTypeFieldsAndNumbers) {
    struct Case {
        std::string line;
        const char* t1;
        const char* t2;
        double kb, r0;
    };
    // Each line follows "CT-HC  340.0  1.090", so unreadable numbers keep those values.
    const std::vector<Case> cases = {
        {"CT-N3  300.0  1.5", "CT", "N3", 300.0, 1.5},
        {"C -N   490.0  1.335  JCC comment 7.0", "C", "N", 490.0, 1.335},
        {"N -C*  1e2  2", "N", "C*", 100.0, 2.0},
        {" C-N   10.0  1.0", " C", "N", 10.0, 1.0},   // a leading blank stays in the type
        {"H -HW  abc  1.0", "H", "HW", 340.0, 1.090}, // the first failure ends the line
        {"S -S   166.0", "S", "S", 166.0, 1.090},
        {"O", "O", " ", 340.0, 1.090},                  // short line: padded field, no numbers
        {"CA-CB  1.0  2.0" + std::string(200, ' ') + "x", "CA", "CB", 1.0, 2.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        Sections s;
        s.bonds = "CT-HC  340.0  1.090\n" + c.line + "\n";
        const Parameter p = readText(layout(s));
        ASSERT_EQ(p.bondParams.size(), 2u);
        const BondParameter& b = p.bondParams[1];
        // Types are the fixed-width fields on either side of the dash. Trailing blanks are dropped
        // but a leading one is kept (" C"), and a line too short for the second field leaves it as
        // " ".
        EXPECT_EQ(b.type1, c.t1);
        EXPECT_EQ(b.type2, c.t2);
        // Numbers are read in order until one fails. "abc" keeps both values of the line before,
        // and a line with kb only keeps the earlier r0.
        EXPECT_DOUBLE_EQ(b.kb, c.kb);
        EXPECT_DOUBLE_EQ(b.r0, c.r0);
    }
}

TEST(ParameterRead, BlankLineRepeatsThePreviousEntry) {
    Sections s;
    s.bonds = "\nC -N   490.0  1.335\n\n   \nCT-HC  340.0  1.090\n";
    s.angles = "CT-CT-N     80.0  111.2\n\n";
    s.torsions = "X -C -N -X    4   10.00        180.0             2.\n\n";
    s.vdw = "  CT  1.9080  0.1094\n\n";
    const Parameter p = readText(layout(s));
    // The leading blank line has nothing to repeat; the two after C-N repeat it.
    ASSERT_EQ(p.bondParams.size(), 4u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(p.bondParams[i].type1, "C");
        EXPECT_EQ(p.bondParams[i].type2, "N");
        EXPECT_DOUBLE_EQ(p.bondParams[i].kb, 490.0);
    }
    EXPECT_EQ(p.bondParams[3].type1, "CT");
    ASSERT_EQ(p.angleParams.size(), 2u);
    EXPECT_EQ(p.angleParams[1].type2, "CT");
    EXPECT_DOUBLE_EQ(p.angleParams[1].theta0, 111.2);
    ASSERT_EQ(p.torsionParams.size(), 1u);
    // The blank line after the torsion line repeats it into the same group, giving count 2 and two
    // terms.
    EXPECT_EQ(p.torsionParams[0].count, 2u);
    ASSERT_EQ(p.torsionParams[0].terms.size(), 2u);
    EXPECT_DOUBLE_EQ(p.torsionParams[0].terms[1].barrier, 10.0);
    ASSERT_EQ(p.nbParams.size(), 2u);
    EXPECT_EQ(p.nbParams[1].type, "CT");
}

TEST(ParameterRead, TorsionGroups) {
    Sections s;
    s.torsions =
        "X -CA-CT-X    4   10.00        180.0             2.         comment\n"
        "OH-CT-CT-OH   1    0.144         0.0            -3.\n"
        "OH-CT-CT-OH   1    1.00          0.0             2.\n"
        "OS-CT-CT-OH   1    1.00          0.0             2.\n"
        "OH-CT-CT-OH   1    0.50          0.0             1.\n";
    const Parameter p = readText(layout(s));
    ASSERT_EQ(p.torsionParams.size(), 4u);

    const TorsionParameters& first = p.torsionParams[0];
    EXPECT_EQ(first.type1, "X");
    EXPECT_EQ(first.type2, "CA");
    EXPECT_EQ(first.type3, "CT");
    EXPECT_EQ(first.type4, "X");
    ASSERT_EQ(first.count, 1u);
    ASSERT_EQ(first.terms.size(), 1u);
    // After the type field come divisor, barrier, phase and periodicity, in that order.
    EXPECT_EQ(first.terms[0].divisor, 4);
    EXPECT_DOUBLE_EQ(first.terms[0].barrier, 10.0);
    EXPECT_DOUBLE_EQ(first.terms[0].phase, 180.0);
    EXPECT_EQ(first.terms[0].periodicity, 2);

    const TorsionParameters& pair = p.torsionParams[1];
    // count equals terms.size(); a group holds consecutive lines with the same type field.
    ASSERT_EQ(pair.count, 2u);
    ASSERT_EQ(pair.terms.size(), 2u);
    // A negative periodicity is kept with its sign.
    EXPECT_EQ(pair.terms[0].periodicity, -3);
    EXPECT_DOUBLE_EQ(pair.terms[0].barrier, 0.144);
    EXPECT_EQ(pair.terms[1].periodicity, 2);

    // The same field again after another one opens a new group; the last group,
    // closed only by IMPROPER, is stored.
    EXPECT_EQ(p.torsionParams[2].type1, "OS");
    EXPECT_EQ(p.torsionParams[3].type1, "OH");
    EXPECT_EQ(p.torsionParams[3].count, 1u);
    EXPECT_EQ(p.torsionParams[3].terms[0].periodicity, 1);
}

TEST(ParameterRead, TorsionGroupingComparesTheWholeField) {
    // Same four types, different spacing inside the field: two groups.
    Sections s;
    s.torsions =
        "C -N -CT-C    1    0.2  0.0  2.\n"
        "C -N -CT-C    1    0.2  0.0  3.\n"
        "C  N  CT C    1    0.2  0.0  1.\n";
    // Grouping compares the raw field text, so "C -N -CT-C" and "C  N  CT C" open two groups
    // although their types are the same.
    const Parameter p = readText(layout(s));
    ASSERT_EQ(p.torsionParams.size(), 2u);
    EXPECT_EQ(p.torsionParams[0].count, 2u);
    const TorsionParameters& second = p.torsionParams[1];
    // The second field still splits into C, N, CT and C.
    EXPECT_EQ(second.type1 + second.type2 + second.type3 + second.type4, "CNCTC");
    EXPECT_EQ(second.count, 1u);
}

TEST(ParameterRead, ImpropersAndVanDerWaals) {
    Sections s;
    s.impropers = "X -X -C -O          10.5         180.          2.           JCC\n";
    s.vdw = "  CT          1.9080  0.1094             Spellmeyer\n  ABCDEFGHIJKLMNOPQ 1.0 2.0\n";
    const Parameter p = readText(layout(s));
    // Improper lines have four type fields, then barrier, phase and periodicity, with no divisor.
    ASSERT_EQ(p.improperParams.size(), 1u);
    const ITorsionParameter& i = p.improperParams[0];
    EXPECT_EQ(i.type1, "X");
    EXPECT_EQ(i.type2, "X");
    EXPECT_EQ(i.type3, "C");
    EXPECT_EQ(i.type4, "O");
    EXPECT_DOUBLE_EQ(i.barrier, 10.5);
    EXPECT_DOUBLE_EQ(i.phase, 180.0);
    EXPECT_EQ(i.periodicity, 2);
    ASSERT_EQ(p.nbParams.size(), 2u);
    EXPECT_EQ(p.nbParams[0].type, "CT");
    EXPECT_DOUBLE_EQ(p.nbParams[0].rStar, 1.908);
    EXPECT_DOUBLE_EQ(p.nbParams[0].wellDepth, 0.1094);
    // A type word is cut at 15 characters; its rest is not a number, so the numbers
    // stay those of the line before.
    EXPECT_EQ(p.nbParams[1].type, "ABCDEFGHIJKLMNO");
    EXPECT_DOUBLE_EQ(p.nbParams[1].rStar, 1.908);
}

TEST(ParameterRead, FileEndingEarlyKeepsWhatWasRead) {
    // The file stops inside the torsion section without a final newline. The last line is still
    // read and the open group is stored.
    const Parameter p = readText(
        "BOND\nC -N   490.0  1.335\nANGLE\nTORSION\n"
        "X -C -N -X    4   10.00        180.0             2.\n"
        "X -C -N -X    4    1.00          0.0             1.");  // no final newline
    EXPECT_EQ(p.bondParams.size(), 1u);
    ASSERT_EQ(p.torsionParams.size(), 1u);
    EXPECT_EQ(p.torsionParams[0].count, 2u);
    EXPECT_EQ(p.torsionParams[0].terms[1].periodicity, 1);
    EXPECT_TRUE(p.improperParams.empty());
}

// ---------------------------------------------------------------- lookups

// One small set shared by the lookup tests; entry order matters for first-match rules.
const Parameter& lookupSet() {
    // Built once, by whichever lookup test runs first, and only read afterwards.
    static const Parameter set = [] {
        Sections s;
        s.bonds = "C -N   490.0  1.335\nCT-HC  340.0  1.090\n";
        s.angles = "CT-C -N     70.0  116.6\n";
        // Six lines make five entries, since the first two share a field.
        s.torsions =
            "H -N -C -O    1    2.50        180.0            -2.\n"
            "H -N -C -O    1    2.00          0.0             1.\n"
            "CT-CT-N -C    1    0.53          0.0             1.\n"
            "X -C -N -X    4   10.00        180.0             2.\n"
            "X -CT-CT-X    9    1.40          0.0             3.\n"
            "HC-CT-CT-HC   1    0.15          0.0             3.\n";
        s.impropers =
            "X -X -C -O          10.5         180.          2.\n"
            "X -O2-C -O2         10.5         180.          2.\n"
            "CT-CV-CC-NA         1.1          180.          2.\n"
            "CA-X -CA-HA         9.9          180.          2.\n"
            "X -CT-N -CT         1.0          180.          2.\n";
        s.vdw = "  CT  1.9080  0.1094\n  C   1.9080  0.0860\n";
        return readText(layout(s));
    }();
    return set;
}

TEST(ParameterLookup, BondsAndAngles) {
    const Parameter* set = &lookupSet();
    const BondParameter* b = nullptr;
    ASSERT_TRUE(set->getBondParameter("N", "C", b));
    // The two types match in either order, and the pointer is to the stored entry itself.
    EXPECT_EQ(b, &set->bondParams[0]);
    EXPECT_FALSE(set->getBondParameter("C", "C", b));
    EXPECT_EQ(b, nullptr);

    const AngleParameter* a = nullptr;
    // The central type must be equal and the end types match in either order, so N-C-CT finds
    // CT-C-N.
    ASSERT_TRUE(set->getAngleParameter("N", "C", "CT", a));
    EXPECT_EQ(a, &set->angleParams[0]);
    EXPECT_FALSE(set->getAngleParameter("CT", "N", "N", a));
    AngleParameter stale;
    // A non-null pointer goes in, so the test sees the miss reset it.
    a = &stale;
    EXPECT_FALSE(set->getAngleParameter("CT", "CT", "N", a));  // other central type
    EXPECT_EQ(a, nullptr);
}

TEST(ParameterLookup, Torsions) {
    const Parameter* set = &lookupSet();
    struct Case {
        const char *t1, *t2, *t3, *t4;
        int entry;  // index in torsionParams, -1 for a miss
    };
    const std::vector<Case> cases = {
        {"H", "N", "C", "O", 0},     // exact, the two-term group
        {"O", "C", "N", "H", 0},     // exact, reversed
        {"C", "N", "CT", "CT", 1},   // only listed in reverse
        {"HC", "CT", "CT", "HC", 4}, // exact beats an earlier generic entry with that axis
        {"CT", "CT", "CT", "HC", 3}, // axis pass: generic X-CT-CT-X
        {"CT", "C", "N", "H", 0},    // axis pass takes the first entry on C-N: H-N-C-O
        {"CA", "N", "C", "CT", 0},   // same axis in the other direction
        {"CT", "N", "H", "C", -1},
    };
    // An exact match in either direction is searched first, over the whole list. Then the axis
    // pass compares only the two central types, in either direction, and takes the first entry on
    // that axis, generic or not. So HC-CT-CT-HC finds entry 4 over the earlier X-CT-CT-X, while
    // CT-C-N-H finds H-N-C-O.
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.t1) + "-" + c.t2 + "-" + c.t3 + "-" + c.t4);
        TorsionParameters stale;
        const TorsionParameters* t = &stale;
        EXPECT_EQ(set->getTorsionParameter(c.t1, c.t2, c.t3, c.t4, t), c.entry >= 0);
        EXPECT_EQ(t, c.entry >= 0 ? &set->torsionParams[c.entry] : nullptr);
    }
    // Five stored entries, the first holding two terms.
    EXPECT_EQ(set->torsionParams.size(), 5u);
    EXPECT_EQ(set->torsionParams[0].count, 2u);
}

TEST(ParameterLookup, Impropers) {
    const Parameter* set = &lookupSet();
    struct Case {
        const char *t1, *t2, *t3, *t4;
        int entry;
    };
    const std::vector<Case> cases = {
        {"NA", "CV", "CC", "CT", 2},  // specific entry, outer types in another order
        {"CV", "CT", "CC", "NA", 2},
        {"O2", "CT", "C", "O2", 1},   // X-O2-C-O2: O2 at two different positions
        {"CT", "O2", "C", "O2", 1},
        {"CT", "O2", "C", "O", 0},    // only one O2: falls to X-X-C-O
        {"CT", "CT", "C", "N", -1},
        {"CT", "C", "N", "CT", 4},    // X-CT-N-CT needs two CT
        {"CT", "C", "N", "H", -1},    // one CT only
        {"CA", "CA", "CA", "HA", -1}, // an entry with X second is never found
        {"O", "CT", "CT", "C", -1},   // central type must match
    };
    // The third type must match. The outer types may come in any order, so NA-CV-CC-CT and
    // CV-CT-CC-NA both find CT-CV-CC-NA. X-O2-C-O2 needs two O2 among them, a query with one O2
    // falls through to X-X-C-O, and X-CT-N-CT needs two CT.
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.t1) + "-" + c.t2 + "-" + c.t3 + "-" + c.t4);
        ITorsionParameter stale;
        const ITorsionParameter* i = &stale;
        EXPECT_EQ(set->getImproperTorsionParameter(c.t1, c.t2, c.t3, c.t4, i), c.entry >= 0);
        EXPECT_EQ(i, c.entry >= 0 ? &set->improperParams[c.entry] : nullptr);
    }
}

TEST(ParameterLookup, NonBond) {
    const Parameter* set = &lookupSet();
    const NBParameter* n = nullptr;
    ASSERT_TRUE(set->getNonBondParameter("C", n));
    // C is the second line of the van der Waals section.
    EXPECT_EQ(n, &set->nbParams[1]);
    EXPECT_FALSE(set->getNonBondParameter("c", n));  // case-sensitive
    EXPECT_EQ(n, nullptr);
}

// A byte-order mark does not hide a keyword on the first line.
TEST(ParameterRead, ByteOrderMarkBeforeTheFirstKeyword) {
    Sections s;
    s.preamble = "\xEF\xBB\xBF";
    s.bonds = "C -CA  469.0    1.409\n";
    const Parameter p = readText(layout(s));
    EXPECT_EQ(p.bondParams.size(), 1u);
    // truncatedBefore stays empty, and the bond line after the keyword is read.
    EXPECT_EQ(p.truncatedBefore, "");
}

}  // namespace
