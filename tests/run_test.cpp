// Whole-program runs of the protmin executable.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <vector>
#include <filesystem>
#include <string>

#include "json.h"
#include "output.h"
#include "testutil.h"

using namespace protmin;

namespace fs = std::filesystem;
using testutil::runProtmin;
using testutil::ScratchDir;

namespace {

// Copies a test structure into the scratch directory and returns its bare name, so the run sees a
// relative path and derives its output names from it.
std::string copyStructure(const ScratchDir& dir, const std::string& name) {
    fs::copy_file(testutil::structurePath(name), dir.path() / name);
    return name;
}

// Environment entry that points the executable at the test data directory.
std::string dataEnv() { return "PROTMIN_DATA=" + testutil::dataDir(); }

// The text between the given heading and the next blank-line-separated section.
std::string block(const std::string& output, const std::string& heading) {
    const std::size_t start = output.find(heading);
    if (start == std::string::npos) return {};
    // The end is the first blank line after the Electrostatic lines, so any blank line between the
    // heading and those lines does not cut the section short.
    const std::size_t end = output.find("\n\n", output.find("Electrostatic", start));
    // If no blank line follows, end is npos and substr takes the rest of the output.
    return output.substr(start + heading.size(), end - start - heading.size());
}

// Keeps columns 1 to 54 of each ATOM line: the record name, names, numbering and coordinates. It
// drops the later occupancy and other fields.
std::string atomColumns(const std::string& pdbText) {
    std::string out;
    std::size_t pos = 0;
    while ((pos = pdbText.find("ATOM", pos)) != std::string::npos) {
        // Only an ATOM at the start of a line counts; a match inside a line is skipped.
        if (pos == 0 || pdbText[pos - 1] == '\n') out += pdbText.substr(pos, 54) + "\n";
        pos = pdbText.find('\n', pos);
        if (pos == std::string::npos) break;
    }
    return out;
}

TEST(Run, MinimisesTrpcageAndWritesBothFiles) {
    ScratchDir dir;
    const std::string input = copyStructure(dir, "trpcage.pdb");
    // The positional form: input, two methods, then two step counts.
    const auto r = runProtmin({input, "SD", "CG", "5", "10"}, dir.path(), {dataEnv()});
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(r.errors, "");
    EXPECT_NE(r.output.find("\n INITIAL ENERGY (kcal/mol): \n------------------\n TOTAL  : "), std::string::npos);
    EXPECT_NE(r.output.find("\n FINAL ENERGY (kcal/mol): \n----------------\n TOTAL  : "), std::string::npos);
    // Each step count is applied to each method in turn: 5 SD, 5 CG, then 10 SD, 10 CG.
    EXPECT_NE(r.output.find(" File Name                 : trpcage.pdb\n"
                            " Steepest Descent          :     5 Steps\n"
                            " Conjugate Gradient        :     5 Steps\n"
                            " Steepest Descent          :    10 Steps\n"
                            " Conjugate Gradient        :    10 Steps\n"
                            " Dielectric Constant       :     1.000\n"),
              std::string::npos);
    // A successful positional run writes "1" to a file named status in the working directory.
    EXPECT_EQ(testutil::readFile((dir.path() / "status").string()), "1");
    // The positional form names its output by putting S in front of the input argument.
    const std::string out = testutil::readFile((dir.path() / "Strpcage.pdb").string());
    std::size_t lines = 0;
    for (std::size_t pos = 0; pos < out.size(); ++lines) {
        const std::size_t end = out.find('\n', pos);
        ASSERT_NE(end, std::string::npos);
        // Every line is 54 columns plus the newline.
        EXPECT_EQ(end - pos + 1, 55u);
        pos = end + 1;
    }
    // 304 lines, one per atom of the input, with no header or END line.
    EXPECT_EQ(lines, 304u);
    // The minimised function is not the reported one, so the reported total may go
    // either way; it must change and stay finite.
    const std::string initial = block(r.output, "INITIAL ENERGY (kcal/mol): \n------------------\n");
    const std::string final = block(r.output, "FINAL ENERGY (kcal/mol): \n----------------\n");
    EXPECT_NE(initial, final);
    EXPECT_EQ(r.output.find("nan"), std::string::npos);
    EXPECT_EQ(r.output.find("inf"), std::string::npos);

    // Same input, same output, byte for byte.
    ScratchDir again;
    copyStructure(again, "trpcage.pdb");
    const auto r2 = runProtmin({input, "SD", "CG", "5", "10"}, again.path(), {dataEnv()});
    // A second run in a fresh directory must give the same report and the same structure file byte
    // for byte.
    EXPECT_EQ(r2.output, r.output);
    EXPECT_EQ(testutil::readFile((again.path() / "Strpcage.pdb").string()), out);
}

TEST(Run, UnknownMethodsLeaveTheStructureAsItWas) {
    ScratchDir dir;
    const std::string input = copyStructure(dir, "bpti.pdb");
    // "sd" in lower case and "XX" are not taken as methods, so no step is made; the run still
    // succeeds and writes the unchanged structure.
    const auto r = runProtmin({input, "sd", "XX", "10", "10"}, dir.path(), {dataEnv()});
    ASSERT_EQ(r.status, 0) << r.output;
    const std::string initial = block(r.output, "INITIAL ENERGY (kcal/mol): \n------------------\n");
    const std::string final = block(r.output, "FINAL ENERGY (kcal/mol): \n----------------\n");
    EXPECT_FALSE(initial.empty());
    EXPECT_EQ(initial, final);
    // Only the first 54 columns are compared, so the output's later fields may differ from the
    // input's.
    EXPECT_EQ(atomColumns(testutil::readFile((dir.path() / "Sbpti.pdb").string())),
              atomColumns(testutil::readFile(testutil::structurePath("bpti.pdb"))));
}

TEST(Run, ShortChains) {
    // One residue: no joined pass; two residues: one joined pass then the last alone.
    const std::string trpcage = testutil::readFile(testutil::structurePath("trpcage.pdb"));
    const std::size_t residue3 = trpcage.find("ATOM     36");  // first atom of residue 3
    ASSERT_NE(residue3, std::string::npos);
    const std::size_t residue2 = trpcage.find("ATOM     17");
    // Cutting at residue 2's first atom leaves one residue; cutting at residue 3's leaves two.
    for (const std::size_t cut : {residue2, residue3}) {
        ScratchDir dir;
        dir.write("short.pdb", trpcage.substr(0, cut));
        const auto r = runProtmin({"short.pdb", "CG", "SD", "3", "3"}, dir.path(), {dataEnv()});
        ASSERT_EQ(r.status, 0) << r.output;
        EXPECT_EQ(r.output.find("nan"), std::string::npos) << r.output;
        EXPECT_TRUE(fs::exists(dir.path() / "Sshort.pdb"));
    }
}

TEST(Run, BadInvocationsAndInputs) {
    const std::string atom1 = "ATOM      1  N   GLY     1       1.000   2.000   3.000\n";
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::string fileName, contents;
        int status;
        std::string message;
    };
    // Each case gives the arguments, an optional input file with its contents, the expected status
    // and a piece of the expected message on standard output.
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
        EXPECT_EQ(r.errors, "");
        // A refused run leaves no status file and adds nothing to the directory: it holds only the
        // input written for the case, or nothing at all.
        EXPECT_FALSE(fs::exists(dir.path() / "status"));
        EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), {}), c.fileName.empty() ? 0 : 1);
    }
}

