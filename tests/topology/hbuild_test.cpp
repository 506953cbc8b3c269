// Building missing hydrogens and side-chain heavy atoms: the shipped structures
// stripped and rebuilt against their originals, the parameter set's geometry,
// stereochemistry, determinism, and what cannot be built.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "protmin/data/AminoRad.h"
#include "protmin/data/Parameter.h"
#include "protmin/core/geometry.h"
#include "protmin/topology/hbuild.h"
#include "protmin/forcefield/objective.h"
#include "protmin/minimize/optimize.h"
#include "protmin/prepare/pipeline.h"
#include "protmin/topology/residue.h"
#include "testutil.h"

using namespace protmin;

namespace {

struct Data {
    Parameter parameters;
    ResidueLibrary library;
    Data() {
        EXPECT_TRUE(parameters.read((testutil::dataDir() + "/parm94.dat").c_str()));
        library.dir = testutil::dataDir() + "/nAminoRad";
    }
};

// A shipped structure as the run reads it (names translated, histidines typed,
// disulfide cysteines as CYX), one chain.
std::vector<BuildResidue> readStructure(const std::string& file, Data& data) {
    PreparedStructure prepared;
    prepareStructure(testutil::structurePath(file), testutil::dataDir(), data.parameters, prepared);
    std::vector<BuildResidue> residues(prepared.numResidues);
    for (const pdbRecord& r : prepared.structure.atoms) {
        BuildResidue& res = residues[r.resSeq - 1];
        res.name = r.residueName();
        res.terminus = r.resSeq == 1 ? 'N' : (r.resSeq == prepared.numResidues ? 'C' : 'M');
        res.previous = static_cast<int>(r.resSeq) - 2;
        res.atoms.push_back({r.getAtomName(), r.x, r.y, r.z});
    }
    return residues;
}

const LibraryFile* fileOf(const BuildResidue& r, Data& data) {
    bool missing = false;
    std::string error;
    return data.library.load(ResidueLibrary::fileName(r.name, r.terminus), missing, error);
}

const LibraryAtom* libraryAtom(const BuildResidue& r, const std::string& name, Data& data) {
    return fileOf(r, data)->find(r.name, name);
}

bool isHydrogen(const BuildResidue& r, const BuildAtom& a, Data& data) {
    const LibraryAtom* l = libraryAtom(r, a.name, data);
    return l != nullptr && l->element == 1;
}

std::vector<BuildResidue> withoutHydrogens(std::vector<BuildResidue> residues, Data& data) {
    for (BuildResidue& r : residues)
        r.atoms.erase(std::remove_if(r.atoms.begin(), r.atoms.end(),
                                     [&](const BuildAtom& a) { return isHydrogen(r, a, data); }),
                      r.atoms.end());
    return residues;
}

point_3d at(const BuildAtom& a) { return {a.x, a.y, a.z}; }

const BuildAtom* findAtom(const BuildResidue& r, const std::string& name) {
    for (const BuildAtom& a : r.atoms)
        if (a.name == name) return &a;
    return nullptr;
}

// The template partner of a hydrogen.
std::string parentOf(const std::string& res, const std::string& h) {
    for (const auto& [a, b] : templateBonds(res)) {
        if (b == h) return std::string(a);
        if (a == h) return std::string(b);
    }
    return {};
}

double angleDegrees(const point_3d& a, const point_3d& p, const point_3d& b) {
    const point_3d u = a - p, v = b - p;
    return toDegrees(std::acos(std::clamp(dot(u, v) / (length(u) * length(v)), -1.0, 1.0)));
}

// The class a hydrogen is reported under, from its library type and its parent.
std::string classOf(const BuildResidue& r, const std::string& h, Data& data) {
    const LibraryFile* file = fileOf(r, data);
    const std::string type = file->find(r.name, h)->type;
    std::string parent = parentOf(r.name, h);
    if (parent.empty() && (h == "H1" || h == "H2" || h == "H3")) parent = "N";
    const std::string parentType = file->find(r.name, parent)->type;
    if (type == "HO" || type == "HS") return "OH/SH";
    if (type == "HA" || type == "H4" || type == "H5" || parentType == "NA") return "aromatic";
    if (type == "H") {
        if (parentType == "N3") return "NH3+";
        return parent == "N" ? "amide H" : "side-chain sp2 NH";
    }
    if (h.rfind("HA", 0) == 0) return "HA";
    int onParent = 0;
    for (const LibraryAtom& a : file->atoms)
        if (a.element == 1 && parentOf(r.name, a.atom) == parent) ++onParent;
    return onParent == 1 ? "methine" : (onParent == 2 ? "methylene" : "methyl");
}

struct Deviation {
    double sumSquares = 0.0, largest = 0.0;
    int count = 0;
    void add(double d) {
        sumSquares += d * d;
        largest = std::max(largest, d);
        ++count;
    }
    double rmsd() const { return count == 0 ? 0.0 : std::sqrt(sumSquares / count); }
};

const std::set<std::string> kRigid = {"amide H", "HA", "methine", "methylene", "aromatic", "side-chain sp2 NH"};

// Positions of the heavy neighbours of a hydrogen's parent (the preceding C for N).
std::vector<point_3d> heavyNeighbours(const std::vector<BuildResidue>& residues, int index, const std::string& parent) {
    const BuildResidue& r = residues[index];
    std::vector<point_3d> out;
    for (const auto& [a, b] : templateBonds(r.name)) {
        const std::string other = a == parent ? std::string(b) : (b == parent ? std::string(a) : std::string());
        if (other.empty() || other[0] == 'H') continue;
        if (const BuildAtom* x = findAtom(r, other)) out.push_back(at(*x));
    }
    if (parent == "N" && r.terminus != 'N') out.push_back(at(*findAtom(residues[r.previous], "C")));
    return out;
}

struct Bound {
    std::string structure;
    double rigid;      // largest deviation of a rigid hydrogen, A
    bool stereoNames;  // methylene hydrogens named by the stereo convention
};

// The shipped structures stripped of hydrogens and rebuilt (ubiquitin also with its
// histidine as HIE and HIP, whose ring hydrogens then go to NE2, or both). Each has its
// bound on the largest deviation of a rigid hydrogen, from what was measured:
// trpcage's hydrogens sit on ideal local geometry (measured worst 0.16 A);
// ubiquitin's too, but for a few residues whose heavy atoms are strained (ARG 72 HE:
// 0.42 A); bpti's have been relaxed with the structure, amide hydrogens up to 30
// degrees out of the peptide plane (measured worst 0.61 A). An original whose own
// angle to a heavy neighbour differs from the rebuilt one by more than 10 degrees is
// itself distorted (ubiquitin's ARG 72 HG2-CG-HG3 is 86 degrees) and not held to
// the bound; at most 5% may be (measured: none of trpcage, 2.3% of ubiquitin, 3.5% of bpti). A mirror-image or misplaced rule would land 1-2 A
// off. Methylene and NH2 hydrogens are also
// compared with the pair's names swapped, since ubiquitin's names do not follow
// the stereo convention (trpcage's and bpti's do, and are held to it as named).
TEST(HydrogenBuild, StrippedStructuresRebuiltLikeTheOriginals) {
    Data data;
    for (const Bound& bound : {Bound{"trpcage.pdb", 0.2, true}, Bound{"ubiquitin.pdb", 0.45, false},
                              Bound{"ubiquitin_hie.pdb", 0.45, false}, Bound{"ubiquitin_hip.pdb", 0.45, false},
                              Bound{"bpti.pdb", 0.65, true}}) {
        const std::string& file = bound.structure;
        SCOPED_TRACE(file);
        const std::vector<BuildResidue> original = readStructure(file, data);
        const std::vector<BuildResidue> stripped = withoutHydrogens(original, data);
        std::vector<BuiltAtom> built;
        buildHydrogens(stripped, data.parameters, data.library, built);

        std::map<std::string, Deviation> asNamed, paired;
        std::size_t originalHydrogens = 0, distorted = 0, rigid = 0;
        for (const BuildResidue& r : original)
            for (const BuildAtom& a : r.atoms) originalHydrogens += isHydrogen(r, a, data);
        EXPECT_EQ(built.size(), originalHydrogens);

        for (const BuiltAtom& b : built) {
            const BuildResidue& r = original[b.residue];
            const LibraryFile* lib = fileOf(r, data);
            const LibraryAtom& entry = lib->atoms[b.libraryIndex];
            EXPECT_EQ(entry.atom, b.atom.name);
            // The original under the same library position (bpti names H1 "H").
            const BuildAtom* same = nullptr;
            for (const BuildAtom& a : r.atoms)
                if (lib->find(r.name, a.name)->position == entry.position) same = &a;
            ASSERT_NE(same, nullptr) << b.atom.name;
            std::string parent = parentOf(r.name, b.atom.name);
            if (parent.empty()) parent = "N";  // H1, H2, H3
            const point_3d p = at(*findAtom(r, parent));

            // Bond length exactly r0 of the parameter set.
            const BondParameter* bond = nullptr;
            ASSERT_TRUE(data.parameters.getBondParameter(lib->find(r.name, parent)->type, entry.type, bond));
            EXPECT_NEAR(length(at(b.atom) - p), bond->r0, 1e-12) << b.atom.name;

            const std::string cls = classOf(r, b.atom.name, data);
            // Placed at the parameter set's angle to the first heavy neighbour (to
            // both, for a methylene).
            if (cls == "methylene" || cls == "methyl" || cls == "NH3+" || cls == "OH/SH") {
                const std::vector<point_3d> heavy = heavyNeighbours(original, b.residue, parent);
                std::vector<std::string> heavyNames;
                for (const auto& [x, y] : templateBonds(r.name)) {
                    if (x == parent && y[0] != 'H') heavyNames.emplace_back(y);
                    if (y == parent && x[0] != 'H') heavyNames.emplace_back(x);
                }
                for (std::size_t k = 0; k < (cls == "methylene" ? 2u : 1u); ++k) {
                    const AngleParameter* angle = nullptr;
                    ASSERT_TRUE(data.parameters.getAngleParameter(lib->find(r.name, heavyNames[k])->type,
                                                                  lib->find(r.name, parent)->type, entry.type, angle));
                    EXPECT_NEAR(angleDegrees(heavy[k], p, at(b.atom)), angle->theta0, 1e-9) << b.atom.name;
                }
            }
            const double d = length(at(*same) - at(b.atom));
            double best = d;
            if (cls == "methylene" || cls == "side-chain sp2 NH" || cls == "HA")
                for (const BuildAtom& a : r.atoms)
                    if (isHydrogen(r, a, data) && parentOf(r.name, a.name) == parentOf(r.name, b.atom.name))
                        best = std::min(best, length(at(a) - at(b.atom)));
            asNamed[cls].add(d);
            paired[cls].add(best);
            if (kRigid.count(cls) == 0) continue;
            ++rigid;
            bool ideal = true;
            for (const point_3d& x : heavyNeighbours(original, b.residue, parent))
                if (std::abs(angleDegrees(at(*same), p, x) - angleDegrees(at(b.atom), p, x)) > 10.0) ideal = false;
            if (!ideal) {
                ++distorted;
                continue;
            }
            EXPECT_LT(best, bound.rigid) << r.name << " " << b.residue + 1 << " " << b.atom.name;
        }
        EXPECT_LE(distorted, rigid * 5 / 100);
        std::printf("%s: %zu hydrogens rebuilt, %zu rigid originals distorted\n", file.c_str(), built.size(), distorted);
        for (const auto& [cls, dev] : paired) {
            std::printf("  %-18s n=%4d  as named: RMSD %.3f max %.3f   best pairing: RMSD %.3f max %.3f\n", cls.c_str(),
                        dev.count, asNamed[cls].rmsd(), asNamed[cls].largest, dev.rmsd(), dev.largest);
            if (kRigid.count(cls) != 0) {
                EXPECT_LT(dev.rmsd(), 0.3) << cls;
            }
        }
        if (bound.stereoNames) {
            EXPECT_LT(asNamed["methylene"].largest, bound.rigid);
            EXPECT_LT(asNamed["HA"].largest, bound.rigid);
        }

        // Every library hydrogen present now: a second pass builds nothing.
        std::vector<BuildResidue> rebuilt = stripped;
        addBuiltAtoms(rebuilt, built);
        std::vector<BuiltAtom> again;
        buildHydrogens(rebuilt, data.parameters, data.library, again);
        EXPECT_TRUE(again.empty());
    }
}

// Rotatable and planar groups follow the naming conventions: the first hydrogen of
// an amide or guanidinium NH2 cis to the carbonyl oxygen or NE, the first of a
// methyl or NH3+ anti to the reference atom, hydroxyl hydrogens anti (TYR's in the
// ring plane, the acids' syn to the carbonyl oxygen), LYN's two staggered.
TEST(HydrogenBuild, GroupsFollowTheNamingConventions) {
    Data data;
    struct Case {
        std::string residue, hydrogen, a, b, c;  // torsion a-b-c-hydrogen
        double degrees;
    };
    const Case cases[] = {
        {"ASN", "HD21", "OD1", "CG", "ND2", 0.0}, {"ASN", "HD22", "OD1", "CG", "ND2", 180.0},
        {"GLN", "HE21", "OE1", "CD", "NE2", 0.0}, {"ARG", "HH11", "NE", "CZ", "NH1", 0.0},
        {"ARG", "HH21", "NE", "CZ", "NH2", 0.0},  {"ARG", "HH22", "NE", "CZ", "NH2", 180.0},
        {"ALA", "HB1", "N", "CA", "CB", 180.0},   {"ALA", "HB2", "N", "CA", "CB", 300.0},
        {"MET", "H1", "C", "CA", "N", 180.0},     {"LYS", "HZ1", "CD", "CE", "NZ", 180.0},
        {"TYR", "HH", "CE1", "CZ", "OH", 180.0},  {"SER", "HG", "CA", "CB", "OG", 180.0},
        {"THR", "HG1", "CA", "CB", "OG1", 180.0},  {"ASH", "HD2", "CB", "CG", "OD2", 180.0},
        {"GLH", "HE2", "CG", "CD", "OE2", 180.0},  {"LYN", "HZ2", "CD", "CE", "NZ", 300.0},
        {"LYN", "HZ3", "CD", "CE", "NZ", 60.0},
    };
    std::vector<BuildResidue> residues = withoutHydrogens(readStructure("ubiquitin.pdb", data), data);
    // The first ASP, GLU and LYS as their neutral forms.
    for (const auto& [from, to] : {std::pair{"ASP", "ASH"}, std::pair{"GLU", "GLH"}, std::pair{"LYS", "LYN"}})
        std::find_if(residues.begin(), residues.end(), [&](const BuildResidue& r) { return r.name == from; })->name = to;
    std::vector<BuiltAtom> built;
    buildHydrogens(residues, data.parameters, data.library, built);
    addBuiltAtoms(residues, built);
    for (const Case& c : cases) {
        int seen = 0;
        for (const BuildResidue& r : residues) {
            if (r.name != c.residue || findAtom(r, c.hydrogen) == nullptr) continue;
            bool reflected = false;
            const double t = toDegrees(torsion_angle(at(*findAtom(r, c.a)), at(*findAtom(r, c.b)),
                                                     at(*findAtom(r, c.c)), at(*findAtom(r, c.hydrogen)), reflected));
            EXPECT_NEAR(std::remainder(t - c.degrees, 360.0), 0.0, 1e-4) << c.residue << " " << c.hydrogen;
            ++seen;
        }
        EXPECT_GT(seen, 0) << c.residue << " " << c.hydrogen;
    }
}

// The same bits whatever the order of the atoms within residues and however often.
TEST(HydrogenBuild, DeterministicAndIndependentOfAtomOrder) {
    Data data;
    const std::vector<BuildResidue> stripped = withoutHydrogens(readStructure("bpti.pdb", data), data);
    std::vector<BuildResidue> reversed = stripped;
    for (BuildResidue& r : reversed) std::reverse(r.atoms.begin(), r.atoms.end());
    std::vector<BuiltAtom> first, second;
    buildHydrogens(stripped, data.parameters, data.library, first);
    buildHydrogens(reversed, data.parameters, data.library, second);
    ASSERT_EQ(first.size(), second.size());
    for (std::size_t i = 0; i < first.size(); ++i) {
        EXPECT_EQ(first[i].atom.name, second[i].atom.name);
        EXPECT_EQ(first[i].residue, second[i].residue);
        EXPECT_TRUE(first[i].atom.x == second[i].atom.x && first[i].atom.y == second[i].atom.y &&
                    first[i].atom.z == second[i].atom.z)
            << first[i].atom.name;
    }
}


// Residue 6 (LYS) without CE and NZ, residue 10 cut off from residue 9: the
// hydrogens that need them are refused, naming the residue, or listed with what
// they lack while the others are built.
TEST(HydrogenBuild, HydrogensLackingTheirReferenceAtoms) {
    Data data;
    std::vector<BuildResidue> residues = withoutHydrogens(readStructure("ubiquitin.pdb", data), data);
    std::vector<BuiltAtom> complete;
    buildHydrogens(residues, data.parameters, data.library, complete);
    std::string error;
    std::vector<BuildAtom>& lys = residues[5].atoms;
    ASSERT_EQ(residues[5].name, "LYS");
    lys.erase(std::remove_if(lys.begin(), lys.end(), [](const BuildAtom& a) { return a.name == "CE" || a.name == "NZ"; }),
              lys.end());
    residues[9].previous = -1;
    residues[9].label = "GLY A 10";

    std::vector<BuiltAtom> built;
    EXPECT_FALSE(testutil::succeeds([&] { buildHydrogens(residues, data.parameters, data.library, built); }, error));
    EXPECT_EQ(error, "Cannot place hydrogen HD2 of LYS 6: CE is missing");

    std::vector<UnplacedAtom> unplaced;
    buildHydrogens(residues, data.parameters, data.library, built, &unplaced);
    std::vector<std::string> listed;
    for (const UnplacedAtom& u : unplaced) listed.push_back(std::to_string(u.residue + 1) + " " + u.atom + ":" + u.missing);
    EXPECT_EQ(listed, (std::vector<std::string>{"6 HD2:CE", "6 HD3:CE", "6 HE2:CE", "6 HE3:CE", "6 HZ1:NZ", "6 HZ2:NZ",
                                                "6 HZ3:NZ", "10 H:C of the preceding residue"}));
    EXPECT_EQ(built.size() + unplaced.size(), complete.size());

    residues[9].atoms.clear();  // only the label names it now
    residues[9].previous = 8;
    EXPECT_FALSE(testutil::succeeds([&] { buildHydrogens(residues, data.parameters, data.library, built); }, error));
    EXPECT_EQ(error, "Cannot place hydrogen HD2 of LYS 6: CE is missing");
    residues[5] = readStructure("ubiquitin.pdb", data)[5];
    EXPECT_FALSE(testutil::succeeds([&] { buildHydrogens(residues, data.parameters, data.library, built); }, error));
    EXPECT_EQ(error, "Cannot place hydrogen H of GLY A 10: N is missing");
}

// One hydrogen of a rotatable group present (under an alias, for the N terminus):
// the others are built staggered from it, 120 degrees apart about the bond, and it
// is not built again.
TEST(HydrogenBuild, PresentHydrogenSetsItsGroupsRotation) {
    Data data;
    const std::vector<BuildResidue> original = readStructure("ubiquitin.pdb", data);
    struct Case {
        int residue;
        std::string kept, keptAs, reference, axis1, axis2;
        std::vector<std::string> built;
    };
    const Case cases[] = {
        {0, "H1", "H", "C", "CA", "N", {"H2", "H3"}},          // MET 1, N terminus
        {27, "HB1", "HB1", "N", "CA", "CB", {"HB2", "HB3"}},   // ALA 28
        {5, "HZ2", "HZ2", "CD", "CE", "NZ", {"HZ1", "HZ3"}},   // LYS 6
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kept);
        std::vector<BuildResidue> residues = withoutHydrogens(original, data);
        const BuildAtom* kept = findAtom(original[c.residue], c.kept);
        ASSERT_NE(kept, nullptr);
        residues[c.residue].atoms.push_back({c.keptAs, kept->x, kept->y, kept->z});
        std::vector<BuiltAtom> built;
        buildHydrogens(residues, data.parameters, data.library, built);
        const BuildResidue& r = residues[c.residue];
        const auto torsionOf = [&](const point_3d& h) {
            bool reflected = false;
            return toDegrees(torsion_angle(at(*findAtom(r, c.reference)), at(*findAtom(r, c.axis1)),
                                           at(*findAtom(r, c.axis2)), h, reflected));
        };
        const double start = torsionOf(at(*kept));
        std::vector<std::string> names;
        std::vector<double> turns;
        for (const BuiltAtom& b : built)
            if (b.residue == c.residue && std::find(c.built.begin(), c.built.end(), b.atom.name) != c.built.end()) {
                names.push_back(b.atom.name);
                turns.push_back(std::fmod(torsionOf(at(b.atom)) - start + 720.0, 360.0));
            }
        ASSERT_EQ(names, c.built);
        std::sort(turns.begin(), turns.end());
        EXPECT_NEAR(turns[0], 120.0, 1e-6);
        EXPECT_NEAR(turns[1], 240.0, 1e-6);
        for (const BuiltAtom& b : built) EXPECT_FALSE(b.residue == c.residue && b.atom.name == c.kept);
    }
}

