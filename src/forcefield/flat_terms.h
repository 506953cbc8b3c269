// The term lists flattened once for the objectives: serials become 0-based atoms
// below a given count, terms without a parameter or naming an atom outside the
// count are left out, non-bonded runs are clipped to the atoms, and the torsion
// parameters' conventions (a divisor of 0 counts as 1, the sign of a periodicity
// does not count, a set holds min(count, terms) terms) are applied. Each objective
// then derives its own coefficients (units, factors) from these tables.
#pragma once

#include <cstddef>
#include <vector>

#include "protmin/forcefield/energy.h"
#include "protmin/io/pdb.h"
#include "protmin/topology/terms.h"

namespace protmin {

struct FlatTerms {
    // Bonds and angles with a parameter (its kb, r0, kTheta and theta0 in degrees).
    struct Bond {
        int i = 0, j = 0;
        const BondParameter* param = nullptr;
    };
    struct Angle {
        int i = 0, vertex = 0, k = 0;
        const AngleParameter* param = nullptr;
    };
    // barrier / divisor * (1 + cos(periodicity phi - phase)); phase in degrees.
    struct Fourier {
        double barrier = 0.0, divisor = 1.0, periodicity = 0.0, phase = 0.0;
    };
    // A torsion: its Fourier terms fourier[first .. first + count - 1] (none when it
    // has no parameter) and whether it carries the 1-4 pair atom[0]-atom[3].
    struct Torsion {
        int atom[4] = {0, 0, 0, 0};
        std::size_t first = 0, count = 0;
        bool is14 = false;
    };
    // An improper with a parameter, its atoms in the order the objective measures.
    struct Improper {
        int atom[4] = {0, 0, 0, 0};
        Fourier term;
    };
    // atom1 with each of first..last (first <= last), as the list holds them.
    struct Run {
        int atom1 = 0, first = 0, last = 0;
        bool is14 = false;
        double A = 0.0, B = 0.0;
    };

    int atoms = 0;  // the count the terms were checked against
    // Each in its list's order.
    std::vector<Bond> bonds;
    std::vector<Angle> angles;
    std::vector<Torsion> torsions;
    std::vector<Improper> impropers;
    std::vector<Run> runs;
    std::vector<Fourier> fourier;  // the torsions' terms
};

// The lists' terms on the structure's first `atoms` atoms (at most its records).
// Impropers keep the term's own order, or take the amber94 order of the report.
FlatTerms flattenTerms(const pdb& structure, int atoms, const BondList& bonds, const AngleList& angles,
                       const DihedralList& dihedrals, const IDihedralList& idihedrals, const NonBondList& nonbonds,
                       ImproperOrder impropers);

}  // namespace protmin
