/*
 * Runs a Metropolis Monte Carlo walk over backbone phi/psi and side-chain chi1/chi2 turns, scoring
 * each trial with the nonbonded van der Waals, electrostatic and hydrophobic terms. walk keeps
 * three copies of the coordinates: trial takes each move, structure holds the accepted state, and
 * best holds the lowest-energy state seen. Only atoms in a move's range are copied between trial
 * and structure. At the end, best is written back into structure and scored once more. Both
 * monteCarlo overloads wrap walk: one uses a fixed seed, the other a caller's random stream and an
 * observer.
 */
#include "protmin/toolkit/montecarlo.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <vector>

#include "protmin/forcefield/energy.h"

namespace protmin {

namespace {

// Temperature of the Metropolis test. A trial 0.6 above the lowest energy passes with probability
// e^-1, about 0.37.
constexpr double MC_TEMPERATURE = 0.6;  // kcal/mol
// 20 sweeps of 500 steps make 10000 moves per walk, and each move is followed by a full energy
// evaluation.
constexpr int MC_SWEEPS = 20;
constexpr int MC_STEPS = 500;

double mcEnergy(const pdb& structure) {
    return structure.hydrophobicEnergy + structure.vdwEnergy + structure.elecEnergy;
}

// Recomputes all three terms into the structure first, so the sum always reflects the current
// coordinates.
double evaluate(pdb& structure, NonBondList& nonbonds) {
    calculateNonBondEnergyMC(structure, nonbonds);
    return mcEnergy(structure);
}

}  // namespace

void calculateNonBondEnergyMC(pdb& structure, NonBondList& nonbonds) {
    const std::size_t count = structure.atoms.size();
    const NonBondSums total = sumOverRuns(nonbonds, [&](const NonBondList::Run& run, NonBondSums& sum) {
        // j runs from first through last inclusive. The break after the body, instead of a j <=
        // last test, still ends the loop when last is the largest unsigned value.
        for (unsigned j = run.first;; ++j) {
            NonBond nb{0.0, 0.0, run.atom1, j, run.is14};
            nonbonds.pairCoefficients(run, j, nb.A, nb.B);
            // A pair naming no atom of this structure contributes nothing.
            if (nb.atom1 != 0 && nb.atom2 != 0 && nb.atom1 <= count && nb.atom2 <= count) {
                // Serials are 1-based, so each is shifted by one to index atoms.
                const pdbRecord& a1 = structure.atoms[nb.atom1 - 1];
                const pdbRecord& a2 = structure.atoms[nb.atom2 - 1];
                const double dx = a2.x - a1.x, dy = a2.y - a1.y, dz = a2.z - a1.z;
                // s is the squared distance and s3 is r^6, which gives A/r^12 - B/r^6.
                const double s = dx * dx + dy * dy + dz * dz;
                // Coincident atoms skip the two terms that divide by distance, but they still add
                // the hydrophobic term below.
                if (s > 0.0) {
                    const double r = std::sqrt(s);
                    const double s3 = s * s * s;
                    sum.vdw += nb.A / (s3 * s3) - nb.B / s3;
                    // Distance-dependent dielectric: 4 at contact, 78 far away.
                    const double x = 0.395 * r;
                    // For example, r ≈ 2.53 gives x = 1 and epsilon = 78 - 185·e^-1 ≈ 9.9.
                    const double epsilon = 78.0 - 37.0 * (x * x + 2.0 * x + 2.0) * std::exp(-x);
                    sum.elec += COULOMB * a2.charge * a1.charge / (epsilon * r);
                }
                sum.hydrophobic += nb.calcHydrophobicEnergyMC(structure);
            }
            if (j == run.last) break;
        }
    });
    // Writes the summed terms back into the structure, where evaluate reads them.
    total.store(structure);
}

namespace {

// With no movable residue (or no residue at all) a move still draws its numbers,
// so the walk's sequence stays the same, but turns nothing.
double walk(pdb& structure, residue* residues, unsigned numResidues, NonBondList& nonbonds,
            const std::function<double()>& draw, const MonteCarloObserver& observe) {
    // Only residues coded 'L' take phi/psi turns, while chi turns may pick any residue. setPolar
    // runs on every residue before the first evaluation.
    std::vector<unsigned> movable;
    for (unsigned k = 0; k < numResidues; ++k) {
        residues[k].setPolar(structure);
        if (residues[k].ssCode == 'L') movable.push_back(k);
    }

    pdb trial = structure;
    pdb best = structure;
    double lowest = evaluate(trial, nonbonds);
    if (observe) observe(trial, lowest);
    const unsigned lastSerial = static_cast<unsigned>(structure.atoms.size());

    for (int sweep = 0; sweep < MC_SWEEPS; ++sweep) {
        for (int step = 0; step < MC_STEPS; ++step) {
            // With draw in [0, 1), kind is 0 for phi, 1 for psi, 2 for chi1 and 3 for chi2. For
            // example, a draw of 0.6 gives 2.
            const int kind = static_cast<int>(4.0 * draw());
            unsigned first = 1, last = 0;  // the step's range, empty until a pick
            if (kind <= 1) {
                // Between 2 and 6 backbone turns per step. A draw of 0.9 gives 4 + 2 = 6.
                const int count = static_cast<int>(5.0 * draw()) + 2;
                for (int t = 0; t < count; ++t) {
                    const auto pick = static_cast<std::size_t>(draw() * movable.size());
                    const double angle = 4.0 * draw() - 2.0;
                    if (movable.empty()) continue;
                    const residue& res = residues[movable[pick]];
                    if (kind == 0)
                        res.rotatePhi(trial, angle);
                    else
                        res.rotatePsi(trial, angle);
                    // A backbone turn moves every atom up to the chain's end, so the range spans
                    // from the lowest firstAtom picked to the last serial.
                    if (last == 0 || res.firstAtom < first) first = res.firstAtom;
                    last = lastSerial;
                }
            } else {
                const auto k = static_cast<unsigned>(draw() * numResidues);
                const double angle = 4.0 * draw() - 2.0;
                if (numResidues > 0) {
                    const residue& res = residues[k];
                    if (kind == 2)
                        res.rotateChi1(trial, angle);
                    else
                        res.rotateChi2(trial, angle);
                    // A chi turn moves only this residue's atoms.
                    first = res.firstAtom;
                    last = res.lastAtom;
                }
            }

            const double energy = evaluate(trial, nonbonds);
            if (energy < lowest) {
                lowest = energy;
                copyCoordinates(trial, structure, first, last);
                // Worse moves accepted since the last improvement changed atoms
                // outside this step's range: the best copy takes the whole state.
                copyCoordinates(trial, best, 1, lastSerial);
                if (observe) observe(trial, energy);
                continue;
            }
            // The test is made against the lowest energy seen, not the current state's. For
            // example, a trial 1.2 above it passes with probability e^-2 ≈ 0.14.
            const double p = std::exp(-(energy - lowest) / MC_TEMPERATURE);
            if (p > draw()) {
                copyCoordinates(trial, structure, first, last);
                if (observe) observe(trial, energy);
            } else {
                // A rejection restores trial from structure over the same range, so the two agree
                // again before the next move.
                copyCoordinates(structure, trial, first, last);
            }
        }
    }
    copyCoordinates(best, structure, 1, lastSerial);
    return evaluate(structure, nonbonds);
}

}  // namespace

double monteCarlo(pdb& structure, residue* residues, unsigned numResidues, NonBondList& nonbonds) {
    // The fixed seed makes every call of this overload draw the same sequence, and no observer is
    // attached.
    std::int32_t seed = -5;
    return walk(structure, residues, numResidues, nonbonds, [&seed] { return myrand(&seed); }, {});
}

double monteCarlo(pdb& structure, residue* residues, unsigned numResidues, NonBondList& nonbonds,
                  RandomStream& stream, const MonteCarloObserver& observe) {
    return walk(structure, residues, numResidues, nonbonds, [&stream] { return stream(); }, observe);
}

}  // namespace protmin
