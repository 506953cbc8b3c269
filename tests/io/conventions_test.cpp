// Input conventions: names of other conventions give the same structure as the
// library's own names, histidines are typed by their hydrogens, cystines are
// bridged, and what cannot be built is refused with the record named. Energies are
// compared with each other (a renamed file must give the same bits) and with an
// independent evaluation of the same coordinates by another program.
#include "protmin/io/conventions.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "protmin/topology/disulfide.h"
#include "protmin/forcefield/energy.h"
#include "protmin/prepare/pipeline.h"
#include "testutil.h"

using namespace protmin;

namespace {

struct Energies {
    double bond, angle, dihedral, improper, vdw, vdw14, elec, elec14;
    bool operator==(const Energies&) const = default;
};

struct Prepared {
    PreparedStructure p;
    std::string error, output;
    bool ok = false;
    ErrorKind kind = ErrorKind::BadInput;
    Energies energies() {
        pdb& s = p.structure;
        calculateEnergies(s, p.lists, 1.0);
        return {s.bondEnergy, s.angleEnergy, s.dihedralEnergy, s.improperEnergy,
                s.vdwEnergy,  s.vdw14Energy, s.elecEnergy,     s.elec14Energy};
    }
};

std::unique_ptr<Prepared> prepare(const std::string& path) {
    auto r = std::make_unique<Prepared>();
    r->output = testutil::captureStdout(
        [&] { r->ok = testutil::succeeds([&] { prepareStructure(path, testutil::dataDir(), parm, r->p); }, r->error, &r->kind); });
    return r;
}

// A rename: (residue name, terminus 'N'/'C'/'M', atom name) -> new atom name
// (empty keeps it); the residue name may change too.
using Renamer = std::function<std::string(const std::string& res, char terminus, const std::string& atom)>;

// The ATOM lines of a shipped structure with names rewritten; columns 13-16
// follow the format's alignment (four-character names start in column 13).
std::string rewrite(const std::string& file, const Renamer& rename,
                    const std::function<std::string(const std::string&)>& residueName = nullptr) {
    std::istringstream in(testutil::readFile(testutil::structurePath(file)));
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        if (line.rfind("ATOM", 0) == 0) lines.push_back(line);
    const int last = std::stoi(lines.back().substr(22, 4));
    std::string out;
    for (std::string line : lines) {
        const int seq = std::stoi(line.substr(22, 4));
        const char terminus = seq == 1 ? 'N' : seq == last ? 'C' : 'M';
        std::string atom = line.substr(12, 4);
        atom.erase(0, atom.find_first_not_of(' '));
        atom.erase(atom.find_last_not_of(' ') + 1);
        const std::string res = line.substr(17, 3);
        const std::string renamed = rename(res, terminus, atom);
        if (!renamed.empty()) {
            char field[8];
            std::snprintf(field, sizeof field, renamed.size() == 4 ? "%-4s" : " %-3s", renamed.c_str());
            line.replace(12, 4, field);
        }
        if (residueName) line.replace(17, 3, residueName(res));
        out += line + "\n";
    }
    return out;
}

bool isMethylene(const std::string& res, const std::string& group) {
    static const std::map<std::string, std::set<std::string>> groups = {
        {"ARG", {"HB", "HG", "HD"}}, {"ASN", {"HB"}}, {"ASP", {"HB"}}, {"GLN", {"HB", "HG"}},
        {"GLU", {"HB", "HG"}},        {"GLY", {"HA"}}, {"LEU", {"HB"}}, {"LYS", {"HB", "HG", "HD", "HE"}},
        {"MET", {"HB", "HG"}},        {"PHE", {"HB"}}, {"PRO", {"HB", "HG", "HD"}}, {"SER", {"HB"}},
        {"TRP", {"HB"}},              {"TYR", {"HB"}}, {"HIS", {"HB"}}, {"CYS", {"HB"}}};
    const auto it = groups.find(res);
    return it != groups.end() && it->second.count(group) != 0;
}

// The library's names written as CHARMM writes them.
std::string toCharmm(const std::string& res, char terminus, const std::string& atom) {
    if (terminus == 'N' && (atom == "H1" || atom == "H2" || atom == "H3") && res != "PRO")
        return "HT" + atom.substr(1);
    if (terminus == 'C' && atom == "O") return "OT1";
    if (terminus == 'C' && atom == "OXT") return "OT2";
    if (atom == "H") return "HN";
    if (res == "ILE") {
        if (atom == "CD1") return "CD";
        if (atom.rfind("HD1", 0) == 0) return "HD" + atom.substr(3);
        if (atom == "HG12") return "HG11";
        if (atom == "HG13") return "HG12";
    }
    if ((res == "SER" || res == "CYS") && atom == "HG") return "HG1";
    if (atom.size() == 3 && isMethylene(res, atom.substr(0, 2)) && (atom[2] == '2' || atom[2] == '3'))
        return atom.substr(0, 2) + static_cast<char>(atom[2] - 1);
    return {};
}

// The library's names written as PDB version 2 wrote them: hydrogens with a
// trailing digit carry it in front, methylenes numbered 1 and 2.
std::string toPdbV2(const std::string& res, char terminus, const std::string& atom) {
    std::string name = atom;
    if (atom.size() == 3 && isMethylene(res, atom.substr(0, 2)) && (atom[2] == '2' || atom[2] == '3'))
        name = atom.substr(0, 2) + static_cast<char>(atom[2] - 1);
    if (res == "ILE" && (atom == "HG12" || atom == "HG13")) name = std::string("HG1") + static_cast<char>(atom[3] - 1);
    (void)terminus;
    if (name[0] == 'H' && name.size() >= 2 && std::isdigit(static_cast<unsigned char>(name.back())))
        return name.back() + name.substr(0, name.size() - 1);
    return name == atom ? std::string() : name;
}

TEST(Conventions, OtherNamingConventionsGiveTheSameStructure) {
    const std::unique_ptr<Prepared> reference = prepare(testutil::structurePath("trpcage.pdb"));
    ASSERT_TRUE(reference->ok) << reference->error;
    const Energies expected = reference->energies();
    const struct {
        const char* name;
        Renamer rename;
    } conventions[] = {{"CHARMM", toCharmm}, {"PDB version 2", toPdbV2}};
    for (const auto& c : conventions) {
        SCOPED_TRACE(c.name);
        testutil::ScratchDir dir;
        const std::string text = rewrite("trpcage.pdb", c.rename);
        ASSERT_NE(text, rewrite("trpcage.pdb", [](auto&&...) { return std::string(); }));
        const std::unique_ptr<Prepared> renamed = prepare(dir.write("in.pdb", text));
        ASSERT_TRUE(renamed->ok) << renamed->error;
        EXPECT_EQ(renamed->output, reference->output);  // no warning, no note
        EXPECT_TRUE(renamed->energies() == expected);
        EXPECT_EQ(renamed->p.lists.nonbonds.size(), reference->p.lists.nonbonds.size());
        // Written back under the names as read.
        std::string written;
        for (const pdbRecord& r : renamed->p.structure.atoms) written += r.line().substr(0, 26) + "\n";
        std::string read;
        std::istringstream in(text);
        for (std::string line; std::getline(in, line);) read += line.substr(0, 26) + "\n";
        EXPECT_EQ(written, read);
    }
}

// HIS is typed by the hydrogens it carries, CHARMM's histidine names mean the
// same, and the variant gets its own charges and a full side chain.
TEST(Conventions, HistidinesAreTypedByTheirHydrogens) {
    for (const char* variant : {"HIE", "HIP"}) {
        SCOPED_TRACE(variant);
        const std::string file = std::string("ubiquitin_") + (variant[2] == 'E' ? "hie" : "hip") + ".pdb";
        const std::unique_ptr<Prepared> named = prepare(testutil::structurePath(file));
        ASSERT_TRUE(named->ok) << named->error;
        const Energies expected = named->energies();
        const std::string charmm = variant[2] == 'E' ? "HSE" : "HSP";
        for (const std::string& as : {std::string("HIS"), charmm}) {
            SCOPED_TRACE(as);
            testutil::ScratchDir dir;
            const std::string text = rewrite(file, [](auto&&...) { return std::string(); },
                                             [&](const std::string& res) { return res == variant ? as : res; });
            const std::unique_ptr<Prepared> typed = prepare(dir.write("in.pdb", text));
            ASSERT_TRUE(typed->ok) << typed->error;
            EXPECT_TRUE(typed->energies() == expected);
        }
        // The ring is bonded: HE2 on NE2 and the torsions of the ring exist.
        const pdb& s = named->p.structure;
        unsigned he2 = 0, ne2 = 0;
        for (const pdbRecord& r : s.atoms)
            if (r.resSeq == 68 && (r.getAtomName() == "HE2" || r.getAtomName() == "NE2"))
                (r.getAtomName() == "HE2" ? he2 : ne2) = r.serial;
        ASSERT_NE(he2, 0u);
        bool bonded = false;
        for (const Bond& b : named->p.lists.bonds)
            bonded = bonded || (b.atom1 == std::min(he2, ne2) && b.atom2 == std::max(he2, ne2)) ||
                     (b.atom2 == std::min(he2, ne2) && b.atom1 == std::max(he2, ne2));
        EXPECT_TRUE(bonded);
        EXPECT_EQ(s.atoms[he2 - 1].atomType, "H");
    }
}

// Figures of an independent evaluation of the same coordinates with the same
// force field (GROMACS 2022 double precision, amber94, no cut-off, Coulomb
// constant 332; tools/amber_oracle.py), kcal/mol. The report prints four
// significant digits; these hold protmin to a part in 1e5 or better.
TEST(Conventions, VariantsAndDisulfidesMatchAnIndependentEvaluation) {
    const struct {
        const char* file;
        Energies independent;
    } cases[] = {
        {"bpti.pdb", {183.7104, 417.7394, 327.5299, 32.9775, -411.0127, 199.4313, -3430.2967, 1798.0657}},
        {"ubiquitin_hie.pdb", {131.1799, 276.5664, 417.1453, 11.7345, -478.2927, 373.6512, -5599.9715, 3084.7303}},
        {"ubiquitin_hip.pdb", {131.0597, 278.2567, 417.1516, 11.7348, -478.3728, 373.6137, -5492.1984, 3114.9841}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const std::unique_ptr<Prepared> r = prepare(testutil::structurePath(c.file));
        ASSERT_TRUE(r->ok) << r->error;
        EXPECT_EQ(r->output.find("WARNING"), std::string::npos) << r->output;
        const Energies e = r->energies();
        const Energies& x = c.independent;
        const auto near = [](double a, double b) { return std::fabs(a - b) <= 1e-5 * std::fabs(b) + 1e-4; };
        EXPECT_TRUE(near(e.bond, x.bond)) << e.bond;
        EXPECT_TRUE(near(e.angle, x.angle)) << e.angle;
        EXPECT_TRUE(near(e.dihedral, x.dihedral)) << e.dihedral;
        EXPECT_TRUE(near(e.improper, x.improper)) << e.improper;
        EXPECT_TRUE(near(e.vdw, x.vdw)) << e.vdw;
        EXPECT_TRUE(near(e.vdw14, x.vdw14)) << e.vdw14;
        EXPECT_TRUE(near(e.elec, x.elec)) << e.elec;
        EXPECT_TRUE(near(e.elec14, x.elec14)) << e.elec14;
    }
}

// GROMACS writes the carboxylate oxygen it calls OC1 where the input had OXT, and
// its improper about C takes the two in that order. A C terminus written in its
// names must give the independent figure (the case above) exactly as the
// library's names do; read the other way round the improper moves (up to
// 0.03 kcal/mol on these chains).
TEST(Conventions, GromacsCarboxylateNamesMatchTheIndependentEvaluation) {
    const struct {
        const char* file;
        double improper;  // tools/amber_oracle.py, kcal/mol
    } cases[] = {{"trpcage.pdb", 0.766418}, {"bpti.pdb", 32.977538}, {"ubiquitin_hie.pdb", 11.7345}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const std::unique_ptr<Prepared> reference = prepare(testutil::structurePath(c.file));
        ASSERT_TRUE(reference->ok) << reference->error;
        const Energies expected = reference->energies();
        EXPECT_NEAR(expected.improper, c.improper, 1e-5 * c.improper + 1e-5);
        testutil::ScratchDir dir;
        const std::unique_ptr<Prepared> gromacs = prepare(dir.write(
            "in.pdb", rewrite(c.file, [](const std::string&, char terminus, const std::string& atom) {
                return terminus != 'C' ? std::string() : atom == "OXT" ? "OC1" : atom == "O" ? "OC2" : std::string();
            })));
        ASSERT_TRUE(gromacs->ok) << gromacs->error;
        EXPECT_TRUE(gromacs->energies() == expected) << gromacs->energies().improper;
    }
}

// BPTI's three cystines, each with its S-S bond (parm94: 166 kcal/mol/A^2,
// 2.038 A), two C-S-S angles, seven torsions across the bridge whose end atoms
// are 1-4 pairs, and none of those pairs left in the non-bonded list.
TEST(Conventions, DisulfidesAreBridged) {
    const std::unique_ptr<Prepared> r = prepare(testutil::structurePath("bpti.pdb"));
    ASSERT_TRUE(r->ok) << r->error;
    EXPECT_EQ(r->p.notes, (std::vector<std::string>{"Disulfide bond: CYS 5 SG - CYS 55 SG (2.040 A)",
                                                    "Disulfide bond: CYS 14 SG - CYS 38 SG (2.022 A)",
                                                    "Disulfide bond: CYS 30 SG - CYS 51 SG (2.016 A)"}));
    const pdb& s = r->p.structure;
    const TermLists& l = r->p.lists;
    const auto name = [&](unsigned serial) { return s.atoms[serial - 1].getAtomName(); };
    const auto cross = [&](unsigned a, unsigned b) { return s.atoms[a - 1].resSeq != s.atoms[b - 1].resSeq; };

    std::set<std::pair<unsigned, unsigned>> covered;  // pairs the bridge's terms cover
    const auto cover = [&](unsigned a, unsigned b) { covered.insert({std::min(a, b), std::max(a, b)}); };
    double bridgeEnergy = 0.0, expected = 0.0;
    int bonds = 0;
    for (const Bond& b : l.bonds) {
        if (!cross(b.atom1, b.atom2) || name(b.atom1) != "SG") continue;
        ++bonds;
        cover(b.atom1, b.atom2);
        ASSERT_NE(b.param, nullptr);
        EXPECT_DOUBLE_EQ(b.param->kb, 166.0);
        EXPECT_DOUBLE_EQ(b.param->r0, 2.038);
        const pdbRecord &p = s.atoms[b.atom1 - 1], &q = s.atoms[b.atom2 - 1];
        const double d = std::hypot(p.x - q.x, p.y - q.y, p.z - q.z);
        expected += 166.0 * (d - 2.038) * (d - 2.038);
        BondList one{b};
        bridgeEnergy += calculateBondEnergy(const_cast<pdb&>(s), one);
    }
    EXPECT_EQ(bonds, 3);
    EXPECT_NEAR(bridgeEnergy, expected, 1e-12);
    int angles = 0;
    for (const Angle& a : l.angles)
        if (cross(a.atom1, a.atom3) && name(a.atom2) == "SG") {
            ++angles;
            cover(a.atom1, a.atom3);
            ASSERT_NE(a.param, nullptr);
            EXPECT_DOUBLE_EQ(a.param->kTheta, 68.0);
            EXPECT_DOUBLE_EQ(a.param->theta0, 103.7);
        }
    EXPECT_EQ(angles, 6);
    std::set<std::pair<unsigned, unsigned>> ends;
    for (const Dihedral& d : l.dihedrals)
        if (cross(d.atom1, d.atom4) && (name(d.atom2) == "SG" || name(d.atom3) == "SG")) {
            EXPECT_TRUE(d.is14);
            EXPECT_NE(d.param, nullptr);
            ends.insert({std::min(d.atom1, d.atom4), std::max(d.atom1, d.atom4)});
            cover(d.atom1, d.atom4);
        }
    EXPECT_EQ(ends.size(), 21u);
    EXPECT_EQ(covered.size(), 3u + 6u + 21u);
    std::size_t left = 0;
    for (const NonBond& p : l.nonbonds) left += covered.count({std::min(p.atom1, p.atom2), std::max(p.atom1, p.atom2)});
    EXPECT_EQ(left, 0u);
    for (const pdbRecord& a : s.atoms)
        if (a.resName == "CYS") {
            EXPECT_EQ(a.residueName(), "CYX") << a.serial;
        }
}

TEST(Conventions, RunsLeaveOutAndReportWhatTheyCannotBuild) {
    // Hydrogens stripped: one note with their count; side chain atoms removed: the
    // residue is named with them.
    std::istringstream in(testutil::readFile(testutil::structurePath("trpcage.pdb")));
    std::string heavy, shortened;
    unsigned serial = 0, hydrogens = 0, kept = 0;
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("ATOM", 0) != 0) continue;
        const std::string atom = line.substr(12, 4);
        const char first = atom[atom.find_first_not_of(' ')];
        if (first == 'H' || std::isdigit(static_cast<unsigned char>(first))) {
            ++hydrogens;
        } else {
            char number[6];
            std::snprintf(number, sizeof number, "%5u", ++serial);
            heavy += line.substr(0, 6) + number + line.substr(11) + "\n";
        }
        const bool dropped = line.substr(22, 4) == "   8" && (atom == " CE " || atom == " NZ ");
        if (!dropped) {
            char number[6];
            std::snprintf(number, sizeof number, "%5u", ++kept);
            shortened += line.substr(0, 6) + number + line.substr(11) + "\n";
        }
    }
    testutil::ScratchDir dir;
    const std::unique_ptr<Prepared> bare = prepare(dir.write("heavy.pdb", heavy));
    ASSERT_TRUE(bare->ok) << bare->error;
    EXPECT_EQ(bare->p.notes, std::vector<std::string>{"No hydrogens: all " + std::to_string(hydrogens) +
                                                      " of the residue library's hydrogens are absent; the "
                                                      "energy covers only the atoms present"});
    const std::unique_ptr<Prepared> cut = prepare(dir.write("cut.pdb", shortened));
    ASSERT_TRUE(cut->ok) << cut->error;
    EXPECT_EQ(cut->p.notes, std::vector<std::string>{"Missing heavy atoms in LYS 8: CE NZ"});
}

