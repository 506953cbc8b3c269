// The atom selection language on a real entry read through the front door: counts
// against tallies taken from the entry's atom list outside this code, residue
// ranges over insertion codes and negative numbers, operator precedence, and the
// messages of expressions that cannot be read.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/exit_status.h"
#include "prepare/selection.h"
#include "protmin/protmin.h"
#include "testutil.h"

using namespace protmin;

namespace {

// complex.pdb as the option form reads it (1487 atoms: chain A 1183, chain B 304;
// ILE A:26's OXT and GLU A:30's H2, H3 are built at the chain break), followed by
// its water and sulphate records, which the reader leaves out, and a calcium ion,
// categories and built flags set here as the reader will one day set them.
const std::vector<SelectionAtom>& complexAtoms() {
    static const std::vector<SelectionAtom> atoms = [] {
        LoadOptions o;
        o.dataDirectory = testutil::dataDir();
        std::vector<SelectionAtom> out =
            selectionAtoms(Structure(testutil::structurePath("entries/complex.pdb"), o).atoms());
        for (unsigned serial : {490u, 506u, 507u}) out[serial - 1].built = true;
        const auto add = [&](const char* name, const char* residue, int number, const char* element,
                             AtomCategory category) {
            const auto serial = static_cast<unsigned>(out.size() + 1);
            out.push_back({AtomInfo{serial, name, residue, number, ' ', 'C', element, 0}, category, false});
        };
        for (int n : {301, 302, 303}) add("O", "HOH", n, "O", AtomCategory::Water);
        for (const char* name : {"S", "O1", "O2", "O3", "O4"}) add(name, "SO4", 401, name[0] == 'S' ? "S" : "O",
                                                                    AtomCategory::Ligand);
        add("CA", "CA", 501, "CA", AtomCategory::Ion);
        return out;
    }();
    return atoms;
}

std::size_t count(const std::vector<bool>& mask) {
    std::size_t n = 0;
    for (bool b : mask) n += b;
    return n;
}

std::vector<bool> select(const std::string& text) { return selectAtoms(text, complexAtoms()); }

// The distinct residues of the selected atoms, in order: "A:15 A:16 A:16A".
std::string residuesOf(const std::vector<bool>& mask) {
    std::string out, last;
    const auto& atoms = complexAtoms();
    for (std::size_t i = 0; i < atoms.size(); ++i) {
        if (!mask[i]) continue;
        const AtomInfo& a = atoms[i].info;
        std::string key = std::string(1, a.chain) + ":" + std::to_string(a.residueNumber);
        if (a.insertionCode != ' ') key += a.insertionCode;
        if (key == last) continue;
        out += (out.empty() ? "" : " ") + key;
        last = key;
    }
    return out;
}

// The message of the Error (Usage) the expression throws; empty when it parses.
std::string parseError(const std::string& text) {
    try {
        parseSelection(text);
    } catch (const Error& e) {
        EXPECT_EQ(e.kind(), ErrorKind::Usage) << text;
        return e.what();
    }
    return "";
}

}  // namespace

