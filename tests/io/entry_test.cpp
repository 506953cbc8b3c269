// Whole PDB entries (the option form's reading): several chains, any numbering,
// alternate locations, models, ligands and water. The fixtures come from
// tools/make_entry_fixtures.py. The strongest check is on energies: two chains
// together differ from the two chains alone by exactly their pair energy summed
// directly over every inter-chain pair.
#include "protmin/io/entry.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "protmin/prepare/pipeline.h"
#include "protmin/prepare/structure.h"
#include "testutil.h"
#include "protmin/io/writer.h"

using namespace protmin;

namespace {

std::string entryPath(const std::string& name) { return testutil::structurePath("entries/" + name); }

struct Prepared {
    PreparedStructure p;
    std::string error, output;
    bool ok = false;
    double total() {
        calculateEnergies(p.structure, p.lists, 1.0);
        return p.structure.totalEnergy();
    }
    std::string notes() const {
        std::string text;
        for (const std::string& n : p.notes) text += n + "\n";
        return text;
    }
};

std::unique_ptr<Prepared> prepareEntry(const std::string& path, int model = 0, const char* bareHistidine = "HIS",
                                       bool build = false) {
    auto r = std::make_unique<Prepared>();
    PrepareOptions options;
    options.entry = true;
    options.model = model;
    options.bareHistidine = bareHistidine;
    options.buildHydrogens = options.buildTerminalOxygens = build;
    r->output = testutil::captureStdout(
        [&] { r->ok = testutil::succeeds([&] { prepareStructure(path, testutil::dataDir(), parm, options, r->p); }, r->error); });
    return r;
}

TEST(Entry, NotesAccountForEverythingLeftOutAndEveryBreak) {
    auto r = prepareEntry(entryPath("complex.pdb"));
    ASSERT_TRUE(r->ok) << r->error;
    const std::string notes = r->notes();
    for (const char* expected :
         {"Left out: 3 water records, 5 HETATM records (SO4), 22 records of second and further alternate "
          "locations (the first location of each residue is kept)\n",
          "Chain break between ILE A:26 and GLU A:30 (C-N 4.09 A): each side is minimised with its own terminus\n",
          "Chains: 2 (residues per chain: A 73, B 20), minimised together\n",
          "Missing heavy atoms in ILE A:26: OXT\n"})
        EXPECT_NE(notes.find(expected), std::string::npos) << "missing: " << expected << "in:\n" << notes;

    const pdb& s = r->p.structure;
    // Internal numbering runs 1..93; the numbers as read are kept beside it.
    EXPECT_EQ(r->p.numResidues, 93u);
    const EntryLayout& layout = r->p.layout;
    EXPECT_EQ(layout.label(s.atoms.front()), "A:-2");
    EXPECT_EQ(layout.label(s.atoms.back()), "B:120");
    EXPECT_EQ(std::string(1, s.terminusOf(1)) + s.terminusOf(30) + s.terminusOf(31) + s.terminusOf(73) +
                  s.terminusOf(74) + s.terminusOf(93),
              "NCNCNC");
    bool sawInsertion = false;
    for (const pdbRecord& a : s.atoms) sawInsertion = sawInsertion || layout.label(a) == "A:16A";
    EXPECT_TRUE(sawInsertion);
}

TEST(Entry, InterChainPairsAreNonBondedPairsAndNothingElse) {
    auto both = prepareEntry(entryPath("complex.pdb"));
    auto a = prepareEntry(entryPath("chain_a.pdb"));
    auto b = prepareEntry(entryPath("chain_b.pdb"));
    ASSERT_TRUE(both->ok && a->ok && b->ok) << both->error << a->error << b->error;
    const pdb& s = both->p.structure;
    const EntryLayout& layout = both->p.layout;
    long double direct = 0.0L;
    for (const pdbRecord& i : s.atoms) {
        if (layout.chain(i) != 0) continue;
        for (const pdbRecord& j : s.atoms) {
            if (layout.chain(j) != 1) continue;
            const double r2 = (i.x - j.x) * (i.x - j.x) + (i.y - j.y) * (i.y - j.y) + (i.z - j.z) * (i.z - j.z);
            const double R = i.radius + j.radius, eps = std::sqrt(i.epsilon * j.epsilon);
            const double q6 = std::pow(R * R / r2, 3);
            direct += eps * (q6 * q6 - 2.0 * q6) + 332.0 * i.charge * j.charge / std::sqrt(r2);
        }
    }
    const double interaction = both->total() - a->total() - b->total();
    EXPECT_NEAR(interaction, static_cast<double>(direct), 1e-8 * std::fabs(static_cast<double>(direct)) + 1e-9);
    EXPECT_GT(std::fabs(interaction), 0.1);  // the chains are close enough to feel each other
}

// Chains written one after the other under one name, without TER: where the
// numbering falls back and the residue is not bonded to the one before, a new
// chain starts (as with TER, with a note); a bonded residue stays in its chain.
TEST(Entry, NumberingThatFallsBackStartsAChainUnlessBonded) {
    const auto records = [](const std::string& name, char chain, int shift) {
        std::istringstream in(testutil::readFile(entryPath(name)));
        std::string out;
        for (std::string line; std::getline(in, line);) {
            if (line.rfind("ATOM", 0) != 0) continue;
            line[21] = chain;
            char number[12];
            std::snprintf(number, sizeof number, "%4d", std::stoi(line.substr(22, 4)) + shift);
            out += line.replace(22, 4, number) + "\n";
        }
        return out;
    };
    testutil::ScratchDir dir;
    // Chain B as a second chain A numbered -99..-80 after A's -2..72: with and without TER.
    const std::string a = records("chain_a_noh.pdb", 'A', 0), b = records("chain_b_noh.pdb", 'A', -200);
    dir.write("ter.pdb", a + "TER\n" + b + "END\n");
    dir.write("noter.pdb", a + b + "END\n");
    auto ter = prepareEntry((dir.path() / "ter.pdb").string());
    auto noter = prepareEntry((dir.path() / "noter.pdb").string());
    ASSERT_TRUE(ter->ok && noter->ok) << ter->error << noter->error;
    EXPECT_EQ(noter->total(), ter->total());
    EXPECT_NE(noter->notes().find("Numbering falls back without a TER record at line 586 (72 to -99): each read as a "
                                  "new chain"),
              std::string::npos)
        << noter->notes();
    EXPECT_NE(noter->notes().find("Chains: 2"), std::string::npos) << noter->notes();

    // Chain A's first half numbered from 198: falling back to 40 bonded, so the
    // same single chain.
    std::istringstream in(a);
    std::string renumbered;
    for (std::string line; std::getline(in, line);) {
        const int n = std::stoi(line.substr(22, 4));
        char number[12];
        std::snprintf(number, sizeof number, "%4d", n < 40 ? n + 200 : n);
        renumbered += line.replace(22, 4, number) + "\n";
    }
    dir.write("bonded.pdb", renumbered + "END\n");
    auto bonded = prepareEntry((dir.path() / "bonded.pdb").string());
    auto plain = prepareEntry(entryPath("chain_a_noh.pdb"));
    ASSERT_TRUE(bonded->ok && plain->ok) << bonded->error << plain->error;
    EXPECT_EQ(bonded->total(), plain->total());
    EXPECT_EQ(bonded->notes().find("Numbering falls back"), std::string::npos) << bonded->notes();
}

TEST(Entry, ModelsArePickedByNumber) {
    auto first = prepareEntry(entryPath("nmr.pdb"));
    auto second = prepareEntry(entryPath("nmr.pdb"), 2);
    ASSERT_TRUE(first->ok && second->ok) << first->error << second->error;
    EXPECT_NE(first->notes().find("Models: 2 in the file; model 1 is minimised"), std::string::npos);
    EXPECT_NE(second->notes().find("model 2 is minimised"), std::string::npos);
    // Model 2 is model 1 turned: different coordinates, the same energy but for
    // the rounding of the written coordinates.
    EXPECT_NE(first->p.structure.atoms[5].x, second->p.structure.atoms[5].x);
    EXPECT_NEAR(first->total(), second->total(), 0.05);
    auto missing = prepareEntry(entryPath("nmr.pdb"), 3);
    EXPECT_FALSE(missing->ok);
    EXPECT_EQ(missing->error, "No model 3 in " + entryPath("nmr.pdb") + " (it has 2 models)");
}

TEST(Entry, BareHistidinesTakeTheChosenForm) {
    // Ubiquitin's HIS 68 (A:64 here) carries HD1; without hydrogens it is bare.
    for (const auto& [file, bare, expected] : {std::tuple{"chain_a.pdb", "HIE", "HIS"},
                                                std::tuple{"chain_a_noh.pdb", "HIS", "HIS"},
                                                std::tuple{"chain_a_noh.pdb", "HIE", "HIE"},
                                                std::tuple{"chain_a_noh.pdb", "HIP", "HIP"}}) {
        auto r = prepareEntry(entryPath(file), 0, bare);
        ASSERT_TRUE(r->ok) << r->error;
        std::string typed;
        for (const pdbRecord& a : r->p.structure.atoms)
            if (a.resName == "HIS") typed = a.residueName();
        EXPECT_EQ(typed, expected) << file << " " << bare;
    }
}

// The entry without hydrogens, completed, holds exactly the atoms of the entry
// with its hydrogens, completed; and the added atoms are counted.
TEST(Entry, BuildingCompletesAnEntryWithoutHydrogens) {
    auto bare = prepareEntry(entryPath("complex_noh.pdb"), 0, "HIS", true);
    auto full = prepareEntry(entryPath("complex.pdb"), 0, "HIS", true);
    ASSERT_TRUE(bare->ok && full->ok) << bare->error << full->error;
    const auto names = [](const PreparedStructure& p) {
        std::multiset<std::string> set;
        // By library position: an N-terminal H is its H1 under another name.
        for (const pdbRecord& a : p.structure.atoms)
            set.insert(p.layout.label(a) + " " + std::to_string(a.libraryPosition));
        return set;
    };
    EXPECT_EQ(names(bare->p), names(full->p));
    const std::string notes = bare->notes();
    EXPECT_NE(notes.find("Hydrogens built: 756\n"), std::string::npos) << notes;
    EXPECT_NE(notes.find("Terminal oxygens built: 1 OXT\n"), std::string::npos) << notes;
    EXPECT_EQ(notes.find("Missing"), std::string::npos) << notes;
    EXPECT_NE(full->notes().find("Hydrogens built: 2\n"), std::string::npos) << full->notes();  // H2, H3 after the break
    // Serials run 1, 2, 3, ... over the completed records.
    for (std::size_t i = 0; i < bare->p.structure.atoms.size(); ++i)
        ASSERT_EQ(bare->p.structure.atoms[i].serial, i + 1);
    EXPECT_TRUE(std::isfinite(bare->total()));
}

// A truncated side chain (a common sight in X-ray entries) is reported; on request
// it is rebuilt, and hydrogens are built onto it.
TEST(Entry, TruncatedSideChainsAreReportedOrRebuilt) {
    testutil::ScratchDir dir;
    std::string text;
    std::istringstream in(testutil::readFile(entryPath("complex_noh.pdb")));
    for (std::string line; std::getline(in, line);) {
        const std::string name = line.size() > 16 ? line.substr(12, 4) : "";
        if (line.rfind("ATOM", 0) == 0 && line.substr(17, 9) == "LYS A   3" &&
            (name == " CD " || name == " CE " || name == " NZ "))
            continue;
        text += line + "\n";
    }
    const std::string path = dir.write("truncated.pdb", text);
    for (bool rebuild : {false, true}) {
        auto r = std::make_unique<Prepared>();
        PrepareOptions options;
        options.entry = options.buildHydrogens = options.buildTerminalOxygens = true;
        options.buildSideChains = rebuild;
        r->output = testutil::captureStdout(
            [&] { r->ok = testutil::succeeds([&] { prepareStructure(path, testutil::dataDir(), parm, options, r->p); }, r->error); });
        ASSERT_TRUE(r->ok) << r->error;
        const std::string notes = r->notes();
        if (rebuild) {
            EXPECT_NE(notes.find("Side-chain atoms built: 3 atoms in 1 residue (LYS A:3)\n"), std::string::npos) << notes;
            EXPECT_EQ(notes.find("Missing"), std::string::npos) << notes;
            EXPECT_EQ(notes.find("not built"), std::string::npos) << notes;
        } else {
            EXPECT_NE(notes.find("Missing heavy atoms in LYS A:3: CD CE NZ\n"), std::string::npos) << notes;
            EXPECT_NE(notes.find("Hydrogens not built: 9, atoms needed to place them are missing: HG2 of LYS A:3 (no CD), "),
                      std::string::npos)
                << notes;
        }
        EXPECT_TRUE(std::isfinite(r->total()));
    }
}

TEST(Entry, RefusesWhatCannotBeRead) {
    testutil::ScratchDir dir;
    const auto line = [](int serial, const char* name, const char* res, char chain, const char* number, double x) {
        char text[96];
        std::snprintf(text, sizeof text, "ATOM  %5d  %-3s %3s %c%5s   %8.3f%8.3f%8.3f  1.00  0.00\n", serial, name,
                      res, chain, number, x, 0.0, 0.0);
        return std::string(text);
    };
    const struct {
        const char* what;
        std::string text;
        std::string error;
    } cases[] = {
        {"water only", "HETATM    1  O   HOH A 301       0.000   0.000   0.000  1.00  0.00\n",
         "No amino-acid ATOM record found in "},
        {"residue split apart", line(1, "N", "GLY", 'A', "1 ", 0.0) + line(2, "N", "GLY", 'A', "2 ", 3.0) +
                                    line(3, "CA", "GLY", 'A', "1 ", 1.5),
         "Residue GLY 1 of chain 'A' appears twice, its records split apart (line 3): put each residue's records "
         "together"},
        {"residue number", line(1, "N", "GLY", 'A', "1x ", 0.0), "Residue number '1x' on line 1 of "},
    };
    for (const auto& c : cases) {
        const std::string path = dir.write("in.pdb", c.text);
        auto r = prepareEntry(path);
        EXPECT_FALSE(r->ok) << c.what;
        EXPECT_EQ(r->error.substr(0, c.error.size()), c.error) << c.what << ": " << r->error;
    }
}

TEST(Entry, OutputKeepsChainsNumberingAndEndsEachChain) {
    auto r = prepareEntry(entryPath("complex.pdb"));
    ASSERT_TRUE(r->ok) << r->error;
    const std::string text = pdbFileText(r->p.structure, r->p.layout);
    std::vector<std::string> ters;
    for (std::size_t at = text.find("TER"); at != std::string::npos; at = text.find("\nTER", at + 1))
        ters.push_back(text.substr(text[at] == '\n' ? at + 1 : at, 27));
    ASSERT_EQ(ters.size(), 2u);
    EXPECT_EQ(ters[0].substr(17), "GLY A  72 ");
    EXPECT_EQ(ters[1].substr(17), "SER B 120 ");
    EXPECT_NE(text.find(" N   MET A  -2 "), std::string::npos);
    EXPECT_NE(text.find(" CA  SER A  16A"), std::string::npos);
    // One location each, written without its label.
    EXPECT_EQ(text.find("ALYS"), std::string::npos);
}

// The ATOM lines of trp-cage (304), as a file without MODEL records.
std::string trpcageAtoms() {
    std::string text;
    std::istringstream in(testutil::readFile(testutil::structurePath("trpcage.pdb")));
    for (std::string line; std::getline(in, line);)
        if (line.rfind("ATOM", 0) == 0) text += line + "\n";
    return text;
}

// Neither a byte-order mark nor an ENDMDL that closes no model costs an atom: each
// file reads as the plain one, the ENDMDL with a note.
TEST(Entry, MarksAndStrayEndsLoseNothing) {
    testutil::ScratchDir dir;
    const std::string atoms = trpcageAtoms();
    std::size_t cut = 0;
    for (int k = 0; k < 146; ++k) cut = atoms.find('\n', cut) + 1;
    auto plain = prepareEntry(dir.write("plain.pdb", atoms));
    ASSERT_TRUE(plain->ok) << plain->error;
    ASSERT_EQ(plain->p.structure.atoms.size(), 304u);
    const struct {
        const char* what;
        std::string text;
        std::string note;
    } cases[] = {
        {"byte-order mark", "\xEF\xBB\xBF" + atoms, ""},
        {"ENDMDL alone", atoms.substr(0, cut) + "ENDMDL\n" + atoms.substr(cut),
         "Read past: 1 ENDMDL record without a MODEL record before it (line 147)\n"},
        {"two, and one after a model", atoms.substr(0, cut) + "ENDMDL\nENDMDL\n" + atoms.substr(cut) +
                                           "MODEL 1\nENDMDL\nENDMDL\n",
         "Read past: 3 ENDMDL records without a MODEL record before them (first on line 147)\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto r = prepareEntry(dir.write("in.pdb", c.text));
        ASSERT_TRUE(r->ok) << r->error;
        const pdb& s = r->p.structure;
        ASSERT_EQ(s.atoms.size(), 304u);
        for (std::size_t i = 0; i < s.atoms.size(); ++i)
            EXPECT_EQ(s.atoms[i].line(), plain->p.structure.atoms[i].line()) << i;
        const std::string notes = r->notes();
        if (c.note.empty())
            EXPECT_EQ(notes.find("Read past"), std::string::npos) << notes;
        else
            EXPECT_NE(notes.find(c.note), std::string::npos) << notes;
    }
}

// A file without MODEL records is model 1, and only that.
TEST(Entry, AFileWithoutModelsIsModelOne) {
    testutil::ScratchDir dir;
    const std::string path = dir.write("in.pdb", trpcageAtoms());
    for (int model : {0, 1}) {
        auto r = prepareEntry(path, model);
        ASSERT_TRUE(r->ok) << r->error;
        EXPECT_EQ(r->p.structure.atoms.size(), 304u);
        EXPECT_EQ(r->notes().find("Models"), std::string::npos);
    }
    auto r = prepareEntry(path, 2);
    EXPECT_FALSE(r->ok);
    EXPECT_EQ(r->error, "No model 2 in " + path + " (it has 1 model: the file has no MODEL record)");
}

// A NUL byte would be a column to one reading and the end of the line to another.
TEST(Entry, NulBytesAreRefused) {
    testutil::ScratchDir dir;
    std::string text = trpcageAtoms();
    text[text.find("\nATOM      3 ") + 40] = '\0';
    const std::string path = dir.write("in.pdb", text);
    auto r = prepareEntry(path);
    EXPECT_FALSE(r->ok);
    EXPECT_EQ(r->error, "Line 3 of " + path + " holds a NUL byte: not a PDB text file");
}

}  // namespace

// Ligands, ions, water and residues that are not amino acids go back into the
// output as they were read (serial renumbered), where they stood: one inside
// the chain stays between its residues, one after the TER stays after it. The
// header records come first; --strip's reading leaves them all out.
TEST(Entry, KeptRecordsGoBackWhereTheyStood) {
    std::vector<std::string> lines = testutil::linesOf(testutil::readFile(testutil::structurePath("trpcage.pdb")));
    // After residue 5's last atom (the line before residue 6's first) and after the TER.
    std::size_t residue6 = 0;
    for (std::size_t i = 0; i < lines.size() && residue6 == 0; ++i)
        if (lines[i].starts_with("ATOM") && lines[i].substr(22, 4) == "   6") residue6 = i;
    ASSERT_GT(residue6, 0u);
    const std::string inside = "HETATM  900 ZN    ZN A 901      -1.000   2.000   3.000  1.00 15.00          ZN  ";
    const std::string water1 = "HETATM  901  O   HOH A 902      10.000  11.000  12.000  0.50 25.00           O  ";
    const std::string water2 = "HETATM  902  O  AHOH A 903      20.000  21.000  22.000  0.60 26.00           O  ";
    const std::string water2b = "HETATM  903  O  BHOH A 903      20.500  21.000  22.000  0.40 26.00           O  ";
    lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(residue6), inside);
    for (std::size_t i = 0; i < lines.size(); ++i)
        if (lines[i].starts_with("TER")) {
            lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(i) + 1, {water1, water2, water2b});
            break;
        }
    lines.insert(lines.begin(), {"HEADER    TEST ENTRY", "CRYST1   50.840   42.770   28.950  90.00  90.00  90.00 P 21 21 21    4"});
    std::string text;
    for (const std::string& l : lines) text += l + "\n";
    testutil::ScratchDir dir;
    const std::string path = dir.write("kept.pdb", text);

    Structure kept(path);
    const std::vector<std::string> out = testutil::linesOf(kept.pdbText());
    EXPECT_EQ(out[0].substr(0, 20), "HEADER    TEST ENTRY");
    EXPECT_EQ(out[1].substr(0, 6), "CRYST1");
    // Residue 5's last atom, the zinc, residue 6's first atom; serials run on.
    std::size_t zn = 0, ter = 0;
    for (std::size_t i = 0; i < out.size(); ++i) {
        if (out[i].starts_with("HETATM") && out[i].substr(17, 3) == " ZN") zn = i;
        if (out[i].starts_with("TER")) ter = i;
    }
    ASSERT_GT(zn, 2u);
    EXPECT_EQ(out[zn - 1].substr(22, 4), "   5");
    EXPECT_EQ(out[zn + 1].substr(22, 4), "   6");
    EXPECT_EQ(std::stoi(out[zn].substr(6, 5)), std::stoi(out[zn - 1].substr(6, 5)) + 1);
    const auto same = [](const std::string& a, const std::string& b) {  // all but the serial and location label
        return a.substr(0, 6) == b.substr(0, 6) && a.substr(11, 5) == b.substr(11, 5) && a.substr(17) == b.substr(17);
    };
    EXPECT_TRUE(same(out[zn], inside)) << out[zn];
    ASSERT_EQ(out.size(), ter + 4);  // TER, two waters (one location of the second), END
    EXPECT_TRUE(same(out[ter + 1], water1)) << out[ter + 1];
    EXPECT_TRUE(same(out[ter + 2], water2)) << out[ter + 2];
    EXPECT_EQ(out[ter + 2][16], ' ');
    EXPECT_EQ(out[ter + 3].substr(0, 3), "END");
    bool noted = false;
    for (const std::string& n : kept.notes()) noted = noted || n == "Kept: 1 ion (ZN), 2 water atoms";
    EXPECT_TRUE(noted);

    // mmCIF carries them too, after the protein: the zinc its own asym (B) of
    // the second entity.
    const std::string cif = kept.mmcifText("kept");
    EXPECT_NE(cif.find("\nHETATM 305 ZN ZN . ZN B 2 . ? -1.000 2.000 3.000 1.00 15.00 901 ZN A ZN 1\n"),
              std::string::npos) << cif.substr(cif.size() - 400);

    LoadOptions strip;
    strip.keepOthers = false;
    Structure stripped(path, strip);
    const std::string strippedText = stripped.pdbText();
    EXPECT_EQ(strippedText.find("HETATM"), std::string::npos);
    EXPECT_EQ(stripped.atomCount(), kept.atomCount());
}
