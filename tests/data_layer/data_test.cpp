// Checks of the installed data directory: parm94.dat as the reader sees it, and the
// residue library against itself and against the shipped structures.
#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "protmin/data/AminoRad.h"
#include "protmin/data/Parameter.h"
#include "testutil.h"

using namespace protmin;

namespace {

std::string libraryDir() { return testutil::dataDir() + "/nAminoRad"; }

struct Atom {
    int resSeq;
    std::string resName, name;
};

// ATOM records up to the first TER; names normalised (a leading digit moves to the end).
std::vector<Atom> readAtoms(const std::string& path) {
    std::vector<Atom> atoms;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("TER", 0) == 0) break;
        if (line.rfind("ATOM", 0) != 0 || line.size() < 26) continue;
        std::string name, resName;
        std::istringstream(line.substr(12, 4)) >> name;
        std::istringstream(line.substr(17, 3)) >> resName;
        if (!name.empty() && std::isdigit(static_cast<unsigned char>(name[0]))) name = name.substr(1) + name[0];
        atoms.push_back({std::stoi(line.substr(22, 4)), resName, name});
    }
    return atoms;
}

const Parameter& shippedSet() {
    static const Parameter set = [] {
        Parameter p;
        EXPECT_TRUE(p.read((testutil::dataDir() + "/parm94.dat").c_str()));
        return p;
    }();
    return set;
}

TEST(Parm94, ReadsEveryPartWithKnownEntries) {
    const Parameter& p = shippedSet();
    EXPECT_EQ(p.bondParams.size(), 83u);
    EXPECT_EQ(p.angleParams.size(), 191u);
    EXPECT_EQ(p.improperParams.size(), 31u);
    EXPECT_EQ(p.nbParams.size(), 34u);
    unsigned terms = 0;
    for (const TorsionParameters& t : p.torsionParams) {
        EXPECT_EQ(t.count, t.terms.size());
        terms += t.count;
    }
    EXPECT_EQ(terms, 81u);  // every torsion line became one term

    const BondParameter* b = nullptr;
    ASSERT_TRUE(p.getBondParameter("N", "C", b));
    EXPECT_DOUBLE_EQ(b->kb, 490.0);
    EXPECT_DOUBLE_EQ(b->r0, 1.335);
    const AngleParameter* a = nullptr;
    ASSERT_TRUE(p.getAngleParameter("CT", "C", "N", a));
    EXPECT_DOUBLE_EQ(a->kTheta, 70.0);
    EXPECT_DOUBLE_EQ(a->theta0, 116.6);

    const TorsionParameters* t = nullptr;
    ASSERT_TRUE(p.getTorsionParameter("OH", "CT", "CT", "OH", t));
    ASSERT_EQ(t->count, 2u);
    EXPECT_EQ(t->terms[0].periodicity, -3);
    EXPECT_DOUBLE_EQ(t->terms[0].barrier, 0.144);
    EXPECT_EQ(t->terms[1].periodicity, 2);
    ASSERT_TRUE(p.getTorsionParameter("O", "C", "N", "H", t));  // the peptide bond
    EXPECT_EQ(t->terms.size(), 2u);
    ASSERT_TRUE(p.getTorsionParameter("CT", "C", "N", "CT", t));  // generic X-C-N-X
    EXPECT_EQ(t->type1, "X");
    ASSERT_EQ(t->count, 1u);
    EXPECT_EQ(t->terms[0].divisor, 4);
    EXPECT_DOUBLE_EQ(t->terms[0].barrier, 10.0);
    EXPECT_DOUBLE_EQ(t->terms[0].phase, 180.0);
    EXPECT_EQ(t->terms[0].periodicity, 2);

    const ITorsionParameter* i = nullptr;
    ASSERT_TRUE(p.getImproperTorsionParameter("CT", "N", "C", "O", i));
    EXPECT_DOUBLE_EQ(i->barrier, 10.5);
    EXPECT_EQ(i->periodicity, 2);

    const NBParameter* n = nullptr;
    ASSERT_TRUE(p.getNonBondParameter("CT", n));
    EXPECT_DOUBLE_EQ(n->rStar, 1.9080);
    EXPECT_DOUBLE_EQ(n->wellDepth, 0.1094);
    EXPECT_FALSE(p.getNonBondParameter("MOD4", n));
    EXPECT_FALSE(p.getNonBondParameter("END", n));
}

