// protmin: minimise the AMBER parm94 energy of a protein structure.
//   protmin [options] input.pdb                        (the option form)
//   protmin <input.pdb> <method1> <method2> <steps1> <steps2>
// Exit statuses: app/exit_status.h and the README.

#include <cstdio>
#include <new>
#include <string>

#include "app/cli.h"
#include "app/exit_status.h"
#include "app/five_argument_run.h"
#include "app/optionrun.h"

using namespace protmin;

int main(int argc, char** argv) {
    // The standard containers report exhaustion by exception; the run turns it into
    // one message and a status instead of an abort with text on standard error.
    // The option form's messages go to standard error, the other's to standard output.
    const bool optionForm = isOptionForm(argc, argv);
    const auto complain = [&](int status, const std::string& message) {
        if (!optionForm) return stopWithMessage(status, message);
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
                return kExitUsage;
            }
            return runOptionForm(options);
        }
        return runFiveArgumentForm(argc, argv);
    } catch (const Error& e) {
        return complain(exitStatusOf(e.kind()), e.what());
    } catch (const std::bad_alloc&) {
        return complain(kExitNoMemory, optionForm ? "not enough memory" : "Not enough memory");
    }
}
