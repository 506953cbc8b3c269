// The formats an entry arrives in: PDB and mmCIF, each plain or gzip-compressed,
// all read into one and the same entry. The oracle is complex.pdb: its mmCIF
// form written by gemmi (tools/make_mmcif_fixtures.py), by protmin itself, and
// by hand with every CIF quoting form must give the same records, kept atoms,
// cell and energy.
#include <gtest/gtest.h>
#include <zlib.h>

#include <string>
#include <vector>

#include "protmin/core/error.h"
#include "protmin/prepare/structure.h"
#include "testutil.h"

using namespace protmin;

namespace {

std::string entryPath(const std::string& name) { return testutil::structurePath("entries/" + name); }

std::string gzipped(const std::string& text) {
    z_stream zs{};
    EXPECT_EQ(deflateInit2(&zs, 6, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY), Z_OK);
    std::string out(deflateBound(&zs, static_cast<uLong>(text.size())) + 64, '\0');
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    zs.avail_in = static_cast<uInt>(text.size());
    zs.next_out = reinterpret_cast<Bytef*>(out.data());
    zs.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(deflate(&zs, Z_FINISH), Z_STREAM_END);
    out.resize(zs.total_out);
    deflateEnd(&zs);
    return out;
}

// The PDB text without the records mmCIF has no place for (REMARK).
std::string withoutRemarks(const std::string& text) {
    std::string out;
    for (const std::string& line : testutil::linesOf(text))
        if (!line.starts_with("REMARK")) out += line + "\n";
    return out;
}

struct Read {
    std::string error, pdb;
    ErrorKind kind = ErrorKind::Usage;
    double energy = 0.0;
    std::size_t atoms = 0;
};

Read readAs(const std::string& path, bool energy = false, int model = 0) {
    Read r;
    LoadOptions options;
    options.model = model;
    options.dataDirectory = testutil::dataDir();
    testutil::captureStdout([&] {
        testutil::succeeds(
            [&] {
                Structure s(path, options);
                r.pdb = s.pdbText();
                r.atoms = s.atomCount();
                if (energy) r.energy = s.energies().total;
            },
            r.error, &r.kind);
    });
    return r;
}

// complex.pdb: two chains, a break, negative numbers, an insertion code,
// alternate locations, waters and a sulphate; here with a zinc and a sodium ion
// added after the waters.
std::string complexWithIons() {
    std::string text = testutil::readFile(entryPath("complex.pdb"));
    const std::string ions =
        "HETATM 1676 ZN    ZN C 501      60.000  10.000  10.000  1.00 15.00          ZN  \n"
        "HETATM 1677 NA    NA C 502      60.000  30.000  10.000  0.50 16.00          NA  \n";
    const std::size_t at = text.find("CONECT");
    return text.insert(at == std::string::npos ? text.rfind("END") : at, ions);
}

// A PDB entry, its mmCIF forms and their compressed copies: each reads as the
// entry itself (the mmCIF ones without REMARK, which mmCIF does not carry), and
// the gzipped real mmCIF gives the plain PDB file's energy.
TEST(Formats, EveryFormReadsAsTheSameEntry) {
    testutil::ScratchDir dir;
    const std::string pdbText = testutil::readFile(entryPath("complex.pdb"));
    const Read plain = readAs(entryPath("complex.pdb"), true);
    ASSERT_TRUE(plain.error.empty()) << plain.error;
    ASSERT_GT(plain.atoms, 1400u);
    EXPECT_NE(plain.pdb.find("CRYST1   50.840   42.770   28.950  90.00  90.00  90.00 P 21 21 21    4"),
              std::string::npos);

    const std::string ours = [&] {
        LoadOptions options;
        options.dataDirectory = testutil::dataDir();
        std::string text;
        testutil::captureStdout([&] { text = Structure(entryPath("complex.pdb"), options).mmcifText("complex"); });
        return text;
    }();
    const std::string gemmiCif = testutil::readFile(entryPath("complex.cif"));
    const std::string half = pdbText.substr(0, pdbText.size() / 2);
    const struct {
        const char* name;
        std::string path;
        bool remarks;  // the form keeps REMARK records
    } cases[] = {
        {"PDB, gzipped", dir.write("a.pdb.gz", gzipped(pdbText)), true},
        {"PDB, gzipped in two members", dir.write("b.ent.gz", gzipped(half) + gzipped(pdbText.substr(half.size()))),
         true},
        {"PDB, gzipped, named .pdb", dir.write("c.pdb", gzipped(pdbText)), true},
        {"mmCIF from gemmi", entryPath("complex.cif"), false},
        {"mmCIF from gemmi, gzipped", entryPath("complex.cif.gz"), false},
        {"mmCIF from gemmi with CRLF line ends", dir.write("d.mmcif", [&] {
             std::string t;
             for (const std::string& line : testutil::linesOf(gemmiCif)) t += line + "\r\n";
             return t;
         }()), false},
        {"mmCIF from protmin", dir.write("e.cif", ours), false},
        {"mmCIF from protmin, named .txt", dir.write("f.txt", ours), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Read r = readAs(c.path, c.path == entryPath("complex.cif.gz"));
        ASSERT_TRUE(r.error.empty()) << r.error;
        EXPECT_EQ(r.pdb, c.remarks ? plain.pdb : withoutRemarks(plain.pdb));
        if (c.path == entryPath("complex.cif.gz")) {
            EXPECT_EQ(r.energy, plain.energy);
        }
    }
}

// PDB -> mmCIF -> PDB keeps the header records mmCIF has a place for (HEADER,
// TITLE, CRYST1) and every atom: the protein's and the kept ligand's, waters'
// and ions' (names, elements, occupancies, B-factors, coordinates to the
// written precision). mmCIF -> mmCIF is then a fixed point.
TEST(Formats, PdbToMmcifToPdbKeepsTheCellAndEveryAtom) {
    testutil::ScratchDir dir;
    LoadOptions options;
    options.dataDirectory = testutil::dataDir();
    std::string direct, cif, back, again;
    testutil::captureStdout([&] {
        const Structure original(dir.write("in.pdb", complexWithIons()), options);
        direct = original.pdbText();
        original.write((dir.path() / "x.cif").string());
        cif = testutil::readFile((dir.path() / "x.cif").string());
        const Structure reread((dir.path() / "x.cif").string(), options);
        reread.write((dir.path() / "y.pdb").string());
        back = testutil::readFile((dir.path() / "y.pdb").string());
        again = reread.mmcifText("protmin");
    });
    EXPECT_EQ(back, withoutRemarks(direct));
    EXPECT_EQ(again, cif);
    for (const char* line : {"HEADER    TEST ENTRY                              14-DEC-26   XXXX",
                             "TITLE     UBIQUITIN AND TRP-CAGE, MADE FOR TESTS",
                             "CRYST1   50.840   42.770   28.950  90.00  90.00  90.00 P 21 21 21    4",
                             "HETATM 1498 ZN    ZN C 501      60.000  10.000  10.000  1.00 15.00          ZN",
                             "HETATM 1499 NA    NA C 502      60.000  30.000  10.000  0.50 16.00          NA"})
        EXPECT_NE(back.find(line), std::string::npos) << line;
    // The categories a reader expects: entities (two chains, water, sulphate,
    // zinc, sodium) and an asym for each chain, the water, each ligand and ion.
    for (const char* text : {"\n_cell.length_a 50.840\n", "\n_cell.Z_PDB 4\n",
                             "\n_symmetry.space_group_name_H-M 'P 21 21 21'\n", "\n_entry.id XXXX\n",
                             "\n1 polymer ?\n2 polymer ?\n3 water water\n4 non-polymer SO4\n5 non-polymer ZN\n"
                             "6 non-polymer NA\n#\n",
                             "\n_struct_asym.entity_id\nA 1\nB 2\nC 3\nD 4\nE 5\nF 6\n#\n"})
        EXPECT_NE(cif.find(text), std::string::npos) << text;
}

// gemmi, an independent reader, takes protmin's mmCIF with its cell, entities,
// chains and every atom.
TEST(Formats, GemmiReadsTheMmcifWritten) {
    const testutil::RunResult probe = testutil::runProgram("/usr/bin/python3", {"-c", "import gemmi"}, ".");
    if (probe.status != 0) GTEST_SKIP() << "gemmi is missing (tools/install-deps.sh installs it)";
    testutil::ScratchDir dir;
    LoadOptions options;
    options.dataDirectory = testutil::dataDir();
    std::size_t atoms = 0;
    testutil::captureStdout([&] {
        const Structure s(dir.write("in.pdb", complexWithIons()), options);
        s.write((dir.path() / "out.cif").string());
        atoms = s.atomCount();
    });
    const std::string script =
        "import gemmi, sys\n"
        "st = gemmi.read_structure(sys.argv[1])\n"
        "c = st.cell\n"
        "kinds = [e.entity_type.name for e in st.entities]\n"
        "print(round(c.a, 3), round(c.b, 3), round(c.c, 3), c.alpha, st.spacegroup_hm, len(st),\n"
        "      [ch.name for ch in st[0]], kinds, sum(len(e.subchains) for e in st.entities),\n"
        "      sum(1 for _ in st[0].all()))\n";
    const testutil::RunResult r = testutil::runProgram(
        "/usr/bin/python3", {"-c", script, (dir.path() / "out.cif").string()}, dir.path());
    ASSERT_EQ(r.status, 0) << r.errors;
    // The protein's atoms and the kept ones: 3 waters, 5 sulphate atoms and 2
    // ions; chain C holds the water, the sulphate and the ions.
    EXPECT_EQ(r.output, "50.84 42.77 28.95 90.0 P 21 21 21 1 ['A', 'B', 'C'] ['Polymer', 'Polymer', 'Water', "
                        "'NonPolymer', 'NonPolymer', 'NonPolymer'] 6 " +
                            std::to_string(atoms + 10) + "\n");
}

// The CIF forms of one value (bare, quoted either way, a text field, spread
// over lines, after comments) and the label_ columns alone read as the plain
// file does; '.' and '?' are no value.
TEST(Formats, CifSyntaxReadsAsThePlainFile) {
    testutil::ScratchDir dir;
    const std::string loop =
        "loop_\n_atom_site.group_PDB\n_atom_site.id\n_atom_site.type_symbol\n_atom_site.label_atom_id\n"
        "_atom_site.label_alt_id\n_atom_site.label_comp_id\n_atom_site.label_asym_id\n_atom_site.label_seq_id\n"
        "_atom_site.pdbx_PDB_ins_code\n_atom_site.Cartn_x\n_atom_site.Cartn_y\n_atom_site.Cartn_z\n"
        "_atom_site.occupancy\n_atom_site.B_iso_or_equiv\n";
    const char* rows[] = {
        "ATOM 1 N N . GLY A 1 ? 0.000 0.000 0.000 1.00 10.00\n",
        "ATOM 2 C CA . GLY A 1 ? 1.458 0.000 0.000 1.00 10.00\n",
        "ATOM 3 C C . GLY A 1 ? 2.009 1.420 0.000 1.00 10.00\n",
        "ATOM 4 O O . GLY A 1 ? 1.251 2.390 0.000 1.00 10.00\n",
        "HETATM 5 O O . HOH B 1 ? 5.000 5.000 5.000 1.00 20.00\n",
    };
    std::string plainRows;
    for (const char* row : rows) plainRows += row;
    const std::string head = "data_x\n_cell.length_a 10.0\n_cell.length_b 11.0\n_cell.length_c 12.0\n";
    const Read plain = readAs(dir.write("plain.cif", head + loop + plainRows));
    ASSERT_TRUE(plain.error.empty()) << plain.error;
    EXPECT_NE(plain.pdb.find("CRYST1   10.000   11.000   12.000  90.00  90.00  90.00 P 1"), std::string::npos);
    EXPECT_NE(plain.pdb.find("HETATM   11  O   HOH B   1       5.000   5.000   5.000  1.00 20.00           O"),
              std::string::npos) << plain.pdb;
    const std::string spread = "ATOM 1 N 'N' . \"GLY\" A\n1 ? 0.000 0.000 0.000 1.00 10.00\n";
    const struct {
        const char* name;
        std::string text;
    } cases[] = {
        {"comments and blank lines", "# made by hand\n\n" + head + "# the atoms\n" + loop + "\n" + plainRows + "#\n"},
        {"quoted values over two lines", head + loop + spread + plainRows.substr(plainRows.find('\n') + 1)},
        {"a text field and a quote inside a word", "data_x\n_struct.title\n;A title\nover lines; 'quoted'\n;\n" +
                                                       head.substr(7) + "_x.note it's\n" + loop + plainRows},
        {"a quote that does not close at a letter", head + "_x.note 'it's here'\n" + loop + plainRows},
        {"upper-case keywords and tags", "DATA_x\n" + head.substr(7) + "LOOP_" + loop.substr(5) + plainRows},
        {"other loops and blocks around", head + "loop_\n_x.a\n_x.b\n1 2\n3 4\n" + loop + plainRows +
                                              "data_second\n" + loop + "ATOM 9 N N . ALA A 9 ? 9 9 9 1 1\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Read r = readAs(dir.write("in.cif", c.text));
        ASSERT_TRUE(r.error.empty()) << r.error;
        EXPECT_EQ(r.pdb.substr(r.pdb.find("CRYST1")), plain.pdb.substr(plain.pdb.find("CRYST1")));
    }
}

// pdbx_PDB_model_num makes models, taken by number as MODEL records are.
TEST(Formats, MmcifModelsArePickedByNumber) {
    testutil::ScratchDir dir;
    std::string text = "data_x\nloop_\n";
    for (const char* tag : {"group_PDB", "auth_atom_id", "auth_comp_id", "auth_asym_id", "auth_seq_id", "Cartn_x",
                            "Cartn_y", "Cartn_z", "pdbx_PDB_model_num"})
        text += std::string("_atom_site.") + tag + "\n";
    for (int model : {1, 2}) {
        char rows[512];
        std::snprintf(rows, sizeof rows,
                      "ATOM N GLY A 1 %d.000 0.000 0.000 %d\nATOM CA GLY A 1 %d.458 0.000 0.000 %d\n"
                      "ATOM C GLY A 1 %d.009 1.420 0.000 %d\nATOM O GLY A 1 %d.251 2.390 0.000 %d\n",
                      10 * model, model, 10 * model + 1, model, 10 * model + 2, model, 10 * model + 1, model);
        text += rows;
    }
    const std::string path = dir.write("two.cif", text);
    for (int model : {0, 1, 2}) {
        const Read r = readAs(path, false, model);
        ASSERT_TRUE(r.error.empty()) << r.error;
        EXPECT_NE(r.pdb.find(model == 2 ? "  N   GLY A   1      20.000" : "  N   GLY A   1      10.000"), std::string::npos)
            << model << "\n" << r.pdb;
    }
    const Read r = readAs(path, false, 3);
    EXPECT_EQ(r.error, "No model 3 in " + path + " (it has 2 models)");
}

// What cannot be read is refused as bad input (status 3) with the place and the
// reason; nothing is half read.
TEST(Formats, RefusesWhatCannotBeRead) {
    testutil::ScratchDir dir;
    const std::string loop = "data_x\nloop_\n_atom_site.group_PDB\n_atom_site.label_atom_id\n"
                             "_atom_site.label_comp_id\n_atom_site.auth_asym_id\n_atom_site.auth_seq_id\n"
                             "_atom_site.Cartn_x\n_atom_site.Cartn_y\n_atom_site.Cartn_z\n";
    const std::string atom = "ATOM N GLY A 1 0.000 0.000 0.000\n";
    const std::string pdbText = testutil::readFile(entryPath("complex.pdb"));
    std::string damaged = gzipped(pdbText);
    damaged[damaged.size() / 2] = static_cast<char>(damaged[damaged.size() / 2] ^ 0x55);
    const struct {
        const char* name;
        const char* file;
        std::string text;
        std::string error;  // after "Line N of PATH: " or the file's name
    } cases[] = {
        {"unclosed quote", "a.cif", loop + "ATOM 'N GLY A 1 0 0 0\n", "Line 11 of @: the value quoted in column 6 is not closed"},
        {"unclosed text field", "a.cif", loop + atom + "_x.y\n;open\n", "Line 13 of @: the text field opened here is not closed"},
        {"row cut short", "a.cif", loop + "ATOM N GLY A 1 0.000 0.000\n", "Line 11 of @: the loop of _atom_site ends inside a row (7 of its 8 values)"},
        {"value without a tag", "a.cif", "data_x\n_x.y 1 2\n", "Line 2 of @: the value '2' has no tag before it"},
        {"tag without a value", "a.cif", "data_x\n_x.y\n_x.z 1\n", "Line 2 of @: the tag _x.y has no value"},
        {"save frame", "a.cif", "data_x\nsave_frame\n", "Line 2 of @: 'save_frame' has no place in a structure file"},
        {"no coordinates", "a.cif", "data_x\nloop_\n_atom_site.label_atom_id\nN\n", "Line 2 of @: the _atom_site loop has no Cartn_x, Cartn_y or Cartn_z"},
        {"two-character chain", "a.cif", loop + "ATOM N GLY AB 1 0 0 0\n", "Line 11 of @: chain 'AB' is longer than the 1 character a PDB record holds"},
        {"five-character residue", "a.cif", loop + "ATOM N GLYXY A 1 0 0 0\n", "Line 11 of @: residue name 'GLYXY' is longer than the 3 characters a PDB record holds"},
        {"residue number past four columns", "a.cif", loop + "ATOM N GLY A 12345 0 0 0\n", "Line 11 of @: residue number '12345' is not a number of at most four columns"},
        {"no residue number", "a.cif", loop + "ATOM N GLY A ? 0 0 0\n", "Line 11 of @: the atom has no residue number"},
        {"coordinate past the columns", "a.cif", loop + "ATOM N GLY A 1 12345.5 0 0\n", "Line 11 of @: coordinate '12345.5' is not a number that fits the PDB columns"},
        {"coordinate not a number", "a.cif", loop + "ATOM N GLY A 1 x 0 0\n", "Line 11 of @: coordinate 'x' is not a number"},
        {"unknown group", "a.cif", loop + "ANISOU N GLY A 1 0 0 0\n", "Line 11 of @: group_PDB 'ANISOU' is neither ATOM nor HETATM"},
        {"NUL byte", "a.cif", loop + std::string("ATOM N GLY A 1 0 0\0 0\n", 22), "Line 11 of @: holds a NUL byte"},
        {"named mmCIF, holds PDB", "p.cif", pdbText, "Input file @ is named as mmCIF but does not open with a data_ block"},
        {"gzip cut short", "a.pdb.gz", gzipped(pdbText).substr(0, 3000), "Cannot read input file @: the gzip data ends early after line "},
        {"gzip damaged", "a.pdb.gz", damaged, "Cannot read input file @: damaged gzip data after line "},
        {"gzip with bytes after it", "a.pdb.gz", gzipped(pdbText) + "trailing", "Cannot read input file @: damaged gzip data after line 1522 (incorrect header check)"},
        {"bzip2", "a.pdb.bz2", "BZh91AY&SY", "Cannot read input file @: it is compressed with bzip2; protmin reads plain or gzip-compressed files"},
        {"zip", "a.zip", "PK\x03\x04rest", "Cannot read input file @: it is compressed with zip"},
        {"no file", "", "", "Cannot read input file @"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = *c.file != 0 ? dir.write(c.file, c.text) : (dir.path() / "missing.cif").string();
        std::string error = c.error;
        error.replace(error.find('@'), 1, path);
        const Read r = readAs(path);
        EXPECT_EQ(r.kind, ErrorKind::BadInput) << r.error;
        EXPECT_EQ(r.error.substr(0, error.size()), error);
    }
}

// The option form end to end: a gzipped mmCIF in, its default output name
// without either suffix, and a damaged file's status and message.
TEST(Formats, TheOptionFormReadsCompressedMmcif) {
    testutil::ScratchDir dir;
    const std::string cif = dir.write("entry.cif.gz", testutil::readFile(entryPath("complex.cif.gz")));
    const std::vector<std::string> env = {"PROTMIN_DATA=" + testutil::dataDir()};
    testutil::RunResult r = testutil::runProtmin({"-q", "-n", "0", cif}, dir.path(), env);
    EXPECT_EQ(r.status, 0) << r.output << r.errors;
    const std::string out = testutil::readFile((dir.path() / "entry_min.pdb").string());
    EXPECT_TRUE(out.starts_with("HEADER    TEST ENTRY")) << out.substr(0, 200);
    EXPECT_NE(out.find("\nCRYST1   50.840"), std::string::npos);

    const std::string broken = dir.write("broken.cif.gz", testutil::readFile(entryPath("complex.cif.gz")).substr(0, 500));
    r = testutil::runProtmin({"-q", "-n", "0", broken}, dir.path(), env);
    EXPECT_EQ(r.status, 3);
    EXPECT_TRUE(r.errors.starts_with("protmin: Cannot read input file " + broken + ": the gzip data ends early"))
        << r.errors;
}

}  // namespace
