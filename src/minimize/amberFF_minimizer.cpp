/*
 * Turns a parsed structure into a minimizer and gives it the energy and gradient evaluations that
 * the minimisation drivers call. The constructor copies each atom into the four coordinate-sized
 * buffers, flattens the bonded terms into bond, angle and dihedral lists, and adds the scaled 1-4
 * pairs. It then records the non-bonded pair runs and only after that builds the fast evaluator,
 * so the evaluator is made from filled lists. The position and direction buffers are shared state:
 * diffEnergy overwrites direction with the unit descent vector, and every step-based energy and
 * line search reads position plus a step along it.
 */
#include "protmin/minimize/amberFF_minimizer.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <new>
#include <sstream>

#include "protmin/core/constants.h"
#include "protmin/minimize/minimizer_linesearch.h"
#include "forcefield/flat_terms.h"
#include "forcefield/minimizer_reference.h"

namespace protmin {

namespace {

// Indexed like buffers[k]; the name of the buffer whose allocation failed is kept in
// allocationFailure.
constexpr const char* kBufferNames[4] = {"position", "direction", "oldDirection", "accDirection"};

// direction = -g / |g|; a zero gradient stays zero (the drivers then make no move).
void normalise(double* g, std::size_t size) {
    double norm2 = 0.0;
    for (std::size_t k = 0; k < size; ++k) norm2 += g[k] * g[k];
    if (norm2 == 0.0) return;
    // The negative norm turns the gradient into a descent direction: g = (3, 4) gives norm2 = 25,
    // norm = -5, and g becomes (-0.6, -0.8).
    const double norm = -std::sqrt(norm2);
    for (std::size_t k = 0; k < size; ++k) g[k] /= norm;
}

}  // namespace

// Only ever grows. All four new arrays are allocated before any old one is replaced, so a failed
// allocation leaves the old buffers and pointers untouched.
bool amberFF_minimizer::reserveAtoms(int atoms) {
    if (atoms <= capacity) return true;
    const std::size_t size = 3 * static_cast<std::size_t>(atoms);
    std::unique_ptr<double[]> fresh[4];
    for (int k = 0; k < 4; ++k) {
        fresh[k].reset(new (std::nothrow) double[size]);
        if (!fresh[k]) {
            allocationFailure = kBufferNames[k];
            return false;
        }
    }
    // Zeroed so that no entry is ever read before it is written.
    for (auto& buffer : fresh) std::fill(buffer.get(), buffer.get() + size, 0.0);
    // Only the 3 * numAtoms coordinates already written carry over; the direction buffers restart
    // at zero.
    if (buffers[0]) std::copy(buffers[0].get(), buffers[0].get() + 3 * static_cast<std::size_t>(numAtoms), fresh[0].get());
    for (int k = 0; k < 4; ++k) buffers[k] = std::move(fresh[k]);
    // The raw pointers must be refreshed because the moved-from arrays have just been freed.
    position = buffers[0].get();
    direction = buffers[1].get();
    oldDirection = buffers[2].get();
    accDirection = buffers[3].get();
    capacity = atoms;
    return true;
}

amberFF_minimizer::amberFF_minimizer(pdb& structure, BondList& bonds, AngleList& angles,
                                     DihedralList& dihedrals, IDihedralList& idihedrals,
                                     NonBondList& nonbonds, double dielectric) {
    // The smaller of the declared count and the records present, so structure.atoms[i] stays in
    // range.
    const int count = static_cast<int>(std::min<std::size_t>(structure.numAtoms, structure.atoms.size()));
    // On failure the constructor returns with empty term lists and no evaluator; allocationFailure
    // names the buffer.
    if (!reserveAtoms(count)) return;
    for (int i = 0; i < count; ++i) {
        const pdbRecord& r = structure.atoms[i];
        atomT atom;
        atom.charge = r.charge;
        atom.radius = r.radius;
        atom.epsilon = r.epsilon;
        atom.name = r.getAtomName();
        // Names starting with 'H' count as light (0.0), and any other name, the empty one
        // included, counts as heavy (1.0).
        atom.heavy = (!atom.name.empty() && atom.name[0] == 'H') ? 0.0 : 1.0;
        addAtom(atom, r.x, r.y, r.z);
    }

    const FlatTerms flat =
        flattenTerms(structure, count, bonds, angles, dihedrals, idihedrals, nonbonds, ImproperOrder::Term);
    for (const FlatTerms::Bond& b : flat.bonds) addBond({b.param->kb, b.param->r0, b.i, b.j});
    for (const FlatTerms::Angle& a : flat.angles)
        addAngle({a.param->kTheta, toRadians(a.param->theta0), a.i, a.vertex, a.k});
    const auto onAtoms = [&structure](const int (&atom)[4]) {
        dihedralT t;
        t.index1 = atom[0], t.index2 = atom[1], t.index3 = atom[2], t.index4 = atom[3];
        t.residue1 = static_cast<int>(structure.atoms[atom[0]].resSeq);
        t.residue2 = static_cast<int>(structure.atoms[atom[1]].resSeq);
        t.residue3 = static_cast<int>(structure.atoms[atom[2]].resSeq);
        t.residue4 = static_cast<int>(structure.atoms[atom[3]].resSeq);
        return t;
    };
    for (const FlatTerms::Torsion& d : flat.torsions) {
        dihedralT t = onAtoms(d.atom);
        // Each Fourier term becomes its own dihedral on the same four atoms, with vn = 2 * barrier
        // / divisor: barrier 1.4 and divisor 2 give vn 1.4.
        for (std::size_t k = d.first; k < d.first + d.count; ++k) {
            const FlatTerms::Fourier& p = flat.fourier[k];
            t.vn = 2.0 * p.barrier / p.divisor;
            t.multiplicity = p.periodicity;
            t.gamma = toRadians(p.phase);
            addDihedral(t);
        }
        // One 1-4 pair is added per torsion marked is14, with 1-4 scaling (full = false).
        if (d.is14) addVanDerInteraction(t.index1, t.index4, dielectric, false);
    }
    for (const FlatTerms::Improper& d : flat.impropers) {
        dihedralT t = onAtoms(d.atom);
        t.vn = 2.0 * d.term.barrier;
        t.multiplicity = d.term.periodicity;
        t.gamma = toRadians(d.term.phase);
        addDihedral(t);
    }
    // The list's pairs are all taken as full pairs, whatever their mark, in list order.
    pairDielectric = dielectric;
    // Copied before the evaluator is built below, which takes the minimizer with these runs
    // already in place.
    for (const FlatTerms::Run& r : flat.runs) pairRuns.push_back(PairRun{r.atom1, r.first, r.last});
    fast = std::make_unique<FastEvaluation>(*this);
    // Both lambdas capture this and reach the evaluator through fast at each call.
    evaluation.energy = [this](const double* base, const double* along, double step) {
        return fast->energy(base, along, step);
    };
    evaluation.gradient = [this](const double* x, double* g) { fast->gradient(x, g); };
}

amberFF_minimizer::~amberFF_minimizer() = default;

void amberFF_minimizer::addAtom(const atomT& atom, double x, double y, double z) {
    const int i = static_cast<int>(atomList.size());
    // Capacity doubles: at capacity 10 the eleventh atom reserves 20. If that fails, the atom is
    // dropped and numAtoms keeps its old value.
    if (i >= capacity && !reserveAtoms(std::max(2 * capacity, i + 1))) return;
    atomList.push_back(atom);
    position[3 * i] = x;
    position[3 * i + 1] = y;
    position[3 * i + 2] = z;
    numAtoms = i + 1;
}

void amberFF_minimizer::addBond(const bondT& bond) { bondList.push_back(bond); }
void amberFF_minimizer::addAngle(const angleT& angle) { angleList.push_back(angle); }
void amberFF_minimizer::addDihedral(const dihedralT& dihedral) { dihedralList.push_back(dihedral); }
void amberFF_minimizer::addVanDerInteraction(const VanDerT& pair) { vanDerList.push_back(pair); }

void amberFF_minimizer::addVanDerInteraction(int i, int j, double dielectric, bool full) {
    // A pair naming an atom outside [0, numAtoms) is ignored without notice.
    if (i < 0 || j < 0 || i >= numAtoms || j >= numAtoms) return;
    VanDerT pair = fullPair(atomList[i], atomList[j], dielectric);
    // Pairs that are not full (the 1-4 pairs) have A and B scaled by SCALE_VDW14 and their
    // electrostatics by ELEC14_FACTOR.
    if (!full) {
        pair.A *= SCALE_VDW14;
        pair.B *= SCALE_VDW14;
        pair.elec *= ELEC14_FACTOR;
    }
    pair.index1 = i;
    pair.index2 = j;
    vanDerList.push_back(pair);
}

void amberFF_minimizer::updatePdbCoordinates(pdb& structure) const {
    const std::size_t count = std::min<std::size_t>(numAtoms, structure.atoms.size());
    for (std::size_t i = 0; i < count; ++i) {
        structure.atoms[i].x = position[3 * i];
        structure.atoms[i].y = position[3 * i + 1];
        structure.atoms[i].z = position[3 * i + 2];
    }
}

// Reads segments from job_input.ss, at most 100 lines, keeping only lines that parse as a label
// and two integers. It returns true only when both residues lie in a gap between consecutive
// segments: with segments 1-10 and 20-30, the gap is residues 11 to 19. A missing file gives
// false.
bool amberFF_minimizer::constrain(int first, int second) const {
    std::ifstream in("job_input.ss");
    if (!in) return false;
    constexpr int kMaxLines = 100;
    int start[kMaxLines], end[kMaxLines];
    int segments = 0;
    std::string line;
    for (int lineNo = 0; lineNo < kMaxLines && std::getline(in, line); ++lineNo) {
        std::istringstream fields(line);
        std::string label;
        int s = 0, e = 0;
        if (fields >> label >> s >> e) {
            start[segments] = s;
            end[segments] = e;
            ++segments;
        }
    }
    const auto inGap = [&](int residue) {
        for (int k = 0; k + 1 < segments; ++k)
            if (residue >= end[k] + 1 && residue <= start[k + 1] - 1) return true;
        return false;
    };
    return inGap(first) && inGap(second);
}

// Replaces both evaluations with the reference ones; energyGradient below still goes through fast.
void amberFF_minimizer::useReferenceEvaluation() {
    evaluation.energy = [this](const double* base, const double* along, double step) {
        return protmin::referenceEnergy(*this, base, along, step);
    };
    evaluation.gradient = [this](const double* x, double* g) { referenceGradient(*this, x, g); };
}

// A null direction with step 0 asks for the energy at position itself.
double amberFF_minimizer::evalEnergy() const { return evaluation.energy(position, nullptr, 0.0); }

double amberFF_minimizer::evalEnergy_for_step(double step) const {
    return evaluation.energy(position, direction, step);
}

void amberFF_minimizer::diffEnergy() {
    // The gradient is written straight into direction, so the previous search direction is lost at
    // this point.
    evaluation.gradient(position, direction);
    normalise(direction, 3 * static_cast<std::size_t>(numAtoms));
}

// Always uses the fast evaluator, whatever useReferenceEvaluation has set.
double amberFF_minimizer::energyGradient(const double* x, double* gradient) const {
    return fast->energyGradient(x, gradient);
}

double amberFF_minimizer::referenceEvaluate(const double* x, double* gradient) const {
    if (gradient != nullptr) referenceGradient(*this, x, gradient);
    return protmin::referenceEnergy(*this, x);
}

double amberFF_minimizer::referenceEnergy() const { return protmin::referenceEnergy(*this, position); }

double amberFF_minimizer::referenceEnergy_for_step(double step) const {
    return protmin::referenceEnergy(*this, position, direction, step);
}

void amberFF_minimizer::referenceDiffEnergy() {
    referenceGradient(*this, position, direction);
    normalise(direction, 3 * static_cast<std::size_t>(numAtoms));
}

// The closure reads position and direction when it is called, so it follows any later change to
// either.
LineFunction amberFF_minimizer::alongDirection() const {
    return [this](double step) { return evalEnergy_for_step(step); };
}

bool amberFF_minimizer::lnsearch(double fold, double& step, double& fnew) const {
    // Runs over all 3 * numAtoms coordinates, starting from the energy fold.
    return backtrackingSearch(alongDirection(), position, direction, 3 * static_cast<std::size_t>(numAtoms), fold,
                              step, fnew);
}

void amberFF_minimizer::initial_bracket(double* ax, double* bx, double* cx, double* fa, double* fb,
                                        double* fc) const {
    bracketMinimum(alongDirection(), ax, bx, cx, fa, fb, fc);
}

double amberFF_minimizer::line_search(double ax, double bx, double cx, double* xmin) const {
    return goldenSection(alongDirection(), ax, bx, cx, xmin);
}

}  // namespace protmin
