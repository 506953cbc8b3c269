// protmin: minimise the force-field energy of one protein chain.
//   protmin <input.pdb> <method1> <method2> <steps1> <steps2>
// Exit statuses are listed in the README.

#include <cmath>
#include <cstdio>
#include <new>
#include <string>

#include "protmin/minimize/amberFF_minimizer.h"
#include "app/cli.h"
#include "protmin/core/config.h"
#include "app/optionrun.h"
#include "io/output.h"
#include "protmin/prepare/pipeline.h"
#include "app/report.h"
#include "protmin/io/writer.h"

using namespace protmin;

namespace {

enum ExitStatus {
    EXIT_OK = 0,
    EXIT_DATA_MISSING = 1,  // a data file cannot be opened or is damaged
    EXIT_USAGE = 2,
    EXIT_BAD_INPUT = 3,     // input unreadable or not minimisable as it stands (numbering,
                            // unknown residue or atom, atoms on top of each other)
    EXIT_OUTPUT = 4,        // output structure, status or the report cannot be written
    EXIT_NO_MEMORY = 5,     // an allocation failed (the pair list of a huge chain, say)
    EXIT_NOT_FINITE = 6,    // an energy or a coordinate is NaN or infinite, or a
                            // coordinate does not fit the PDB columns
};

int stop(int status, const std::string& message) {
    if (!message.empty()) std::printf("%s\n", message.c_str());
    std::fflush(stdout);
    return status;
}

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

int run(int argc, char** argv) {
    if (argc < 6)
        return stop(EXIT_USAGE,
                    "Usage: protmin <input.pdb> <SD|CG> <SD|CG> <steps1> <steps2>\n"
                    "  Minimises the structure in two phases and writes S<input.pdb> and status.");

    protectOutputsFromSignals();
    RunSettings settings;
    settings.inputName = argv[1];
    settings.firstMethod = argv[2];
    settings.secondMethod = argv[3];
    settings.firstSteps = parseStepCount(argv[4]);
    settings.secondSteps = parseStepCount(argv[5]);

    // A parameter file cut short would leave terms silently without parameters.
    // Reading it here, before the input, lets that stop the run with one message;
    // the pipeline then finds parm filled. A file that cannot be opened is left for
    // the pipeline to report in its turn.
    const std::string parameterFile = dataDirectory() + "/parm94.dat";
    if (parm.read(parameterFile.c_str())) checkParameterFile(parm, parameterFile);

    // The outputs must never replace the input (an input named "status", say).
    const std::string outputName = "S" + settings.inputName;
    for (const std::string& output : {outputName, std::string("status")})
        if (sameFile(settings.inputName, output))
            return stop(EXIT_OUTPUT, "The output file " + output + " would replace the input " +
                                         settings.inputName + "; rename the input or run elsewhere");

    PreparedStructure run;
    prepareStructure(settings.inputName, dataDirectory(), parm, run);
    pdb& structure = run.structure;

    // A run that cannot write its results should fail now, not after minimising.
    for (const std::string& output : {outputName, std::string("status")}) {
        std::string why;
        if (!canCreate(output, why))
            return stop(EXIT_OUTPUT, (output == "status" ? std::string("Cannot write status file")
                                                         : "Cannot write output file " + output) +
                                         ": " + why);
    }
    for (const std::string& note : run.notes) std::printf("%s\n", note.c_str());

    calculateEnergies(structure, run.lists, DIELECTRIC, ImproperOrder::Term);
    // A run that cannot produce a finite result writes nothing rather than a
    // structure of NaN: the input is not minimisable as it stands.
    if (const std::string bad = nonFiniteTerms(structure); !bad.empty())
        return stop(EXIT_NOT_FINITE,
                    "Initial energy not finite (" + bad + ")" + blowUpHint(structure));
    printInitialHeading();
    printEnergy(structure);

    {
        amberFF_minimizer minimizer(structure, run.lists.bonds, run.lists.angles, run.lists.dihedrals,
                                    run.lists.idihedrals, run.lists.nonbonds, DIELECTRIC);
        if (!minimizer.valid())
            return stop(EXIT_NO_MEMORY, "Not enough memory for the minimizer (" +
                                            minimizer.allocationFailure + ")");
        const struct {
            const std::string& method;
            int steps;
        } phases[] = {{settings.firstMethod, settings.firstSteps},
                      {settings.secondMethod, settings.secondSteps}};
        for (int p = 0; p < 2; ++p) {
            if (!runPhase(minimizer, phases[p].method, phases[p].steps))
                return stop(EXIT_NOT_FINITE, "Minimization phase " + std::to_string(p + 1) + " (" +
                                                 phases[p].method +
                                                 ") made the energy or a coordinate non-finite; "
                                                 "no structure written");
        }
        minimizer.updatePdbCoordinates(structure);
    }

    calculateEnergies(structure, run.lists, DIELECTRIC, ImproperOrder::Term);
    if (const std::string bad = nonFiniteTerms(structure); !bad.empty())
        return stop(EXIT_NOT_FINITE, "Final energy not finite (" + bad + ")" + blowUpHint(structure) +
                                         "; no structure written");
    printFinalHeading();
    printEnergy(structure);
    printSummary(settings, DIELECTRIC);

    if (const std::string where = coordinateOutOfColumns(structure); !where.empty())
        return stop(EXIT_NOT_FINITE, "Minimised coordinates do not fit the PDB columns (" + where +
                                         "); no structure written");
    // A report that did not reach its reader is a failed run.
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        std::fprintf(stderr, "protmin: cannot write the report to standard output; no structure written\n");
        return EXIT_OUTPUT;
    }
    if (!structure.write(outputName))
        return stop(EXIT_OUTPUT, "Cannot write output file " + outputName);
    // A structure without its status is a failed run: take the structure back.
    if (!writeStatus(1)) {
        std::remove(outputName.c_str());
        return stop(EXIT_OUTPUT, "Cannot write status file");
    }
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) return EXIT_OUTPUT;
    return EXIT_OK;
}

}  // namespace

int main(int argc, char** argv) {
    // The standard containers report exhaustion by exception; the run turns it into
    // one message and a status instead of an abort with text on standard error.
    // The option form's messages go to standard error, the other's to standard output.
    const bool optionForm = isOptionForm(argc, argv);
    const auto complain = [&](int status, const std::string& message) {
        if (!optionForm) return stop(status, message);
        std::fprintf(stderr, "protmin: %s\n", message.c_str());
        return status;
    };
    try {
        if (optionForm) {
            CliOptions options;
            std::string error;
            if (!parseOptions(argc, argv, options, error) ||
                (!options.help && !options.version && outputsPlainlyClash(options, error))) {
                std::fprintf(stderr, "protmin: %s\nTry 'protmin --help'.\n", error.c_str());
                return EXIT_USAGE;
            }
            return runOptionForm(options);
        }
        return run(argc, argv);
    } catch (const Error& e) {
        // The library's errors carry the status the table above gives them.
        return complain(static_cast<int>(e.kind()), e.what());
    } catch (const std::bad_alloc&) {
        return complain(EXIT_NO_MEMORY, optionForm ? "not enough memory" : "Not enough memory");
    }
}