TEST(Run, MissingDataFilesStopWithStatusOne) {
    ScratchDir dir;
    const std::string input = copyStructure(dir, "trpcage.pdb");
    // With no data directory the run stops at the first data file it tries to open, and prints
    // only that message.
    auto r = runProtmin({input, "SD", "CG", "1", "1"}, dir.path(), {"PROTMIN_DATA=/nonexistent"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.output, "Cannot open /nonexistent/parm94.dat\n");

    // A data directory whose library lacks the C-terminal file of the last residue.
    ScratchDir data;
    // A full copy of the data directory, then one residue file is removed, so every other data
    // file still opens.
    fs::copy(testutil::dataDir(), data.path(), fs::copy_options::recursive);
    fs::remove(data.path() / "nAminoRad" / "CSER.rad");
    r = runProtmin({input, "SD", "CG", "1", "1"}, dir.path(), {"PROTMIN_DATA=" + data.path().string()});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.output, "Cannot open " + (data.path() / "nAminoRad" / "CSER.rad").string() + "\n");
    // Failing on a data file leaves neither the status file nor the output structure.
    EXPECT_FALSE(fs::exists(dir.path() / "status"));
    EXPECT_FALSE(fs::exists(dir.path() / "Strpcage.pdb"));
}

TEST(Run, UncreatableOutputLeavesNoStatus) {
    ScratchDir dir;
    fs::create_directory(dir.path() / "in");
    fs::copy_file(testutil::structurePath("trpcage.pdb"), dir.path() / "in" / "t.pdb");
    // The output name prefixes the whole argument: "Sin/t.pdb", whose directory is absent.
    const auto r = runProtmin({"in/t.pdb", "SD", "CG", "1", "1"}, dir.path(), {dataEnv()});
    // An output that cannot be created gives status 4 and a message naming the path.
    EXPECT_EQ(r.status, 4);
    EXPECT_NE(r.output.find("Cannot write output file Sin/t.pdb"), std::string::npos);
    EXPECT_FALSE(fs::exists(dir.path() / "status"));
    // The missing directory is not created to make the write succeed.
    EXPECT_FALSE(fs::exists(dir.path() / "Sin"));
}

}  // namespace

