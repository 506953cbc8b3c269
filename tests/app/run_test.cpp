// Whole-program runs of the protmin executable.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <set>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <vector>
#include <filesystem>
#include <map>
#include <string>
#include <tuple>

#include "app/json.h"
#include "io/output.h"
#include "testutil.h"

using namespace protmin;

namespace fs = std::filesystem;
using testutil::runProtmin;
using testutil::ScratchDir;

namespace {

// Copies a shipped structure into the scratch directory under its own name and returns that name.
// Runs use it as a path relative to that directory.
std::string copyStructure(const ScratchDir& dir, const std::string& name) {
    fs::copy_file(testutil::structurePath(name), dir.path() / name);
    return name;
}

// Every run finds its force-field files through PROTMIN_DATA, which points at the test data
// directory.
std::string dataEnv() { return "PROTMIN_DATA=" + testutil::dataDir(); }

// The text between the given heading and the next blank-line-separated section.
std::string block(const std::string& output, const std::string& heading) {
    // A missing heading gives an empty block, which the callers treat as a failure to compare.
    const std::size_t start = output.find(heading);
    if (start == std::string::npos) return {};
    // The end is searched for from the last energy term, not from the heading. The block has a
    // blank line of its own after TOTAL (" TOTAL : ...\n\n Bond"), so a search from the heading
    // would stop after TOTAL.
    std::size_t last = output.find("Electrostatic", start);  // the five-argument form's last term
    if (last == std::string::npos) last = output.find("elec14", start);  // the option form's
    // If no blank line follows, end is npos and substr takes the rest of the output.
    const std::size_t end = output.find("\n\n", last);
    return output.substr(start + heading.size(), end - start - heading.size());
}

// Keeps the first 54 columns of each ATOM line: record name, atom and residue fields and the three
// coordinates. Two structures then compare by names and positions only.
std::string atomColumns(const std::string& pdbText) {
    std::string out;
    std::size_t pos = 0;
    while ((pos = pdbText.find("ATOM", pos)) != std::string::npos) {
        // Only an "ATOM" that starts a line counts. An occurrence further inside a line is skipped
        // by jumping to the next newline.
        if (pos == 0 || pdbText[pos - 1] == '\n') out += pdbText.substr(pos, 54) + "\n";
        pos = pdbText.find('\n', pos);
        if (pos == std::string::npos) break;
    }
    return out;
}

TEST(Run, MinimisesTrpcageAndWritesBothFiles) {
    ScratchDir dir;
    const std::string input = copyStructure(dir, "trpcage.pdb");
    // This is the five-argument form: input, first method, second method, and then the step counts
    // for the two passes.
    const auto r = runProtmin({input, "SD", "CG", "5", "10"}, dir.path(), {dataEnv()});
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(r.errors, "");
    EXPECT_NE(r.output.find("\n INITIAL ENERGY (kcal/mol): \n------------------\n TOTAL  : "), std::string::npos);
    EXPECT_NE(r.output.find("\n FINAL ENERGY (kcal/mol): \n----------------\n TOTAL  : "), std::string::npos);
    EXPECT_NE(r.output.find(" File Name                 : trpcage.pdb\n"
                            " Steepest Descent          :     5 Steps\n"
                            " Conjugate Gradient        :     5 Steps\n"
                            " Steepest Descent          :    10 Steps\n"
                            " Conjugate Gradient        :    10 Steps\n"
                            " Dielectric Constant       :     1.000\n"),
              std::string::npos);
    // A successful five-argument run leaves a file called status holding "1" in the working
    // directory.
    EXPECT_EQ(testutil::readFile((dir.path() / "status").string()), "1");
    const std::string out = testutil::readFile((dir.path() / "Strpcage.pdb").string());
    std::size_t lines = 0;
    // Every line of the written structure is exactly 55 bytes: 54 columns plus the newline. The
    // last line must also end in a newline, or the ASSERT stops the test.
    for (std::size_t pos = 0; pos < out.size(); ++lines) {
        const std::size_t end = out.find('\n', pos);
        ASSERT_NE(end, std::string::npos);
        EXPECT_EQ(end - pos + 1, 55u);
        pos = end + 1;
    }
    // There is one line per atom; the option-form record later also reports 304 atoms for this
    // structure.
    EXPECT_EQ(lines, 304u);
    // The minimised function is not the reported one, so the reported total may go
    // either way; it must change and stay finite.
    const std::string initial = block(r.output, "INITIAL ENERGY (kcal/mol): \n------------------\n");
    const std::string final = block(r.output, "FINAL ENERGY (kcal/mol): \n----------------\n");
    EXPECT_NE(initial, final);
    // The whole report is searched, so a NaN or infinity printed in any term or the summary fails
    // here.
    EXPECT_EQ(r.output.find("nan"), std::string::npos);
    EXPECT_EQ(r.output.find("inf"), std::string::npos);

    // Same input, same output, byte for byte.
    ScratchDir again;
    copyStructure(again, "trpcage.pdb");
    const auto r2 = runProtmin({input, "SD", "CG", "5", "10"}, again.path(), {dataEnv()});
    EXPECT_EQ(r2.output, r.output);
    EXPECT_EQ(testutil::readFile((again.path() / "Strpcage.pdb").string()), out);
}

TEST(Run, UnknownMethodsLeaveTheStructureAsItWas) {
    ScratchDir dir;
    const std::string input = copyStructure(dir, "bpti.pdb");
    // "sd" in lower case and "XX" are not the method names the other runs use. The run still
    // succeeds, prints both energies and writes the structure.
    const auto r = runProtmin({input, "sd", "XX", "10", "10"}, dir.path(), {dataEnv()});
    ASSERT_EQ(r.status, 0) << r.output;
    const std::string initial = block(r.output, "INITIAL ENERGY (kcal/mol): \n------------------\n");
    const std::string final = block(r.output, "FINAL ENERGY (kcal/mol): \n----------------\n");
    EXPECT_FALSE(initial.empty());
    // With no minimisation step taken, the final energy block must print exactly as the initial
    // one.
    EXPECT_EQ(initial, final);
    // The written atoms must keep the input's names and coordinates in the first 54 columns.
    EXPECT_EQ(atomColumns(testutil::readFile((dir.path() / "Sbpti.pdb").string())),
              atomColumns(testutil::readFile(testutil::structurePath("bpti.pdb"))));
}

TEST(Run, ShortChains) {
    // One residue: no joined pass; two residues: one joined pass then the last alone.
    const std::string trpcage = testutil::readFile(testutil::structurePath("trpcage.pdb"));
    // The input is cut before these serial numbers, which keeps one residue for the first cut and
    // two for the second.
    const std::size_t residue3 = trpcage.find("ATOM     36");  // first atom of residue 3
    ASSERT_NE(residue3, std::string::npos);
    const std::size_t residue2 = trpcage.find("ATOM     17");
    for (const std::size_t cut : {residue2, residue3}) {
        ScratchDir dir;
        dir.write("short.pdb", trpcage.substr(0, cut));
        // CG runs before SD here, three steps each, so both methods run on chains too short for
        // the usual passes.
        const auto r = runProtmin({"short.pdb", "CG", "SD", "3", "3"}, dir.path(), {dataEnv()});
        ASSERT_EQ(r.status, 0) << r.output;
        EXPECT_EQ(r.output.find("nan"), std::string::npos) << r.output;
        EXPECT_TRUE(fs::exists(dir.path() / "Sshort.pdb"));
    }
}

TEST(Run, BadInvocationsAndInputs) {
    const std::string atom1 = "ATOM      1  N   GLY     1       1.000   2.000   3.000\n";
    struct Case {
        // Each case gives the arguments, an optional file to create first, the expected exit
        // status and a fragment of the message on standard output.
        const char* name;
        std::vector<std::string> args;
        std::string fileName, contents;
        int status;
        std::string message;
    };
    // Status 2 is for usage (too few arguments). Status 3 is for input that is missing or breaks
    // the residue and serial numbering rules.
    const Case cases[] = {
        {"too few arguments", {"x.pdb", "SD", "CG", "10"}, "", "", 2, "Usage: protmin"},
        {"missing input", {"absent.pdb", "SD", "CG", "1", "1"}, "", "", 3, "absent.pdb"},
        {"no ATOM record", {"empty.pdb", "SD", "CG", "1", "1"}, "empty.pdb", "REMARK nothing\nEND\n", 3,
         "No ATOM record"},
        {"residues not from 1", {"r2.pdb", "SD", "CG", "1", "1"}, "r2.pdb",
         "ATOM      1  N   GLY     2       1.000   2.000   3.000\n", 3, "numbered from 1"},
        {"residue gap", {"gap.pdb", "SD", "CG", "1", "1"}, "gap.pdb",
         atom1 + "ATOM      2  N   GLY     3       2.000   2.000   3.000\n", 3, "without gaps"},
        {"serial gap", {"serial.pdb", "SD", "CG", "1", "1"}, "serial.pdb",
         atom1 + "ATOM      5  CA  GLY     1       2.000   2.000   3.000\n", 3, "serial 5"},
        {"residue split", {"split.pdb", "SD", "CG", "1", "1"}, "split.pdb",
         atom1 + "ATOM      2  N   GLY     2       2.000   2.000   3.000\n"
                 "ATOM      3  CA  GLY     1       2.000   2.000   3.000\n",
         3, "records together"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        if (!c.fileName.empty()) dir.write(c.fileName, c.contents);
        const auto r = runProtmin(c.args, dir.path(), {dataEnv()});
        EXPECT_EQ(r.status, c.status) << r.output;
        EXPECT_NE(r.output.find(c.message), std::string::npos) << r.output;
        // In the five-argument form every message goes to standard output, and standard error
        // stays empty.
        EXPECT_EQ(r.errors, "");
        // Failed runs never leave a status file.
        EXPECT_FALSE(fs::exists(dir.path() / "status"));
        // The directory may hold only the file the case itself created: zero entries, or one.
        EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), {}), c.fileName.empty() ? 0 : 1);
    }
}

