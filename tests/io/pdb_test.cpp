#include "protmin/io/pdb.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "testutil.h"

using namespace protmin;

namespace {

const std::string kLine1 = "ATOM      1  N   GLY     1       1.000   2.000   3.000  1.00  0.00           N\n";
const std::string kLine2 = "ATOM      2  CA  GLY     1       2.000   2.000   3.000  1.00  0.00           C\n";
const std::string kLine3 = "ATOM      3  N   ALA     1       3.000   2.000   3.000\n";

TEST(PdbRead, StopsAtFirstTerAndSkipsOtherRecords) {
    testutil::ScratchDir dir;
    const std::string path = dir.write(
        "two.pdb", "REMARK  just text\nMODEL        1\n" + kLine1 + "HETATM    9  O   HOH     9       0.000   0.000   0.000\n" +
                       kLine2 + "TER       3      GLY     1\n" + kLine3 + "TER\n" + kLine3);
    pdb s;
    std::string out;
    out = testutil::captureStdout([&] { ASSERT_TRUE(s.read(path)); });
    EXPECT_EQ(s.numAtoms, 2u);
    ASSERT_EQ(s.atoms.size(), 2u);
    EXPECT_EQ(s.atoms[1].atomName, "CA");
    EXPECT_EQ(out, "ATOM format invalid ! [column 7-11]\n");  // the REMARK line
}

TEST(PdbRead, MalformedLinesAreReportedAndSkipped) {
    testutil::ScratchDir dir;
    std::string bad1 = kLine1, bad2 = kLine2;
    bad1[11] = 'X';
    bad2[11] = 'Y';
    const std::string path = dir.write("bad.pdb", bad1 + bad2 + "END\n");
    pdb s;
    const std::string out = testutil::captureStdout([&] { ASSERT_TRUE(s.read(path.c_str())); });
    EXPECT_EQ(s.numAtoms, 0u);
    EXPECT_EQ(out, "ATOM format invalid ! [column 12 should be blank]\n"
                   "ATOM format invalid ! [column 12 should be blank]\n");
}

TEST(PdbRead, ALineIsOneRecordHoweverLong) {
    // Text far out on a line (a remark's, an atom's trailing columns) never starts
    // a record of its own, nor a TER.
    testutil::ScratchDir dir;
    const std::string atom2 = "ATOM      2  CA  GLY     1       2.000   2.000   3.000\n";
    std::string text = kLine1.substr(0, kLine1.size() - 1) + std::string(200, ' ') + "TER\n";
    text += "REMARK" + std::string(113, ' ') + atom2;
    text += atom2;
    const std::string path = dir.write("long.pdb", text);
    pdb s;
    testutil::captureStdout([&] { ASSERT_TRUE(s.read(path)); });
    ASSERT_EQ(s.numAtoms, 2u);
    EXPECT_EQ(s.atoms[0].serial, 1u);
    EXPECT_EQ(s.atoms[1].serial, 2u);
}

// Records left out are counted, and serials in base 36 (past 99999) are noted so
// that the structure is refused rather than read cut short.
TEST(PdbRead, CountsWhatItLeavesOut) {
    testutil::ScratchDir dir;
    const std::string atom = "ATOM      2  CA  GLY     1       2.000   2.000   3.000\n";
    const std::string het = "HETATM    3  O   HOH     2       5.000   2.000   3.000\n";
    const std::string hybrid = "ATOM  A0000  CB  GLY     1       2.000   2.000   3.000\n";
    const std::string path =
        dir.write("x.pdb", kLine1 + het + hybrid + atom + het + "TER\n" + atom + het + het + "END\n");
    pdb s;
    const std::string out = testutil::captureStdout([&] { ASSERT_TRUE(s.read(path)); });
    EXPECT_EQ(out, "");  // base-36 lines are not judged one by one
    EXPECT_EQ(s.numAtoms, 2u);
    EXPECT_EQ(s.hetatmRecords, 2u);
    EXPECT_EQ(s.recordsAfterTer, 3u);
    EXPECT_EQ(s.firstHybrid36Line, 3u);
}

TEST(PdbRead, MissingFileFails) {
    pdb s;
    EXPECT_FALSE(s.read("/nonexistent/dir/x.pdb"));
    EXPECT_EQ(s.numAtoms, 0u);
}

TEST(PdbWrite, RoundTripKeepsColumnsOneToFiftyFour) {
    testutil::ScratchDir dir;
    pdb s;
    ASSERT_TRUE(s.read(testutil::structurePath("trpcage.pdb")));
    ASSERT_EQ(s.numAtoms, 304u);
    const std::string out = (dir.path() / "out.pdb").string();
    ASSERT_TRUE(s.write(out));
    const std::string written = testutil::readFile(out);
    const std::string source = testutil::readFile(testutil::structurePath("trpcage.pdb"));
    std::size_t lines = 0, pos = 0, src = 0;
    while (pos < written.size()) {
        const std::size_t end = written.find('\n', pos);
        ASSERT_EQ(end - pos, 54u);
        src = source.find("\nATOM", src) + 1;
        EXPECT_EQ(written.substr(pos, 54), source.substr(src, 54));
        ++src;
        pos = end + 1;
        ++lines;
    }
    EXPECT_EQ(lines, 304u);
    // Only the final file remains: no temporary beside it.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);

    pdb copy = s;
    copy.atoms[0].x = 99.0;
    EXPECT_NE(s.atoms[0].x, 99.0);
}

TEST(PdbWrite, UncreatableFileFailsAndLeavesNothing) {
    testutil::ScratchDir dir;
    pdb s;
    EXPECT_FALSE(s.write((dir.path() / "missing" / "x.pdb").string()));
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "missing"));
}

// A byte-order mark does not hide the first record; a NUL byte ends a line's text,
// so a record it cuts short of its coordinates is refused, never read short.
TEST(PdbRead, ByteOrderMarkAndNulByte) {
    testutil::ScratchDir dir;
    std::string cut = kLine2;
    cut[34] = '\0';
    const std::string path = dir.write("x.pdb", "\xEF\xBB\xBF" + kLine1 + cut);
    pdb s;
    const std::string out = testutil::captureStdout([&] { ASSERT_TRUE(s.read(path)); });
    ASSERT_EQ(s.numAtoms, 1u);
    EXPECT_EQ(s.atoms[0].atomName, "N");
    EXPECT_EQ(out, "ATOM format invalid ! [incomplete record]\n");
}

}  // namespace
