// Entries as they come: residues lacking main-chain atoms, hydrogens that cannot
// be used as given, and the covalent links the header states (SSBOND, LINK). The
// fixtures are the shipped structures edited line by line at test time.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "protmin/prepare/links.h"
#include "protmin/prepare/pipeline.h"
#include "protmin/prepare/structure.h"
#include "testutil.h"

using namespace protmin;

namespace {

// Fixed-column slice from 0-based column from: empty when the line ends before it, shorter than
// size when the line ends inside the field.
std::string field(const std::string& line, std::size_t from, std::size_t size) {
    return line.size() > from ? line.substr(from, size) : std::string();
}
// Matches only lines beginning with ATOM, so HETATM and header records pass every edit unchanged.
bool isAtom(const std::string& line) { return line.rfind("ATOM", 0) == 0; }
std::string atomName(const std::string& line) {
    // Columns 13-16 with blanks trimmed at both ends; an all-blank field gives an empty name,
    // because npos + 1 wraps to 0 in the final substr.
    std::string n = field(line, 12, 4);
    n.erase(0, n.find_first_not_of(' '));
    return n.substr(0, n.find_last_not_of(' ') + 1);
}
// Columns 23-26; std::stoi throws on a blank or non-numeric field, so every caller here checks
// isAtom first.
int residueNumber(const std::string& line) { return std::stoi(field(line, 22, 4)); }

// The text with each line passed through `edit` (an empty result drops it).
std::string edited(const std::string& path, const std::function<std::string(const std::string&)>& edit) {
    std::string out;
    std::istringstream in(testutil::readFile(path));
    for (std::string line; std::getline(in, line);)
        if (std::string e = edit(line); !e.empty()) out += e + "\n";
    return out;
}

std::string withoutHydrogens(const std::string& line) {
    // ATOM records whose name starts with H or a digit count as hydrogens and become empty
    // strings, which edited() drops; an empty name is kept.
    return isAtom(line) && (atomName(line)[0] == 'H' || std::isdigit(static_cast<unsigned char>(atomName(line)[0])))
               ? std::string()
               : line;
}

// Drops the named atoms of one residue.
std::function<std::string(const std::string&)> dropping(int residue, std::vector<std::string> names,
                                                        bool hydrogens = true) {
    // Captured by value so the editor outlives the call; with hydrogens false every hydrogen of
    // the file is removed too, leaving the pipeline to build them all.
    return [=](const std::string& line) -> std::string {
        if (!hydrogens && withoutHydrogens(line).empty()) return {};
        if (!isAtom(line) || residueNumber(line) != residue) return line;
        for (const std::string& n : names)
            if (atomName(line) == n) return {};
        return line;
    };
}

std::string moved(const std::string& line, double x, double y, double z) {
    char xyz[32];
    std::snprintf(xyz, sizeof xyz, "%8.3f%8.3f%8.3f", x, y, z);
    // Rewrites columns 31-54, the three 8.3f coordinate fields, keeping the rest of the record;
    // the line must have at least 54 characters or substr throws.
    return line.substr(0, 30) + xyz + line.substr(54);
}
// Coordinate k (0 x, 1 y, 2 z) from the 8-column fields starting at column 31.
double coordinate(const std::string& line, int k) { return std::stod(field(line, 30 + 8 * k, 8)); }

// notes joins PreparedStructure::notes one per line so tests can search it with find; ok is false
// and error holds the message when preparation failed.
struct Prepared {
    PreparedStructure p;
    std::string error, notes;
    bool ok = false;
};

std::unique_ptr<Prepared> prepare(const std::string& path, bool build = true, bool sideChains = false,
                                  bool rebuildHydrogens = false) {
    // One Parameter object, built on the first call, is shared by every later call of prepare.
    static Parameter parameters;
    auto r = std::make_unique<Prepared>();
    PrepareOptions options;
    options.entry = true;
    options.keepOthers = true;
    // build switches hydrogens and terminal oxygens together; with build false, the hydrogen
    // errors checked below name --no-hydrogens.
    options.buildHydrogens = options.buildTerminalOxygens = build;
    options.buildSideChains = sideChains;
    options.rebuildHydrogens = rebuildHydrogens;
    // The pipeline's standard output is captured to keep runs quiet, and succeeds turns a failure
    // into ok false with its message in error.
    testutil::captureStdout([&] {
        r->ok = testutil::succeeds([&] { prepareStructure(path, testutil::dataDir(), parameters, options, r->p); },
                                   r->error);
    });
    for (const std::string& n : r->p.notes) r->notes += n + "\n";
    return r;
}

// Index of an atom by residue number as read and name; -1 when absent.
int atomIndex(const PreparedStructure& p, int residue, const std::string& name) {
    for (std::size_t i = 0; i < p.structure.atoms.size(); ++i) {
        const pdbRecord& a = p.structure.atoms[i];
        // Matches the residue number as it was read, through layout.number, and returns the first
        // atom of that name.
        if (p.layout.number(a) == residue && a.getAtomName() == name) return static_cast<int>(i);
    }
    return -1;
}

double bondEnergy(PreparedStructure& p) {
    // Recomputes every energy term at the current coordinates and returns only the bond part.
    calculateEnergies(p.structure, p.lists, 1.0);
    return p.structure.bondEnergy;
}

LoadOptions withData() {
    LoadOptions o;
    o.dataDirectory = testutil::dataDir();
    return o;
}

double distance(const Structure& s, int a, int b) {
    // coordinates() is flat with three doubles per atom, so atom a starts at index 3a.
    const std::vector<double> x = s.coordinates();
    return std::hypot(x[3 * a] - x[3 * b], x[3 * a + 1] - x[3 * b + 1], x[3 * a + 2] - x[3 * b + 2]);
}

int atomOf(const Structure& s, int residue, const std::string& name) {
    // Same lookup as atomIndex, but through the public Structure API's AtomInfo records.
    const std::vector<AtomInfo> atoms = s.atoms();
    for (std::size_t i = 0; i < atoms.size(); ++i)
        if (atoms[i].residueNumber == residue && atoms[i].name == name) return static_cast<int>(i);
    return -1;
}

const std::string kTrpcage = testutil::structurePath("trpcage.pdb");

}  // namespace