TEST(Run, MissingDataFilesStopWithStatusOne) {
    ScratchDir dir;
    const std::string input = copyStructure(dir, "trpcage.pdb");
    // Status 1 covers missing data files. parm94.dat is the first one looked for, and its full
    // path is the whole output.
    auto r = runProtmin({input, "SD", "CG", "1", "1"}, dir.path(), {"PROTMIN_DATA=/nonexistent"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.output, "Cannot open /nonexistent/parm94.dat\n");

    // A data directory whose library lacks the C-terminal file of the last residue.
    ScratchDir data;
    // A full copy of the data directory, with one library file removed, makes the failure happen
    // later, after the parameter file has been read.
    fs::copy(testutil::dataDir(), data.path(), fs::copy_options::recursive);
    fs::remove(data.path() / "nAminoRad" / "CSER.rad");
    r = runProtmin({input, "SD", "CG", "1", "1"}, dir.path(), {"PROTMIN_DATA=" + data.path().string()});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.output, "Cannot open " + (data.path() / "nAminoRad" / "CSER.rad").string() + "\n");
    // A data failure leaves neither the status file nor the structure behind.
    EXPECT_FALSE(fs::exists(dir.path() / "status"));
    EXPECT_FALSE(fs::exists(dir.path() / "Strpcage.pdb"));
}

TEST(Run, UncreatableOutputLeavesNoStatus) {
    ScratchDir dir;
    fs::create_directory(dir.path() / "in");
    fs::copy_file(testutil::structurePath("trpcage.pdb"), dir.path() / "in" / "t.pdb");
    // The output name prefixes the whole argument: "Sin/t.pdb", whose directory is absent.
    const auto r = runProtmin({"in/t.pdb", "SD", "CG", "1", "1"}, dir.path(), {dataEnv()});
    // Status 4 means an output could not be written.
    EXPECT_EQ(r.status, 4);
    EXPECT_NE(r.output.find("Cannot write output file Sin/t.pdb"), std::string::npos);
    EXPECT_FALSE(fs::exists(dir.path() / "status"));
    // Not even the directory the output name implies is created.
    EXPECT_FALSE(fs::exists(dir.path() / "Sin"));
}

}  // namespace

namespace {

// A report that cannot reach standard output fails the run and leaves no files;
// the reason goes to standard error, the only channel left.
TEST(Run, ReportThatCannotBeWrittenFailsTheRun) {
    ScratchDir dir;
    const std::string input = copyStructure(dir, "trpcage.pdb");
    // The hook given to runProtmin reopens the program's standard output on /dev/full, where every
    // write fails for lack of space.
    const auto r = runProtmin({input, "SD", "CG", "2", "2"}, dir.path(), {dataEnv()},
                              [] { (void)std::freopen("/dev/full", "w", stdout); });
    EXPECT_EQ(r.status, 4);
    // The message names the failing report and says that no structure was written, and it is the
    // whole of standard error.
    EXPECT_EQ(r.errors, "protmin: cannot write the report to standard output; no structure written\n");
    EXPECT_FALSE(fs::exists(dir.path() / "Strpcage.pdb"));
    EXPECT_FALSE(fs::exists(dir.path() / "status"));
}

// Interrupted while writing, a file appears whole or not at all: whenever the
// signal lands, no temporary file stays behind.
TEST(Run, InterruptedWriteLeavesNoTemporaryFile) {
    // The delays make the signal land at different points of a 256 MiB write: before it starts,
    // during it, and possibly after it.
    for (int delayMs : {0, 2, 10, 40}) {
        SCOPED_TRACE(delayMs);
        ScratchDir dir;
        const std::string target = (dir.path() / "big.pdb").string();
        const pid_t child = ::fork();
        if (child == 0) {
            // The child sets up the signal protection and then writes, as the program does. _exit
            // ends it without running the test process's exit handlers that it inherited through
            // fork.
            protectOutputsFromSignals();
            std::string error;
            writeFileAtomically(target, std::string(std::size_t{256} << 20, 'x'), error);
            ::_exit(0);
        }
        ::usleep(static_cast<useconds_t>(delayMs) * 1000);
        ::kill(child, SIGTERM);
        int status = 0;
        ::waitpid(child, &status, 0);
        // Afterwards the only entry allowed is big.pdb itself. A complete write leaves it; an
        // empty directory also passes.
        for (const auto& e : fs::directory_iterator(dir.path()))
            EXPECT_EQ(e.path().filename(), "big.pdb") << "left behind: " << e.path();
        // A child that died of a signal must have died of SIGTERM. A child that exited normally
        // passes without this check.
        if (WIFSIGNALED(status)) {
            EXPECT_EQ(WTERMSIG(status), SIGTERM);
        }
    }
}

}  // namespace

namespace {

// Returns NaN when the heading is missing. Otherwise it parses the number after "total     :",
// which is 11 characters long ("total", five spaces, colon), so the offset is 11.
double totalOf(const std::string& output, const std::string& heading) {
    const std::size_t at = output.find(heading);
    if (at == std::string::npos) return NAN;
    return std::strtod(output.c_str() + output.find("total     :", at) + 11, nullptr);
}

// The option form: help and version, bad usage, and whole runs with each objective
// and method, whose force-field runs never end above where they started.
TEST(OptionForm, HelpVersionAndBadUsage) {
    ScratchDir dir;
    auto r = runProtmin({"--help"}, dir.path(), {dataEnv()});
    EXPECT_EQ(r.status, 0);
    // rfind with position 0 only matches at the start, so this checks that the help text begins
    // with the usage line.
    EXPECT_EQ(r.output.rfind("Usage: protmin [options] input.pdb", 0), 0u);
    for (const char* part : {"\nExit statuses: 0 done;", "\nEnvironment: PROTMIN_DATA", "\nExamples:\n"})
        EXPECT_NE(r.output.find(part), std::string::npos) << part;
    // No line of the help may be wider than 80 columns.
    for (const std::string& line : testutil::linesOf(r.output)) EXPECT_LE(line.size(), 80u) << line;
    // No argument at all: the five-argument form's usage, and a pointer to --help.
    r = runProtmin({}, dir.path(), {dataEnv()});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.output.rfind("Usage: protmin <input.pdb>", 0), 0u);
    EXPECT_NE(r.errors.find("protmin --help"), std::string::npos) << r.errors;
    // --version reports the pair kernel chosen through PROTMIN_KERNEL and the data directory in
    // use.
    r = runProtmin({"--version"}, dir.path(), {dataEnv(), "PROTMIN_KERNEL=sse2"});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.output.find("pair kernel: sse2\n"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("data directory: " + testutil::dataDir() + "\n"), std::string::npos);
    const std::string input = copyStructure(dir, "trpcage.pdb");
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--method", "sd2", input}, {"--steps", "x", input}, {"--bogus", input}}) {
        r = runProtmin(args, dir.path(), {dataEnv()});
        EXPECT_EQ(r.status, 2) << args[0];
        EXPECT_EQ(r.output, "");
        EXPECT_NE(r.errors.find("Try 'protmin --help'."), std::string::npos) << r.errors;
    }
    // None of the refused calls created the default output.
    EXPECT_FALSE(fs::exists(dir.path() / "trpcage_min.pdb"));

    // The input alone runs the option form with its defaults; options may follow
    // the input in any call that is not a five-argument one.
    r = runProtmin({input}, dir.path(), {dataEnv()});
    EXPECT_EQ(r.status, 0) << r.errors;
    EXPECT_TRUE(fs::exists(dir.path() / "trpcage_min.pdb"));
    // -q silences the whole report, so standard output stays empty even on success.
    r = runProtmin({input, "-n", "3", "-o", "after.pdb", "-q"}, dir.path(), {dataEnv()});
    EXPECT_EQ(r.status, 0) << r.errors;
    EXPECT_EQ(r.output, "");
    EXPECT_TRUE(fs::exists(dir.path() / "after.pdb"));
}

