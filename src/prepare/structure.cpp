/*
 * Loads a structure file into a prepared, force-field-ready form and answers questions about it:
 * energies, forces, atom selections, torsions, clashes and output text. Structure keeps all its
 * state in Impl. Coordinates live in the prepared pdb records and are copied into flat x,y,z
 * arrays (flat, unflatten) whenever the force field or a minimiser needs them. The fixed-atom
 * mask, the position restraints and the solvent choice are Impl state that each forces() or
 * minimize() call turns into a fresh ObjectiveFunction, so they must be set before those calls.
 * Parameter and name tables are read once per data directory and shared between structures.
 */
#include "protmin/prepare/structure.h"

#include <cmath>
#include <map>
#include <mutex>

#include "core/parallel.h"
#include "io/output.h"
#include "protmin/core/config.h"
#include "protmin/core/error.h"
#include "forcefield/fixed_pairs.h"
#include "forcefield/gb_obc.h"
#include "forcefield/restraints.h"
#include "prepare/selection.h"
#include "protmin/forcefield/objective.h"
#include "protmin/io/writer.h"
#include "protmin/minimize/amberFF_minimizer.h"
#include "protmin/prepare/pipeline.h"
#include "protmin/toolkit/clash.h"
#include "protmin/toolkit/montecarlo.h"

namespace protmin {

namespace {

// parm94 and the name table are read once per data directory and shared: they
// are read-only once checked.
struct DataFiles {
    Parameter parameters;
    NameTable names;
    KeptAtomTable kept;
};

// Returns the shared tables for `dir`, reading them on first use under a process-wide lock, so two
// structures loading at once read each directory only once. The map entry is created before the
// reads; if a read throws, the entry stays null and the next call for that directory tries again.
std::shared_ptr<DataFiles> dataFilesOf(const std::string& dir) {
    static std::mutex lock;
    static std::map<std::string, std::shared_ptr<DataFiles>> loaded;
    const std::lock_guard<std::mutex> hold(lock);
    std::shared_ptr<DataFiles>& p = loaded[dir];
    if (p == nullptr) {
        auto fresh = std::make_shared<DataFiles>();
        const std::string file = dir + "/parm94.dat";
        // A file that cannot be opened is reported by the preparation, in its words.
        if (fresh->parameters.read(file.c_str())) checkParameterFile(fresh->parameters, file);
        fresh->names.read(dir + "/names.tsv");  // throws before anything is kept
        fresh->kept.read(dir + "/kept_atoms.tsv");
        p = fresh;
    }
    return p;
}

// Throws NotFinite naming `what`. Every caller here checks before changing any state, so the
// message's "nothing changed" holds.
void requireFinite(double value, const std::string& what) {
    if (!std::isfinite(value)) throw Error(ErrorKind::NotFinite, what + " is not finite; nothing changed");
}

// Sets the process's thread count for the life of a call, then restores it.
struct ThreadsFor {
    // `before` stays 0 when n is not positive, which tells the destructor the count was left
    // alone. For example, ThreadsFor(4) with 8 threads running sets 4, then restores 8 when the
    // call returns or throws.
    int before = 0;
    explicit ThreadsFor(int n) {
        if (n <= 0) return;
        before = threadCount();
        setThreadCount(n);
    }
    ~ThreadsFor() {
        if (before > 0) setThreadCount(before);
    }
};

}  // namespace

// The final return is reached only for a value outside the three listed methods.
const char* methodName(Method method) {
    switch (method) {
    case Method::SD: return "SD";
    case Method::CG: return "CG";
    case Method::LBFGS: return "LBFGS";
    }
    return "?";
}

// Any objective other than ForceField is named classic, matching the branch ObjectiveFunction
// takes.
const char* objectiveName(Objective objective) {
    return objective == Objective::ForceField ? "forcefield" : "classic";
}

// `loaded` is taken once in the constructor and never updated. Restraints therefore always pull
// toward the coordinates as first prepared, not toward any set later with setCoordinates or
// minimize.
struct Structure::Impl {
    std::shared_ptr<DataFiles> data;
    PreparedStructure prepared;
    // The entry's kept records, held fixed, with their constants.
    std::vector<FixedAtom> fixed;
    std::vector<double> loaded;     // coordinates as loaded: the restraints' reference
    // An empty mask means nothing is fixed; otherwise it holds one flag per atom, as requireMask
    // checks.
    std::vector<bool> fixedMask;    // protein atoms minimize() does not move
    PositionRestraints restraints;
    std::unique_ptr<GbObc> gb;  // the solvent model when it is gb
    Dielectric dielectric = Dielectric::Constant;
    // Passes no gradient buffer, so only energies are computed. Without a GB model the terms are a
    // default GbEnergy.
    GbEnergy solvation(const std::vector<double>& x) const {
        return gb != nullptr ? gb->evaluate(x.data(), nullptr) : GbEnergy{};
    }

