/*
 * Tests pdbRecord's reading of one fixed-column ATOM line, its atom-name normalisation, and its
 * line, write and print output. Most tests start from kAlaN, a well-formed line, and withColumn
 * puts one character into it so that a single column rule is exercised. What read returns is
 * checked together with the diagnostic it prints to standard output, which testutil::captureStdout
 * collects. Records that are accepted are then checked field by field, or written back out to
 * check the column layout.
 */
#include "protmin/io/pdbRecord.h"

#include <gtest/gtest.h>

#include <string>

#include "testutil.h"

using namespace protmin;

namespace {

// Atom N of ALA 1, blank chain; columns 1-54 plus occupancy and beyond.
const std::string kAlaN = "ATOM      1  N   ALA     1      -8.901   4.127  -0.555  1.00  0.00           N";

// Columns are numbered from 1 as in the PDB format, so column 22 (the chain ID) is index 21. The
// line is taken by value, so kAlaN is never altered. column must be between 1 and the line's
// length, because operator[] does no bounds check.
std::string withColumn(std::string line, std::size_t column, char c) {
    line[column - 1] = c;
    return line;
}

TEST(PdbRecordRead, StandardLineFillsFields) {
    pdbRecord r;
    ASSERT_TRUE(r.read(kAlaN.c_str()));
    EXPECT_EQ(r.recordName, "ATOM");
    EXPECT_EQ(r.serial, 1u);
    EXPECT_EQ(r.atomName, "N");
    EXPECT_EQ(r.altLoc, ' ');
    EXPECT_EQ(r.resName, "ALA");
    EXPECT_EQ(r.chainID, ' ');
    EXPECT_EQ(r.resSeq, 1u);
    EXPECT_EQ(r.iCode, ' ');
    EXPECT_DOUBLE_EQ(r.x, -8.901);
    EXPECT_DOUBLE_EQ(r.y, 4.127);
    EXPECT_DOUBLE_EQ(r.z, -0.555);
    // The backbone N sets mainChain; the normalisation cases show CB sets it too, while hydrogens
    // do not.
    EXPECT_TRUE(r.mainChain);
}

TEST(PdbRecordRead, ColumnChecks) {
    struct Case {
        std::size_t column;
        char c;
        bool accepted;
        const char* message;
    };
    // Each case changes one column of kAlaN. An accepted case must print nothing, and a refused
    // one must print exactly the message naming the failed field. A letter or a digit passes as
    // the chain ID in column 22, and a letter passes as the insertion code in column 27, but a
    // digit in column 27 is refused.
    const Case cases[] = {
        {22, 'A', true, ""},
        {22, '7', true, ""},
        {27, 'B', true, ""},
        {27, '5', false, "ATOM format invalid ! [column 27]\n"},
        {8, 'x', false, "ATOM format invalid ! [column 7-11]\n"},
        {12, 'X', false, "ATOM format invalid ! [column 12 should be blank]\n"},
        {14, '*', false, "ATOM format invalid ! [column 13-16]\n"},
        {17, '1', false, "ATOM format invalid ! [column 17]\n"},
        {19, '1', false, "ATOM format invalid ! [column 18-20]\n"},
        {21, 'Q', false, "ATOM format invalid ! [column 21 should be blank]\n"},
        {24, '-', false, "ATOM format invalid ! [column 23-26]\n"},
        {28, '.', false, "ATOM format invalid ! [column 28,29,30 must be whitespaces]\n"},
        {30, '-', false, "ATOM format invalid ! [column 28,29,30 must be whitespaces]\n"},
        {33, 'e', false, "ATOM format invalid ! [column 31-38]\n"},
        {40, 'x', false, "ATOM format invalid ! [column 39-46]\n"},
        {50, ',', false, "ATOM format invalid ! [column 47-54]\n"},
        {60, '#', true, ""},  // past column 54 nothing is examined
    };
    for (const Case& c : cases) {
        // All cases share one test, so the trace labels each failure with its column and
        // character.
        SCOPED_TRACE("column " + std::to_string(c.column) + " '" + c.c + "'");
        pdbRecord r;
        bool accepted = false;
        // captureStdout returns only the printed text, so read's verdict is passed out through the
        // captured reference.
        const std::string out = testutil::captureStdout([&] { accepted = r.read(withColumn(kAlaN, c.column, c.c).c_str()); });
        EXPECT_EQ(accepted, c.accepted);
        EXPECT_EQ(out, c.message);
    }
}

TEST(PdbRecordRead, ChainIdentifierAndOtherRecords) {
    pdbRecord r;
    ASSERT_TRUE(r.read(withColumn(kAlaN, 22, 'A').c_str()));
    EXPECT_EQ(r.chainID, 'A');

    std::string hetatm = kAlaN;
    hetatm.replace(0, 6, "HETATM");
    // A HETATM line is refused without any message.
    std::string out = testutil::captureStdout([&] { EXPECT_FALSE(r.read(hetatm.c_str())); });
    EXPECT_EQ(out, "");

    // A record name other than ATOM or HETATM is refused with a printed message; only the
    // message's prefix is checked.
    out = testutil::captureStdout([&] { EXPECT_FALSE(r.read("REMARK   2 RESOLUTION. 1.80 ANGSTROMS.")); });
    EXPECT_NE(out.find("ATOM format invalid !"), std::string::npos);

    // A bare END line is refused silently, like HETATM.
    out = testutil::captureStdout([&] { EXPECT_FALSE(r.read("END")); });
    EXPECT_EQ(out, "");
}

TEST(PdbRecordRead, EveryFieldComesFromItsOwnColumns) {
    // An alternate location after a short name is column 17, not the start of the
    // residue name.
    pdbRecord r;
    // Putting 'B' in column 17 checks that altLoc is taken from that column alone and that resName
    // still comes from columns 18-20.
    ASSERT_TRUE(r.read(withColumn(kAlaN, 17, 'B').c_str()));
    EXPECT_EQ(r.altLoc, 'B');
    EXPECT_EQ(r.resName, "ALA");

    // Coordinates must each fill their field with one whole number.
    struct Case {
        std::string line;
        const char* message;
    } cases[] = {
        {kAlaN.substr(0, 30) + "1-2-3-4-" + kAlaN.substr(38), "ATOM format invalid ! [column 31-38 is not one number]\n"},
        {kAlaN.substr(0, 38) + "  1.2.3 " + kAlaN.substr(46), "ATOM format invalid ! [column 39-46 is not one number]\n"},
        {kAlaN.substr(0, 46) + "   -.   " + kAlaN.substr(54), "ATOM format invalid ! [column 47-54 is not one number]\n"},
        {kAlaN.substr(0, 52), "ATOM format invalid ! [incomplete record]\n"},  // cut inside z
        {kAlaN.substr(0, 17) + "A L" + kAlaN.substr(20), "ATOM format invalid ! [column 18-20]\n"},
        {kAlaN.substr(0, 12) + "C  A" + kAlaN.substr(16), "ATOM format invalid ! [column 13-16]\n"},
        {kAlaN.substr(0, 46) + "        " + "  1e999", "ATOM format invalid ! [incomplete record]\n"},  // z blank
    };
    // Each line is malformed in one field or cut short, and read must refuse it with exactly that
    // message. The same record r is reused for every case.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        const std::string out = testutil::captureStdout([&] { EXPECT_FALSE(r.read(c.line.c_str())); });
        EXPECT_EQ(out, c.message);
    }
}

