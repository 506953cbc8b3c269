/*
 * Checks how AminoRad::setParameter picks a residue library file by the residue's place in the
 * chain and reads the first well-formed line for an atom. It also checks what is kept when nothing
 * matches or a file cannot be opened. Every expected number differs between files and lines, so it
 * shows which one was read.
 */
#include "AminoRad.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testutil.h"

namespace {

// A library whose three SER files differ in every value, so the file used is visible.
struct Library {
    // The scratch library lives only as long as this Library, so an AminoRad from lookup() is used
    // while it exists.
    testutil::ScratchDir dir;
    Library() {
        dir.write("nAminoRad/NSER.rad", "SER  N     N3   1  7  0  0  0   0.1849  1.8240  0.1700\n");
        dir.write("nAminoRad/CSER.rad", "SER  N     N    1  7  0  0  0  -0.3821  1.8241  0.1701\n");
        dir.write("nAminoRad/SER.rad",
                  "SER  N     N    1  7  0  0  0  -0.4157  1.8242  0.1702\n"
                  "ALA  CA    XX   2  6  0  0  0   9.9999  9.9999  9.9999\n"  // other residue
                  "SER  CA    CT   2  6  0  0  0  -0.0249  1.9080  0.1094\n"
                  "SER  CA    YY   2  6  0  0  0   8.8888  8.8888  8.8888\n"  // second match
                  "SER  HA    H1\n"                                           // too short
                  "SER  HB2   H1   5  1  0  0  0   abc     1.3870  0.0157\n"  // no charge
                  "SER  HB2   H1   5  1  0  0  0   0.0843  1.3870  0.0157   " +
                      std::string(150, '#') + "\n");
    }
    // Each call gives a fresh AminoRad aimed at the scratch nAminoRad directory, so no case starts
    // from values another case left behind.
    AminoRad lookup() const {
        AminoRad a;
        a.libraryDir = (dir.path() / "nAminoRad").string();
        return a;
    }
};

TEST(AminoRad, FileChosenByPositionInChain) {
    const Library lib;
    struct Case {
        int resSeq, last;
        const char* type;
        double charge, radius, epsilon;
    };
    // resSeq 1 reads NSER.rad, resSeq equal to last reads CSER.rad, anything else SER.rad; 1 of 1
    // is both first and last and reads NSER.rad, so the first-residue rule is checked first.
    const std::vector<Case> cases = {
        {1, 20, "N3", 0.1849, 1.8240, 0.1700},  // first residue
        {20, 20, "N", -0.3821, 1.8241, 0.1701}, // last residue
        {7, 20, "N", -0.4157, 1.8242, 0.1702},  // inner residue
        {1, 1, "N3", 0.1849, 1.8240, 0.1700},   // a one-residue chain is N-terminal
    };
    for (const Case& c : cases) {
        // Tags any failure in the loop with the case's resSeq.
        SCOPED_TRACE(c.resSeq);
        AminoRad a = lib.lookup();
        ASSERT_TRUE(a.setParameter(c.resSeq, c.last, "N", "SER"));
        EXPECT_EQ(a.atomType, c.type);
        EXPECT_DOUBLE_EQ(a.charge, c.charge);
        EXPECT_DOUBLE_EQ(a.radius, c.radius);
        EXPECT_DOUBLE_EQ(a.epsilon, c.epsilon);
    }
}

TEST(AminoRad, FirstMatchingLineWinsAndMalformedLinesNeverMatch) {
    const Library lib;
    AminoRad a = lib.lookup();
    ASSERT_TRUE(a.setParameter(5, 20, "CA", "SER"));
    EXPECT_EQ(a.atomType, "CT");
    EXPECT_DOUBLE_EQ(a.charge, -0.0249);
    EXPECT_DOUBLE_EQ(a.radius, 1.9080);
    EXPECT_DOUBLE_EQ(a.epsilon, 0.1094);
    // position is the fourth field of the matched line; 2 comes from the CT line, which precedes
    // the YY line for the same atom.
    EXPECT_EQ(a.position, 2u);

    // Past a short line and a line with an unreadable charge, to an overlong one.
    ASSERT_TRUE(a.setParameter(5, 20, "HB2", "SER"));
    EXPECT_EQ(a.atomType, "H1");
    EXPECT_DOUBLE_EQ(a.charge, 0.0843);
    EXPECT_DOUBLE_EQ(a.radius, 1.3870);
    // 5 is read from the overlong line, so the trailing run of '#' does not stop it matching.
    EXPECT_EQ(a.position, 5u);
}

TEST(AminoRad, AtomNotFoundKeepsPreviousValues) {
    const Library lib;
    AminoRad a = lib.lookup();
    // true means the file opened; a missing atom is not a failure.
    ASSERT_TRUE(a.setParameter(5, 20, "OG", "SER"));  // nothing found yet: initial values
    EXPECT_EQ(a.atomType, "");
    EXPECT_EQ(a.charge, 0.0);
    EXPECT_EQ(a.radius, 0.0);
    EXPECT_EQ(a.epsilon, 0.0);

    ASSERT_TRUE(a.setParameter(5, 20, "CA", "SER"));
    // "ca" shows that atom names compare case-sensitively; "HA" has only a line too short to read.
    for (const char* atom : {"OG", "HA", "ca"}) {  // absent, malformed only, wrong case
        SCOPED_TRACE(atom);
        ASSERT_TRUE(a.setParameter(5, 20, atom, "SER"));
        EXPECT_EQ(a.atomType, "CT");
        EXPECT_DOUBLE_EQ(a.charge, -0.0249);
        EXPECT_DOUBLE_EQ(a.radius, 1.9080);
        EXPECT_DOUBLE_EQ(a.epsilon, 0.1094);
    }
}

TEST(AminoRad, MissingFileIsReportedOnStandardOutput) {
    const Library lib;
    AminoRad a = lib.lookup();
    ASSERT_TRUE(a.setParameter(1, 3, "N", "SER"));
    bool found = true;
    // found starts true, so a false result shows that the call itself returned false.
    const std::string out = testutil::captureStdout([&] { found = a.setParameter(3, 3, "N", "GLY"); });
    EXPECT_FALSE(found);
    // CGLY.rad is chosen because resSeq 3 equals last 3, and the library has no GLY files.
    EXPECT_EQ(out, "Cannot open " + a.libraryDir + "/CGLY.rad\n");
    // The failed open keeps N3 from the earlier NSER.rad lookup.
    EXPECT_EQ(a.atomType, "N3");
}

}  // namespace
