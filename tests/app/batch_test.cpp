// protmin-batch as a user runs it: inputs from directories and list files, a
// failing input among good ones, crashes and timeouts of single runs, resuming,
// and the summary, which must have a row for every input.
#include "app/batch.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <csignal>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "app/json.h"
#include "testutil.h"

using namespace protmin;

namespace fs = std::filesystem;
using testutil::readFile;
using testutil::ScratchDir;

namespace {

std::string dataEnv() { return "PROTMIN_DATA=" + testutil::dataDir(); }

testutil::RunResult batch(const std::vector<std::string>& args, const fs::path& cwd,
                          const std::vector<std::string>& env = {}) {
    std::vector<std::string> all = env;
    all.push_back(dataEnv());
    return testutil::runProgram(PROTMIN_BATCH_EXE, args, cwd, all);
}

std::vector<std::vector<std::string>> csvRows(const std::string& path) {
    std::vector<std::vector<std::string>> rows;
    std::istringstream in(readFile(path));
    for (std::string line; std::getline(in, line);) {
        std::vector<std::string> fields;
        std::string field;
        bool quoted = false;
        for (char c : line) {
            if (c == '"') quoted = !quoted;
            else if (c == ',' && !quoted) fields.push_back(field), field.clear();
            else field += c;
        }
        fields.push_back(field);
        rows.push_back(fields);
    }
    return rows;
}

// Summary rows by input, each a column-name -> text map.
std::map<std::string, std::map<std::string, std::string>> summary(const fs::path& out) {
    const auto rows = csvRows((out / "summary.csv").string());
    std::map<std::string, std::map<std::string, std::string>> byInput;
    for (std::size_t r = 1; r < rows.size(); ++r) {
        EXPECT_EQ(rows[r].size(), rows[0].size());
        for (std::size_t c = 0; c < rows[0].size() && c < rows[r].size(); ++c) byInput[rows[r][0]][rows[0][c]] = rows[r][c];
    }
    return byInput;
}

JsonValue record(const fs::path& path) {
    JsonValue v;
    std::string error;
    EXPECT_TRUE(parseJson(readFile(path.string()), v, error)) << path << ": " << error;
    return v;
}

void copyIn(const std::string& name, const fs::path& dir) {
    fs::create_directories(dir);
    fs::copy_file(testutil::structurePath(name), dir / name);
}

// Directory, list file and plain file inputs together, one of them not a
// structure: every input has its row, the good ones the same structure and
// energies as a protmin run of their own, the bad one its status and message.
TEST(Batch, EveryInputGetsItsRowAndTheSameResultAsItsOwnRun) {
    ScratchDir dir;
    copyIn("trpcage.pdb", dir.path() / "models");
    dir.write("models/broken.pdb", "REMARK nothing here\n");
    dir.write("models/notes.txt", "not an input: no .pdb or .ent extension\n");
    copyIn("bpti.pdb", dir.path() / "set");
    dir.write("set/inputs.txt", "# the list\nbpti.pdb\n\n  ../models/trpcage.pdb  \n");
    const auto r = batch({"-o", "out", "models", "--list", "set/inputs.txt", "absent.pdb", "--jobs", "2", "--",
                          "-m", "SD,LBFGS", "-n", "10,40"},
                         dir.path());
    EXPECT_EQ(r.status, 1) << r.output << r.errors;
    EXPECT_NE(r.output.find("4 inputs: 2 ok (0 from earlier runs), 2 failed"), std::string::npos) << r.output;

    const fs::path out = dir.path() / "out";
    auto rows = summary(out);
    ASSERT_EQ(rows.size(), 4u);  // trpcage listed twice runs once
    EXPECT_EQ(csvRows((out / "summary.csv").string())[1][0], "models/broken.pdb");  // arguments in order, then lists
    const auto& broken = rows["models/broken.pdb"];
    EXPECT_EQ(broken.at("outcome"), "failed");
    EXPECT_EQ(broken.at("exit_status"), "3");
    EXPECT_EQ(broken.at("message"), "No amino-acid ATOM record found in models/broken.pdb");
    EXPECT_EQ(rows["absent.pdb"].at("message"), "Cannot read input file absent.pdb");

    for (const char* stem : {"trpcage", "bpti"}) {
        SCOPED_TRACE(stem);
        const std::string input = stem == std::string("bpti") ? "set/bpti.pdb" : "models/trpcage.pdb";
        const auto& row = rows[input];
        EXPECT_EQ(row.at("outcome"), "ok");
        EXPECT_EQ(row.at("exit_status"), "0");
        EXPECT_EQ(row.at("iterations"), "50");
        // The structure and energies are those of a run of protmin alone.
        const auto alone = testutil::runProtmin(
            {"--threads", "1", "-m", "SD,LBFGS", "-n", "10,40", "--result", "alone.json", "-o", "alone.pdb", input},
            dir.path(), {dataEnv()});
        ASSERT_EQ(alone.status, 0) << alone.errors;
        EXPECT_EQ(readFile((out / (std::string(stem) + "_min.pdb")).string()),
                  readFile((dir.path() / "alone.pdb").string()));
        const JsonValue mine = record(out / (std::string(stem) + ".json")), theirs = record(dir.path() / "alone.json");
        EXPECT_EQ(jsonText(*mine.find("final")), jsonText(*theirs.find("final")));
        char total[64];
        std::snprintf(total, sizeof total, "%.6f", theirs.find("final")->numberAt("total", 0));
        EXPECT_EQ(row.at("final_total"), total);
        EXPECT_NE(readFile((out / (std::string(stem) + ".log")).string()).find("FINAL ENERGY"), std::string::npos);
    }

    // The JSON lines hold the same inputs in the same order, each with its log.
    std::istringstream lines(readFile((out / "summary.jsonl").string()));
    std::vector<std::string> order;
    for (std::string line; std::getline(lines, line);) {
        JsonValue v;
        std::string error;
        ASSERT_TRUE(parseJson(line, v, error)) << error;
        order.push_back(v.textAt("input"));
        EXPECT_TRUE(fs::exists(dir.path() / v.textAt("log")));
    }
    EXPECT_EQ(order, (std::vector<std::string>{"models/broken.pdb", "models/trpcage.pdb", "absent.pdb", "set/bpti.pdb"}));
}

// A second batch skips what succeeded, reruns what failed and what changed since,
// and --force reruns everything.
TEST(Batch, ResumesWhereItLeftOff) {
    ScratchDir dir;
    copyIn("trpcage.pdb", dir.path() / "in");
    dir.write("in/bad.pdb", "ATOM\n");
    const std::vector<std::string> args{"-o", "out", "in", "--", "-n", "20"};
    ASSERT_EQ(batch(args, dir.path()).status, 1);
    const fs::path record = dir.path() / "out" / "trpcage.json";
    const std::string first = readFile(record.string());

    auto r = batch(args, dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.output.find("done     in/trpcage.pdb (earlier run"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("failed   in/bad.pdb: status 3"), std::string::npos) << r.output;
    EXPECT_EQ(readFile(record.string()), first);  // its seconds would differ had it run
    auto rows = summary(dir.path() / "out");
    EXPECT_EQ(rows["in/trpcage.pdb"].at("outcome"), "ok");
    EXPECT_EQ(rows["in/trpcage.pdb"].at("final_total"), summary(dir.path() / "out")["in/trpcage.pdb"].at("final_total"));

    // Fixed input: now it runs and everything succeeds.
    fs::copy_file(testutil::structurePath("trpcage.pdb"), dir.path() / "in" / "bad.pdb",
                  fs::copy_options::overwrite_existing);
    r = batch(args, dir.path());
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("ok       in/bad.pdb"), std::string::npos);

    // An input newer than its record runs again; so does everything under --force.
    fs::last_write_time(dir.path() / "in" / "trpcage.pdb",
                        fs::last_write_time(record) + std::chrono::seconds(5));
    r = batch(args, dir.path());
    EXPECT_NE(r.output.find("ok       in/trpcage.pdb"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("done     in/bad.pdb"), std::string::npos) << r.output;
    std::vector<std::string> forced = args;
    forced.insert(forced.begin(), "--force");
    r = batch(forced, dir.path());
    EXPECT_EQ(r.output.find("done "), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("2 inputs: 2 ok (0 from earlier runs), 0 failed"), std::string::npos) << r.output;
}

// A run that crashes or hangs costs its own input only; its row says what happened.
TEST(Batch, CrashesAndTimeoutsStayWithTheirInput) {
    ScratchDir dir;
    for (const char* name : {"crash.pdb", "hang.pdb", "interrupt.pdb", "later.pdb"}) fs::copy_file(testutil::structurePath("trpcage.pdb"), dir.path() / name);
    copyIn("trpcage.pdb", dir.path());
    // Stands in for protmin: crashes on one input, hangs on another, else runs it.
    const std::string fake = dir.write("fake-protmin", "#!/bin/sh\n"
                                                       "for a; do last=$a; done\n"
                                                       "case $last in\n"
                                                       "  crash.pdb) kill -SEGV $$ ;;\n"
                                                       "  hang.pdb) exec sleep 60 ;;\n"
                                                       "  interrupt.pdb) kill -INT $PPID; exec sleep 60 ;;\n"
                                                       "esac\n"
                                                       "exec " PROTMIN_EXE " \"$@\"\n");
    ::chmod(fake.c_str(), 0755);
    const auto r = batch({"-o", "out", "--timeout", "1", "-j", "3", "crash.pdb", "hang.pdb", "trpcage.pdb"}, dir.path(),
                         {"PROTMIN_BIN=" + fake});
    EXPECT_EQ(r.status, 1) << r.output << r.errors;
    auto rows = summary(dir.path() / "out");
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows["crash.pdb"].at("outcome"), "killed");
    EXPECT_EQ(rows["crash.pdb"].at("exit_status"), "139");
    EXPECT_EQ(rows["crash.pdb"].at("message").rfind("killed by signal 11 (", 0), 0u);
    EXPECT_EQ(rows["hang.pdb"].at("outcome"), "timeout");
    EXPECT_EQ(rows["hang.pdb"].at("message"), "timed out after 1 s and was stopped");
    EXPECT_EQ(rows["trpcage.pdb"].at("outcome"), "ok");
    // Their records say the same, so that a later batch runs them again.
    EXPECT_EQ(record(dir.path() / "out" / "crash.json").numberAt("status", 0), 139);

    // An interrupt stops the running input and starts no other; the summary still
    // has every row, and only what finished keeps its record.
    const auto i = batch({"-o", "stopped", "-j", "1", "trpcage.pdb", "interrupt.pdb", "later.pdb"}, dir.path(),
                         {"PROTMIN_BIN=" + fake});
    EXPECT_EQ(i.status, 128 + SIGINT) << i.output << i.errors;
    rows = summary(dir.path() / "stopped");
    EXPECT_EQ(rows["trpcage.pdb"].at("outcome"), "ok");
    EXPECT_EQ(rows["interrupt.pdb"].at("outcome"), "interrupted");
    EXPECT_EQ(rows["later.pdb"].at("outcome"), "not run");
    EXPECT_TRUE(fs::exists(dir.path() / "stopped" / "trpcage.json"));
    EXPECT_FALSE(fs::exists(dir.path() / "stopped" / "interrupt.json"));
}

TEST(Batch, BadUsageStopsBeforeAnything) {
    ScratchDir dir;
    copyIn("trpcage.pdb", dir.path() / "a");
    copyIn("trpcage.pdb", dir.path() / "b");
    fs::create_directories(dir.path() / "empty");
    const struct {
        std::vector<std::string> args;
        const char* error;
    } cases[] = {
        {{"-o", "out", "a", "b/trpcage.pdb"},
         "inputs a/trpcage.pdb and b/trpcage.pdb would both write trpcage_min.pdb; rename one or run them into "
         "separate output directories"},
        {{"a"}, "no output directory (-o DIR)"},
        {{"-o", "out"}, "no input"},
        {{"-o", "out", "empty"}, "no input found"},
        {{"-o", "out", "-l", "nolist.txt"}, "cannot read list file nolist.txt"},
        {{"-o", "out", "--jobs", "0", "a"}, "option --jobs needs a whole number from 1 to 4096, not '0'"},
        {{"-o", "out", "--bogus", "a"}, "unknown option --bogus"},
        {{"-o", "out", "a", "--", "-m", "BFGS"}, "protmin options: unknown method 'BFGS' (SD, CG or LBFGS)"},
        {{"-o", "out", "a", "--", "-o", "x.pdb"},
         "protmin options: protmin-batch sets --output (outputs go to the output directory)"},
        {{"-o", "out", "--protmin", "/nonexistent/protmin", "a"},
         "cannot run protmin at /nonexistent/protmin (give --protmin PATH or PROTMIN_BIN)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        const auto r = batch(c.args, dir.path());
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.errors.rfind("protmin-batch: " + std::string(c.error) + "\n", 0), 0u) << r.errors;
        EXPECT_FALSE(fs::exists(dir.path() / "out"));
    }
    const auto help = batch({"--help"}, dir.path());
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.output.rfind("Usage: protmin-batch -o DIR", 0), 0u);
}

}  // namespace
