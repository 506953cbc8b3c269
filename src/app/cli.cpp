/*
 * Parses the option form of the protmin command line into CliOptions and checks it. OptionCursor
 * walks the arguments, splitting "--name=value" into a name and an inline value, and parseOptions
 * tests each value as it arrives. Combinations are checked only after the loop, the method and
 * step lists are built into phases, and the default output name is filled in last. outputClash and
 * outputsPlainlyClash then compare the finished output names with the input and with each other,
 * so they need the output that parseOptions has already defaulted.
 */
#include "app/cli.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "io/output.h"
#include "prepare/selection.h"
#include "protmin/core/error.h"

namespace protmin {

namespace {

// The empty check is needed because strtod on "" consumes nothing and leaves end at the
// terminator, which would pass as 0. Leading blanks are skipped by strtod, while trailing text,
// overflow such as "1e999", and "inf" or "nan" are all rejected.
bool parseReal(const std::string& text, double& value) {
    if (text.empty()) return false;
    char* end = nullptr;
    errno = 0;
    const double v = std::strtod(text.c_str(), &end);
    if (*end != '\0' || errno == ERANGE || !std::isfinite(v)) return false;
    value = v;
    return true;
}

// The range is checked on the long before narrowing, so the cast cannot truncate while the bounds
// fit an int. For example, "257" with 1..256 fails, and "1.5" fails because end stops at the dot.
bool parseInt(const std::string& text, int& value, long lowest, long highest) {
    if (text.empty()) return false;
    char* end = nullptr;
    errno = 0;
    const long v = std::strtol(text.c_str(), &end, 10);
    if (*end != '\0' || errno == ERANGE || v < lowest || v > highest) return false;
    value = static_cast<int>(v);
    return true;
}

// Every comma ends a part and the tail is always kept, so "SD,CG" gives {"SD","CG"}, "" gives {""}
// and "a," gives {"a",""}. Empty parts are then rejected by parseMethod or parseInt.
std::vector<std::string> splitCommas(const std::string& text) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (std::size_t comma; (comma = text.find(',', start)) != std::string::npos; start = comma + 1)
        parts.push_back(text.substr(start, comma - start));
    parts.push_back(text.substr(start));
    return parts;
}

// Only the exact spellings listed match, so mixed case such as "Sd" or "Lbfgs" is refused.
bool parseMethod(const std::string& text, Method& m) {
    if (text == "SD" || text == "sd") m = Method::SD;
    else if (text == "CG" || text == "cg") m = Method::CG;
    else if (text == "LBFGS" || text == "lbfgs" || text == "L-BFGS") m = Method::LBFGS;
    else return false;
    return true;
}

// The options naming a file: the field they fill, and their long name (for
// messages) in `name`; null for any other option.
std::string CliOptions::*fileOption(const std::string& arg, std::string& name) {
    // A null shortName marks an option with no short spelling. The caller writes through the
    // returned member pointer as o.*field.
    static const struct {
        const char *shortName, *longName;
        std::string CliOptions::*field;
    } options[] = {{"-o", "--output", &CliOptions::output},
                   {nullptr, "--status", &CliOptions::status},
                   {nullptr, "--trace", &CliOptions::trace},
                   {nullptr, "--result", &CliOptions::result}};
    for (const auto& f : options) {
        // A match on either spelling returns the long name, so messages always quote the long
        // form.
        if (arg != f.longName && (f.shortName == nullptr || arg != f.shortName)) continue;
        name = f.longName;
        return f.field;
    }
    return nullptr;
}

}  // namespace

// Advances one argument and returns false once past the end. Only arguments beginning with "--"
// and holding an '=' are split, at the first '=': "--cutoff=a=b" has the value "a=b", while "-o=x"
// stays whole and later counts as an unknown option.
bool OptionCursor::next() {
    if (++at >= args.size()) return false;
    current = args[at];
    inline_ = current.rfind("--", 0) == 0 && current.find('=') != std::string::npos;
    if (inline_) {
        inlineValue = current.substr(current.find('=') + 1);
        current = current.substr(0, current.find('='));
    }
    return true;
}

// An inline value consumes no further argument. Otherwise the next argument is taken whatever it
// looks like, so "-o -q" names the file "-q". A missing value after the last argument is an error.
bool OptionCursor::value(std::string& out, std::string& error) {
    if (inline_) {
        out = inlineValue;
        return true;
    }
    if (at + 1 >= args.size()) return error = "option " + current + " needs a value", false;
    out = args[++at];
    return true;
}

