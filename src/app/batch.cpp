/*
 * Runs protmin-batch: it parses the batch's own options, checks the options meant for protmin with
 * protmin's own parser, and gathers inputs from files, directories and list files, refusing stem
 * clashes and outputs that would land on an input. runBatch then takes an exclusive flock on the
 * output directory and hands the inputs to Batch::run. run starts one protmin child per input, up
 * to the job limit, with all signals taken synchronously. It reaps children with waitpid, enforces
 * timeouts and interrupts, and lets finish complete or repair each child's JSON record. Every
 * input gets a row in summary.csv and summary.jsonl, and a later batch reuses a successful record
 * made with the same version and options.
 */
#include "app/batch.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <new>
#include <set>
#include <sstream>
#include <thread>

#include "app/cli.h"
#include "core/line_reader.h"
#include "io/output.h"
#include "protmin/prepare/structure.h"

namespace protmin {

namespace fs = std::filesystem;

namespace {

// Held (flock) for a batch's life, so that two batches never share a directory.
constexpr const char* kLockName = ".protmin-batch.lock";

// Stems of the structures a batch writes; directories never offer such files as inputs.
bool isOutputStem(const std::string& stem) { return stem.size() > 4 && stem.compare(stem.size() - 4, 4, "_min") == 0; }

// Accepts only a whole decimal number within [lowest, highest]. Empty text, trailing characters, a
// strtol overflow or an out-of-range value return false and leave value unchanged. For example,
// "8x" stops at the 'x', and "0" fails when lowest is 1.
bool parseCount(const std::string& text, int& value, long lowest, long highest) {
    char* end = nullptr;
    errno = 0;
    const long v = std::strtol(text.c_str(), &end, 10);
    if (text.empty() || *end != '\0' || errno == ERANGE || v < lowest || v > highest) return false;
    value = static_cast<int>(v);
    return true;
}

std::string lower(std::string s) {
    // Each char goes through unsigned char because tolower is undefined for negative values other
    // than EOF.
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// The file name without its extension, and without a .gz before it (1abc.cif.gz: 1abc).
std::string stemOf(const std::string& path) {
    std::string name = fs::path(path).filename().string();
    // Drops a ".gz" of any case first, so "1ABC.cif.GZ" becomes "1ABC.cif" and then the stem
    // "1ABC".
    if (name.size() > 3 && lower(name.substr(name.size() - 3)) == ".gz") name.resize(name.size() - 3);
    const std::size_t dot = name.rfind('.');
    // dot > 0 keeps a name that only starts with a dot whole, so ".pdb" stays ".pdb", while
    // "a.b.pdb" gives "a.b".
    return dot != std::string::npos && dot > 0 ? name.substr(0, dot) : name;
}

// What a directory gives: structure files by name, plain or gzip-compressed.
bool isStructureName(const std::string& name) {
    std::string n = lower(name);
    // The match ignores case and looks past a trailing .gz. The length test rules out a file named
    // only ".pdb" or ".cif.gz".
    if (n.size() > 3 && n.ends_with(".gz")) n.resize(n.size() - 3);
    for (const char* extension : {".pdb", ".ent", ".cif", ".mmcif"})
        if (n.size() > std::strlen(extension) && n.ends_with(extension)) return true;
    return false;
}

std::string readWhole(const std::string& path) {
    // A file that cannot be opened gives an empty string, not an error; callers see that as a
    // record that fails to parse or an empty log.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// The option-form options the batch sets itself, per input, and may not be given.
std::string reservedOption(const CliOptions& o) {
    // Each test compares a value from protmin's parser with what it holds when the option is
    // absent. The output default is computed for "x.pdb" because that is the dummy input the probe
    // passes, and progress -1 means not given.
    if (o.help || o.version) return "--help and --version";
    if (o.output != defaultOutputName("x.pdb")) return "--output (outputs go to the output directory)";
    if (!o.result.empty()) return "--result (records go to the output directory)";
    if (!o.status.empty()) return "--status (the record says how each run ended)";
    if (!o.trace.empty()) return "--trace (one file would serve every input)";
    if (o.threads > 0) return "--threads (give protmin-batch --threads)";
    if (o.progress != -1) return "--progress (protmin-batch shows its own)";
    return {};
}

}  // namespace

std::string batchUsageText() {
    return R"(Usage: protmin-batch -o DIR [options] INPUT... [-- PROTMIN-OPTIONS]

Minimises many structures, each by its own protmin process (the option form),
several at a time. INPUT is a structure file or a directory (its *.pdb, *.ent,
*.cif and *.mmcif files, each also .gz, except those named *_min.*: outputs of a
batch). For each input whose file name without extension (and .gz) is STEM, DIR
receives STEM_min.pdb (the structure),
STEM.json (the run's record) and STEM.log (its report); then summary.csv and
summary.jsonl with a row for every input. An output that would replace an input
stops the batch before anything runs.

Options:
  -o, --output-dir DIR  where outputs go (created when missing; required)
  -l, --list FILE       also the inputs listed in FILE, one path a line (blank
                        lines and lines starting with # skipped; relative paths
                        are relative to FILE's directory)
  -j, --jobs N          structures minimised at once (default: all cores)
      --threads N       threads of each protmin run (default 1)
      --timeout SECONDS stop an input's run after SECONDS (default: none)
  -f, --force           rerun inputs already done (by default an input whose
                        record says it succeeded, and that is not newer than
                        that record, is skipped)
      --protmin PATH    the protmin program (default: $PROTMIN_BIN, else the
                        protmin beside protmin-batch)
  -q, --quiet           no line per input on standard output
      --progress        progress line on standard error even when it is not a
                        terminal (default: only on a terminal)
      --no-progress     no progress line
  -h, --help            this text
  -V, --version         version

After "--", options of protmin's option form (for example -m SD,LBFGS -n
50,2000 -t 0.1 --objective classic) apply to every input; --output, --result,
--status, --trace, --threads and --progress are set by protmin-batch.

Exit status: 0 when every input succeeded, 1 when any failed (after all ran),
2 on bad usage (an output that would replace an input included), 4 when the
output directory cannot be used (not writable, or another protmin-batch runs
in it) or the summary cannot be written, 128+N when signal N interrupted the
batch (the summary is still written).
)";
}

// Options are read in order through OptionCursor until "--", whose remaining arguments become the
// pass-through for every protmin run. Anything not starting with '-' is an input. Required values,
// ranges and the pass-through options are all checked before the function returns true.
bool parseBatchOptions(int argc, char** argv, BatchOptions& o, std::string& error) {
    const struct {
        const char *shortName, *longName;
        bool* set;
    } flags[] = {{"-h", "--help", &o.help}, {"-V", "--version", &o.version}, {"-f", "--force", &o.force},
                 {"-q", "--quiet", &o.quiet}};
    OptionCursor cursor(argc, argv);
    while (cursor.next()) {
        const std::string arg = cursor.name();
        const auto take = [&](std::string& out) {
            if (!cursor.value(out, error)) return false;
            // An option given an empty value, such as --output-dir=, counts as having no value.
            return out.empty() ? (error = "option " + arg + " needs a value", false) : true;
        };
        const auto flag = std::find_if(std::begin(flags), std::end(flags),
                                       [&](const auto& f) { return arg == f.shortName || arg == f.longName; });
        std::string v;
        if (arg == "--") {
            o.passThrough = cursor.rest();
            break;
        } else if (flag != std::end(flags)) {
            if (!cursor.flag(error)) return false;
            *flag->set = true;
        } else if (arg == "--progress" || arg == "--no-progress") {
            if (!cursor.flag(error)) return false;
            o.progress = arg == "--progress" ? 1 : 0;
        } else if (arg == "-o" || arg == "--output-dir") {
            if (!take(o.outputDir)) return false;
        } else if (arg == "-l" || arg == "--list") {
            if (!take(v)) return false;
            o.lists.push_back(v);
        } else if (arg == "--protmin") {
            if (!take(o.protmin)) return false;
        } else if (arg == "-j" || arg == "--jobs" || arg == "--threads") {
            if (!take(v)) return false;
            // --jobs and --threads share one parser; the name picks the target field and its upper
            // bound (4096 jobs, 256 threads per run).
            if (!parseCount(v, arg == "--threads" ? o.threads : o.jobs, 1, arg == "--threads" ? 256 : 4096))
                return error = "option " + arg + " needs a whole number from 1 to " +
                               (arg == "--threads" ? "256" : "4096") + ", not '" + v + "'",
                       false;
        } else if (arg == "--timeout") {
            if (!take(v)) return false;
            char* end = nullptr;
            const double t = std::strtod(v.c_str(), &end);
            // strtod's end must reach the end of the text, so "5s" is refused, as are inf, nan,
            // zero and negative numbers.
            if (*end != '\0' || !std::isfinite(t) || t <= 0.0)
                return error = "option --timeout needs a positive number of seconds, not '" + v + "'", false;
            o.timeout = t;
        } else if (arg.size() > 1 && arg[0] == '-') {
            return error = "unknown option " + arg, false;
        } else {
            if (cursor.hasInlineValue()) return error = "unknown option " + cursor.raw(), false;
            o.inputs.push_back(arg);
        }
    }
    // --help and --version need neither an output directory nor inputs.
    if (o.help || o.version) return true;
    if (o.outputDir.empty()) return error = "no output directory (-o DIR)", false;
    if (o.inputs.empty() && o.lists.empty()) return error = "no input", false;

    // protmin's own parser judges its options, so a typo stops the batch at once
    // rather than failing every input.
    std::vector<std::string> probe{"protmin"};
    // The probe is a full protmin command line: a program name, the pass-through options, then
    // "--" and a dummy input, so the parser judges the options exactly as a real run would.
    probe.insert(probe.end(), o.passThrough.begin(), o.passThrough.end());
    probe.insert(probe.end(), {"--", "x.pdb"});
    std::vector<char*> probeArgv;
    // The pointers point into probe's strings and are valid only while probe lives, which covers
    // the parseOptions call.
    for (std::string& a : probe) probeArgv.push_back(a.data());
    CliOptions cli;
    std::string problem;
    if (!parseOptions(static_cast<int>(probeArgv.size()), probeArgv.data(), cli, problem))
        return error = "protmin options: " + problem, false;
    if (const std::string reserved = reservedOption(cli); !reserved.empty())
        return error = "protmin options: protmin-batch sets " + reserved, false;
    return true;
}

namespace {

// An output that is one of the inputs would replace it, perhaps before it is read.
// Files are compared, not names, so links and other spellings of a path count.
bool outputsSpareInputs(const std::string& dir, const std::vector<BatchInput>& inputs, std::string& error) {
    // Inputs are keyed by device and inode. An input that cannot be stat'd is left out here and
    // fails later when its run reads it.
    std::map<std::pair<dev_t, ino_t>, const BatchInput*> byFile;
    struct stat st {};
    for (const BatchInput& in : inputs)
        if (::stat(in.path.c_str(), &st) == 0) byFile.emplace(std::pair{st.st_dev, st.st_ino}, &in);
    const auto spares = [&](const std::string& name, const std::string& what) {
        const std::string path = (fs::path(dir) / name).string();
        // An output that does not exist yet cannot be an input, so only existing files are
        // compared.
        if (::stat(path.c_str(), &st) != 0) return true;
        const auto input = byFile.find({st.st_dev, st.st_ino});
        if (input == byFile.end()) return true;
        error = "input " + input->second->path + " would be overwritten by " + path + ", " + what +
                "; choose another output directory";
        return false;
    };
    // Checks each input's structure, record and log, then the two summaries shared by all inputs.
    for (const BatchInput& in : inputs)
        for (const auto& [suffix, what] : {std::pair{"_min.pdb", "the structure of "}, std::pair{".json", "the record of "},
                                           std::pair{".log", "the log of "}})
            if (!spares(in.stem + suffix, what + in.path)) return false;
    return spares("summary.csv", "the summary") && spares("summary.jsonl", "the summary");
}

}  // namespace

// Command-line inputs come first, in order, then each list file's entries, with directories
// expanded to their structure files. Repeated spellings of one file are dropped and a stem shared
// by two different files is an error. The result goes through outputsSpareInputs, so a false
// return always comes with error set.
bool collectInputs(const BatchOptions& o, std::vector<BatchInput>& inputs, std::string& error) {
    std::vector<std::string> paths;
    int skippedOutputs = 0;
    const auto add = [&](const std::string& path) {
        std::error_code ec;
        // Anything that is not a directory, including a path that does not exist, is kept as
        // given; a missing file shows up as a failed run.
        if (!fs::is_directory(path, ec)) {
            paths.push_back(path);
            return;
        }
        std::vector<std::string> found;
        for (const auto& entry : fs::directory_iterator(path, ec)) {
            // directory_entry::is_regular_file follows symlinks, so a link to a structure file is
            // taken too.
            if (isStructureName(entry.path().filename().string()) && entry.is_regular_file(ec)) {
                // Else a batch writing into its input directory would take its own
                // results as new inputs the next time.
                if (isOutputStem(stemOf(entry.path().filename().string()))) {
                    ++skippedOutputs;
                    continue;
                }
                found.push_back((fs::path(path) / entry.path().filename()).string());
            }
        }
        // A directory error is recorded, but the remaining inputs are still gathered; the check
        // after the loops turns it into a false return, and a later directory error replaces an
        // earlier message.
        if (ec) {
            error = "cannot read directory " + path + ": " + ec.message();
            return;
        }
        // Sorting makes a directory's inputs, and so the summary rows, come in the same order on
        // every run.
        std::sort(found.begin(), found.end());
        paths.insert(paths.end(), found.begin(), found.end());
    };
    for (const std::string& input : o.inputs) add(input);
    for (const std::string& list : o.lists) {
        LineReader in;
        std::string why;
        // Opening a directory may succeed, so a directory named as a list is refused by a separate
        // test.
        if (!in.open(list, false, why) || fs::is_directory(list)) return error = "cannot read list file " + list, false;
        const fs::path base = fs::path(list).parent_path();
        for (std::string line;;) {
            // A list may be a pipe (-l <(ls ...)), so any file is read, but never
            // past a line no path could fill.
            const LineStatus read = in.next(line);
            if (read == LineStatus::End) break;
            if (read == LineStatus::NoMemory) throw std::bad_alloc();
            const std::string at = std::to_string(in.lineNumber());
            if (read == LineStatus::TooLong)
                return error = "cannot read list file " + list + ": line " + at + " is longer than " +
                               std::to_string(kLineMax) + " bytes",
                       false;
            if (read == LineStatus::ReadError)
                return error = "cannot read list file " + list + ": " + in.failure() + " (line " + at + ")", false;
            while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) line.pop_back();
            const std::size_t start = line.find_first_not_of(" \t");
            if (start == std::string::npos || line[start] == '#') continue;
            line = line.substr(start);
            // A relative entry is joined to the list's directory. base is empty when the list was
            // named without a directory, and then the entry stays relative to the working
            // directory.
            add(fs::path(line).is_absolute() || base.empty() ? line : (base / line).string());
        }
    }
    if (!error.empty()) return false;

    std::map<std::string, std::string> byStem, seen;
    for (const std::string& path : paths) {
        std::error_code ec;
        // weakly_canonical resolves links and "..", so a/../x.pdb and x.pdb count as one input. If
        // it fails, the path's own text is the key.
        const fs::path canonical = fs::weakly_canonical(fs::absolute(path), ec);
        const std::string key = ec ? path : canonical.string();
        if (seen.count(key) != 0) continue;
        seen[key] = path;
        const std::string stem = stemOf(path);
        // Stems "summary" and the like cannot collide with the summary files:
        // those carry extensions no input output has.
        if (const auto other = byStem.find(stem); other != byStem.end())
            return error = "inputs " + other->second + " and " + path + " would both write " + stem +
                           "_min.pdb; rename one or run them into separate output directories",
                   false;
        byStem[stem] = path;
        inputs.push_back({path, stem});
    }
    // The count of skipped *_min files explains an empty result when a directory held only earlier
    // outputs.
    if (inputs.empty())
        return error = "no input found" +
                       (skippedOutputs == 0 ? std::string()
                                            : " (" + std::to_string(skippedOutputs) +
                                                  " skipped: names ending in _min are outputs of a batch; give such "
                                                  "files by name to run them)"),
               false;
    return outputsSpareInputs(o.outputDir, inputs, error);
}

namespace {

// Quotes a field only when it holds a comma, quote or line break, and doubles inner quotes, so a"b
// becomes "a""b".
std::string csvField(const std::string& text) {
    if (text.find_first_of(",\"\n\r") == std::string::npos) return text;
    std::string out = "\"";
    for (char c : text) out += c == '"' ? std::string("\"\"") : std::string(1, c);
    return out + "\"";
}

// Returns an empty cell when the object, the key or a number under it is missing. format picks the
// precision, for example "%.0f" for counts and "%.6f" for energies.
std::string fixed(const JsonValue* object, const char* key, const char* format) {
    if (object == nullptr) return {};
    const JsonValue* v = object->find(key);
    if (v == nullptr || v->kind != JsonValue::Kind::Number) return {};
    char text[64];
    std::snprintf(text, sizeof text, format, v->number);
    return text;
}

}  // namespace

// The column order has to match summaryCsvRow exactly: fixed columns, then one column per energy
// term for "initial" and then "final", then the run's statistics.
std::string summaryCsvHeader() {
    std::string header = "input,output,atoms,residues,atoms_built,atoms_kept,atoms_left_out,outcome,exit_status,message";
    for (const char* phase : {"initial", "final"})
        for (const EnergyTerm& term : kEnergyTerms) header += std::string(",") + phase + "_" + term.name;
    return header + ",iterations,evaluations,stop,rms_force,max_force,max_force_atom,seconds,version,options\n";
}

std::string summaryCsvRow(const JsonValue& r) {
    // The outcome is not passed through csvField because it is always one of the batch's own
    // words; every other text taken from the record is.
    std::string row = csvField(r.textAt("input")) + "," + csvField(r.textAt("output")) + "," +
                      fixed(&r, "atoms", "%.0f") + "," + fixed(&r, "residues", "%.0f") + "," +
                      fixed(&r, "atoms_built", "%.0f") + "," + fixed(&r, "atoms_kept", "%.0f") + "," +
                      fixed(&r, "atoms_left_out", "%.0f") + "," + r.textAt("outcome") + "," +
                      fixed(&r, "status", "%.0f") + "," + csvField(r.textAt("message"));
    // A term the run did not have (no solvent, no restraint) is an empty cell.
    for (const char* phase : {"initial", "final"})
        for (const EnergyTerm& term : kEnergyTerms) row += "," + fixed(r.find(phase), term.name, "%.6f");
    row += "," + fixed(&r, "iterations", "%.0f") + "," + fixed(&r, "evaluations", "%.0f") + "," +
           csvField(r.textAt("stop")) + "," + fixed(&r, "rms_force", "%.6f") + "," + fixed(&r, "max_force", "%.6f") +
           "," + csvField(r.textAt("max_force_atom")) + "," + fixed(&r, "seconds", "%.3f");
    std::string options;
    if (const JsonValue* list = r.find("options"))
        for (const JsonValue& item : list->items) options += (options.empty() ? "" : " ") + item.text;
    row += "," + csvField(r.textAt("version")) + "," + csvField(options);
    return row + "\n";
}

namespace {

using Clock = std::chrono::steady_clock;

double since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// A Job describes one child. pid stays -1 for a job whose fork never happened; terminated stops a
// second SIGTERM, and terminatedAt times the five-second grace before SIGKILL.
struct Job {
    std::size_t index = 0;
    pid_t pid = -1;
    Clock::time_point started;
    bool terminated = false;  // SIGTERM sent (timeout or interrupt)
    bool timedOut = false;
    Clock::time_point terminatedAt;
};

// Batch keeps a reference to the options, so they must outlive it. rows is aligned with inputs and
// a row stays a non-object until its input is reused or finished; the summary writing relies on
// that test.
class Batch {
public:
    Batch(const BatchOptions& options, std::vector<BatchInput> inputs, std::string protmin)
        : o(options), inputs(std::move(inputs)), protmin(std::move(protmin)), rows(this->inputs.size()) {}

