/*
 * Tests AminoRad::setParameter, which picks a residue file by the atom's place in the chain and
 * takes the first line matching residue and atom. It fills found, atomType, charge, radius,
 * epsilon and position. Each test writes its files into a scratch directory and points libraryDir
 * at it. A file that fails to open or to parse makes setParameter return false, with the reason in
 * error and nothing printed. An atom the file lacks still gives true, with found false.
 */
#include "protmin/data/AminoRad.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "testutil.h"

using namespace protmin;

namespace {

// A library whose three SER files differ in every value, so the file used is visible.
struct Library {
    // The scratch directory lives as long as the fixture, so every AminoRad that lookup makes
    // reads from it.
    testutil::ScratchDir dir;
    Library() {
        dir.write("nAminoRad/NSER.rad", "SER  N     N3   1  7  0  0  0   0.1849  1.8240  0.1700\n");
        dir.write("nAminoRad/CSER.rad", "SER  N     N    1  7  0  0  0  -0.3821  1.8241  0.1701\n");
        dir.write("nAminoRad/SER.rad",
                  "SER  N     N    1  7  0  0  0  -0.4157  1.8242  0.1702\n"
                  "ALA  CA    XX   2  6  0  0  0   9.9999  9.9999  9.9999\n"  // other residue
                  "SER  CA    CT   2  6  0  0  0  -0.0249  1.9080  0.1094\n"
                  "SER  CA    YY   2  6  0  0  0   8.8888  8.8888  8.8888\n"  // second match
                  "\n"
                  "SER  HB2   H1   5  1  0  0  0   0.0843  1.3870  0.0157   \n");
    }
    // Returns a fresh AminoRad on each call, so one case's values cannot leak into the next.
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
    // The first residue (resSeq 1) reads NSER.rad, the last (resSeq equal to last) reads CSER.rad,
    // and any other reads SER.rad. In a one-residue chain, 1 is both first and last, and the N
    // file wins.
    const std::vector<Case> cases = {
        {1, 20, "N3", 0.1849, 1.8240, 0.1700},  // first residue
        {20, 20, "N", -0.3821, 1.8241, 0.1701}, // last residue
        {7, 20, "N", -0.4157, 1.8242, 0.1702},  // inner residue
        {1, 1, "N3", 0.1849, 1.8240, 0.1700},   // a one-residue chain is N-terminal
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.resSeq);
        AminoRad a = lib.lookup();
        ASSERT_TRUE(a.setParameter(c.resSeq, c.last, "N", "SER"));
        EXPECT_TRUE(a.found);
        EXPECT_EQ(a.atomType, c.type);
        EXPECT_DOUBLE_EQ(a.charge, c.charge);
        EXPECT_DOUBLE_EQ(a.radius, c.radius);
        EXPECT_DOUBLE_EQ(a.epsilon, c.epsilon);
    }
}

// An unlisted atom is reported as such and never keeps the values of the atom
// looked up before it.
TEST(AminoRad, FirstMatchingLineWinsAndUnlistedAtomsAreNotFound) {
    const Library lib;
    AminoRad a = lib.lookup();
    ASSERT_TRUE(a.setParameter(5, 20, "CA", "SER"));
    EXPECT_TRUE(a.found);
    EXPECT_EQ(a.atomType, "CT");
    EXPECT_DOUBLE_EQ(a.charge, -0.0249);
    EXPECT_DOUBLE_EQ(a.radius, 1.9080);
    EXPECT_DOUBLE_EQ(a.epsilon, 0.1094);
    // position is the first of the five integers on the line: 2 for CA here, 5 for HB2.
    EXPECT_EQ(a.position, 2u);
    // A blank line and trailing blanks in the file are passed over.
    ASSERT_TRUE(a.setParameter(5, 20, "HB2", "SER"));  // past a blank line
    EXPECT_EQ(a.atomType, "H1");
    EXPECT_DOUBLE_EQ(a.charge, 0.0843);
    EXPECT_EQ(a.position, 5u);

    for (const char* atom : {"OG", "ca", "XX"}) {  // absent, wrong case, another residue's
        SCOPED_TRACE(atom);
        // Still true: a missing atom is not a file error. Atom names match case-sensitively, so
        // "ca" is not found.
        ASSERT_TRUE(a.setParameter(5, 20, atom, "SER"));
        EXPECT_FALSE(a.found);
        EXPECT_EQ(a.atomType, "");
        // Exact zeros: the values are reset, not left over from HB2.
        EXPECT_EQ(a.charge, 0.0);
        EXPECT_EQ(a.radius, 0.0);
        EXPECT_EQ(a.epsilon, 0.0);
    }
}