// A switch written as "--quiet=1" is refused rather than silently ignoring its value.
bool OptionCursor::flag(std::string& error) const {
    return inline_ ? (error = "option " + current + " takes no value", false) : true;
}

// Five arguments after the program, the first not an option, are the five-argument
// form; so are other counts without any option (its usage says what it takes).
// One argument alone, or options anywhere, make the option form.
bool isOptionForm(int argc, char** argv) {
    // With no arguments at all, the five-argument form is chosen, and its usage message says what
    // it takes.
    if (argc < 2) return false;
    if (argv[1][0] == '-') return true;
    // Here argv[1] is known not to be an option, so exactly five arguments select the
    // five-argument form even if later ones begin with '-'.
    if (argc == 6) return false;
    if (argc == 2) return true;
    for (int k = 2; k < argc; ++k)
        if (argv[k][0] == '-' && argv[k][1] != '\0') return true;
    return false;
}

// The stem ends at the last dot of the base name. Traces: "dir/x.cif.gz" gives "dir/x_min.pdb",
// "dir/.hidden" gives "dir/.hidden_min.pdb", and "a.b/c" gives "a.b/c_min.pdb". The output is
// always .pdb whatever the input format. When dot - 1 is taken, dot > base ≥ 0, so it cannot wrap.
std::string defaultOutputName(const std::string& input) {
    const std::size_t slash = input.rfind('/');
    const std::size_t base = slash == std::string::npos ? 0 : slash + 1;
    std::size_t dot = input.rfind('.');
    // x.cif.gz is x: the compression's suffix goes with the format's.
    if (input.ends_with(".gz") && dot != std::string::npos && dot > base)
        if (const std::size_t inner = input.rfind('.', dot - 1); inner != std::string::npos && inner > base) dot = inner;
    // A leading dot names a hidden file, not an extension.
    const std::string stem = dot != std::string::npos && dot > base ? input.substr(0, dot) : input;
    return stem + "_min.pdb";
}

// The defaults this text names are not set by parseOptions, which only overwrites fields of the
// CliOptions it is given.
std::string usageText() {
    return R"(Usage: protmin [options] input.pdb
       protmin input.pdb SD|CG SD|CG steps1 steps2     (the five-argument form)

Minimises the AMBER parm94 energy of the protein chains of input.pdb (the first
model; PDB or mmCIF, either also gzip-compressed: .pdb, .ent, .cif, .mmcif, .gz)
and writes the minimised structure (PDB, or mmCIF when the output name ends in
.cif), with the input's chains, numbering and names.

Options (before or after the input):
  -o, --output FILE      output structure (default: <input stem>_min.pdb beside
                         the input; never the input itself)
      --objective NAME   forcefield (default): the energy the report prints;
                         classic: the five-argument form's function
  -m, --method M[,M]     minimiser per phase: LBFGS (default), CG, SD
  -n, --steps N[,N]      iteration cap per phase (default 5000)
  -t, --tolerance X      stop a phase when the RMS atomic force is at most X
                         kcal/mol/A (default 0.5; 0 turns it off)
      --max-force X      stop a phase when the largest atomic force is at most X
                         kcal/mol/A (default off)
      --max-step X       largest move of any atom in one step, A (default 0.3)
      --status FILE      also write FILE holding 1 when the run succeeds
      --trace FILE       CSV of every iteration: phase, iteration, evaluations,
                         energy, RMS and largest force, step, seconds
      --result FILE      JSON record of the run (energies, iterations, forces,
                         time), written on failure too with status and message
      --threads N        threads for the energy (default: see Environment)
      --model N          take MODEL N of a file with several (default: first)
      --his HID|HIE|HIP  histidine without ring hydrogens (default HID)
      --no-hydrogens     keep the atoms as given (default: build the hydrogens
                         and terminal OXT atoms the input lacks)
      --rebuild-hydrogens
                         discard the input's hydrogens and build all of them
                         (default: keep them; only unusable ones are rebuilt)
      --rebuild-side-chains
                         build missing side-chain heavy atoms as well
      --strip            leave out ligands, ions, water and other non-protein
                         residues (default: keep them, fixed, in the output)
      --modified parent|other
                         modified amino acids (MSE, SEP, ...): read as their
                         parent residue, extra atoms held fixed (default), or
                         as other records (the chain breaks there)
      --fix SEL          atoms that do not move at all (see docs/selection.md)
      --protocol P       staged (default): first only the atoms protmin built
                         move, then every protein atom with the input's heavy
                         atoms restrained; free: one stage, nothing held
      --restrain SEL     hold atoms near their input positions: heavy, backbone,
                         ca, none or any selection (default: staged: heavy
                         atoms that were read; free: none)
      --restraint-k K    restraint constant, kcal/mol/A^2 (default 10)
      --solvent S        vacuum (default); gb: generalized Born (OBC II) with a
                         surface term, reported as gb and sa, in total;
                         rdie: distance-dependent dielectric 4r
      --cutoff R         count non-bonded pairs only within R A (from 4): van
                         der Waals and the Coulomb force switched off from R-2
                         to R (rdie: a reaction field); none: all pairs; auto
                         (default): 12 A above 10000 atoms, else all pairs (not
                         with gb)
      --count            read and prepare the input as a run would, print one
                         line "atoms N residues N built N kept N" and stop:
                         nothing is minimised or written
  -q, --quiet            no report on standard output
      --progress         progress line on standard error even when it is not a
                         terminal (default: only on a terminal)
      --no-progress      no progress line
  -h, --help             this text
  -V, --version          version, pair kernel and data directory

Output files never replace the input, each other, or anything but a regular
file. A FILE of - or /dev/stdout writes to standard output (the report is then
not printed), /dev/stderr to standard error, /dev/null nowhere.

Exit statuses: 0 done; 1 force-field data missing or damaged; 2 bad usage;
3 bad input structure; 4 an output cannot be written; 5 out of memory;
6 an energy or coordinate that is not finite.

Environment: PROTMIN_DATA (the data directory); PROTMIN_THREADS, else
OMP_NUM_THREADS, else SLURM_CPUS_PER_TASK (threads; default all cores);
PROTMIN_KERNEL (avx512, avx2 or sse2: a narrower pair kernel).

Examples:
  protmin 1abc.pdb                      # defaults: writes 1abc_min.pdb
  protmin --solvent gb --fix "chain B" --result run.json -o out.cif 1abc.pdb
)";
}

