// cli: the option form of the command line (protmin [options] input.pdb), beside
// the five-argument form. Parsing is strict: an unknown option, a malformed number
// or an unknown method is an error with a message, never a silent default.
#pragma once

#include <string>
#include <vector>

enum class Objective { ForceField, Classic };
enum class Method { SD, CG, LBFGS };

struct Phase {
    Method method = Method::LBFGS;
    int steps = 5000;
};

struct CliOptions {
    bool help = false, version = false;
    std::string input;
    std::string output;  // empty: <input stem>_min.pdb beside the input
    std::string status;  // empty: no status file
    std::string trace;   // empty: no trace
    std::string result;  // empty: no result record
    Objective objective = Objective::ForceField;
    std::vector<Phase> phases{Phase{}};
    double rmsTolerance = 0.5;  // kcal/mol/A; 0: off
    double maxTolerance = 0.0;  // kcal/mol/A; 0: off
    double maxDisplacement = 0.3;  // A per step
    int threads = 0;               // 0: the default
    bool quiet = false;
    int model = 0;                      // MODEL serial to take; 0: the first
    std::string bareHistidine = "HID";  // HID, HIE or HIP: a HIS without ring hydrogens
    int progress = -1;  // -1: when standard error is a terminal; 0 never; 1 always
};

// True when the arguments are of the option form: the first begins with '-'.
bool isOptionForm(int argc, char** argv);

// Fills `options` from argv[1..]; false with a message in `error` on bad usage.
bool parseOptions(int argc, char** argv, CliOptions& options, std::string& error);

// The output name used when none is given: beside the input, "<stem>_min.pdb".
std::string defaultOutputName(const std::string& input);

const char* methodName(Method m);

// The text of --help.
std::string usageText();