TEST(OptionForm, MinimisesToToleranceAndWritesWhereAsked) {
    ScratchDir dir;
    fs::create_directories(dir.path() / "in");
    fs::copy_file(testutil::structurePath("bpti.pdb"), dir.path() / "in" / "bpti.pdb");
    const struct {
        std::vector<std::string> args;
        const char* output;
    } cases[] = {
        {{"--threads", "2", "--trace", "t.csv", "--status", "done", "in/bpti.pdb"}, "in/bpti_min.pdb"},
        {{"-m", "SD,CG", "-n", "30,30", "-o", "out/b.cif", "in/bpti.pdb"}, "out/b.cif"},
        {{"--objective", "classic", "-n", "40", "-o", "c.pdb", "in/bpti.pdb"}, "c.pdb"},
    };
    // out/ is created first, because outputs are written into existing directories only.
    fs::create_directories(dir.path() / "out");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.output);
        const auto r = runProtmin(c.args, dir.path(), {dataEnv()});
        ASSERT_EQ(r.status, 0) << r.output << r.errors;
        EXPECT_EQ(r.errors, "");
        EXPECT_TRUE(fs::is_regular_file(dir.path() / c.output));
        // totalOf returns NaN for a missing heading, and any comparison with NaN then fails.
        const double before = totalOf(r.output, "INITIAL ENERGY"), after = totalOf(r.output, "FINAL ENERGY");
        // The classic-objective case is not held to a lower final total.
        if (c.args[0] != "--objective") {
            EXPECT_LT(after, before);
        }
        EXPECT_NE(r.output.find("Phase 1 "), std::string::npos);
        EXPECT_NE(r.output.find(" RMS force                 : "), std::string::npos);
    }
    // Only the first case asks for a status file, named "done", and a successful run writes "1"
    // into it.
    EXPECT_EQ(testutil::readFile((dir.path() / "done").string()), "1");
    // The default run stops at the tolerance; its trace falls monotonically.
    std::istringstream trace(testutil::readFile((dir.path() / "t.csv").string()));
    std::string line;
    std::getline(trace, line);
    EXPECT_EQ(line, "phase,method,iteration,evaluations,energy,rms_force,max_force,step,seconds");
    double previous = INFINITY, rms = INFINITY;
    int rows = 0;
    while (std::getline(trace, line)) {
        std::vector<std::string> f;
        std::istringstream fields(line);
        for (std::string x; std::getline(fields, x, ',');) f.push_back(x);
        ASSERT_EQ(f.size(), 9u) << line;
        const double energy = std::stod(f[4]);
        // The energy in field 5 may only stay level or fall from row to row. previous starts at
        // infinity, so the first row always passes.
        EXPECT_LE(energy, previous);
        previous = energy;
        rms = std::stod(f[5]);
        ++rows;
    }
    EXPECT_GT(rows, 10);
    // rms ends as the last row's RMS force, which the default run must have brought to 0.5 or
    // below.
    EXPECT_LE(rms, 0.5);
}

// Refusals of the option form: an output named as the input, an output that cannot
// be written (before any minimisation), an input that cannot be built.
TEST(OptionForm, RefusesBeforeMinimising) {
    ScratchDir dir;
    const std::string input = copyStructure(dir, "trpcage.pdb");
    const struct {
        std::vector<std::string> args;
        int status;
        const char* error;
    } cases[] = {
        {{"-o", input, input}, 2,
         "protmin: the output file trpcage.pdb would replace the input trpcage.pdb\nTry 'protmin --help'.\n"},
        {{"-o", "absent/x.pdb", input}, 4, "protmin: cannot write absent/x.pdb: No such file or directory\n"},
        {{"-o", "x.pdb", "absent.pdb"}, 3, "protmin: Cannot read input file absent.pdb\n"},
        {{"--cutoff", "3", input}, 2,
         "protmin: option --cutoff needs a distance from 4 (A), none or auto, not '3'\nTry 'protmin --help'.\n"},
        {{"--cutoff", "10", "--solvent", "gb", input}, 2,
         "protmin: --cutoff does not go with --solvent gb (the generalized Born term takes all pairs)\nTry 'protmin "
         "--help'.\n"},
        {{"--cutoff", "10", "--objective", "classic", input}, 2,
         "protmin: --cutoff needs the forcefield objective\nTry 'protmin --help'.\n"},
    };
    for (const auto& c : cases) {
        const auto r = runProtmin(c.args, dir.path(), {dataEnv()});
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.errors, c.error);
    }
    // After all the refusals the input file is still byte for byte the shipped structure.
    EXPECT_EQ(testutil::readFile((dir.path() / input).string()),
              testutil::readFile(testutil::structurePath("trpcage.pdb")));
}

// A cut-off: said in the notes and the record, the final report adds the
// all-pairs TOTAL, and the written structure is the same bytes on one thread and
// two; --cutoff none is the run without the option on a small structure. Above
// 10000 atoms the option form takes 12 A by itself.
TEST(OptionForm, CutoffChosenReportedAndThreadIndependent) {
    ScratchDir dir;
    const std::string input = copyStructure(dir, "trpcage.pdb");
    // Each run gets 30 steps, its own output and a JSON record named after that output, on the
    // same trpcage input.
    const auto run = [&](std::vector<std::string> args, const std::string& out) {
        args.insert(args.end(), {"-n", "30", "-o", out, "--result", out + ".json", input});
        const auto r = runProtmin(args, dir.path(), {dataEnv()});
        EXPECT_EQ(r.status, 0) << r.errors;
        return std::tuple{r.output, testutil::readFile((dir.path() / out).string()),
                          testutil::readFile((dir.path() / (out + ".json")).string())};
    };
    const auto [plainReport, plain, plainRecord] = run({}, "plain.pdb");
    const auto [noneReport, none, noneRecord] = run({"--cutoff", "none"}, "none.pdb");
    // --cutoff none writes the same structure as a run without the option, and neither the plain
    // record nor the plain report mentions a cut-off.
    EXPECT_EQ(none, plain);
    EXPECT_EQ(plainRecord.find("cutoff"), std::string::npos);
    EXPECT_EQ(plainReport.find("Cut-off"), std::string::npos);
    const auto [report1, one, record1] = run({"--cutoff", "9", "--threads", "1"}, "one.pdb");
    const auto [report2, two, record2] = run({"--cutoff", "9", "--threads", "2"}, "two.pdb");
    // With a 9 A cut-off, one thread and two threads write the same bytes, and the result differs
    // from the all-pairs run.
    EXPECT_EQ(one, two);
    EXPECT_NE(one, plain);
    // For a cut-off of 9 the report names a van der Waals switch starting at 7 A. The final report
    // adds an " all pairs : " line, and the record holds both the cut-off and the all-pairs total.
    EXPECT_NE(report1.find("Cut-off: 9 A: van der Waals switched off from 7 A"), std::string::npos) << report1;
    EXPECT_NE(report1.find(" all pairs : "), std::string::npos);
    EXPECT_NE(record1.find("\"cutoff\":9"), std::string::npos) << record1;
    EXPECT_NE(record1.find("\"final_all_pairs_total\":"), std::string::npos);

    const std::string large = "mtase10k.pdb";
    // The large input comes from the benchmark data, outside the test structures. One quiet step
    // is enough to see the cut-off the run chose.
    fs::copy_file(testutil::structurePath("../../bench/data/mtase10k_synthetic.pdb"), dir.path() / large);
    const auto r = runProtmin({"-n", "1", "-q", "-o", "large_min.pdb", "--result", "large.json", large}, dir.path(),
                              {dataEnv()});
    ASSERT_EQ(r.status, 0) << r.errors;
    EXPECT_NE(testutil::readFile((dir.path() / "large.json").string()).find("\"cutoff\":12"), std::string::npos);
}