// A residue missing main-chain atoms stays with what it has; the chain is cut
// where its peptide bond cannot form, hydrogens go wherever they can be placed,
// and only a residue without CA is left out.
TEST(IncompleteResidues, RunWithTheAtomsTheyHave) {
    testutil::ScratchDir dir;
    struct Case {
        const char* name;
        int residue;
        std::vector<std::string> drop;
        bool sideChains;
        std::vector<std::string> notes;  // each must appear
        std::vector<std::string> built;  // hydrogens of `residue` that must be built
        std::vector<std::string> absent; // atoms of `residue` the result must lack
    };
    // Each case removes atoms from one residue of the entry with all hydrogens stripped, so every
    // name in built is a hydrogen the pipeline placed itself.
    const std::vector<Case> cases = {
        // LEU 7 without C and its side chain end, as LEU A:129 of an X-ray entry:
        // reported, not rebuilt unless asked; the next residue starts a segment.
        {"no C, side chain cut", 7, {"C", "O", "CD1", "CD2"}, false,
         {"Chain break between LEU 7 and LYS 8 (no C atom)", "Missing heavy atoms in LEU 7: CD1 CD2 C O OXT",
          "Terminal oxygens not built: 1 residue lack atoms to place them from, minimised as they are: LEU 7 (OXT: no C)"},
         {"H", "HB2", "HB3"}, {"HA", "C"}},
        {"no C, side chain asked for", 7, {"C", "O", "CD1", "CD2"}, true,
         {"Side chains not rebuilt: 1 residue lack atoms to place them from, minimised as they are: LEU 7 (CD1: no C)"},
         {"H", "HB2"}, {"CD1"}},
        {"no N", 9, {"N"}, false, {"Chain break between LYS 8 and ASP 9 (no N atom)", "Missing heavy atoms in ASP 9: N"},
         {"HB2", "HB3"}, {"H", "HA"}},
        {"no CA: left out", 7, {"CA"}, false,
         {"Left out: 1 residue without a CA atom, too incomplete to place or bond (LEU 7)",
          "Chain break between TRP 6 and LYS 8"},
         {}, {"N", "CB"}},
        // The last residue without O: its OXT cannot be placed.
        {"C terminus without O", 20, {"O", "OXT"}, false,
         {"Terminal oxygens not built: 1 residue lack atoms to place them from, minimised as they are: SER 20 (OXT: no O)"},
         {"HG"}, {"OXT"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case rewrites the same scratch file name.
        const std::string path = dir.write("cut.pdb", edited(kTrpcage, dropping(c.residue, c.drop, false)));
        auto r = prepare(path, true, c.sideChains);
        ASSERT_TRUE(r->ok) << r->error;
        for (const std::string& n : c.notes) EXPECT_NE(r->notes.find(n), std::string::npos) << n << "\n" << r->notes;
        for (const std::string& h : c.built) EXPECT_GE(atomIndex(r->p, c.residue, h), 0) << h;
        for (const std::string& a : c.absent) EXPECT_EQ(atomIndex(r->p, c.residue, a), -1) << a;
        // The incomplete residues must still leave every energy term finite.
        calculateEnergies(r->p.structure, r->p.lists, 1.0);
        EXPECT_TRUE(std::isfinite(r->p.structure.totalEnergy()));
    }
    // Nothing but residues without CA: nothing to place, refused.
    const std::string bare = dir.write("bare.pdb", edited(kTrpcage, [](const std::string& line) {
        // Keeps every non-ATOM line and only the N atoms, so no residue has a CA and preparation
        // must fail, naming the first residue.
        return isAtom(line) && atomName(line) != "N" ? std::string() : line;
    }));
    auto r = prepare(bare);
    EXPECT_FALSE(r->ok);
    EXPECT_NE(r->error.find("No residue of " + bare + " has a CA atom (ASN 1, ...)"), std::string::npos) << r->error;
}

// A located record of an atom the residue already holds unlabelled is a second
// location, not a second atom.
TEST(IncompleteResidues, LabelledCopyOfAnUnlabelledAtomIsASecondLocation) {
    testutil::ScratchDir dir;
    const std::string path = dir.write("alt.pdb", edited(kTrpcage, [](const std::string& line) {
        // After CG of residue 7 a copy follows, shifted 0.5 A in x and with 'B' in column 17, the
        // alternate-location field, while the first record stays unlabelled.
        if (!isAtom(line) || residueNumber(line) != 7 || atomName(line) != "CG") return line;
        std::string b = moved(line, coordinate(line, 0) + 0.5, coordinate(line, 1), coordinate(line, 2));
        b[16] = 'B';
        return line + "\n" + b;
    }));
    auto r = prepare(path, false);
    ASSERT_TRUE(r->ok) << r->error;
    EXPECT_NE(r->notes.find("1 records of second and further alternate locations"), std::string::npos) << r->notes;
    auto plain = prepare(kTrpcage, false);
    // Same atom count and exactly the same CG x as the unedited entry: the unlabelled record is
    // used and the shifted copy dropped.
    EXPECT_EQ(r->p.structure.atoms.size(), plain->p.structure.atoms.size());
    EXPECT_EQ(r->p.structure.atoms[atomIndex(r->p, 7, "CG")].x, plain->p.structure.atoms[atomIndex(plain->p, 7, "CG")].x);
}

// Hydrogens that cannot be used as given: by default their residue's hydrogens
// are rebuilt with a note; with --no-hydrogens the run names them and says how
// to get past; --rebuild-hydrogens discards every one and builds them afresh.
TEST(InputHydrogens, UnusableOnesAreRebuiltOrNamed) {
    testutil::ScratchDir dir;
    struct Case {
        const char* name;
        std::function<std::string(const std::string&)> edit;
        std::string why;
    };
    const std::vector<Case> cases = {
        {"duplicated name",
         [](const std::string& line) {
             // Duplicates HB2 of TYR 3, with the copy 1 A further along x, so the name occurs
             // twice at different places.
             return isAtom(line) && residueNumber(line) == 3 && atomName(line) == "HB2" ? line + "\n" + moved(line, coordinate(line, 0) + 1.0, coordinate(line, 1), coordinate(line, 2)) : line;
         },
         "TYR 3 (HB2 twice)"},
        {"0.245 A apart",
         [](const std::string& line) {
             // The statics carry HB2's coordinates to the later HB3 line, which relies on HB2
             // preceding HB3; HB3 is then placed 0.245 A from HB2 along x.
             static double x = 0, y = 0, z = 0;
             if (isAtom(line) && residueNumber(line) == 3 && atomName(line) == "HB2")
                 x = coordinate(line, 0), y = coordinate(line, 1), z = coordinate(line, 2);
             if (isAtom(line) && residueNumber(line) == 3 && atomName(line) == "HB3") return moved(line, x + 0.245, y, z);
             return line;
         },
         "TYR 3 (HB2 0.245 A from HB3)"},
        {"misnamed",
         [](const std::string& line) {
             // Overwrites columns 13-16 with a name that TYR does not have.
             return isAtom(line) && residueNumber(line) == 3 && atomName(line) == "HB2" ? line.substr(0, 12) + " HQ7" + line.substr(16) : line;
         },
         "TYR 3 (HQ7 not a name of TYR)"},
    };
    // Reference prepared from the untouched entry, against which atom counts and positions are
    // compared.
    const auto complete = prepare(kTrpcage, true);
    ASSERT_TRUE(complete->ok) << complete->error;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.write("h.pdb", edited(kTrpcage, c.edit));
        auto r = prepare(path, true);
        ASSERT_TRUE(r->ok) << r->error;
        EXPECT_NE(r->notes.find("Hydrogens rebuilt: the input's hydrogens of 1 residue are unusable: " + c.why), std::string::npos)
            << r->notes;
        // The residue comes back whole: as many atoms as the untouched entry.
        EXPECT_EQ(r->p.structure.atoms.size(), complete->p.structure.atoms.size());
        EXPECT_GE(atomIndex(r->p, 3, "HB3"), 0);
        // Other residues keep their hydrogens where they were.
        EXPECT_EQ(r->p.structure.atoms[atomIndex(r->p, 4, "HA")].x, complete->p.structure.atoms[atomIndex(complete->p, 4, "HA")].x);

        // With hydrogen building off, the same input must be refused with an error naming both
        // options.
        auto kept = prepare(path, false);
        EXPECT_FALSE(kept->ok);
        EXPECT_EQ(kept->error, "Unusable hydrogens in the input: " + c.why +
                                   "; without --no-hydrogens they are discarded and built afresh "
                                   "(--rebuild-hydrogens rebuilds every hydrogen)");
    }

    // Rebuilding all gives exactly the structure built from the entry without hydrogens.
    auto all = prepare(kTrpcage, true, false, true);
    ASSERT_TRUE(all->ok) << all->error;
    // rebuildHydrogens discards every hydrogen of the entry before building.
    EXPECT_NE(all->notes.find("Hydrogens discarded: all "), std::string::npos) << all->notes;
    // Compared atom by atom, in order, by name and exact x, with the entry stripped of hydrogens
    // and built normally.
    const std::string bare = dir.write("noh.pdb", edited(kTrpcage, withoutHydrogens));
    auto fresh = prepare(bare, true);
    ASSERT_TRUE(fresh->ok) << fresh->error;
    ASSERT_EQ(all->p.structure.atoms.size(), fresh->p.structure.atoms.size());
    for (std::size_t i = 0; i < all->p.structure.atoms.size(); ++i) {
        EXPECT_EQ(all->p.structure.atoms[i].getAtomName(), fresh->p.structure.atoms[i].getAtomName());
        EXPECT_EQ(all->p.structure.atoms[i].x, fresh->p.structure.atoms[i].x);
    }
    // The rebuilt HB2 must not sit where the entry put it, showing the input hydrogen was not
    // reused.
    EXPECT_NE(all->p.structure.atoms[atomIndex(all->p, 3, "HB2")].x,
              complete->p.structure.atoms[atomIndex(complete->p, 3, "HB2")].x);
}

TEST(InputHydrogens, OptionsOfTheProgram) {
    testutil::ScratchDir dir;
    const std::string path = dir.write("in.pdb", edited(kTrpcage, [](const std::string& line) {
        // Duplicates HB2 of TYR 3 verbatim, coordinates included.
        return isAtom(line) && residueNumber(line) == 3 && atomName(line) == "HB2" ? line + "\n" + line : line;
    }));
    const auto run = [&](std::vector<std::string> args) {
        // Each run gets -n 0 -o out.pdb in front and the input path last, runs in the scratch
        // directory and finds its data through PROTMIN_DATA.
        args.insert(args.begin(), {"-n", "0", "-o", "out.pdb"});
        args.push_back(path);
        return testutil::runProtmin(args, dir.path(), {"PROTMIN_DATA=" + testutil::dataDir()});
    };
    const auto contradict = run({"--rebuild-hydrogens", "--no-hydrogens"});
    // Contradictory options exit with status 2 and refused input with status 3; either accepted
    // option alone exits with 0, the default rebuilding the duplicated hydrogen.
    EXPECT_EQ(contradict.status, 2);
    EXPECT_NE(contradict.errors.find("--rebuild-hydrogens and --no-hydrogens contradict each other"), std::string::npos);
    const auto refused = run({"--no-hydrogens"});
    EXPECT_EQ(refused.status, 3);
    EXPECT_NE(refused.errors.find("protmin: Unusable hydrogens in the input: TYR 3 (HB2 twice)"), std::string::npos)
        << refused.errors;
    for (const char* option : {"--rebuild-hydrogens", "--quiet"}) {
        const auto r = run({option});
        EXPECT_EQ(r.status, 0) << option << r.errors;
    }
}

// SSBOND records decide together with the geometry; every record not honoured
// and every bridge they leave out is noted.
TEST(Links, SsbondRecordsAndTheGeometry) {
    testutil::ScratchDir dir;
    const std::string bpti = testutil::structurePath("bpti.pdb");
    const auto ssbond = [](const char* a, int ra, const char* b, int rb, const char* sym = "1555") {
        char line[96];
        // SSBOND record for chain A in fixed columns, with both symmetry operators set to sym;
        // 1555 is the identity, and 2555 in one case below makes the partner a symmetry copy.
        std::snprintf(line, sizeof line, "SSBOND   1 %s A %4d    %s A %4d                        %6s %6s  2.04",
                      a, ra, b, rb, sym, sym);
        return std::string(line);
    };
    // SG of CYS 55 moved along the 5-55 axis to 2.80 A from SG 5.
    const std::string stretched = edited(bpti, [](const std::string& line) {
        if (!isAtom(line) || residueNumber(line) != 55 || atomName(line) != "SG") return line;
        const double s5[3] = {7.989, 4.948, 2.335};
        double d[3], n = 0;
        for (int k = 0; k < 3; ++k) d[k] = coordinate(line, k) - s5[k], n += d[k] * d[k];
        n = std::sqrt(n);
        // d runs from SG 5 to SG 55 and n is its length; adding d·2.8/n to s5 keeps the direction
        // and sets the distance to 2.80 A, e.g. a 2.0 A pair has each component scaled by 1.4.
        return moved(line, s5[0] + d[0] * 2.8 / n, s5[1] + d[1] * 2.8 / n, s5[2] + d[2] * 2.8 / n);
    });
    struct Case {
        const char* name;
        std::vector<std::string> header;
        bool stretch;
        std::size_t bridges;
        std::string note;  // empty: no SSBOND note at all
    };
    // A listed stretched pair is bonded as its record says (3 bridges), an unlisted one is not
    // (2); records that are not honoured leave the three geometric bridges standing.
    const std::vector<Case> cases = {
        {"records agree", {ssbond("CYS", 5, "CYS", 55), ssbond("CYS", 14, "CYS", 38), ssbond("CYS", 30, "CYS", 51)}, false, 3, ""},
        {"one bridge unlisted", {ssbond("CYS", 5, "CYS", 55), ssbond("CYS", 30, "CYS", 51)}, false, 3,
         "Disulfide not in the SSBOND records: CYS A:14 - CYS A:38 (SG-SG 2.0"},
        {"stretched, listed", {ssbond("CYS", 5, "CYS", 55)}, true, 3,
         "SSBOND CYS A:5 - CYS A:55: SG-SG 2.80 A, longer than the geometry alone bonds; bonded as the record says"},
        {"stretched, unlisted", {}, true, 2, ""},
        {"far apart", {ssbond("CYS", 5, "CYS", 30)}, false, 3,
         "SSBOND CYS A:5 - CYS A:30: the SG atoms are "},
        {"symmetry copy", {ssbond("CYS", 5, "CYS", 30, "2555")}, false, 3,
         "SSBOND CYS A:5 - CYS A:30: the partner is a symmetry copy; not bonded"},
        {"not cysteines", {ssbond("ARG", 1, "CYS", 30)}, false, 3,
         "SSBOND ARG A:1 - CYS A:30: not two cysteines with SG atoms; not bonded"},
        {"absent residue", {ssbond("CYS", 5, "CYS", 99)}, false, 3,
         "SSBOND CYS A:5 - CYS A:99: CYS A:99 is not in the minimised structure; not bonded"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string text;
        for (const std::string& h : c.header) text += h + "\n";
        // Header records go ahead of the coordinates, as in an entry.
        text += c.stretch ? stretched : testutil::readFile(bpti);
        auto r = prepare(dir.write("ss.pdb", text), false);
        ASSERT_TRUE(r->ok) << r->error;
        std::size_t bridges = 0;
        // Counts occurrences of "Disulfide bond:"; ++at steps past each match so it is not found
        // again.
        for (std::size_t at = 0; (at = r->notes.find("Disulfide bond:", at)) != std::string::npos; ++at) ++bridges;
        EXPECT_EQ(bridges, c.bridges) << r->notes;
        if (c.note.empty()) {
            // A case without a note must not mention SSBOND anywhere in the notes.
            EXPECT_EQ(r->notes.find("SSBOND"), std::string::npos) << r->notes;
        } else {
            EXPECT_NE(r->notes.find(c.note), std::string::npos) << r->notes;
        }
    }
}

// LINK records between amino acids are bonds: parm94's where it has the two
// types, else the harmonic link term at the record's length. The bond energy
// grows by exactly that term, and the link holds under minimisation.
TEST(Links, LinkRecordsBondAminoAcids) {
    testutil::ScratchDir dir;
    const auto link = [](const char* a, const char* ra, int na, const char* b, const char* rb, int nb, const char* length) {
        char line[96];
        // LINK record on chain A, both operators 1555, with the length right-aligned in five
        // columns; an empty length leaves that field blank.
        std::snprintf(line, sizeof line, "LINK        %-4s %3s A%4d                %-4s %3s A%4d     1555   1555 %5s", a, ra,
                      na, b, rb, nb, length);
        return std::string(line);
    };
    const std::string ubiquitin = testutil::structurePath("ubiquitin.pdb");
    struct Case {
        const char* name;
        std::string input, record;
        int a, b;
        const char *atomA, *atomB;
        double k, r0;  // 0: not bonded
        std::string note;
    };
    // For parm94 C-N, k 490 and r0 1.335 at the noted 2.96 A give an expected added bond energy of
    // 490·(2.96 - 1.335)^2 ≈ 1294.
    const std::vector<Case> cases = {
        {"parm94 C-N", ubiquitin, link("C", "GLU", 18, "N", "SER", 20, "1.33"), 18, 20, "C", "N", 490.0, 1.335,
         "LINK GLU A:18 C - SER A:20 N (2.96 A): bonded, parm94 C-N bond"},
        {"harmonic N3-O2", ubiquitin, link("NZ", "LYS", 27, "OD2", "ASP", 52, "1.50"), 27, 52, "NZ", "OD2", kLinkK, 1.50,
         "LINK LYS A:27 NZ - ASP A:52 OD2 (2.90 A): bonded, harmonic, k 300 kcal/mol/A^2 at 1.50 A (parm94 has no N3-O2 bond)"},
        {"harmonic without a length", ubiquitin, link("NZ", "LYS", 27, "OD2", "ASP", 52, ""), 27, 52, "NZ", "OD2", kLinkK, 0.0,
         "at 2.90 A (parm94 has no N3-O2 bond)"},
        {"too far", ubiquitin, link("NZ", "LYS", 27, "OD1", "ASP", 52, "1.50"), 27, 52, "NZ", "OD1", 0.0, 0.0,
         "A apart; not bonded"},
        {"peptide bond already", ubiquitin, link("C", "GLU", 18, "N", "PRO", 19, "1.33"), 18, 19, "C", "N", 0.0, 0.0, ""},
        {"kept partner", ubiquitin + "+ion", link("NZ", "LYS", 27, "ZN", " ZN", 901, "2.10"), 27, 0, "NZ", "ZN", 0.0, 0.0,
         "LINK LYS A:27 NZ - ZN A:901 ZN: ZN A:901 is kept and fixed; not a bond, its pairs count as every kept atom's"},
        {"absent atom", ubiquitin, link("XX", "LYS", 27, "OD2", "ASP", 52, "1.50"), 27, 52, "XX", "OD2", 0.0, 0.0,
         "LYS A:27 XX is not in the structure; ignored"},
    };
    const std::string plain = testutil::readFile(ubiquitin);
    auto unlinked = prepare(dir.write("plain.pdb", plain), false);
    ASSERT_TRUE(unlinked->ok) << unlinked->error;
    // Bond energy of the same body without any LINK record, so added below is the link term alone.
    const double base = bondEnergy(unlinked->p);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string body = plain;
        // The "+ion" suffix on input only marks the case that needs a zinc record in the body.
        if (c.input.find("+ion") != std::string::npos) {
            const std::size_t end = body.rfind("END");
            // Inserted before the last END, so the ion is read with the other records.
            body.insert(end, "HETATM 9999 ZN    ZN A 901      30.000  30.000  30.000  1.00  0.00          ZN\n");
        }
        auto r = prepare(dir.write("link.pdb", c.record + "\n" + body), false);
        ASSERT_TRUE(r->ok) << r->error;
        if (c.note.empty())
            EXPECT_EQ(r->notes.find("LINK"), std::string::npos) << r->notes;
        else
            EXPECT_NE(r->notes.find(c.note), std::string::npos) << r->notes;
        const double added = bondEnergy(r->p) - base;
        if (c.k == 0.0) {
            // A link that is refused or already a peptide bond must add no bond energy.
            EXPECT_DOUBLE_EQ(added, 0.0);
            continue;
        }
        const pdbRecord &a = r->p.structure.atoms[atomIndex(r->p, c.a, c.atomA)],
                        &b = r->p.structure.atoms[atomIndex(r->p, c.b, c.atomB)];
        const double d = std::hypot(a.x - b.x, a.y - b.y, a.z - b.z);
        // Without a length in the record the current distance serves as r0, so the expected term
        // is 0 while the pair still counts as bonded.
        const double r0 = c.r0 > 0.0 ? c.r0 : d;
        // The term is k (d - r0)^2 with no factor of one half, compared with a relative tolerance.
        EXPECT_NEAR(added, c.k * (d - r0) * (d - r0), 1e-9 * (1.0 + added));
        // The pair and its 1-3 pairs left the non-bonded list.
        EXPECT_LT(r->p.lists.nonbonds.size(), unlinked->p.lists.nonbonds.size());
    }
}

TEST(Links, LinkHoldsThroughMinimisation) {
    // A side-chain bridge on trp-cage: GLN 5 OE1 to LYS 8 NZ, 2.81 A apart, linked at 1.40 A.
    testutil::ScratchDir dir;
    // The record leaves the chain columns blank.
    const std::string record = "LINK         OE1 GLN     5                 NZ  LYS     8     1555   1555  1.40";
    const std::string path = dir.write("bridge.pdb", record + "\n" + testutil::readFile(kTrpcage));
    Structure s(path, withData());
    const int a = atomOf(s, 5, "OE1"), b = atomOf(s, 8, "NZ");
    ASSERT_GE(a, 0);
    ASSERT_GE(b, 0);
    EXPECT_NEAR(distance(s, a, b), 2.81, 0.01);
    MinimizeSettings settings;
    // One L-BFGS phase, stopping once the RMS force reaches 0.1.
    settings.phases = {Phase{Method::LBFGS, 2000}};
    settings.rmsForceTolerance = 0.1;
    s.minimize(settings);
    // The link must pull the pair from 2.81 A to within 0.15 A of the 1.40 A in the record.
    EXPECT_NEAR(distance(s, a, b), 1.40, 0.15);
}

// Old-format records carry an entry code and line count in columns 73-80; a kept
// record goes back with its element and a blank charge there, as readers expect.
TEST(IncompleteResidues, KeptRecordsOfTheOldFormatGoBackReadable) {
    testutil::ScratchDir dir;
    std::string text = testutil::readFile(kTrpcage);
    // HETATM record whose columns 73-80 hold old-format text instead of element and charge,
    // inserted before the final END.
    text.insert(text.rfind("END"), "HETATM 1519  C1  478   200      11.169  14.977   2.445  1.00 29.50   1  1HPV1704\n");
    Structure s(dir.write("old.pdb", text), withData());
    const std::string out = s.pdbText();
    const std::size_t at = out.find("HETATM");
    ASSERT_NE(at, std::string::npos);
    const std::string line = out.substr(at, out.find('\n', at) - at);
    // substr(72) starts at column 73: its first four characters carry over, then element C
    // right-aligned in columns 77-78 and blanks in 79-80.
    EXPECT_EQ(line.substr(72), "1HPV C  ") << line;
}
