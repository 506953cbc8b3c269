// Residue construction: template bonds, name mapping, terminus tags, rings, chi
// slots, apolar flags and the join life cycle.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "protmin/io/pdb.h"
#include "protmin/topology/residue.h"
#include "testutil.h"

using namespace protmin;

namespace {

// One residue for makeStructure: each name in atoms becomes one ATOM record, and all of them share
// the residue's name and number.
struct ResidueDef {
    std::string name;
    std::vector<std::string> atoms;
    unsigned resSeq = 0;  // 0: position in the list, from 1
};

// Builds a structure with serials running from 1 across all residues, so serial k is always
// atoms[k - 1], which nameOf relies on. A nonzero resSeq can repeat or skip numbers. For example,
// {"ALA", {"C", "O"}, 2} given fourth is numbered 2, not 4.
pdb makeStructure(const std::vector<ResidueDef>& residues) {
    pdb s;
    unsigned k = 0;
    for (const ResidueDef& r : residues) {
        ++k;
        for (const std::string& a : r.atoms) {
            pdbRecord rec;
            rec.recordName = "ATOM";
            // The serial is taken before the push, so the first record gets 1, not 0.
            rec.serial = static_cast<unsigned>(s.atoms.size() + 1);
            rec.atomName = a;
            rec.resName = r.name;
            rec.resSeq = r.resSeq != 0 ? r.resSeq : k;
            s.atoms.push_back(rec);
        }
    }
    s.numAtoms = static_cast<unsigned>(s.atoms.size());
    return s;
}

// Serial 0 marks an unset position and prints as "-". Any other serial is looked up through the
// serial-equals-index-plus-one layout that makeStructure produces.
std::string nameOf(const pdb& s, unsigned serial) {
    return serial == 0 ? "-" : s.atoms[serial - 1].getAtomName();
}

// Bonds of a residue's own graph as sorted "A-B" (A < B). Checks that every edge
// has its reverse, so each bond is listed once.
std::vector<std::string> bondNames(const residue& r) {
    // Walks every vertex and its edge list. Each directed edge is counted, but only the direction
    // with the smaller name is kept.
    std::vector<std::string> out;
    std::size_t directed = 0;
    for (const vertex<pdbRecord>* v = r.graph.first; v != nullptr; v = v->next) {
        for (const edge<pdbRecord>* e = v->edges.get(); e != nullptr; e = e->next.get()) {
            ++directed;
            std::string a = v->data.getAtomName(), b = e->target->data.getAtomName();
            if (a < b) out.push_back(a + "-" + b);
        }
    }
    // Fails when an edge has no reverse. It also fails when two atoms with the same name are
    // bonded, since that edge is counted but never listed.
    EXPECT_EQ(directed, 2 * out.size());
    std::sort(out.begin(), out.end());
    return out;
}

// Joins the slot's four serials with spaces, so a slot with nothing set reads "- - - -".
std::string slotNames(const pdb& s, const TorsionSlot& slot) {
    std::string out;
    for (unsigned a : slot) out += (out.empty() ? "" : " ") + nameOf(s, a);
    return out;
}

// Takes its argument by value, so the caller's expected list stays as written.
std::vector<std::string> sorted(std::vector<std::string> v) {
    std::sort(v.begin(), v.end());
    return v;
}

// Each case is a lone residue numbered 1. Atoms unknown to the template, such as 1HB or every
// side-chain atom of "his", stay in the graph with no bonds. An atom read as 2HB is listed as HB2.
TEST(ResidueCreate, TemplateBondsAndNameMapping) {
    struct Case {
        ResidueDef def;
        std::vector<std::string> bonds;
        int numChi;
        std::size_t rings;
    } cases[] = {
        {{"SER", {"N", "CA", "C", "O", "CB", "OG"}}, {"C-CA", "C-O", "CA-N", "CA-CB", "CB-OG"}, 1, 0},
        {{"SER", {"N", "H", "CA", "HA", "C", "O", "CB", "HB2", "HB3", "OG", "HG"}},
         {"C-CA", "C-O", "CA-N", "CA-CB", "CA-HA", "CB-HB2", "CB-HB3", "CB-OG", "H-N", "HG-OG"}, 1, 0},
        // 1HB reads as HB1, which the serine template does not know; 2HB is HB2.
        {{"SER", {"N", "CA", "C", "O", "CB", "1HB", "2HB", "OG"}},
         {"C-CA", "C-O", "CA-N", "CA-CB", "CB-HB2", "CB-OG"}, 1, 0},
        {{"CYS", {"N", "CA", "C", "O", "CB", "SG", "HG", "HSG"}},
         {"C-CA", "C-O", "CA-N", "CA-CB", "CB-SG", "HG-SG", "HSG-SG"}, 1, 0},
        {{"CYS", {"N", "CA", "C", "O", "CB", "SG", "HG"}}, {"C-CA", "C-O", "CA-N", "CA-CB", "CB-SG", "HG-SG"}, 1, 0},
        {{"ALA", {"N", "H", "CA", "HA", "CB", "HB1", "HB2", "HB3", "C", "O"}},
         {"C-CA", "C-O", "CA-N", "CA-CB", "CA-HA", "CB-HB1", "CB-HB2", "CB-HB3", "H-N"}, 0, 0},
        // Protonation variants take their parent's template and their own hydrogen.
        {{"HIE", {"N", "CA", "C", "O", "CB", "CG", "ND1", "CD2", "CE1", "NE2", "HE2"}},
         {"C-CA", "C-O", "CA-N", "CA-CB", "CB-CG", "CD2-CG", "CD2-NE2", "CE1-ND1", "CE1-NE2", "CG-ND1", "HE2-NE2"},
         2, 1},
        {{"ASH", {"N", "CA", "C", "O", "CB", "CG", "OD1", "OD2", "HD2"}},
         {"C-CA", "C-O", "CA-N", "CA-CB", "CB-CG", "CG-OD1", "CG-OD2", "HD2-OD2"}, 2, 0},
        {{"GLH", {"N", "CA", "C", "O", "CB", "CG", "CD", "OE1", "OE2", "HE2"}},
         {"C-CA", "C-O", "CA-N", "CA-CB", "CB-CG", "CD-CG", "CD-OE1", "CD-OE2", "HE2-OE2"}, 3, 0},
        {{"CYX", {"N", "CA", "C", "O", "CB", "SG"}}, {"C-CA", "C-O", "CA-N", "CA-CB", "CB-SG"}, 1, 0},
        {{"HID", {"N", "CA", "C", "O", "CB", "CG", "ND1", "CD2", "CE1", "NE2"}},
         {"C-CA", "C-O", "CA-N", "CA-CB", "CB-CG", "CD2-CG", "CD2-NE2", "CE1-ND1", "CE1-NE2", "CG-ND1"}, 2, 1},
        {{"PRO", {"N", "CA", "C", "O", "CB", "CG", "CD"}},
         {"C-CA", "C-O", "CA-N", "CA-CB", "CB-CG", "CD-CG", "CD-N"}, 0, 1},
        {{"his", {"N", "CA", "C", "O", "CB"}}, {"C-CA", "C-O", "CA-N"}, 0, 0},  // names are case-sensitive
    };
    // Every case must also keep its given residue name and start with the 'L' secondary-structure
    // code.
    for (const Case& c : cases) {
        pdb s = makeStructure({c.def});
        residue r;
        r.create(s, 1);
        EXPECT_EQ(bondNames(r), sorted(c.bonds)) << c.def.name;
        EXPECT_EQ(r.numChi, c.numChi) << c.def.name;
        EXPECT_EQ(r.rings.size(), c.rings) << c.def.name;
        EXPECT_EQ(r.resName, c.def.name);
        EXPECT_EQ(r.ssCode, 'L');
    }
}

// Residue 1 has serials 1-7, residue 2 has 8-12 and residue 3 has 13-17. Each graph holds exactly
// its residue's records, and the first, middle and last residues are tagged N, M and C.
TEST(ResidueCreate, TerminiPositionsAndFirstRunOnly) {
    pdb s = makeStructure({{"GLY", {"N", "H1", "H2", "H3", "CA", "C", "O"}},
                           {"ALA", {"N", "H", "CA", "C", "O"}},
                           {"GLY", {"N", "CA", "C", "O", "OXT"}}});
    const char* tags[] = {"N", "M", "C"};
    const unsigned first[] = {1, 8, 13}, last[] = {7, 12, 17};
    for (unsigned k = 1; k <= 3; ++k) {
        residue r;
        r.create(s, k);
        EXPECT_EQ(r.terminus, tags[k - 1]);
        EXPECT_EQ(r.firstAtom, first[k - 1]);
        EXPECT_EQ(r.lastAtom, last[k - 1]);
        EXPECT_EQ(r.graph.vertexCount, int(last[k - 1] - first[k - 1] + 1));
        if (k == 1) {
            // The three N-terminal hydrogens H1, H2 and H3 each bond to N.
            EXPECT_EQ(bondNames(r), sorted({"C-CA", "C-O", "CA-N", "H1-N", "H2-N", "H3-N"}));
        }
        if (k == 3) {
            // The C-terminal OXT bonds to C, in addition to O.
            EXPECT_EQ(bondNames(r), sorted({"C-CA", "C-O", "CA-N", "C-OXT"}));
        }
    }

    // A lone residue is both first and last, and the N tag wins.
    pdb single = makeStructure({{"ALA", {"N", "CA", "C", "O"}}});
    residue only;
    only.create(single, 1);
    EXPECT_EQ(only.terminus, "N");

    // Records of residue 2 that reappear after residue 3 are not residue 2's.
    pdb broken = makeStructure({{"ALA", {"N", "CA"}}, {"ALA", {"N", "CA", "C"}}, {"ALA", {"N"}},
                                {"ALA", {"C", "O"}, 2}, {"ALA", {"N"}, 4}});
    residue r2;
    r2.create(broken, 2);
    // Only the first contiguous run of residue-2 records counts: serials 3-5. C7 and O8 are left
    // out even though they carry number 2.
    EXPECT_EQ(r2.firstAtom, 3u);
    EXPECT_EQ(r2.lastAtom, 5u);
    EXPECT_EQ(r2.graph.vertexCount, 3);
    EXPECT_EQ(r2.terminus, "M");
}

// Chi slots hold serials. A slot's positions come from the template, and a position whose atom is
// absent stays unset rather than shifting the others along.
TEST(ResidueCreate, ChiSlots) {
    struct Case {
        ResidueDef def;
        int numChi;
        const char *chi1, *chi2, *chi3;
    } cases[] = {
        {{"ILE", {"N", "CA", "C", "O", "CB", "CG1", "CG2", "CD1"}}, 2, "N CA CB CG1", "CA CB CG1 CD1", "- - - -"},
        {{"THR", {"N", "CA", "C", "O", "CB", "OG1", "CG2"}}, 1, "N CA CB OG1", "- - - -", "- - - -"},
        {{"MET", {"N", "CA", "C", "O", "CB", "CG", "SD", "CE"}}, 3, "N CA CB CG", "CA CB CG SD", "CB CG SD CE"},
        {{"ARG", {"N", "CA", "C", "O", "CB", "CG", "CD", "NE", "CZ", "NH1", "NH2"}}, 3, "N CA CB CG",
         "CA CB CG CD", "CB CG CD NE"},
        {{"GLU", {"N", "CA", "C", "O", "CB", "CG", "CD", "OE1", "OE2"}}, 3, "N CA CB CG", "CA CB CG CD",
         "CB CG CD OE1"},
        {{"HIS", {"N", "CA", "C", "O", "CB", "CG", "ND1", "CD2", "CE1", "NE2"}}, 2, "N CA CB CG", "CA CB CG ND1",
         "- - - -"},
        {{"VAL", {"N", "CA", "C", "O", "CB", "CG1", "CG2"}}, 1, "N CA CB CG1", "- - - -", "- - - -"},
        {{"PRO", {"N", "CA", "C", "O", "CB", "CG", "CD"}}, 0, "- - - -", "- - - -", "- - - -"},
        // Side chain cut after CB: optional positions stay unset.
        {{"LYS", {"N", "CA", "C", "O", "CB"}}, 3, "N CA CB -", "CA CB - -", "CB - - -"},
        // No CB: the mandatory position stays unset too.
        {{"SER", {"N", "CA", "C", "O", "OG"}}, 1, "N CA - OG", "- - - -", "- - - -"},
    };
    for (const Case& c : cases) {
        pdb s = makeStructure({c.def});
        residue r;
        r.create(s, 1);
        EXPECT_EQ(r.numChi, c.numChi) << c.def.name;
        EXPECT_EQ(slotNames(s, r.chi1), c.chi1) << c.def.name;
        EXPECT_EQ(slotNames(s, r.chi2), c.chi2) << c.def.name;
        EXPECT_EQ(slotNames(s, r.chi3), c.chi3) << c.def.name;
        // create alone never fills the backbone phi slot.
        EXPECT_EQ(slotNames(s, r.phi), "- - - -");
    }
}

// Converts each ring's serials, stored as int, into atom names while keeping the ring's order.
std::vector<std::vector<std::string>> ringNames(const pdb& s, const residue& r) {
    std::vector<std::vector<std::string>> out;
    for (const auto& ring : r.rings) {
        out.emplace_back();
        for (int a : ring) out.back().push_back(nameOf(s, unsigned(a)));
    }
    return out;
}

TEST(ResidueCreate, RingsOfTheShippedStructures) {
    pdb trp;
    ASSERT_TRUE(trp.read(testutil::structurePath("trpcage.pdb")));
    residue w;
    w.create(trp, 6);
    ASSERT_EQ(w.resName, "TRP");
    // The six-membered ring comes before the five-membered one, and each ring lists its atoms in
    // walk order, starting from a shared atom.
    EXPECT_EQ(ringNames(trp, w), (std::vector<std::vector<std::string>>{
                                     {"CD2", "CE2", "CZ2", "CH2", "CZ3", "CE3"}, {"CG", "CD1", "NE1", "CE2", "CD2"}}));
    // Looks the atom up by residue number and atom name. The order of its edges is checked next.
    const vertex<pdbRecord>* cd2 = w.graph.findVertex(6u, "CD2");
    ASSERT_NE(cd2, nullptr);
    std::vector<std::string> cd2Bonds;
    for (const edge<pdbRecord>* e = cd2->edges.get(); e != nullptr; e = e->next.get())
        cd2Bonds.push_back(e->target->data.getAtomName());
    EXPECT_EQ(cd2Bonds, (std::vector<std::string>{"CG", "CE2", "CE3"}));

    // Every ring residue of ubiquitin: PRO and HIS five, PHE and TYR six.
    pdb ubq;
    ASSERT_TRUE(ubq.read(testutil::structurePath("ubiquitin.pdb")));
    // Every residue number up to the last record's number is tried. All residues except PRO, HIS,
    // PHE and TYR must report no rings, and HIS reports only its single five-membered ring.
    for (unsigned k = 1; k <= ubq.atoms.back().resSeq; ++k) {
        residue r;
        r.create(ubq, k);
        std::vector<std::size_t> sizes;
        for (const auto& ring : r.rings) sizes.push_back(ring.size());
        const std::string& n = r.resName;
        std::vector<std::size_t> expected;
        if (n == "PRO" || n == "HIS") expected = {5};
        if (n == "PHE" || n == "TYR") expected = {6};
        EXPECT_EQ(sizes, expected) << n << k;
    }
}

TEST(ResidueAnnotate, ApolarFlags) {
    pdb s = makeStructure({{"GLY", {"N", "CA", "C", "O", "HA2", "HA3"}},
                           {"PHE", {"N", "CA", "C", "O", "CB", "1HB", "CG", "CD1", "CD2", "CE1", "CE2", "CZ"}},
                           {"MET", {"N", "CA", "C", "O", "CB", "CG", "SD", "CE"}}});
    // A value that is neither 0 nor 1 shows whether setPolar overwrites every atom of the residue.
    for (pdbRecord& r : s.atoms) r.hydrophobic = 7;  // recomputed from scratch
    for (unsigned k = 1; k <= 3; ++k) {
        residue r;
        r.create(s, k);
        // setPolar is called twice so the check also covers repeating it: the second pass must
        // leave the same flags.
        r.setPolar(s);
        r.setPolar(s);
    }
    std::vector<std::string> flagged;
    for (const pdbRecord& r : s.atoms) {
        EXPECT_TRUE(r.hydrophobic == 0 || r.hydrophobic == 1);
        if (r.hydrophobic == 1) flagged.push_back(std::to_string(r.resSeq) + r.getAtomName());
    }
    // Only carbons are flagged, listed in record order. The GLY hydrogens, PHE 1HB and MET SD stay
    // 0, and so do N, O and the carbonyl C.
    EXPECT_EQ(flagged, (std::vector<std::string>{"1CA", "2CA", "2CB", "2CG", "2CD1", "2CD2", "2CE1", "2CE2",
                                                 "2CZ", "3CA", "3CB", "3CG", "3CE"}));
}

TEST(ResidueJoin, JoinRemoveAndDestructionWhileJoined) {
    pdb s = makeStructure({{"ALA", {"N", "CA", "C", "O"}}, {"GLY", {"N", "H", "CA", "C", "O"}}});
    residue a, b;
    a.create(s, 1);
    b.create(s, 2);
    // After the join, a's graph holds a's 4 vertices plus b's 5, so b's atoms can be found through
    // a.
    a.join(b);
    EXPECT_EQ(a.graph.vertexCount, 9);
    EXPECT_NE(a.graph.findVertex(2u, "N"), nullptr);
    // Removing b restores a's own count, and b's graph keeps all four of its own bonds, including
    // H-N.
    a.remove(b);
    EXPECT_EQ(a.graph.vertexCount, 4);
    EXPECT_EQ(bondNames(b), sorted({"C-CA", "C-O", "CA-N", "H-N"}));

    // Either neighbour may go first while joined; the other is left whole.
    for (bool tailFirst : {true, false}) {
        auto head = std::make_unique<residue>();
        auto tail = std::make_unique<residue>();
        head->create(s, 1);
        tail->create(s, 2);
        head->join(*tail);
        if (tailFirst) {
            tail.reset();
            EXPECT_EQ(head->graph.vertexCount, 4);
            EXPECT_EQ(bondNames(*head), sorted({"C-CA", "C-O", "CA-N"}));
        } else {
            head.reset();
            EXPECT_EQ(bondNames(*tail), sorted({"C-CA", "C-O", "CA-N", "H-N"}));
        }
    }
}

TEST(ResidueCreate, ResidueNumberWithoutRecordsStaysEmpty) {
    // The residues are numbered 1 and 3, so number 2 has no records.
    pdb s = makeStructure({{"ALA", {"N", "CA", "C", "O"}}, {"ALA", {"N", "CA", "C", "O"}, 3}});
    residue r1, r2, r3;
    r1.create(s, 1);
    r2.create(s, 2);
    r3.create(s, 3);
    // A residue with no records keeps firstAtom 0 and an empty graph.
    EXPECT_EQ(r2.firstAtom, 0u);
    EXPECT_EQ(r2.graph.vertexCount, 0);
    // Joining through the empty residue adds nothing to r1 and nothing to r2, even though r2 is
    // then joined to r3.
    r1.join(r2);
    r2.join(r3);
    EXPECT_EQ(r1.graph.vertexCount, 4);
    EXPECT_EQ(r2.graph.vertexCount, 0);
    // The empty residue can still be given polar flags and asked for its term lists; neither call
    // fails, and every list comes back empty.
    r2.setPolar(s);
    BondList b;
    AngleList a;
    DihedralList d;
    IDihedralList i;
    NonBondList n;
    r2.getBondedAtomList(b, a, d, i, n, s.numAtoms, 0);
    EXPECT_TRUE(b.empty() && a.empty() && d.empty() && i.empty() && n.empty());
}

}  // namespace