// The sign of (a - p) x (b - p) . (c - p): which side of a stereocentre c is on.
double handedness(const BuildResidue& r, const char* p, const char* a, const char* b, const char* c) {
    const point_3d centre = at(*findAtom(r, p));
    return dot(cross(at(*findAtom(r, a)) - centre, at(*findAtom(r, b)) - centre), at(*findAtom(r, c)) - centre);
}

// Every side chain (and the C-terminal OXT) of the shipped structures deleted and
// rebuilt: every library atom present again, each bonded to its parent at the
// parameter set's r0 and angle, the stereocentres as in the originals, CB where it
// was, no two atoms on top of each other; then the hydrogens build onto them.
TEST(HeavyAtomBuild, SideChainsRebuiltFromTheParameterSetsGeometry) {
    Data data;
    for (const std::string file : {"trpcage.pdb", "bpti.pdb", "ubiquitin.pdb"}) {
        SCOPED_TRACE(file);
        const std::vector<BuildResidue> original = withoutHydrogens(readStructure(file, data), data);
        std::vector<BuildResidue> residues = original;
        for (BuildResidue& r : residues)
            r.atoms.erase(std::remove_if(r.atoms.begin(), r.atoms.end(),
                                         [](const BuildAtom& a) {
                                             return a.name != "N" && a.name != "CA" && a.name != "C" && a.name != "O";
                                         }),
                          r.atoms.end());
        std::vector<BuiltAtom> built;
        buildHeavyAtoms(residues, data.parameters, data.library, built);
        std::size_t removed = 0;
        for (std::size_t i = 0; i < original.size(); ++i) removed += original[i].atoms.size() - residues[i].atoms.size();
        EXPECT_EQ(built.size(), removed);
        addBuiltAtoms(residues, built);

        double worstClosure = 0.0, worstCB = 0.0;
        for (const BuiltAtom& b : built) {
            const BuildResidue& r = residues[b.residue];
            const LibraryFile* lib = fileOf(r, data);
            const point_3d x = at(b.atom);
            // Its template neighbours: one at exactly r0 (the parent), with a
            // neighbour of the parent at exactly theta0; ring closures near r0.
            bool bonded = false, angled = false;
            for (const auto& [a1, a2] : templateBonds(r.name)) {
                const std::string other = a1 == b.atom.name ? std::string(a2) : (a2 == b.atom.name ? std::string(a1) : "");
                const BuildAtom* p = other.empty() ? nullptr : findAtom(r, other);
                if (p == nullptr || lib->find(r.name, other)->element == 1) continue;
                const BondParameter* bond = nullptr;
                ASSERT_TRUE(data.parameters.getBondParameter(lib->find(r.name, other)->type, lib->atoms[b.libraryIndex].type, bond));
                const double d = length(x - at(*p));
                if (std::abs(d - bond->r0) > 1e-9) {
                    worstClosure = std::max(worstClosure, std::abs(d - bond->r0));
                    continue;
                }
                bonded = true;
                for (const auto& [q1, q2] : templateBonds(r.name)) {
                    const std::string q = q1 == other ? std::string(q2) : (q2 == other ? std::string(q1) : "");
                    const BuildAtom* qa = q.empty() || q == b.atom.name ? nullptr : findAtom(r, q);
                    if (qa == nullptr) continue;
                    const AngleParameter* angle = nullptr;
                    if (data.parameters.getAngleParameter(lib->find(r.name, q)->type, lib->find(r.name, other)->type,
                                                          lib->atoms[b.libraryIndex].type, angle) &&
                        std::abs(angleDegrees(at(*qa), at(*p), x) - angle->theta0) < 1e-9)
                        angled = true;
                }
            }
            // In five-membered rings the in-ring angle is the ring's own (hbuild.cpp).
            const bool fiveRing = (r.name == "PRO" && (b.atom.name == "CG" || b.atom.name == "CD")) ||
                                  (r.name.rfind("HI", 0) == 0 && (b.atom.name == "CD2" || b.atom.name == "CE1" ||
                                                                 b.atom.name == "NE2")) ||
                                  (r.name == "TRP" && (b.atom.name == "CD2" || b.atom.name == "NE1" || b.atom.name == "CE2"));
            EXPECT_TRUE(bonded && (angled || fiveRing)) << r.name << " " << b.residue + 1 << " " << b.atom.name;
            // chi1 as the default rotamer puts it, measured by the system's own torsion.
            const std::string gamma = b.atom.name;
            if (r.name != "PRO" && r.name != "ALA" && (gamma == "CG" || gamma == "OG" || gamma == "SG" ||
                                                        gamma == "CG1" || gamma == "OG1")) {
                bool reflected = false;
                EXPECT_NEAR(toDegrees(torsion_angle(at(*findAtom(r, "N")), at(*findAtom(r, "CA")),
                                                    at(*findAtom(r, "CB")), x, reflected)),
                            300.0, 1e-6)
                    << r.name << " " << b.residue + 1;
            }
            if (b.atom.name == "CB")
                worstCB = std::max(worstCB, length(x - at(*findAtom(original[b.residue], "CB"))));
        }
        std::printf("%s: %zu heavy atoms rebuilt; CB at most %.3f A from the original; ring closures at most %.3f A "
                    "from r0\n",
                    file.c_str(), built.size(), worstCB, worstClosure);
        // CB from the parameter set's angles where the originals' spread (measured at
        // most 0.31 A off, PRO 37 of ubiquitin, its ring pulling CB in; mean 0.11);
        // ring closures at most 0.06 A off r0 (HIS). A mirrored CB would be 2.5 A off.
        EXPECT_LT(worstCB, 0.35);
        EXPECT_LT(worstClosure, 0.1);

        for (std::size_t i = 0; i < residues.size(); ++i) {
            const BuildResidue& r = residues[i];
            const BuildResidue& o = original[i];
            SCOPED_TRACE(r.name + " " + std::to_string(i + 1));
            const auto same = [&](const char* p, const char* a, const char* b, const char* c) {
                EXPECT_GT(handedness(r, p, a, b, c) * handedness(o, p, a, b, c), 0.0) << c;
            };
            if (r.name != "GLY") same("CA", "N", "C", "CB");
            if (r.name == "ILE") same("CB", "CA", "CG1", "CG2");
            if (r.name == "THR") same("CB", "CA", "OG1", "CG2");
            if (r.name == "VAL") same("CB", "CA", "CG1", "CG2");
            if (r.name == "LEU") same("CG", "CB", "CD1", "CD2");
        }

        // No two atoms on top of each other.
        std::vector<point_3d> all;
        for (const BuildResidue& r : residues)
            for (const BuildAtom& a : r.atoms) all.push_back(at(a));
        double closest = 1e9;
        for (std::size_t i = 0; i < all.size(); ++i)
            for (std::size_t j = i + 1; j < all.size(); ++j) closest = std::min(closest, length(all[i] - all[j]));
        EXPECT_GT(closest, kCoincidentDistance);

        std::vector<BuiltAtom> again, hydrogens;
        buildHeavyAtoms(residues, data.parameters, data.library, again);
        EXPECT_TRUE(again.empty());
        buildHydrogens(residues, data.parameters, data.library, hydrogens);
    }
}