// The --result record holds what the report prints, at full precision (each term
// rounds to the report's digits), and on failure the status and the message.
TEST(OptionForm, ResultRecordAgreesWithTheReport) {
    ScratchDir dir;
    const std::string input = copyStructure(dir, "trpcage.pdb");
    // Two phases: 15 SD steps, then up to 400 LBFGS steps that may stop earlier.
    auto r = runProtmin({"-m", "SD,LBFGS", "-n", "15,400", "--result", "r.json", input}, dir.path(), {dataEnv()});
    ASSERT_EQ(r.status, 0) << r.errors;
    JsonValue record;
    std::string error;
    const std::string text = testutil::readFile((dir.path() / "r.json").string());
    ASSERT_TRUE(parseJson(text, record, error)) << error << text;
    EXPECT_EQ(record.textAt("input"), input);
    EXPECT_EQ(record.textAt("output"), "trpcage_min.pdb");
    EXPECT_EQ(record.numberAt("status", -1), 0);
    EXPECT_EQ(record.textAt("message", "?"), "");
    // trpcage has 304 atoms in 20 residues.
    EXPECT_EQ(record.numberAt("atoms", 0), 304);
    EXPECT_EQ(record.numberAt("residues", 0), 20);

    // One name per term: the report prints each term of the record under the
    // record's name, and the record holds the vacuum terms and the default
    // protocol's restraint.
    for (const char* heading : {"INITIAL ENERGY", "FINAL ENERGY"}) {
        // The heading here is just "INITIAL ENERGY" or "FINAL ENERGY", so the block starts right
        // after those words. The record key is picked from the heading's first letter.
        const std::string printed = block(r.output, heading);
        const JsonValue* energies = record.find(heading[0] == 'I' ? "initial" : "final");
        ASSERT_NE(energies, nullptr);
        std::vector<std::string> names;
        for (const auto& [name, value] : energies->members) {
            names.push_back(name);
            char line[64];
            // Each member must appear printed as its name padded to nine columns and then the
            // value in %10.3E. For example, vdw14 prints as " vdw14     : " followed by the value.
            std::snprintf(line, sizeof line, " %-9s : %10.3E", name.c_str(), value.number);
            EXPECT_NE(printed.find(line), std::string::npos) << heading << " " << line << "\n" << printed;
        }
        // The record's members must come in exactly this order, ten terms with total first.
        EXPECT_EQ(names, (std::vector<std::string>{"total", "bond", "angle", "dihedral", "improper", "vdw", "vdw14",
                                                   "elec", "elec14", "restraint"}));
    }
    // The run as a whole stopped on the tolerance. Phase 1 used up its 15 steps ("steps").
    EXPECT_EQ(record.textAt("stop"), "tolerance");
    const JsonValue* phases = record.find("phases");
    ASSERT_NE(phases, nullptr);
    ASSERT_EQ(phases->items.size(), 2u);
    int iterations = 0;
    for (std::size_t p = 0; p < 2; ++p) {
        const JsonValue& phase = phases->items[p];
        char line[128];
        // Each phase's summary line is rebuilt from its record entry (method, iteration and
        // evaluation counts, and stop reason) and must appear verbatim in the report.
        std::snprintf(line, sizeof line, " Phase %zu %-6s: %6d iterations, %7ld evaluations, stopped by %s\n", p + 1,
                      phase.textAt("method").c_str(), static_cast<int>(phase.numberAt("iterations", -1)),
                      static_cast<long>(phase.numberAt("evaluations", -1)), phase.textAt("stop").c_str());
        EXPECT_NE(r.output.find(line), std::string::npos) << line;
        iterations += static_cast<int>(phase.numberAt("iterations", 0));
    }
    EXPECT_EQ(phases->items[0].textAt("stop"), "steps");
    // The record's iteration count is the sum of the two phases' counts.
    EXPECT_EQ(record.numberAt("iterations", -1), iterations);
    char rms[64];
    // The report prints the RMS force with four decimals. This must match the record's
    // full-precision value once formatted the same way.
    std::snprintf(rms, sizeof rms, " RMS force                 : %10.4f", record.numberAt("rms_force", NAN));
    EXPECT_NE(r.output.find(rms), std::string::npos) << rms;
    EXPECT_GT(record.numberAt("seconds", -1), 0.0);

    // A failure: the record says why, and holds nothing the run did not reach.
    r = runProtmin({"--result", "bad.json", "absent.pdb"}, dir.path(), {dataEnv()});
    // An unreadable input still produces a record: status 3, and a message that is standard error
    // without the "protmin: " prefix and the newline.
    EXPECT_EQ(r.status, 3);
    ASSERT_TRUE(parseJson(testutil::readFile((dir.path() / "bad.json").string()), record, error)) << error;
    EXPECT_EQ(record.numberAt("status", -1), 3);
    EXPECT_EQ("protmin: " + record.textAt("message") + "\n", r.errors);
    // A run that never built the structure records no initial or final energies.
    EXPECT_EQ(record.find("initial"), nullptr);
    EXPECT_EQ(record.find("final"), nullptr);
}

// /dev/zero as the structure (one line without end) or as a batch list stops at
// the line bound, with the status of bad input or bad usage, instead of growing
// without end.
TEST(Run, EndlessLinesStopAtTheBound) {
    ScratchDir dir;
    // /dev/zero yields endless zero bytes and no newline, so its first line reaches the
    // 1048576-byte bound (1 MiB).
    const std::string message = "Cannot read input file /dev/zero: line 1 is longer than 1048576 bytes";
    auto r = runProtmin({"/dev/zero", "SD", "CG", "1", "1"}, dir.path(), {dataEnv()});
    EXPECT_EQ(r.status, 3);
    // The five-argument form prints the message on standard output without a prefix. The option
    // form sends it to standard error with "protmin: ".
    EXPECT_EQ(r.output, message + "\n");
    r = runProtmin({"--output", "out.pdb", "/dev/zero"}, dir.path(), {dataEnv()});
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.errors, "protmin: " + message + "\n");
    // The batch tool reading /dev/zero as its list file treats this as bad usage, status 2.
    r = testutil::runProgram(PROTMIN_BATCH_EXE, {"-o", "out", "-l", "/dev/zero"}, dir.path(), {dataEnv()});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.errors, "protmin-batch: cannot read list file /dev/zero: line 1 is longer than 1048576 bytes\n");
    // None of the three runs left anything in the directory.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), {}), 0);
}

}  // namespace

