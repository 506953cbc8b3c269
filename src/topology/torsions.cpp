// Measuring, turning and setting the torsions of a residue by moving coordinates of
// the structure. Slots are read only; a slot with any unset (0) or out-of-range
// serial counts as absent, so no coordinate is ever read through it.
#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <string>

#include "protmin/core/geometry.h"
#include "protmin/topology/residue.h"

namespace protmin {

namespace {


// Records the structure really holds; numAtoms is trusted only up to that.
unsigned recordCount(const pdb& structure) {
    return std::min<unsigned>(structure.numAtoms, static_cast<unsigned>(structure.atoms.size()));
}

bool slotUsable(const TorsionSlot& slot, const pdb& structure) {
    const unsigned count = static_cast<unsigned>(structure.atoms.size());
    return std::all_of(slot.begin(), slot.end(),
                       [count](unsigned serial) { return serial != 0 && serial <= count; });
}

point_3d position(const pdb& structure, unsigned serial) {
    const pdbRecord& r = structure.atoms[serial - 1];
    return {r.x, r.y, r.z};
}

// Slot angle in degrees, [0, 360]; the slot must be usable.
double slotDegrees(const TorsionSlot& slot, const pdb& structure) {
    bool reflected = false;
    return toDegrees(torsion_angle(position(structure, slot[0]), position(structure, slot[1]),
                                   position(structure, slot[2]), position(structure, slot[3]), reflected));
}

double measure(bool available, const TorsionSlot& slot, const pdb& structure) {
    if (!available || !slotUsable(slot, structure)) return -1.0;
    double d = slotDegrees(slot, structure);
    if (d > 180.0) d -= 360.0;
    return d;
}

// Rigid turn by -angle (degrees) about the axis from the slot's second atom to its
// third, so that the torsion drops by angle.
class AxisTurn {
public:
    AxisTurn(const TorsionSlot& slot, const pdb& structure, double angle)
        : origin(position(structure, slot[1])) {
        const point_3d axis = position(structure, slot[2]) - origin;
        const double len = length(axis);
        valid = len > 0.0;
        if (valid) k = axis * (1.0 / len);
        const double rad = toRadians(angle);
        c = std::cos(rad);
        s = std::sin(rad);
    }
    // A zero-length axis (coincident atoms) has no direction: nothing turns.
    bool usable() const { return valid; }
    void apply(pdbRecord& r) const {
        const point_3d v = point_3d{r.x, r.y, r.z} - origin;
        const point_3d p = origin + v * c - cross(k, v) * s + k * (dot(k, v) * (1.0 - c));
        r.x = p.x;
        r.y = p.y;
        r.z = p.z;
    }

private:
    point_3d origin;
    point_3d k;
    double c = 1.0, s = 0.0;
    bool valid = false;
};

bool nameIn(const std::string& name, std::initializer_list<const char*> names) {
    return std::any_of(names.begin(), names.end(), [&name](const char* n) { return name == n; });
}

// Turns the residue's own records whose normalised name is not in `fixed`.
void turnSideChain(const residue& res, const TorsionSlot& slot, pdb& structure, double angle,
                   std::initializer_list<const char*> fixed) {
    if (!slotUsable(slot, structure)) return;
    const AxisTurn turn(slot, structure, angle);
    if (!turn.usable()) return;
    const unsigned last = std::min(res.lastAtom, recordCount(structure));
    for (unsigned serial = std::max(res.firstAtom, 1u); serial <= last; ++serial) {
        pdbRecord& r = structure.atoms[serial - 1];
        if (!nameIn(r.getAtomName(), fixed)) turn.apply(r);
    }
}

}  // namespace

double residue::getPhiAngle(const pdb& structure) const {
    return measure(terminus != "N", phi, structure);
}
double residue::getPsiAngle(const pdb& structure) const {
    return measure(terminus != "C", psi, structure);
}
double residue::getOmegaAngle(const pdb& structure) const {
    return measure(terminus != "C", omega, structure);
}
double residue::getChi1Angle(const pdb& structure) const {
    return measure(numChi >= 1, chi1, structure);
}
double residue::getChi2Angle(const pdb& structure) const {
    return measure(numChi >= 2, chi2, structure);
}
double residue::getChi3Angle(const pdb& structure) const {
    return measure(numChi >= 3, chi3, structure);
}

void residue::rotateChi1(pdb& structure, double angle) const {
    if (numChi <= 0) return;
    turnSideChain(*this, chi1, structure, angle,
                  {"C", "H", "N", "O", "OXT", "CB", "CA", "HA", "H1", "H2", "H3"});
}

// ILE turns about CB-CG1; its CG2 methyl hangs on CB like the CB hydrogens and
// stays put, so the turn is rigid and the angles at CB keep their values.
void residue::rotateChi2(pdb& structure, double angle) const {
    if (numChi <= 1) return;
    if (resName == "ILE")
        turnSideChain(*this, chi2, structure, angle,
                      {"C", "H", "N", "O", "OXT", "CB", "CA", "HA", "H1", "H2", "H3", "HB1", "HB2",
                       "HB3", "HB", "CG", "CG1", "CG2", "HG21", "HG22", "HG23"});
    else
        turnSideChain(*this, chi2, structure, angle,
                      {"C", "H", "N", "O", "OXT", "CB", "CA", "HA", "H1", "H2", "H3", "HB1", "HB2",
                       "HB3", "HB", "CG", "CG1"});
}

// Moves every record from this residue's CA to the end of the chain, except the
// residue's amide H: it sits on N, the fixed side of N-CA, even where files list
// it after CA. A residue without a CA record among its own records does not turn.
void residue::rotatePhi(pdb& structure, double angle) const {
    if (resName == "PRO" || terminus == "N" || !slotUsable(phi, structure)) return;
    const unsigned count = recordCount(structure);
    const unsigned last = std::min(lastAtom, count);
    unsigned ca = 0;
    for (unsigned serial = std::max(firstAtom, 1u); serial <= last && ca == 0; ++serial)
        if (structure.atoms[serial - 1].getAtomName() == "CA") ca = serial;
    if (ca == 0) return;
    const AxisTurn turn(phi, structure, angle);
    if (!turn.usable()) return;
    for (unsigned serial = ca; serial <= count; ++serial) {
        pdbRecord& r = structure.atoms[serial - 1];
        if (serial <= lastAtom && r.getAtomName() == "H") continue;
        turn.apply(r);
    }
}

// Moves this residue's carbonyl O (and OXT) and every record after the residue.
void residue::rotatePsi(pdb& structure, double angle) const {
    if (terminus == "C" || !slotUsable(psi, structure)) return;
    const AxisTurn turn(psi, structure, angle);
    if (!turn.usable()) return;
    const unsigned count = recordCount(structure);
    const unsigned last = std::min(lastAtom, count);
    for (unsigned serial = std::max(firstAtom, 1u); serial <= last; ++serial) {
        pdbRecord& r = structure.atoms[serial - 1];
        if (nameIn(r.getAtomName(), {"O", "OXT"})) turn.apply(r);
    }
    for (unsigned serial = lastAtom + 1; serial <= count; ++serial)
        turn.apply(structure.atoms[serial - 1]);
}

// The target is reached modulo 360; the reading afterwards lies in (-180, 180].
void residue::setPhiAngle(pdb& structure, double target) const {
    if (resName == "PRO" || terminus == "N" || !slotUsable(phi, structure)) return;
    rotatePhi(structure, slotDegrees(phi, structure) - target);
}

void residue::setPsiAngle(pdb& structure, double target) const {
    if (terminus == "C" || !slotUsable(psi, structure)) return;
    rotatePsi(structure, slotDegrees(psi, structure) - target);
}

}  // namespace protmin