// A residue that lacks side-chain atoms and a main-chain atom they are placed from
// is refused, naming it; so is OXT without O. Main-chain atoms are never built.
TEST(HeavyAtomBuild, RefusesResiduesWithoutTheirMainChain) {
    Data data;
    std::vector<BuildResidue> residues = withoutHydrogens(readStructure("trpcage.pdb", data), data);
    const auto drop = [&](int index, const std::vector<std::string>& names) {
        std::vector<BuildAtom>& atoms = residues[index].atoms;
        atoms.erase(std::remove_if(atoms.begin(), atoms.end(),
                                   [&](const BuildAtom& a) {
                                       return std::find(names.begin(), names.end(), a.name) != names.end();
                                   }),
                    atoms.end());
    };
    std::vector<BuiltAtom> built;
    std::string error;
    drop(1, {"CA"});  // LEU 2, side chain complete: nothing to build
    buildHeavyAtoms(residues, data.parameters, data.library, built);
    EXPECT_TRUE(built.empty());
    drop(1, {"CD1"});
    EXPECT_FALSE(testutil::succeeds([&] { buildHeavyAtoms(residues, data.parameters, data.library, built); }, error));
    EXPECT_EQ(error, "Cannot rebuild the side chain of LEU 2: main-chain atom CA is missing");

    residues = withoutHydrogens(readStructure("trpcage.pdb", data), data);
    drop(19, {"O", "OXT"});
    EXPECT_FALSE(testutil::succeeds([&] { buildHeavyAtoms(residues, data.parameters, data.library, built); }, error));
    EXPECT_EQ(error, "Cannot rebuild the side chain of SER 20: OXT is placed from C, CA and O, and one is missing");
}


