#include "app/optionrun.h"

#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "protmin/minimize/amberFF_minimizer.h"
#include "protmin/core/config.h"
#include "app/json.h"
#include "protmin/forcefield/objective.h"
#include "protmin/minimize/optimize.h"
#include "io/output.h"
#include "kernels/pairkernel.h"
#include "core/parallel.h"
#include "protmin/prepare/pipeline.h"
#include "app/report.h"
#include "protmin/io/writer.h"

namespace protmin {

namespace {

enum Status { OK = 0, DATA = 1, USAGE = 2, INPUT = 3, OUTPUT = 4, MEMORY = 5, NOT_FINITE = 6 };

// The message goes to standard error and into the run's record.
int fail(JsonValue& record, int status, const std::string& message) {
    std::fflush(stdout);
    std::fprintf(stderr, "protmin: %s\n", message.c_str());
    record.set("message", message);
    return status;
}

// The terms of the report's energy block, in its order, at full precision.
JsonValue energyTerms(const pdb& s) {
    JsonValue terms = JsonValue::object();
    terms.set("total", s.totalEnergy());
    terms.set("bond", s.bondEnergy);
    terms.set("angle", s.angleEnergy);
    terms.set("dihedral", s.dihedralEnergy);
    terms.set("improper", s.improperEnergy);
    terms.set("vdw", s.vdwEnergy);
    terms.set("vdw14", s.vdw14Energy);
    terms.set("elec", s.elecEnergy);
    terms.set("elec14", s.elec14Energy);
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

// RMS and largest atomic force of a gradient (kcal/mol/A).
void forces(const std::vector<double>& g, double& rms, double& largest, int& atom) {
    double sum = 0.0;
    largest = 0.0;
    atom = -1;
    const std::size_t n = g.size() / 3;
    for (std::size_t i = 0; i < n; ++i) {
        const double f2 = g[3 * i] * g[3 * i] + g[3 * i + 1] * g[3 * i + 1] + g[3 * i + 2] * g[3 * i + 2];
        sum += f2;
        if (std::sqrt(f2) > largest) largest = std::sqrt(f2), atom = static_cast<int>(i);
    }
    rms = n > 0 ? std::sqrt(sum / static_cast<double>(n)) : 0.0;
}

}  // namespace

// The run itself; fills `record` with what becomes known on the way.
int minimise(const CliOptions& o, JsonValue& record, Outputs& out) {
    const auto started = std::chrono::steady_clock::now();
    const auto seconds = [&] {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    };
    if (o.threads > 0) setThreadCount(o.threads);
    // Quiet means nothing on standard output, the readers' line messages included;
    // so does an output written there, which the report would corrupt.
    const bool quiet = o.quiet || isStandardOutputName(o.output) || isStandardOutputName(o.status) ||
                       isStandardOutputName(o.trace) || isStandardOutputName(o.result);
    if (quiet && std::freopen("/dev/null", "w", stdout) == nullptr)
        return fail(record, OUTPUT, "cannot silence standard output");

    const std::string parameterFile = dataDirectory() + "/parm94.dat";
    try {
        if (parm.read(parameterFile.c_str())) checkParameterFile(parm, parameterFile);
    } catch (const Error& e) {
        return fail(record, static_cast<int>(e.kind()), e.what());
    }

    PreparedStructure run;
    PrepareOptions prepare;
    prepare.entry = true;
    prepare.model = o.model;
    prepare.bareHistidine = o.bareHistidine == "HID" ? "HIS" : o.bareHistidine;
    prepare.buildHydrogens = prepare.buildTerminalOxygens = o.addMissing;
    prepare.buildSideChains = o.rebuildSideChains;
    try {
        prepareStructure(o.input, dataDirectory(), parm, prepare, run);
    } catch (const Error& e) {
        return fail(record, static_cast<int>(e.kind()), e.what());
    }
    pdb& structure = run.structure;
    record.set("atoms", static_cast<unsigned>(structure.atoms.size()));
    record.set("residues", run.numResidues);
    for (const std::string& name : {o.output, o.status}) {
        std::string why;
        if (!name.empty() && !isStreamName(name) && !canCreate(name, why))
            return fail(record, OUTPUT, "cannot write " + name + ": " + why);
    }
    // The trace grows under a temporary name and is put in place when the
    // minimisation ends, so an earlier trace stays whole until there is a new one.
    OutputFile& trace = out.trace;
    std::string traceText;
    if (!o.trace.empty()) {
        std::string why;
        if (trace.fd < 0 && !openOutput(o.trace, trace, why)) return fail(record, OUTPUT, "cannot write " + o.trace + ": " + why);
        traceText = "phase,method,iteration,evaluations,energy,rms_force,max_force,step,seconds\n";
    }

    if (!quiet)
        for (const std::string& note : run.notes) std::printf("%s\n", note.c_str());
    calculateEnergies(structure, run.lists, 1.0);
    const double initial = structure.totalEnergy();
    record.set("initial", energyTerms(structure));
    if (!std::isfinite(initial)) return fail(record, NOT_FINITE, "initial energy not finite");
    if (!quiet) {
        printInitialHeading();
        printEnergy(structure);
    }

    // The function minimised: the reported energy, or the five-argument form's.
    std::unique_ptr<ForceFieldObjective> forceField;
    std::unique_ptr<amberFF_minimizer> classic;
    EnergyFunction f;
    if (o.objective == Objective::ForceField) {
        forceField = std::make_unique<ForceFieldObjective>(structure, run.lists, 1.0);
        f = [&](const double* x, double* g) { return forceField->evaluate(x, g); };
    } else {
        classic = std::make_unique<amberFF_minimizer>(structure, run.lists.bonds, run.lists.angles,
                                                      run.lists.dihedrals, run.lists.idihedrals, run.lists.nonbonds,
                                                      1.0);
        if (!classic->valid()) return fail(record, MEMORY, "not enough memory for the minimizer (" + classic->allocationFailure + ")");
        f = [&](const double* x, double* g) { return classic->energyGradient(x, g); };
    }
    std::vector<double> x(3 * structure.atoms.size());
    for (std::size_t i = 0; i < structure.atoms.size(); ++i) {
        x[3 * i] = structure.atoms[i].x;
        x[3 * i + 1] = structure.atoms[i].y;
        x[3 * i + 2] = structure.atoms[i].z;
    }

    const bool progress = o.progress == 1 || (o.progress == -1 && ::isatty(STDERR_FILENO) == 1);
    double lastShown = -1.0;
    std::vector<MinimizeResult> results;
    JsonValue phases = JsonValue::array();
    std::string phaseFailure;
    for (std::size_t p = 0; p < o.phases.size() && phaseFailure.empty(); ++p) {
        const Phase& phase = o.phases[p];
        MinimizeOptions m;
        m.maxIterations = phase.steps;
        m.rmsForceTolerance = o.rmsTolerance;
        m.maxForceTolerance = o.maxTolerance;
        m.maxDisplacement = o.maxDisplacement;
        m.onIteration = [&](const IterationInfo& it) {
            const double now = seconds();
            if (trace.fd >= 0) {
                char row[256];
                std::snprintf(row, sizeof row, "%zu,%s,%d,%ld,%.10g,%.6g,%.6g,%.6g,%.3f\n", p + 1,
                              methodName(phase.method), it.iteration, it.evaluations, it.energy, it.rmsForce,
                              it.maxForce, it.stepLength, now);
                traceText += row;
                if (traceText.size() >= 65536) writeOutput(trace, traceText), traceText.clear();
            }
            if (progress && now - lastShown >= 0.25) {
                lastShown = now;
                std::fprintf(stderr, "\rphase %zu %-5s iteration %6d  energy %14.4f  RMS force %10.4f  max force %10.4f ",
                             p + 1, methodName(phase.method), it.iteration, it.energy, it.rmsForce, it.maxForce);
                std::fflush(stderr);
            }
            return true;
        };
        MinimizeResult r;
        switch (phase.method) {
        case Method::LBFGS: r = minimizeLBFGS(f, x, m); break;
        case Method::CG: r = minimizeConjugateGradient(f, x, m); break;
        case Method::SD: r = minimizeSteepestDescent(f, x, m); break;
        }
        results.push_back(r);
        JsonValue entry = JsonValue::object();
        entry.set("method", methodName(phase.method));
        entry.set("steps", phase.steps);
        entry.set("iterations", r.iterations);
        entry.set("evaluations", r.evaluations);
        entry.set("stop", stopReasonName(r.reason));
        phases.items.push_back(std::move(entry));
        record.set("phases", phases);
        if (r.reason == StopReason::NotFinite)
            phaseFailure = "minimization phase " + std::to_string(p + 1) + " (" + methodName(phase.method) +
                           ") met a non-finite energy; no structure written";
    }
    if (progress) std::fprintf(stderr, "\n");
    // A run that failed in a phase keeps its trace: it shows how it got there.
    if (trace.fd >= 0) {
        std::string why;
        writeOutput(trace, traceText);
        if (!commitOutput(trace, why)) return fail(record, OUTPUT, "cannot write " + o.trace + ": " + why);
    }
    if (!phaseFailure.empty()) return fail(record, NOT_FINITE, phaseFailure);

    for (std::size_t i = 0; i < structure.atoms.size(); ++i) {
        structure.atoms[i].x = x[3 * i];
        structure.atoms[i].y = x[3 * i + 1];
        structure.atoms[i].z = x[3 * i + 2];
    }
    std::vector<double> g(x.size());
    f(x.data(), g.data());
    double rms = 0.0, largest = 0.0;
    int atom = -1;
    forces(g, rms, largest, atom);
    calculateEnergies(structure, run.lists, 1.0);
    record.set("final", energyTerms(structure));
    int iterations = 0;
    long evaluations = 0;
    for (const MinimizeResult& r : results) iterations += r.iterations, evaluations += r.evaluations;
    record.set("iterations", iterations);
    record.set("evaluations", evaluations);
    record.set("rms_force", rms);
    record.set("max_force", largest);
    if (atom >= 0) {
        const pdbRecord& a = structure.atoms[static_cast<std::size_t>(atom)];
        record.set("max_force_atom", a.atomName + " of " + a.resName + " " + a.residueLabel());
    }
    if (!std::isfinite(structure.totalEnergy())) return fail(record, NOT_FINITE, "final energy not finite; no structure written");
    if (!quiet) {
        printFinalHeading();
        printEnergy(structure);
        std::printf("\n Minimization (%s objective):\n-------------------------------------\n",
                    o.objective == Objective::ForceField ? "force-field" : "classic");
        for (std::size_t p = 0; p < results.size(); ++p)
            std::printf(" Phase %zu %-6s: %6d iterations, %7ld evaluations, stopped by %s\n", p + 1,
                        methodName(o.phases[p].method), results[p].iterations, results[p].evaluations,
                        stopReasonName(results[p].reason));
        if (atom >= 0) {
            const pdbRecord& a = structure.atoms[static_cast<std::size_t>(atom)];
            std::printf(" RMS force                 : %10.4f kcal/mol/A\n"
                        " Largest force             : %10.4f kcal/mol/A (atom %s of %s %s)\n",
                        rms, largest, a.atomName.c_str(), a.resName.c_str(), a.residueLabel().c_str());
        }
        std::printf(" Output                    : %s\n Wall time                 : %.2f s\n", o.output.c_str(), seconds());
    }

    const bool cif = endsWith(o.output, ".cif") || endsWith(o.output, ".mmcif");
    if (const std::string where = cif ? std::string() : coordinateOutOfColumns(structure); !where.empty())
        return fail(record, NOT_FINITE, "minimised coordinates do not fit the PDB columns (" + where +
                                    "); write mmCIF (.cif) instead");
    if (std::fflush(stdout) != 0 || std::ferror(stdout))
        return fail(record, OUTPUT, "cannot write the report to standard output; no structure written");
    std::string name = o.input.substr(o.input.rfind('/') == std::string::npos ? 0 : o.input.rfind('/') + 1);
    const std::string text = cif ? mmcifFileText(structure, name.substr(0, name.find('.'))) : pdbFileText(structure);
    std::string error;
    if (!writeWhole(out.structure, o.output, text, error)) return fail(record, OUTPUT, "cannot write " + o.output + ": " + error);
    if (!o.status.empty() && !writeWhole(out.status, o.status, "1", error)) {
        takeBack(o.output);
        return fail(record, OUTPUT, "cannot write " + o.status + ": " + error);
    }
    return OK;
}

// Nothing of the run reaches a user's file before this passes.
int refuseOutputs(const CliOptions& o, Outputs& out) {
    const auto refuse = [](const std::string& message) {
        std::fprintf(stderr, "protmin: %s\n", message.c_str());
        return OUTPUT;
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
    return OK;
}

int runOptionForm(const CliOptions& o) {
    if (o.help) {
        std::fputs(usageText().c_str(), stdout);
        return std::fflush(stdout) == 0 ? OK : OUTPUT;
    }
    if (o.version) {
        std::printf("protmin %s\npair kernel: %s\ndata directory: %s\n", PROTMIN_VERSION, pairKernelName(),
                    dataDirectory().c_str());
        return std::fflush(stdout) == 0 ? OK : OUTPUT;
    }
    protectOutputsFromSignals();
    Outputs out;
    if (const int refused = refuseOutputs(o, out); refused != OK) return refused;

    const auto started = std::chrono::steady_clock::now();
    JsonValue record = JsonValue::object();
    record.set("input", o.input);
    record.set("output", o.output);
    record.set("status", 0);
    record.set("message", "");
    record.set("objective", o.objective == Objective::ForceField ? "forcefield" : "classic");
    record.set("threads", o.threads > 0 ? o.threads : threadCount());
    int status = OK;
    // Out of memory anywhere in the run is a failure like any other: unwinding has
    // freed what the run held, enough to tell why and write the record.
    try {
        status = minimise(o, record, out);
    } catch (const std::bad_alloc&) {
        status = fail(record, MEMORY, "not enough memory");
    } catch (const Error& e) {
        status = fail(record, static_cast<int>(e.kind()), e.what());
    }
    if (o.result.empty()) return status;
    record.set("status", status);
    record.set("seconds", std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
    std::string error;
    if (writeWhole(out.result, o.result, jsonText(record) + "\n", error) || status != OK) return status;
    // The record is what tells a batch the run is done: without it the run failed.
    takeBack(o.output);
    takeBack(o.status);
    std::fprintf(stderr, "protmin: cannot write %s: %s\n", o.result.c_str(), error.c_str());
    return OUTPUT;
}

}  // namespace protmin
