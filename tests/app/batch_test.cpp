// protmin-batch as a user runs it: inputs from directories and list files, a
// failing input among good ones, crashes and timeouts of single runs, resuming,
// and the summary, which must have a row for every input.
#include "app/batch.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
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

// Stands in for protmin, by the input's name: crash* dies of SIGSEGV, hang* leaves
// its pid in INPUT.pid and never ends, interrupt* interrupts the batch and never
// ends; anything else goes to protmin.
std::string fakeProtmin(const ScratchDir& dir) {
    const std::string fake = dir.write("fake-protmin", "#!/bin/sh\n"
                                                       "for a; do last=$a; done\n"
                                                       "case $last in\n"
                                                       "  crash*) kill -SEGV $$ ;;\n"
                                                       "  hang*) echo $$ > \"$last.tmp\";"
                                                       " mv \"$last.tmp\" \"$last.pid\"; exec sleep 600 ;;\n"
                                                       "  interrupt*) kill -INT $PPID; exec sleep 600 ;;\n"
                                                       "esac\n"
                                                       "exec " PROTMIN_EXE " \"$@\"\n");
    ::chmod(fake.c_str(), 0755);
    return fake;
}

// Polls `done` until it holds or a deadline only a broken program would reach.
bool eventually(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// Gone, or a zombie that its new parent has not reaped yet.
bool ended(pid_t pid) {
    const std::string stat = readFile("/proc/" + std::to_string(pid) + "/stat");
    const std::size_t paren = stat.rfind(") ");
    return paren == std::string::npos || paren + 2 >= stat.size() || stat[paren + 2] == 'Z' || stat[paren + 2] == 'X';
}

// protmin-batch started in the background, its output discarded.
pid_t startBatch(const std::vector<std::string>& args, const fs::path& cwd, const std::vector<std::string>& env) {
    std::vector<std::string> all{PROTMIN_BATCH_EXE};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<std::string> assignments = env;
    assignments.push_back(dataEnv());
    std::vector<char*> argv;
    for (std::string& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        for (std::string& e : assignments) ::putenv(e.data());
        if (::chdir(cwd.c_str()) != 0 || !std::freopen("/dev/null", "w", stdout) ||
            !std::freopen("/dev/null", "w", stderr))
            ::_exit(127);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    return pid;
}

// Strict UTF-8: no stray continuation bytes, overlong forms, surrogates or code
// points past U+10FFFF.
bool validUtf8(const std::string& text) {
    for (std::size_t k = 0; k < text.size();) {
        const auto byte = [&](std::size_t at) { return static_cast<unsigned char>(text[at]); };
        const unsigned c = byte(k);
        const int more = c < 0x80                ? 0
                         : c >= 0xC2 && c < 0xE0 ? 1
                         : c >= 0xE0 && c < 0xF0 ? 2
                         : c >= 0xF0 && c < 0xF5 ? 3
                                                 : -1;
        if (more < 0 || k + more >= text.size() + (more == 0 ? 1 : 0)) return false;
        unsigned code = more == 0 ? c : c & (0x3F >> more);
        for (int m = 1; m <= more; ++m) {
            if ((byte(k + m) & 0xC0) != 0x80) return false;
            code = code << 6 | (byte(k + m) & 0x3F);
        }
        if ((more == 2 && (code < 0x800 || (code >= 0xD800 && code < 0xE000))) ||
            (more == 3 && (code < 0x10000 || code > 0x10FFFF)))
            return false;
        k += more + 1;
    }
    return true;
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
                          "--protocol", "free", "-m", "SD,LBFGS", "-n", "10,40"},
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
            {"--threads", "1", "--protocol", "free", "-m", "SD,LBFGS", "-n", "10,40", "--result", "alone.json", "-o", "alone.pdb", input},
            dir.path(), {dataEnv()});
        ASSERT_EQ(alone.status, 0) << alone.errors;
        EXPECT_EQ(readFile((out / (std::string(stem) + "_min.pdb")).string()),
                  readFile((dir.path() / "alone.pdb").string()));
        const JsonValue mine = record(out / (std::string(stem) + ".json")), theirs = record(dir.path() / "alone.json");
        EXPECT_EQ(jsonText(*mine.find("final")), jsonText(*theirs.find("final")));
        char total[64];
        std::snprintf(total, sizeof total, "%.6f", theirs.find("final")->numberAt("total", 0));
        EXPECT_EQ(row.at("final_total"), total);
        // Why it stopped and where the largest force sits, as its own record says;
        // a term the run did not have is an empty cell.
        EXPECT_EQ(row.at("stop"), "steps");
        EXPECT_EQ(row.at("max_force_atom"), theirs.textAt("max_force_atom"));
        EXPECT_FALSE(row.at("max_force_atom").empty());
        EXPECT_EQ(row.at("atoms_left_out"), "0");
        EXPECT_EQ(row.at("final_gb"), "");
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

// A directory gives its mmCIF and gzip-compressed files too, each named by its
// stem without the .gz.
TEST(Batch, DirectoriesGiveMmcifAndCompressedFiles) {
    ScratchDir dir;
    fs::create_directories(dir.path() / "in");
    fs::copy_file(testutil::structurePath("entries/complex.cif.gz"), dir.path() / "in" / "complex.cif.gz");
    fs::copy_file(testutil::structurePath("entries/chain_a.pdb"), dir.path() / "in" / "chain_a.ent");
    dir.write("in/readme.txt.gz", "not a structure\n");
    const auto r = batch({"-o", "out", "in", "--", "-n", "0"}, dir.path());
    EXPECT_EQ(r.status, 0) << r.output << r.errors;
    auto rows = summary(dir.path() / "out");
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows["in/complex.cif.gz"].at("outcome"), "ok");
    EXPECT_EQ(rows["in/chain_a.ent"].at("outcome"), "ok");
    EXPECT_TRUE(fs::exists(dir.path() / "out" / "complex_min.pdb"));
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

    // Records say what they were made with; other options, or a record of another
    // version, run again. (The input is made old again: it was moved ahead above.)
    fs::last_write_time(dir.path() / "in" / "trpcage.pdb", fs::file_time_type::clock::now() - std::chrono::hours(1));
    rows = summary(dir.path() / "out");
    EXPECT_EQ(rows["in/trpcage.pdb"].at("version"), PROTMIN_VERSION);
    EXPECT_EQ(rows["in/trpcage.pdb"].at("options"), "-n 20");
    r = batch({"-o", "out", "in", "--", "-n", "25"}, dir.path());
    EXPECT_NE(r.output.find("2 inputs: 2 ok (0 from earlier runs), 0 failed"), std::string::npos) << r.output;
    r = batch({"-o", "out", "in", "--", "-n", "25"}, dir.path());
    EXPECT_NE(r.output.find("2 inputs: 2 ok (2 from earlier runs), 0 failed"), std::string::npos) << r.output;
    std::string text = readFile(record.string());
    const std::string version = std::string("\"version\":\"") + PROTMIN_VERSION + "\"";
    ASSERT_NE(text.find(version), std::string::npos) << text;
    text.replace(text.find(version), version.size(), "\"version\":\"0.0.1\"");
    dir.write("out/trpcage.json", text);
    r = batch({"-o", "out", "in", "--", "-n", "25"}, dir.path());
    EXPECT_NE(r.output.find("ok       in/trpcage.pdb"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("done     in/bad.pdb"), std::string::npos) << r.output;
}

// A run that crashes or hangs costs its own input only; its row says what happened.
// Only the run that never ends has a timeout, so a slow machine changes nothing.
TEST(Batch, CrashesAndTimeoutsStayWithTheirInput) {
    ScratchDir dir;
    for (const char* name : {"crash.pdb", "hang.pdb", "interrupt.pdb", "later.pdb"}) fs::copy_file(testutil::structurePath("trpcage.pdb"), dir.path() / name);
    copyIn("trpcage.pdb", dir.path());
    const std::string fake = fakeProtmin(dir);
    const auto r = batch({"-o", "out", "-j", "3", "crash.pdb", "trpcage.pdb"}, dir.path(), {"PROTMIN_BIN=" + fake});
    EXPECT_EQ(r.status, 1) << r.output << r.errors;
    auto rows = summary(dir.path() / "out");
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows["crash.pdb"].at("outcome"), "killed");
    EXPECT_EQ(rows["crash.pdb"].at("exit_status"), "139");
    EXPECT_EQ(rows["crash.pdb"].at("message").rfind("killed by signal 11 (", 0), 0u);
    EXPECT_EQ(rows["trpcage.pdb"].at("outcome"), "ok");
    // Its record says the same, so that a later batch runs it again.
    EXPECT_EQ(record(dir.path() / "out" / "crash.json").numberAt("status", 0), 139);

    // trpcage.pdb is done already: the timeout can only meet the run that hangs.
    const auto t = batch({"-o", "out", "--timeout", "1", "-j", "2", "hang.pdb", "trpcage.pdb"}, dir.path(),
                         {"PROTMIN_BIN=" + fake});
    EXPECT_EQ(t.status, 1) << t.output << t.errors;
    EXPECT_NE(t.output.find("done     trpcage.pdb"), std::string::npos) << t.output;
    rows = summary(dir.path() / "out");
    EXPECT_EQ(rows["hang.pdb"].at("outcome"), "timeout");
    EXPECT_EQ(rows["hang.pdb"].at("exit_status"), "143");
    EXPECT_EQ(rows["hang.pdb"].at("message"), "timed out after 1 s and was stopped");
    EXPECT_EQ(rows["trpcage.pdb"].at("outcome"), "ok");

    // An interrupt stops the running input and starts no other; the summary still
    // has every row, and only what finished keeps its record. Inputs that had
    // already failed, on their own, keep their failure and its record.
    dir.write("broken.pdb", "REMARK no atoms\n");
    const auto i = batch({"-o", "stopped", "-j", "1", "trpcage.pdb", "broken.pdb", "crash.pdb", "interrupt.pdb",
                          "later.pdb"},
                         dir.path(), {"PROTMIN_BIN=" + fake});
    EXPECT_EQ(i.status, 128 + SIGINT) << i.output << i.errors;
    rows = summary(dir.path() / "stopped");
    EXPECT_EQ(rows["trpcage.pdb"].at("outcome"), "ok");
    EXPECT_EQ(rows["broken.pdb"].at("outcome"), "failed");
    EXPECT_EQ(rows["broken.pdb"].at("exit_status"), "3");
    EXPECT_TRUE(fs::exists(dir.path() / "stopped" / "broken.json"));
    EXPECT_EQ(rows["crash.pdb"].at("outcome"), "killed");
    EXPECT_EQ(rows["interrupt.pdb"].at("outcome"), "interrupted");
    EXPECT_EQ(rows["later.pdb"].at("outcome"), "not run");
    EXPECT_TRUE(fs::exists(dir.path() / "stopped" / "trpcage.json"));
    EXPECT_FALSE(fs::exists(dir.path() / "stopped" / "interrupt.json"));
}

