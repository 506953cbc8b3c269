#include "app/five_argument_run.h"

#include <cmath>
#include <cstdio>
#include <string>
#include <utility>

#include "app/exit_status.h"
#include "app/report.h"
#include "io/output.h"
#include "protmin/core/config.h"
#include "protmin/io/writer.h"
#include "protmin/minimize/amberFF_minimizer.h"
#include "protmin/prepare/pipeline.h"

namespace protmin {

int stopWithMessage(int status, const std::string& message) {
    if (!message.empty()) std::printf("%s\n", message.c_str());
    std::fflush(stdout);
    return status;
}

namespace {

const auto stop = stopWithMessage;

// Runs one phase; false when it left a non-finite energy or coordinate behind.
bool runPhase(amberFF_minimizer& minimizer, const std::string& method, int steps) {
    double energy = 0.0;
    if (method == "SD")
        energy = minimizer.minEnergySD(steps);
    else if (method == "CG")
        energy = minimizer.minEnergyCG(steps);
    else
        return true;
    if (!std::isfinite(energy)) return false;
    for (int i = 0; i < 3 * minimizer.numAtoms; ++i)
        if (!std::isfinite(minimizer.position[i])) return false;
    return true;
}

// The labels of the reported terms that are NaN or infinite, comma-separated.
std::string nonFiniteTerms(const pdb& s) {
    const struct {
        const char* label;
        double value;
    } terms[] = {{"Bond", s.bondEnergy},       {"Angle", s.angleEnergy},
                 {"Dihedral", s.dihedralEnergy}, {"Improper", s.improperEnergy},
                 {"vdW", s.vdwEnergy},           {"vdW 1_4", s.vdw14Energy},
                 {"Electrostatic", s.elecEnergy}, {"Electrostatic1_4", s.elec14Energy}};
    std::string labels;
    for (const auto& t : terms) {
        if (std::isfinite(t.value)) continue;
        if (!labels.empty()) labels += ", ";
        labels += t.label;
    }
    return labels;
}

// A hint at what made the energy blow up: two atoms (nearly) on top of each
// other, else the atom farthest out. Only called on that failure, so the
// quadratic search does not matter.
std::string blowUpHint(const pdb& s) {
    double closest = INFINITY, farthest = -1.0;
    std::size_t ci = 0, cj = 0, far = 0;
    for (std::size_t i = 0; i < s.atoms.size(); ++i) {
        const pdbRecord& a = s.atoms[i];
        const double extent = std::fmax(std::fabs(a.x), std::fmax(std::fabs(a.y), std::fabs(a.z)));
        if (!(extent <= farthest)) farthest = extent, far = i;
        for (std::size_t j = i + 1; j < s.atoms.size(); ++j) {
            const pdbRecord& b = s.atoms[j];
            const double d = std::hypot(a.x - b.x, a.y - b.y, a.z - b.z);
            if (d < closest) closest = d, ci = i, cj = j;
        }
    }
    char text[160] = "";
    if (closest < 0.1)
        std::snprintf(text, sizeof text, "; atoms %u and %u are %.3g A apart", s.atoms[ci].serial,
                      s.atoms[cj].serial, closest);
    else if (!s.atoms.empty())
        std::snprintf(text, sizeof text, "; atom %u has a coordinate of magnitude %.3g", s.atoms[far].serial,
                      farthest);
    return text;
}

// One run of the five-argument form, step by step; each step returns the exit
// status, kExitOk to go on. Its messages are its own, on standard output.
class FiveArgumentRun {
public:
    explicit FiveArgumentRun(RunSettings s) : settings(std::move(s)), outputName("S" + settings.inputName) {}

    int run() {
        for (int (FiveArgumentRun::*step)() :
             {&FiveArgumentRun::readParameters, &FiveArgumentRun::refuseOutputsOverInput, &FiveArgumentRun::prepare,
              &FiveArgumentRun::checkOutputs, &FiveArgumentRun::reportInitial, &FiveArgumentRun::minimise,
              &FiveArgumentRun::reportFinal, &FiveArgumentRun::write})
            if (const int status = (this->*step)(); status != kExitOk) return status;
        return kExitOk;
    }

private:
    RunSettings settings;
    std::string outputName;
    PreparedStructure prepared;

    // A parameter file cut short would leave terms silently without parameters.
    // Reading it here, before the input, lets that stop the run with one message;
    // the preparation then finds parm filled. A file that cannot be opened is left
    // for the preparation to report in its turn.
    int readParameters() {
        const std::string parameterFile = dataDirectory() + "/parm94.dat";
        if (parm.read(parameterFile.c_str())) checkParameterFile(parm, parameterFile);
        return kExitOk;
    }