    int run();

private:
    const BatchOptions& o;
    std::vector<BatchInput> inputs;
    std::string protmin;
    std::vector<JsonValue> rows;
    std::vector<Job> running;
    Clock::time_point started = Clock::now();
    bool progress = false, terminal = false;
    bool changed = false;  // an input finished since the progress line was drawn
    // ran counts finished children, launch failures included; reused counts inputs taken from
    // earlier records; finished is the sum of both; failed counts runs whose outcome is not "ok".
    int ran = 0, failed = 0, reused = 0, finished = 0;
    double lastProgress = -1.0;

    std::string out(const BatchInput& in, const char* suffix) const {
        return (fs::path(o.outputDir) / (in.stem + suffix)).string();
    }
    bool alreadyDone(const BatchInput& in, JsonValue& record) const;
    void launch(std::size_t index);
    void finish(const Job& job, int waitStatus);
    JsonValue optionList() const {
        JsonValue list = JsonValue::array();
        for (const std::string& option : o.passThrough) list.items.emplace_back(option);
        return list;
    }
    // The record's options must equal this batch's pass-through options one by one, in the same
    // order.
    bool sameOptions(const JsonValue& record) const {
        const JsonValue* list = record.find("options");
        if (list == nullptr || list->items.size() != o.passThrough.size()) return false;
        for (std::size_t k = 0; k < o.passThrough.size(); ++k)
            if (list->items[k].text != o.passThrough[k]) return false;
        return true;
    }
    void say(const std::string& line);
    void showProgress(bool force);
};

// An input counts as done only when all of these hold: its record parses, has status 0 and names
// this input, its _min.pdb exists, and it was made by this version with the same options. The
// input must also be no newer than the record. Any failed test or filesystem error means the input
// runs again.
bool Batch::alreadyDone(const BatchInput& in, JsonValue& record) const {
    std::error_code ec;
    const std::string recordPath = out(in, ".json"), outputPath = out(in, "_min.pdb");
    std::string error;
    if (!fs::is_regular_file(recordPath, ec) || !parseJson(readWhole(recordPath), record, error)) return false;
    // The record holds the path as JSON spells it, which need not be its bytes
    // (a name that is not UTF-8), so the path is compared spelt the same way.
    JsonValue spelt;
    // The input path is round-tripped through the JSON writer and parser so that it is compared in
    // the same spelling the record stores.
    parseJson(jsonText(JsonValue(in.path)), spelt, error);
    if (record.numberAt("status", -1) != 0 || record.textAt("input") != spelt.text ||
        !fs::is_regular_file(outputPath, ec))
        return false;
    // A result of another version, or of other options, is not this batch's.
    if (record.textAt("version") != PROTMIN_VERSION || !sameOptions(record)) return false;
    // An input changed since its run is run again.
    const auto inputTime = fs::last_write_time(in.path, ec);
    // The second last_write_time overwrites ec, so the final !ec checks the record's time.
    return !ec && inputTime <= fs::last_write_time(recordPath, ec) && !ec;
}

void Batch::launch(std::size_t index) {
    const BatchInput& in = inputs[index];
    const std::string record = out(in, ".json"), log = out(in, ".log"), output = out(in, "_min.pdb");
    // A record left by an earlier run must never stand for this one.
    std::remove(record.c_str());
    // The batch's own options come before the pass-through ones, and "--" comes before the path,
    // so an input name starting with '-' is never read as an option.
    std::vector<std::string> args{protmin, "--threads", std::to_string(o.threads), "--no-progress",
                                  "--result", record, "-o", output};
    args.insert(args.end(), o.passThrough.begin(), o.passThrough.end());
    args.insert(args.end(), {"--", in.path});
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    // Both descriptors are close-on-exec in the parent; dup2 in the child makes copies without
    // that flag, so only the child's standard streams stay open across exec.
    const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    const int null = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    std::fflush(nullptr);
    // The parent's pid is taken before the fork so the child can tell whether its parent is still
    // the batch.
    const pid_t batch = ::getpid();
    // fork is attempted only when the log and /dev/null opened; otherwise pid is -1 and errno
    // holds the open's error for the message below.
    const pid_t pid = fd >= 0 && null >= 0 ? ::fork() : -1;
    if (pid == 0) {
        // A run dies with the batch, even one killed outright, so that no orphan
        // goes on writing the outputs of an input that a resumed batch runs again.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        // If the batch died before prctl took effect, the child has been reparented and must not
        // run unwatched.
        if (::getppid() != batch) ::_exit(127);  // the batch died before that took effect
        ::setpgid(0, 0);
        sigset_t none;
        // run blocks SIGCHLD, SIGINT, SIGTERM and SIGHUP before launching, and a blocked mask
        // survives exec, so the child clears it to receive the batch's SIGTERM.
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        ::dup2(null, STDIN_FILENO);
        ::dup2(fd, STDOUT_FILENO);
        ::dup2(fd, STDERR_FILENO);
        ::execv(protmin.c_str(), argv.data());
        // The child's standard error is the log, so this message becomes the log's last line, and
        // finish reports it as the run's message.
        const std::string why = "protmin-batch: cannot run " + protmin + ": " + std::strerror(errno) + "\n";
        if (::write(STDERR_FILENO, why.data(), why.size()) < 0) {}
        ::_exit(127);
    }
    if (fd >= 0) ::close(fd);
    if (null >= 0) ::close(null);
    // When the child could not be started, a record with status 127 is written here, and finish
    // runs at once with wait status -1, which counts the input as failed.
    if (pid < 0) {
        JsonValue r = JsonValue::object();
        r.set("input", in.path);
        r.set("output", output);
        r.set("status", 127);
        r.set("message", std::string("cannot start a run: ") + std::strerror(errno));
        std::string error;
        writeFileAtomically(record, jsonText(r) + "\n", error);
        Job job;
        job.index = index;
        finish(job, -1);
        return;
    }
    Job job;
    job.index = index;
    job.pid = pid;
    job.started = Clock::now();
    running.push_back(job);
}

// The last line a failed run wrote, without protmin's prefix: its message.
std::string lastLine(const std::string& log) {
    // Trailing newlines, CRs and spaces are removed before the last line is taken. A log that
    // cannot be read or is empty gives an empty line.
    std::string text = readWhole(log);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
    std::string line = text.substr(text.rfind('\n') == std::string::npos ? 0 : text.rfind('\n') + 1);
    // Nine is the length of "protmin: "; a line over 300 characters is cut to 300 and marked with
    // "...".
    if (line.rfind("protmin: ", 0) == 0) line = line.substr(9);
    if (line.size() > 300) line = line.substr(0, 300) + "...";
    return line;
}

// A wait status of -1 means a launch failure whose record launch already wrote. A signal or a
// timeout rewrites the record with status 128 + signal. A timeout of a child that then exited
// normally has no signal, so its status is 128. A normal exit whose record is missing or states a
// different status gets a record from the exit status and the log's last line.
void Batch::finish(const Job& job, int waitStatus) {
    const BatchInput& in = inputs[job.index];
    const std::string recordPath = out(in, ".json"), log = out(in, ".log");
    JsonValue record;
    std::string error;
    // A file that parses but is not a JSON object is treated as no record.
    const bool haveRecord = parseJson(readWhole(recordPath), record, error) && record.kind == JsonValue::Kind::Object;
    std::string outcome = "ok";
    if (waitStatus == -1) {
        outcome = "failed";
    } else if (WIFSIGNALED(waitStatus) || job.timedOut) {
        const int signal = WIFSIGNALED(waitStatus) ? WTERMSIG(waitStatus) : 0;
        if (!haveRecord) record = JsonValue::object();
        record.set("input", in.path);
        record.set("output", out(in, "_min.pdb"));
        record.set("status", 128 + signal);
        char text[160];
        if (job.timedOut)
            std::snprintf(text, sizeof text, "timed out after %g s and was stopped", o.timeout);
        else
            std::snprintf(text, sizeof text, "killed by signal %d (%s)", signal, ::strsignal(signal));
        record.set("message", text);
        record.set("seconds", since(job.started));
        outcome = job.timedOut ? "timeout" : "killed";
        writeFileAtomically(recordPath, jsonText(record) + "\n", error);
    } else {
        const int status = WEXITSTATUS(waitStatus);
        if (!haveRecord || record.numberAt("status", -1) != status) {
            // Died before it could write its record (bad usage, no memory, exec failed).
            if (!haveRecord) record = JsonValue::object();
            record.set("input", in.path);
            record.set("output", out(in, "_min.pdb"));
            record.set("status", status);
            const std::string line = lastLine(log);
            record.set("message", line.empty() ? "exited with status " + std::to_string(status) + " and no record"
                                               : line);
            record.set("seconds", since(job.started));
            writeFileAtomically(recordPath, jsonText(record) + "\n", error);
        }
        if (status != 0) outcome = "failed";
    }
    // What the run was made with, so that a later batch can tell whether it may
    // reuse it.
    record.set("version", PROTMIN_VERSION);
    record.set("options", optionList());
    writeFileAtomically(recordPath, jsonText(record) + "\n", error);
    record.set("outcome", outcome);
    record.set("log", log);
    rows[job.index] = record;
    ++finished;
    ++ran;
    if (outcome != "ok") ++failed;
    char line[512];
    if (outcome == "ok") {
        // A run that is "ok" but lacks initial or final totals prints nan for them. The 512-byte
        // buffer cuts an overly long line.
        std::snprintf(line, sizeof line, "ok       %s: %.2f -> %.2f kcal/mol, %.0f iterations, %.2f s", in.path.c_str(),
                      record.find("initial") ? record.find("initial")->numberAt("total", NAN) : NAN,
                      record.find("final") ? record.find("final")->numberAt("total", NAN) : NAN,
                      record.numberAt("iterations", 0), record.numberAt("seconds", 0));
    } else {
        std::snprintf(line, sizeof line, "%-8s %s: status %.0f: %s", outcome.c_str(), in.path.c_str(),
                      record.numberAt("status", -1), record.textAt("message").c_str());
    }
    say(line);
}

void Batch::say(const std::string& line) {
    // changed is set even in quiet mode so that the progress line is still redrawn after each
    // finished input.
    changed = true;
    if (o.quiet) return;
    // On a terminal the current progress line is erased first, so the input's line does not run
    // into it.
    if (progress && terminal) std::fprintf(stderr, "\r\033[K");
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

// force skips the throttle. The rate counts only runs of this batch, not reused records: 12 runs
// in 600 s show 72 structures/h.
void Batch::showProgress(bool force) {
    if (!progress) return;
    const double elapsed = since(started);
    // On a terminal the line is redrawn in place; in a log it is a line every 10 s
    // and one per finished input.
    if (!force && elapsed - lastProgress < (terminal ? 0.5 : 10.0)) return;
    lastProgress = elapsed;
    const int seconds = static_cast<int>(elapsed);
    std::fprintf(stderr, "%s%d/%zu done, %d failed, %zu running, %d:%02d:%02d elapsed, %.0f structures/h%s",
                 terminal ? "\r\033[K" : "", finished, inputs.size(), failed, running.size(), seconds / 3600,
                 seconds / 60 % 60, seconds % 60, elapsed > 0 && ran > 0 ? ran * 3600.0 / elapsed : 0.0,
                 terminal ? "" : "\n");
    std::fflush(stderr);
}

int Batch::run() {
    terminal = ::isatty(STDERR_FILENO) == 1;
    progress = o.progress == 1 || (o.progress == -1 && terminal);
    // hardware_concurrency may return 0, so at least one job runs.
    const int jobs = o.jobs > 0 ? o.jobs : std::max(1, static_cast<int>(std::thread::hardware_concurrency()));

    // Signals are taken synchronously: children end are noticed at once, and an
    // interrupt stops the children before the summary is written.
    sigset_t watched, previous;
    sigemptyset(&watched);
    for (int s : {SIGCHLD, SIGINT, SIGTERM, SIGHUP}) sigaddset(&watched, s);
    ::sigprocmask(SIG_BLOCK, &watched, &previous);

    int interrupt = 0;
    std::set<std::size_t> stoppedByInterrupt;  // inputs running when the interrupt came
    std::size_t next = 0;
    while (next < inputs.size() || !running.empty()) {
        // A reused input takes no slot, so the loop moves on to the next input at once. After an
        // interrupt nothing new starts.
        while (interrupt == 0 && next < inputs.size() && static_cast<int>(running.size()) < jobs) {
            const std::size_t index = next++;
            JsonValue record;
            if (!o.force && alreadyDone(inputs[index], record)) {
                record.set("outcome", "ok");
                record.set("reused", true);
                record.set("log", out(inputs[index], ".log"));
                rows[index] = record;
                ++reused;
                ++finished;
                say("done     " + inputs[index].path + " (earlier run; --force runs it again)");
                continue;
            }
            launch(index);
        }
        // After an interrupt the remaining inputs are passed over; they keep no row and are
        // reported as "not run".
        if (interrupt != 0 && next < inputs.size()) next = inputs.size();
        // Drawn after the launches, so that it counts the runs that replaced the finished ones.
        showProgress(changed);
        changed = false;
        if (running.empty()) break;

        int waitStatus = 0;
        // One child is reaped per pass without waiting, and the loop then goes back to fill its
        // slot. A pid not among the running jobs is ignored.
        const pid_t pid = ::waitpid(-1, &waitStatus, WNOHANG);
        if (pid > 0) {
            const auto job = std::find_if(running.begin(), running.end(), [&](const Job& j) { return j.pid == pid; });
            if (job != running.end()) {
                const Job done = *job;
                running.erase(job);
                finish(done, waitStatus);
            }
            continue;
        }
        // A job that passes the timeout gets SIGTERM once, sent to its process group. After five
        // seconds SIGKILL is sent on every pass until the child is reaped.
        for (Job& job : running) {
            if (o.timeout > 0 && !job.terminated && since(job.started) > o.timeout) {
                job.timedOut = job.terminated = true;
                job.terminatedAt = Clock::now();
                ::kill(-job.pid, SIGTERM);
            }
            // A run that ignores SIGTERM for long is killed.
            if (job.terminated && since(job.terminatedAt) > 5.0) ::kill(-job.pid, SIGKILL);
        }
        showProgress(false);
        const timespec wait{0, 200 * 1000 * 1000};
        // Waits up to 200 ms for a watched signal. SIGCHLD, or no signal at all, just starts the
        // next pass, where waitpid collects the child.
        const int signal = ::sigtimedwait(&watched, nullptr, &wait);
        if (signal == SIGINT || signal == SIGTERM || signal == SIGHUP) {
            // The first interrupting signal sets the exit status. Jobs already stopped for a
            // timeout are not marked as stopped by the interrupt.
            if (interrupt == 0) interrupt = signal;
            for (Job& job : running)
                if (!job.terminated) {
                    stoppedByInterrupt.insert(job.index);
                    job.terminated = true;
                    job.terminatedAt = Clock::now();
                    ::kill(-job.pid, SIGTERM);
                }
        }
    }
    ::sigprocmask(SIG_SETMASK, &previous, nullptr);
    if (progress) {
        showProgress(true);
        if (terminal) std::fprintf(stderr, "\n");
    }

    // Every input has a row, those the interrupt kept from running or finishing too.
    std::string csv = summaryCsvHeader(), jsonl;
    // Each input gets exactly one row, in input order, in both the CSV and the JSONL.
    for (std::size_t k = 0; k < inputs.size(); ++k) {
        if (rows[k].kind != JsonValue::Kind::Object) {
            rows[k] = JsonValue::object();
            rows[k].set("input", inputs[k].path);
            rows[k].set("output", out(inputs[k], "_min.pdb"));
            rows[k].set("message", "not run: the batch was interrupted");
            rows[k].set("outcome", "not run");
        } else if (stoppedByInterrupt.count(k) != 0 && rows[k].textAt("outcome") != "ok" &&
                   rows[k].numberAt("status", 0) >= 128) {
            // A run the interrupt stopped is not a failure of its input; its record
            // goes, so that the next batch runs it again. Runs that had failed on
            // their own, or ended on their own before the signal reached them, keep
            // what they said.
            rows[k].set("outcome", "interrupted");
            rows[k].set("message", "stopped when the batch was interrupted");
            std::remove(out(inputs[k], ".json").c_str());
        }
        csv += summaryCsvRow(rows[k]);
        jsonl += jsonText(rows[k]) + "\n";
    }
    std::string error;
    // The CSV is written before the JSONL. A failure stops at once with kExitOutput and skips the
    // closing line.
    for (const auto& [name, text] : {std::pair{"summary.csv", &csv}, std::pair{"summary.jsonl", &jsonl}}) {
        const std::string path = (fs::path(o.outputDir) / name).string();
        if (!writeFileAtomically(path, *text, error)) {
            std::fprintf(stderr, "protmin-batch: cannot write %s: %s\n", path.c_str(), error.c_str());
            return kExitOutput;
        }
    }
    if (!o.quiet) {
        // The ok count is finished minus failed, so it includes inputs reused from earlier runs.
        std::printf("%zu inputs: %zu ok (%d from earlier runs), %d failed%s; summary in %s\n", inputs.size(),
                    static_cast<std::size_t>(finished - failed), reused, failed,
                    interrupt ? ", the rest interrupted" : "",
                    (fs::path(o.outputDir) / "summary.csv").string().c_str());
        std::fflush(stdout);
    }
    // An interrupt's 128 + signal takes priority over the failed-runs status.
    if (interrupt != 0) return 128 + interrupt;
    return failed > 0 ? kBatchRunsFailed : kExitOk;
}

// Order: --protmin, then a non-empty PROTMIN_BIN, then "protmin" beside this program's own
// executable. If that cannot be read, the bare name is used; access and execv resolve it against
// the working directory, not PATH.
std::string findProtmin(const BatchOptions& o) {
    if (!o.protmin.empty()) return o.protmin;
    if (const char* env = std::getenv("PROTMIN_BIN"); env != nullptr && *env != '\0') return env;
    std::error_code ec;
    const fs::path self = fs::read_symlink("/proc/self/exe", ec);
    return ec ? std::string("protmin") : (self.parent_path() / "protmin").string();
}

}  // namespace

// Order matters: inputs and the protmin program are checked before the output directory is
// created, and the lock is taken last, just before the runs start.
int runBatch(const BatchOptions& o) {
    if (o.help) {
        std::fputs(batchUsageText().c_str(), stdout);
        return kExitOk;
    }
    if (o.version) {
        std::printf("protmin-batch %s\n", PROTMIN_VERSION);
        return kExitOk;
    }
    std::vector<BatchInput> inputs;
    std::string error;
    if (!collectInputs(o, inputs, error)) {
        std::fprintf(stderr, "protmin-batch: %s\n", error.c_str());
        return kExitUsage;
    }
    const std::string protmin = findProtmin(o);
    // access accepts an executable directory, so a directory is refused separately.
    if (::access(protmin.c_str(), X_OK) != 0 || fs::is_directory(protmin)) {
        std::fprintf(stderr, "protmin-batch: cannot run protmin at %s (give --protmin PATH or PROTMIN_BIN)\n",
                     protmin.c_str());
        return kExitUsage;
    }
    std::error_code ec;
    fs::create_directories(o.outputDir, ec);
    if (ec || !fs::is_directory(o.outputDir)) {
        std::fprintf(stderr, "protmin-batch: cannot create output directory %s%s%s\n", o.outputDir.c_str(),
                     ec ? ": " : "", ec ? ec.message().c_str() : "");
        return kExitOutput;
    }
    // Runs inherit the lock (no O_CLOEXEC): it lasts until the last of them is gone,
    // so a batch started while a killed one's runs are still ending is refused.
    const std::string lockPath = (fs::path(o.outputDir) / kLockName).string();
    // Without O_CLOEXEC every child inherits the descriptor. A flock belongs to the shared open
    // file, so it holds until the batch and all its children have closed it.
    const int lock = ::open(lockPath.c_str(), O_RDWR | O_CREAT, 0666);
    // LOCK_NB makes a held lock fail at once with EWOULDBLOCK instead of waiting.
    if (lock < 0 || ::flock(lock, LOCK_EX | LOCK_NB) != 0) {
        const int why = errno;
        if (why == EWOULDBLOCK)
            std::fprintf(stderr, "protmin-batch: another protmin-batch is running in %s (it holds %s)\n",
                         o.outputDir.c_str(), lockPath.c_str());
        else
            std::fprintf(stderr, "protmin-batch: cannot lock %s: %s\n", lockPath.c_str(), std::strerror(why));
        if (lock >= 0) ::close(lock);
        return kExitOutput;
    }
    const int status = Batch(o, std::move(inputs), protmin).run();
    ::close(lock);
    return status;
}

}  // namespace protmin