// Method and step lists are kept as text and combined after the loop, so -m and -n may come in
// either order. A repeated option simply replaces the earlier list, and the same holds for every
// other option given twice.
bool parseOptions(int argc, char** argv, CliOptions& o, std::string& error) {
    std::vector<std::string> methods, steps;
    OptionCursor cursor(argc, argv);
    while (cursor.next()) {
        // The name is the part before any '=' that next() split off.
        const std::string arg = cursor.name();
        const auto take = [&](std::string& out) { return cursor.value(out, error); };
        const auto flag = [&] { return cursor.flag(error); };
        std::string v;
        // Every switch calls flag() first, so an inline value on a switch fails the whole parse.
        if (arg == "-h" || arg == "--help") {
            if (!flag()) return false;
            o.help = true;
        } else if (arg == "-V" || arg == "--version") {
            if (!flag()) return false;
            o.version = true;
        } else if (arg == "--count") {
            if (!flag()) return false;
            o.count = true;
        } else if (arg == "-q" || arg == "--quiet") {
            if (!flag()) return false;
            o.quiet = true;
        } else if (arg == "--progress" || arg == "--no-progress") {
            if (!flag()) return false;
            o.progress = arg == "--progress" ? 1 : 0;
        } else if (std::string CliOptions::*file = fileOption(arg, v)) {
            if (!take(o.*file)) return false;
            if ((o.*file).empty()) return error = v + " needs a file name", false;
        } else if (arg == "--objective") {
            if (!take(v)) return false;
            if (v == "forcefield") o.objective = Objective::ForceField;
            else if (v == "classic") o.objective = Objective::Classic;
            else return error = "unknown objective '" + v + "' (forcefield or classic)", false;
        } else if (arg == "-m" || arg == "--method") {
            if (!take(v)) return false;
            methods = splitCommas(v);
        } else if (arg == "-n" || arg == "--steps") {
            if (!take(v)) return false;
            steps = splitCommas(v);
        } else if (arg == "-t" || arg == "--tolerance" || arg == "--max-force" || arg == "--max-step") {
            if (!take(v)) return false;
            double x = 0.0;
            // Zero is allowed for the tolerances, as a way to turn a test off, but --max-step must
            // be strictly positive.
            if (!parseReal(v, x) || x < 0.0 || (arg == "--max-step" && x <= 0.0))
                return error = "option " + arg + " needs a " + (arg == "--max-step" ? "positive" : "non-negative") +
                               " number, not '" + v + "'",
                       false;
            (arg == "--max-force" ? o.maxTolerance : arg == "--max-step" ? o.maxDisplacement : o.rmsTolerance) = x;
        } else if (arg == "--threads") {
            if (!take(v)) return false;
            if (!parseInt(v, o.threads, 1, 256))
                return error = "option --threads needs a whole number from 1 to 256, not '" + v + "'", false;
        } else if (arg == "--model") {
            if (!take(v)) return false;
            if (!parseInt(v, o.model, 1, 99999999))
                return error = "option --model needs a model number from 1, not '" + v + "'", false;
        } else if (arg == "--his") {
            if (!take(v)) return false;
            // The value is upper-cased first, so "hie" is accepted and stored as "HIE".
            for (char& c : v) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
            if (v != "HID" && v != "HIE" && v != "HIP")
                return error = "option --his needs HID, HIE or HIP, not '" + v + "'", false;
            o.bareHistidine = v;
        } else if (arg == "--no-hydrogens") {
            if (!flag()) return false;
            o.addMissing = false;
        } else if (arg == "--fix" || arg == "--restrain") {
            if (!take(v)) return false;
            try {
                // The selection is parsed only to reject bad syntax early. The option keeps the
                // original text, not the parsed form.
                parseSelection(v);
            } catch (const Error& e) {
                return error = "option " + arg + ": " + e.what(), false;
            }
            (arg == "--fix" ? o.fix : o.restrain) = v;
        } else if (arg == "--protocol") {
            if (!take(v)) return false;
            if (v != "staged" && v != "free")
                return error = "option --protocol needs staged or free, not '" + v + "'", false;
            o.protocol = v == "free" ? CliOptions::Protocol::Free : CliOptions::Protocol::Staged;
        } else if (arg == "--solvent") {
            if (!take(v)) return false;
            if (v != "vacuum" && v != "gb" && v != "rdie")
                return error = "option --solvent needs vacuum, gb or rdie, not '" + v + "'", false;
            o.solvent = v == "gb" ? Solvent::GB : v == "rdie" ? Solvent::DistanceDependent : Solvent::Vacuum;
        } else if (arg == "--cutoff") {
            if (!take(v)) return false;
            // The cutoff encoding is 0 for none (all pairs) and -1 for auto. Any other accepted
            // value is a distance of at least 4.
            if (v == "none") o.cutoff = 0.0;
            else if (v == "auto") o.cutoff = -1.0;
            else if (!parseReal(v, o.cutoff) || !(o.cutoff >= 4.0) || !std::isfinite(o.cutoff))
                return error = "option --cutoff needs a distance from 4 (A), none or auto, not '" + v + "'", false;
        } else if (arg == "--restraint-k") {
            if (!take(v)) return false;
            if (!parseReal(v, o.restraintK) || o.restraintK < 0.0)
                return error = "option --restraint-k needs a non-negative number, not '" + v + "'", false;
        } else if (arg == "--modified") {
            if (!take(v)) return false;
            if (v != "parent" && v != "other")
                return error = "option --modified needs parent or other, not '" + v + "'", false;
            o.modifiedAsParent = v == "parent";
        } else if (arg == "--strip") {
            if (!flag()) return false;
            o.strip = true;
        } else if (arg == "--rebuild-side-chains") {
            if (!flag()) return false;
            o.rebuildSideChains = true;
        } else if (arg == "--rebuild-hydrogens") {
            if (!flag()) return false;
            o.rebuildHydrogens = true;
        } else if (arg == "--") {
            // Everything after "--" must be exactly one argument, which is taken as the input even
            // if it begins with '-'.
            const std::vector<std::string> rest = cursor.rest();
            if (rest.size() != 1) return error = "one input file after --", false;
            o.input = rest[0];
            break;
        } else if (!arg.empty() && arg[0] == '-' && arg != "-") {
            return error = "unknown option " + arg, false;
        } else {
            if (!o.input.empty()) return error = "more than one input file ('" + o.input + "', '" + arg + "')", false;
            if (cursor.hasInlineValue()) return error = "unknown option " + cursor.raw(), false;
            o.input = arg;
        }
    }
    // Help and version return before every later check, so they need no input file.
    if (o.help || o.version) return true;
    if (o.input.empty()) return error = "no input file", false;
    // The cross-checks run after the loop, so they hold whatever order the options came in.
    if (o.rebuildHydrogens && !o.addMissing)
        return error = "--rebuild-hydrogens and --no-hydrogens contradict each other", false;
    if (o.solvent != Solvent::Vacuum && o.objective == Objective::Classic)
        return error = std::string("--solvent ") + solventName(o.solvent) + " needs the forcefield objective", false;
    if (o.cutoff > 0.0 && o.objective == Objective::Classic) return error = "--cutoff needs the forcefield objective", false;
    if (o.cutoff > 0.0 && o.solvent == Solvent::GB)
        return error = "--cutoff does not go with --solvent gb (the generalized Born term takes all pairs)", false;

    // Phases are rebuilt only when -m or -n was given, and their count is the longer list. For
    // example, "-m SD,LBFGS" alone gives two phases whose steps keep Phase{} defaults, while "-m
    // SD,CG -n 100" is an error.
    if (!methods.empty() || !steps.empty()) {
        const std::size_t count = std::max(methods.size(), steps.size());
        if (!methods.empty() && !steps.empty() && methods.size() != steps.size())
            return error = "--method and --steps name different numbers of phases", false;
        o.phases.assign(count, Phase{});
        for (std::size_t k = 0; k < methods.size(); ++k)
            if (!parseMethod(methods[k], o.phases[k].method))
                return error = "unknown method '" + methods[k] + "' (SD, CG or LBFGS)", false;
        for (std::size_t k = 0; k < steps.size(); ++k)
            if (!parseInt(steps[k], o.phases[k].steps, 0, 100000000))
                return error = "--steps needs whole numbers from 0 to 100000000, not '" + steps[k] + "'", false;
    }
    // The default comes last, after the input is known to be non-empty.
    if (o.output.empty()) o.output = defaultOutputName(o.input);
    return true;
}