// The runs of a batch killed outright die with it, and while any of them lives no
// other batch starts in its directory; once they are gone, one does.
TEST(Batch, RunsDieWithTheBatchAndOneBatchHoldsADirectory) {
    ScratchDir dir;
    for (const char* name : {"hang1.pdb", "hang2.pdb"}) dir.write(name, "");
    copyIn("trpcage.pdb", dir.path());
    const std::vector<std::string> env{"PROTMIN_BIN=" + fakeProtmin(dir)};
    const pid_t first = startBatch({"-o", "out", "-j", "2", "hang1.pdb", "hang2.pdb"}, dir.path(), env);
    ASSERT_GT(first, 0);
    std::vector<pid_t> runs;
    const bool started = eventually(
        [&] { return fs::exists(dir.path() / "hang1.pdb.pid") && fs::exists(dir.path() / "hang2.pdb.pid"); });
    if (started)
        for (const char* name : {"hang1.pdb.pid", "hang2.pdb.pid"})
            runs.push_back(static_cast<pid_t>(std::atol(readFile((dir.path() / name).string()).c_str())));

    const auto refused = batch({"-o", "out", "trpcage.pdb"}, dir.path(), env);
    EXPECT_EQ(refused.status, 4);
    EXPECT_EQ(refused.errors,
              "protmin-batch: another protmin-batch is running in out (it holds out/.protmin-batch.lock)\n");
    EXPECT_FALSE(fs::exists(dir.path() / "out" / "trpcage.log"));

    ::kill(first, SIGKILL);
    ::waitpid(first, nullptr, 0);
    ASSERT_TRUE(started);
    for (const pid_t run : runs) {
        EXPECT_TRUE(eventually([&] { return ended(run); })) << "run " << run << " outlived its batch";
        if (!ended(run)) ::kill(run, SIGKILL);
    }
    const auto after = batch({"-o", "out", "trpcage.pdb", "--", "-n", "5"}, dir.path(), env);
    EXPECT_EQ(after.status, 0) << after.output << after.errors;
}