TEST(Selection, CountsOnARealEntry) {
    ASSERT_EQ(complexAtoms().size(), 1496u);
    // Tallies from the entry's atom list: 93 residues, 756 hydrogens, 3 OXT, 194
    // hydrogens on N and CA (H, H1-H3, HA, HA2, HA3), one sulphur (MET A:-2 SD).
    const struct {
        const char* text;
        std::size_t atoms;
    } cases[] = {
        {"all", 1496},
        {"none", 0},
        {"protein", 1487},
        {"water", 3},
        {"ligand", 5},
        {"ions", 1},
        {"ion or water", 4},
        {"not protein", 9},
        {"hydrogens", 756},
        {"hydrogen", 756},
        {"heavy", 740},
        {"backbone", 375},  // N CA C O of 93 residues and 3 OXT
        {"sidechain", 918},
        {"protein and not backbone and not sidechain", 194},
        {"sidechain and heavy", 356},
        {"ca", 93},           // not the calcium ion
        {"name CA", 94},      // ... which a name alone does not tell apart
        {"element CA", 1},
        {"element S", 2},
        {"element s", 2},     // element symbols ignore case
        {"element S,Se,CA", 3},
        {"built", 3},
        {"built and hydrogens", 2},
        {"chain A", 1183},
        {"chain B", 304},
        {"chain A,B", 1487},
        {"chain A , B", 1487},
        {"chain C", 9},
        {"chain a", 0},       // chain identifiers are case-sensitive
        {"resname LYS,ARG", 274},
        {"resname lys", 0},   // so are residue and atom names
        {"resname GL?", 258}, // GLU, GLN, GLY
        {"name CA,CB", 178},  // the ion too
        {"name H*", 756},
        {"name *", 1496},
        {"hydrogens and not name H*", 0},
        {"serial 1-100", 100},
        {"serial 1490-99999", 7},
        {"serial 5,7,1496", 3},
        {"resid 10-20 and chain A", 183},
        {"resid 5,7,9", 40},
        {"resid 16A", 11},
        {"resid 16", 25},      // 16 and 16A
        {"BACKBONE AND Chain A", 375 - 80 - 1},  // chain B: 20 residues, one OXT
        {"(chain A or chain B) and ca", 93},
        {"not not ca", 93},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(count(select(c.text)), c.atoms);
    }
}