// A chain as PDB ATOM records (library names), serials and residues from 1.
std::string pdbText(const std::vector<BuildResidue>& residues) {
    std::string text;
    int serial = 0;
    for (std::size_t i = 0; i < residues.size(); ++i)
        for (const BuildAtom& a : residues[i].atoms) {
            char line[96];
            const std::string name = a.name.size() == 4 ? a.name : " " + a.name;
            std::snprintf(line, sizeof line, "ATOM  %5d %-4s %3s A%4zu    %8.3f%8.3f%8.3f  1.00  0.00\n", ++serial,
                          name.c_str(), residues[i].name.c_str(), i + 1, a.x, a.y, a.z);
            text += line;
        }
    return text;
}

struct Minimised {
    double initial = 0.0, final = 0.0;
};

Minimised minimise(const std::string& path, int steps, Data& data) {
    PreparedStructure prepared;
    prepareStructure(path, testutil::dataDir(), data.parameters, prepared);
    const ForceFieldObjective objective(prepared.structure, prepared.lists, 1.0);
    std::vector<double> x;
    for (const pdbRecord& r : prepared.structure.atoms) x.insert(x.end(), {r.x, r.y, r.z});
    const EnergyFunction f = [&](const double* at, double* gradient) { return objective.evaluate(at, gradient); };
    Minimised out;
    out.initial = f(x.data(), nullptr);
    MinimizeOptions options;
    options.maxIterations = steps;
    out.final = minimizeLBFGS(f, x, options).energy;
    return out;
}