// No output may replace an input: the batch refuses before anything runs, naming
// both. A directory's *_min files are a batch's outputs, never its inputs.
TEST(Batch, OutputsNeverReplaceInputs) {
    ScratchDir dir;
    copyIn("trpcage.pdb", dir.path() / "in");
    fs::rename(dir.path() / "in" / "trpcage.pdb", dir.path() / "in" / "a.pdb");
    const std::string mine = readFile(testutil::structurePath("bpti.pdb"));
    dir.write("in/a_min.pdb", mine);  // the user's own file, not an output
    dir.write("in/summary.csv", "x\n");
    dir.write("in/c.json", "{}\n");
    fs::create_directory_symlink("in", dir.path() / "link");
    const struct {
        std::vector<std::string> args;
        const char* error;
    } cases[] = {
        {{"-o", "in", "in", "in/a_min.pdb"},
         "input in/a_min.pdb would be overwritten by in/a_min.pdb, the structure of in/a.pdb"},
        {{"-o", "link", "in/a.pdb", "in/a_min.pdb"},
         "input in/a_min.pdb would be overwritten by link/a_min.pdb, the structure of in/a.pdb"},
        {{"-o", "in", "in/c.json"}, "input in/c.json would be overwritten by in/c.json, the record of in/c.json"},
        {{"-o", "in", "in/a.pdb", "in/summary.csv"},
         "input in/summary.csv would be overwritten by in/summary.csv, the summary"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        const auto r = batch(c.args, dir.path());
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.errors, "protmin-batch: " + std::string(c.error) + "; choose another output directory\n");
        EXPECT_EQ(readFile((dir.path() / "in" / "a_min.pdb").string()), mine);
        EXPECT_FALSE(fs::exists(dir.path() / "in" / ".protmin-batch.lock"));
    }

    // Run twice into its own directory: a_min.pdb is never an input of either.
    for (const char* resumed : {"ok       in/a.pdb", "done     in/a.pdb"}) {
        const auto r = batch({"-o", "in", "in", "--", "-n", "5"}, dir.path());
        EXPECT_EQ(r.status, 0) << r.output << r.errors;
        EXPECT_NE(r.output.find(resumed), std::string::npos) << r.output;
        const auto rows = summary(dir.path() / "in");
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(rows.begin()->first, "in/a.pdb");
        EXPECT_FALSE(fs::exists(dir.path() / "in" / "a_min_min.pdb"));
    }
    fs::create_directory(dir.path() / "outputs");
    fs::copy_file(dir.path() / "in" / "a_min.pdb", dir.path() / "outputs" / "a_min.pdb");
    const auto r = batch({"-o", "out", "outputs"}, dir.path());
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.errors, "protmin-batch: no input found (1 skipped: names ending in _min are outputs of a batch; give "
                        "such files by name to run them)\n");
}