    // Atom i's x, y, z go to entries 3i, 3i+1, 3i+2, so 0-based atom 2 fills 6, 7, 8. Every flat
    // array in this file uses this layout, and unflatten reads it back expecting 3 entries per
    // atom.
    std::vector<double> flat() const {
        const std::vector<pdbRecord>& a = prepared.structure.atoms;
        std::vector<double> x(3 * a.size());
        for (std::size_t i = 0; i < a.size(); ++i) x[3 * i] = a[i].x, x[3 * i + 1] = a[i].y, x[3 * i + 2] = a[i].z;
        return x;
    }
    void unflatten(const std::vector<double>& x) {
        std::vector<pdbRecord>& a = prepared.structure.atoms;
        for (std::size_t i = 0; i < a.size(); ++i) a[i].x = x[3 * i], a[i].y = x[3 * i + 1], a[i].z = x[3 * i + 2];
    }
    // Residue numbers are 1-based: number k is residues[k-1]. A number of 0 or past numResidues
    // throws BadInput rather than indexing out of range.
    const residue& at(std::size_t number) const {
        if (number < 1 || number > prepared.numResidues)
            throw Error(ErrorKind::BadInput, "no residue " + std::to_string(number) + " (1.." +
                                                 std::to_string(prepared.numResidues) + ")");
        return prepared.residues[number - 1];
    }
};

// The histidine form is validated before anything is read, so a bad option fails early. After
// preparation, the entry's kept records become fixed atoms and the coordinates are snapshotted
// into `loaded`; the snapshot must follow preparation because flat reads the prepared records.
Structure::Structure(const std::string& path, const LoadOptions& options) : impl(std::make_unique<Impl>()) {
    if (options.histidine != "HID" && options.histidine != "HIE" && options.histidine != "HIP")
        throw Error(ErrorKind::BadInput, "histidine form must be HID, HIE or HIP, not '" + options.histidine + "'");
    const std::string dir = options.dataDirectory.empty() ? dataDirectory() : options.dataDirectory;
    impl->data = dataFilesOf(dir);
    PrepareOptions prepare;
    prepare.entry = options.wholeEntry;
    prepare.model = options.model;
    // The residue library's name for the form with the hydrogen on ND1 is HIS.
    prepare.bareHistidine = options.histidine == "HID" ? "HIS" : options.histidine;
    // One option drives both hydrogens and terminal oxygens.
    prepare.buildHydrogens = prepare.buildTerminalOxygens = options.buildHydrogens;
    prepare.buildSideChains = options.rebuildSideChains;
    prepare.keepOthers = options.keepOthers;
    prepare.names = &impl->data->names;
    prepareStructure(path, dir, impl->data->parameters, prepare, impl->prepared);
    impl->fixed = fixedAtomsOf(impl->prepared.layout, impl->data->kept);
    impl->loaded = impl->flat();
    if (!impl->fixed.empty())
        impl->prepared.notes.push_back("Kept atoms stay fixed; their pairs with the protein count in vdw and "
                                       "elec (water TIP3P, ions charged, other residues uncharged)");
}

Structure::~Structure() = default;
Structure::Structure(Structure&&) noexcept = default;
Structure& Structure::operator=(Structure&&) noexcept = default;

std::size_t Structure::atomCount() const { return impl->prepared.structure.atoms.size(); }
std::size_t Structure::residueCount() const { return impl->prepared.numResidues; }
const std::vector<std::string>& Structure::notes() const { return impl->prepared.notes; }
PreparedStructure& Structure::prepared() { return impl->prepared; }
const PreparedStructure& Structure::prepared() const { return impl->prepared; }

// Serials are 1-based positions. The built flag is false for any atom beyond the length of
// prepared.built.
std::vector<AtomInfo> Structure::atoms() const {
    const std::vector<pdbRecord>& a = impl->prepared.structure.atoms;
    const EntryLayout& layout = impl->prepared.layout;
    std::vector<AtomInfo> out;
    out.reserve(a.size());
    for (std::size_t i = 0; i < a.size(); ++i) {
        const pdbRecord& r = a[i];
        const bool built = i < impl->prepared.built.size() && impl->prepared.built[i];
        out.push_back({static_cast<unsigned>(i + 1), r.atomName, r.resName, layout.number(r), r.iCode, r.chainID,
                       elementSymbol(r), r.resSeq, built});
    }
    return out;
}

std::vector<double> Structure::coordinates() const { return impl->flat(); }

void Structure::setCoordinates(std::span<const double> xyz) {
    // Expects x, y, z per atom in flat's order. A non-finite value is reported by 0-based atom and
    // axis: k = 7 names coordinate 1 of atom 2.
    if (xyz.size() != 3 * atomCount())
        throw Error(ErrorKind::BadInput, "coordinates need " + std::to_string(3 * atomCount()) + " values, not " +
                                             std::to_string(xyz.size()));
    // All or nothing: a refused array leaves the structure as it was.
    for (std::size_t k = 0; k < xyz.size(); ++k)
        if (!std::isfinite(xyz[k]))
            requireFinite(xyz[k], "coordinate " + std::to_string(k % 3) + " of atom " + std::to_string(k / 3));
    impl->unflatten(std::vector<double>(xyz.begin(), xyz.end()));
}

// Not const because calculateEnergies writes the terms into the pdb's energy fields, which are
// read back below; the fixed atoms' pair energies are then added into vdw and elec. The first
// field is the pdb's total plus solvation, while the restraint energy is its own field, measured
// against `loaded`.
Energies Structure::energies() {
    pdb& s = impl->prepared.structure;
    calculateEnergies(s, impl->prepared.lists, 1.0, ImproperOrder::Amber94, impl->dielectric);
    if (!impl->fixed.empty()) {
        // The pairs with the fixed atoms are non-bonded pairs like any other.
        const FixedPairs pairs(s, impl->fixed, 1.0, impl->dielectric);
        const std::vector<double> x = impl->flat();
        double vdw = 0.0, elec = 0.0;
        pairs.referenceEvaluate(x.data(), nullptr, &vdw, &elec);
        s.vdwEnergy += vdw;
        s.elecEnergy += elec;
    }
    const std::vector<double> x = impl->flat();
    const GbEnergy solvation = impl->solvation(x);
    return {s.totalEnergy() + solvation.total(),
            s.bondEnergy,
            s.angleEnergy,
            s.dihedralEnergy,
            s.improperEnergy,
            s.vdwEnergy,
            s.vdw14Energy,
            s.elecEnergy,
            s.elec14Energy,
            impl->restraints.evaluate(x.data(), nullptr),
            solvation.gb,
            solvation.sa};
}

// These read and set the process-wide thread count, the same one ThreadsFor changes for the length
// of a minimize call.
int threads() { return threadCount(); }
void setThreads(int n) { setThreadCount(n); }

const char* solventName(Solvent solvent) {
    return solvent == Solvent::GB ? "gb" : solvent == Solvent::DistanceDependent ? "rdie" : "vacuum";
}

// The distance-dependent dielectric is used only for rdie. GB keeps the constant dielectric and
// builds a GbObc from the current structure and term lists, while any other choice drops an
// earlier GB model. The choice takes effect at the next energies, forces or minimize call.
void Structure::setSolvent(Solvent solvent) {
    impl->dielectric = solvent == Solvent::DistanceDependent ? Dielectric::DistanceDependent : Dielectric::Constant;
    if (solvent != Solvent::GB) {
        impl->gb.reset();
        return;
    }
    impl->gb = std::make_unique<GbObc>(assignGbParameters(impl->prepared.structure, impl->prepared.lists));
}

// Every atom is given the Protein category. The true flag makes an expression that matches nothing
// throw instead of returning all false.
std::vector<bool> Structure::select(std::string_view expression) const {
    std::vector<SelectionAtom> atoms = selectionAtoms(this->atoms());
    return selectAtoms(expression, atoms, true);
}

namespace {

// An empty mask is accepted and means no atoms; any other size must equal the atom count.
void requireMask(const std::vector<bool>& mask, std::size_t atoms, const char* what) {
    if (!mask.empty() && mask.size() != atoms)
        throw Error(ErrorKind::Usage, std::string(what) + " needs one flag per atom (" + std::to_string(atoms) +
                                          "), not " + std::to_string(mask.size()));
}

// The first atom flagged in both, or -1.
long overlap(const std::vector<bool>& a, const std::vector<bool>& b) {
    // Stops at the shorter vector, so an empty mask never overlaps.
    for (std::size_t i = 0; i < a.size() && i < b.size(); ++i)
        if (a[i] && b[i]) return static_cast<long>(i);
    return -1;
}

}  // namespace

// Refused when any newly fixed atom is currently restrained, even with constant 0, and the
// restraints are left unchanged. setRestraints allows the overlap when k is 0, but a later
// setFixed on those atoms is refused here. The mask is stored as given, empty included.
void Structure::setFixed(const std::vector<bool>& atoms) {
    requireMask(atoms, atomCount(), "the fixed atoms");
    std::vector<bool> restrained(atomCount(), false);
    for (int i : impl->restraints.atoms) restrained[static_cast<std::size_t>(i)] = true;
    if (const long i = overlap(atoms, restrained); i >= 0)
        throw Error(ErrorKind::Usage, "atom " + std::to_string(i + 1) + " would be both fixed and restrained");
    impl->fixedMask = atoms;
}

// Replaces the previous restraints as a whole. Each flagged atom is stored with its 0-based index
// and its three loaded coordinates, in the same order. Flags on atoms 0 and 4 give atoms {0,4} and
// reference values from loaded[0..2] and loaded[12..14].
void Structure::setRestraints(const std::vector<bool>& atoms, double k) {
    requireMask(atoms, atomCount(), "the restrained atoms");
    if (!std::isfinite(k) || k < 0.0)
        throw Error(ErrorKind::Usage, "the restraint constant must be a finite number from 0 (kcal/mol/A^2)");
    if (const long i = overlap(atoms, impl->fixedMask); i >= 0 && k > 0.0)
        throw Error(ErrorKind::Usage, "atom " + std::to_string(i + 1) + " would be both fixed and restrained");
    PositionRestraints r;
    r.k = k;
    for (std::size_t i = 0; i < atoms.size(); ++i) {
        if (!atoms[i]) continue;
        r.atoms.push_back(static_cast<int>(i));
        r.reference.insert(r.reference.end(), impl->loaded.begin() + 3 * i, impl->loaded.begin() + 3 * i + 3);
    }
    impl->restraints = std::move(r);
}

namespace {

// The objective as a function of flat coordinates; owns what it evaluates.
struct ObjectiveFunction {
    // Only one of these is set, chosen by `objective`, and `f` calls whichever it is.
    std::unique_ptr<ForceFieldObjective> forceField;
    std::unique_ptr<amberFF_minimizer> classic;
    // The lambdas stored in f capture this, so the object must stay where it was built; here it is
    // only ever a local in forces and minimize.
    EnergyFunction f;