// The rebuilt structures against the originals under the force field, before and
// after 1000 L-BFGS steps on the whole structure. The rebuilt rotatable hydrogens
// start out of their hydrogen bonds (ubiquitin: 680 kcal/mol above the original)
// and the two settle in nearby minima: measured 0.3%, 0.03% and 1.8% apart after
// 1000 steps (trpcage, bpti, ubiquitin), 0.8%, 0% and 2.2% after 2000.
TEST(HydrogenBuild, RebuiltStructuresMinimiseLikeTheOriginals) {
    Data data;
    testutil::ScratchDir dir;
    const int steps = 1000;
    for (const std::string file : {"trpcage.pdb", "bpti.pdb", "ubiquitin.pdb"}) {
        SCOPED_TRACE(file);
        const std::vector<BuildResidue> original = readStructure(file, data);
        std::vector<BuildResidue> rebuilt = withoutHydrogens(original, data);
        std::vector<BuiltAtom> built;
        buildHydrogens(rebuilt, data.parameters, data.library, built);
        addBuiltAtoms(rebuilt, built);
        const Minimised a = minimise(dir.write("original_" + file, pdbText(original)), steps, data);
        const Minimised b = minimise(dir.write("rebuilt_" + file, pdbText(rebuilt)), steps, data);
        std::printf("%s: original %.1f -> %.1f kcal/mol, rebuilt %.1f -> %.1f kcal/mol (%d L-BFGS steps)\n",
                    file.c_str(), a.initial, a.final, b.initial, b.final, steps);
        EXPECT_LT(std::abs(b.final - a.final), 0.05 * std::abs(a.final));
    }
}

}  // namespace