namespace {

// A report that cannot reach standard output fails the run and leaves no files;
// the reason goes to standard error, the only channel left.
TEST(Run, ReportThatCannotBeWrittenFailsTheRun) {
    ScratchDir dir;
    const std::string input = copyStructure(dir, "trpcage.pdb");
    // The hook runs in the child before the program starts; writes to /dev/full fail with no space
    // left, so every report write fails.
    const auto r = runProtmin({input, "SD", "CG", "2", "2"}, dir.path(), {dataEnv()},
                              [] { (void)std::freopen("/dev/full", "w", stdout); });
    EXPECT_EQ(r.status, 4);
    EXPECT_EQ(r.errors, "protmin: cannot write the report to standard output; no structure written\n");
    EXPECT_FALSE(fs::exists(dir.path() / "Strpcage.pdb"));
    EXPECT_FALSE(fs::exists(dir.path() / "status"));
}

// Interrupted while writing, a file appears whole or not at all: whenever the
// signal lands, no temporary file stays behind.
TEST(Run, InterruptedWriteLeavesNoTemporaryFile) {
    // The signal is sent after different delays, so it lands at different points of the write.
    for (int delayMs : {0, 2, 10, 40}) {
        SCOPED_TRACE(delayMs);
        ScratchDir dir;
        const std::string target = (dir.path() / "big.pdb").string();
        // The child makes outputs signal-aware and then writes 256 << 20 bytes (256 MiB), large
        // enough that most delays catch it mid-write.
        const pid_t child = ::fork();
        if (child == 0) {
            protectOutputsFromSignals();
            std::string error;
            // The child leaves through _exit, so it does not run the test framework's teardown in
            // the forked copy.
            writeFileAtomically(target, std::string(std::size_t{256} << 20, 'x'), error);
            ::_exit(0);
        }
        ::usleep(static_cast<useconds_t>(delayMs) * 1000);
        ::kill(child, SIGTERM);
        int status = 0;
        ::waitpid(child, &status, 0);
        // The only entry allowed is the finished target; a temporary name left beside it fails the
        // test.
        for (const auto& e : fs::directory_iterator(dir.path()))
            EXPECT_EQ(e.path().filename(), "big.pdb") << "left behind: " << e.path();
        // A child that finished before the signal arrived exits normally; one that was caught must
        // have died from SIGTERM itself.
        if (WIFSIGNALED(status)) {
            EXPECT_EQ(WTERMSIG(status), SIGTERM);
        }
    }
}

}  // namespace

