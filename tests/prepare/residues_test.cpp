// Chain-end caps and modified amino acids in whole entries: caps keep the ends
// neutral and match an independent evaluation; modified residues keep the chain
// whole as their parent, their extra atoms fixed and written back.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "protmin/prepare/pipeline.h"
#include "protmin/protmin.h"
#include "testutil.h"

using namespace protmin;

namespace {

std::string entry(const std::string& name) { return testutil::structurePath("entries/" + name); }

LoadOptions withData(bool hydrogens = true) {
    LoadOptions o;
    o.dataDirectory = testutil::dataDir();
    o.buildHydrogens = hydrogens;
    return o;
}

bool hasNote(const Structure& s, const std::string& text) {
    for (const std::string& n : s.notes())
        if (n.find(text) != std::string::npos) return true;
    return false;
}

const pdbRecord* findAtom(const Structure& s, unsigned resSeq, const std::string& name) {
    for (const pdbRecord& r : s.prepared().structure.atoms)
        if (r.resSeq == resSeq && r.getAtomName() == name) return &r;
    return nullptr;
}

// The lines of a text whose columns 18-20 hold a residue name.
std::string rewriteResidues(const std::string& text, const std::string& from, const std::string& to) {
    std::istringstream in(text);
    std::string out;
    for (std::string line; std::getline(in, line);) {
        if (line.size() > 20 && line.substr(17, 3) == from) line.replace(17, 3, to);
        out += line + "\n";
    }
    return out;
}

// ACE + trp-cage + NME (tools/make_residue_fixtures.py) against GROMACS 2022 double
// precision, amber94.ff's ACE/NME entries, no cut-off, Coulomb constant 332
// (tools/amber_oracle.py), kcal/mol. Neighbours of the caps are inner residues.
TEST(Caps, MatchAnIndependentEvaluation) {
    Structure s(entry("capped.pdb"), withData(false));
    const Energies e = s.energies();
    const struct {
        const char* term;
        double value, independent;
    } terms[] = {{"bond", e.bond, 12.9730},       {"angle", e.angle, 37.9834},   {"dihedral", e.dihedral, 106.3934},
                 {"improper", e.improper, 0.7283}, {"vdW", e.vdw, -115.9842},    {"vdW 1-4", e.vdw14, 65.4233},
                 {"elec", e.elec, -1349.2041},     {"elec 1-4", e.elec14, 811.2319}};
    for (const auto& t : terms) EXPECT_NEAR(t.value, t.independent, 1e-5 * std::fabs(t.independent) + 1e-4) << t.term;
    // No charged terminus beside a cap: inner ASN's N and SER's C, no OXT.
    const pdbRecord* n = findAtom(s, 2, "N");
    const pdbRecord* c = findAtom(s, 21, "C");
    ASSERT_NE(n, nullptr);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(n->atomType, "N");
    EXPECT_DOUBLE_EQ(n->charge, -0.4157);
    EXPECT_DOUBLE_EQ(c->charge, 0.5973);
    EXPECT_EQ(findAtom(s, 21, "OXT"), nullptr);
    double total = 0.0;
    for (const pdbRecord& r : s.prepared().structure.atoms) total += r.charge;
    EXPECT_NEAR(total, 1.0, 1e-3);  // trp-cage's side chains: K8, R16 +, D9 -
}

// From heavy atoms alone the caps get their hydrogens: ACE's methyl as the
// fixture's, NH2's two in the amide plane, HN1 cis to the preceding O.
TEST(Caps, HydrogensAreBuilt) {
    Structure built(entry("capped_nh2_noh.pdb"), withData());
    Structure given(entry("capped.pdb"), withData(false));
    EXPECT_FALSE(hasNote(built, "not built"));
    EXPECT_FALSE(hasNote(built, "Terminal oxygens built"));
    for (const char* h : {"HH31", "HH32", "HH33"}) {
        const pdbRecord *a = findAtom(built, 1, h), *b = findAtom(given, 1, h);
        ASSERT_NE(a, nullptr) << h;
        ASSERT_NE(b, nullptr) << h;
        EXPECT_LT(std::hypot(a->x - b->x, a->y - b->y, a->z - b->z), 0.1) << h;
    }
    const pdbRecord *o = findAtom(built, 21, "O"), *c = findAtom(built, 21, "C"), *n = findAtom(built, 22, "N");
    const pdbRecord *h1 = findAtom(built, 22, "HN1"), *h2 = findAtom(built, 22, "HN2");
    ASSERT_TRUE(o && c && n && h1 && h2);
    const auto distance = [](const pdbRecord* a, const pdbRecord* b) { return std::hypot(a->x - b->x, a->y - b->y, a->z - b->z); };
    EXPECT_NEAR(distance(n, h1), 1.01, 0.01);
    EXPECT_LT(distance(o, h1), 2.7);  // cis: about 2.5 A
    EXPECT_GT(distance(o, h2), 3.0);  // trans: about 3.1 A
}

// A cap anywhere but outside its end residue stops the run with its record named.
TEST(Caps, StandOnlyAtChainEnds) {
    const std::string text = testutil::readFile(entry("capped.pdb"));
    const struct {
        const char *from, *to, *message;
    } cases[] = {{"NME", "ACE", "Residue ACE A:21 (record 308) caps a chain's N end but does not start its chain"},
                 {"ACE", "NME", "Residue NME A:0 (record 1) caps a chain's C end but does not end its chain"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.from);
        testutil::ScratchDir dir;
        const std::string path = dir.write("in.pdb", rewriteResidues(text, c.from, c.to));
        std::string error;
        ErrorKind kind = ErrorKind::DataMissing;
        EXPECT_FALSE(testutil::succeeds([&] { Structure s(path, withData(false)); }, error, &kind));
        EXPECT_EQ(kind, ErrorKind::BadInput);
        EXPECT_EQ(error.substr(0, std::string(c.message).size()), c.message) << error;
    }
}

// BPTI with MSE 52 and SEP 47 as HETATM records in the chain.
TEST(Modified, ReadAsTheirParent) {
    Structure s(entry("modified.pdb"), withData());
    EXPECT_TRUE(hasNote(s, "Modified residues read as their parent: SEP A:47 as SER (P O1P O2P O3P held fixed), "
                           "MSE A:52 as MET"));
    EXPECT_FALSE(hasNote(s, "Chain break"));
    EXPECT_EQ(s.residueCount(), 58u);
    // SEP has no HG to build; its phosphate, bonded to OG, is no clash.
    EXPECT_EQ(findAtom(s, 47, "HG"), nullptr);
    EXPECT_LT(s.energies().vdw, -300.0);
    testutil::ScratchDir dir;
    const std::string out = (dir.path() / "out.pdb").string();
    s.write(out);
    const std::string text = testutil::readFile(out);
    EXPECT_NE(text.find(" SD  MET A  52"), std::string::npos);
    EXPECT_EQ(text.find("MSE"), std::string::npos);
    // The phosphate right after its residue's atoms, as read.
    const std::size_t og = text.find(" OG  SEP A  47"), p = text.find("HETATM"), next = text.find(" N   ALA A  48");
    ASSERT_NE(p, std::string::npos);
    EXPECT_LT(og, p);
    EXPECT_LT(p, next);
    EXPECT_NE(text.find(" O3P SEP A  47", p), std::string::npos);
}

// A selenomethionine alone is BPTI's methionine: the same energy to the bit.
TEST(Modified, SelenomethionineIsMethionine) {
    std::istringstream in(testutil::readFile(testutil::structurePath("bpti.pdb")));
    std::string text;
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("ATOM", 0) == 0 && line.substr(22, 4) == "  52") {
            line.replace(0, 6, "HETATM");
            line.replace(17, 3, "MSE");
            if (line.substr(12, 4) == " SD ") line.replace(12, 4, "SE  ");
        }
        text += line + "\n";
    }
    testutil::ScratchDir dir;
    Structure mse(dir.write("mse.pdb", text), withData());
    Structure met(testutil::structurePath("bpti.pdb"), withData());
    const Energies a = mse.energies(), b = met.energies();
    EXPECT_EQ(a.total, b.total);
    EXPECT_EQ(mse.atomCount(), met.atomCount());
}

// --modified other: today's reading, the residues named and the chain broken.
TEST(Modified, OtherKeepsThemOutOfTheChain) {
    for (const bool keep : {true, false}) {
        LoadOptions o = withData();
        o.modifiedAsParent = false;
        o.keepOthers = keep;
        Structure s(entry("modified.pdb"), o);
        EXPECT_TRUE(hasNote(s, std::string("Modified residues not read into the chain (") +
                                   (keep ? "kept as other records" : "left out") + "): SEP A:47, MSE A:52"));
        EXPECT_TRUE(hasNote(s, "Chain break between"));
        EXPECT_EQ(s.residueCount(), 56u);
    }
}

}  // namespace