    // The outputs must never replace the input (an input named "status", say).
    int refuseOutputsOverInput() {
        for (const std::string& output : {outputName, std::string("status")})
            if (sameFile(settings.inputName, output))
                return stop(kExitOutput, "The output file " + output + " would replace the input " +
                                             settings.inputName + "; rename the input or run elsewhere");
        return kExitOk;
    }

    int prepare() {
        prepareStructure(settings.inputName, dataDirectory(), parm, prepared);
        return kExitOk;
    }

    // A run that cannot write its results fails now, not after minimising.
    int checkOutputs() {
        for (const std::string& output : {outputName, std::string("status")}) {
            std::string why;
            if (!canCreate(output, why))
                return stop(kExitOutput, (output == "status" ? std::string("Cannot write status file")
                                                             : "Cannot write output file " + output) +
                                             ": " + why);
        }
        return kExitOk;
    }

    // A run that cannot produce a finite result writes nothing rather than a
    // structure of NaN: the input is not minimisable as it stands.
    int reportInitial() {
        for (const std::string& note : prepared.notes) std::printf("%s\n", note.c_str());
        pdb& structure = prepared.structure;
        calculateEnergies(structure, prepared.lists, DIELECTRIC, ImproperOrder::Term);
        if (const std::string bad = nonFiniteTerms(structure); !bad.empty())
            return stop(kExitNotFinite, "Initial energy not finite (" + bad + ")" + blowUpHint(structure));
        printInitialHeading();
        printEnergy(structure);
        return kExitOk;
    }

    int minimise() {
        TermLists& l = prepared.lists;
        amberFF_minimizer minimizer(prepared.structure, l.bonds, l.angles, l.dihedrals, l.idihedrals, l.nonbonds,
                                    DIELECTRIC);
        if (!minimizer.valid())
            return stop(kExitNoMemory, "Not enough memory for the minimizer (" + minimizer.allocationFailure + ")");
        const struct {
            const std::string& method;
            int steps;
        } phases[] = {{settings.firstMethod, settings.firstSteps}, {settings.secondMethod, settings.secondSteps}};
        for (int p = 0; p < 2; ++p)
            if (!runPhase(minimizer, phases[p].method, phases[p].steps))
                return stop(kExitNotFinite, "Minimization phase " + std::to_string(p + 1) + " (" + phases[p].method +
                                                ") made the energy or a coordinate non-finite; "
                                                "no structure written");
        minimizer.updatePdbCoordinates(prepared.structure);
        return kExitOk;
    }

    int reportFinal() {
        pdb& structure = prepared.structure;
        calculateEnergies(structure, prepared.lists, DIELECTRIC, ImproperOrder::Term);
        if (const std::string bad = nonFiniteTerms(structure); !bad.empty())
            return stop(kExitNotFinite, "Final energy not finite (" + bad + ")" + blowUpHint(structure) +
                                            "; no structure written");
        printFinalHeading();
        printEnergy(structure);
        printSummary(settings, DIELECTRIC);
        return kExitOk;
    }

    // The structure, then its status; a structure without its status is a failed
    // run, so it is taken back.
    int write() {
        if (const std::string where = coordinateOutOfColumns(prepared.structure); !where.empty())
            return stop(kExitNotFinite, "Minimised coordinates do not fit the PDB columns (" + where +
                                            "); no structure written");
        // A report that did not reach its reader is a failed run.
        if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
            std::fprintf(stderr, "protmin: cannot write the report to standard output; no structure written\n");
            return kExitOutput;
        }
        if (!prepared.structure.write(outputName)) return stop(kExitOutput, "Cannot write output file " + outputName);
        if (!writeStatus(1)) {
            std::remove(outputName.c_str());
            return stop(kExitOutput, "Cannot write status file");
        }
        if (std::fflush(stdout) != 0 || std::ferror(stdout)) return kExitOutput;
        return kExitOk;
    }
};

}  // namespace

int runFiveArgumentForm(int argc, char** argv) {
    if (argc < 6) {
        // Standard error, so that the form's own usage on standard output stays as it is.
        if (argc == 1) std::fprintf(stderr, "protmin --help describes the option form: protmin [options] input.pdb\n");
        return stop(kExitUsage,
                    "Usage: protmin <input.pdb> <SD|CG> <SD|CG> <steps1> <steps2>\n"
                    "  Minimises the structure in two phases and writes S<input.pdb> and status.");
    }
    protectOutputsFromSignals();
    RunSettings settings;
    settings.inputName = argv[1];
    settings.firstMethod = argv[2];
    settings.secondMethod = argv[3];
    settings.firstSteps = parseStepCount(argv[4]);
    settings.secondSteps = parseStepCount(argv[5]);
    return FiveArgumentRun(std::move(settings)).run();
}

}  // namespace protmin