namespace {

// Parses the number after the 8 characters of "TOTAL  :" that follow the heading; NaN when the
// heading is absent.
double totalOf(const std::string& output, const std::string& heading) {
    const std::size_t at = output.find(heading);
    if (at == std::string::npos) return NAN;
    return std::strtod(output.c_str() + output.find("TOTAL  :", at) + 8, nullptr);
}

// The option form: help and version, bad usage, and whole runs with each objective
// and method, whose force-field runs never end above where they started.
TEST(OptionForm, HelpVersionAndBadUsage) {
    ScratchDir dir;
    auto r = runProtmin({"--help"}, dir.path(), {dataEnv()});
    EXPECT_EQ(r.status, 0);
    // rfind with position 0 tests that the output starts with the usage line.
    EXPECT_EQ(r.output.rfind("Usage: protmin [options] input.pdb", 0), 0u);
    // PROTMIN_KERNEL chooses the pair kernel, and --version reports the choice and the data
    // directory in use.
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
    // No refused run wrote the default output, the input stem with _min.pdb.
    EXPECT_FALSE(fs::exists(dir.path() / "trpcage_min.pdb"));
}

TEST(OptionForm, MinimisesToToleranceAndWritesWhereAsked) {
    ScratchDir dir;
    fs::create_directories(dir.path() / "in");
    fs::copy_file(testutil::structurePath("bpti.pdb"), dir.path() / "in" / "bpti.pdb");
    // Each case lists its arguments and the path where the output must appear. Without -o it lands
    // beside the input, in in/.
    const struct {
        std::vector<std::string> args;
        const char* output;
    } cases[] = {
        {{"--threads", "2", "--trace", "t.csv", "--status", "done", "in/bpti.pdb"}, "in/bpti_min.pdb"},
        {{"-m", "SD,CG", "-n", "30,30", "-o", "out/b.cif", "in/bpti.pdb"}, "out/b.cif"},
        {{"--objective", "classic", "-n", "40", "-o", "c.pdb", "in/bpti.pdb"}, "c.pdb"},
    };
    // out/ exists before the runs, so -o out/b.cif can be written.
    fs::create_directories(dir.path() / "out");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.output);
        const auto r = runProtmin(c.args, dir.path(), {dataEnv()});
        ASSERT_EQ(r.status, 0) << r.output << r.errors;
        EXPECT_EQ(r.errors, "");
        EXPECT_TRUE(fs::is_regular_file(dir.path() / c.output));
        const double before = totalOf(r.output, "INITIAL ENERGY"), after = totalOf(r.output, "FINAL ENERGY");
        // The classic objective is not the function the report totals, so only the other runs must
        // end below where they started.
        if (c.args[0] != "--objective") {
            EXPECT_LT(after, before);
        }
        EXPECT_NE(r.output.find("Phase 1 "), std::string::npos);
        EXPECT_NE(r.output.find(" RMS force                 : "), std::string::npos);
    }
    // --status done made the first run write "1" to that file.
    EXPECT_EQ(testutil::readFile((dir.path() / "done").string()), "1");
    // The default run stops at the tolerance; its trace falls monotonically.
    std::istringstream trace(testutil::readFile((dir.path() / "t.csv").string()));
    std::string line;
    std::getline(trace, line);
    // The trace starts with a fixed nine-column header.
    EXPECT_EQ(line, "phase,method,iteration,evaluations,energy,rms_force,max_force,step,seconds");
    double previous = INFINITY, rms = INFINITY;
    int rows = 0;
    while (std::getline(trace, line)) {
        std::vector<std::string> f;
        std::istringstream fields(line);
        for (std::string x; std::getline(fields, x, ',');) f.push_back(x);
        ASSERT_EQ(f.size(), 9u) << line;
        const double energy = std::stod(f[4]);
        // Energy never rises from one row to the next, across phases as well.
        EXPECT_LE(energy, previous);
        previous = energy;
        rms = std::stod(f[5]);
        ++rows;
    }
    EXPECT_GT(rows, 10);
    // The last row's RMS force shows the default run stopped at or under 0.5.
    EXPECT_LE(rms, 0.5);
}