// File names need not be UTF-8; the summary and every record still are, and JSON
// that reads back. A name that is UTF-8 comes through as it is, and resuming
// still recognises every input.
TEST(Batch, RecordsAreUtf8JsonWhateverTheFileNames) {
    ScratchDir dir;
    const std::string latin1 = "caf\xe9.pdb", utf8 = "caf\xc3\xa9s.pdb", crash = "crash\xff.pdb";
    for (const std::string& name : {latin1, utf8, crash})
        fs::copy_file(testutil::structurePath("trpcage.pdb"), dir.path() / name);
    const std::vector<std::string> args{"-o", "out", latin1, utf8, crash, "--", "-n", "5"};
    const std::vector<std::string> env{"PROTMIN_BIN=" + fakeProtmin(dir)};
    EXPECT_EQ(batch(args, dir.path(), env).status, 1);

    std::vector<std::string> texts;
    std::istringstream lines(readFile((dir.path() / "out" / "summary.jsonl").string()));
    for (std::string line; std::getline(lines, line);) texts.push_back(line);
    EXPECT_EQ(texts.size(), 3u);
    for (const char* record : {"caf\xe9.json", "caf\xc3\xa9s.json", "crash\xff.json"})  // the last written by the batch
        texts.push_back(readFile((dir.path() / "out" / record).string()));
    JsonValue utf8Record;
    for (const std::string& text : texts) {
        SCOPED_TRACE(text);
        EXPECT_TRUE(validUtf8(text));
        JsonValue v;
        std::string error;
        EXPECT_TRUE(parseJson(text, v, error)) << error;
        EXPECT_EQ(v.textAt("input").rfind("c", 0), 0u);
        if (v.textAt("input").find("s.pdb") != std::string::npos) utf8Record = v;
    }
    EXPECT_EQ(utf8Record.textAt("input"), utf8);

    const auto again = batch(args, dir.path(), env);
    EXPECT_NE(again.output.find("done     " + latin1), std::string::npos) << again.output;
    EXPECT_NE(again.output.find("done     " + utf8), std::string::npos) << again.output;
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
