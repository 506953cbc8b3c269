// amberFF_minimizer: flat tables of the structure's terms and a flat coordinate
// array, the minimised energy and its analytic gradient, line searches and the
// steepest-descent / conjugate-gradient drivers. It keeps no reference to the
// structure or the term lists after construction.
//
// The minimised function differs from the reported energy: electrostatics fall
// off as elec/r^2, pairs whose first atom is heavy carry an extra unit-depth 12-6
// term, impropers use the proper-torsion angle.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "pdb.h"
#include "terms.h"

struct atomT {
    double charge = 0.0;
    double radius = 0.0;
    double epsilon = 0.0;
    double heavy = 1.0;  // 0.0 when the normalised name begins with 'H'
    std::string name;
};

struct bondT {
    double kb = 0.0, r0 = 0.0;
    int index1 = 0, index2 = 0;
};

struct angleT {
    double kTheta = 0.0, thetaEq = 0.0;  // thetaEq in radians
    int index1 = 0, index2 = 0, index3 = 0;
};

struct dihedralT {
    double vn = 0.0;            // energy vn/2 (1 + cos(n phi - gamma))
    double multiplicity = 0.0;
    double gamma = 0.0;         // radians
    int index1 = 0, index2 = 0, index3 = 0, index4 = 0;
    int residue1 = 0, residue2 = 0, residue3 = 0, residue4 = 0;
};

struct VanDerT {
    double A = 0.0, B = 0.0, extraA = 0.0, extraB = 0.0, elec = 0.0;
    int index1 = 0, index2 = 0;
};

class amberFF_minimizer {
public:
    // Coordinates and the three interchangeable direction buffers (3 * numAtoms
    // doubles each). The conjugate-gradient driver exchanges the three pointers;
    // outside a driver each designates a different buffer.
    double* position = nullptr;
    double* direction = nullptr;
    double* oldDirection = nullptr;
    double* accDirection = nullptr;
    int numAtoms = 0;
    std::vector<atomT> atomList;
    std::vector<bondT> bondList;
    std::vector<angleT> angleList;
    std::vector<dihedralT> dihedralList;
    // Pairs added one by one: the 1-4 pairs of the torsions and addVanDerInteraction.
    std::vector<VanDerT> vanDerList;

    // The non-bonded list's pairs, as runs: atom1 with every atom first..last
    // (0-based). Their coefficients come from the atoms' classes (same radius, well
    // depth and heavy flag): pairA/pairB[class1 * pairStride + class2] hold A + extraA
    // and B + extraB, the same numbers addVanDerInteraction computes for a full pair.
    struct PairRun {
        int atom1 = 0, first = 0, last = 0;
    };
    std::vector<PairRun> pairRuns;
    std::vector<std::int64_t> pairClass;  // per atom
    int pairClasses = 0;
    int pairStride = 0;
    std::vector<double> pairA, pairB;
    double pairDielectric = 1.0;
    std::size_t pairCount() const;

    // Copies the structure's atoms (at most structure.numAtoms, and no more than it
    // holds records) and the parameterised terms into the tables. Terms without a
    // parameter are left out, as are terms naming a serial outside the structure.
    // All four arrays start zeroed.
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
    // direction buffers' contents not). On allocation failure nothing is added.
    void addAtom(const atomT& atom, double x, double y, double z);
    void addBond(const bondT& bond);
    void addAngle(const angleT& angle);
    void addDihedral(const dihedralT& dihedral);
    // full = false for a 1-4 pair: A, B halved, elec times 1/1.2; the extra 12-6
    // term of a heavy first atom is never scaled. Indices outside the atoms: no-op.
    void addVanDerInteraction(int i, int j, double dielectric, bool full);
    void addVanDerInteraction(const VanDerT& pair);
    void updatePdbCoordinates(pdb& structure) const;
    // True when both residues lie in gaps between consecutive segments of
    // "job_input.ss" (lines "label start end") in the current directory. Only the
    // first 100 lines are read; lines that do not hold a word and two integers are
    // skipped. No file, or fewer than two segments: false.
    bool constrain(int first, int second) const;

    // The energy and gradient the drivers use: the run pairs through the vector
    // kernels, in chunks spread over the threads (see parallel.h); the result does
    // not depend on the thread count. They work in buffers of the object: one
    // minimizer must not be evaluated from two threads at once.
    double evalEnergy() const;
    double evalEnergy_for_step(double step) const;  // at position + step * direction
    // Fills `direction` with -G/|G|. Terms without a defined gradient add nothing:
    // a zero-length bond, a straight angle, a torsion with |m1 x m2| < 1e-8, a pair
    // at zero distance. A zero gradient leaves `direction` all zero.
    void diffEnergy();
    // The same function at any coordinates x (3 * numAtoms doubles), for other
    // minimisers: returns the energy evalEnergy would give there and, when gradient
    // is not null, writes dE/dx (the direction diffEnergy gives, times -|G|). The
    // object's position and direction buffers are neither read nor changed; its
    // scratch is, so the evaluation rules above apply.
    double energyGradient(const double* x, double* gradient) const;

    // The straightforward evaluation, term by term and pair by pair in list order:
    // the reference the kernels are checked against.
    double referenceEnergy() const;
    double referenceEnergy_for_step(double step) const;
    void referenceDiffEnergy();

    // Backtracking search along `direction` from lambda = 1; always returns true.
    // A zero direction gives step 0 and fnew = fold without any evaluation. A
    // trial with a non-finite energy or interpolant is cut to a tenth, so the
    // search always ends (at the latest below 1e-7 / the scale test).
    bool lnsearch(double fold, double& step, double& fnew) const;
    // Brackets a minimum along `direction`. A degenerate parabola gets a tiny
    // signed denominator; after 50 further evaluations without a bracket (a flat
    // or ever-falling energy) it returns the last three points as they stand.
    void initial_bracket(double* ax, double* bx, double* cx, double* fa, double* fb, double* fc) const;
    // Golden-section search in a bracket, stopping at a relative width of 1 or
    // after 200 narrowings (a bracket around lambda = 0 would never meet the
    // relative test).
    double line_search(double ax, double bx, double cx, double* xmin) const;

    // n iterations (at least one). Both return the energy at the final position;
    // from a stationary point they make no move. CG takes the backtracking search
    // from lambda = 1 when its parabola is undefined (D1 + D2 = 0 or a non-finite
    // vertex), and uses beta = 0 when the previous direction was zero.
    double minEnergySD(int n);
    double minEnergyCG(int n);

    struct FastPairs;  // the kernels' arrays, segments and per-chunk buffers

    // A, B, extras and elec of the full pair (a, b), before any 1-4 scaling.
    static VanDerT fullPair(const atomT& a, const atomT& b, double dielectric);

private:
    void buildPairClasses();
    void buildFastPairs();
    // bonded() + the energy of the run pairs at base (+ step * direction when
    // direction is given), the pairs through the kernels. With a gradient buffer,
    // adds their gradient to it after bonded() has run (which may fill it).
    double fastPairs(const double* base, const double* direction, double step, double* gradient,
                     const std::function<double()>& bonded) const;

    std::unique_ptr<FastPairs> fast;
    std::unique_ptr<double[]> buffers[4];  // owns what the four pointers designate
    int capacity = 0;                      // atoms the buffers can hold

    // (Re)allocates the four buffers for `atoms` atoms, keeping the coordinates of
    // the atoms already added. False (allocationFailure set) when one fails.
    bool reserveAtoms(int atoms);
};