namespace {

// What a directory holds: each entry's kind and contents (a link's target), so a
// run can be shown to have created, replaced or left behind nothing.
std::map<std::string, std::string> snapshot(const fs::path& dir) {
    // Maps each entry's path relative to dir onto a string that describes its kind and contents.
    std::map<std::string, std::string> entries;
    // By default the recursive iterator does not enter symlinked directories, so the "here" link
    // to "." is recorded once and not followed in a loop.
    for (const auto& e : fs::recursive_directory_iterator(dir)) {
        // symlink_status looks at the link itself, so a link is recorded as a link and not as what
        // it points to.
        const fs::file_status s = fs::symlink_status(e.path());
        std::string& what = entries[fs::relative(e.path(), dir).string()];
        if (fs::is_symlink(s)) what = "link to " + fs::read_symlink(e.path()).string();
        else if (fs::is_regular_file(s)) what = "file " + testutil::readFile(e.path().string());
        else what = "kind " + std::to_string(static_cast<int>(s.type()));
    }
    return entries;
}

// Outputs that would replace the input or each other: names the command line
// plainly gives twice are bad usage (2), names that meet through links or ".." are
// found before the run (4). Either way nothing at all is written, no record either.
TEST(OptionForm, ClashingOutputsWriteNothing) {
    const struct {
        std::vector<std::string> args;
        int status;
        std::string error;
    } cases[] = {
        {{"--result", "t.pdb", "t.pdb"}, 2, "the output file t.pdb would replace the input t.pdb\nTry 'protmin --help'."},
        {{"--result", "./t.pdb", "t.pdb"}, 2, "the output file ./t.pdb would replace the input t.pdb\nTry 'protmin --help'."},
        {{"--status", "out.pdb", "-o", "out.pdb", "t.pdb"}, 2,
         "--output out.pdb and --status out.pdb name the same file\nTry 'protmin --help'."},
        {{"--result", "keep.json", "--trace", ".//keep.json", "t.pdb"}, 2,
         "--trace .//keep.json and --result keep.json name the same file\nTry 'protmin --help'."},
        {{"-o", "-", "--result", "/dev/stdout", "t.pdb"}, 2,
         "--output - and --result /dev/stdout both write to standard output\nTry 'protmin --help'."},
        {{"-o", "here/t.pdb", "t.pdb"}, 4, "the output file here/t.pdb would replace the input t.pdb"},
        {{"--trace", "t-link.pdb", "t.pdb"}, 4, "the output file t-link.pdb would replace the input t.pdb"},
        {{"--trace", "sub/../new.csv", "--result", "new.csv", "t.pdb"}, 4,
         "--trace sub/../new.csv and --result new.csv name the same file"},
        {{"--result", "keep-link.json", "--status", "keep.json", "t.pdb"}, 4,
         "--status keep.json and --result keep-link.json name the same file"},
        {{"--result", "keep-hard.json", "-o", "keep.json", "t.pdb"}, 4,
         "--output keep.json and --result keep-hard.json name the same file"},
    };
    // Each case gets a fresh directory with the input, an existing record, a subdirectory, a
    // directory link to ".", symbolic links to the input and the record, and a hard link to the
    // record.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        ScratchDir dir;
        fs::copy_file(testutil::structurePath("trpcage.pdb"), dir.path() / "t.pdb");
        dir.write("keep.json", "an earlier record\n");
        fs::create_directory(dir.path() / "sub");
        fs::create_directory_symlink(".", dir.path() / "here");
        fs::create_symlink("t.pdb", dir.path() / "t-link.pdb");
        fs::create_symlink("keep.json", dir.path() / "keep-link.json");
        fs::create_hard_link(dir.path() / "keep.json", dir.path() / "keep-hard.json");
        const auto before = snapshot(dir.path());
        const auto r = runProtmin(c.args, dir.path(), {dataEnv()});
        EXPECT_EQ(r.status, c.status);
        // Standard error must be exactly the prefixed message and nothing more.
        EXPECT_EQ(r.errors, "protmin: " + c.error + "\n");
        EXPECT_EQ(r.output, "");
        // Nothing may differ afterwards: no new file, no replaced record, no changed link.
        EXPECT_EQ(snapshot(dir.path()), before);
    }
}

// Outputs are regular files, replaced whole, or streams named as such and written
// through; a device, a named pipe or a link to one is never replaced.
TEST(OptionForm, StreamsAreWrittenThroughAndSpecialFilesRefused) {
    ScratchDir reference;
    fs::copy_file(testutil::structurePath("trpcage.pdb"), reference.path() / "t.pdb");
    // Every successful case runs one thread and three steps, so its structure must equal this
    // reference byte for byte.
    const std::vector<std::string> run{"--threads", "1", "-n", "3"};
    const auto withRun = [&](std::vector<std::string> args) {
        args.insert(args.begin(), run.begin(), run.end());
        return args;
    };
    ASSERT_EQ(runProtmin(withRun({"-o", "ref.pdb", "t.pdb"}), reference.path(), {dataEnv()}).status, 0);
    const std::string structure = testutil::readFile((reference.path() / "ref.pdb").string());

    const struct {
        std::vector<std::string> args;
        int status;
        std::string error;         // standard error, exactly
        std::string output;        // standard output: "structure", "record", "report" or exactly
        std::vector<std::string> written;  // files the run leaves beside the set-up
    } cases[] = {
        {withRun({"-o", "/dev/null", "t.pdb"}), 0, "", "report", {}},
        {withRun({"-o", "-", "--status", "done", "t.pdb"}), 0, "", "structure", {"done"}},
        {withRun({"--output=/dev/stdout", "-q", "t.pdb"}), 0, "", "structure", {}},
        {withRun({"--result", "-", "t.pdb"}), 0, "", "record", {"t_min.pdb"}},
        {withRun({"-q", "--status", "/dev/stderr", "--trace", "/dev/null", "t.pdb"}), 0, "1", "", {"t_min.pdb"}},
        {{"--result", "/dev/stdout", "absent.pdb"}, 3, "protmin: Cannot read input file absent.pdb\n", "record", {}},
        {{"-o", "pipe", "t.pdb"}, 4, "protmin: cannot write pipe: it is a named pipe\n", "", {}},
        {{"--trace", "pipe", "t.pdb"}, 4, "protmin: cannot write pipe: it is a named pipe\n", "", {}},
        {{"--result", "pipe", "t.pdb"}, 4, "protmin: cannot write pipe: it is a named pipe\n", "", {}},
        {{"--status", "null-link", "--result", "r.json", "t.pdb"}, 4,
         "protmin: cannot write null-link: it is a device\n", "", {"r.json"}},
        {{"-o", "/dev/full", "t.pdb"}, 4, "protmin: cannot write /dev/full: it is a device\n", "", {}},
    };
    for (const auto& c : cases) {
        std::string shown;
        for (const std::string& a : c.args) shown += a + " ";
        SCOPED_TRACE(shown);
        ScratchDir dir;
        fs::copy_file(testutil::structurePath("trpcage.pdb"), dir.path() / "t.pdb");
        // A named pipe and a link to /dev/null are set up beside the input for the refusal cases.
        ASSERT_EQ(::mkfifo((dir.path() / "pipe").c_str(), 0644), 0);
        fs::create_symlink("/dev/null", dir.path() / "null-link");
        auto expected = snapshot(dir.path());
        const auto r = runProtmin(c.args, dir.path(), {dataEnv()});
        EXPECT_EQ(r.status, c.status) << r.errors;
        EXPECT_EQ(r.errors, c.error);
        JsonValue record;
        std::string error;
        if (c.output == "structure") {
            EXPECT_EQ(r.output, structure);
        } else if (c.output == "record") {
            // A record sent to standard output must parse and carry the run's status. On the
            // absent input that status is 3.
            ASSERT_TRUE(parseJson(r.output, record, error)) << error << r.output;
            EXPECT_EQ(record.numberAt("status", -1), c.status);
        } else if (c.output == "report") {
            EXPECT_NE(r.output.find("FINAL ENERGY"), std::string::npos);
        } else {
            EXPECT_EQ(r.output, c.output);
        }
        // Files a case may create are copied into the expected snapshot from the state after the
        // run. Everything else must match the state before it.
        for (const std::string& name : c.written) expected[name] = snapshot(dir.path())[name];
        for (const std::string& name : c.written) EXPECT_TRUE(fs::is_regular_file(dir.path() / name)) << name;
        EXPECT_EQ(snapshot(dir.path()), expected);
        // The device nodes themselves must still be character devices, not replaced by regular
        // files.
        EXPECT_TRUE(fs::is_character_file("/dev/null"));
        EXPECT_TRUE(fs::is_character_file("/dev/full"));
    }
}

// Out of memory anywhere in the run: status 5, the message on standard error, and
// a record saying so in place of an earlier run's.
TEST(OptionForm, OutOfMemoryIsReportedAndRecorded) {
#if defined(__SANITIZE_ADDRESS__)
    // Under the address sanitizer an allocation failure ends the process, so status 5 could never
    // be seen.
    GTEST_SKIP() << "the address sanitizer ends the process on an allocation failure";
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
    GTEST_SKIP() << "the address sanitizer ends the process on an allocation failure";
#endif
#endif
    // Forty copies of the chain side by side (12160 atoms) take about 45 MB; the
    // program starts in under 4.
    std::istringstream trpcage(testutil::readFile(testutil::structurePath("trpcage.pdb")));
    std::vector<std::string> atoms;
    for (std::string line; std::getline(trpcage, line);)
        if (line.rfind("ATOM", 0) == 0) atoms.push_back(line);
    std::string big;
    for (int k = 0; k < 40; ++k) {
        for (std::string line : atoms) {
            char shifted[40];
            // Copy k is shifted 40 A in x for each step of k % 8 and 40 A in y for each step of k
            // / 8, making a grid of 8 by 5. For example, k = 13 moves by +200 in x and +40 in y; z
            // is unchanged.
            std::snprintf(shifted, sizeof shifted, "%8.3f%8.3f", std::stod(line.substr(30, 8)) + 40.0 * (k % 8),
                          std::stod(line.substr(38, 8)) + 40.0 * (k / 8));
            // Column 22 is the chain identifier. Each copy takes the k-th character of the string,
            // so all 40 chains are told apart.
            line[21] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmn"[k];
            // The 16 characters from column 31 hold x and y, and they are replaced by the shifted
            // values in the same %8.3f widths.
            big += line.replace(30, 16, shifted) + "\n";
        }
        big += "TER\n";
    }
    ScratchDir dir;
    dir.write("big.pdb", big);
    // An earlier record says status 0, and the failed run must replace it.
    dir.write("r.json", "{\"status\":0,\"message\":\"\"}\n");
    const auto r = runProtmin({"--threads", "1", "--result", "r.json", "big.pdb"}, dir.path(), {dataEnv()}, [] {
        // 16u << 20 is 16777216 bytes, a 16 MiB data limit set on the program's process.
        const rlimit limit{16u << 20, 16u << 20};
        setrlimit(RLIMIT_DATA, &limit);
    });
    EXPECT_EQ(r.status, 5);
    EXPECT_EQ(r.errors.rfind("protmin: not enough memory", 0), 0u) << r.errors;
    // The memory message goes only to standard error, never into the report.
    EXPECT_EQ(r.output.find("memory"), std::string::npos) << r.output;
    JsonValue record;
    std::string error;
    ASSERT_TRUE(parseJson(testutil::readFile((dir.path() / "r.json").string()), record, error)) << error;
    EXPECT_EQ(record.numberAt("status", -1), 5);
    EXPECT_EQ("protmin: " + record.textAt("message") + "\n", r.errors);
    EXPECT_FALSE(fs::exists(dir.path() / "big_min.pdb"));
}