    // Held for the object's lifetime, alongside the part built from it.
    std::unique_ptr<FixedPairs> fixedPairs;
    // Scratch space for the solvent's gradient, resized and zeroed on each call that asks for a
    // gradient.
    std::vector<double> gbGradient;

    // The force-field path is the base objective plus, in this order, the fixed-atom pairs, the
    // restraints and the GB solvent as added parts. The classic path is the amberFF minimizer with
    // restraints added by hand; it uses no fixed atoms, dielectric or solvent.
    ObjectiveFunction(PreparedStructure& p, const std::vector<FixedAtom>& fixed, const PositionRestraints& restraints,
                      const GbObc* gb, Dielectric dielectric, Objective objective) {
        TermLists& l = p.lists;
        if (objective == Objective::ForceField) {
            forceField = std::make_unique<ForceFieldObjective>(p.structure, l, 1.0, dielectric);
            if (!fixed.empty()) {
                fixedPairs = std::make_unique<FixedPairs>(p.structure, fixed, 1.0, dielectric);
                forceField->addPart(fixedPairs->part());
            }
            if (!restraints.empty()) forceField->addPart(restraints.part());
            if (gb != nullptr) {
                // The solvent writes its gradient over the buffer it is given; a part adds.
                const auto part = [this, gb](bool reference) {
                    return [this, gb, reference](const double* x, double* g) {
                        if (g != nullptr) gbGradient.assign(gb->size(), 0.0);
                        double* mine = g != nullptr ? gbGradient.data() : nullptr;
                        const GbEnergy e = reference ? gb->referenceEvaluate(x, mine) : gb->evaluate(x, mine);
                        if (g != nullptr)
                            for (std::size_t k = 0; k < gbGradient.size(); ++k) g[k] += gbGradient[k];
                        return e.total();
                    };
                };
                forceField->addPart({"solvent", part(false), part(true)});
            }
            f = [this](const double* x, double* g) { return forceField->evaluate(x, g); };
            return;
        }
        classic = std::make_unique<amberFF_minimizer>(p.structure, l.bonds, l.angles, l.dihedrals, l.idihedrals,
                                                      l.nonbonds, 1.0);
        if (!classic->valid())
            throw Error(ErrorKind::NoMemory, "not enough memory for the minimizer (" + classic->allocationFailure + ")");
        if (restraints.empty()) {
            f = [this](const double* x, double* g) { return classic->energyGradient(x, g); };
            return;
        }
        // Captures restraints by reference, so the caller's PositionRestraints must outlive this
        // object, as impl->restraints does.
        f = [this, &restraints](const double* x, double* g) {
            return classic->energyGradient(x, g) + restraints.evaluate(x, g);
        };
    }
};

}  // namespace

// Builds a one-off objective from the current settings and returns minus its gradient, 3 values
// per atom in flat order. Fixed atoms get their forces too, since nothing here masks them.
std::vector<double> Structure::forces(Objective objective) {
    ObjectiveFunction of(impl->prepared, impl->fixed, impl->restraints, impl->gb.get(), impl->dielectric, objective);
    const std::vector<double> x = impl->flat();
    std::vector<double> g(x.size());
    of.f(x.data(), g.data());
    for (double& v : g) v = -v;
    return g;
}

// The tolerances are checked before anything changes. All phases run on one shared x, each
// starting where the previous one stopped. The structure's records are written only at the end, so
// a throw leaves them as they were.
Minimization Structure::minimize(const MinimizeSettings& settings) {
    requireFinite(settings.rmsForceTolerance, "the RMS force tolerance");
    requireFinite(settings.maxForceTolerance, "the largest-force tolerance");
    requireFinite(settings.maxStep, "the largest step");
    const ThreadsFor threads(settings.threads);
    ObjectiveFunction of(impl->prepared, impl->fixed, impl->restraints, impl->gb.get(), impl->dielectric,
                         settings.objective);
    // Fixed atoms are not variables: the minimisers see the others' coordinates.
    std::vector<double> full = impl->flat(), fullGradient(full.size());
    // moving holds the flat indices of the coordinates that vary. With atom 1 of three fixed it is
    // 0,1,2,6,7,8, and the minimisers see 6 values.
    std::vector<std::size_t> moving;
    for (std::size_t k = 0; k < full.size(); ++k)
        if (impl->fixedMask.empty() || !impl->fixedMask[k / 3]) moving.push_back(k);
    const bool reduced = moving.size() < full.size();
    // With fixed atoms, f scatters the moving values into `full`, whose fixed entries keep their
    // coordinates, then evaluates the whole objective and gathers back only the moving gradient
    // entries. It captures locals by reference, so it is valid only inside this call.
    const EnergyFunction f = !reduced ? of.f : EnergyFunction([&](const double* xm, double* gm) {
        for (std::size_t k = 0; k < moving.size(); ++k) full[moving[k]] = xm[k];
        const double e = of.f(full.data(), gm != nullptr ? fullGradient.data() : nullptr);
        if (gm != nullptr)
            for (std::size_t k = 0; k < moving.size(); ++k) gm[k] = fullGradient[moving[k]];
        return e;
    });
    std::vector<double> x(moving.size());
    for (std::size_t k = 0; k < moving.size(); ++k) x[k] = full[moving[k]];
    Minimization out;
    out.phases = settings.phases;
    for (std::size_t p = 0; p < settings.phases.size(); ++p) {
        const Phase& phase = settings.phases[p];
        MinimizeOptions m;
        m.maxIterations = phase.steps;
        m.rmsForceTolerance = settings.rmsForceTolerance;
        m.maxForceTolerance = settings.maxForceTolerance;
        m.maxDisplacement = settings.maxStep;
        // The iteration callback also receives the 0-based phase index.
        if (settings.onIteration)
            m.onIteration = [&settings, p](const IterationInfo& it) { return settings.onIteration(p, it); };
        // Any method other than LBFGS or CG runs steepest descent.
        const MinimizeResult r = phase.method == Method::LBFGS ? minimizeLBFGS(f, x, m)
                                 : phase.method == Method::CG  ? minimizeConjugateGradient(f, x, m)
                                                               : minimizeSteepestDescent(f, x, m);
        out.results.push_back(r);
        out.iterations += r.iterations;
        out.evaluations += r.evaluations;
        if (settings.onPhaseEnd) settings.onPhaseEnd(p, r);
        // Checked after the result is recorded and onPhaseEnd is called, so the callback sees the
        // failing phase before the throw.
        if (r.reason == StopReason::NotFinite)
            throw Error(ErrorKind::NotFinite, "minimization phase " + std::to_string(p + 1) + " (" +
                                                  methodName(phase.method) + ") met a non-finite energy");
    }
    // The minimisers hand back only finite points that lower the energy. Forces
    // are those on the atoms that move.
    for (std::size_t k = 0; k < moving.size(); ++k) full[moving[k]] = x[k];
    // One last evaluation at the final point gives the gradient that the reported forces come
    // from.
    of.f(full.data(), fullGradient.data());
    const std::vector<double>& g = fullGradient;
    double sum = 0.0;
    std::size_t counted = 0;
    // Each non-fixed atom's force is the length of its gradient triple, and rms divides by the
    // number of such atoms: magnitudes 3 and 4 give sqrt((9+16)/2) ≈ 3.54. maxForceAtom is
    // 0-based, and when every atom is fixed rmsForce is 0.
    for (std::size_t i = 0; 3 * i < g.size(); ++i) {
        if (!impl->fixedMask.empty() && impl->fixedMask[i]) continue;
        const double f2 = g[3 * i] * g[3 * i] + g[3 * i + 1] * g[3 * i + 1] + g[3 * i + 2] * g[3 * i + 2];
        sum += f2;
        ++counted;
        if (std::sqrt(f2) > out.maxForce) out.maxForce = std::sqrt(f2), out.maxForceAtom = static_cast<int>(i);
    }
    out.rmsForce = counted == 0 ? 0.0 : std::sqrt(sum / static_cast<double>(counted));
    impl->unflatten(full);
    return out;
}

namespace {

// Member pointers let torsion() and turn() handle every named angle through one table.
struct TorsionEntry {
    std::string_view name;
    TorsionSlot residue::*slot;
    double (residue::*measure)(const pdb&) const;
    void (residue::*rotate)(pdb&, double) const;  // null: cannot be turned
};

// omega and chi3 can be measured but not turned.
constexpr TorsionEntry kTorsions[] = {
    {"phi", &residue::phi, &residue::getPhiAngle, &residue::rotatePhi},
    {"psi", &residue::psi, &residue::getPsiAngle, &residue::rotatePsi},
    {"omega", &residue::omega, &residue::getOmegaAngle, nullptr},
    {"chi1", &residue::chi1, &residue::getChi1Angle, &residue::rotateChi1},
    {"chi2", &residue::chi2, &residue::getChi2Angle, &residue::rotateChi2},
    {"chi3", &residue::chi3, &residue::getChi3Angle, nullptr},
};

// The name must match exactly, including case.
const TorsionEntry& torsionNamed(std::string_view name) {
    for (const TorsionEntry& t : kTorsions)
        if (t.name == name) return t;
    throw Error(ErrorKind::BadInput, "unknown torsion " + std::string(name) + " (phi, psi, omega, chi1, chi2, chi3)");
}

}  // namespace

// The 1-based number goes through at(), which throws when it is out of range. A first slot entry
// of 0 means the residue has no such torsion, so nothing is measured.
std::optional<double> Structure::torsion(std::size_t number, std::string_view name) const {
    const TorsionEntry& t = torsionNamed(name);
    const residue& r = impl->at(number);
    if ((r.*t.slot)[0] == 0) return std::nullopt;
    return (r.*t.measure)(impl->prepared.structure);
}

// Checks the angle, then the name, then whether the torsion can be turned, all before touching the
// structure. The residue's rotate member then moves the atoms in place.
void Structure::turn(std::size_t number, std::string_view name, double degrees) {
    requireFinite(degrees, "the angle");
    const TorsionEntry& t = torsionNamed(name);
    if (t.rotate == nullptr) throw Error(ErrorKind::BadInput, "cannot turn " + std::string(name) + " (phi, psi, chi1, chi2)");
    (impl->at(number).*t.rotate)(impl->prepared.structure, degrees);
}

// mainChain counts main-main pairs of residues at least two apart; the pair list is filled into
// the local buffer and dropped. all counts every heavy-atom pair at the same spacing.
ClashCounts Structure::clashes() {
    unsigned pairs[MAX_CLASH_PAIRS][2];
    unsigned count = 0;
    ClashCounts c;
    c.mainChain = totalClashMM(impl->prepared.structure, impl->prepared.residues.get(), pairs, count);
    c.all = countClashAll(impl->prepared.residues.get(), impl->prepared.structure);
    return c;
}

// The draws come from the caller's stream and advance it.
void Structure::removeClashes(RandomStream& stream) {
    clashRemoval(impl->prepared.structure, impl->prepared.residues.get(), stream);
}

// Returns what monteCarlo returns; the structure is changed in place.
double Structure::monteCarlo(RandomStream& stream) {
    PreparedStructure& p = impl->prepared;
    return protmin::monteCarlo(p.structure, p.residues.get(), p.numResidues, p.lists.nonbonds, stream);
}

namespace {

bool isMmcifName(const std::string& path) { return path.ends_with(".cif") || path.ends_with(".mmcif"); }

}  // namespace

// coordinateOutOfColumns returns an empty string when every coordinate fits, and otherwise says
// where one does not.
std::string Structure::pdbText() const {
    // The writers refuse a coordinate that is not finite themselves.
    const pdb& s = impl->prepared.structure;
    if (const std::string where = coordinateOutOfColumns(s); !where.empty())
        throw Error(ErrorKind::NotFinite, "coordinates do not fit the PDB columns (" + where + "); write mmCIF instead");
    return pdbFileText(s, impl->prepared.layout);
}

std::string Structure::mmcifText(const std::string& blockName) const {
    return mmcifFileText(impl->prepared.structure, impl->prepared.layout, blockName);
}

// The file name alone picks the format: .cif or .mmcif gives mmCIF with block name protmin, and
// anything else gives PDB. The PDB writer throws before anything is written when coordinates
// overflow its columns.
void Structure::write(const std::string& path) const {
    const std::string text = isMmcifName(path) ? mmcifText("protmin") : pdbText();
    std::string error;
    if (!writeFileAtomically(path, text, error)) throw Error(ErrorKind::Output, "cannot write " + path + ": " + error);
}

}  // namespace protmin
