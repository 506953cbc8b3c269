// amberFF_minimizer: the five-argument form's minimiser. It holds flat tables of
// the structure's terms (minimizer_terms.h) and a flat coordinate array, and
// reaches the function only through one seam, `evaluation`: the fast evaluation
// (minimizer_fast.h) by default, the reference (minimizer_reference.h) on request.
// At any coordinates it offers the shape every objective shares (evaluation.h).
// The line searches (minimizer_linesearch.h) and the steepest-descent /
// conjugate-gradient drivers work on that seam alone. It keeps no reference to the
// structure or the term lists after construction.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "protmin/forcefield/minimizer_fast.h"
#include "protmin/minimize/minimizer_linesearch.h"
#include "protmin/forcefield/minimizer_terms.h"
#include "protmin/io/pdb.h"
#include "protmin/topology/terms.h"

namespace protmin {

class amberFF_minimizer : public MinimizerTerms {
public:
    // Coordinates and the three interchangeable direction buffers (3 * numAtoms
    // doubles each). The conjugate-gradient driver exchanges the three pointers;
    // outside a driver each designates a different buffer.
    double* position = nullptr;
    double* direction = nullptr;
    double* oldDirection = nullptr;
    double* accDirection = nullptr;

    // Copies the structure's atoms (at most structure.numAtoms, and no more than it
    // holds records) and the parameterised terms into the tables. Terms without a
    // parameter are left out, as are terms naming a serial outside the structure.
    // The list's pairs are all full pairs, whatever their mark. All four arrays
    // start zeroed.
    amberFF_minimizer(pdb& structure, BondList& bonds, AngleList& angles, DihedralList& dihedrals,
                      IDihedralList& idihedrals, NonBondList& nonbonds, double dielectric);
    ~amberFF_minimizer();
    amberFF_minimizer(const amberFF_minimizer&) = delete;
    amberFF_minimizer& operator=(const amberFF_minimizer&) = delete;

    // False when one of the four coordinate arrays could not be allocated;
    // allocationFailure then names it. Nothing else may be called in that case.
    bool valid() const { return allocationFailure.empty(); }
    std::string allocationFailure;

    // Appends an atom; the four arrays grow when full (coordinates kept, the
    // direction buffers' contents not); on allocation failure nothing is added. Atoms added after construction take part
    // in the bonded terms and listed pairs only.
    void addAtom(const atomT& atom, double x, double y, double z);
    void addBond(const bondT& bond);
    void addAngle(const angleT& angle);
    void addDihedral(const dihedralT& dihedral);
    // full = false for a 1-4 pair: A, B times SCALE_VDW14, elec times ELEC14_FACTOR;
    // the extra 12-6 term of a heavy first atom is never scaled. Indices outside
    // the atoms: no-op.
    void addVanDerInteraction(int i, int j, double dielectric, bool full);
    void addVanDerInteraction(const VanDerT& pair);
    void updatePdbCoordinates(pdb& structure) const;
    // True when both residues lie in gaps between consecutive segments of
    // "job_input.ss" (lines "label start end") in the current directory. Only the
    // first 100 lines are read; lines that do not hold a word and two integers are
    // skipped. No file, or fewer than two segments: false.
    bool constrain(int first, int second) const;

    // The seam between the drivers and an evaluation of the function: the energy
    // at base + step * along (base alone when along is null), and dE/dx at x
    // written over `gradient`.
    struct Evaluation {
        std::function<double(const double* base, const double* along, double step)> energy;
        std::function<void(const double* x, double* gradient)> gradient;
    };
    Evaluation evaluation;
    // Points the seam at the reference evaluation (the drivers then run on it).
    void useReferenceEvaluation();
    // The fast evaluation built for the tables; its class table is public.
    const FastEvaluation& fastEvaluation() const { return *fast; }

    // The energy and gradient through the seam. The fast evaluation works in
    // buffers of its own: one minimizer must not be evaluated from two threads at
    // once.
    double evalEnergy() const;
    double evalEnergy_for_step(double step) const;  // at position + step * direction
    // Fills `direction` with -G/|G|. A zero gradient leaves `direction` all zero.
    void diffEnergy();
    // The fast evaluation at any coordinates x (3 * numAtoms doubles), for other
    // minimisers: returns the energy evalEnergy would give there and, when gradient
    // is not null, writes dE/dx (the direction diffEnergy gives, times -|G|). The
    // object's position and direction buffers are neither read nor changed.
    double energyGradient(const double* x, double* gradient) const;

    // The evaluation seam's shape (forcefield/evaluation.h): 3 * numAtoms, the fast
    // evaluation (energyGradient) and the reference one at any coordinates x.
    std::size_t size() const { return 3 * static_cast<std::size_t>(numAtoms); }
    double evaluate(const double* x, double* gradient) const { return energyGradient(x, gradient); }
    double referenceEvaluate(const double* x, double* gradient) const;

    // The reference evaluation, whatever the seam holds.
    double referenceEnergy() const;
    double referenceEnergy_for_step(double step) const;
    void referenceDiffEnergy();

    // The line searches (minimizer_linesearch.h) along `direction` from `position`.
    bool lnsearch(double fold, double& step, double& fnew) const;
    void initial_bracket(double* ax, double* bx, double* cx, double* fa, double* fb, double* fc) const;
    double line_search(double ax, double bx, double cx, double* xmin) const;

    // n iterations (at least one). Both return the energy at the final position;
    // from a stationary point they make no move. CG takes the backtracking search
    // from lambda = 1 when its parabola is undefined (D1 + D2 = 0 or a non-finite
    // vertex), and uses beta = 0 when the previous direction was zero.
    double minEnergySD(int n);
    double minEnergyCG(int n);

    // A, B, extras and elec of the full pair (a, b), before any 1-4 scaling.
    static VanDerT fullPair(const atomT& a, const atomT& b, double dielectric) { return protmin::fullPair(a, b, dielectric); }

private:
    std::unique_ptr<FastEvaluation> fast;
    std::unique_ptr<double[]> buffers[4];  // owns what the four pointers designate
    int capacity = 0;                      // atoms the buffers can hold

    // (Re)allocates the four buffers for `atoms` atoms, keeping the coordinates of
    // the atoms already added. False (allocationFailure set) when one fails.
    bool reserveAtoms(int atoms);
    LineFunction alongDirection() const;
};

}  // namespace protmin