// Edits of one residue that stop the run, each with the records it names.
TEST(Conventions, WhatCannotBeBuiltIsRefused) {
    const struct {
        const char* what;
        Renamer rename;
        std::function<std::string(const std::string&)> residue;
        std::string message;
    } cases[] = {
        {"an N-terminal-only variant at the C terminus",
         [](auto&&...) { return std::string(); },
         [](const std::string& res) { return res == "SER" ? std::string("ASH") : res; },
         "Residue ASH 20 (record 293) cannot be the chain's last residue: the residue library has no C-terminal form of ASH"},
        {"an unknown hydrogen",
         [](const std::string& res, char, const std::string& atom) {
             return res == "TRP" && atom == "HZ2" ? std::string("HZ9") : std::string();
         },
         nullptr, "Atom 114 HZ9 of residue TRP 6 (record 114) is not an atom of TRP in the residue library ("},
        {"two atoms under one name",
         [](const std::string& res, char, const std::string& atom) {
             return res == "TRP" && atom == "HZ2" ? std::string("HZ3") : std::string();
         },
         nullptr, "Residue TRP 6 has two atoms named HZ3 (records 114 and 115)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        testutil::ScratchDir dir;
        const std::unique_ptr<Prepared> r = prepare(dir.write("in.pdb", rewrite("trpcage.pdb", c.rename, c.residue)));
        EXPECT_FALSE(r->ok);
        EXPECT_EQ(r->kind, ErrorKind::BadInput);
        EXPECT_EQ(r->error.substr(0, c.message.size()), c.message) << r->error;
    }
}

// The name table is data: a damaged row stops the run as a data fault.
TEST(Conventions, DamagedNameTableIsRefused) {
    for (const char* row : {"atom\t*\t*\tHN HX\tH\n", "atom\t*\tM\tHN\tH\n", "residue HSD HID\n", "rename\tA\tB\n"}) {
        SCOPED_TRACE(row);
        testutil::ScratchDir dir;
        dir.write("names.tsv", std::string("# comment\n") + row);
        NameTable table;
        std::string error;
        ErrorKind kind = ErrorKind::BadInput;
        EXPECT_FALSE(testutil::succeeds([&] { table.read((dir.path() / "names.tsv").string()); }, error, &kind));
        EXPECT_EQ(error, "Damaged name table " + (dir.path() / "names.tsv").string() + ", line 2");
        EXPECT_EQ(kind, ErrorKind::DataMissing);
    }
}

TEST(Conventions, CoincidentAtomsAreFoundInLinearTime) {
    pdb s;
    // A 40 x 40 x 40 lattice 1 A apart: no pair closer than the threshold.
    for (int i = 0; i < 64000; ++i) testutil::appendAtom(s, "CA", "ALA", 1, i % 40, (i / 40) % 40, i / 1600);
    EXPECT_EQ(findCoincidentAtoms(s), "");
    testutil::appendAtom(s, "CB", "ALA", 2, 20.1, 20.1, 20.1);  // 0.17 A from a lattice point
    testutil::appendAtom(s, "CG", "ALA", 2, 1e300, -1e300, 0.0);  // absurd, but no overflow
    EXPECT_EQ(findCoincidentAtoms(s),
              "Atoms on top of each other: record 32821 (atom 32821 CA ALA 1) and record 64001 (atom 64001 CB "
              "ALA 2) are 0.173 A apart (less than 0.3 A); remove the duplicate or fix the coordinates");

    // Several close pairs, across cell borders and zero: the earliest record is
    // named, with its earliest close partner, whatever the cells' order.
    pdb t;
    testutil::appendAtom(t, "N", "ALA", 1, 5.0, 5.0, 5.0);
    testutil::appendAtom(t, "CA", "ALA", 1, 5.1, 5.0, 5.0);   // close to record 1, found first
    testutil::appendAtom(t, "C", "ALA", 1, -0.05, 0.0, 0.0);
    testutil::appendAtom(t, "O", "ALA", 1, 4.95, 5.0, 5.0);   // also close to record 1, later
    testutil::appendAtom(t, "CB", "ALA", 1, 0.05, 0.0, 0.0);  // close to record 3, across zero
    const std::string apart = " A apart (less than 0.3 A); remove the duplicate or fix the coordinates";
    EXPECT_EQ(findCoincidentAtoms(t),
              "Atoms on top of each other: record 1 (atom 1 N ALA 1) and record 2 (atom 2 CA ALA 1) are 0.100" + apart);
    t.atoms.erase(t.atoms.begin(), t.atoms.begin() + 2);
    EXPECT_EQ(findCoincidentAtoms(t),
              "Atoms on top of each other: record 1 (atom 3 C ALA 1) and record 3 (atom 5 CB ALA 1) are 0.100" + apart);
}

// A byte-order mark is not part of the first row.
TEST(Conventions, NameTableAfterAByteOrderMark) {
    testutil::ScratchDir dir;
    NameTable table;
    table.read(dir.write("names.tsv", "\xEF\xBB\xBFresidue\tHSD\tHID\n"));
    ASSERT_EQ(table.residues.size(), 1u);
    EXPECT_EQ(table.residues[0].first, "HSD");
}

}  // namespace
