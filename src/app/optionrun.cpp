#include "app/optionrun.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "app/exit_status.h"
#include "app/json.h"
#include "app/report.h"
#include "core/parallel.h"
#include "io/output.h"
#include "kernels/pairkernel.h"
#include "protmin/core/config.h"
#include "protmin/io/writer.h"
#include "protmin/prepare/pipeline.h"
#include "protmin/prepare/structure.h"

namespace protmin {

namespace {

// The message goes to standard error and into the run's record.
int fail(JsonValue& record, int status, const std::string& message) {
    std::fflush(stdout);
    std::fprintf(stderr, "protmin: %s\n", message.c_str());
    record.set("message", message);
    return status;
}

// The report's energy block, under the terms' one names: total first, then the
// terms in pairs; the solvent terms (in total) only with a solvent model, and the
// restraint, outside total, only when restrained.
bool termShown(const EnergyTerm& t, bool solvent, bool restrained) {
    const std::string name = t.name;
    if (name == "gb" || name == "sa") return solvent;
    if (name == "restraint") return restrained;
    return true;
}

void printEnergies(const Energies& e, bool solvent, bool restrained) {
    std::printf(" %-9s : %10.3E\n", "total", e.total);
    int column = 0;
    for (const EnergyTerm& t : kEnergyTerms) {
        if (std::string(t.name) == "total" || !termShown(t, solvent, restrained)) continue;
        if (std::string(t.name) == "restraint") {
            std::printf("%s %-9s : %10.3E (not in total)", column ? "" : "\n", t.name, e.*t.value);
            column = 1;
            continue;
        }
        std::printf("%s %-9s : %10.3E", column ? " " : "\n", t.name, e.*t.value);
        column = 1 - column;
    }
    std::printf("\n");
}

JsonValue energyTerms(const Energies& e, bool restrained, bool solvent) {
    JsonValue terms = JsonValue::object();
    for (const EnergyTerm& t : kEnergyTerms)
        if (termShown(t, solvent, restrained)) terms.set(t.name, e.*t.value);
    return terms;
}

// The run's outputs. Streams are opened before the run, so that silencing
// standard output for the report leaves them their own copy of it; files are
// written under a temporary name and put in place whole.
struct Outputs {
    OutputFile structure, status, trace, result;
};

bool writeWhole(OutputFile& out, const std::string& path, const std::string& text, std::string& error) {
    if (out.fd < 0 && !openOutput(path, out, error)) return false;
    writeOutput(out, text);
    return commitOutput(out, error);
}

// Takes back a file this run put in place; a stream cannot be taken back.
void takeBack(const std::string& path) {
    if (!path.empty() && !isStreamName(path)) std::remove(path.c_str());
}

bool endsWith(const std::string& s, const std::string& tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// Above this many atoms the option form takes a cut-off unless told otherwise:
// all pairs cost some 0.25 s per evaluation at 20 000 atoms on one core and grow
// with the square (docs/performance.md).
constexpr std::size_t kAutoCutoffAtoms = 10000;
constexpr double kAutoCutoff = 12.0;  // A
// Up to this many atoms the final report also gives the all-pairs energy.
constexpr std::size_t kAllPairsReportAtoms = 50000;

std::string atomLabel(const pdbRecord& a, const EntryLayout& layout) {
    return a.atomName + " of " + a.resName + " " + layout.label(a);
}

// One run of the option form, step by step; each step returns the exit status,
// kExitOk to go on. What becomes known on the way goes into the record.
class OptionRun {
public:
    OptionRun(const CliOptions& options, JsonValue& record, Outputs& out) : o(options), record(record), out(out) {}

    int run() {
        for (int (OptionRun::*step)() : {&OptionRun::setUp, &OptionRun::load, &OptionRun::planStages,
                                         &OptionRun::checkOutputs, &OptionRun::reportInitial, &OptionRun::minimise, &OptionRun::reportFinal,
                                         &OptionRun::write})
            if (const int status = (this->*step)(); status != kExitOk) return status;
        return kExitOk;
    }

private:
    const CliOptions& o;
    JsonValue& record;
    Outputs& out;
    std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
    bool quiet = false;
    bool restrained = false;
    std::vector<bool> fixedMask, restraintMask;
    // A stage: the phases run with these atoms fixed and these restrained.
    struct Stage {
        const char* name;
        std::vector<bool> fixed, restrained;
    };
    std::vector<Stage> stages;
    std::vector<Phase> runPhases;          // every stage's phases, in order
    std::vector<const char*> phaseStage;   // the stage of each
    std::vector<std::string> notes;  // the run's own, after the structure's
    std::optional<Structure> structure;
    Minimization result;
    std::string traceText;

    double seconds() const {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    }

    int setUp() {
        if (o.threads > 0) setThreadCount(o.threads);
        // Quiet means nothing on standard output, the readers' line messages
        // included; so does an output written there, which the report would corrupt.
        quiet = o.quiet || isStandardOutputName(o.output) || isStandardOutputName(o.status) ||
                isStandardOutputName(o.trace) || isStandardOutputName(o.result);
        if (quiet && std::freopen("/dev/null", "w", stdout) == nullptr)
            return fail(record, kExitOutput, "cannot silence standard output");
        return kExitOk;
    }

    int load() {
        LoadOptions load;
        load.model = o.model;
        load.histidine = o.bareHistidine;
        load.buildHydrogens = o.addMissing;
        load.rebuildSideChains = o.rebuildSideChains;
        load.rebuildHydrogens = o.rebuildHydrogens;
        load.keepOthers = !o.strip;
        load.modifiedAsParent = o.modifiedAsParent;
        structure.emplace(o.input, load);
        if (o.solvent != Solvent::Vacuum) structure->setSolvent(o.solvent);
        if (o.solvent == Solvent::GB)
            notes.push_back("Solvent: gb (generalized Born OBC II, mbondi2 radii, solvent dielectric 78.5, surface "
                            "term 0.0054 kcal/mol/A^2); the protein alone, kept atoms do not screen");
        if (o.solvent == Solvent::DistanceDependent)
            notes.push_back("Solvent: rdie (distance-dependent dielectric 4r: every charge pair, kept atoms "
                            "included, counts 332 q q / (4 r^2) in elec)");
        record.set("solvent", solventName(o.solvent));
        chooseCutoff();
        record.set("atoms", static_cast<unsigned>(structure->atomCount()));
        record.set("residues", static_cast<unsigned>(structure->residueCount()));
        const std::vector<bool>& built = structure->prepared().built;
        record.set("atoms_built", static_cast<unsigned>(std::count(built.begin(), built.end(), true)));
        record.set("atoms_kept", static_cast<unsigned>(structure->prepared().layout.kept.size()));
        record.set("atoms_left_out", static_cast<unsigned>(structure->prepared().layout.recordsLeftOut));
        return kExitOk;
    }

    void chooseCutoff() {
        const bool large = structure->atomCount() > kAutoCutoffAtoms;
        double cut = o.cutoff;
        if (cut < 0.0) {
            cut = large && o.objective == Objective::ForceField && o.solvent != Solvent::GB ? kAutoCutoff : 0.0;
            if (large && o.objective == Objective::ForceField && o.solvent == Solvent::GB)
                notes.push_back("Cut-off: none (gb takes all pairs)");
        }
        if (cut == 0.0) return;
        structure->setCutoff(cut);
        char text[256];
        std::snprintf(text, sizeof text,
                      "Cut-off: %g A%s: van der Waals switched off from %g A, %s; "
                      "the energies reported are within the cut-off",
                      cut, o.cutoff < 0.0 ? " (more than 10000 atoms; --cutoff none for all pairs)" : "",
                      std::max(0.0, cut - 2.0),
                      o.solvent == Solvent::DistanceDependent ? "electrostatics as a reaction field"
                                                              : "the Coulomb force likewise");
        notes.push_back(text);
        record.set("cutoff", cut);
    }

    // What each stage moves and holds. Selections name atoms of this structure: a
    // word that matches nothing is refused here, before anything runs.
    int planStages() {
        const bool staged = o.protocol == CliOptions::Protocol::Staged;
        fixedMask = o.fix.empty() ? std::vector<bool>(structure->atomCount(), false) : structure->select(o.fix);
        if (!o.fix.empty())
            notes.push_back("Fixed: " + std::to_string(std::count(fixedMask.begin(), fixedMask.end(), true)) +
                            " atoms (" + o.fix + ") do not move");
        // The protocol's own restraint leaves out what the user fixed; a user's
        // restraint on a fixed atom is refused below.
        const std::string restrain =
            !o.restrain.empty() ? o.restrain : staged ? (o.fix.empty() ? "heavy and not built"
                                                                       : "heavy and not built and not (" + o.fix + ")")
                                                      : "none";
        if (restrain != "none" && o.restraintK > 0.0) {
            restraintMask = structure->select(restrain);
            char k[32];
            std::snprintf(k, sizeof k, "%g", o.restraintK);
            notes.push_back("Restrained: " + std::to_string(std::count(restraintMask.begin(), restraintMask.end(), true)) +
                            " atoms (" + restrain + ") to their input positions, k = " + k + " kcal/mol/A^2");
            restrained = true;
        }
        // Checked now, so that a clash of the two stops the run before it starts.
        structure->setFixed(fixedMask);
        structure->setRestraints(restraintMask, o.restraintK);
        // Stage 1 moves what protmin built, all else held; none when nothing was built.
        std::size_t built = 0;
        std::vector<bool> notBuilt(structure->atomCount(), true);
        const std::vector<AtomInfo> atoms = structure->atoms();
        for (std::size_t i = 0; i < atoms.size(); ++i)
            if (atoms[i].built && !fixedMask[i]) notBuilt[i] = false, ++built;
        if (staged && built > 0) {
            stages.push_back({"built atoms", notBuilt, {}});
            notes.push_back("Stage 1: the " + std::to_string(built) +
                            " atoms protmin built move, every other atom is held where it is");
        }
        stages.push_back({"all atoms", fixedMask, restraintMask});
        if (staged && built > 0)
            notes.push_back(std::string("Stage 2: every protein atom moves") +
                            (restrained ? ", restrained as above" : "") +
                            (o.fix.empty() ? "" : ", the fixed atoms apart"));
        return kExitOk;
    }

    // A run that cannot write its results fails before minimising.
    int checkOutputs() {
        for (const std::string& name : {o.output, o.status}) {
            std::string why;
            if (!name.empty() && !isStreamName(name) && !canCreate(name, why))
                return fail(record, kExitOutput, "cannot write " + name + ": " + why);
        }
        // The trace grows under a temporary name and is put in place when the
        // minimisation ends, so an earlier trace stays whole until there is a new one.
        if (o.trace.empty()) return kExitOk;
        std::string why;
        if (out.trace.fd < 0 && !openOutput(o.trace, out.trace, why))
            return fail(record, kExitOutput, "cannot write " + o.trace + ": " + why);
        traceText = "phase,method,iteration,evaluations,energy,rms_force,max_force,step,seconds\n";
        return kExitOk;
    }

    int reportInitial() {
        if (!quiet) {
            for (const std::string& note : structure->notes()) std::printf("%s\n", note.c_str());
            for (const std::string& note : notes) std::printf("%s\n", note.c_str());
        }
        const Energies e = structure->energies();
        record.set("initial", energyTerms(e, restrained, o.solvent == Solvent::GB));
        if (!std::isfinite(e.total)) return fail(record, kExitNotFinite, "initial energy not finite");
        if (!quiet) {
            printInitialHeading();
            printEnergies(e, o.solvent == Solvent::GB, restrained);
        }
        return kExitOk;
    }

    bool onIteration(std::size_t p, const IterationInfo& it, bool progress, double& lastShown) {
        const double now = seconds();
        const char* method = methodName(runPhases[p].method);
        if (out.trace.fd >= 0) {
            char row[256];
            std::snprintf(row, sizeof row, "%zu,%s,%d,%ld,%.10g,%.6g,%.6g,%.6g,%.3f\n", p + 1, method, it.iteration,
                          it.evaluations, it.energy, it.rmsForce, it.maxForce, it.stepLength, now);
            traceText += row;
            if (traceText.size() >= 65536) writeOutput(out.trace, traceText), traceText.clear();
        }
        if (progress && now - lastShown >= 0.25) {
            lastShown = now;
            // At most 80 columns, and the rest of the line cleared: a shorter line
            // never leaves the end of a longer one behind.
            std::fprintf(stderr, "\rphase %zu/%zu %-5s iter %6d  E %14.4f  RMS %9.4f  %7.1f s\033[K", p + 1,
                         runPhases.size(), method, it.iteration, it.energy, it.rmsForce, now);
            std::fflush(stderr);
        }
        return true;
    }

    int minimise() {
        MinimizeSettings m;
        m.objective = o.objective;
        m.phases = o.phases;
        std::size_t offset = 0;  // phases of the stages before
        m.rmsForceTolerance = o.rmsTolerance;
        m.maxForceTolerance = o.maxTolerance;
        m.maxStep = o.maxDisplacement;
        const bool progress = o.progress == 1 || (o.progress == -1 && ::isatty(STDERR_FILENO) == 1);
        double lastShown = -1.0;
        m.onIteration = [&](std::size_t p, const IterationInfo& it) {
            return onIteration(offset + p, it, progress, lastShown);
        };
        JsonValue phases = JsonValue::array();
        for (const Stage& stage : stages)
            for (const Phase& phase : o.phases) runPhases.push_back(phase), phaseStage.push_back(stage.name);
        m.onPhaseEnd = [&](std::size_t p, const MinimizeResult& r) {
            JsonValue entry = JsonValue::object();
            entry.set("stage", phaseStage[offset + p]);
            entry.set("method", methodName(runPhases[offset + p].method));
            entry.set("steps", runPhases[offset + p].steps);
            entry.set("iterations", r.iterations);
            entry.set("evaluations", r.evaluations);
            entry.set("stop", stopReasonName(r.reason));
            phases.items.push_back(std::move(entry));
            record.set("phases", phases);
        };
        std::string phaseFailure;
        try {
            for (const Stage& stage : stages) {
                structure->setRestraints({}, 0.0);
                structure->setFixed(stage.fixed);
                structure->setRestraints(stage.restrained, o.restraintK);
                const Minimization part = structure->minimize(m);
                result.phases.insert(result.phases.end(), part.phases.begin(), part.phases.end());
                result.results.insert(result.results.end(), part.results.begin(), part.results.end());
                result.iterations += part.iterations;
                result.evaluations += part.evaluations;
                result.rmsForce = part.rmsForce, result.maxForce = part.maxForce;
                result.maxForceAtom = part.maxForceAtom;
                offset += o.phases.size();
            }
        } catch (const Error& e) {
            if (e.kind() != ErrorKind::NotFinite) throw;
            phaseFailure = std::string(e.what()) + "; no structure written";
        }
        if (progress) std::fprintf(stderr, "\n");
        // A run that failed in a phase keeps its trace: it shows how it got there.
        if (out.trace.fd >= 0) {
            std::string why;
            writeOutput(out.trace, traceText);
            if (!commitOutput(out.trace, why)) return fail(record, kExitOutput, "cannot write " + o.trace + ": " + why);
        }
        if (!phaseFailure.empty()) return fail(record, kExitNotFinite, phaseFailure);
        return kExitOk;
    }

    int reportFinal() {
        const Energies e = structure->energies();
        const pdb& s = structure->prepared().structure;
        record.set("final", energyTerms(e, restrained, o.solvent == Solvent::GB));
        record.set("iterations", result.iterations);
        record.set("evaluations", result.evaluations);
        record.set("rms_force", result.rmsForce);
        record.set("max_force", result.maxForce);
        const pdbRecord* worst =
            result.maxForceAtom >= 0 ? &s.atoms[static_cast<std::size_t>(result.maxForceAtom)] : nullptr;
        if (worst != nullptr) record.set("max_force_atom", atomLabel(*worst, structure->prepared().layout));
        // Why the run ended: its last phase's reason.
        if (!result.results.empty()) record.set("stop", stopReasonName(result.results.back().reason));
        if (!std::isfinite(e.total)) return fail(record, kExitNotFinite, "final energy not finite; no structure written");
        std::optional<double> allPairs;
        if (const double cut = structure->cutoff(); cut > 0.0 && structure->atomCount() <= kAllPairsReportAtoms) {
            structure->setCutoff(0.0);
            allPairs = structure->energies().total;
            structure->setCutoff(cut);
            record.set("final_all_pairs_total", *allPairs);
        }
        if (quiet) return kExitOk;
        printFinalHeading();
        printEnergies(e, o.solvent == Solvent::GB, restrained);
        if (allPairs) std::printf(" all pairs : %10.3E (total without the cut-off)\n", *allPairs);
        std::printf("\n Minimization (%s objective):\n-------------------------------------\n",
                    o.objective == Objective::ForceField ? "force-field" : "classic");
        for (std::size_t p = 0; p < result.results.size(); ++p)
            std::printf(" Phase %zu %-6s: %6d iterations, %7ld evaluations, stopped by %s\n", p + 1,
                        methodName(runPhases[p].method), result.results[p].iterations, result.results[p].evaluations,
                        stopReasonName(result.results[p].reason));
        if (worst != nullptr)
            std::printf(" RMS force                 : %10.4f kcal/mol/A\n"
                        " Largest force             : %10.4f kcal/mol/A (atom %s of %s %s)\n",
                        result.rmsForce, result.maxForce, worst->atomName.c_str(), worst->resName.c_str(),
                        structure->prepared().layout.label(*worst).c_str());
        std::printf(" Output                    : %s\n Wall time                 : %.2f s\n", o.output.c_str(), seconds());
        return kExitOk;
    }

    // The structure, then its status; a status that cannot be written takes the
    // structure back.
    int write() {
        const pdb& s = structure->prepared().structure;
        const bool cif = endsWith(o.output, ".cif") || endsWith(o.output, ".mmcif");
        if (const std::string where = cif ? std::string() : coordinateOutOfColumns(s); !where.empty())
            return fail(record, kExitNotFinite, "minimised coordinates do not fit the PDB columns (" + where +
                                                    "); write mmCIF (.cif) instead");
        if (std::fflush(stdout) != 0 || std::ferror(stdout))
            return fail(record, kExitOutput, "cannot write the report to standard output; no structure written");
        const std::string name = o.input.substr(o.input.rfind('/') == std::string::npos ? 0 : o.input.rfind('/') + 1);
        const std::string text = cif ? structure->mmcifText(name.substr(0, name.find('.'))) : structure->pdbText();
        std::string error;
        if (!writeWhole(out.structure, o.output, text, error))
            return fail(record, kExitOutput, "cannot write " + o.output + ": " + error);
        if (!o.status.empty() && !writeWhole(out.status, o.status, "1", error)) {
            takeBack(o.output);
            return fail(record, kExitOutput, "cannot write " + o.status + ": " + error);
        }
        return kExitOk;
    }
};

}  // namespace

// Nothing of the run reaches a user's file before this passes.
int refuseOutputs(const CliOptions& o, Outputs& out) {
    const auto refuse = [](const std::string& message) {
        std::fprintf(stderr, "protmin: %s\n", message.c_str());
        return kExitOutput;
    };
    std::string error;
    // No record either: it would be one of the clashing files, or replace a
    // record of a run that did happen with one of a run that did not.
    if (outputClash(o, error, sameOutput)) return refuse(error);
    // The record is the run's last word: without a place for it nothing runs.
    if (!o.result.empty() && !isStreamName(o.result) && !canCreate(o.result, error))
        return refuse("cannot write " + o.result + ": " + error);
    const struct {
        const std::string& name;
        OutputFile& file;
    } streams[] = {{o.output, out.structure}, {o.status, out.status}, {o.trace, out.trace}, {o.result, out.result}};
    for (const auto& s : streams)
        if (isStreamName(s.name) && !openOutput(s.name, s.file, error))
            return refuse("cannot write " + s.name + ": " + error);
    return kExitOk;
}

// The sizes a run would have, from the same reading and preparation, for sizing
// a batch job before it runs; stdout holds the one line and nothing else.
static int runCount(const CliOptions& o) {
    LoadOptions load;
    load.model = o.model;
    load.histidine = o.bareHistidine;
    load.buildHydrogens = o.addMissing;
    load.rebuildSideChains = o.rebuildSideChains;
    load.keepOthers = !o.strip;
    const Structure structure(o.input, load);
    const std::vector<bool>& built = structure.prepared().built;
    std::printf("atoms %zu residues %zu built %zu kept %zu\n", structure.atomCount(), structure.residueCount(),
                static_cast<std::size_t>(std::count(built.begin(), built.end(), true)),
                structure.prepared().layout.kept.size());
    return std::fflush(stdout) == 0 && !std::ferror(stdout) ? kExitOk : kExitOutput;
}

int runOptionForm(const CliOptions& o) {
    if (o.help) {
        std::fputs(usageText().c_str(), stdout);
        return std::fflush(stdout) == 0 ? kExitOk : kExitOutput;
    }
    if (o.version) {
        std::printf("protmin %s\npair kernel: %s\ndata directory: %s\n", PROTMIN_VERSION, pairKernelName(),
                    dataDirectory().c_str());
        return std::fflush(stdout) == 0 ? kExitOk : kExitOutput;
    }
    if (o.count) return runCount(o);
    protectOutputsFromSignals();
    Outputs out;
    if (const int refused = refuseOutputs(o, out); refused != kExitOk) return refused;

    const auto started = std::chrono::steady_clock::now();
    JsonValue record = JsonValue::object();
    record.set("input", o.input);
    record.set("output", o.output);
    record.set("status", 0);
    record.set("message", "");
    record.set("objective", o.objective == Objective::ForceField ? "forcefield" : "classic");
    record.set("threads", o.threads > 0 ? o.threads : threadCount());
    int status = kExitOk;
    // Out of memory anywhere in the run is a failure like any other: unwinding has
    // freed what the run held, enough to tell why and write the record.
    try {
        status = OptionRun(o, record, out).run();
    } catch (const std::bad_alloc&) {
        status = fail(record, kExitNoMemory, "not enough memory");
    } catch (const Error& e) {
        status = fail(record, exitStatusOf(e.kind()), e.what());
    }
    if (o.result.empty()) return status;
    record.set("status", status);
    record.set("seconds", std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
    std::string error;
    if (writeWhole(out.result, o.result, jsonText(record) + "\n", error) || status != kExitOk) return status;
    // The record is what tells a batch the run is done: without it the run failed.
    takeBack(o.output);
    takeBack(o.status);
    std::fprintf(stderr, "protmin: cannot write %s: %s\n", o.result.c_str(), error.c_str());
    return kExitOutput;
}

}  // namespace protmin
