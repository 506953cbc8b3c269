// structure: the library's front door. A Structure is a PDB entry read and
// prepared as the option form reads it (models, chains, numbering as read, missing
// hydrogens and terminal oxygens built), with its notes, the reported energy term
// by term, minimisation in phases, coordinates and forces as flat arrays (x0 y0 z0
// x1 ..., angstrom and kcal/mol/A), atom metadata, torsions, clashes, Monte Carlo,
// and PDB or mmCIF output written atomically. Failures throw protmin::Error.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "protmin/core/random.h"
#include "protmin/minimize/optimize.h"

namespace protmin {

class pdb;
struct PreparedStructure;

struct LoadOptions {
    // False: the five-argument form's reading (one chain, atoms and residues
    // numbered 1, 2, 3, ... in file order, the atoms as given).
    bool wholeEntry = true;
    int model = 0;                  // MODEL serial to take; 0: the first
    std::string histidine = "HID";  // HID, HIE or HIP: the form of a HIS without ring hydrogens
    bool buildHydrogens = true;     // missing hydrogens and C-terminal OXT atoms
    bool rebuildSideChains = false; // missing side-chain heavy atoms
    // Every hydrogen of the input discarded and built afresh; by default only
    // those of residues whose hydrogens are unusable (duplicated, on top of
    // another atom, or misnamed), with a note.
    bool rebuildHydrogens = false;
    // Ligands, ions, water and other non-protein residues kept, fixed, and written
    // back; false: left out, as a note says.
    bool keepOthers = true;
    // Modified amino acids (MSE, SEP, ...) read as their parent residue, their extra
    // atoms held fixed; false: as other records.
    bool modifiedAsParent = true;
    std::string dataDirectory;      // empty: PROTMIN_DATA or the installed data
};

// The reported energy, kcal/mol, term by term (vdw and elec without the 1-4 pairs;
// with their pairs with the entry's kept atoms). The restraint energy is not part
// of total; the minimised function is total plus restraint.
struct Energies {
    double total = 0.0, bond = 0.0, angle = 0.0, dihedral = 0.0, improper = 0.0;
    double vdw = 0.0, vdw14 = 0.0, elec = 0.0, elec14 = 0.0;
    double restraint = 0.0;
    // Implicit solvent (0 in vacuum): generalized-Born polarisation and the
    // nonpolar surface term, both in total when a solvent model is on.
    double gb = 0.0, sa = 0.0;
};

// Each term's one name: the option form's report, its JSON record, the batch and
// workflow summaries and Python all call it this. total holds the solvent terms
// when a solvent model is on, never the restraint.
struct EnergyTerm {
    const char* name;
    double Energies::*value;
};
inline constexpr EnergyTerm kEnergyTerms[] = {
    {"total", &Energies::total}, {"bond", &Energies::bond},     {"angle", &Energies::angle},
    {"dihedral", &Energies::dihedral}, {"improper", &Energies::improper}, {"vdw", &Energies::vdw},
    {"vdw14", &Energies::vdw14}, {"elec", &Energies::elec},     {"elec14", &Energies::elec14},
    {"gb", &Energies::gb},       {"sa", &Energies::sa},         {"restraint", &Energies::restraint}};

// vacuum: dielectric 1, no solvent; gb: generalized Born (OBC II, mbondi2 radii)
// with the ACE surface term; rdie (DistanceDependent): the dielectric 4r, every
// charge pair 332 q q / (4 r^2), for quick runs.
enum class Solvent { Vacuum, GB, DistanceDependent };
const char* solventName(Solvent solvent);  // "vacuum", "gb", "rdie"

// forcefield: the reported energy (1/r electrostatics, 1-4 scaling, impropers as
// reported); classic: the five-argument form's function.
enum class Objective { ForceField, Classic };
enum class Method { SD, CG, LBFGS };
const char* methodName(Method method);      // "SD", "CG", "LBFGS"
const char* objectiveName(Objective objective);  // "forcefield", "classic"

struct Phase {
    Method method = Method::LBFGS;
    int steps = 5000;  // iteration cap
};

struct MinimizeSettings {
    Objective objective = Objective::ForceField;
    std::vector<Phase> phases{Phase{}};
    double rmsForceTolerance = 0.5;  // a phase stops at this RMS atomic force (0: off), kcal/mol/A
    double maxForceTolerance = 0.0;  // ... or at this largest atomic force (0: off)
    double maxStep = 0.3;            // largest move of any atom in one step, A
    int threads = 0;                 // threads for the energy; 0: as set for the process
    // Called after every iteration with the 0-based phase; false ends that phase.
    std::function<bool(std::size_t phase, const IterationInfo&)> onIteration;
    // Called when a phase ends, before the next starts (or minimize throws).
    std::function<void(std::size_t phase, const MinimizeResult&)> onPhaseEnd;
};

struct Minimization {
    std::vector<Phase> phases;           // as asked
    std::vector<MinimizeResult> results; // one per phase run
    int iterations = 0;
    long evaluations = 0;
    double rmsForce = 0.0, maxForce = 0.0;  // at the end, kcal/mol/A
    int maxForceAtom = -1;                  // 0-based
};

struct AtomInfo {
    unsigned serial = 0;       // 1-based, in output order
    std::string name;          // as read
    std::string residueName;
    int residueNumber = 0;     // as read
    char insertionCode = ' ';
    char chain = ' ';
    std::string element;       // symbol
    std::size_t residue = 0;   // 1-based residue index of the structure
    bool built = false;        // added by protmin (hydrogens, OXT, side chains)
};

struct ClashCounts {
    unsigned mainChain = 0;  // main-chain/main-chain clashes
    unsigned all = 0;        // every clash
};

// Threads every evaluation of the process uses: the first of PROTMIN_THREADS,
// OMP_NUM_THREADS and SLURM_CPUS_PER_TASK holding 1..256, else the hardware's.
// setThreads(n) overrides it (n < 1 restores that default). Results are the same
// bits for any count.
int threads();
void setThreads(int n);

class Structure {
public:
    // Reads and prepares the file; throws Error (DataMissing, BadInput, NoMemory).
    explicit Structure(const std::string& path, const LoadOptions& options = {});
    ~Structure();
    Structure(Structure&&) noexcept;
    Structure& operator=(Structure&&) noexcept;