// Names the file system cannot hold are found before any minimisation, in both
// forms: the option form's record says so; the five-argument form writes nothing.
TEST(OutputNames, TooLongOrSpecialStopBeforeMinimising) {
    ScratchDir dir;
    fs::copy_file(testutil::structurePath("trpcage.pdb"), dir.path() / "t.pdb");
    // 256 characters plus ".pdb" makes a 260-character name, longer than a single path component
    // on common file systems.
    const std::string longName = std::string(256, 'o') + ".pdb";
    auto r = runProtmin({"-o", longName, "--result", "r.json", "t.pdb"}, dir.path(), {dataEnv()});
    EXPECT_EQ(r.status, 4);
    // The option form finds the name before minimising: status 4, no energy printed, and a record
    // that holds the status.
    EXPECT_EQ(r.errors, "protmin: cannot write " + longName + ": File name too long\n");
    EXPECT_EQ(r.output.find("ENERGY"), std::string::npos);
    JsonValue record;
    std::string error;
    ASSERT_TRUE(parseJson(testutil::readFile((dir.path() / "r.json").string()), record, error)) << error;
    EXPECT_EQ(record.numberAt("status", -1), 4);
    fs::remove(dir.path() / "r.json");
    r = runProtmin({"--result", longName, "t.pdb"}, dir.path(), {dataEnv()});
    EXPECT_EQ(r.status, 4);
    EXPECT_EQ(r.errors, "protmin: cannot write " + longName + ": File name too long\n");
    // With the record itself unwritable, nothing new appears and only t.pdb remains.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), {}), 1);

    // The five-argument form: S<input> one character past NAME_MAX, a status that
    // is a named pipe, an output that is a link to a device.
    const std::string longest = std::string(251, 'a') + ".pdb";
    const struct {
        std::string input, setup, message;
    } cases[] = {
        {longest, "", "Cannot write output file S" + longest + ": File name too long\n"},
        {"t.pdb", "pipe", "Cannot write status file: it is a named pipe\n"},
        {"t.pdb", "link", "Cannot write output file St.pdb: it is a device\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        ScratchDir five;
        fs::copy_file(testutil::structurePath("trpcage.pdb"), five.path() / c.input);
        if (c.setup == "pipe") {
            ASSERT_EQ(::mkfifo((five.path() / "status").c_str(), 0644), 0);
        }
        // The five-argument output name is "S" plus the input, so a link named St.pdb stands where
        // the output would go.
        if (c.setup == "link") fs::create_symlink("/dev/null", five.path() / "St.pdb");
        const auto before = snapshot(five.path());
        r = runProtmin({c.input, "SD", "CG", "2", "2"}, five.path(), {dataEnv()});
        EXPECT_EQ(r.status, 4);
        // Each refusal is the whole of standard output, and the directory must be exactly as it
        // was set up.
        EXPECT_EQ(r.output, c.message);
        EXPECT_EQ(r.errors, "");
        EXPECT_EQ(snapshot(five.path()), before);
    }
}

// A trace is put in place whole when the minimisation ends; a run that stops
// before then leaves an earlier one as it was.
TEST(OptionForm, TraceReplacesAnEarlierOneOnlyWhenMinimisationRan) {
    ScratchDir dir;
    fs::copy_file(testutil::structurePath("trpcage.pdb"), dir.path() / "t.pdb");
    // This input has no ATOM record, so the run fails while reading, before any minimisation.
    dir.write("bad.pdb", "REMARK no atoms\n");
    dir.write("t.csv", "an earlier trace\n");
    auto r = runProtmin({"--trace", "t.csv", "bad.pdb"}, dir.path(), {dataEnv()});
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(testutil::readFile((dir.path() / "t.csv").string()), "an earlier trace\n");
    // Only t.pdb, bad.pdb and t.csv may exist after the failed run.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), {}), 3) << "a temporary file left behind";
    r = runProtmin({"-n", "4", "--trace", "t.csv", "t.pdb"}, dir.path(), {dataEnv()});
    ASSERT_EQ(r.status, 0) << r.errors;
    const std::string trace = testutil::readFile((dir.path() / "t.csv").string());
    EXPECT_EQ(trace.rfind("phase,method,iteration,", 0), 0u);
    // Five line ends: the header and four rows.
    EXPECT_EQ(std::count(trace.begin(), trace.end(), '\n'), 5);
}

// A file name that is not UTF-8 goes into the record escaped, the record valid
// UTF-8 (here plain ASCII), and reads back as the very bytes of the name.
TEST(OptionForm, RecordOfANameThatIsNotUtf8ReadsBackExactly) {
    ScratchDir dir;
    // The name holds bytes 0xe9, 0xff and 0xc3 where a continuation is needed, so as a whole it is
    // not UTF-8.
    const std::string name = "caf\xe9-\xff\xc3.pdb";
    fs::copy_file(testutil::structurePath("trpcage.pdb"), dir.path() / name);
    const auto r = runProtmin({"-n", "2", "--result", "r.json", name}, dir.path(), {dataEnv()});
    ASSERT_EQ(r.status, 0) << r.errors;
    const std::string text = testutil::readFile((dir.path() / "r.json").string());
    // Every byte of the record is below 0x80.
    EXPECT_TRUE(std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }));
    EXPECT_NE(text.find("\"input\":\"caf\\udce9-\\udcff\\udcc3.pdb\""), std::string::npos) << text;
    JsonValue record;
    std::string error;
    ASSERT_TRUE(parseJson(text, record, error)) << error;
    EXPECT_EQ(record.textAt("input"), name);
    // The output name keeps the input's raw bytes and only swaps ".pdb" for "_min.pdb".
    EXPECT_EQ(record.textAt("output"), "caf\xe9-\xff\xc3_min.pdb");
}

}  // namespace

namespace {

// x, y, z columns of the ATOM records whose atom name (columns 13-16, trimmed) is
// one of `names`, in file order.
std::vector<std::string> coordinatesOf(const std::string& text, const std::set<std::string>& names) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        // Lines shorter than 54 have no full z field and are skipped.
        if (!line.starts_with("ATOM") || line.size() < 54) continue;
        std::string name = line.substr(12, 4);
        name.erase(0, name.find_first_not_of(' '));
        name.erase(name.find_last_not_of(' ') + 1);
        // The x, y, z fields are compared as text (columns 31 to 54), so any change in the printed
        // digits counts as a move.
        if (names.count(name) != 0) out.push_back(line.substr(30, 24));
    }
    return out;
}

}  // namespace

