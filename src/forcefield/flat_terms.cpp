/*
 * Flattens the topology's bond, angle, torsion, improper and non-bonded lists into 0-based index
 * tables for the objectives. One shared `index` check turns serials into indices and drops any
 * term whose serial falls outside the atom range. Torsion Fourier terms are appended to one shared
 * `fourier` array, and each torsion records its slice by `first` and `count`. Term order within
 * each list is kept.
 */
#include "forcefield/flat_terms.h"

#include <algorithm>
#include <cmath>

namespace protmin {

namespace {

// A divisor of 0 becomes 1, and the periodicity loses its sign, so periodicity -3 with divisor 0
// gives 3 and 1.
FlatTerms::Fourier fourierOf(double barrier, int divisor, int periodicity, double phase) {
    return {barrier, divisor != 0 ? static_cast<double>(divisor) : 1.0, std::fabs(static_cast<double>(periodicity)),
            phase};
}

}  // namespace

FlatTerms flattenTerms(const pdb& structure, int atoms, const BondList& bonds, const AngleList& angles,
                       const DihedralList& dihedrals, const IDihedralList& idihedrals, const NonBondList& nonbonds,
                       ImproperOrder impropers) {
    FlatTerms f;
    // Clamps the requested count to the records, so asking for 120 atoms on 100 records checks
    // against 100.
    f.atoms = std::clamp(atoms, 0, static_cast<int>(structure.atoms.size()));
    const unsigned count = static_cast<unsigned>(f.atoms);
    // Serials outside the atoms would index past the coordinates; the enumeration
    // never makes them, a hand-made or stale list may.
    const auto index = [count](unsigned serial, int& out) {
        // Serial 0 and serials above the count are rejected; serial 5 maps to index 4.
        if (serial == 0 || serial > count) return false;
        out = static_cast<int>(serial) - 1;
        return true;
    };
    const auto four = [&](const unsigned (&serials)[4], int (&out)[4]) {
        for (int k = 0; k < 4; ++k)
            if (!index(serials[k], out[k])) return false;
        return true;
    };

    for (const Bond& b : bonds) {
        FlatTerms::Bond t;
        if (b.param == nullptr || !index(b.atom1, t.i) || !index(b.atom2, t.j)) continue;
        t.param = b.param;
        f.bonds.push_back(t);
    }
    for (const Angle& a : angles) {
        FlatTerms::Angle t;
        if (a.param == nullptr || !index(a.atom1, t.i) || !index(a.atom2, t.vertex) || !index(a.atom3, t.k))
            continue;
        t.param = a.param;
        f.angles.push_back(t);
    }
    for (const Dihedral& d : dihedrals) {
        FlatTerms::Torsion t;
        if (!four({d.atom1, d.atom2, d.atom3, d.atom4}, t.atom)) continue;
        t.first = f.fourier.size();
        if (d.param != nullptr) {
            // Caps the stated count at the terms actually stored, so a count of 4 over 3 terms
            // uses 3.
            t.count = std::min<std::size_t>(d.param->count, d.param->terms.size());
            for (std::size_t k = 0; k < t.count; ++k) {
                const TorsionParameter& p = d.param->terms[k];
                f.fourier.push_back(fourierOf(p.barrier, p.divisor, p.periodicity, p.phase));
            }
        }
        t.is14 = d.is14;
        // A torsion with no parameter is still kept if it carries the 1-4 pair, with count 0.
        if (t.count > 0 || t.is14) f.torsions.push_back(t);
    }
    for (const IDihedral& d : idihedrals) {
        FlatTerms::Improper t;
        unsigned order[4] = {d.atom1, d.atom2, d.atom3, d.atom4};
        if (d.param == nullptr || !four(order, t.atom)) continue;
        if (impropers == ImproperOrder::Amber94) {
            // If the reorder is refused, the improper is dropped; otherwise the returned serials
            // replace the term's own order.
            if (!reportedImproperAtoms(structure, d, order)) continue;
            for (int k = 0; k < 4; ++k) t.atom[k] = static_cast<int>(order[k]) - 1;
        }
        t.term = fourierOf(d.param->barrier, 1, d.param->periodicity, d.param->phase);
        f.impropers.push_back(t);
    }
    // Pairs naming a serial outside the atoms are left out: first is clipped to 1,
    // last to the atom count.
    for (const NonBondList::Run& r : nonbonds.runs()) {
        int i = 0;
        // With a count of 100, the run first 0, last 150 becomes indices 0..99, while first 101 is
        // skipped.
        if (!index(r.atom1, i) || r.first > count || r.last == 0) continue;
        const int first = static_cast<int>(std::max(r.first, 1u)) - 1;
        const int last = static_cast<int>(std::min(r.last, count)) - 1;
        if (first > last) continue;
        f.runs.push_back({i, first, last, r.is14, r.A, r.B});
    }
    return f;
}

}  // namespace protmin