    std::size_t atomCount() const;
    std::size_t residueCount() const;
    // What the reading and preparation did (records left out, chains, breaks,
    // atoms built), one line each.
    const std::vector<std::string>& notes() const;
    std::vector<AtomInfo> atoms() const;

    std::vector<double> coordinates() const;
    // Throws Error BadInput for a size other than 3 * atomCount(), NotFinite for
    // a coordinate that is not finite; either way nothing changes.
    void setCoordinates(std::span<const double> xyz);

    // The reported energy at the current coordinates.
    Energies energies();
    // -dE/dx of the objective at the current coordinates, 3 * atomCount() values.
    std::vector<double> forces(Objective objective = Objective::ForceField);
    // Atoms by a selection (docs/selection.md), one flag per atom; throws Error
    // (Usage) naming the bad token, or when nothing matches.
    std::vector<bool> select(std::string_view expression) const;
    // Atoms minimize() does not move (an empty mask: none), and harmonic
    // restraints k |x - x0|^2 (k in kcal/mol/A^2) toward the coordinates as loaded
    // on the flagged atoms (an empty mask or k = 0: none). Both hold until set
    // again. Throws Error (Usage) for a mask of another size, a k that is negative
    // or not finite, or an atom both fixed and restrained.
    void setFixed(const std::vector<bool>& atoms);
    void setRestraints(const std::vector<bool>& atoms, double k);
    // The solvent model of energies(), forces() and minimize() until set again.
    void setSolvent(Solvent solvent);
    // Non-bonded pairs (those with kept atoms included) counted only within this
    // distance (A) by energies(), forces() and minimize() of the force-field
    // objective until set again: van der Waals and the Coulomb force switched off
    // from R - 2 A to R (docs/performance.md). 0: all pairs. The
    // gb solvent's own terms stay whole. Throws Error (Usage) for a radius that is
    // not finite or is below 0, or above 0 and below 4 A.
    void setCutoff(double radius);
    double cutoff() const;

    // Runs the phases from the current coordinates and keeps the end point; throws
    // Error (NotFinite) for a tolerance or step that is not finite or when a phase
    // meets a non-finite energy (coordinates then stay where they were), NoMemory
    // when the tables do not fit.
    Minimization minimize(const MinimizeSettings& settings = {});

    // Torsions by name: phi, psi, omega, chi1, chi2, chi3 (degrees); residues
    // 1-based. No value when the residue lacks the torsion. Throws Error
    // (BadInput) for a residue out of range or an unknown name; turn throws
    // NotFinite for an angle that is not finite.
    std::optional<double> torsion(std::size_t residue, std::string_view name) const;
    void turn(std::size_t residue, std::string_view name, double degrees);  // phi, psi, chi1, chi2

    ClashCounts clashes();
    void removeClashes(RandomStream& stream);
    // A Monte Carlo walk over the torsions; the structure ends in the lowest state
    // met, whose energy is returned.
    double monteCarlo(RandomStream& stream);

    // The PDB or mmCIF text; throws Error (NotFinite) for a coordinate that is not
    // finite or, in PDB, does not fit its columns.
    std::string pdbText() const;
    std::string mmcifText(const std::string& blockName) const;
    // mmCIF for names ending .cif or .mmcif, else PDB; written whole or not at all.
    void write(const std::string& path) const;

    // The layers underneath, for what the front door does not offer.
    PreparedStructure& prepared();
    const PreparedStructure& prepared() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl;
};

}  // namespace protmin