struct LibraryLine {
    std::vector<std::string> fields;
    std::string text;
};

std::vector<LibraryLine> readLibrary(const std::filesystem::path& path) {
    std::vector<LibraryLine> lines;
    std::ifstream in(path);
    for (std::string text; std::getline(in, text);) {
        LibraryLine l{{}, text};
        std::istringstream words(text);
        for (std::string w; words >> w;) l.fields.push_back(w);
        lines.push_back(std::move(l));
    }
    return lines;
}

// Real atoms carry their own 1-based line number as first integer; an alias line
// repeats the number of the atom it stands for and is left out of the sum.
TEST(ResidueLibrary, EveryFileIsWellFormedWithIntegralCharge) {
    unsigned files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(libraryDir())) {
        const std::string file = entry.path().filename().string();
        SCOPED_TRACE(file);
        ++files;
        const auto lines = readLibrary(entry.path());
        ASSERT_FALSE(lines.empty());
        double total = 0.0;
        for (std::size_t k = 0; k < lines.size(); ++k) {
            const LibraryLine& l = lines[k];
            ASSERT_EQ(l.fields.size(), 11u) << l.text;
            EXPECT_LT(l.text.size() + 1, 99u);
            EXPECT_TRUE(file.ends_with(l.fields[0] + ".rad")) << l.text;
            if (std::stoul(l.fields[3]) == k + 1) total += std::stod(l.fields[8]);
        }
        EXPECT_NEAR(total, std::round(total), 1e-3);
    }
    EXPECT_EQ(files, 79u);  // 76 residue forms and the three caps
}

TEST(ResidueLibrary, VanDerWaalsConstantsFollowTheEquivalences) {
    struct Case {
        int resSeq;  // 1: N-terminal file, 5: inner residue (chain of 10)
        const char *res, *atom, *type;
        double radius, epsilon;
    };
    const std::vector<Case> cases = {
        {5, "PHE", "CZ", "CA", 1.9080, 0.0860},   // CA takes the constants of C
        {5, "TRP", "NE1", "NA", 1.8240, 0.1700},  // NA those of N
        {5, "TRP", "CG", "C*", 1.9080, 0.0860},
        {5, "ALA", "CB", "CT", 1.9080, 0.1094},
        {1, "LYS", "N", "N3", 1.8240, 0.1700},
        {5, "SER", "HG", "HO", 0.0000, 0.0000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.res) + " " + c.atom);
        AminoRad a;
        a.libraryDir = libraryDir();
        ASSERT_TRUE(a.setParameter(c.resSeq, 10, c.atom, c.res));
        EXPECT_EQ(a.atomType, c.type);
        EXPECT_DOUBLE_EQ(a.radius, c.radius);
        EXPECT_DOUBLE_EQ(a.epsilon, c.epsilon);
    }
}

// Every atom of the shipped structures is found in the file a run would choose, and
// the charges add up to the net charge of the chain. bpti's six cysteines form
// disulfides but are named CYS, so they take the thiol charges without their HG:
// 6 - 6 * 0.1933.
TEST(ResidueLibrary, ShippedStructuresAreFullyCovered) {
    struct Case {
        const char* file;
        std::size_t atoms;
        double netCharge;
    };
    const std::vector<Case> cases = {
        {"trpcage.pdb", 304, 1.0},
        {"bpti.pdb", 892, 4.8402},
        {"ubiquitin.pdb", 1231, 0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const auto atoms = readAtoms(testutil::structurePath(c.file));
        ASSERT_EQ(atoms.size(), c.atoms);
        const int last = atoms.back().resSeq;
        double total = 0.0;
        for (const Atom& atom : atoms) {
            AminoRad a;
            a.libraryDir = libraryDir();
            ASSERT_TRUE(a.setParameter(atom.resSeq, last, atom.name.c_str(), atom.resName.c_str()));
            EXPECT_FALSE(a.atomType.empty()) << atom.resName << " " << atom.resSeq << " " << atom.name;
            total += a.charge;
        }
        EXPECT_NEAR(total, c.netCharge, 1e-3);
    }
}

}  // namespace