// --fix keeps atoms exactly where they were; --restrain holds heavy atoms nearer
// their input positions than a free run does and reports its energy on its own,
// outside TOTAL; selections that cannot be meant are refused before anything runs.
TEST(OptionForm, FixedAndRestrainedAtoms) {
    ScratchDir dir;
    const std::string input = copyStructure(dir, "trpcage.pdb");
    const std::string original = testutil::readFile((dir.path() / input).string());
    const std::set<std::string> backbone{"N", "CA", "C", "O"};

    auto r = runProtmin({"--fix", "backbone", "-o", "fixed.pdb", input}, dir.path(), {dataEnv()});
    ASSERT_EQ(r.status, 0) << r.errors;
    // The report gives the number of atoms the selection fixed. Their printed coordinates must be
    // identical, while HA and CB atoms must have moved.
    EXPECT_NE(r.output.find("Fixed: 81 atoms (backbone) do not move"), std::string::npos) << r.output;
    const std::string fixed = testutil::readFile((dir.path() / "fixed.pdb").string());
    EXPECT_EQ(coordinatesOf(fixed, backbone), coordinatesOf(original, backbone));
    EXPECT_NE(coordinatesOf(fixed, {"HA", "CB"}), coordinatesOf(original, {"HA", "CB"}));

    // Heavy-atom RMSD to the input, free and restrained.
    const auto rmsd = [&](const std::string& text) {
        double sum = 0.0;
        int n = 0;
        std::istringstream a(text), b(original);
        std::vector<std::array<double, 3>> pa, pb;
        for (auto* in : {&a, &b})
            for (std::string line; std::getline(*in, line);)
                if (line.starts_with("ATOM") && line.size() >= 78 && line[77] != 'H' && line[13] != 'H')
                    (in == &a ? pa : pb).push_back({std::stod(line.substr(30, 8)), std::stod(line.substr(38, 8)),
                                                    std::stod(line.substr(46, 8))});
        for (std::size_t i = 0; i < pa.size() && i < pb.size(); ++i, ++n)
            for (int c = 0; c < 3; ++c) sum += (pa[i][c] - pb[i][c]) * (pa[i][c] - pb[i][c]);
        return std::sqrt(sum / n);
    };
    r = runProtmin({"--protocol", "free", "-o", "free.pdb", input}, dir.path(), {dataEnv()});
    ASSERT_EQ(r.status, 0) << r.errors;
    // Both runs use the single free stage. Only the second adds a restraint on heavy atoms with a
    // force constant of 10.
    r = runProtmin({"--protocol", "free", "--restrain", "heavy", "--restraint-k", "10", "-o", "held.pdb", "--result",
                    "held.json", input},
                   dir.path(), {dataEnv()});
    ASSERT_EQ(r.status, 0) << r.errors;
    EXPECT_NE(r.output.find("Restrained: "), std::string::npos);
    const double free = rmsd(testutil::readFile((dir.path() / "free.pdb").string()));
    const double held = rmsd(testutil::readFile((dir.path() / "held.pdb").string()));
    // The restraint must cut the heavy-atom RMSD to less than 60 percent of the free run's.
    EXPECT_LT(held, 0.6 * free) << held << " " << free;
    JsonValue record;
    std::string error;
    ASSERT_TRUE(parseJson(testutil::readFile((dir.path() / "held.json").string()), record, error)) << error;
    EXPECT_EQ(record.find("initial")->numberAt("restraint", -1), 0.0);  // at the input itself
    const double restraint = record.find("final")->numberAt("restraint", -1);
    EXPECT_GT(restraint, 0.0);
    char line[64];
    // The restraint energy is printed with its own note that it is not in the total.
    std::snprintf(line, sizeof line, " restraint : %10.3E (not in total)", restraint);
    EXPECT_NE(r.output.find(line), std::string::npos) << line;

    const struct {
        std::vector<std::string> args;
        const char* message;
    } refused[] = {
        {{"--fix", "chain Q"}, "selection \"chain Q\" matches no atom"},
        {{"--fix", "bakbone"}, "unknown word \"bakbone\" (column 1)"},
        {{"--restrain", "resid 5-"}, "--restrain"},
        {{"--fix", "backbone", "--restrain", "ca"}, "would be both fixed and restrained"},
        {{"--restraint-k", "-1"}, "--restraint-k needs a non-negative number"},
    };
    for (const auto& c : refused) {
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"-o", "never.pdb", input});
        r = runProtmin(args, dir.path(), {dataEnv()});
        EXPECT_EQ(r.status, 2) << c.message;
        EXPECT_NE(r.errors.find(c.message), std::string::npos) << r.errors;
        EXPECT_FALSE(std::filesystem::exists(dir.path() / "never.pdb"));
    }
}

// With --solvent gb the report and the record carry GB and SA, and TOTAL holds
// them: the vacuum terms plus the two are the total.
TEST(OptionForm, SolventTermsJoinTotal) {
    ScratchDir dir;
    const std::string input = copyStructure(dir, "trpcage.pdb");
    auto r = runProtmin({"--solvent", "gb", "-n", "20", "--result", "gb.json", "-o", "gb.pdb", input}, dir.path(),
                        {dataEnv()});
    ASSERT_EQ(r.status, 0) << r.errors;
    JsonValue record;
    std::string error;
    ASSERT_TRUE(parseJson(testutil::readFile((dir.path() / "gb.json").string()), record, error)) << error;
    EXPECT_EQ(record.textAt("solvent"), "gb");
    for (const char* phase : {"initial", "final"}) {
        const JsonValue* e = record.find(phase);
        ASSERT_NE(e, nullptr);
        double sum = 0.0;
        // The ten terms, gb and sa included, must add up to total within a relative 1e-9. A
        // missing key yields NaN and fails the comparison.
        for (const char* key : {"bond", "angle", "dihedral", "improper", "vdw", "vdw14", "elec", "elec14", "gb", "sa"})
            sum += e->numberAt(key, NAN);
        EXPECT_NEAR(e->numberAt("total", NAN), sum, 1e-9 * std::fabs(sum)) << phase;
        EXPECT_LT(e->numberAt("gb", 0), -100.0) << phase;  // a charged miniprotein is well solvated
        EXPECT_GT(e->numberAt("sa", 0), 0.0) << phase;
        char line[96];
        // The solvent terms are printed together on one line in the report's %10.3E format.
        std::snprintf(line, sizeof line, " gb        : %10.3E  sa        : %10.3E\n", e->numberAt("gb", NAN),
                      e->numberAt("sa", NAN));
        EXPECT_NE(r.output.find(line), std::string::npos) << line;
    }
    EXPECT_LT(record.find("final")->numberAt("total", 0), record.find("initial")->numberAt("total", 0));

    // The distance-dependent dielectric changes the electrostatics in place: no
    // solvent terms of its own, and a far weaker Electrostatic than vacuum's.
    r = runProtmin({"--solvent", "rdie", "-n", "20", "--result", "rdie.json", "-o", "rdie.pdb", input}, dir.path(),
                   {dataEnv()});
    ASSERT_EQ(r.status, 0) << r.errors;
    EXPECT_NE(r.output.find("Solvent: rdie"), std::string::npos) << r.output;
    ASSERT_TRUE(parseJson(testutil::readFile((dir.path() / "rdie.json").string()), record, error)) << error;
    EXPECT_EQ(record.textAt("solvent"), "rdie");
    // With rdie the record has no gb term. The -600 bound separates its electrostatics from
    // vacuum's much larger value.
    EXPECT_EQ(record.find("initial")->find("gb"), nullptr);
    EXPECT_GT(record.find("initial")->numberAt("elec", 0), -600.0);  // vacuum: -1382
    EXPECT_LT(record.find("final")->numberAt("total", 0), record.find("initial")->numberAt("total", 0));

    // An unknown solvent model, and either solvent together with the classic objective, are bad
    // usage (status 2).
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--solvent", "water"}, {"--solvent", "gb", "--objective", "classic"},
          {"--solvent", "rdie", "--objective", "classic"}}) {
        std::vector<std::string> all = args;
        all.insert(all.end(), {"-o", "never.pdb", input});
        r = runProtmin(all, dir.path(), {dataEnv()});
        EXPECT_EQ(r.status, 2) << r.errors;
    }
}