TEST(Selection, ResidueNumbersWithInsertionCodesAndSigns) {
    // Chain A runs -2, -1, 0, 1, ..., 16, 16A, 17, ..., 26, 30, ...; chain B 101-120.
    const struct {
        const char* text;
        const char* residues;
    } cases[] = {
        {"resid 16A", "A:16A"},
        {"resid 16", "A:16 A:16A"},  // a number alone covers its insertion codes
        {"resid 16-16", "A:16 A:16A"},
        {"resid 15-16", "A:15 A:16 A:16A"},
        {"resid 16A-17", "A:16A A:17"},
        {"resid 16-16A", "A:16 A:16A"},
        {"resid 14-15,16A", "A:14 A:15 A:16A"},
        {"resid -2--1", "A:-2 A:-1"},
        {"resid -1-1", "A:-1 A:0 A:1"},
        {"resid 25-31", "A:25 A:26 A:30 A:31"},  // across the gap
        {"resid 72,101", "A:72 B:101"},
        {"resid 119-1000 and ca", "B:119 B:120"},
        {"resid 16B", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(residuesOf(select(c.text)), c.residues);
    }
}

TEST(Selection, NotBindsTighterThanAndWhichBindsTighterThanOr) {
    // Each expression against its explicit grouping, and against the grouping a
    // wrong precedence would give, which must select differently here.
    const struct {
        const char* text;
        const char* grouped;
        const char* wrong;
    } cases[] = {
        {"not backbone and chain A", "(not backbone) and chain A", "not (backbone and chain A)"},
        {"chain B or backbone and chain A", "chain B or (backbone and chain A)", "(chain B or backbone) and chain A"},
        {"backbone and chain A or chain B", "(backbone and chain A) or chain B", "backbone and (chain A or chain B)"},
        {"not chain A or water", "(not chain A) or water", "not (chain A or water)"},
        {"ca or not protein and ions", "ca or ((not protein) and ions)", "(ca or not protein) and ions"},
        {"not water or ca and chain B", "(not water) or (ca and chain B)", "not (water or ca) and chain B"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const std::vector<bool> mask = select(c.text);
        EXPECT_EQ(mask, select(c.grouped));
        EXPECT_NE(mask, select(c.wrong));
    }
}

TEST(Selection, BadExpressionsNameTheTokenAndItsColumn) {
    const struct {
        const char* text;
        const char* fragment;
        int column;
    } cases[] = {
        {"", "empty selection", 1},
        {"   ", "empty selection", 1},
        {"protein and chian A", "unknown word \"chian\"", 13},
        {"protien", "unknown word \"protien\"", 1},
        {"protein && ca", "expected \"and\" or \"or\" before \"&&\"", 9},
        {"protein and", "missing operand after \"and\"", 12},
        {"not", "missing operand after \"not\"", 4},
        {"and protein", "missing operand before \"and\"", 1},
        {"ca or or water", "missing operand before \"or\"", 7},
        {"()", "missing operand before \")\"", 2},
        {"(protein and ca", "unbalanced parenthesis: \"(\" is never closed", 1},
        {"water or ((ca) or ions", "unbalanced parenthesis: \"(\" is never closed", 10},
        {"protein)", "unbalanced parenthesis: \")\" has no \"(\" before it", 8},
        {"(ca)) or water", "unbalanced parenthesis: \")\" has no \"(\" before it", 5},
        {"resid 10-", "bad range \"10-\": no end", 7},
        {"ca and resid 20-10", "bad range \"20-10\": end before start", 14},
        {"resid 16B-16A", "bad range \"16B-16A\": end before start", 7},
        {"resid 5,x", "bad residue number \"x\"", 9},
        {"resid 10--", "bad residue number \"10--\"", 7},
        {"resid 1-2-3", "bad residue number \"1-2-3\"", 7},
        {"resid 99999999999999999999", "bad residue number", 7},
        {"serial -5", "bad serial \"-5\"", 8},
        {"serial 10A", "bad serial \"10A\"", 8},
        {"serial 9-3", "bad range \"9-3\": end before start", 8},
        {"chain", "missing value after \"chain\"", 6},
        {"chain A,", "missing value after \",\"", 9},
        {"chain A,,B", "missing value after \",\"", 9},
        {"name and ca", "missing value after \"name\"", 6},
        {"chain (A)", "missing value after \"chain\"", 7},
        {"chain AB", "bad chain \"AB\": one character", 7},
        {"name CA CB", "expected \"and\" or \"or\" before \"CB\" (list values with commas)", 9},
        {"protein water", "expected \"and\" or \"or\" before \"water\"", 9},
        {"(name CA CB)", "expected \"and\", \"or\" or \")\" before \"CB\" (list values with commas)", 10},
        {"ca , water", "expected \"and\" or \"or\" before \",\"", 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const std::string message = parseError(c.text);
        EXPECT_NE(message.find(c.fragment), std::string::npos) << message;
        EXPECT_NE(message.find("(column " + std::to_string(c.column) + ")"), std::string::npos) << message;
        EXPECT_EQ(message.rfind("selection \"" + std::string(c.text) + "\": ", 0), 0u) << message;
    }
    // The option form gives bad usage its status.
    EXPECT_EQ(exitStatusOf(ErrorKind::Usage), 2);
}

TEST(Selection, NestingIsBoundedButGenerousAndAnEmptyMatchRefusedOnRequest) {
    const auto nested = [](int depth) {
        return std::string(depth, '(') + "not ca" + std::string(depth, ')');
    };
    EXPECT_EQ(count(select(nested(100))), 1496u - 93u);
    EXPECT_NE(parseError(nested(1000)).find("nested too deeply"), std::string::npos);
    std::string nots;
    for (int i = 0; i < 5000; ++i) nots += "not ";
    EXPECT_NE(parseError(nots + "ca").find("nested too deeply"), std::string::npos);

    // Matching nothing is no syntax error; the caller asks for the check.
    EXPECT_EQ(count(selectAtoms("chain Z", complexAtoms())), 0u);
    for (const char* text : {"chain Z", "none", "ca and water", "resid 27-29"}) {
        SCOPED_TRACE(text);
        std::string message;
        ErrorKind kind{};
        EXPECT_FALSE(testutil::succeeds([&] { selectAtoms(text, complexAtoms(), true); }, message, &kind));
        EXPECT_EQ(kind, ErrorKind::Usage);
        EXPECT_EQ(message, "selection \"" + std::string(text) + "\" matches no atom");
    }
    EXPECT_EQ(count(selectAtoms("resid 26-29 and backbone", complexAtoms(), true)), 5u);  // ILE A:26 with OXT

    // Parsed once, evaluated on any atom list; an empty one matches nothing.
    const Selection s = parseSelection("backbone");
    const std::vector<bool> none = evaluateSelection(s, {});
    EXPECT_TRUE(none.empty());
    EXPECT_THROW(requireSomeAtom(s, none), Error);
}
