// The option form's PDB and mmCIF writers at the edges of the PDB format:
// serials past five digits, residue numbers past four, non-finite coordinates.
#include "protmin/io/writer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "testutil.h"

using namespace protmin;

namespace {

using testutil::linesOf;

// Values at each edge of the decimal, upper-case and lower-case ranges.
TEST(Writer, Hybrid36SpellsEachRangeEdge) {
    const struct {
        unsigned width;
        long value;
        const char* text;
    } cases[] = {
        {5, 1, "    1"},        {5, -9999, "-9999"},    {5, 99999, "99999"},    {5, 100000, "A0000"},
        {5, 100001, "A0001"},   {5, 100035, "A000Z"},   {5, 100036, "A0010"},   {5, 43770015, "ZZZZZ"},
        {5, 43770016, "a0000"}, {5, 87440031, "zzzzz"}, {4, -999, "-999"},      {4, 9999, "9999"},
        {4, 10000, "A000"},     {4, 1223055, "ZZZZ"},   {4, 1223056, "a000"},   {4, 2436111, "zzzz"},
    };
    for (const auto& c : cases) EXPECT_EQ(hybrid36(c.width, c.value), c.text) << c.width << " " << c.value;
    const struct {
        unsigned width;
        long value;
    } beyond[] = {{5, 87440032}, {5, -10000}, {4, 2436112}, {4, -1000}};
    for (const auto& c : beyond) {
        std::string message;
        ErrorKind kind{};
        EXPECT_FALSE(testutil::succeeds([&] { hybrid36(c.width, c.value); }, message, &kind)) << c.value;
        EXPECT_EQ(kind, ErrorKind::Output) << c.value;
    }
}

// Three chains of glycines (N, CA, C, O), 9999 + 9999 + 5003 residues: 100 004
// atoms and three TER records, so that serial 99999 falls on an atom of chain C.
struct Entry {
    pdb s;
    EntryLayout layout;
};
Entry manyAtoms() {
    Entry e;
    pdb& s = e.s;
    const unsigned residues[] = {9999, 9999, 5003};
    const struct {
        const char* name;
        int element;
        double dx;
    } glycine[] = {{"N", 7, 0.0}, {"CA", 6, 1.0}, {"C", 6, 2.0}, {"O", 8, 3.0}};
    s.atoms.reserve(4 * (9999 + 9999 + 5003));
    for (unsigned chain = 0; chain < 3; ++chain)
        for (unsigned r = 1; r <= residues[chain]; ++r) {
            e.layout.residues.push_back({static_cast<int>(r), chain});
            const unsigned run = static_cast<unsigned>(e.layout.residues.size());
            for (const auto& g : glycine) {
                pdbRecord& a = testutil::appendAtom(s, g.name, "GLY", run, 4.0 * (r % 100) + g.dx, 4.0 * (r / 100),
                                                    30.0 * chain);
                a.chainID = static_cast<char>('A' + chain);
                a.element = g.element;
            }
        }
    return e;
}

TEST(Writer, SerialsPastFiveDigitsGoOnInHybrid36AndNeverRepeat) {
    const Entry e = manyAtoms();
    const pdb& s = e.s;
    const std::vector<std::string> lines = linesOf(pdbFileText(s, e.layout));
    ASSERT_EQ(lines.size(), s.atoms.size() + 3 + 1);
    std::set<std::string> serials;
    for (const std::string& line : lines) {
        EXPECT_EQ(line.size(), 80u) << line;
        if (!line.starts_with("END")) serials.insert(line.substr(6, 5));
    }
    EXPECT_EQ(serials.size(), s.atoms.size() + 3);  // no two records share one
    // Line n carries serial n + 1: chains A and B are 2 * 39996 atoms and two
    // TERs, so serial 99999 is the N of chain C's residue 5002.
    EXPECT_EQ(lines[39996].substr(0, 27), "TER   39997      GLY A9999 ");
    EXPECT_EQ(lines[99998].substr(0, 27), "ATOM  99999  N   GLY C5002 ");
    EXPECT_EQ(lines[99999].substr(0, 27), "ATOM  A0000  CA  GLY C5002 ");
    EXPECT_EQ(lines[100000].substr(0, 27), "ATOM  A0001  C   GLY C5002 ");
    EXPECT_EQ(lines[100005].substr(0, 27), "ATOM  A0006  O   GLY C5003 ");
    EXPECT_EQ(lines[100006].substr(0, 27), "TER   A0007      GLY C5003 ");
    EXPECT_EQ(lines[100007].substr(0, 3), "END");

    // mmCIF numbers the atoms in decimal, however many there are.
    // label_seq_id is the residue's place in its chain (chains A and B, 9999
    // glycines each, are one entity; C, shorter, another), auth_seq_id the entry's.
    const std::string cif = mmcifFileText(s, e.layout, "many");
    EXPECT_NE(cif.find("\nATOM 100000 O O . GLY C 2 5002 "), std::string::npos);
    EXPECT_NE(cif.find("\nATOM 100004 O O . GLY C 2 5003 "), std::string::npos);
    EXPECT_NE(cif.find(" 5003 GLY C O 1\n"), std::string::npos);

    // Two independent readers take the PDB file whole, every warning an error;
    // gemmi sees its serials rise through 99999 to A0000 and beyond.
    const testutil::RunResult probe = testutil::runProgram("/usr/bin/python3", {"-c", "import gemmi, Bio.PDB"}, ".");
    if (probe.status != 0) GTEST_SKIP() << "gemmi or Biopython is missing (tools/install-deps.sh installs both)";
    testutil::ScratchDir dir;
    const std::string pdbPath = dir.write("many.pdb", pdbFileText(s, e.layout));
    const testutil::RunResult read = testutil::runProgram(
        "/usr/bin/python3", {PROTMIN_TEST_STRUCTURES "/../read_outputs.py", pdbPath, pdbPath}, dir.path());
    EXPECT_EQ(read.status, 0) << read.output << read.errors;
    EXPECT_NE(read.output.find("read 100004 atoms from each file without a warning"), std::string::npos) << read.output;
}

TEST(Writer, ResidueNumbersPastFourDigitsGoOnInHybrid36) {
    pdb s;
    EntryLayout layout;
    const struct {
        int number;
        const char* field;
    } cases[] = {{-999, "-999"}, {9999, "9999"}, {10000, "A000"}, {10036, "A010"}};
    for (const auto& c : cases) {
        // One chain each: each atom has its TER.
        layout.residues.push_back({c.number, static_cast<unsigned>(layout.residues.size())});
        testutil::appendAtom(s, "CA", "GLY", static_cast<unsigned>(layout.residues.size()));
    }
    const std::vector<std::string> lines = linesOf(pdbFileText(s, layout));
    ASSERT_EQ(lines.size(), 2 * std::size(cases) + 1);
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(lines[2 * i].substr(22, 4), cases[i].field);
        EXPECT_EQ(lines[2 * i + 1].substr(22, 4), cases[i].field);
    }
    layout.residues[1].number = -1000;
    std::string message;
    ErrorKind kind{};
    EXPECT_FALSE(testutil::succeeds([&] { pdbFileText(s, layout); }, message, &kind));
    EXPECT_EQ(kind, ErrorKind::Output);
    EXPECT_NE(message.find("-1000"), std::string::npos) << message;
    EXPECT_NE(message.find("mmCIF"), std::string::npos) << message;
}

// "%8.3f" prints NaN in eight columns; no writer may pass it on.
TEST(Writer, NonFiniteCoordinatesAreRefusedByBothWriters) {
    const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
    for (const double bad : {nan, inf, -inf})
        for (int axis = 0; axis < 3; ++axis) {
            pdb s;
            testutil::appendAtom(s, "N", "GLY", 1, 1.0, 2.0, 3.0);
            pdbRecord& a = testutil::appendAtom(s, "CA", "GLY", 1, 1.5, 2.0, 3.0);
            (axis == 0 ? a.x : axis == 1 ? a.y : a.z) = bad;
            EXPECT_NE(coordinateOutOfColumns(s).find("atom 2 "), std::string::npos) << bad << " " << axis;
            for (const bool cif : {false, true}) {
                std::string message;
                ErrorKind kind{};
                EXPECT_FALSE(testutil::succeeds([&] { cif ? mmcifFileText(s, {}, "x") : pdbFileText(s); }, message, &kind));
                EXPECT_EQ(kind, ErrorKind::NotFinite) << bad << " " << axis << " " << cif;
                EXPECT_NE(message.find("atom 2 (CA of GLY 1)"), std::string::npos) << message;
            }
        }
}

}  // namespace