// The default protocol: the atoms protmin built move first with everything else
// held, then every protein atom with the heavy atoms read restrained; --protocol
// free is one stage. The record names each phase's stage.
TEST(OptionForm, StagedProtocolMovesBuiltAtomsFirst) {
    ScratchDir dir;
    // This entry has no hydrogens, so protmin builds atoms of its own before the run.
    const std::filesystem::path source = testutil::structurePath("entries/complex_noh.pdb");
    std::filesystem::copy_file(source, dir.path() / "noh.pdb");
    const struct {
        std::vector<std::string> args;
        std::vector<std::string> stages;
        const char* note;
    } cases[] = {
        {{}, {"built atoms", "all atoms"}, "Stage 1: the 757 atoms protmin built move"},
        {{"--protocol", "free"}, {"all atoms"}, nullptr},
        {{"--restrain", "none"}, {"built atoms", "all atoms"}, "Stage 2: every protein atom moves\n"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"-n", "60", "--result", "r.json", "-o", "out.pdb", "noh.pdb"});
        const auto r = runProtmin(args, dir.path(), {dataEnv()});
        ASSERT_EQ(r.status, 0) << r.errors;
        if (c.note != nullptr) {
            EXPECT_NE(r.output.find(c.note), std::string::npos) << r.output;
        }
        // Only the default protocol restrains, which it does to the 730 heavy atoms read.
        // --protocol free has one stage, and --restrain none keeps both stages with no restraint.
        const bool restrained = c.args.empty();
        EXPECT_EQ(r.output.find("Restrained: 730 atoms (heavy and not built)") != std::string::npos, restrained);
        JsonValue record;
        std::string error;
        ASSERT_TRUE(parseJson(testutil::readFile((dir.path() / "r.json").string()), record, error)) << error;
        const JsonValue* phases = record.find("phases");
        ASSERT_NE(phases, nullptr);
        ASSERT_EQ(phases->items.size(), c.stages.size());
        // The record names each phase's stage in order, and the list must have exactly as many
        // phases as stages.
        for (std::size_t p = 0; p < c.stages.size(); ++p) EXPECT_EQ(phases->items[p].textAt("stage"), c.stages[p]);
        EXPECT_EQ(record.numberAt("atoms_built", -1), 757);  // 756 hydrogens, 1 OXT
        EXPECT_EQ(record.numberAt("atoms_kept", -1), 8);     // SO4 and three waters
        EXPECT_EQ(record.numberAt("atoms_left_out", -1), 9);  // second alternate locations
    }
    // Stripped, the same records are counted as left out.
    const auto r = runProtmin({"--strip", "-n", "0", "--result", "r.json", "-o", "out.pdb", "noh.pdb"}, dir.path(),
                              {dataEnv()});
    ASSERT_EQ(r.status, 0) << r.errors;
    JsonValue record;
    std::string error;
    ASSERT_TRUE(parseJson(testutil::readFile((dir.path() / "r.json").string()), record, error)) << error;
    EXPECT_EQ(record.numberAt("atoms_kept", -1), 0);
    EXPECT_EQ(record.numberAt("atoms_left_out", -1), 9 + 8);
}

// --count prepares the input as a run would and prints its sizes, writing
// nothing: a file without hydrogens counts the atoms protmin builds, a solvated
// one its kept records, and the run's own record agrees with every line.
TEST(OptionForm, CountTellsTheSizesARunWouldHave) {
    ScratchDir dir;
    for (const char* name : {"chain_a_noh.pdb", "complex.pdb", "complex_noh.pdb"})
        fs::copy_file(testutil::structurePath(std::string("entries/") + name), dir.path() / name);
    const struct {
        const char* input;
        std::vector<std::string> options;
        const char* line;
    } cases[] = {
        {"chain_a_noh.pdb", {}, "atoms 1183 residues 73 built 607 kept 0\n"},  // 585 ATOM records read
        {"complex.pdb", {}, "atoms 1487 residues 93 built 3 kept 8\n"},      // two chains, SO4, three waters
        {"complex_noh.pdb", {"--strip"}, "atoms 1487 residues 93 built 757 kept 0\n"},
        {"complex_noh.pdb", {"--no-hydrogens"}, "atoms 730 residues 93 built 0 kept 8\n"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = c.options;
        // --count is given -o and --result as a run would be, yet the directory snapshot must not
        // change.
        args.insert(args.end(), {"--count", "-o", "out.pdb", "--result", "count.json", c.input});
        const auto before = snapshot(dir.path());
        const auto counted = runProtmin(args, dir.path(), {dataEnv()});
        EXPECT_EQ(counted.status, 0) << c.input << counted.errors;
        EXPECT_EQ(counted.output, c.line) << c.input;
        EXPECT_EQ(counted.errors, "");
        EXPECT_EQ(snapshot(dir.path()), before) << c.input << ": --count wrote a file";

        args = c.options;
        // A quiet run with zero steps writes a record, and its four counts are formatted into the
        // same line that --count printed.
        args.insert(args.end(), {"-q", "-n", "0", "-o", "out.pdb", "--result", "run.json", c.input});
        const auto run = runProtmin(args, dir.path(), {dataEnv()});
        ASSERT_EQ(run.status, 0) << run.errors;
        JsonValue record;
        std::string error;
        ASSERT_TRUE(parseJson(testutil::readFile((dir.path() / "run.json").string()), record, error)) << error;
        char line[128];
        std::snprintf(line, sizeof line, "atoms %.0f residues %.0f built %.0f kept %.0f\n", record.numberAt("atoms", -1),
                      record.numberAt("residues", -1), record.numberAt("atoms_built", -1),
                      record.numberAt("atoms_kept", -1));
        EXPECT_EQ(counted.output, line) << c.input;
    }

    const struct {
        std::vector<std::string> args;
        int status;
        const char* errors;
    } failures[] = {
        {{"--count", "absent.pdb"}, 3, "protmin: Cannot read input file absent.pdb\n"},
        {{"--count=yes", "complex.pdb"}, 2, "protmin: option --count takes no value\nTry 'protmin --help'.\n"},
    };
    for (const auto& f : failures) {
        const auto r = runProtmin(f.args, dir.path(), {dataEnv()});
        EXPECT_EQ(r.status, f.status);
        EXPECT_EQ(r.output, "");
        EXPECT_EQ(r.errors, f.errors);
    }
}

// The progress line fits 80 columns and clears what a longer one left behind.
TEST(OptionForm, ProgressLineFitsEightyColumns) {
    ScratchDir dir;
    const std::string input = copyStructure(dir, "trpcage.pdb");
    // The progress display goes to standard error. Each update starts with a carriage return.
    const auto r = runProtmin({"--progress", "-q", "-n", "30", "-t", "0", input}, dir.path(), {dataEnv()});
    ASSERT_EQ(r.status, 0) << r.errors;
    std::size_t lines = 0;
    for (std::size_t at = r.errors.find('\r'); at != std::string::npos; at = r.errors.find('\r', at + 1)) {
        // A progress line runs from just after a carriage return to the next carriage return or
        // newline.
        const std::size_t end = r.errors.find_first_of("\r\n", at + 1);
        std::string line = r.errors.substr(at + 1, end - at - 1);
        // Each line ends with ESC [ K (erase to the end of the line), which clears characters left
        // over from a longer earlier line. Those three bytes do not count toward the width.
        ASSERT_TRUE(line.ends_with("\033[K")) << line;
        line.resize(line.size() - 3);
        EXPECT_LE(line.size(), 80u) << line;
        EXPECT_TRUE(line.starts_with("phase 1/1 LBFGS iter")) << line;
        ++lines;
    }
    EXPECT_GE(lines, 1u);
}

// The thread count comes from PROTMIN_THREADS, then OMP_NUM_THREADS, then
// SLURM_CPUS_PER_TASK; one out of range gives way to the next.
TEST(OptionForm, ThreadCountFromTheEnvironment) {
    ScratchDir dir;
    const std::string input = copyStructure(dir, "trpcage.pdb");
    const struct {
        std::vector<std::string> env;
        int threads;
    } cases[] = {
        {{"OMP_NUM_THREADS=1"}, 1},
        {{"SLURM_CPUS_PER_TASK=1"}, 1},
        {{"OMP_NUM_THREADS=3", "SLURM_CPUS_PER_TASK=1"}, 3},
        {{"PROTMIN_THREADS=5", "OMP_NUM_THREADS=3"}, 5},
        {{"PROTMIN_THREADS=0", "OMP_NUM_THREADS=x", "SLURM_CPUS_PER_TASK=7"}, 7},
    };
    // The first three variables are read in priority order. The last case falls through 0 and a
    // non-number to SLURM_CPUS_PER_TASK's 7.
    for (const auto& c : cases) {
        // Only the case's settings, whatever the test's own environment holds.
        const auto r = runProtmin({"-q", "-n", "1", "--result", "r.json", input}, dir.path(), {dataEnv()}, [&c] {
            // The hook clears all three variables before setting the case's own. putenv keeps a
            // pointer to the string, which the case array keeps alive.
            for (const char* name : {"PROTMIN_THREADS", "OMP_NUM_THREADS", "SLURM_CPUS_PER_TASK"}) ::unsetenv(name);
            for (const std::string& e : c.env) ::putenv(const_cast<char*>(e.c_str()));
        });
        ASSERT_EQ(r.status, 0) << r.errors;
        JsonValue record;
        std::string error;
        ASSERT_TRUE(parseJson(testutil::readFile((dir.path() / "r.json").string()), record, error)) << error;
        // The record reports the thread count the run used.
        EXPECT_EQ(record.numberAt("threads", -1), c.threads) << c.env[0];
    }
}
