// protmin: minimise the force-field energy of one protein chain.
//   protmin <input.pdb> <method1> <method2> <steps1> <steps2>
// Exit statuses are listed in the README.

#include <cstdio>
#include <new>
#include <string>

#include "amberFF_minimizer.h"
#include "config.h"
#include "pipeline.h"
#include "report.h"

namespace {

enum ExitStatus {
    EXIT_OK = 0,
    EXIT_DATA_MISSING = 1,  // parameter or library file cannot be opened
    EXIT_USAGE = 2,
    EXIT_BAD_INPUT = 3,     // input unreadable, no ATOM record, unsupported numbering
    EXIT_OUTPUT = 4,        // output structure or status cannot be written
    EXIT_NO_MEMORY = 5,     // an allocation failed (the pair list of a huge chain, say)
};

int stop(int status, const std::string& message) {
    if (!message.empty()) std::printf("%s\n", message.c_str());
    std::fflush(stdout);
    return status;
}

void runPhase(amberFF_minimizer& minimizer, const std::string& method, int steps) {
    if (method == "SD")
        minimizer.minEnergySD(steps);
    else if (method == "CG")
        minimizer.minEnergyCG(steps);
}

int run(int argc, char** argv) {
    if (argc < 6)
        return stop(EXIT_USAGE,
                    "Usage: protmin <input.pdb> <SD|CG> <SD|CG> <steps1> <steps2>\n"
                    "  Minimises the structure in two phases and writes S<input.pdb> and status.");

    RunSettings settings;
    settings.inputName = argv[1];
    settings.firstMethod = argv[2];
    settings.secondMethod = argv[3];
    settings.firstSteps = parseStepCount(argv[4]);
    settings.secondSteps = parseStepCount(argv[5]);

    PreparedStructure run;
    std::string error;
    if (!prepareStructure(settings.inputName, dataDirectory(), parm, run, error))
        return stop(run.dataMissing ? EXIT_DATA_MISSING : EXIT_BAD_INPUT, error);
    pdb& structure = run.structure;

    calculateEnergies(structure, run.lists, DIELECTRIC);
    printInitialHeading();
    printEnergy(structure);

    {
        amberFF_minimizer minimizer(structure, run.lists.bonds, run.lists.angles, run.lists.dihedrals,
                                    run.lists.idihedrals, run.lists.nonbonds, DIELECTRIC);
        if (!minimizer.valid())
            return stop(EXIT_NO_MEMORY, "Not enough memory for the minimizer (" +
                                            minimizer.allocationFailure + ")");
        runPhase(minimizer, settings.firstMethod, settings.firstSteps);
        runPhase(minimizer, settings.secondMethod, settings.secondSteps);
        minimizer.updatePdbCoordinates(structure);
    }

    calculateEnergies(structure, run.lists, DIELECTRIC);
    printFinalHeading();
    printEnergy(structure);
    printSummary(settings, DIELECTRIC);

    const std::string outputName = "S" + settings.inputName;
    if (!structure.write(outputName))
        return stop(EXIT_OUTPUT, "Cannot write output file " + outputName);
    if (!writeStatus(1)) return stop(EXIT_OUTPUT, "Cannot write status file");
    std::fflush(stdout);
    return EXIT_OK;
}

}  // namespace

int main(int argc, char** argv) {
    // The standard containers report exhaustion by exception; the run turns it into
    // one message and a status instead of an abort with text on standard error.
    try {
        return run(argc, argv);
    } catch (const std::bad_alloc&) {
        return stop(EXIT_NO_MEMORY, "Not enough memory");
    }
}