TEST(PdbRecordName, NormalisationAndWriteLayout) {
    struct Case {
        const char* line;
        const char* stored;
        const char* normalised;
        bool mainChain;
        const char* written;
    };
    // stored is the name as read with its blanks trimmed. normalised is getAtomName's form, in
    // which a leading digit moves to the end (1HB gives HB1, 2HG1 gives HG12) and a name without
    // one is unchanged. In written, a three-character name such as 1HB starts at column 14 instead
    // of 13.
    const Case cases[] = {
        {"ATOM      5 1HB  ALA     1       1.000   2.000   3.000", "1HB", "HB1", false,
         "ATOM      5  1HB ALA     1       1.000   2.000   3.000\n"},
        {"ATOM      6 HD21 ASN     2      -1.500  22.250 -33.125", "HD21", "HD21", false,
         "ATOM      6 HD21 ASN     2      -1.500  22.250 -33.125\n"},
        {"ATOM      7 2HG1 ILE     3       0.000   0.000   0.000", "2HG1", "HG12", false,
         "ATOM      7 2HG1 ILE     3       0.000   0.000   0.000\n"},
        {"ATOM      8  CB  ALA     1       0.000   0.000   0.000", "CB", "CB", true,
         "ATOM      8  CB  ALA     1       0.000   0.000   0.000\n"},
        {"ATOM      9  1H  GLY     1       0.000   0.000   0.000", "1H", "H1", false,
         "ATOM      9  1H  GLY     1       0.000   0.000   0.000\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        pdbRecord r;
        ASSERT_TRUE(r.read(c.line));
        EXPECT_EQ(r.atomName, c.stored);
        EXPECT_EQ(r.getAtomName(), c.normalised);
        EXPECT_EQ(r.mainChain, c.mainChain);
        EXPECT_EQ(r.line(), c.written);
        // 55 characters means columns 1-54 plus the newline; occupancy and the later fields are
        // not written.
        EXPECT_EQ(r.line().size(), 55u);
    }
}

TEST(PdbRecordWrite, WideCoordinatesShiftTheLineAndBufferIsBounded) {
    pdbRecord r;
    ASSERT_TRUE(r.read(kAlaN.c_str()));
    r.x = 12345.678;
    r.y = -1234.5;
    // Each coordinate takes at least eight columns with three decimals, so 12345.678 needs nine,
    // which pushes y and z one column right with no blank before -1234.500.
    EXPECT_EQ(r.line(), "ATOM      1  N   ALA     1    12345.678-1234.500  -0.555\n");
    char small[10];
    // The expected text is the line's first nine characters, terminated inside the ten-byte array.
    r.write(small);
    EXPECT_STREQ(small, "ATOM     ");
}

TEST(PdbRecordPrint, DumpEndsWithMainChainFlag) {
    pdbRecord r;
    ASSERT_TRUE(r.read(kAlaN.c_str()));
    // print writes the atom name left-justified from column 13, then mainChain as 1 on its own
    // line.
    EXPECT_EQ(testutil::captureStdout([&] { r.print(); }),
              "ATOM      1 N    ALA     1      -8.901   4.127  -0.555\n1\n");
}

}  // namespace
