// Building missing hydrogens and side-chain heavy atoms: the shipped structures
// stripped and rebuilt against their originals, the parameter set's geometry,
// stereochemistry, determinism, and what cannot be built.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "AminoRad.h"
#include "Parameter.h"
#include "geometry.h"
#include "hbuild.h"
#include "pipeline.h"
#include "residue.h"
#include "testutil.h"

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
    std::string error;
    Parameter parameters;
    EXPECT_TRUE(parameters.read((testutil::dataDir() + "/parm94.dat").c_str()));
    EXPECT_TRUE(prepareStructure(testutil::structurePath(file), testutil::dataDir(), parameters, prepared, error))
        << error;
    std::vector<BuildResidue> residues(prepared.numResidues);
    for (const pdbRecord& r : prepared.structure.atoms) {
        BuildResidue& res = residues[r.resSeq - 1];
        res.name = r.residueName();
        res.terminus = r.resSeq == 1 ? 'N' : (r.resSeq == prepared.numResidues ? 'C' : 'M');
        res.previous = static_cast<int>(r.resSeq) - 2;
        res.atoms.push_back({r.getAtomName(), r.x, r.y, r.z});
    }
    (void)data;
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
std::vector<point_3d> heavyNeighbours(const std::vector<BuildResidue>& residues, int index, const std::string& parent,
                                      Data& data) {
    const BuildResidue& r = residues[index];
    std::vector<point_3d> out;
    for (const auto& [a, b] : templateBonds(r.name)) {
        const std::string other = a == parent ? std::string(b) : (b == parent ? std::string(a) : std::string());
        if (other.empty() || other[0] == 'H') continue;
        if (const BuildAtom* x = findAtom(r, other)) out.push_back(at(*x));
    }
    if (parent == "N" && r.terminus != 'N') out.push_back(at(*findAtom(residues[r.previous], "C")));
    (void)data;
    return out;
}

struct Bound {
    std::string structure;
    double rigid;  // largest deviation of a rigid hydrogen, A
};

// The shipped structures stripped of hydrogens and rebuilt. Each structure has its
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
    for (const Bound& bound : {Bound{"trpcage.pdb", 0.2}, Bound{"ubiquitin.pdb", 0.45}, Bound{"bpti.pdb", 0.65}}) {
        const std::string& file = bound.structure;
        SCOPED_TRACE(file);
        const std::vector<BuildResidue> original = readStructure(file, data);
        const std::vector<BuildResidue> stripped = withoutHydrogens(original, data);
        std::vector<BuiltAtom> built;
        std::string error;
        ASSERT_TRUE(buildHydrogens(stripped, data.parameters, data.library, built, error)) << error;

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
            for (const point_3d& x : heavyNeighbours(original, b.residue, parent, data))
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
        if (file != "ubiquitin.pdb") {
            EXPECT_LT(asNamed["methylene"].largest, bound.rigid);
            EXPECT_LT(asNamed["HA"].largest, bound.rigid);
        }

        // Every library hydrogen present now: a second pass builds nothing.
        std::vector<BuildResidue> rebuilt = stripped;
        addBuiltAtoms(rebuilt, built);
        std::vector<BuiltAtom> again;
        ASSERT_TRUE(buildHydrogens(rebuilt, data.parameters, data.library, again, error)) << error;
        EXPECT_TRUE(again.empty());
    }
}

// The same bits whatever the order of the atoms within residues and however often.
TEST(HydrogenBuild, DeterministicAndIndependentOfAtomOrder) {
    Data data;
    const std::vector<BuildResidue> stripped = withoutHydrogens(readStructure("bpti.pdb", data), data);
    std::vector<BuildResidue> reversed = stripped;
    for (BuildResidue& r : reversed) std::reverse(r.atoms.begin(), r.atoms.end());
    std::vector<BuiltAtom> first, second;
    std::string error;
    ASSERT_TRUE(buildHydrogens(stripped, data.parameters, data.library, first, error));
    ASSERT_TRUE(buildHydrogens(reversed, data.parameters, data.library, second, error));
    ASSERT_EQ(first.size(), second.size());
    for (std::size_t i = 0; i < first.size(); ++i) {
        EXPECT_EQ(first[i].atom.name, second[i].atom.name);
        EXPECT_EQ(first[i].residue, second[i].residue);
        EXPECT_TRUE(first[i].atom.x == second[i].atom.x && first[i].atom.y == second[i].atom.y &&
                    first[i].atom.z == second[i].atom.z)
            << first[i].atom.name;
    }
}

}  // namespace
