// Placing missing hydrogens and side-chain heavy atoms from template geometry.
#include "protmin/topology/hbuild.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <optional>
#include <string_view>

#include "protmin/core/error.h"
#include "protmin/core/geometry.h"
#include "protmin/topology/residue.h"

namespace protmin {

namespace {

point_3d unit(const point_3d& v) { return v * (1.0 / length(v)); }
point_3d position(const BuildAtom& a) { return {a.x, a.y, a.z}; }

// Below this a direction is taken as undefined (atoms on top of each other or in line).
constexpr double kDegenerate = 1e-6;

// X bonded to p at distance r, with angle q-p-X = theta and torsion s-q-p-X = phi
// (degrees). Empty when s, q and p are in line.
std::optional<point_3d> placeByTorsion(const point_3d& s, const point_3d& q, const point_3d& p, double r,
                                       double theta, double phi) {
    const point_3d bc = p - q;
    const point_3d normal = cross(q - s, bc);
    if (length(bc) < kDegenerate || length(normal) < kDegenerate) return std::nullopt;
    const point_3d axis = unit(bc), n = unit(normal), m = cross(n, axis);
    const double t = toRadians(theta), f = toRadians(phi);
    return p + axis * (-r * std::cos(t)) + m * (r * std::sin(t) * std::cos(f)) + n * (r * std::sin(t) * std::sin(f));
}

// X bonded to p at distance r making angle thetaA with a and thetaB with b (degrees):
// of the two such points, the one on the `side` (+1 or -1) of (a - p) x (b - p).
// When the angles cannot both be met (they are too wide for the a-p-b angle) the
// out-of-plane part is zero. Empty when a, p and b are in line.
std::optional<point_3d> placeTetrahedral(const point_3d& p, const point_3d& a, const point_3d& b, double r,
                                         double thetaA, double thetaB, double side) {
    const point_3d ua = unit(a - p), ub = unit(b - p);
    const point_3d normal = cross(ua, ub);
    if (length(normal) < kDegenerate) return std::nullopt;
    const double c = dot(ua, ub), ca = std::cos(toRadians(thetaA)), cb = std::cos(toRadians(thetaB));
    const double alpha = (ca - c * cb) / (1.0 - c * c), beta = (cb - c * ca) / (1.0 - c * c);
    const double rest = 1.0 - alpha * alpha - beta * beta - 2.0 * alpha * beta * c;
    const double gamma = side * std::sqrt(std::max(rest, 0.0));
    const point_3d d = ua * alpha + ub * beta + unit(normal) * gamma;
    return p + unit(d) * r;
}

// X bonded to p at distance r opposite the sum of the unit bonds from p to `from`:
// the exterior bisector for two in-plane neighbours, the fourth tetrahedral
// direction for three. Empty when the bonds cancel.
std::optional<point_3d> placeOpposite(const point_3d& p, const std::vector<point_3d>& from, double r) {
    point_3d sum;
    for (const point_3d& f : from) sum = sum + unit(f - p);
    if (length(sum) < kDegenerate) return std::nullopt;
    return p + unit(sum) * -r;
}

// Torsion a-b-c-d, degrees in [0, 360).
double torsionDegrees(const point_3d& a, const point_3d& b, const point_3d& c, const point_3d& d) {
    bool reflected = false;
    return toDegrees(torsion_angle(a, b, c, d, reflected));
}

std::string labelOf(const std::vector<BuildResidue>& residues, int index) {
    const BuildResidue& r = residues[index];
    return r.label.empty() ? r.name + " " + std::to_string(index + 1) : r.label;
}

// One residue against its library file: atom types, the canonical name of every
// atom present (an alias such as H for H1 maps to the first line of its position),
// and the template neighbours of each library atom.
struct ResidueFrame {
    const LibraryFile* file = nullptr;
    std::map<std::string, point_3d> present;      // canonical name -> position
    std::map<std::string, const LibraryAtom*> atom;   // canonical name -> library line
    std::map<std::string, int> line;                  // canonical name -> 0-based library line
    std::map<std::string, std::vector<std::string>> neighbours;  // template order