bool outputsPlainlyClash(const CliOptions& o, std::string& error) {
    // Names are compared as text after plainName. Symlinks, ".." and different absolute or
    // relative spellings of the same file are not resolved.
    return outputClash(o, error, [](const std::string& a, const std::string& b) { return plainName(a) == plainName(b); });
}

std::string plainName(const std::string& path) {
    // An empty path is returned unchanged.
    if (path.empty()) return path;
    std::string plain = path[0] == '/' ? "/" : "";
    // The loop runs to at == size so the final part is handled. end is clamped because find
    // returns npos when no slash is left.
    for (std::size_t at = 0; at <= path.size();) {
        const std::size_t end = std::min(path.find('/', at), path.size());
        const std::string part = path.substr(at, end - at);
        // Empty parts (from "//") and "." parts are dropped, and a slash is added between kept
        // parts. For example, ".//a/./b" becomes "a/b".
        if (!part.empty() && part != ".") plain += (plain.empty() || plain.back() == '/' ? "" : "/") + part;
        at = end + 1;
    }
    // A trailing slash is kept so a directory spelling stays distinct: "./a//b/" becomes "a/b/".
    if (path.size() > 1 && path.back() == '/' && !plain.empty() && plain.back() != '/') plain += '/';
    // When nothing is kept, as for "." or "./", the original text is returned rather than an empty
    // string.
    return plain.empty() ? path : plain;
}