// A damaged file is refused as a whole, with its path and line, whichever atom is
// asked for; a missing file says so. Nothing is printed: the caller reports.
TEST(AminoRad, DamagedOrMissingFilesAreRefused) {
    const std::string good = "SER  N     N    1  7  0  0  0  -0.4157  1.8242  0.1702\n";
    struct Case {
        const char* name;
        std::string text;
        std::string error;  // after the path
    } cases[] = {
        {"ten fields", good + "SER  CA    CT   2  6  0  0  0  -0.0249  1.9080\n", ", line 2: expected"},
        {"twelve fields", "SER  N     N    1  7  0  0  0  -0.4157  1.8242  0.1702 9\n", ", line 1: expected"},
        {"unreadable charge", good + "SER  CA    CT   2  6  0  0  0  abc  1.9080  0.1094\n", ", line 2: expected"},
        {"charge with trailing text", good + "SER  CA    CT   2  6  0  0  0  -0.02x  1.9080  0.1094\n",
         ", line 2: expected"},
        {"nan radius", good + "SER  CA    CT   2  6  0  0  0  -0.0249  nan  0.1094\n", ", line 2: expected"},
        {"infinite well depth", good + "SER  CA    CT   2  6  0  0  0  -0.0249  1.9  1e999\n", ", line 2: expected"},
        {"position not a number", good + "SER  CA    CT   x  6  0  0  0  -0.0249  1.9  0.1\n", ", line 2: expected"},
        {"empty file", "", ": it lists no atom"},
        {"radius no atom has", good + "SER  CA    CT   2  6  0  0  0  -0.0249  1e300  0.1094\n",
         ", line 2: charge, radius or well depth out of range"},
        {"negative well depth", good + "SER  CA    CT   2  6  0  0  0  -0.0249  1.9  -0.1\n",
         ", line 2: charge, radius or well depth out of range"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testutil::ScratchDir dir;
        dir.write("nAminoRad/SER.rad", c.text);
        AminoRad a;
        a.libraryDir = (dir.path() / "nAminoRad").string();
        bool ok = true;
        const std::string out = testutil::captureStdout([&] { ok = a.setParameter(5, 20, "N", "SER"); });
        EXPECT_FALSE(ok);
        EXPECT_EQ(out, "");
        EXPECT_EQ(a.error, "Damaged residue library file " + a.libraryDir + "/SER.rad" + c.error +
                               (c.error.back() == 'd' && c.error.find("expected") != std::string::npos ? " residue, atom, type, five integers, charge, radius, well depth"
                                                      : ""));
    }

    testutil::ScratchDir dir;
    // A directory at the file's path fails at open, giving "Cannot open" rather than "Damaged".
    std::filesystem::create_directories(dir.path() / "nAminoRad" / "SER.rad");  // a directory, not a file
    AminoRad a;
    a.libraryDir = (dir.path() / "nAminoRad").string();
    EXPECT_FALSE(a.setParameter(5, 20, "N", "SER"));
    EXPECT_EQ(a.error, "Cannot open " + a.libraryDir + "/SER.rad");
    // Residue 3 of a 3-residue chain is the last, so the C-prefixed file is the one looked for.
    EXPECT_FALSE(a.setParameter(3, 3, "N", "GLY"));
    EXPECT_EQ(a.error, "Cannot open " + a.libraryDir + "/CGLY.rad");
}

// A byte-order mark is not part of the first residue name.
TEST(AminoRad, ByteOrderMarkBeforeTheFirstLine) {
    testutil::ScratchDir dir;
    dir.write("nAminoRad/SER.rad", "\xEF\xBB\xBFSER  N     N    1  7  0  0  0  -0.4157  1.8242  0.1702\n");
    AminoRad a;
    a.libraryDir = (dir.path() / "nAminoRad").string();
    ASSERT_TRUE(a.setParameter(5, 20, "N", "SER")) << a.error;
    EXPECT_TRUE(a.found);
    EXPECT_EQ(a.atomType, "N");
}

}  // namespace