    // The canonical name of a library name, empty when the file does not list it.
    std::string canonical(const std::string& resName, const std::string& name) const {
        const LibraryAtom* a = file->find(resName, name);
        if (a == nullptr) return {};
        for (const LibraryAtom& first : file->atoms)
            if (first.position == a->position) return first.atom;
        return {};
    }
    bool isHydrogen(const std::string& name) const { return atom.at(name)->element == 1; }
    const std::string& type(const std::string& name) const { return atom.at(name)->type; }
    const point_3d* find(const std::string& name) const {
        const auto it = present.find(name);
        return it == present.end() ? nullptr : &it->second;
    }
};

bool loadFrame(const BuildResidue& residue, ResidueLibrary& library, ResidueFrame& frame, std::string& error) {
    bool missing = false;
    std::string loadError;
    frame.file = library.load(ResidueLibrary::fileName(residue.name, residue.terminus), missing, loadError);
    if (frame.file == nullptr) {
        error = missing ? "Cannot open the residue library file " + ResidueLibrary::fileName(residue.name, residue.terminus) +
                              " of " + residue.name
                        : loadError;
        return false;
    }
    for (std::size_t i = 0; i < frame.file->atoms.size(); ++i) {
        const LibraryAtom& a = frame.file->atoms[i];
        if (frame.atom.count(frame.canonical(residue.name, a.atom)) != 0) continue;  // alias line
        frame.atom[a.atom] = &a;
        frame.line[a.atom] = static_cast<int>(i);
    }
    for (const BuildAtom& a : residue.atoms) {
        const std::string name = frame.canonical(residue.name, a.name);
        if (!name.empty()) frame.present.emplace(name, position(a));
    }
    for (const auto& [first, second] : templateBonds(residue.name)) {
        const std::string a = frame.canonical(residue.name, std::string(first));
        const std::string b = frame.canonical(residue.name, std::string(second));
        if (a.empty() || b.empty()) continue;
        std::vector<std::string>& na = frame.neighbours[a];
        if (std::find(na.begin(), na.end(), b) != na.end()) continue;
        na.push_back(b);
        frame.neighbours[b].push_back(a);
    }
    return true;
}

std::optional<point_3d> findAtom(const BuildResidue& residue, const std::string& name) {
    for (const BuildAtom& a : residue.atoms)
        if (a.name == name) return position(a);
    return std::nullopt;
}

struct Geometry {
    const Parameter& parameters;
    std::string error;