bool outputClash(const CliOptions& o, std::string& error,
                 const std::function<bool(const std::string&, const std::string&)>& same) {
    // The table holds references to o's fields, so the fields are read in place, in the order
    // --output, --status, --trace, --result.
    const struct {
        const char* option;
        const std::string& name;
    } outputs[] = {{"--output", o.output}, {"--status", o.status}, {"--trace", o.trace}, {"--result", o.result}};
    for (std::size_t i = 0; i < std::size(outputs); ++i) {
        const std::string& a = outputs[i].name;
        // An unset output or /dev/null can clash with nothing.
        if (a.empty() || a == "/dev/null") continue;
        // A stream is not a file of the input's, but two outputs on it would mix.
        if (!isStreamName(a) && same(a, o.input))
            return error = "the output file " + a + " would replace the input " + o.input, true;
        for (std::size_t j = i + 1; j < std::size(outputs); ++j) {
            const std::string& b = outputs[j].name;
            if (b.empty() || b == "/dev/null") continue;
            // Three cases. If either name is a standard-output name, they clash only when both
            // are, whatever their spellings. Otherwise, if either is another stream, they clash
            // only if the names are identical. Otherwise the caller's `same` decides.
            const bool clash = isStandardOutputName(a) || isStandardOutputName(b)
                                   ? isStandardOutputName(a) && isStandardOutputName(b)
                               : isStreamName(a) || isStreamName(b) ? a == b
                                                                    : same(a, b);
            // Only the first clash found is reported. Unlike the parsers, this returns true on
            // failure.
            if (clash)
                return error = std::string(outputs[i].option) + " " + a + " and " + outputs[j].option + " " + b +
                               (isStandardOutputName(a) ? " both write to standard output" : " name the same file"),
                       true;
        }
    }
    return false;
}

}  // namespace protmin