// Refusals of the option form: an output that is the input, an output that cannot
// be written (before any minimisation), an input that cannot be built.
TEST(OptionForm, RefusesBeforeMinimising) {
    ScratchDir dir;
    const std::string input = copyStructure(dir, "trpcage.pdb");
    const struct {
        std::vector<std::string> args;
        int status;
        const char* error;
    } cases[] = {
        {{"-o", input, input}, 4, "protmin: the output file trpcage.pdb would replace the input trpcage.pdb\n"},
        {{"-o", "absent/x.pdb", input}, 4, "protmin: cannot write absent/x.pdb: No such file or directory\n"},
        {{"-o", "x.pdb", "absent.pdb"}, 3, "protmin: Cannot read input file absent.pdb\n"},
    };
    for (const auto& c : cases) {
        const auto r = runProtmin(c.args, dir.path(), {dataEnv()});
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.errors, c.error);
    }
    // The input is unchanged even when -o names it.
    EXPECT_EQ(testutil::readFile((dir.path() / input).string()),
              testutil::readFile(testutil::structurePath("trpcage.pdb")));
}

// The --result record holds what the report prints, at full precision (each term
// rounds to the report's digits), and on failure the status and the message.
TEST(OptionForm, ResultRecordAgreesWithTheReport) {
    ScratchDir dir;
    const std::string input = copyStructure(dir, "trpcage.pdb");
    // 15 SD steps and then up to 400 L-BFGS steps.
    auto r = runProtmin({"-m", "SD,LBFGS", "-n", "15,400", "--result", "r.json", input}, dir.path(), {dataEnv()});
    ASSERT_EQ(r.status, 0) << r.errors;
    JsonValue record;
    std::string error;
    const std::string text = testutil::readFile((dir.path() / "r.json").string());
    ASSERT_TRUE(parseJson(text, record, error)) << error << text;
    EXPECT_EQ(record.textAt("input"), input);
    // Without -o the output is the input stem with _min.pdb.
    EXPECT_EQ(record.textAt("output"), "trpcage_min.pdb");
    EXPECT_EQ(record.numberAt("status", -1), 0);
    EXPECT_EQ(record.textAt("message", "?"), "");
    EXPECT_EQ(record.numberAt("atoms", 0), 304);
    EXPECT_EQ(record.numberAt("residues", 0), 20);

    const struct {
        const char *label, *key;
    } terms[] = {{"TOTAL  :", "total"},       {"Bond   :", "bond"},       {"Angle      :", "angle"},
                 {"Dihedral :", "dihedral"},  {"Improper   :", "improper"}, {"vdW    :", "vdw"},
                 {"vdW 1_4    :", "vdw14"},   {"Electrostatic :", "elec"},  {"Electrostatic1_4 :", "elec14"}};
    for (const char* heading : {"INITIAL ENERGY", "FINAL ENERGY"}) {
        const std::string printed = block(r.output, heading);
        // The heading's first letter picks the record's initial or final object.
        const JsonValue* energies = record.find(heading[0] == 'I' ? "initial" : "final");
        ASSERT_NE(energies, nullptr);
        for (const auto& t : terms) {
            const std::size_t at = printed.find(t.label);
            ASSERT_NE(at, std::string::npos) << t.label;
            char mine[32];
            // The record's full-precision value, printed as %10.3E, must equal the 11 printed
            // characters after the label: a space and then ten, as in " -1.234E+02".
            std::snprintf(mine, sizeof mine, "%10.3E", energies->numberAt(t.key, NAN));
            EXPECT_EQ(printed.substr(at + std::string(t.label).size(), 11), std::string(" ") + mine) << heading << t.key;
        }
    }
    const JsonValue* phases = record.find("phases");
    ASSERT_NE(phases, nullptr);
    ASSERT_EQ(phases->items.size(), 2u);
    int iterations = 0;
    for (std::size_t p = 0; p < 2; ++p) {
        const JsonValue& phase = phases->items[p];
        char line[128];
        // The phase line is rebuilt from the record's method, iterations, evaluations and stop
        // reason, and it must appear verbatim in the report.
        std::snprintf(line, sizeof line, " Phase %zu %-6s: %6d iterations, %7ld evaluations, stopped by %s\n", p + 1,
                      phase.textAt("method").c_str(), static_cast<int>(phase.numberAt("iterations", -1)),
                      static_cast<long>(phase.numberAt("evaluations", -1)), phase.textAt("stop").c_str());
        EXPECT_NE(r.output.find(line), std::string::npos) << line;
        iterations += static_cast<int>(phase.numberAt("iterations", 0));
    }
    // 15 SD steps run out before any tolerance is met, so phase 1 stops by steps.
    EXPECT_EQ(phases->items[0].textAt("stop"), "steps");
    // The top-level iteration count is the sum over the phases.
    EXPECT_EQ(record.numberAt("iterations", -1), iterations);
    char rms[64];
    // The RMS force in the record, printed with four decimals, must match the report's line.
    std::snprintf(rms, sizeof rms, " RMS force                 : %10.4f", record.numberAt("rms_force", NAN));
    EXPECT_NE(r.output.find(rms), std::string::npos) << rms;
    EXPECT_GT(record.numberAt("seconds", -1), 0.0);

    // A failure: the record says why, and holds nothing the run did not reach.
    r = runProtmin({"--result", "bad.json", "absent.pdb"}, dir.path(), {dataEnv()});
    EXPECT_EQ(r.status, 3);
    ASSERT_TRUE(parseJson(testutil::readFile((dir.path() / "bad.json").string()), record, error)) << error;
    EXPECT_EQ(record.numberAt("status", -1), 3);
    EXPECT_EQ("protmin: " + record.textAt("message") + "\n", r.errors);
    // The run failed before reading the structure, so the record has no energies.
    EXPECT_EQ(record.find("initial"), nullptr);
    EXPECT_EQ(record.find("final"), nullptr);
}

// /dev/zero as the structure (one line without end) or as a batch list stops at
// the line bound, with the status of bad input or bad usage, instead of growing
// without end.
TEST(Run, EndlessLinesStopAtTheBound) {
    ScratchDir dir;
    const std::string message = "Cannot read input file /dev/zero: line 1 is longer than 1048576 bytes";
    auto r = runProtmin({"/dev/zero", "SD", "CG", "1", "1"}, dir.path(), {dataEnv()});
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.output, message + "\n");
    r = runProtmin({"--output", "out.pdb", "/dev/zero"}, dir.path(), {dataEnv()});
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.errors, "protmin: " + message + "\n");
    // The batch tool refuses an unbounded list line with status 2 and its own prefix.
    r = testutil::runProgram(PROTMIN_BATCH_EXE, {"-o", "out", "-l", "/dev/zero"}, dir.path(), {dataEnv()});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.errors, "protmin-batch: cannot read list file /dev/zero: line 1 is longer than 1048576 bytes\n");
    // None of the three runs left any file in the directory.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), {}), 0);
}

}  // namespace