    std::optional<double> bond(const std::string& t1, const std::string& t2) {
        const BondParameter* p = nullptr;
        if (parameters.getBondParameter(t1, t2, p)) return p->r0;
        error = "no bond parameter for atom types " + t1 + "-" + t2;
        return std::nullopt;
    }
    std::optional<double> angle(const std::string& t1, const std::string& t2, const std::string& t3) {
        const AngleParameter* p = nullptr;
        if (parameters.getAngleParameter(t1, t2, t3, p)) return p->theta0;
        error = "no angle parameter for atom types " + t1 + "-" + t2 + "-" + t3;
        return std::nullopt;
    }
};

// The residue whose side chain a protonation variant shares.
std::string_view sideChainOf(const std::string& name) {
    if (name == "HID" || name == "HIE" || name == "HIP") return "HIS";
    if (name == "CYX" || name == "CYM") return "CYS";
    if (name == "ASH") return "ASP";
    if (name == "GLH") return "GLU";
    if (name == "LYN") return "LYS";
    return name;
}

bool isTetrahedral(const std::string& type) { return type == "CT" || type == "N3" || type == "OH" || type == "SH"; }

// Planar NH2 groups: the first hydrogen is cis to this atom (the naming convention).
struct CisReference {
    std::string_view residue, parent, cisTo;
};
constexpr CisReference kPlanarAmines[] = {
    {"ASN", "ND2", "OD1"}, {"GLN", "NE2", "OE1"}, {"ARG", "NH1", "NE"}, {"ARG", "NH2", "NE"}};

// Torsions (degrees) of the hydrogens of a group on a parent with one heavy
// neighbour, relative to the reference atom, in library order.
std::vector<double> groupTorsions(std::size_t count, bool tetrahedral) {
    if (count == 1) return {180.0};
    if (!tetrahedral) return {0.0, 180.0};
    if (count == 2) return {-60.0, 60.0};
    return {180.0, -60.0, 60.0};
}

bool tryBuildHydrogens(const std::vector<BuildResidue>& residues, const Parameter& parameters, ResidueLibrary& library,
                    std::vector<BuiltAtom>& out, std::string& error, std::vector<UnplacedAtom>* unplaced) {
    out.clear();
    if (unplaced != nullptr) unplaced->clear();
    Geometry geometry{parameters, {}};
    for (int index = 0; index < static_cast<int>(residues.size()); ++index) {
        const BuildResidue& residue = residues[index];
        ResidueFrame frame;
        if (!loadFrame(residue, library, frame, error)) return false;
        const auto fail = [&](const std::string& atom, const std::string& what) {
            error = "Cannot place hydrogen " + atom + " of " + labelOf(residues, index) + ": " + what;
            return false;
        };

        // Hydrogens by parent, in library order; parents in the order of their first hydrogen.
        std::vector<std::pair<std::string, std::vector<std::string>>> groups;
        for (const LibraryAtom& a : frame.file->atoms) {
            const auto own = frame.atom.find(a.atom);
            if (a.element != 1 || own == frame.atom.end() || own->second != &a) continue;  // alias line
            const auto nb = frame.neighbours.find(a.atom);
            if (nb == frame.neighbours.end() || nb->second.empty())
                return fail(a.atom, "the residue template does not bond it");
            const std::string& parent = nb->second.front();
            auto g = std::find_if(groups.begin(), groups.end(), [&](const auto& e) { return e.first == parent; });
            if (g == groups.end()) g = groups.insert(groups.end(), {parent, {}});
            g->second.push_back(a.atom);
        }

        for (const auto& [parent, hydrogens] : groups) {
            std::vector<std::string> missingHydrogens;
            for (const std::string& h : hydrogens)
                if (frame.find(h) == nullptr) missingHydrogens.push_back(h);
            if (missingHydrogens.empty()) continue;

            // The atoms the rule needs; the first one absent makes the group unplaceable.
            std::vector<std::string> heavy;
            for (const std::string& n : frame.neighbours[parent])
                if (!frame.isHydrogen(n)) heavy.push_back(n);
            std::vector<point_3d> heavyAt;
            std::string absent;
            const point_3d* p = frame.find(parent);
            if (p == nullptr) absent = parent;
            for (const std::string& n : heavy) {
                if (const point_3d* at = frame.find(n)) heavyAt.push_back(*at);
                else if (absent.empty()) absent = n;
            }
            if (parent == "N" && residue.terminus != 'N') {
                const std::optional<point_3d> previousC =
                    residue.previous < 0 ? std::nullopt : findAtom(residues[residue.previous], "C");
                if (previousC) heavyAt.push_back(*previousC);
                else if (absent.empty()) absent = "C of the preceding residue";
            }
            // Groups on a parent with one heavy neighbour a turn about a-parent,
            // placed relative to an atom bonded to a.
            std::string reference;
            const point_3d* referenceAt = nullptr;
            // An amide cap turns about its peptide bond: NME's methyl is placed from
            // the preceding C, NH2's hydrogens from the preceding O (HN1 cis to it).
            std::optional<point_3d> previousAtom;
            const auto fromPrevious = [&](const char* atom) {
                if (residue.previous >= 0) previousAtom = findAtom(residues[residue.previous], atom);
                if (previousAtom) referenceAt = &*previousAtom;
                else absent = std::string(atom) + " of the preceding residue";
            };
            if (absent.empty() && heavy.empty() && heavyAt.size() == 1 && parent == "N") fromPrevious("O");
            if (absent.empty() && heavy.size() == 1 && heavyAt.size() == 1) {
                for (const CisReference& c : kPlanarAmines)
                    if (c.parent == parent && c.residue == sideChainOf(residue.name))
                        reference = c.cisTo;
                if (reference.empty())
                    for (const std::string& n : frame.neighbours[heavy[0]])
                        if (n != parent && !frame.isHydrogen(n)) {
                            reference = n;
                            break;
                        }
                referenceAt = frame.find(reference);
                if (reference.empty() && heavy[0] == "N") fromPrevious("C");
                else if (referenceAt == nullptr) absent = reference.empty() ? heavy[0] + " neighbours" : reference;
            }
            if (!absent.empty()) {
                if (unplaced == nullptr) return fail(missingHydrogens.front(), absent + " is missing");
                for (const std::string& h : missingHydrogens) unplaced->push_back({index, h, absent});
                continue;
            }

            const bool tetrahedral = isTetrahedral(frame.type(parent));
            std::vector<double> torsions;
            if (referenceAt != nullptr) {
                torsions = groupTorsions(hydrogens.size(), tetrahedral);
                if (torsions.size() != hydrogens.size())
                    return fail(missingHydrogens.front(), "no placement rule for its group");
                // A hydrogen of the group already present sets the group's rotation.
                for (std::size_t k = 0; k < hydrogens.size(); ++k) {
                    const point_3d* h = frame.find(hydrogens[k]);
                    if (h == nullptr) continue;
                    const double turn = torsionDegrees(*referenceAt, heavyAt[0], *p, *h) - torsions[k];
                    for (double& t : torsions) t += turn;
                    break;
                }
            }
            for (std::size_t k = 0; k < hydrogens.size(); ++k) {
                const std::string& h = hydrogens[k];
                if (frame.find(h) != nullptr) continue;
                const std::optional<double> r = geometry.bond(frame.type(parent), frame.type(h));
                if (!r) return fail(h, geometry.error);
                std::optional<point_3d> at;
                if (referenceAt != nullptr) {
                    // Without a heavy neighbour in the residue, the preceding C (type C).
                    const std::string from = heavy.empty() ? std::string("C") : frame.type(heavy[0]);
                    const std::optional<double> theta = geometry.angle(from, frame.type(parent), frame.type(h));
                    if (!theta) return fail(h, geometry.error);
                    at = placeByTorsion(*referenceAt, heavyAt[0], *p, *r, *theta, torsions[k]);
                } else if (tetrahedral && heavyAt.size() == 2 && hydrogens.size() == 2) {
                    const std::optional<double> thetaA = geometry.angle(frame.type(heavy[0]), frame.type(parent), frame.type(h));
                    const std::optional<double> thetaB = geometry.angle(frame.type(heavy[1]), frame.type(parent), frame.type(h));
                    if (!thetaA || !thetaB) return fail(h, geometry.error);
                    at = placeTetrahedral(*p, heavyAt[0], heavyAt[1], *r, *thetaA, *thetaB, k == 0 ? -1.0 : 1.0);
                } else if ((tetrahedral && heavyAt.size() == 3) || (!tetrahedral && heavyAt.size() == 2)) {
                    if (hydrogens.size() != 1) return fail(h, "no placement rule for its group");
                    at = placeOpposite(*p, heavyAt, *r);
                } else {
                    return fail(h, "no placement rule for its group");
                }
                if (!at) {
                    if (unplaced == nullptr)
                        return fail(h, "the atoms it is placed from are in line or on top of each other");
                    unplaced->push_back({index, h, "usable geometry: the atoms it is placed from are in line"});
                    continue;
                }
                out.push_back({index, frame.line.at(h), {h, at->x, at->y, at->z}});
            }
        }
    }
    std::stable_sort(out.begin(), out.end(), [](const BuiltAtom& a, const BuiltAtom& b) {
        return a.residue != b.residue ? a.residue < b.residue : a.libraryIndex < b.libraryIndex;
    });
    return true;
}

}  // namespace


namespace {

// One heavy atom from three others. Torsion: bonded to `parent`, angle
// ref1-parent-atom, torsion ref2-ref1-parent-atom = value (degrees). Tetrahedral:
// bonded to `parent` at the parameter set's angles to ref1 and ref2, on the side
// `value` (+1 or -1) of (ref1 - parent) x (ref2 - parent).
struct HeavyRule {
    std::string_view residue, atom, parent, ref1, ref2;
    double value;
    bool tetrahedral = false;
    double angle = 0.0;  // in-ring angle (degrees) in place of the parameter set's; 0: the parameter set's
};

// Default rotamer: chi1 -60 (PRO: its ring pucker, 25 / -30); further sp3 chis 180
// (MET chi3 -70); carboxyl and amide ends at the common m-20 / mt-10 / mt-30
// rotamers; aromatic rings perpendicular to CA-CB-CG (PHE, TYR -90; TRP 90; HIS
// -70). Ring atoms in the ring plane (0 / 180). Stereo sides from L-amino acids
// and the natural ILE and THR (checked against the test structures).
// Five-membered rings cannot close with the parameter set's angles (HIS: 120, 120,
// 117, ..., beyond a pentagon's 540 in sum): their in-ring angles are a regular
// pentagon's 108, PRO's those of its puckered ring, 103, with which its pucker closes
// the ring within 0.03 A on the test structures.
constexpr HeavyRule kHeavyRules[] = {
    {"*", "CB", "CA", "N", "C", 1.0, true},
    {"*", "OXT", "C", "CA", "O", 180.0},
    {"ARG", "CG", "CB", "CA", "N", -60.0},   {"ARG", "CD", "CG", "CB", "CA", 180.0},
    {"ARG", "NE", "CD", "CG", "CB", 180.0},  {"ARG", "CZ", "NE", "CD", "CG", 180.0},
    {"ARG", "NH1", "CZ", "NE", "CD", 0.0},   {"ARG", "NH2", "CZ", "NE", "CD", 180.0},
    {"ASN", "CG", "CB", "CA", "N", -60.0},   {"ASN", "OD1", "CG", "CB", "CA", -20.0},
    {"ASN", "ND2", "CG", "CB", "CA", 160.0},
    {"ASP", "CG", "CB", "CA", "N", -60.0},   {"ASP", "OD1", "CG", "CB", "CA", -20.0},
    {"ASP", "OD2", "CG", "CB", "CA", 160.0},
    {"CYS", "SG", "CB", "CA", "N", -60.0},
    {"GLN", "CG", "CB", "CA", "N", -60.0},   {"GLN", "CD", "CG", "CB", "CA", 180.0},
    {"GLN", "OE1", "CD", "CG", "CB", -30.0}, {"GLN", "NE2", "CD", "CG", "CB", 150.0},
    {"GLU", "CG", "CB", "CA", "N", -60.0},   {"GLU", "CD", "CG", "CB", "CA", 180.0},
    {"GLU", "OE1", "CD", "CG", "CB", -10.0}, {"GLU", "OE2", "CD", "CG", "CB", 170.0},
    {"HIS", "CG", "CB", "CA", "N", -60.0},   {"HIS", "ND1", "CG", "CB", "CA", -70.0},
    {"HIS", "CD2", "CG", "ND1", "CB", 180.0, false, 108.0},
    {"HIS", "CE1", "ND1", "CG", "CD2", 0.0, false, 108.0},
    {"HIS", "NE2", "CD2", "CG", "ND1", 0.0, false, 108.0},
    {"ILE", "CG1", "CB", "CA", "N", -60.0},  {"ILE", "CG2", "CB", "CA", "CG1", 1.0, true},
    {"ILE", "CD1", "CG1", "CB", "CA", 180.0},
    {"LEU", "CG", "CB", "CA", "N", -60.0},   {"LEU", "CD1", "CG", "CB", "CA", 180.0},
    {"LEU", "CD2", "CG", "CB", "CD1", -1.0, true},
    {"LYS", "CG", "CB", "CA", "N", -60.0},   {"LYS", "CD", "CG", "CB", "CA", 180.0},
    {"LYS", "CE", "CD", "CG", "CB", 180.0},  {"LYS", "NZ", "CE", "CD", "CG", 180.0},
    {"MET", "CG", "CB", "CA", "N", -60.0},   {"MET", "SD", "CG", "CB", "CA", 180.0},
    {"MET", "CE", "SD", "CG", "CB", -70.0},
    {"PHE", "CG", "CB", "CA", "N", -60.0},   {"PHE", "CD1", "CG", "CB", "CA", -90.0},
    {"PHE", "CD2", "CG", "CB", "CA", 90.0},  {"PHE", "CE1", "CD1", "CG", "CB", 180.0},
    {"PHE", "CE2", "CD2", "CG", "CB", 180.0}, {"PHE", "CZ", "CE1", "CD1", "CG", 0.0},
    {"PRO", "CG", "CB", "CA", "N", 25.0, false, 103.0},
    {"PRO", "CD", "CG", "CB", "CA", -30.0, false, 103.0},
    {"SER", "OG", "CB", "CA", "N", -60.0},
    {"THR", "OG1", "CB", "CA", "N", -60.0},  {"THR", "CG2", "CB", "CA", "OG1", 1.0, true},
    {"TRP", "CG", "CB", "CA", "N", -60.0},   {"TRP", "CD1", "CG", "CB", "CA", 90.0},
    {"TRP", "CD2", "CG", "CD1", "CB", 180.0, false, 108.0},
    {"TRP", "NE1", "CD1", "CG", "CD2", 0.0, false, 108.0},
    {"TRP", "CE2", "CD2", "CG", "CD1", 0.0, false, 108.0},
    {"TRP", "CE3", "CD2", "CE2", "CG", 180.0},
    {"TRP", "CZ2", "CE2", "CD2", "CE3", 0.0},  {"TRP", "CZ3", "CE3", "CD2", "CE2", 0.0},
    {"TRP", "CH2", "CZ2", "CE2", "CD2", 0.0},
    {"TYR", "CG", "CB", "CA", "N", -60.0},   {"TYR", "CD1", "CG", "CB", "CA", -90.0},
    {"TYR", "CD2", "CG", "CB", "CA", 90.0},  {"TYR", "CE1", "CD1", "CG", "CB", 180.0},
    {"TYR", "CE2", "CD2", "CG", "CB", 180.0}, {"TYR", "CZ", "CE1", "CD1", "CG", 0.0},
    {"TYR", "OH", "CZ", "CE1", "CD1", 180.0},
    {"VAL", "CG1", "CB", "CA", "N", -60.0},  {"VAL", "CG2", "CB", "CA", "CG1", -1.0, true},
};

bool isMainChain(const std::string& name) { return name == "N" || name == "CA" || name == "C" || name == "O"; }

bool tryBuildHeavyAtoms(const std::vector<BuildResidue>& residues, const Parameter& parameters, ResidueLibrary& library,
                     std::vector<BuiltAtom>& out, std::string& error, std::vector<UnplacedAtom>* unbuilt,
                     bool sideChains) {
    out.clear();
    if (unbuilt != nullptr) unbuilt->clear();
    Geometry geometry{parameters, {}};
    for (int index = 0; index < static_cast<int>(residues.size()); ++index) {
        const BuildResidue& residue = residues[index];
        ResidueFrame frame;
        if (!loadFrame(residue, library, frame, error)) return false;
        std::vector<std::string> missing;
        for (const auto& [name, a] : frame.atom)
            if (a->element != 1 && !isMainChain(name) && frame.find(name) == nullptr && (sideChains || name == "OXT"))
                missing.push_back(name);
        if (missing.empty()) continue;
        const std::size_t before = out.size();
        bool failed = false;
        const auto fail = [&](const std::string& what) {
            error = "Cannot rebuild the side chain of " + labelOf(residues, index) + ": " + what;
            failed = true;
            return false;
        };
        // A residue that cannot be completed is listed and left as it is; the
        // others are still built.
        const auto skip = [&](const std::string& atom, const std::string& absent) {
            out.resize(before);
            unbuilt->push_back({index, atom, absent});
        };
        bool mainChainMissing = false;
        for (const char* backbone : {"N", "CA", "C"})
            if (!mainChainMissing && frame.find(backbone) == nullptr) {
                mainChainMissing = true;
                if (unbuilt == nullptr) return fail(std::string("main-chain atom ") + backbone + " is missing");
                skip(missing.front(), backbone);
            }
        if (mainChainMissing) continue;

        const std::string_view side = sideChainOf(residue.name);
        for (const HeavyRule& rule : kHeavyRules) {
            if (rule.residue != "*" && rule.residue != side) continue;
            const std::string atom(rule.atom);
            if (frame.atom.count(atom) == 0 || frame.find(atom) != nullptr) continue;
            const std::string parent(rule.parent), ref1(rule.ref1), ref2(rule.ref2);
            const point_3d *p = frame.find(parent), *a = frame.find(ref1), *b = frame.find(ref2);
            if (p == nullptr || a == nullptr || b == nullptr) {
                if (unbuilt == nullptr)
                    return fail(atom + " is placed from " + parent + ", " + ref1 + " and " + ref2 + ", and one is missing");
                skip(atom, p == nullptr ? parent : a == nullptr ? ref1 : ref2);
                failed = true;
                break;
            }
            const std::optional<double> r = geometry.bond(frame.type(parent), frame.type(atom));
            const std::optional<double> thetaA =
                !r ? std::nullopt
                   : (rule.angle != 0.0 ? rule.angle : geometry.angle(frame.type(ref1), frame.type(parent), frame.type(atom)));
            std::optional<double> thetaB = 0.0;
            if (thetaA && rule.tetrahedral) thetaB = geometry.angle(frame.type(ref2), frame.type(parent), frame.type(atom));
            if (!r || !thetaA || !thetaB) return fail(atom + ": " + geometry.error);
            const std::optional<point_3d> at =
                rule.tetrahedral ? placeTetrahedral(*p, *a, *b, *r, *thetaA, *thetaB, rule.value)
                                 : placeByTorsion(*b, *a, *p, *r, *thetaA, rule.value);
            if (!at) {
                if (unbuilt == nullptr)
                    return fail(atom + ": the atoms it is placed from are in line or on top of each other");
                skip(atom, parent + ", " + ref1 + " and " + ref2 + " in line");
                failed = true;
                break;
            }
            frame.present.emplace(atom, *at);
            out.push_back({index, frame.line.at(atom), {atom, at->x, at->y, at->z}});
        }
        if (failed) continue;
        for (const std::string& name : missing)
            if (frame.find(name) == nullptr) return fail("no rule places " + name);
    }
    std::stable_sort(out.begin(), out.end(), [](const BuiltAtom& a, const BuiltAtom& b) {
        return a.residue != b.residue ? a.residue < b.residue : a.libraryIndex < b.libraryIndex;
    });
    return true;
}

}  // namespace


void addBuiltAtoms(std::vector<BuildResidue>& residues, const std::vector<BuiltAtom>& built) {
    for (const BuiltAtom& b : built) residues[b.residue].atoms.push_back(b.atom);
}

void buildHydrogens(const std::vector<BuildResidue>& residues, const Parameter& parameters, ResidueLibrary& library,
                    std::vector<BuiltAtom>& out, std::vector<UnplacedAtom>* unplaced) {
    std::string error;
    if (!tryBuildHydrogens(residues, parameters, library, out, error, unplaced)) throw Error(ErrorKind::BadInput, error);
}

void buildHeavyAtoms(const std::vector<BuildResidue>& residues, const Parameter& parameters, ResidueLibrary& library,
                     std::vector<BuiltAtom>& out, std::vector<UnplacedAtom>* unbuilt, bool sideChains) {
    std::string error;
    if (!tryBuildHeavyAtoms(residues, parameters, library, out, error, unbuilt, sideChains))
        throw Error(ErrorKind::BadInput, error);
}

}  // namespace protmin
