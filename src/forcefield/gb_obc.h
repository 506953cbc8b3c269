// Generalized-Born implicit solvent: Born radii by the OBC(II) rescaling of the
// HCT descreening integral, the GB polarisation energy over all atom pairs (bonded
// ones included, no cut-off) and the ACE nonpolar term, with the analytic gradient
// through the Born radii. Plain arrays in, energy and gradient out, so that any
// objective can add it to its own terms.
//
// Units: angstrom, e, kcal/mol. Sources of the numbers:
//   alpha, beta, gamma   Onufriev, Bashford & Case, Proteins 55 (2004) 383, their
//                        second set ("OBC II"); the 0.09 A offset from the same paper
//   radii, screening     mbondi2 and HCT factors: see assignGbParameters (gb_obc.cpp)
//   nonpolar term        4 pi gamma (a + r_probe)^2 (a / B)^6 per atom, a the radius
//                        before the offset (Schaefer, Bartels & Karplus, J Mol Biol
//                        284 (1998) 835); gamma 0.0054 kcal/mol/A^2 and probe 1.4 A
//                        are OpenMM's defaults (2.25936 kJ/mol/nm^2, 0.14 nm), whose
//                        GBSAOBCForce tools/gb_openmm_check.py compares against
#pragma once

#include <cstddef>
#include <vector>

#include "protmin/core/constants.h"

namespace protmin {

class pdb;
struct TermLists;

struct GbParameters {
    // Per atom, 0-based.
    std::vector<double> charge;  // e
    std::vector<double> radius;  // intrinsic radius, A (the offset not yet taken off)
    std::vector<double> screen;  // HCT screening factor of the atom's descreening sphere

    double soluteDielectric = 1.0;
    double solventDielectric = 78.5;
    double alpha = 1.0, beta = 0.8, gamma = 4.85;
    double offset = 0.09;            // A, taken off each radius inside the descreening integral
    double surfaceTension = 0.0054;  // kcal/mol/A^2
    double probeRadius = 1.4;        // A
    // The project's constant (332.0): the GB energy is linear in it, so a
    // comparison with a program using 332.0637 (OpenMM's 138.935456 kJ nm/mol/e^2
    // divided by 4.184 and times 10) differs by that ratio, about 1.9e-4.
    double coulomb = COULOMB;
};

struct GbEnergy {
    double gb = 0.0;  // polarisation (self terms and pairs)
    double sa = 0.0;  // ACE nonpolar
    double total() const { return gb + sa; }
};

// mbondi2 radii and HCT screening factors from each atom's element and, for a
// hydrogen, its bonded partner (lists.bonds); charges from the records.
GbParameters assignGbParameters(const pdb& structure, const TermLists& lists);

// The evaluation. Two atoms at the same place descreen each other by nothing; no
// other case is singular: OBC Born radii are bounded by the offset radius below.
struct GbObc {
    // Throws Error (BadInput) when the per-atom arrays differ in length, a radius
    // is not above the offset, or a screening factor is negative.
    explicit GbObc(GbParameters parameters);

    std::size_t size() const { return 3 * static_cast<std::size_t>(atoms); }
    // Energy at x (x0 y0 z0 x1 ...); when gradient is not null, dE/dx is written
    // there (overwritten). Threads over fixed chunks of atoms, partial sums added in
    // chunk order: the same bits for any thread count. Safe to call from several
    // threads at once (its scratch is its own per call).
    GbEnergy evaluate(const double* x, double* gradient) const;
    // Plain double loops over ordered pairs, pass by pass: the oracle of evaluate.
    GbEnergy referenceEvaluate(const double* x, double* gradient) const;
    // Born radii at x, by the reference loops.
    std::vector<double> bornRadii(const double* x) const;

    GbParameters p;
    int atoms = 0;
    double pairScale = 0.0;           // coulomb (1/eps_in - 1/eps_out)
    std::vector<double> rho;          // radius - offset
    std::vector<double> invRho;       // 1 / rho
    std::vector<double> scaled;       // screen * rho: the descreening sphere
    std::vector<double> saFactor;     // 4 pi gamma (radius + probe)^2 radius^6
    std::vector<std::size_t> rowBounds;  // chunk c: rows [rowBounds[c], rowBounds[c + 1])
    // evaluate's per-atom arrays for the kernels (kernels/gbkernel.h): rho, 1/rho,
    // s, s^2 and s^3, each kernelStride long (the atoms, then inert padding).
    std::vector<double> kernelAtoms;
    std::size_t kernelStride = 0;
    double farDistance2 = 0.0;  // pairs this far apart (squared) may take the far series
};

}  // namespace protmin
