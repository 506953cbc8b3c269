// The residue templates: each amino acid's bonds beyond the backbone, ring and chi
// counts, and whether the library has its terminal forms.
#include "protmin/data/templates.h"

namespace protmin {

namespace {

// Bond order matters: edge lists keep it, and the searches and the atom order of
// every term follow the edge lists.
constexpr TemplateBond kBackbone[] = {{"N", "H"},   {"N", "H1"}, {"N", "H2"}, {"N", "H3"},
                                  {"N", "CA"},  {"CA", "C"}, {"C", "O"},  {"C", "OXT"}};

// Side-chain lists begin at CA, and templateBonds puts the kBackbone bonds in front of them.
// Alanine's methyl CB carries HB1 to HB3.
constexpr TemplateBond kALA[] = {{"CA", "HA"}, {"CA", "CB"}, {"CB", "HB1"}, {"CB", "HB2"}, {"CB", "HB3"}};
// NE, NH1 and NH2 all bond to CZ, and each nitrogen's hydrogens follow it directly.
constexpr TemplateBond kARG[] = {{"CA", "HA"},    {"CA", "CB"},    {"CB", "HB2"},   {"CB", "HB3"},
                             {"CB", "CG"},    {"CG", "HG2"},   {"CG", "HG3"},   {"CG", "CD"},
                             {"CD", "HD2"},   {"CD", "HD3"},   {"CD", "NE"},    {"NE", "HE"},
                             {"NE", "CZ"},    {"CZ", "NH1"},   {"NH1", "HH11"}, {"NH1", "HH12"},
                             {"CZ", "NH2"},   {"NH2", "HH21"}, {"NH2", "HH22"}};
// The amide nitrogen ND2 carries two hydrogens; OD1 carries none.
constexpr TemplateBond kASN[] = {{"CA", "HA"}, {"CA", "CB"},  {"CB", "HB2"},   {"CB", "HB3"},  {"CB", "CG"},
                             {"CG", "OD1"}, {"CG", "ND2"}, {"ND2", "HD21"}, {"ND2", "HD22"}};
constexpr TemplateBond kASP[] = {{"CA", "HA"}, {"CA", "CB"},  {"CB", "HB2"}, {"CB", "HB3"},
                             {"CB", "CG"}, {"CG", "OD1"}, {"CG", "OD2"}};
// ASP's list with OD2–HD2 appended, so the shared bonds keep ASP's order.
constexpr TemplateBond kASH[] = {{"CA", "HA"}, {"CA", "CB"},  {"CB", "HB2"}, {"CB", "HB3"},
                             {"CB", "CG"}, {"CG", "OD1"}, {"CG", "OD2"}, {"OD2", "HD2"}};
// Two hydrogen names, HG and HSG, are listed on SG; CYX and CYM use this same list.
constexpr TemplateBond kCYS[] = {{"CA", "HA"}, {"CA", "CB"}, {"CB", "HB2"}, {"CB", "HB3"},
                             {"CB", "SG"}, {"SG", "HG"}, {"SG", "HSG"}};
constexpr TemplateBond kGLN[] = {{"CA", "HA"},  {"CA", "CB"},  {"CB", "HB2"},   {"CB", "HB3"},
                             {"CB", "CG"},  {"CG", "HG2"}, {"CG", "HG3"},   {"CG", "CD"},
                             {"CD", "OE1"}, {"CD", "NE2"}, {"NE2", "HE21"}, {"NE2", "HE22"}};
constexpr TemplateBond kGLU[] = {{"CA", "HA"},  {"CA", "CB"},  {"CB", "HB2"}, {"CB", "HB3"}, {"CB", "CG"},
                             {"CG", "HG2"}, {"CG", "HG3"}, {"CG", "CD"},  {"CD", "OE1"}, {"CD", "OE2"}};
// GLU's list with OE2–HE2 appended at the end.
constexpr TemplateBond kGLH[] = {{"CA", "HA"},  {"CA", "CB"},  {"CB", "HB2"}, {"CB", "HB3"}, {"CB", "CG"},
                             {"CG", "HG2"}, {"CG", "HG3"}, {"CG", "CD"},  {"CD", "OE1"}, {"CD", "OE2"},
                             {"OE2", "HE2"}};
// Glycine has no CB: CA carries HA2 and HA3 in place of HA.
constexpr TemplateBond kGLY[] = {{"CA", "HA2"}, {"CA", "HA3"}};
// Either ring nitrogen may carry a hydrogen (HID, HIE, HIP); HE2 comes last so
// that a histidine without it is built exactly as before it was listed.
constexpr TemplateBond kHIS[] = {{"CA", "HA"},   {"CA", "CB"},   {"CB", "HB2"},  {"CB", "HB3"}, {"CB", "CG"},
                             {"CG", "ND1"},  {"CG", "CD2"},  {"ND1", "HD1"}, {"ND1", "CE1"},
                             {"CE1", "HE1"}, {"CE1", "NE2"}, {"NE2", "CD2"}, {"CD2", "HD2"},
                             {"NE2", "HE2"}};
// CB branches into CG1, which continues to CD1, and the methyl CG2. Here CB's carbons come before
// its hydrogen HB.
constexpr TemplateBond kILE[] = {{"CA", "HA"},    {"CA", "CB"},    {"CB", "CG1"},   {"CB", "CG2"},
                             {"CB", "HB"},    {"CG1", "HG12"}, {"CG1", "HG13"}, {"CG1", "CD1"},
                             {"CD1", "HD11"}, {"CD1", "HD12"}, {"CD1", "HD13"}, {"CG2", "HG21"},
                             {"CG2", "HG22"}, {"CG2", "HG23"}};
// CG branches into two methyls, CD1 and CD2, each listed with three hydrogens.
constexpr TemplateBond kLEU[] = {{"CA", "HA"},    {"CA", "CB"},    {"CB", "CG"},    {"CB", "HB2"},
                             {"CB", "HB3"},   {"CG", "CD1"},   {"CG", "CD2"},   {"CG", "HG"},
                             {"CD1", "HD11"}, {"CD1", "HD12"}, {"CD1", "HD13"}, {"CD2", "HD21"},
                             {"CD2", "HD22"}, {"CD2", "HD23"}};
// NZ carries three hydrogens; LYN shares this list.
constexpr TemplateBond kLYS[] = {{"CA", "HA"},  {"CA", "CB"},  {"CB", "CG"},  {"CB", "HB2"}, {"CB", "HB3"},
                             {"CG", "CD"},  {"CG", "HG2"}, {"CG", "HG3"}, {"CD", "HD2"}, {"CD", "HD3"},
                             {"CD", "CE"},  {"CE", "HE2"}, {"CE", "HE3"}, {"CE", "NZ"},  {"NZ", "HZ1"},
                             {"NZ", "HZ2"}, {"NZ", "HZ3"}};
// SD bonds to both CG and CE.
constexpr TemplateBond kMET[] = {{"CA", "HA"},  {"CA", "CB"},  {"CB", "CG"}, {"CB", "HB2"},
                             {"CB", "HB3"}, {"CG", "HG2"}, {"CG", "HG3"}, {"CG", "SD"},
                             {"SD", "CE"},  {"CE", "HE1"}, {"CE", "HE2"}, {"CE", "HE3"}};
// The six-membered ring CG, CD1, CE1, CZ, CE2, CD2 is closed by the CE2–CZ bond.
constexpr TemplateBond kPHE[] = {{"CA", "HA"},   {"CA", "CB"},   {"CB", "CG"},   {"CB", "HB2"},
                             {"CB", "HB3"},  {"CG", "CD1"},  {"CD1", "HD1"}, {"CG", "CD2"},
                             {"CD2", "HD2"}, {"CD1", "CE1"}, {"CD2", "CE2"}, {"CE1", "CZ"},
                             {"CE1", "HE1"}, {"CE2", "CZ"},  {"CE2", "HE2"}, {"CZ", "HZ"}};
// The last bond, CD–N, joins the side chain to the backbone nitrogen and closes the ring.
constexpr TemplateBond kPRO[] = {{"CA", "HA"},  {"CA", "CB"},  {"CB", "HB2"}, {"CB", "HB3"},
                             {"CB", "CG"},  {"CG", "HG2"}, {"CG", "HG3"}, {"CG", "CD"},
                             {"CD", "HD2"}, {"CD", "HD3"}, {"CD", "N"}};
constexpr TemplateBond kSER[] = {{"CA", "HA"},  {"CA", "CB"}, {"CB", "HB2"},
                             {"CB", "HB3"}, {"CB", "OG"}, {"OG", "HG"}};
// The OG1 hydroxyl and the CG2 methyl both branch from CB.
constexpr TemplateBond kTHR[] = {{"CA", "HA"},    {"CA", "CB"},    {"CB", "OG1"},
                             {"CB", "CG2"},   {"CB", "HB"},    {"OG1", "HG1"},
                             {"CG2", "HG21"}, {"CG2", "HG22"}, {"CG2", "HG23"}};
// A five-membered ring (CG, CD1, NE1, CE2, CD2) shares the CD2–CE2 bond with a six-membered one
// (CD2, CE2, CZ2, CH2, CZ3, CE3).
constexpr TemplateBond kTRP[] = {{"CA", "HA"},    {"CA", "CB"},    {"CB", "HB2"},   {"CB", "HB3"},
                             {"CB", "CG"},    {"CG", "CD1"},   {"CG", "CD2"},   {"CD1", "HD1"},
                             {"CD1", "NE1"},  {"NE1", "HE1"},  {"NE1", "CE2"},  {"CD2", "CE2"},
                             {"CD2", "CE3"},  {"CE2", "CZ2"},  {"CE3", "CZ3"},  {"CE3", "HE3"},
                             {"CZ2", "HZ2"},  {"CZ3", "HZ3"},  {"CZ2", "CH2"},  {"CZ3", "CH2"},
                             {"CH2", "HH2"}};
// The same ring as PHE, but CZ bonds to OH and OH to HH, where PHE has HZ.
constexpr TemplateBond kTYR[] = {{"CA", "HA"},   {"CA", "CB"},   {"CB", "HB2"},  {"CB", "HB3"},
                             {"CB", "CG"},   {"CG", "CD1"},  {"CG", "CD2"},  {"CD1", "HD1"},
                             {"CD1", "CE1"}, {"CE1", "HE1"}, {"CE1", "CZ"},  {"CD2", "HD2"},
                             {"CD2", "CE2"}, {"CE2", "CZ"},  {"CE2", "HE2"}, {"CZ", "OH"},
                             {"OH", "HH"}};
// Each methyl, CG1 and then CG2, is followed directly by its three hydrogens.
constexpr TemplateBond kVAL[] = {{"CA", "HA"},    {"CA", "CB"},    {"CB", "HB"},    {"CB", "CG1"},
                             {"CG1", "HG11"}, {"CG1", "HG12"}, {"CG1", "HG13"}, {"CB", "CG2"},
                             {"CG2", "HG21"}, {"CG2", "HG22"}, {"CG2", "HG23"}};

// Chain-end caps: the acetyl's C and O and the amide's N and H are the backbone's.
constexpr TemplateBond kACE[] = {{"C", "CH3"}, {"CH3", "HH31"}, {"CH3", "HH32"}, {"CH3", "HH33"}};
// The methyl sits on the backbone nitrogen.
constexpr TemplateBond kNME[] = {{"N", "CH3"}, {"CH3", "HH31"}, {"CH3", "HH32"}, {"CH3", "HH33"}};
// No carbon: the nitrogen carries only HN1 and HN2.
constexpr TemplateBond kNH2[] = {{"N", "HN1"}, {"N", "HN2"}};

// First match by exact name wins. Protonation variants share their parent's
// template (a hydrogen the variant lacks is simply absent) or extend it by the
// one hydrogen they add.
constexpr ResidueTemplate kTemplates[] = {
    {"GLY", kGLY, false, 0, true}, {"ARG", kARG, false, 3, true}, {"ASP", kASP, false, 2, true},
    {"ASN", kASN, false, 2, true}, {"ALA", kALA, false, 0, true}, {"CYS", kCYS, false, 1, true},
    {"GLN", kGLN, false, 3, true}, {"GLU", kGLU, false, 3, true}, {"HIS", kHIS, true, 2, true},
    {"HID", kHIS, true, 2, true},  {"ILE", kILE, false, 2, true}, {"LEU", kLEU, false, 2, true},
    {"LYS", kLYS, false, 3, true}, {"MET", kMET, false, 3, true}, {"PHE", kPHE, true, 2, true},
    {"PRO", kPRO, true, 0, true},  {"SER", kSER, false, 1, true}, {"THR", kTHR, false, 1, true},
    {"TRP", kTRP, true, 2, true},  {"TYR", kTYR, true, 2, true},  {"VAL", kVAL, false, 1, true},
    {"HIE", kHIS, true, 2, true},  {"HIP", kHIS, true, 2, true},  {"CYX", kCYS, false, 1, true},
    {"CYM", kCYS, false, 1, false}, {"ASH", kASH, false, 2, false}, {"GLH", kGLH, false, 3, false},
    {"LYN", kLYS, false, 3, false},
    {"ACE", kACE, false, 0, false}, {"NME", kNME, false, 0, false}, {"NH2", kNH2, false, 0, false},
};

}  // namespace

// This is the view other code sees of the backbone bonds that templateBonds puts first.
const std::span<const TemplateBond> kBackboneBonds = kBackbone;

// Names must match exactly, so a lowercase or unknown name gives null.
const ResidueTemplate* findTemplate(const std::string& name) {
    for (const ResidueTemplate& t : kTemplates)
        if (t.name == name) return &t;
    return nullptr;
}

// Every table name counts, the caps ACE, NME and NH2 included.
bool isProteinResidue(const std::string& name) { return findTemplate(name) != nullptr; }

// A fixed name test that does not consult the template table.
bool isCap(const std::string& name) { return name == "ACE" || name == "NME" || name == "NH2"; }

// Of the three caps, only ACE counts as capping the N terminus.
bool capsNTerminus(const std::string& name) { return name == "ACE"; }

// False for unknown names, for CYM, ASH, GLH and LYN, and for the three caps.
bool hasTerminalForms(const std::string& name) {
    const ResidueTemplate* type = findTemplate(name);
    return type != nullptr && type->termini;
}

// Returns backbone bonds then the residue's own, as views into the static tables, valid for the
// whole run. "ALA" gives 8 + 5 = 13 pairs. An unknown name gives an empty list, not the backbone
// alone.
std::vector<std::pair<std::string_view, std::string_view>> templateBonds(const std::string& name) {
    std::vector<std::pair<std::string_view, std::string_view>> bonds;
    const ResidueTemplate* type = findTemplate(name);
    if (type == nullptr) return bonds;
    for (const TemplateBond& b : kBackboneBonds) bonds.emplace_back(b.atom1, b.atom2);
    for (const TemplateBond& b : type->bonds) bonds.emplace_back(b.atom1, b.atom2);
    return bonds;
}

}  // namespace protmin
