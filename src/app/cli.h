// cli: the option form of the command line (protmin [options] input.pdb), beside
// the five-argument form. Parsing is strict: an unknown option, a malformed number
// or an unknown method is an error with a message, never a silent default.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "protmin/prepare/structure.h"

namespace protmin {

struct CliOptions {
    bool help = false, version = false;
    bool count = false;  // read and prepare, print the atom counts, minimise nothing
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
    bool addMissing = true;             // build missing hydrogens and terminal OXT
    bool strip = false;                 // leave out ligands, ions, water and other residues
    bool modifiedAsParent = true;       // modified amino acids read as their parent residue
    std::string fix;                    // selection of atoms that do not move; empty: none
    // Staged: built atoms alone first, then every protein atom with the heavy
    // atoms restrained; free: one stage, nothing held unless asked.
    enum class Protocol { Staged, Free } protocol = Protocol::Staged;
    std::string restrain;               // selection restrained to the input; empty: the protocol's
    double restraintK = 10.0;           // kcal/mol/A^2
    Solvent solvent = Solvent::Vacuum;
    double cutoff = -1.0;               // A; 0: all pairs; -1: chosen by size
    bool rebuildSideChains = false;     // build missing side-chain heavy atoms
    bool rebuildHydrogens = false;      // discard the input's hydrogens, build them all
    int progress = -1;  // -1: when standard error is a terminal; 0 never; 1 always
};

// Walks a command line argument by argument, reading "--name=value" and
// "--name value" alike; shared by protmin's and protmin-batch's parsers.
class OptionCursor {
public:
    OptionCursor(int argc, char** argv) : args(argv + 1, argv + argc) {}
    // Moves to the next argument; false past the last.
    bool next();
    const std::string& name() const { return current; }  // up to any '='
    const std::string& raw() const { return args[at]; }  // as written
    bool hasInlineValue() const { return inline_; }
    // The option's value, inline or the next argument (moving past it); false with
    // "option NAME needs a value" in `error` when there is none.
    bool value(std::string& out, std::string& error);
    // False with "option NAME takes no value" when a flag was given one.
    bool flag(std::string& error) const;
    // The arguments after the current one.
    std::vector<std::string> rest() const { return {args.begin() + static_cast<long>(at) + 1, args.end()}; }

private:
    std::vector<std::string> args;
    std::size_t at = static_cast<std::size_t>(-1);
    std::string current, inlineValue;
    bool inline_ = false;
};

// True when the arguments are of the option form: the first begins with '-'.
bool isOptionForm(int argc, char** argv);

// Fills `options` from argv[1..]; false with a message in `error` on bad usage.
bool parseOptions(int argc, char** argv, CliOptions& options, std::string& error);

// Whether an output would replace the input or another output, `same` telling
// whether two names stand for one file; the message in `error`. Streams ("-",
// /dev/stdout, /dev/stderr) are never the input, but two outputs may not share
// one; /dev/null takes any number.
bool outputClash(const CliOptions& options, std::string& error,
                 const std::function<bool(const std::string&, const std::string&)>& same);

// outputClash by the names as written: names the command line plainly gives
// twice are bad usage, while names that meet only through links or ".." are
// found by the run.
bool outputsPlainlyClash(const CliOptions& options, std::string& error);

// The name without "." components and repeated slashes ("./x" is x, "a//b" is a/b).
std::string plainName(const std::string& path);

// The output name used when none is given: beside the input, "<stem>_min.pdb".
std::string defaultOutputName(const std::string& input);

// The text of --help.
std::string usageText();

}  // namespace protmin
